#pragma once

#include <string_view>

#include "common/line_buffer.h"
#include "dates/date_stamp.h"
#include "scanlog/log_reader.h"
#include "scanlog/scan_record.h"

namespace scanreport {

enum class DayLine {
  Usable,    // of the day, with the date, time, client, result and file a row needs
  Skip,      // carries no row: no date, a garbled date, or a missing field
  EndOfDay,  // a valid date of another day: the day's rows end here
};

// The checks every row loop makes first. A garbled date inside the day is
// skipped; only a valid date of another day ends the rows.
DayLine classify_day_line(const ScanRecord& record, DateStamp day);

// Parses the line held after the seek, then each following line, into one
// reused record and hands it to `handle`, until `handle` gives false or the
// log ends. Overlong lines are passed over. `held` ends up holding the last
// line read.
template <typename Handle>
void for_each_day_record(LogReader& log, LineBuffer& held, Handle&& handle) {
  ScanRecord record;
  auto handle_held = [&] {
    parse_scan_record(record, held.data());
    const bool more = handle(static_cast<const ScanRecord&>(record));
    release_scan_record(record);
    return more;
  };
  if (!handle_held()) return;
  std::string_view line;
  for (;;) {
    const LineStatus status = log.next(line);
    if (status == LineStatus::End) return;
    if (status == LineStatus::Overlong) continue;
    copy_line(line, held);
    if (!handle_held()) return;
  }
}

}  // namespace scanreport
