/*
 * Makes the rows of one day from lines taken singly or from chunks read ahead; both ways end in
 * write(), so numbers and colours follow the order in which batches arrive there.
 */
#include "report/day_rows.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "scanlog/line_dates.h"
#include "scanlog/scan_record.h"

namespace scanreport {

DayRows::DayRows(DateStamp day, OutputFile& report_txt, bool second_colour)
    : writer_(report_txt, 0, second_colour), classifier_(day) {}

void DayRows::take_line(std::string_view line) {
  const std::string_view text = line_text(line);
  parse_scan_fields(fields_, text);
  if (makes_row(classifier_.classify(fields_), fields_)) taken_.add_row(fields_, text);
}

void DayRows::write(DayRowBatch& batch) {
  writer_.write(batch.rows);
  counts_.absorb(batch);
  batch.clear();
}

void DayRows::flush() {
  // Counting comes first, since absorb() takes only counted runs and the clear() after it drops
  // the rest.
  taken_.count();
  write(taken_);
}

void DayRows::make(const LogChunk& chunk, DateStamp day, DayRowBatch& batch) {
  batch.clear();
  DayClassifier classifier(day);
  ScanFields fields;
  for_each_line(chunk, [&](const LogLine& line) {
    // Returning true goes on to the next line, so an overlong line costs only itself.
    if (line.overlong) return true;
    const std::string_view text = line_text(line.text);
    parse_scan_fields(fields, text);
    if (makes_row(classifier.classify(fields), fields)) batch.add_row(fields, text);
    return true;
  });
  batch.count();
}

}  // namespace scanreport
