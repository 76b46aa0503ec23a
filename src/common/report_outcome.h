#pragma once

#include <string>
#include <utility>
#include <vector>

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
    FewerLines,        // the log holds fewer lines of the day than its kept report has rows
  };
  Failure failure = Failure::None;
  std::string path;  // the log, the output file or the lock file that failed
  std::string day;   // the day whose report was kept
  // Rotated files of the log passed over, damaged or unusable: the run
  // went on without them, and fails once it ends.
  std::vector<std::string> passed_over;
  // Further days that failed, each as it failed and by the file that did,
  // after the one `path` names: one day's failure stops no other day.
  std::vector<std::pair<Failure, std::string>> also_failed;

  bool ok() const { return failure == Failure::None && passed_over.empty(); }
  static ReportOutcome log_unreadable(std::string log_path) {
    return ReportOutcome{Failure::LogUnreadable, std::move(log_path), {}, {}, {}};
  }
  static ReportOutcome output_unwritable(std::string output_path) {
    return ReportOutcome{Failure::OutputUnwritable, std::move(output_path), {}, {}, {}};
  }
  static ReportOutcome not_locked(bool timed_out, std::string lock_path) {
    return ReportOutcome{timed_out ? Failure::LockTimedOut : Failure::LockUnusable, std::move(lock_path), {}, {}, {}};
  }
  static ReportOutcome report_kept(std::string log_path, std::string day) {
    return ReportOutcome{Failure::ReportKept, std::move(log_path), std::move(day), {}, {}};
  }
  static ReportOutcome fewer_lines(std::string log_path, std::string day) {
    return ReportOutcome{Failure::FewerLines, std::move(log_path), std::move(day), {}, {}};
  }
};

}  // namespace scanreport
