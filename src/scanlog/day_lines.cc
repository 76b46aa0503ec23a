#include "scanlog/day_lines.h"

namespace scanreport {

DateStamp DayClassifier::date_of(FieldView date) {
  constexpr std::size_t Length = sizeof last_text_;
  if (date.size != Length) return 0;  // no valid log date has another length
  if (has_last_ && std::memcmp(date.data, last_text_, Length) == 0) return last_stamp_;
  std::memcpy(last_text_, date.data, Length);
  has_last_ = true;
  last_stamp_ = parse_log_date(date.view());
  return last_stamp_;
}

DayLine DayClassifier::classify(const ScanFields& fields) {
  if (!fields.date.present()) return DayLine::Skip;
  // A garbled date reads as 0, never the day.
  if (date_of(fields.date) != day_) return DayLine::Skip;
  if (!fields.time.present() || !fields.has_client() || !fields.result.present() || !fields.file.present()) {
    return DayLine::Skip;
  }
  return DayLine::Usable;
}

}  // namespace scanreport
