#include "report/each_day.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "report/report_run.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::file_exists;
using testing::list_dir;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A web tree and a log in a temporary directory.
struct Tree {
  TempDir root;
  WebTree web{root.file("traffic/"), root.file("range/"), root.file("lock/"), 0};
  std::string log = root.file("log/scan.log");
  Tree() {
    ::mkdir(root.file("traffic").c_str(), 0755);
    ::mkdir(root.file("log").c_str(), 0755);
  }
  std::string day_dir(DateStamp day) const { return root.file("traffic/" + std::to_string(day)); }
  std::string file(DateStamp day, const std::string& name) const { return day_dir(day) + "/" + name; }
};

// `count` lines of a day of March 2010, each a quarantined infection, so
// that each is a row of the report and of the table.
std::string lines_of(int day, int count) {
  std::string text;
  for (int n = 0; n < count; ++n) {
    text += "1,," + std::to_string(day) + "-03-2010,,10:15:0" + std::to_string(n % 10) +
            ",,pc7,,10.0.0.7,,INFECTED,,QUARANTINED,,V.A,,/home/u/b" + std::to_string(n) + ".exe,,/q/b.exe\n";
  }
  return text;
}

int rows_in(const std::string& path) { return testing::table_rows_in(read_file(path)); }

// Every file of a day's directory, by name.
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : list_dir(dir)) files[name] = read_file(dir + "/" + name);
  return files;
}

// Each day is written byte for byte as runs of that day alone write it; a
// day with lines gets a directory, mode 0755, a day with neither lines nor
// a directory is passed over, and one with a directory but no line is
// written without rows.
TEST(EachDayPassTest, EveryDayIsWrittenAsRunsOfItAloneWriteIt) {
  Tree tree;
  write_file(tree.log, lines_of(11, 3) + lines_of(13, 2));
  ASSERT_EQ(::mkdir(tree.day_dir(20100312).c_str(), 0755), 0);
  DateStamp newest = -1;
  const ReportOutcome outcome = run_each_day(tree.log, 20100310, 20100314, tree.web, {}, &newest);
  ASSERT_TRUE(outcome.ok()) << outcome.path;
  EXPECT_EQ(newest, 20100313);
  EXPECT_FALSE(file_exists(tree.day_dir(20100310)));
  EXPECT_FALSE(file_exists(tree.day_dir(20100314)));
  struct stat made;
  ASSERT_EQ(::stat(tree.day_dir(20100311).c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0755u);

  const std::map<std::string, int> rows = {{"20100311", 3}, {"20100312", 0}, {"20100313", 2}};
  for (const auto& [day_text, count] : rows) {
    SCOPED_TRACE(day_text);
    const DateStamp day = std::stoi(day_text);
    const std::map<std::string, std::string> each_day = files_of(tree.day_dir(day));
    EXPECT_EQ(rows_in(tree.file(day, "report.txt")), count);
    EXPECT_EQ(rows_in(tree.file(day, "quarantine.htm")), count);
    ASSERT_TRUE(run_report(tree.log, day, 0, tree.web).ok());
    ASSERT_TRUE(run_quarantine_report(tree.log, day, tree.web).ok());
    EXPECT_EQ(files_of(tree.day_dir(day)), each_day);
  }
}

// What the earlier runs left stays, without a word, where the log no
// longer makes as many rows: a day whose lines are gone, and a day with
// fewer lines that the log does not hold whole. A day the log holds whole
// is replaced.
TEST(EachDayPassTest, FullerFilesInPlaceStayWithoutAWord) {
  Tree tree;
  write_file(tree.log, lines_of(11, 2) + lines_of(12, 3) + lines_of(13, 3));
  ASSERT_TRUE(run_each_day(tree.log, 20100311, 20100313, tree.web).ok());
  // The log now begins with two lines of day 12: it holds day 13 whole,
  // not day 12.
  write_file(tree.log, lines_of(12, 2) + lines_of(13, 1));
  DateStamp newest = -1;
  const ReportOutcome outcome = run_each_day(tree.log, 20100311, 20100313, tree.web, {}, &newest);
  EXPECT_TRUE(outcome.ok()) << outcome.path;
  EXPECT_EQ(newest, 20100313);
  const std::map<DateStamp, int> after = {{20100311, 2}, {20100312, 3}, {20100313, 1}};
  for (const auto& [day, count] : after) {
    EXPECT_EQ(rows_in(tree.file(day, "report.txt")), count) << day;
    EXPECT_EQ(rows_in(tree.file(day, "quarantine.htm")), count) << day;
  }
  // A one-day run of the day the log does not hold whole tells.
  EXPECT_EQ(run_report(tree.log, 20100312, 0, tree.web).failure, ReportOutcome::Failure::FewerLines);
}

// A day that cannot be written is named by the file that failed, and the
// directory the run made for it goes again; the other days are published.
TEST(EachDayPassTest, OneDayThatCannotBeWrittenStopsNoOther) {
  Tree tree;
  write_file(tree.log, lines_of(11, 1) + lines_of(12, 1) + lines_of(13, 1));
  ASSERT_EQ(::mkdir(tree.root.file("lock").c_str(), 0700), 0);
  const int held = ::open((tree.web.lock_dir + "traffic-20100311.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  write_file(tree.day_dir(20100313), "no directory");
  DateStamp newest = -1;
  const ReportOutcome outcome = run_each_day(tree.log, 20100311, 20100313, tree.web, {}, &newest);
  ::close(held);
  EXPECT_EQ(outcome.failure, ReportOutcome::Failure::LockTimedOut);
  EXPECT_EQ(outcome.path, tree.web.lock_dir + "traffic-20100311.lock");
  using Failed = std::pair<ReportOutcome::Failure, std::string>;
  EXPECT_EQ(outcome.also_failed,
            (std::vector<Failed>{{ReportOutcome::Failure::OutputUnwritable, tree.file(20100313, "report.php")}}));
  EXPECT_FALSE(file_exists(tree.day_dir(20100311)));
  EXPECT_EQ(read_file(tree.day_dir(20100313)), "no directory");
  EXPECT_EQ(rows_in(tree.file(20100312, "report.txt")), 1);
  EXPECT_EQ(newest, 20100312);
}

// A log that cannot be read fails the run by its name, and leaves no
// directory made for a day.
TEST(EachDayPassTest, ALogThatCannotBeReadWritesNothing) {
  Tree tree;
  ASSERT_EQ(::mkdir(tree.log.c_str(), 0755), 0);
  const ReportOutcome outcome = run_each_day(tree.log, 20100311, 20100313, tree.web);
  EXPECT_EQ(outcome.failure, ReportOutcome::Failure::LogUnreadable);
  EXPECT_EQ(outcome.path, tree.log);
  EXPECT_EQ(list_dir(tree.root.file("traffic")), std::vector<std::string>{});
}

}  // namespace
}  // namespace scanreport
