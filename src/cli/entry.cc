/*
 * Turns a command line into one run and into the exit status, error text and output that the
 * caller hands on. Parsing comes first and ends in an answer, a refusal or a request; only a
 * request reaches one of the three report runners. Parsing strips the leading options before it
 * tells the forms apart, and it clamps the dates before it decides whether they name one day or a
 * span. After the run the optional metrics file is rewritten, and then the outcome is put into
 * words, so a metrics failure can still enter the message.
 */
#include "cli/entry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/report_outcome.h"
#include "report/each_day.h"
#include "report/metrics_file.h"
#include "report/report_run.h"

namespace scanreport {
namespace {

// Adds the closing line feed itself, so callers pass the text without one. The lines of
// failure_message do not pass through here and carry their own.
CommandLine refuse(std::string message) {
  CommandLine refused;
  refused.refused = true;
  refused.message = std::move(message) + "\n";
  return refused;
}

// The report form's two lines come first, as they always were; the other
// forms follow.
std::string usage(const char* program) {
  // A std::string must not be built from a null pointer, so a missing program name becomes an
  // empty one.
  const std::string name = program ? program : "";
  return "Usage: " + name + " <rpt_file> <report_date1> [report_date2]\nDate format must be yyyymmdd\n" +
         "  or:  " + name + " Q <rpt_file> <report_date>\n" +
         "  or:  " + name + " --each-day <rpt_file> <report_date1> <report_date2>\n" +
         "  or:  " + name + " --help | --version\n" +
         "Try '" + name + " --help' for more information.";
}

std::string each_day_usage(const char* program) {
  const std::string name = program ? program : "";
  return "Usage: " + name + " --each-day <rpt_file> <report_date1> <report_date2>\nDate format must be yyyymmdd\n" +
         "Try '" + name + " --help' for more information.";
}

// Shared by the check at parsing and by failure_message, so a log found unreadable before the run
// or during it is reported in the same words.
std::string log_refusal(const std::string& path) {
  return "Report file (" + path + ") missing or permission denied";
}

// The quarantine form may lack its date argument altogether.
std::string invalid_date(const char* argument) {
  return std::string("Invalid date stamp ") + (argument ? argument : "(missing)");
}

// Clamping has to come before the comparison. With today 20240315, the dates 20240316 and 20240320
// both become 20240315, are then equal, and leave a one-day request with date2 at 0.
void clamp_and_order(ReportRequest& request, DateStamp today) {
  if (request.date1 > today) request.date1 = today;
  if (request.date2 > today) request.date2 = today;
  if (request.date1 == request.date2) {
    request.date2 = 0;
  } else if (request.date2 != 0 && request.date1 > request.date2) {
    std::swap(request.date1, request.date2);
  }
}

// The line that tells how a report failed; empty when it did not.
std::string failure_message(ReportOutcome::Failure failure, const std::string& path, const std::string& day) {
  switch (failure) {
    case ReportOutcome::Failure::None:
      return {};
    case ReportOutcome::Failure::LogUnreadable:
      return log_refusal(path) + "\n";
    case ReportOutcome::Failure::OutputUnwritable:
      return "Cannot write report file " + path + "\n";
    case ReportOutcome::Failure::ReportKept:
      return "No line of " + day + " in " + path + "; the day's report is kept\n";
    case ReportOutcome::Failure::FewerLines:
      return "Fewer lines of " + day + " in " + path + " than its report holds; the day's report is kept\n";
    case ReportOutcome::Failure::LockTimedOut:
      return "Timed out waiting for the lock " + path + " held by another run\n";
    case ReportOutcome::Failure::LockUnusable:
      return "Cannot take the lock " + path + "\n";
  }
  // A value that none of the cases names adds no text, just as None does.
  return {};
}

// The text must not be empty, because run_entry recognises an answer by its non-empty text and
// would otherwise go on to run a report.
CommandLine answer(std::string text) {
  CommandLine answered;
  answered.answer = std::move(text);
  return answered;
}

}  // namespace

std::string help_text() {
  return "Usage: scanreport <rpt_file> <report_date1> [report_date2]\n"
         "       scanreport Q <rpt_file> <report_date>\n"
         "       scanreport --each-day <rpt_file> <report_date1> <report_date2>\n"
         "\n"
         "Writes the web console's report pages from the scan log <rpt_file>.\n"
         "Runs as root. Dates are yyyymmdd; a date after today is taken as today.\n"
         "\n"
         "  <rpt_file> <date>           the report of the day\n"
         "  <rpt_file> <date1> <date2>  the report of the span, from the day reports\n"
         "  Q <rpt_file> <date>         the quarantine table of the day\n"
         "  --each-day <rpt_file> <date1> <date2>\n"
         "                              the report and the quarantine table of every\n"
         "                              day from date1 to date2, in one read of the log\n"
         "  --olddir <dir> <form>       the rotated files are in <dir> (relative: to the\n"
         "                              log's directory), as logrotate's olddir\n"
         "  --metrics-file <path> ...   before a day's report or --each-day: rewrite the\n"
         "                              Prometheus textfile <path> when the run ends\n"
         "  --help                      print this help and exit\n"
         "  --version                   print the version and exit\n"
         "\n"
         "<rpt_file> \"-\" reads the log from standard input. See scanreport(8).\n";
}

std::string version_text() {
  return std::string("scanreport ") + SCANREPORT_VERSION +
         "\n"
         "Copyright (c) 2026 scanreport developers\n"
         "License MIT: this is free software; you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

unsigned lock_wait_from(const char* setting) {
  // At most five characters are let through, so the sum below stays at or under 99999 and cannot
  // overflow. Leading zeros count too: "00060" gives 60, but "000060" gives the default.
  if (setting == nullptr || *setting == '\0' || std::strlen(setting) > 5) return LockWaitSeconds;
  unsigned seconds = 0;
  for (const char* digit = setting; *digit != '\0'; ++digit) {
    // One character that is not a digit rejects the whole setting, so "1s" does not pass as 1, and
    // a sign or a leading space is refused as well.
    if (*digit < '0' || *digit > '9') return LockWaitSeconds;
    seconds = seconds * 10 + static_cast<unsigned>(*digit - '0');
  }
  return seconds <= MostLockWaitSeconds ? seconds : LockWaitSeconds;
}

CommandLine parse_command_line(std::span<const char* const> given, unsigned uid, DateStamp today) {
  // The program's name is not counted. An empty span has to be caught first, since size() - 1
  // would wrap round to a huge unsigned number.
  const std::size_t given_count = given.empty() ? 0 : given.size() - 1;
  if (given_count == 1 && std::strcmp(given[1], "--help") == 0) return answer(help_text());
  if (given_count == 1 && std::strcmp(given[1], "--version") == 0) return answer(version_text());
  // Stands after the two answers, which need no root, and before any look at the other arguments,
  // so another user learns nothing about the usage, the log or the dates.
  if (uid != 0) return refuse("Requires root permission");
  // "--olddir DIR" ahead of any form names the directory of rotated files;
  // the rest is read as the form alone.
  std::vector<const char*> rest(given.begin(), given.end());
  std::string olddir;
  const char* program = given.empty() ? nullptr : given[0];
  // With fewer than two arguments there is no directory to read, so a lone "--olddir" falls
  // through to the count check and gets the usage.
  if (given_count >= 2 && std::strcmp(given[1], "--olddir") == 0) {
    olddir = given[2];
    // Removes the option and its value but keeps the program's name at index 0: "scanreport
    // --olddir old LOG 20240301" becomes "scanreport LOG 20240301", and the later indexes hold for
    // both.
    rest.erase(rest.begin() + 1, rest.begin() + 3);
    // An empty olddir in the request stands for the log's own directory, so an empty value given
    // on purpose is refused rather than taken as that default.
    if (olddir.empty()) return refuse(usage(program));
  }
  // "--metrics-file PATH" ahead of a day's report or --each-day, whose
  // newest day it tells of; a span or a quarantine table has none.
  std::string metrics_path;
  // Looked for once, after --olddir is gone, so when both options are given --olddir has to come
  // first. A second --metrics-file stays among the arguments of the form.
  if (rest.size() >= 2 && std::strcmp(rest[1], "--metrics-file") == 0) {
    if (rest.size() < 3) return refuse(usage(program));
    metrics_path = rest[2];
    rest.erase(rest.begin() + 1, rest.begin() + 3);
  }
  // This is a view of rest, which must not be changed from here on.
  const std::span<const char* const> args(rest);
  const std::size_t count = args.empty() ? 0 : args.size() - 1;
  const bool each_day = count >= 1 && std::strcmp(args[1], "--each-day") == 0;
  // Four arguments are the option itself, the log and two dates. This goes before the general
  // count check so that a wrong count here gets the shorter usage of this form.
  if (each_day && count != 4) return refuse(each_day_usage(program));
  if (count != 2 && count != 3 && !each_day) return refuse(usage(program));

  CommandLine parsed;
  ReportRequest& request = parsed.request;
  request.olddir = olddir;
  request.metrics_path = metrics_path;
  const char* date_argument = nullptr;
  const char* second_date = nullptr;
  if (each_day) {
    request.form = ReportRequest::Form::EachDay;
    request.log_path = args[2];
    date_argument = args[3];
    second_date = args[4];
  } else if (args[1][0] == 'Q') {
    request.form = ReportRequest::Form::Quarantine;
    request.log_path = args[2];
    // Null marks the absent date, which is refused further down as "(missing)" once the log has
    // been checked.
    date_argument = count == 3 ? args[3] : nullptr;
  } else {
    request.log_path = args[1];
    date_argument = args[2];
    second_date = count == 3 ? args[3] : nullptr;
  }

  // "-" names standard input, which the report itself checks, as the
  // many-days form checks a missing log: its rotated files may remain.
  if (request.log_path != "-" && ::access(request.log_path.c_str(), R_OK) != 0 &&
      !(each_day && errno == ENOENT)) {
    return refuse(log_refusal(request.log_path));
  }
  request.date1 = parse_date_argument(date_argument);
  if (request.date1 == 0) return refuse(invalid_date(date_argument));
  if (second_date != nullptr) {
    request.date2 = parse_date_argument(second_date);
    if (request.date2 == 0) return refuse(invalid_date(second_date));
  }
  // Must precede the metrics check below: the same day given twice becomes a one-day request here,
  // and so may have a metrics file.
  clamp_and_order(request, today);
  if (!metrics_path.empty() && (request.form == ReportRequest::Form::Quarantine ||
                                (request.form == ReportRequest::Form::Report && request.date2 != 0))) {
    return refuse(usage(program));
  }
  return parsed;
}

namespace {

double unix_time_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Rewrites the metrics file after a run: the newest day it reported, when
// there is one, and how the run went. False when the file could not be
// written.
bool record_metrics(const std::string& path, DateStamp reported, bool succeeded, int failed_days,
                    std::chrono::steady_clock::time_point started, const WebTree& tree) {
  // Stays unfilled when no day was reported or its figures cannot be read; has_day then makes the
  // text come from the run's figures alone.
  DayFigures day;
  const bool has_day = reported != 0 && read_day_figures(tree, reported, day);
  RunFigures run;
  run.succeeded = succeeded;
  run.failed_days = failed_days;
  // The steady clock measures the length, since a change of the system time during the run would
  // distort it; the system clock is used only for the moment of the end.
  run.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.end_time = unix_time_now();
  return write_metrics_file(path, metrics_text(has_day ? &day : nullptr, run));
}

}  // namespace

EntryResult run_entry(std::span<const char* const> args, const EntryContext& context) {
  // Taken before parsing, so the duration in the metrics covers the whole entry.
  const auto started = std::chrono::steady_clock::now();
  const CommandLine parsed = parse_command_line(args, context.uid, context.today);
  // A refused command line returns before the metrics step, so an existing metrics file is left as
  // it was.
  if (parsed.refused) return EntryResult{1, parsed.message, {}};
  if (!parsed.answer.empty()) return EntryResult{0, {}, parsed.answer};

  const ReportRequest& request = parsed.request;
  ReportOutcome outcome;
  // 0 means that no day was reported. The many-days run fills it through the pointer, and a
  // successful one-day report sets it after the switch.
  DateStamp newest_reported = 0;
  switch (request.form) {
    case ReportRequest::Form::Report:
      outcome = run_report(request.log_path, request.date1, request.date2, context.tree, request.olddir);
      break;
    case ReportRequest::Form::Quarantine:
      outcome = run_quarantine_report(request.log_path, request.date1, context.tree, request.olddir);
      break;
    case ReportRequest::Form::EachDay:
      outcome = run_each_day(request.log_path, request.date1, request.date2, context.tree, request.olddir,
                             &newest_reported);
      break;
  }
  if (!request.metrics_path.empty()) {
    // A day's report is its run's one day.
    const bool day_failed = outcome.failure != ReportOutcome::Failure::None;
    // Parsing refuses a metrics file for a span, so a Report form here has one day, date1.
    if (request.form == ReportRequest::Form::Report && !day_failed) newest_reported = request.date1;
    // The first failure is held apart from the others, so one failure with two entries in
    // also_failed makes 3.
    const int failed_days = (day_failed ? 1 : 0) + static_cast<int>(outcome.also_failed.size());
    const bool written = record_metrics(request.metrics_path, newest_reported, outcome.ok(), failed_days, started,
                                        context.tree);
    // A metrics file that could not be written becomes the outcome only when the run was otherwise
    // fine, so it does not displace an earlier failure.
    if (!written && outcome.ok()) outcome = ReportOutcome::output_unwritable(request.metrics_path);
  }
  // Rotated files passed over are named first, one line each, then what
  // failed, one line for each day that did.
  std::string message;
  for (const std::string& path : outcome.passed_over) {
    message += "Rotated file (" + path + ") damaged or unusable; passed over\n";
  }
  message += failure_message(outcome.failure, outcome.path, outcome.day);
  for (const auto& [failure, path] : outcome.also_failed) message += failure_message(failure, path, {});
  // The status follows from the text: a rotated file passed over gives 1 even when nothing else
  // failed.
  return EntryResult{message.empty() ? 0 : 1, message, {}};
}

}  // namespace scanreport
