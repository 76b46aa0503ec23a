#include "report/each_day.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/worker_threads.h"
#include "quarantine/quarantine_report.h"
#include "report/day_job.h"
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

  State state = State::Waiting;
  std::unique_ptr<DayJob> job;
};

// Rows made ahead for whichever day a chunk holds, on the workers.
class EachDayMaker final : public RowMaker {
 public:
  struct Made final : MadeAhead {
    DayRowBatch report;
    RowBatch quarantine;
  };

  std::unique_ptr<MadeAhead> room() const override { return std::make_unique<Made>(); }
  void make(const LogChunk& chunk, DateStamp day, MadeAhead& made) const override {
    Made& rows = static_cast<Made&>(made);
    DayRows::make(chunk, day, rows.report);
    QuarantineRows::make(chunk, day, rows.quarantine);
  }
};

// The days of the run. The scan's thread writes each day's rows; every
// day's reading ends with the log, and then the days' files are ended on
// the workers, a day to each, and published in date order on the calling
// thread.
class EachDayRows final : public DaySink {
 public:
  EachDayRows(std::span<const DateStamp> days, const WebTree& tree, WorkerPool& workers, const LogRotation& rotation)
      : tree_(tree), rotation_(rotation), workers_(workers), ended_(days.size(), NotEnded) {
    dates_.assign(days.begin(), days.end());
    days_.resize(days.size());
  }

  bool begin(DateStamp day) override {
    DayFiles& files = of(day);
    files.job = std::make_unique<DayJob>(day, tree_, true, true);
    const bool opened = files.job->open_directory(true) == DayOpened::Open && files.job->open_files(&budget_);
    files.state = opened ? DayFiles::State::Writing : DayFiles::State::Failed;
    return true;
  }
  void lines(DateStamp day, std::span<const std::string_view> lines) override {
    DayFiles& files = of(day);
    if (files.state != DayFiles::State::Writing) return;
    for (const std::string_view line : lines) {
      files.job->report_rows()->take_line(line);
      files.job->table_rows()->take_line(line);
    }
    files.job->report_rows()->flush();
    files.job->table_rows()->flush();
  }
  void lines(DateStamp day, MadeAhead& made) override {
    DayFiles& files = of(day);
    if (files.state != DayFiles::State::Writing) return;
    EachDayMaker::Made& rows = static_cast<EachDayMaker::Made&>(made);
    files.job->report_rows()->take(rows.report);
    files.job->table_rows()->take(rows.quarantine);
  }
  bool finish(DateStamp day, bool has_data) override {
    ended_[static_cast<std::size_t>(&of(day) - days_.data())] = has_data ? WithLines : WithoutLines;
    return true;
  }

  // Ends the files of every day whose reading ended, on the workers, and
  // publishes them in date order, up to the first day not ended; true when
  // no day failed. The sink takes no more days after.
  bool close() {
    // Ending a day's files merges its counts and syncs them. On three
    // workers a month of the real-shaped log in one pass took 0.79 the time
    // of one (by turns). With spilled runs read back through small buffers,
    // six took 0.90 and 0.92 the time of three, at 60-62 MB of peak memory;
    // eight gained no more and came to 63 MB, near the 64 MiB it keeps to.
    constexpr unsigned EndingThreads = 6;
    const unsigned threads = std::min(workers_.threads(), EndingThreads);
    // Whether the log holds each day whole is told here, on one thread:
    // the calendar's time zone is not the workers' to read at once.
    std::vector<char> whole(days_.size());
    for (std::size_t d = 0; d < days_.size(); ++d) whole[d] = rotation_.holds_whole(dates_[d]);
    workers_.run_pipeline(
        threads,
        [&](std::size_t d, std::size_t) {
          if (d >= days_.size() || ended_[d] == NotEnded) return false;
          end_files(d, ended_[d] == WithLines, whole[d] != 0);
          return true;
        },
        [&](std::size_t d, std::size_t) {
          publish_day(d);
          next_ = d + 1;
          return true;
        },
        EveryPart, threads);
    // Days left unpublished, the log having failed before their turn,
    // leave no directory made for them behind.
    for (std::size_t d = next_; d < days_.size(); ++d) {
      if (days_[d].job) days_[d].job->remove_made_directory();
    }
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
  // be published. A day without lines keeps a report or a table with rows;
  // the others are written as a one-day run writes them, without rows.
  void end_files(std::size_t d, bool has_data, bool whole) {
    DayFiles& files = days_[d];
    if (has_data) {
      if (files.state != DayFiles::State::Writing) return;
      if (!files.job->leave_out_fuller(true, whole)) return fail(files);
    } else {
      if (files.state != DayFiles::State::Waiting) return;
      files.job = std::make_unique<DayJob>(dates_[d], tree_, true, true);
      const DayOpened opened = files.job->open_directory(false);
      if (opened == DayOpened::Missing) {
        files.state = DayFiles::State::Done;
        return;
      }
      if (opened != DayOpened::Open || !files.job->leave_out_fuller(false, false) || !files.job->open_files(&budget_)) {
        return fail(files);
      }
    }
    files.job->finish(has_data);
    files.state = DayFiles::State::Written;
    // Closed (flushed, synced) here, on the worker, so that a day waiting to
    // be published holds no buffers.
    files.job->close();
  }

  static void fail(DayFiles& files) { files.state = DayFiles::State::Failed; }

  // Publishes a day whose files are ended; a day that failed is named, and
  // the others go on.
  void publish_day(std::size_t d) {
    DayFiles& files = days_[d];
    if (files.state == DayFiles::State::Written) {
      if (!files.job->publish()) {
        fail(files);
      } else if (files.job->report_rows() != nullptr) {
        newest_reported_ = dates_[d];
      }
    }
    if (files.state == DayFiles::State::Failed) {
      files.job->remove_made_directory();
      failed_.emplace_back(files.job->failure().failure, files.job->failure().path);
    }
    files = DayFiles{DayFiles::State::Done, {}};
  }

  // The scan's thread looks days up by their dates, which never change.
  DayFiles& of(DateStamp day) {
    if (dates_[last_] != day) {
      last_ = static_cast<std::size_t>(std::lower_bound(dates_.begin(), dates_.end(), day) - dates_.begin());
    }
    return days_[last_];
  }

  const WebTree& tree_;
  // Every day's counts, all held to the log's end, share half a day's
  // budget: a month of the real-shaped log in one pass peaks at 60 MB with
  // it, 67 MB with a whole one. It outlives the days.
  // Its days spill up to 128 runs of a section as they are: the month in
  // one pass took 0.81-0.89 the time of merging them as they spill (by
  // turns); a day of the real-shaped log counts 77 runs.
  CountBudget budget_{CountBudget::DefaultLimit / 2, 0, 128};
  const LogRotation& rotation_;
  std::vector<DayFiles> days_;
  std::vector<DateStamp> dates_;  // of days_, in order
  std::size_t last_ = 0;          // the day the scan looked up last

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
  const EachDayMaker maker;
  const ScanOutcome scan = scan_days(log, days, rows, &maker);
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
