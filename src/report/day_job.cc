#include "report/day_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "common/existing_report.h"

namespace scanreport {
namespace {

// Whether a file in place stays rather than be replaced.
enum class InPlace { Replaced, Stays, Unreadable };

InPlace in_place(const Directory& dir, bool has_data, std::int64_t written, RowsInPlace (*has_rows)(const Directory&),
                 std::int64_t (*rows)(const Directory&)) {
  if (!has_data) {
    const RowsInPlace found = has_rows(dir);
    if (found == RowsInPlace::Unreadable) return InPlace::Unreadable;
    return found == RowsInPlace::Some ? InPlace::Stays : InPlace::Replaced;
  }
  const std::int64_t found = rows(dir);
  if (found < 0) return InPlace::Unreadable;
  return written < found ? InPlace::Stays : InPlace::Replaced;
}

// The traffic root as a directory opens it.
std::string traffic_root(const WebTree& tree) {
  std::string text = tree.traffic_root;
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string day_directory(const WebTree& tree, DateStamp day) { return tree.traffic_root + std::to_string(day); }

DayJob::DayJob(DateStamp day, const WebTree& tree, bool report, bool table)
    : day_(day), tree_(tree), write_report_(report), write_table_(table) {}

bool DayJob::fail(ReportOutcome failure) {
  failure_ = std::move(failure);
  report_.reset();
  table_.reset();
  return false;
}

// The file that a directory which cannot be held is named by.
std::string DayJob::first_file() const {
  return write_report_ ? day_directory(tree_, day_) + "/report.php" : quarantine_path(tree_, day_);
}

DayOpened DayJob::open_directory(bool make) {
  const std::string text = day_directory(tree_, day_);
  dir_ = std::make_unique<Directory>();
  Reached reached = dir_->open(text);
  if (reached == Reached::Missing && make) {
    Directory root;
    if (root.open(traffic_root(tree_)) == Reached::Yes && root.make_directory(std::to_string(day_))) {
      made_ = true;
      reached = dir_->open(text);
    }
  }
  if (reached != Reached::Yes) {
    fail(ReportOutcome::output_unwritable(first_file()));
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
    report_ = std::make_unique<DayReport>(day_);
    const std::string failed = report_->open(*dir_, budget);
    if (!failed.empty()) return fail(ReportOutcome::output_unwritable(failed));
  }
  if (write_table_) {
    table_ = std::make_unique<QuarantineTable>(day_);
    if (!table_->open(*dir_)) return fail(ReportOutcome::output_unwritable(quarantine_path(tree_, day_)));
  }
  return true;
}

bool DayJob::leave_out_fuller(bool has_data, bool whole) {
  if (has_data && whole) return true;
  const InPlace report = !write_report_ ? InPlace::Replaced
                                        : in_place(*dir_, has_data, report_ ? report_->rows().written() : 0,
                                                   report_rows_in_place, day_report_rows);
  if (report == InPlace::Unreadable) return fail(ReportOutcome::log_unreadable(day_report_rows_path(*dir_)));
  const InPlace table = !write_table_ ? InPlace::Replaced
                                      : in_place(*dir_, has_data, table_ ? table_->rows().written() : 0,
                                                 table_rows_in_place, quarantine_table_rows);
  if (table == InPlace::Unreadable) return fail(ReportOutcome::log_unreadable(quarantine_path(tree_, day_)));
  if (report == InPlace::Stays) {
    write_report_ = false;
    report_.reset();
    left_out_ = true;
  }
  if (table == InPlace::Stays) {
    write_table_ = false;
    table_.reset();
    left_out_ = true;
  }
  return true;
}

void DayJob::finish(bool has_data, WorkerPool* workers) {
  if (report_) report_->finish(has_data, tree_, workers);
  if (table_) table_->finish();
}

void DayJob::close() {
  if (report_) report_->close();
  if (table_) table_->close();
}

// The day's report and its quarantine table are one set, published
// together or not at all.
bool DayJob::publish() {
  std::vector<OutputFile*> set;
  if (report_) report_->add_to(set);
  if (table_) set.push_back(&table_->file());
  const OutputFile* unwritten = publish_together(set);
  if (unwritten == nullptr) return true;
  const bool table = table_ && unwritten == &table_->file();
  return fail(ReportOutcome::output_unwritable(table ? quarantine_path(tree_, day_) : unwritten->path()));
}

void DayJob::remove_made_directory() {
  if (!made_) return;
  made_ = false;
  report_.reset();
  table_.reset();
  dir_.reset();
  Directory root;
  if (root.open(traffic_root(tree_)) == Reached::Yes) ::unlinkat(root.fd(), std::to_string(day_).c_str(), AT_REMOVEDIR);
}

}  // namespace scanreport
