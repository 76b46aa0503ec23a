#pragma once

#include <cstring>

#include "dates/date_stamp.h"
#include "scanlog/scan_record.h"

namespace scanreport {

// A classifier is used by one thread, its lines given in log order.

enum class DayLine {
  Usable,  // of the day, with the date, time, client, result and file a row needs
  Skip,    // carries no row: no date, a garbled date, another day's date, or a missing field
};

// The checks every row loop makes first, on a parsed line. A line dated
// another day carries no row, and a line of the day may still follow it. Lines of one day share
// their date text, so the last one read is remembered with its stamp.
class DayClassifier {
 public:
  explicit DayClassifier(DateStamp day) : day_(day) {}
  DayLine classify(const ScanFields& fields);

 private:
  DateStamp date_of(FieldView date);

  DateStamp day_;
  char last_text_[10] = {};
  bool has_last_ = false;
  DateStamp last_stamp_ = 0;
};

}  // namespace scanreport
