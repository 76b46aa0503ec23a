#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/output_file.h"
#include "dates/date_stamp.h"

namespace scanreport {

// Any thread may call these; one thread writes a file.

// The outcomes a day's bar stacks, bottom first.
inline constexpr std::array<std::string_view, 8> TrendOutcomes = {
    "clean", "cured", "quarantined", "deleted", "denied", "acterror", "error", "excluded"};

// One day of a span as its daily summary gave it; a day without one has no
// bar.
struct TrendDay {
  DateStamp day = 0;
  bool has_summary = false;
  std::array<std::int64_t, TrendOutcomes.size()> files{};  // in TrendOutcomes order
};

// The index of `key` in TrendOutcomes, or -1.
int trend_outcome(std::string_view key);

// trend.svg: per day a stacked bar of its outcome counts, on a scale from
// 0 to the largest day's total, with labelled axes and a legend. It holds
// dates, numbers and the outcomes' names only, never text of the log. Each
// day is a group of class "day" (with "gap" where it has no summary)
// whose rectangles of class "bar" carry their outcome and count; a gap has
// a dashed outline of class "gap" instead.
void write_trend_svg(OutputFile& out, const std::vector<TrendDay>& days);

}  // namespace scanreport
