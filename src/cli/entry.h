#pragma once

#include <span>
#include <string>

#include "common/web_tree.h"
#include "dates/date_stamp.h"

namespace scanreport {

// The entry keeps no state of its own: main calls it once, on the process's
// first thread; a report it runs starts and ends its own worker threads.

// The report that a command line asks for, its dates checked, clamped to
// today and ordered: date2 is 0 for one day, else later than date1.
struct ReportRequest {
  enum class Form {
    Report,      // a day's report, or a span's
    Quarantine,  // a day's quarantine table
    EachDay,     // the report and the table of every day from date1 to date2
  };
  Form form = Form::Report;
  std::string log_path;
  std::string olddir;  // the directory of the log's rotated files; empty: the log's own
  DateStamp date1 = 0;
  DateStamp date2 = 0;
  std::string metrics_path;  // --metrics-file: empty when none is written
};

struct CommandLine {
  bool refused = false;
  std::string message;  // the refusal, ending with a line feed
  std::string answer;   // the help or the version, for standard output
  ReportRequest request;
};

// The caller and the moment, as the program sees them.
struct EntryContext {
  unsigned uid = 0;
  DateStamp today = 0;
  WebTree tree;
};

struct EntryResult {
  int status = 0;
  std::string message;  // for standard error; empty when there is none
  std::string output;   // for standard output; empty when there is none
};

// The text of --help and of --version.
std::string help_text();
std::string version_text();

// The lock wait that the environment's SCANREPORT_LOCK_WAIT sets: whole
// seconds up to MostLockWaitSeconds; anything else (or nothing) gives
// LockWaitSeconds. Meant for tests and for a service that must end within
// its own time limit.
inline constexpr unsigned MostLockWaitSeconds = 3600;
unsigned lock_wait_from(const char* setting);

// Answers --help and --version, given alone, for any caller. Otherwise
// checks the caller, the arguments (`args[0]` is the program's name), the
// log's readability and the dates, in that order, and gives the request or
// the refusal. "--metrics-file PATH" may come first, before a one-day
// report or --each-day; the rest is checked as without it.
CommandLine parse_command_line(std::span<const char* const> args, unsigned uid, DateStamp today);

// Parses the command line and runs the chosen report.
EntryResult run_entry(std::span<const char* const> args, const EntryContext& context);

}  // namespace scanreport
