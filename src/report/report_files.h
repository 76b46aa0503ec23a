#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/web_directory.h"
#include "common/web_tree.h"
#include "dates/date_stamp.h"
#include "report/day_rows.h"
#include "summary/summary_json_behind.h"
#include "summary/summary_merge.h"

namespace scanreport {

// The files of a report, made in its directory and published together
// once all are written whole: report.php, the page that includes the
// detail tables; report.txt, a day's rows; summary.txt, the tallies that
// later spans add up; summary.htm, the summary page; summary.json, the
// tallies of summary.txt for other programs; for a span, trend.svg, the
// picture of its days.
struct ReportFiles {
  OutputFile php;
  OutputFile txt;
  OutputFile summary_txt;
  OutputFile summary_htm;
  OutputFile summary_json;
  OutputFile trend_svg;  // a span's alone

  // Creates the temporaries in `dir` and writes the page's heading, for the
  // day `date1` (date2 0) or the span to `date2`. Gives the path of the
  // file that could not be made, or the empty text.
  std::string open(const Directory& dir, DateStamp date1, DateStamp date2);
  // A line of the page that includes a detail table.
  void write_include(const std::string& report_txt);
  // Called before summary.txt is written: summary.json is made from its
  // bytes as they are written, on a thread of its own.
  void begin_summary(DateStamp date1, DateStamp date2, bool has_data);
  // What makes summary.json from summary.txt's bytes, once begun.
  SummaryJsonBehind& summary_json_maker() { return json_; }
  // Begins summary.txt and summary.json afresh in `dir`.
  void restart_summary(const Directory& dir);
  // Closes the page's table and writes the summary page from `totals`;
  // ends summary.txt, and summary.json once made from all of it.
  void finish(SummaryTotals& totals, DateStamp date1, DateStamp date2);
  // Flushes, syncs and closes the files ahead of publishing them; a
  // failure shows when they are published.
  void close();
  // Publishes the files; gives the file that failed, or nullptr.
  const OutputFile* publish();
  // Adds the files to a set that is published together.
  void add_to(std::vector<OutputFile*>& set);

 private:
  SummaryJsonHeading heading_;
  SummaryJsonBehind json_;
  bool json_begun_ = false;
};

// The summary text file of a day, from the runs its rows counted, which
// are added into `totals`.
void write_day_summary(OutputFile& out, DayCounts& counts, SummaryTotals& totals, WorkerPool* workers = nullptr,
                       SummaryJsonBehind* json = nullptr);

}  // namespace scanreport
