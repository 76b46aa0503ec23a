// Many days in one pass, end to end: --each-day writes every day's files as
// runs of each day alone write them, over a log that the real logrotate
// rotated and compressed; keeps the days that rotated away without a word;
// makes the directory of a day that has lines; fails naming the day it
// could not write, once the days before it are published.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

using DayTree = std::map<std::string, std::map<std::string, std::string>>;

// The days of the varied log, which has lines of 10 to 14 March, and a day
// after them.
const std::vector<std::string> Days = {"20100310", "20100311", "20100312", "20100313", "20100314", "20100315"};

// Compares two trees a file at a time, so that a failure names the file.
void expect_same_files(const DayTree& got, const DayTree& wanted) {
  for (const auto& [day, files] : wanted) {
    ASSERT_EQ(got.count(day), 1u) << day;
    for (const auto& [name, content] : files) {
      ASSERT_EQ(got.at(day).count(name), 1u) << day << "/" << name;
      EXPECT_TRUE(got.at(day).at(name) == content) << day << "/" << name << " differs";
    }
    EXPECT_EQ(got.at(day).size(), files.size()) << day;
  }
  EXPECT_EQ(got.size(), wanted.size());
}

class EachDayTest : public FixedTreeTest {
 protected:
  // Every file of every day's directory, by day and name.
  DayTree days_files() {
    DayTree tree;
    for (const std::string& day : list_dir(root_.file("web/traffic"))) tree[day] = day_files(day);
    return tree;
  }

  // Removes every day's files, and the directories not in `keep`.
  void clear_days(const std::vector<std::string>& keep) {
    for (const std::string& day : list_dir(root_.file("web/traffic"))) {
      for (const std::string& name : list_dir(root_.file("web/traffic/" + day))) {
        ::unlink(traffic_file(day, name).c_str());
      }
      if (std::find(keep.begin(), keep.end(), day) == keep.end()) ::rmdir(root_.file("web/traffic/" + day).c_str());
    }
  }

  // The files that a one-day run and a quarantine run of each day write,
  // for the days that have a directory.
  DayTree separate_runs(const std::string& log) {
    for (const std::string& day : Days) {
      if (!file_exists(root_.file("web/traffic/" + day))) continue;
      run_quietly({scanreport_binary(), log, day});
      run_quietly({scanreport_binary(), "Q", log, day});
    }
    return days_files();
  }
};

