#pragma once

#include <string>

namespace scanreport {

// What a report hands back to the entry, which alone writes messages.
struct ReportOutcome {
  enum class Failure {
    None,
    LogUnreadable,     // the scan log could not be opened or read
    OutputUnwritable,  // a report file could not be written; none was replaced
  };
  Failure failure = Failure::None;
  std::string path;  // the log or the output file that failed

  bool ok() const { return failure == Failure::None; }
  static ReportOutcome log_unreadable(std::string log_path) {
    return ReportOutcome{Failure::LogUnreadable, std::move(log_path)};
  }
  static ReportOutcome output_unwritable(std::string output_path) {
    return ReportOutcome{Failure::OutputUnwritable, std::move(output_path)};
  }
};

}  // namespace scanreport
