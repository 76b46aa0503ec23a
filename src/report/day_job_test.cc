#include "report/day_job.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace scanreport {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::TempDir;

constexpr DateStamp Day = 20100312;
const std::string Quarantined = "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,INFECTED,,QUARANTINED,,V.A,,/home/u/b.exe,,/q/b.exe";

// A web tree in a temporary directory, with the day's directory made.
struct Tree {
  TempDir root;
  WebTree web{root.file("traffic/"), root.file("range/"), root.file("lock/"), 0};
  std::string day_dir = root.file("traffic/20100312");
  Tree() {
    ::mkdir(root.file("traffic").c_str(), 0755);
    ::mkdir(day_dir.c_str(), 0755);
  }
  std::string file(const std::string& name) const { return day_dir + "/" + name; }
};

// What a job of the day left: whether it published, and what it said.
struct Ran {
  bool published = false;
  bool left_out = false;
  ReportOutcome failure;
};

// Runs a job of the day over `rows` lines of quarantined infections (none:
// the log has no line of the day), and publishes what it does not leave out.
Ran run_job(const WebTree& tree, int rows, bool whole = false, bool report = true, bool table = true) {
  DayJob job(Day, tree, report, table);
  Ran ran;
  const auto failed = [&] {
    ran.failure = job.failure();
    return ran;
  };
  if (job.open_directory(false) != DayOpened::Open) return failed();
  const bool has_data = rows > 0;
  if (!has_data && !job.leave_out_fuller(false, whole)) return failed();
  if (!job.open_files()) return failed();
  for (int r = 0; r < rows; ++r) {
    if (job.report_rows()) job.report_rows()->take_line(Quarantined);
    if (job.table_rows()) job.table_rows()->take_line(Quarantined);
  }
  if (job.report_rows()) job.report_rows()->flush();
  if (job.table_rows()) job.table_rows()->flush();
  if (has_data && !job.leave_out_fuller(true, whole)) return failed();
  ran.left_out = job.left_out();
  job.finish(has_data);
  ran.published = job.publish();
  if (!ran.published) ran.failure = job.failure();
  return ran;
}

// The rows a published file holds.
int rows_in(const std::string& path) { return testing::table_rows_in(read_file(path)); }

