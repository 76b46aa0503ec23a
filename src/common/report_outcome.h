#pragma once

#include <string>

namespace scanreport {

// A plain value, made by a report on its calling thread.

// What a report hands back to the entry, which alone writes messages.
struct ReportOutcome {
  enum class Failure {
    None,
    LogUnreadable,     // the scan log could not be opened or read
    OutputUnwritable,  // a report file could not be written; none was replaced
    ReportKept,        // the log holds no line of the day, whose report with rows is kept
    LockTimedOut,      // another run held the directory's lock too long; nothing was written
    LockUnusable,      // the directory's lock file cannot be taken; nothing was written
  };
  Failure failure = Failure::None;
  std::string path;  // the log, the output file or the lock file that failed
  std::string day;   // the day whose report was kept

  bool ok() const { return failure == Failure::None; }
  static ReportOutcome log_unreadable(std::string log_path) {
    return ReportOutcome{Failure::LogUnreadable, std::move(log_path), {}};
  }
  static ReportOutcome output_unwritable(std::string output_path) {
    return ReportOutcome{Failure::OutputUnwritable, std::move(output_path), {}};
  }
  static ReportOutcome not_locked(bool timed_out, std::string lock_path) {
    return ReportOutcome{timed_out ? Failure::LockTimedOut : Failure::LockUnusable, std::move(lock_path), {}};
  }
  static ReportOutcome report_kept(std::string log_path, std::string day) {
    return ReportOutcome{Failure::ReportKept, std::move(log_path), std::move(day)};
  }
};

}  // namespace scanreport
