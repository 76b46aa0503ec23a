#include "report/each_day.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/existing_report.h"
#include "common/worker_threads.h"
#include "common/web_directory.h"
#include "quarantine/quarantine_report.h"
#include "report/report_files.h"
#include "scanlog/log_input.h"
#include "scanlog/log_scan.h"

namespace scanreport {
namespace {

// One day of the run, and where its files stand.
struct DayFiles {
  enum class State {
    Waiting,  // its lines have not begun
    Writing,  // its rows are being written
    Written,  // its files are whole, to be published in turn
    Done,     // published, kept or passed over
    Failed,   // a file could not be written
  };

  DateStamp day = 0;
  State state = State::Waiting;
  std::unique_ptr<Directory> dir;
  std::unique_ptr<DayReport> report;            // none when a report with rows is kept
  std::unique_ptr<QuarantineTable> quarantine;  // likewise
  std::string failed;                           // the file that could not be written
  ReportOutcome::Failure failed_as = ReportOutcome::Failure::OutputUnwritable;
  bool made = false;                            // its directory was made by this run
};

// Rows made ahead for whichever day a chunk holds.
struct MadeRows {
  DayRowBatch report;
  RowBatch quarantine;
};

// The days of the run. The scan's thread writes each day's rows; every
// day's reading ends with the log, and then the days' files are ended on
// the workers, a day to each, and published in date order on the calling
// thread.
class EachDayRows final : public RowSink {
 public:
  EachDayRows(std::span<const DateStamp> days, const WebTree& tree, WorkerPool& workers, const LogRotation& rotation)
      : tree_(tree), rotation_(rotation), workers_(workers), ended_(days.size(), NotEnded) {
    for (const DateStamp day : days) {
      days_.push_back(DayFiles{day, DayFiles::State::Waiting, {}, {}, {}, {}, ReportOutcome::Failure::OutputUnwritable, false});
      dates_.push_back(day);
    }
  }

  void use_slots(std::size_t slots) override { made_.resize(slots); }
  void make_rows(const LogChunk& chunk, DateStamp day, std::size_t slot) override {
    DayRows::make(chunk, day, made_[slot].report);
    QuarantineRows::make(chunk, day, made_[slot].quarantine);
  }

  bool begin_day(DateStamp day) override {
    DayFiles& files = of(day);
    if (open_directory(files, true)) open_files(files);
    return true;
  }
  void take_line(DateStamp day, std::string_view line) override {
    DayFiles& files = of(day);
    if (files.state != DayFiles::State::Writing) return;
    files.report->rows().take_line(line);
    files.quarantine->rows().take_line(line);
  }
  void flush(DateStamp day) override {
    DayFiles& files = of(day);
    if (files.state != DayFiles::State::Writing) return;
    files.report->rows().flush();
    files.quarantine->rows().flush();
  }
  void take_rows(DateStamp day, std::size_t slot) override {
    DayFiles& files = of(day);
    if (files.state != DayFiles::State::Writing) return;
    files.report->rows().take(made_[slot].report);
    files.quarantine->rows().take(made_[slot].quarantine);
  }
  bool end_day(DateStamp day, bool has_data) override {
    ended_[static_cast<std::size_t>(&of(day) - days_.data())] = has_data ? WithLines : WithoutLines;
    return true;
  }

  // Ends the files of every day whose reading ended, on the workers, and
  // publishes them in date order, up to the first day not ended; true when
  // no day failed. The sink takes no more days after.
  bool close() {
    // Ending a day's files merges its counts and syncs them. On three
    // workers a month of the real-shaped log in one pass took 3.5 s against
    // 4.3 s on a thread of its own (0.79 by turns); on eight, 0.82, and its
    // peak memory went from 60 MB to 79 MB, past the 64 MiB it must keep to.
    constexpr unsigned EndingThreads = 3;
    const unsigned threads = std::min(workers_.threads(), EndingThreads);
    // Whether the log holds each day whole is told here, on one thread:
    // the calendar's time zone is not the workers' to read at once.
    std::vector<char> whole(days_.size());
    for (std::size_t d = 0; d < days_.size(); ++d) whole[d] = rotation_.holds_whole(days_[d].day);
    workers_.run_pipeline(
        threads,
        [&](std::size_t d, std::size_t) {
          if (d >= days_.size() || ended_[d] == NotEnded) return false;
          end_files(days_[d], ended_[d] == WithLines, whole[d] != 0);
          return true;
        },
        [&](std::size_t d, std::size_t) {
          publish_day(days_[d]);
          next_ = d + 1;
          return true;
        },
        EveryPart, threads);
    // Days left unpublished, the log having failed before their turn,
    // leave no directory made for them behind.
    for (std::size_t d = next_; d < days_.size(); ++d) remove_made_directory(days_[d]);
    return failed_.empty();
  }