// Over a log rotated by logrotate, compressed, a rotated file cut inside a
// line, or the log whole, one pass writes the files that runs of each day
// alone write, byte for byte; a day with lines gets its directory, and a
// day without lines and without a directory stays without one.
TEST_F(EachDayTest, WritesWhatARunOfEachDayAloneWrites) {
  const std::string whole = varied_log(7, 6000) + "\n";
  const std::size_t third = whole.size() / 3;
  struct Way {
    const char* name;
    std::string options;  // logrotate's; empty to cut the log by hand
  };
  const std::vector<Way> ways = {
      {"the log whole", ""},
      {"copytruncate, compress", "  copytruncate\n  compress\n"},
      {"create, compress, delaycompress", "  create 0640 root root\n  compress\n  delaycompress\n"},
      {"a rotated file cut inside a line", "by hand"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    if (!way.options.empty() && way.options != "by hand" && !have_program("logrotate")) continue;
    TempDir logs;
    const std::string log = logs.file("scan.log");
    if (way.options.empty()) {
      write_file(log, whole);
    } else if (way.options == "by hand") {
      const std::size_t cut = whole.find(",,", third) + 1;
      write_file(logs.file("scan.log.1"), whole.substr(0, cut));
      write_file(log, whole.substr(cut));
    } else {
      // The scanner writes a third, the log is rotated, twice; then the rest.
      const std::vector<std::string> rotate = logrotate_command(logs.path(), log, way.options);
      for (int part = 0; part < 2; ++part) {
        write_file(log, read_file(log) + whole.substr(part * third, third));
        const ProcessResult rotated = run_process(rotate);
        ASSERT_EQ(rotated.status, 0) << rotated.out << rotated.err;
      }
      write_file(log, read_file(log) + whole.substr(2 * third));
    }
    for (const char* day : {"20100310", "20100311", "20100312", "20100313"}) make_day_dir(day);
    run_quietly({scanreport_binary(), "--each-day", log, "20100315", "20100310"});
    const DayTree together = days_files();
    EXPECT_EQ(together.count("20100314"), 1u) << "a day with lines gets its directory";
    EXPECT_EQ(together.count("20100315"), 0u) << "a day without lines or a directory is passed over";
    EXPECT_EQ(together.at("20100312").size(), 6u);
    clear_days({"20100310", "20100311", "20100312", "20100313", "20100314"});
    expect_same_files(together, separate_runs(log));
    clear_days({});
  }
}

// A day whose lines rotated away keeps its files, and the run says nothing
// of it; a day with lines but no directory gets one, root's, mode 0755.
TEST_F(EachDayTest, KeepsTheDaysThatRotatedAwayAndMakesTheDirectoryOfADayWithLines) {
  const std::string day11 = lines({"1,,11-03-2010,,10:00:00,,pc1,,10.0.0.1,,INFECTED,,QUARANTINED,,Eicar,,/a,,/q/a",
                                   "1,,11-03-2010,,11:00:00,,pc1,,10.0.0.1,,CLEAN,,/b"});
  const std::string day12 = lines({"1,,12-03-2010,,10:00:00,,pc2,,10.0.0.2,,CLEAN,,/c"});
  make_day_dir("20100311");
  run_quietly({scanreport_binary(), "--each-day", write_log(day11 + day12), "20100311", "20100312"});
  const DayTree first = days_files();
  ASSERT_EQ(first.at("20100311").size(), 6u);
  ASSERT_EQ(first.at("20100312").size(), 6u);

  // The older day is gone from the log; a new day came.
  const std::string day13 = lines({"1,,13-03-2010,,10:00:00,,pc3,,10.0.0.3,,CLEAN,,/d"});
  run_quietly({scanreport_binary(), "--each-day", write_log(day12 + day13), "20100311", "20100313"});
  const DayTree second = days_files();
  EXPECT_EQ(second.at("20100311"), first.at("20100311"));
  EXPECT_EQ(second.at("20100312"), first.at("20100312"));
  struct stat status;
  ASSERT_EQ(::stat(root_.file("web/traffic/20100313").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_NE(second.at("20100313").at("report.txt").find("/d"), std::string::npos);
}

// A day that cannot be written fails the run, named; the days before and
// after it are published all the same.
TEST_F(EachDayTest, FailsNamingTheDayItCouldNotWriteAndPublishesTheOthers) {
  const std::string log = write_log(varied_log(3, 3000) + "\n");
  make_day_dir("20100311");
  make_day_dir("20100313");
  write_file(root_.file("web/traffic/20100312"), "not a directory\n");
  const ProcessResult result = run({"--each-day", log, "20100311", "20100313"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, std::string("Cannot write report file ") + Traffic + "20100312/report.php\n");
  EXPECT_EQ(list_dir(make_day_dir("20100311")).size(), 6u);
  EXPECT_EQ(list_dir(make_day_dir("20100313")).size(), 6u);
}

// A log that fails part-way leaves no directory made for a day it did not
// publish: a day published before the failure has its whole set.
TEST_F(EachDayTest, ALogFailingPartWayLeavesNoDirectoryItMade) {
  const std::string log = write_log(varied_log(5, 40000) + "\n");
  ASSERT_EQ(run_process({"gzip", "-f", log}).status, 0);
  const std::string packed = read_file(log + ".gz");
  write_file(log, packed.substr(0, packed.size() / 2));
  const ProcessResult result = run({"--each-day", log, "20100311", "20100313"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Report file (" + log + ") missing or permission denied\n");
  const std::vector<std::string> days = list_dir(root_.file("web/traffic"));
  EXPECT_LT(days.size(), 3u);
  for (const std::string& day : days) EXPECT_EQ(list_dir(root_.file("web/traffic/" + day)).size(), 6u) << day;
}

}  // namespace
}  // namespace scanreport::testing
