#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/output_file.h"
#include "common/tally_map.h"
#include "dates/date_stamp.h"
#include "report/day_row.h"
#include "report/row_batch.h"
#include "scanlog/log_scan.h"
#include "scanlog/log_source.h"

namespace scanreport {

// The rows of one day's report.txt: one table row of ten lines for every
// line of the day that carries what a row needs, numbered from 0, and what
// the rows count. Rows come from lines taken one by one, or from batches
// made ahead, on any thread, from a stretch of the day's lines.
class DayRows {
 public:
  using Batch = DayRowBatch;

  DayRows(DateStamp day, OutputFile& report_txt, bool second_colour);

  // Takes the next line of the day.
  void take_line(std::string_view line);
  // Writes the rows of the lines taken so far.
  void flush();
  // Makes the rows of `day` of a chunk whose every dated line is of it.
  static void make(const LogChunk& chunk, DateStamp day, DayRowBatch& batch);
  // Writes the rows of a batch made ahead, which is left empty.
  void take(DayRowBatch& batch) { write(batch); }

  DayCounts& counts() { return counts_; }
  bool second_colour() const { return writer_.second_colour(); }
  std::int64_t written() const { return writer_.written(); }

 private:
  void write(DayRowBatch& batch);

  RowWriter writer_;
  DayClassifier classifier_;
  ScanFields fields_;
  DayRowBatch taken_;  // rows of lines taken one by one
  DayCounts counts_;
};

}  // namespace scanreport