  // The newest day whose report this run published; 0 for none. Read once
  // closed.
  DateStamp newest_reported() const { return newest_reported_; }

  // After close: the days that could not be written, each by its file.
  ReportOutcome failure() const {
    if (failed_.empty()) return {};
    ReportOutcome outcome{failed_.front().first, failed_.front().second, {}, {}, {}};
    outcome.also_failed.assign(failed_.begin() + 1, failed_.end());
    return outcome;
  }

 private:
  enum Ended : signed char { NotEnded, WithoutLines, WithLines };

  // Ends a day's files, whose reading is over; they are closed, ready to
  // be published.
  void end_files(DayFiles& files, bool has_data, bool whole) {
    if (has_data) {
      if (files.state == DayFiles::State::Writing && !whole) keep_fuller(files);
      if (files.state == DayFiles::State::Writing) finish(files, true);
    } else {
      end_without_lines(files);
    }
  }

  // A report or a table in place with more rows than the day's lines now
  // make is kept (the log not holding the day whole).
  void keep_fuller(DayFiles& files) {
    constexpr auto Unreadable = ReportOutcome::Failure::LogUnreadable;
    const std::int64_t report_rows = files.report ? day_report_rows(*files.dir) : 0;
    if (report_rows < 0) return fail(files, day_report_rows_path(*files.dir), Unreadable);
    const std::int64_t table_rows = files.quarantine ? quarantine_table_rows(*files.dir) : 0;
    if (table_rows < 0) return fail(files, quarantine_table_rows_path(*files.dir), Unreadable);
    if (files.report && files.report->rows().written() < report_rows) files.report.reset();
    if (files.quarantine && files.quarantine->rows().written() < table_rows) files.quarantine.reset();
  }

  // Publishes a day whose files are ended; a day that failed is named, and
  // the others go on.
  void publish_day(DayFiles& files) {
    if (files.state == DayFiles::State::Written) publish(files);
    if (files.state == DayFiles::State::Failed) {
      remove_made_directory(files);
      failed_.emplace_back(files.failed_as, files.failed);
    }
    files = DayFiles{files.day, DayFiles::State::Done, {}, {}, {}, {}, ReportOutcome::Failure::OutputUnwritable, false};
  }

