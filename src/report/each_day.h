#pragma once

#include <string>

#include "common/report_outcome.h"
#include "common/web_tree.h"
#include "dates/date_stamp.h"

namespace scanreport {

// Runs on the calling thread, which starts and ends the worker threads of
// its pass.

// Writes, in one read of the log, the one-day report and the quarantine
// table of every day from date1 to date2 (date2 0 for date1 alone), each
// byte for byte as a one-day run of that day writes it, and each day's
// directory locked and its files published as such a run does. Days are
// published in date order.
//
// A day whose lines are gone from the log, whose report or table has rows,
// keeps it, without a word: that is how a day that rotated away stands. So
// does a day whose report or table has more rows than its lines now make,
// unless the log holds the day whole. A day that has lines but no
// directory gets one; a day with neither is passed over. A missing log is
// read as empty after its rotated files (`olddir` as open_log takes it).
//
// One day that cannot be written stops no other: every such day is named,
// by the file that failed, and a directory made for it is removed again.
//
// Gives in `newest_reported`, when given, the newest day whose report it
// published (0 for none).
ReportOutcome run_each_day(const std::string& log_path, DateStamp date1, DateStamp date2, const WebTree& tree,
                           const std::string& olddir = {}, DateStamp* newest_reported = nullptr);

}  // namespace scanreport
