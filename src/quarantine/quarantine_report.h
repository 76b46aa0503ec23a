#pragma once

#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/report_outcome.h"
#include "common/row_batch.h"
#include "common/web_tree.h"
#include "dates/date_stamp.h"
#include "scanlog/day_lines.h"
#include "scanlog/log_scan.h"

namespace scanreport {

// The rows of a day's quarantine table: one for every infected file of the
// day that was moved to quarantine, numbered from 1.
class QuarantineRows : public RowSink {
 public:
  QuarantineRows(DateStamp day, OutputFile& out);

  DateStamp day() const override { return day_; }
  void use_slots(std::size_t slots) override { made_.resize(slots); }
  void take_line(std::string_view line) override;
  void flush() override;
  void make_rows(const LogChunk& chunk, std::size_t slot) override;
  void take_rows(std::size_t slot) override;
  void drop_rows(std::size_t slot) override { made_[slot].clear(); }

 private:
  DateStamp day_;
  RowWriter writer_;
  DayClassifier classifier_;
  ScanFields fields_;
  RowBatch taken_;
  std::vector<RowBatch> made_;
};

// The quarantine table's heading lines, and its closing line.
void write_quarantine_heading(OutputFile& out, DateStamp day);
inline constexpr std::string_view QuarantineClosing = "</table>\n";

// Writes the day's quarantine.htm under the tree's traffic root: one row per
// infected file of that day that was moved to quarantine.
ReportOutcome run_quarantine_report(const std::string& log_path, DateStamp day, const WebTree& tree);

}  // namespace scanreport