  // A directory this run made for a day it then failed to write goes again.
  void remove_made_directory(DayFiles& files) {
    if (!files.made) return;
    files.made = false;
    files.report.reset();
    files.quarantine.reset();
    files.dir.reset();
    Directory root;
    std::string root_text = tree_.traffic_root;
    if (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();
    if (root.open(root_text) == Reached::Yes) ::unlinkat(root.fd(), std::to_string(files.day).c_str(), AT_REMOVEDIR);
  }

  // The scan's thread looks days up by their dates, which never change.
  DayFiles& of(DateStamp day) {
    if (dates_[last_] != day) {
      last_ = static_cast<std::size_t>(std::lower_bound(dates_.begin(), dates_.end(), day) - dates_.begin());
    }
    return days_[last_];
  }

  static void fail(DayFiles& files, std::string path,
                   ReportOutcome::Failure as = ReportOutcome::Failure::OutputUnwritable) {
    files.state = DayFiles::State::Failed;
    files.failed = std::move(path);
    files.failed_as = as;
    files.report.reset();
    files.quarantine.reset();
  }

  // Opens and locks the day's directory, as a one-day run does, making it
  // first when the day has lines. False when there is none to write into.
  bool open_directory(DayFiles& files, bool has_lines) {
    const std::string dir_text = day_directory(tree_, files.day);
    files.dir = std::make_unique<Directory>();
    Reached reached = files.dir->open(dir_text);
    if (reached == Reached::Missing && has_lines) {
      Directory root;
      std::string root_text = tree_.traffic_root;
      if (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();
      if (root.open(root_text) == Reached::Yes && root.make_directory(std::to_string(files.day))) {
        files.made = true;
        reached = files.dir->open(dir_text);
      }
    }
    if (reached == Reached::Missing && !has_lines) {
      files.state = DayFiles::State::Done;
      return false;
    }
    if (reached != Reached::Yes) {
      fail(files, dir_text + "/report.php");
      return false;
    }
    if (const Locked locked = files.dir->lock(tree_, day_lock_name(std::to_string(files.day))); locked != Locked::Yes) {
      if (locked == Locked::Unrecovered) {
        fail(files, dir_text + "/report.php");
      } else {
        fail(files, files.dir->lock_path(),
             locked == Locked::TimedOut ? ReportOutcome::Failure::LockTimedOut : ReportOutcome::Failure::LockUnusable);
      }
      return false;
    }
    return true;
  }

  // Creates the report's and the table's temporaries, for those not kept.
  void open_files(DayFiles& files, bool keep_report = false, bool keep_table = false) {
    if (!keep_report) {
      files.report = std::make_unique<DayReport>(files.day);
      const std::string failed = files.report->open(*files.dir, &budget_);
      if (!failed.empty()) return fail(files, failed);
    }
    if (!keep_table) {
      files.quarantine = std::make_unique<QuarantineTable>(files.day);
      if (!files.quarantine->open(*files.dir)) return fail(files, quarantine_path(tree_, files.day));
    }
    files.state = DayFiles::State::Writing;
  }

  // A day without lines keeps a report or a table with rows; the others
  // are written as a one-day run writes them, without rows.
  void end_without_lines(DayFiles& files) {
    if (files.state != DayFiles::State::Waiting || !open_directory(files, false)) return;
    constexpr auto Unreadable = ReportOutcome::Failure::LogUnreadable;
    const RowsInPlace report = report_rows_in_place(*files.dir);
    if (report == RowsInPlace::Unreadable) return fail(files, day_report_rows_path(*files.dir), Unreadable);
    const RowsInPlace table = table_rows_in_place(*files.dir);
    if (table == RowsInPlace::Unreadable) return fail(files, quarantine_table_rows_path(*files.dir), Unreadable);
    open_files(files, report == RowsInPlace::Some, table == RowsInPlace::Some);
    if (files.state == DayFiles::State::Writing) finish(files, false);
  }

  // Ends the day's files; while an earlier day is not yet published they
  // are closed, so that days waiting hold no buffers.
  void finish(DayFiles& files, bool has_data) {
    if (files.report) files.report->finish(has_data, tree_);
    if (files.quarantine) files.quarantine->finish();
    files.state = DayFiles::State::Written;
    // Closed (flushed, synced) here, on the worker, so that a day waiting to
    // be published holds no buffers.
    if (files.report) files.report->close();
    if (files.quarantine) files.quarantine->close();
  }

  // The day's report and its quarantine table are one set, published
  // together or not at all.
  void publish(DayFiles& files) {
    std::vector<OutputFile*> set;
    if (files.report) files.report->add_to(set);
    if (files.quarantine) set.push_back(&files.quarantine->file());
    if (const OutputFile* unwritten = publish_together(set)) {
      const bool table = files.quarantine && unwritten == &files.quarantine->file();
      return fail(files, table ? quarantine_path(tree_, files.day) : unwritten->path());
    }
    if (files.report) newest_reported_ = files.day;
    files.state = DayFiles::State::Done;
  }

  const WebTree& tree_;
  // Every day's counts, all held to the log's end, share half a day's
  // budget: a month of the real-shaped log in one pass peaks at 60 MB with
  // it, 67 MB with a whole one. It outlives the days.
  CountBudget budget_{CountBudget::DefaultLimit / 2, 0};
  const LogRotation& rotation_;
  std::vector<DayFiles> days_;
  std::vector<DateStamp> dates_;  // of days_, in order
  std::size_t last_ = 0;          // the day the scan looked up last
  std::vector<MadeRows> made_;

  WorkerPool& workers_;
  std::vector<Ended> ended_;  // per day, set as its reading ends
  std::size_t next_ = 0;      // the first day not yet published
  DateStamp newest_reported_ = 0;
  // How each day that failed did, and its file, in date order.
  std::vector<std::pair<ReportOutcome::Failure, std::string>> failed_;
};

}  // namespace

ReportOutcome run_each_day(const std::string& log_path, DateStamp date1, DateStamp date2, const WebTree& tree,
                           const std::string& olddir, DateStamp* newest_reported) {
  if (date2 == 0) date2 = date1;
  const ReadPlan plan = default_read_plan();
  // Without the log, its rotated files still hold the days before it went.
  const RotatedLog rotated{olddir, true, std::make_shared<LogRotation>()};
  LogSource log;
  std::string unreadable;
  if (!open_log(log_path, plan, date1, log, unreadable, rotated)) return ReportOutcome::log_unreadable(unreadable);

  // A day's rows are its lines wherever they stand, so every day reads the
  // whole log.
  std::vector<DateStamp> days;
  for (DateStamp day = date1; day <= date2; day = next_day(day)) days.push_back(day);
  EachDayRows rows(days, tree, log.workers(), *rotated.rotation);
  const ScanOutcome scan = scan_days(log, days, rows);
  // The days that could not be written are named once every day is
  // published as far as it can be.
  ReportOutcome outcome;
  const bool closed = rows.close();
  if (newest_reported != nullptr) *newest_reported = rows.newest_reported();
  if (!closed) {
    outcome = rows.failure();
  } else if (scan.failed) {
    outcome = ReportOutcome::log_unreadable(log_path);
  }
  outcome.passed_over = rotated.rotation->passed_over();
  return outcome;
}

}  // namespace scanreport
