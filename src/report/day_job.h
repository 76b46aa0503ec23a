#pragma once

#include <memory>
#include <string>

#include "common/report_outcome.h"
#include "common/web_directory.h"
#include "common/web_tree.h"
#include "dates/date_stamp.h"
#include "quarantine/quarantine_report.h"
#include "report/report_files.h"

namespace scanreport {

// The directory of a day under the tree's traffic root, as messages name it.
std::string day_directory(const WebTree& tree, DateStamp day);

// What opening a day's directory gave.
enum class DayOpened {
  Open,     // opened and locked
  Missing,  // it does not exist and was not to be made
  Failed,   // see failure()
};

// A day's life in one run: its directory opened and locked, the
// temporaries of its report (report.php, report.txt, summary.txt,
// summary.htm, summary.json) and of its quarantine table, their rows and
// ends, and then the files published as one set, or those in place kept
// where they hold more than this run made.
//
// One thread at a time uses a job. Its calls go open_directory,
// open_files, the rows, leave_out_fuller (which may come before
// open_files, when no rows will), finish, close (to free the buffers
// ahead of publishing) and publish. A call that fails drops the
// temporaries and says how in failure(). What is not published is removed
// when the job goes, and the lock with it.
class DayJob {
 public:
  // Writes the day's report, its quarantine table, or both.
  DayJob(DateStamp day, const WebTree& tree, bool report, bool table);
  DayJob(const DayJob&) = delete;
  DayJob& operator=(const DayJob&) = delete;

  // Opens and locks the day's directory; a missing one is made first when
  // `make`.
  DayOpened open_directory(bool make);
  // Creates the temporaries of the files to write; the report's counts
  // spill past `budget`, or past a budget of the day's own when none is
  // given.
  bool open_files(CountBudget* budget = nullptr);
  // Leaves out each file whose copy in place must stay: one with rows when
  // the log holds no line of the day, and one with more rows than this run
  // wrote unless the log holds the day whole. False when a copy in place
  // could not be read.
  bool leave_out_fuller(bool has_data, bool whole);
  // Whether leave_out_fuller left a file out.
  bool left_out() const { return left_out_; }

  // The rows of the files being written; nullptr for a file not written.
  DayRows* report_rows() { return report_rows_.get(); }
  QuarantineRows* table_rows() { return table_rows_.get(); }

  // Writes the files' ends: the page includes the day's rows when the log
  // had a line of the day; the summary text keeps the full tallies for
  // later spans, while the page shows the ranked top lists. The merge of
  // the day's counts may share `workers`.
  void finish(bool has_data, WorkerPool* workers = nullptr);
  // Flushes, syncs and closes the files; a failure shows when published.
  void close();
  // Publishes the files written as one set.
  bool publish();

  // After a call that failed: how, and the file that did.
  const ReportOutcome& failure() const { return failure_; }
  // Drops the files and the lock, and removes the day's directory when
  // this job made it.
  void remove_made_directory();

 private:
  bool fail(ReportOutcome failure);
  void drop_report();
  void drop_table();
  std::string first_file() const;

  DateStamp day_;
  const WebTree& tree_;
  bool write_report_;
  bool write_table_;
  bool left_out_ = false;
  bool made_ = false;  // the day's directory was made by this job
  // Declared first, so that the files' temporaries go before the lock,
  // and the rows before what they write into.
  std::unique_ptr<Directory> dir_;
  CountBudget own_budget_;
  std::unique_ptr<ReportFiles> report_;
  std::unique_ptr<DayRows> report_rows_;
  std::unique_ptr<OutputFile> table_;
  std::unique_ptr<QuarantineRows> table_rows_;
  ReportOutcome failure_;
};

}  // namespace scanreport