// A file in place stays when it has rows and the log has no line of the
// day, or has more rows than the run made and the log does not hold the
// day whole; the report and the table are judged each on its own.
TEST(DayJobTest, AFileInPlaceStaysOnlyWhenItHoldsMoreThanTheRun) {
  struct Case {
    const char* name;
    int rows_before;  // rows of each file in place
    bool table_only_before;  // only the table is in place, the report has none
    int rows_now;
    bool whole;
    int report_after;
    int table_after;
  };
  const Case cases[] = {
      {"nothing in place, no line", 0, false, 0, false, 0, 0},
      {"rows in place, no line", 2, false, 0, false, 2, 2},
      {"rows in place, no line, the log whole", 2, false, 0, true, 2, 2},
      {"more rows in place", 3, false, 1, false, 3, 3},
      {"more rows in place, the log whole", 3, false, 1, true, 1, 1},
      {"as many rows in place", 2, false, 2, false, 2, 2},
      {"fewer rows in place", 1, false, 3, false, 3, 3},
      {"only the table has more rows in place", 3, true, 1, false, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    if (c.rows_before > 0) {
      ASSERT_TRUE(run_job(tree.web, c.rows_before, false, !c.table_only_before, true).published);
    }
    const Ran ran = run_job(tree.web, c.rows_now, c.whole);
    EXPECT_EQ(ran.failure.failure, ReportOutcome::Failure::None) << ran.failure.path;
    EXPECT_TRUE(ran.published);
    EXPECT_EQ(ran.left_out, c.report_after != c.rows_now || c.table_after != c.rows_now);
    EXPECT_EQ(rows_in(tree.file("report.txt")), c.report_after);
    EXPECT_EQ(rows_in(tree.file("quarantine.htm")), c.table_after);
    // A report of no rows is written all the same, with its summary.
    EXPECT_TRUE(file_exists(tree.file("summary.txt")));
  }
}

// A file in place that cannot be looked at fails the run, named as
// messages name it, and nothing is replaced.
TEST(DayJobTest, AFileInPlaceThatCannotBeReadFailsTheRun) {
  struct Case {
    const char* loop;  // a link to itself at this name
    int rows_now;
    bool report;
    bool table;
    std::string named;  // below the tree's root
  };
  const Case cases[] = {
      {"report.txt", 0, true, true, "traffic/20100312/report.txt"},
      {"report.txt", 2, true, false, "traffic/20100312/report.txt"},
      {"quarantine.htm", 0, true, true, "traffic//20100312/quarantine.htm"},
      {"quarantine.htm", 2, false, true, "traffic//20100312/quarantine.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.loop) + " " + std::to_string(c.rows_now));
    Tree tree;
    ASSERT_EQ(::symlink(c.loop, tree.file(c.loop).c_str()), 0);
    const Ran ran = run_job(tree.web, c.rows_now, false, c.report, c.table);
    EXPECT_FALSE(ran.published);
    EXPECT_EQ(ran.failure.failure, ReportOutcome::Failure::LogUnreadable);
    EXPECT_EQ(ran.failure.path, tree.root.path() + "/" + c.named);
    EXPECT_EQ(testing::list_dir(tree.day_dir), std::vector<std::string>{c.loop});
  }
}

// A directory that cannot be held is named by the first file of the job,
// and a lock held elsewhere by the lock file.
TEST(DayJobTest, ADirectoryNotHeldIsNamedByTheJobsFirstFile) {
  Tree tree;
  ASSERT_EQ(::rmdir(tree.day_dir.c_str()), 0);
  DayJob missing(Day, tree.web, false, true);
  EXPECT_EQ(missing.open_directory(false), DayOpened::Missing);
  EXPECT_EQ(missing.failure().failure, ReportOutcome::Failure::OutputUnwritable);
  EXPECT_EQ(missing.failure().path, tree.root.path() + "/traffic//20100312/quarantine.htm");

  testing::write_file(tree.day_dir, "not a directory");
  DayJob blocked(Day, tree.web, true, true);
  EXPECT_EQ(blocked.open_directory(true), DayOpened::Failed);
  EXPECT_EQ(blocked.failure().path, tree.root.path() + "/traffic/20100312/report.php");
  ASSERT_EQ(::unlink(tree.day_dir.c_str()), 0);

  ASSERT_EQ(::mkdir(tree.day_dir.c_str(), 0755), 0);
  DayJob holder(Day, tree.web, true, true);
  ASSERT_EQ(holder.open_directory(false), DayOpened::Open);
  DayJob waiter(Day, tree.web, true, false);
  EXPECT_EQ(waiter.open_directory(false), DayOpened::Failed);
  EXPECT_EQ(waiter.failure().failure, ReportOutcome::Failure::LockTimedOut);
  EXPECT_EQ(waiter.failure().path, tree.web.lock_dir + "traffic-20100312.lock");
}

// The day's directory is made when asked, mode 0755 whatever the umask,
// and removed again only by the job that made it.
TEST(DayJobTest, OnlyTheJobThatMadeTheDirectoryRemovesIt) {
  Tree tree;
  ASSERT_EQ(::rmdir(tree.day_dir.c_str()), 0);
  const mode_t umask = ::umask(077);
  {
    DayJob job(Day, tree.web, true, true);
    ASSERT_EQ(job.open_directory(true), DayOpened::Open);
    ASSERT_TRUE(job.open_files());
    struct stat made;
    ASSERT_EQ(::stat(tree.day_dir.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0755u);
    job.remove_made_directory();
    EXPECT_FALSE(file_exists(tree.day_dir));
  }
  ::umask(umask);
  ASSERT_EQ(::mkdir(tree.day_dir.c_str(), 0755), 0);
  DayJob job(Day, tree.web, true, true);
  ASSERT_EQ(job.open_directory(true), DayOpened::Open);
  job.remove_made_directory();
  EXPECT_TRUE(file_exists(tree.day_dir));
}

// A job that goes unpublished leaves the files in place as they were, and
// no temporary.
TEST(DayJobTest, AJobNotPublishedLeavesNothingBehind) {
  Tree tree;
  ASSERT_TRUE(run_job(tree.web, 1).published);
  const std::string before = read_file(tree.file("report.txt"));
  {
    DayJob job(Day, tree.web, true, true);
    ASSERT_EQ(job.open_directory(false), DayOpened::Open);
    ASSERT_TRUE(job.open_files());
    job.report_rows()->take_line(Quarantined);
    job.report_rows()->take_line(Quarantined);
    job.report_rows()->flush();
  }
  EXPECT_EQ(read_file(tree.file("report.txt")), before);
  EXPECT_EQ(testing::list_dir(tree.day_dir),
            (std::vector<std::string>{"quarantine.htm", "report.php", "report.txt", "summary.htm", "summary.json",
                                      "summary.txt"}));
}

}  // namespace
}  // namespace scanreport
