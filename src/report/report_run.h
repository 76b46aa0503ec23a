#pragma once

#include <string>

#include "common/report_outcome.h"
#include "common/web_tree.h"
#include "dates/date_stamp.h"

namespace scanreport {

// Runs on the calling thread, which starts and ends the worker threads of
// its scan and of its summary.

// Writes report.php, report.txt, summary.txt and summary.htm of one day
// (date2 0) into the day's directory under the traffic root, or of the span
// from date1 to date2 into the range directory, built from the daily
// summary files, and summary.json beside summary.txt. The files are
// published together or not at all.
// The log's rotated files are read as open_log says, from `olddir` when
// given; a day's report of more rows than the log now makes is kept,
// unless the log holds the day whole.
ReportOutcome run_report(const std::string& log_path, DateStamp date1, DateStamp date2, const WebTree& tree,
                         const std::string& olddir = {});

// Writes the day's quarantine.htm under the tree's traffic root: one row per
// infected file of that day that was moved to quarantine.
// The log's rotated files are read as open_log says, from `olddir` when
// given; a table of more rows than the log now makes is kept, unless the
// log holds the day whole.
ReportOutcome run_quarantine_report(const std::string& log_path, DateStamp day, const WebTree& tree,
                                    const std::string& olddir = {});

}  // namespace scanreport
