#include "report/report_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "common/output_file.h"
#include "common/tally_map.h"
#include "common/web_directory.h"
#include "quarantine/quarantine_report.h"
#include "report/day_job.h"
#include "report/day_rows.h"
#include "report/existing_report.h"
#include "report/report_files.h"
#include "scanlog/log_input.h"
#include "scanlog/log_scan.h"
#include "summary/ranking.h"
#include "summary/summary_merge.h"
#include "summary/summary_page.h"
#include "summary/summary_text.h"
#include "summary/trend_svg.h"

namespace scanreport {
namespace {

// A day's summary text file as a span reads it: reached as any directory
// of the tree is, a regular file that root owns. Only a day whose directory
// or summary file does not exist (ENOENT) is absent, and one whose
// directory is no directory or whose summary is no regular file (a FIFO
// would block the run, a device could feed it without end) is passed over;
// any other error refuses the span, as a link or a file not root's does.
// A summary with a second link is refused: a file of root's that was never
// meant for the span. A run of the day that is publishing holds the earlier
// summary by a second link for a moment, as one killed then leaves it: the
// span then waits for the day's lock, which clears such leftovers, and
// looks once more.
SummaryFile open_daily_summary(const std::string& day_dir, const std::string& day, const WebTree& tree,
                               std::unique_ptr<SummaryLines>& file) {
  Directory dir;
  const Reached reached = dir.open(day_dir);
  if (reached == Reached::Missing || reached == Reached::NotDirectory) return SummaryFile::Absent;
  if (reached != Reached::Yes) return SummaryFile::Refused;
  Fd fd;
  Reached opened = dir.open_for_reading("summary.txt", fd);
  if (opened == Reached::Linked && dir.lock(tree, day_lock_name(day)) == Locked::Yes) {
    opened = dir.open_for_reading("summary.txt", fd);
  }
  if (opened != Reached::Yes) return SummaryFile::Refused;
  if (!fd.is_open()) return SummaryFile::Absent;
  file = std::make_unique<SummaryLines>(std::move(fd));
  return SummaryFile::Open;
}

// How many files a span may hold open at once: as many as the process
// may, less a margin.
std::size_t open_file_budget() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  constexpr rlim_t Margin = 64;
  return limit.rlim_cur > 2 * Margin ? static_cast<std::size_t>(limit.rlim_cur - Margin) : Margin;
}

// A day's bar from its summary's outcome entries.
TrendDay trend_day(DateStamp day, const FileOutcomes& outcomes) {
  TrendDay bar{day, true, {}};
  for (const auto& [key, count] : outcomes) {
    const int outcome = trend_outcome(key);
    if (outcome >= 0) bar.files[static_cast<std::size_t>(outcome)] += count;
  }
  return bar;
}

// Every day of the span, without a summary until one is read.
std::vector<TrendDay> span_days(DateStamp date1, DateStamp date2) {
  std::vector<TrendDay> days;
  for (const std::string& day : span_day_texts(date1, date2)) days.push_back(TrendDay{std::stoi(day), false, {}});
  return days;
}

// Adds up the daily summary files of the span into summary.txt and writes
// one include line per day, whether or not that day's file exists; each
// day's outcome counts go to its bar in `trend`. Gives the path of a daily
// file that was refused or failed to read, or the empty text. The File
// section is merged on `workers`.
std::string add_up_span(ReportFiles& files, SummaryTotals& totals, std::vector<TrendDay>& trend,
                        const Directory& range, DateStamp date1, DateStamp date2, const WebTree& tree,
                        WorkerPool& workers) {
  std::vector<std::string> day_dirs;
  const std::vector<std::string> days = span_day_texts(date1, date2);
  for (const std::string& day : days) {
    day_dirs.push_back(day_directory(tree, std::stoi(day)));
    files.write_include(day_dirs.back() + "/report.txt");
    files.php.write('\n');
  }
  const auto summary_path = [&](std::size_t d) { return day_dirs[d] + "/summary.txt"; };
  std::size_t failed = 0;
  if (day_dirs.size() <= open_file_budget()) {
    std::vector<std::unique_ptr<SummaryLines>> opened;
    std::vector<SummaryLines*> readable;
    std::vector<std::size_t> day_of;
    for (std::size_t d = 0; d < day_dirs.size(); ++d) {
      std::unique_ptr<SummaryLines> file;
      const SummaryFile found = open_daily_summary(day_dirs[d], days[d], tree, file);
      if (found == SummaryFile::Refused) return summary_path(d);
      if (found == SummaryFile::Absent) continue;
      opened.push_back(std::move(file));
      readable.push_back(opened.back().get());
      day_of.push_back(d);
    }
    std::vector<FileOutcomes> outcomes;
    const MergeResult merged = merge_summary_files(readable, files.summary_txt, totals, failed, &outcomes, &workers);
    if (merged == MergeResult::ReadFailed) return summary_path(day_of[failed]);
    if (merged == MergeResult::Merged) {
      for (std::size_t f = 0; f < outcomes.size(); ++f) trend[day_of[f]] = trend_day(trend[day_of[f]].day, outcomes[f]);
      return {};
    }
  }
  // Some file is not as the program writes them, or there are too many to
  // hold open: they are added up one by one.
  files.restart_summary(range);
  totals = SummaryTotals{};
  seed_summary(totals.summary);
  std::vector<bool> found(day_dirs.size(), false);
  std::vector<FileOutcomes> outcomes;
  if (!add_up_summary_files(
          day_dirs.size(),
          [&](std::size_t d, std::unique_ptr<SummaryLines>& file) {
            const SummaryFile opened = open_daily_summary(day_dirs[d], days[d], tree, file);
            found[d] = opened == SummaryFile::Open;
            return opened;
          },
          files.summary_txt, totals, failed, &outcomes)) {
    return summary_path(failed);
  }
  for (std::size_t d = 0; d < day_dirs.size(); ++d) {
    if (found[d]) trend[d] = trend_day(trend[d].day, outcomes[d]);
  }
  return {};
}

// A one-day run of the day's report or of its quarantine table, whose
// files in place stay when the log now makes fewer rows of the day.
ReportOutcome run_one_day(LogSource& log, const LogRotation& rotation, const std::string& log_path, DateStamp day,
                          const WebTree& tree, bool table) {
  DayJob job(day, tree, !table, table);
  if (job.open_directory(false) != DayOpened::Open || !job.open_files()) return job.failure();
  const auto scan_into = [&]<typename Rows>(Rows& rows) {
    OneDayRows<Rows> sink(rows);
    return scan_log(log, day, day, &sink, &sink);
  };
  const ScanOutcome scan = table ? scan_into(*job.table_rows()) : scan_into(*job.report_rows());
  if (scan.failed) return ReportOutcome::log_unreadable(log_path);
  if (!job.leave_out_fuller(scan.has_data, scan.has_data && rotation.holds_whole(day))) return job.failure();
  if (job.left_out()) {
    return scan.has_data ? ReportOutcome::fewer_lines(log_path, std::to_string(day))
                         : ReportOutcome::report_kept(log_path, std::to_string(day));
  }
  job.finish(scan.has_data, &log.workers());
  if (!job.publish()) return job.failure();
  return {};
}

ReportOutcome run_span_report(LogSource& log, const std::string& log_path, DateStamp date1, DateStamp date2,
                              const WebTree& tree) {
  Directory dir;
  const std::string& dir_text = tree.range_dir;
  if (dir.open(dir_text) != Reached::Yes) return ReportOutcome::output_unwritable(dir_text + "/report.php");
  if (const Locked locked = dir.lock(tree, RangeLockName); locked != Locked::Yes) {
    if (locked == Locked::Unrecovered) return ReportOutcome::output_unwritable(dir_text + "/report.php");
    return ReportOutcome::not_locked(locked == Locked::TimedOut, dir.lock_path());
  }
  ReportFiles files;
  const std::string failed = files.open(dir, date1, date2);
  if (!failed.empty()) return ReportOutcome::output_unwritable(failed);
  SummaryTotals totals;
  seed_summary(totals.summary);
  const ScanOutcome scan = scan_log(log, date1, date2, nullptr);
  if (scan.failed) return ReportOutcome::log_unreadable(log_path);
  files.begin_summary(date1, date2, scan.has_data);
  std::vector<TrendDay> trend = span_days(date1, date2);
  if (scan.has_data) {
    const std::string refused = add_up_span(files, totals, trend, dir, date1, date2, tree, log.workers());
    if (!refused.empty()) return ReportOutcome::log_unreadable(refused);
  } else {
    DayCounts none;
    write_day_summary(files.summary_txt, none, totals);
  }
  files.finish(totals, date1, date2);
  write_trend_svg(files.trend_svg, trend);
  if (const OutputFile* unwritten = files.publish()) return ReportOutcome::output_unwritable(unwritten->path());
  return {};
}

// Opens the log as a run from `date1` reads it, and runs `report` over it;
// the rotated files passed over go to its outcome.
template <typename Report>
ReportOutcome over_log(const std::string& log_path, DateStamp date1, const std::string& olddir, Report report) {
  const RotatedLog rotated{olddir, false, std::make_shared<LogRotation>()};
  LogSource log;
  std::string unreadable;
  if (!open_log(log_path, default_read_plan(), date1, log, unreadable, rotated)) {
    return ReportOutcome::log_unreadable(unreadable);
  }
  ReportOutcome outcome = report(log, *rotated.rotation);
  outcome.passed_over = rotated.rotation->passed_over();
  return outcome;
}

}  // namespace

ReportOutcome run_report(const std::string& log_path, DateStamp date1, DateStamp date2, const WebTree& tree,
                         const std::string& olddir) {
  return over_log(log_path, date1, olddir, [&](LogSource& log, const LogRotation& rotation) {
    if (date2 == 0 || date2 == date1) return run_one_day(log, rotation, log_path, date1, tree, false);
    return run_span_report(log, log_path, date1, date2, tree);
  });
}

ReportOutcome run_quarantine_report(const std::string& log_path, DateStamp day, const WebTree& tree,
                                    const std::string& olddir) {
  return over_log(log_path, day, olddir, [&](LogSource& log, const LogRotation& rotation) {
    return run_one_day(log, rotation, log_path, day, tree, true);
  });
}

}  // namespace scanreport
