/*
 * Takes one day's report and quarantine table from an opened, locked directory to files put in
 * place together. A report and a table each pair an output file with the rows written into it, and
 * an empty pointer means that output is not being written, which later steps test instead of the
 * constructor's flags. Steps that can fail go through one helper, which keeps the outcome and
 * drops both outputs, so neither is published without the other. Copies already in place are
 * weighed against this run's rows before the endings are written.
 */
#include "report/day_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "report/existing_report.h"
#include "summary/summary_text.h"

namespace scanreport {
namespace {

// Whether a file in place stays rather than be replaced.
enum class InPlace { Replaced, Stays, Unreadable };

// Without data, one row in place is enough for the copy to stay, so rows are only looked for, not
// counted. With data the counts decide, and a tie replaces: 5 written against 5 found replaces, 5
// against 6 stays.
InPlace in_place(const Directory& dir, bool has_data, std::int64_t written, RowsInPlace (*has_rows)(const Directory&),
                 std::int64_t (*rows)(const Directory&)) {
  if (!has_data) {
    const RowsInPlace found = has_rows(dir);
    if (found == RowsInPlace::Unreadable) return InPlace::Unreadable;
    return found == RowsInPlace::Some ? InPlace::Stays : InPlace::Replaced;
  }
  const std::int64_t found = rows(dir);
  // A negative count means that the copy could not be read, so it must not be compared as a
  // number.
  if (found < 0) return InPlace::Unreadable;
  return written < found ? InPlace::Stays : InPlace::Replaced;
}

// The traffic root as a directory opens it.
std::string traffic_root(const WebTree& tree) {
  // One trailing slash is dropped, so "/srv/t/" becomes "/srv/t", while a lone "/" is kept because
  // it would otherwise become empty.
  std::string text = tree.traffic_root;
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string day_directory(const WebTree& tree, DateStamp day) { return tree.traffic_root + std::to_string(day); }

DayJob::DayJob(DateStamp day, const WebTree& tree, bool report, bool table)
    : day_(day), tree_(tree), write_report_(report), write_table_(table) {}

// Returns false so that a caller can record the failure and return in one statement.
bool DayJob::fail(ReportOutcome failure) {
  failure_ = std::move(failure);
  drop_report();
  drop_table();
  return false;
}

void DayJob::drop_report() {
  // The rows go before the files because they write into them.
  report_rows_.reset();
  report_.reset();
}

void DayJob::drop_table() {
  table_rows_.reset();
  table_.reset();
}

// The file that a directory which cannot be held is named by.
std::string DayJob::first_file() const {
  return write_report_ ? day_directory(tree_, day_) + "/report.php" : quarantine_path(tree_, day_);
}

DayOpened DayJob::open_directory(bool make) {
  const std::string text = day_directory(tree_, day_);
  dir_ = std::make_unique<Directory>();
  Reached reached = dir_->open(text);
  // Making is tried only when the directory is missing; any other failure to open it is final.
  if (reached == Reached::Missing && make) {
    Directory root;
    if (root.open(traffic_root(tree_)) == Reached::Yes && root.make_directory(std::to_string(day_))) {
      made_ = true;
      reached = dir_->open(text);
    }
  }
  if (reached != Reached::Yes) {
    fail(ReportOutcome::output_unwritable(first_file()));
    // The outcome is recorded even for Missing, and a directory that was to be made but still is
    // not there counts as Failed.
    return reached == Reached::Missing && !make ? DayOpened::Missing : DayOpened::Failed;
  }
  // The run holds its directory from before its first temporary until its
  // last rename, and clears what killed runs left there.
  const Locked locked = dir_->lock(tree_, day_lock_name(std::to_string(day_)));
  if (locked == Locked::Yes) return DayOpened::Open;
  fail(locked == Locked::Unrecovered ? ReportOutcome::output_unwritable(first_file())
                                     : ReportOutcome::not_locked(locked == Locked::TimedOut, dir_->lock_path()));
  return DayOpened::Failed;
}

bool DayJob::open_files(CountBudget* budget) {
  if (write_report_) {
    report_ = std::make_unique<ReportFiles>();
    const std::string failed = report_->open(*dir_, day_, 0);
    if (!failed.empty()) return fail(ReportOutcome::output_unwritable(failed));
    report_rows_ = std::make_unique<DayRows>(day_, report_->txt, false);
    report_rows_->counts().spill_into(dir_->fd(), budget != nullptr ? *budget : own_budget_);
  }
  if (write_table_) {
    table_ = std::make_unique<OutputFile>();
    if (!table_->open(*dir_, "quarantine.htm")) return fail(ReportOutcome::output_unwritable(quarantine_path(tree_, day_)));
    write_quarantine_heading(*table_, day_);
    table_rows_ = std::make_unique<QuarantineRows>(day_, *table_);
  }
  return true;
}

bool DayJob::leave_out_fuller(bool has_data, bool whole) {
  if (has_data && whole) return true;
  // Before open_files there are no row writers, so the rows written count as 0 and a copy in place
  // with even one row stays.
  const InPlace report = !write_report_ ? InPlace::Replaced
                                        : in_place(*dir_, has_data, report_rows_ ? report_rows_->written() : 0,
                                                   report_rows_in_place, day_report_rows);
  if (report == InPlace::Unreadable) return fail(ReportOutcome::log_unreadable(day_report_rows_path(*dir_)));
  const InPlace table = !write_table_ ? InPlace::Replaced
                                      : in_place(*dir_, has_data, table_rows_ ? table_rows_->written() : 0,
                                                 table_rows_in_place, quarantine_table_rows);
  if (table == InPlace::Unreadable) return fail(ReportOutcome::log_unreadable(quarantine_path(tree_, day_)));
  if (report == InPlace::Stays) {
    // Clearing the flag also keeps a later open_files from creating the file.
    write_report_ = false;
    drop_report();
    left_out_ = true;
  }
  if (table == InPlace::Stays) {
    write_table_ = false;
    drop_table();
    left_out_ = true;
  }
  return true;
}

void DayJob::finish(bool has_data, WorkerPool* workers) {
  if (report_) {
    if (has_data) report_->write_include(tree_.traffic_root + "/" + std::to_string(day_) + "/report.txt");
    SummaryTotals totals;
    seed_summary(totals.summary);
    report_->begin_summary(day_, 0, has_data);
    write_day_summary(report_->summary_txt, report_rows_->counts(), totals, workers,
                      &report_->summary_json_maker());
    // The totals now hold what the ending needs, so the day's counts are let go before it is
    // written.
    report_rows_->counts() = DayCounts{};
    report_->finish(totals, day_, 0);
  }
  if (table_) table_->write(QuarantineClosing);
}

void DayJob::close() {
  if (report_) report_->close();
  if (table_) table_->finish();
}

// The day's report and its quarantine table are one set, published
// together or not at all.
bool DayJob::publish() {
  std::vector<OutputFile*> set;
  if (report_) report_->add_to(set);
  if (table_) set.push_back(table_.get());
  const OutputFile* unwritten = publish_together(set);
  if (unwritten == nullptr) return true;
  // The file is told apart by its address, and its path is read while the outcome is built, before
  // fail destroys the files.
  const bool table = unwritten == table_.get();
  return fail(ReportOutcome::output_unwritable(table ? quarantine_path(tree_, day_) : unwritten->path()));
}

void DayJob::remove_made_directory() {
  if (!made_) return;
  // Cleared first, so a second call does nothing.
  made_ = false;
  drop_report();
  drop_table();
  dir_.reset();
  Directory root;
  // AT_REMOVEDIR removes only an empty directory, hence the temporaries are dropped first; if
  // anything else is in it, the directory stays.
  if (root.open(traffic_root(tree_)) == Reached::Yes) ::unlinkat(root.fd(), std::to_string(day_).c_str(), AT_REMOVEDIR);
}

}  // namespace scanreport
