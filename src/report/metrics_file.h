#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/web_tree.h"
#include "dates/date_stamp.h"

namespace scanreport {

// The functions keep no state: any thread may call them at any time.

// The outcomes a day's files are counted by, as the metrics file labels
// them. "infected" is the sum of the four infected outcomes that say what
// was done (quarantined, deleted, denied, acterror), as the summary page's
// "Infected" is.
inline constexpr std::array<std::string_view, 9> MetricOutcomes = {
    "clean", "infected", "quarantined", "deleted", "denied", "acterror", "cured", "error", "excluded"};

// What the metrics file says of the newest day a run reported.
struct DayFigures {
  DateStamp day = 0;
  std::int64_t start_time = 0;                       // Unix time of the day's local midnight
  std::array<std::int64_t, MetricOutcomes.size()> files{};  // in MetricOutcomes order
  std::vector<std::pair<std::string, std::int64_t>> viruses;  // the top ten, label values made
};

// What it says of the run.
struct RunFigures {
  bool succeeded = false;
  double end_time = 0;  // Unix time
  double duration = 0;  // seconds
  int failed_days = 0;
};

// Reads the figures of `day` from the summary.txt in its directory: the
// outcome counts and the ten viruses the summary page ranks first. False
// when the day has no summary that can be read.
bool read_day_figures(const WebTree& tree, DateStamp day, DayFigures& figures);

// A label value as the exposition format writes it between its quotes:
// back slash, double quote and line feed escaped; each byte that begins no
// well-formed UTF-8 sequence becomes U+FFFD.
std::string label_value(std::string_view text);

// The metrics file's text: gauges only, each with # HELP and # TYPE, no
// timestamps, ending with a line feed. The day's gauges only when there is
// a day.
std::string metrics_text(const DayFigures* day, const RunFigures& run);

// Writes `text` to `path` as the node exporter's textfile collector needs:
// into a temporary beside it whose name does not end in ".prom", synced,
// then renamed over it. False when it could not be written.
bool write_metrics_file(const std::string& path, std::string_view text);

}  // namespace scanreport
