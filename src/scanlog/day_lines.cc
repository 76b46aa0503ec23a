#include "scanlog/day_lines.h"

namespace scanreport {

DayLine classify_day_line(const ScanRecord& record, DateStamp day) {
  if (!record.date.present) return DayLine::Skip;
  const DateStamp date = parse_log_date(record.date.view());
  if (date == 0) return DayLine::Skip;
  if (date != day) return DayLine::EndOfDay;
  if (!record.time.present || !record.client.present || !record.result.present || !record.file.present) {
    return DayLine::Skip;
  }
  return DayLine::Usable;
}

}  // namespace scanreport
