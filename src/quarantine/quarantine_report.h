#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/web_tree.h"
#include "dates/date_stamp.h"
#include "report/row_batch.h"
#include "scanlog/day_lines.h"
#include "scanlog/log_scan.h"

namespace scanreport {

// The rows of a day's quarantine table: one for every infected file of the
// day that was moved to quarantine, numbered from 1. Rows come from lines
// taken one by one, or from batches made ahead, on any thread.
class QuarantineRows {
 public:
  using Batch = RowBatch;

  QuarantineRows(DateStamp day, OutputFile& out);

  void take_line(std::string_view line);
  void flush();
  // Makes the rows of `day` of a chunk whose every dated line is of it.
  static void make(const LogChunk& chunk, DateStamp day, RowBatch& batch);
  // Writes the rows of a batch made ahead, which is left empty.
  void take(RowBatch& batch);
  std::int64_t written() const { return writer_.written(); }

 private:
  RowWriter writer_;
  DayClassifier classifier_;
  ScanFields fields_;
  RowBatch taken_;
};

// The quarantine table's heading lines, and its closing line.
void write_quarantine_heading(OutputFile& out, DateStamp day);
inline constexpr std::string_view QuarantineClosing = "</table>\n";

// The path of a day's quarantine table, as messages name it.
std::string quarantine_path(const WebTree& tree, DateStamp day);

}  // namespace scanreport
