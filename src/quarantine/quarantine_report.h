#pragma once

#include <string>

#include "common/report_outcome.h"
#include "common/web_tree.h"
#include "dates/date_stamp.h"

namespace scanreport {

// Writes the day's quarantine.htm under the tree's traffic root: one row per
// infected file of that day that was moved to quarantine.
ReportOutcome run_quarantine_report(const std::string& log_path, DateStamp day, const WebTree& tree);

}  // namespace scanreport
