#include "report/report_run.h"

namespace scanreport {

ReportOutcome run_report(const std::string& log_path, DateStamp, DateStamp, const WebTree&) {
  return ReportOutcome::log_unreadable(log_path);
}

}  // namespace scanreport
