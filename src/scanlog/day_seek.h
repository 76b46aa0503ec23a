#pragma once

#include <string_view>

#include "dates/date_stamp.h"
#include "scanlog/line_dates.h"

namespace scanreport {

/// The days a reading of the log looks for, from `first` to `last`. A line
/// belongs to them by its own date alone, wherever it stands in the log:
/// no line of another day, no line without a valid date and no overlong
/// line ends a day or hides one; they are passed over. The seek stops at
/// the first line dated within the days; a day's rows are then every line
/// of the day to the end of the log.
struct DaySeek {
  DateStamp first = 0;
  DateStamp last = 0;

  bool finds(DateStamp date) const { return date >= first && date <= last; }
  /// True when no line of a chunk whose dates are `dates` lies within the
  /// days: the chunk is passed over in one step.
  bool passes_over(const DateRange& dates) const { return !dates.dated || dates.high < first || dates.low > last; }
};

/// Cuts trailing blanks off a line as the seek leaves the line it stops at.
inline std::string_view without_trailing_blanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

}  // namespace scanreport
