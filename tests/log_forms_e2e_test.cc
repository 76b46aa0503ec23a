// The log as it really is, end to end: rotated by the real logrotate
// inside a day, compressed, piped into standard input; a rerun after the
// day's lines rotated away; spans in zones whose clocks change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

const std::vector<std::string> DayFiles = {"report.php", "report.txt", "summary.htm", "summary.json", "summary.txt"};

// A line of a day at a time, with a quarantined infection now and then.
std::string log_line(const std::string& date, int hour, int minute, int n) {
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:00", hour, minute);
  const std::string start = std::to_string(4000 + n) + ",," + date + ",," + time + ",,pc" + std::to_string(n % 7) +
                            ",,10.0.0." + std::to_string(n % 7) + ",,";
  if (n % 11 == 0) return start + "INFECTED,,QUARANTINED,,Test.Virus.A,,/home/u/" + std::to_string(n) + ".exe,,/q/" + std::to_string(n) + "\n";
  return start + "CLEAN,,/home/u/f" + std::to_string(n) + ".doc\n";
}

// The lines of 11 to 13 March 2010 at every quarter of an hour, cut at
// 06:25 of each day: the part before the cut, and the rest.
struct DayParts {
  std::string before;
  std::string after;
};

DayParts log_of_day(const std::string& date, int& n) {
  DayParts parts;
  for (int hour = 0; hour < 24; ++hour) {
    for (int minute = 0; minute < 60; minute += 15) {
      (hour * 60 + minute < 6 * 60 + 25 ? parts.before : parts.after) += log_line(date, hour, minute, n++);
    }
  }
  return parts;
}

class LogFormsTest : public FixedTreeTest {
 protected:
  void SetUp() override {
    FixedTreeTest::SetUp();
    if (IsSkipped()) return;
    int n = 0;
    for (const char* date : {"11-03-2010", "12-03-2010", "13-03-2010"}) days_.push_back(log_of_day(date, n));
    for (const DayParts& day : days_) whole_ += day.before + day.after;
    for (const char* day : {"20100311", "20100312", "20100313"}) make_day_dir(day);
  }

  // The files of the reports of `day` (and of its quarantine table), made
  // from the log at `log`, then removed.
  std::map<std::string, std::string> reports(const std::vector<std::string>& before_log, const std::string& log,
                                             const std::string& day) {
    std::map<std::string, std::string> files;
    std::vector<std::string> day_args = before_log;
    day_args.insert(day_args.end(), {scanreport_binary(), log, day});
    std::vector<std::string> quarantine_args = before_log;
    quarantine_args.insert(quarantine_args.end(), {scanreport_binary(), "Q", log, day});
    for (const auto& argv : {day_args, quarantine_args}) run_quietly(argv);
    for (const std::string& name : DayFiles) files[name] = read_file(traffic_file(day, name));
    files["quarantine.htm"] = read_file(traffic_file(day, "quarantine.htm"));
    for (auto& [name, content] : files) {
      EXPECT_FALSE(name != "report.txt" && content.empty()) << name;
      ::unlink(traffic_file(day, name).c_str());
    }
    return files;
  }

  // The reports of every day from the whole log, unrotated.
  std::map<std::string, std::map<std::string, std::string>> expected() {
    std::map<std::string, std::map<std::string, std::string>> all;
    const std::string log = write_log(whole_, "whole.log");
    for (const char* day : {"20100311", "20100312", "20100313"}) all[day] = reports({}, log, day);
    return all;
  }

  std::vector<DayParts> days_;
  std::string whole_;
};

// Rotated inside a day, in each of logrotate's ways, the log gives every
// day the reports of the log unrotated: the run reads the rotated files
// first, oldest first.
TEST_F(LogFormsTest, LogRotatedInsideADayGivesTheReportsOfTheWholeLog) {
  if (!have_program("logrotate")) GTEST_SKIP() << "logrotate is not installed";
  const auto wanted = expected();
  struct Way {
    const char* name;
    std::string options;
    int rotations;  // at 06:25 of the first days
  };
  const std::vector<Way> ways = {
      {"copytruncate, compress", "  copytruncate\n  compress\n", 1},
      {"create, compress, delaycompress", "  create 0640 root root\n  compress\n  delaycompress\n", 2},
      {"copytruncate, compress with zstd", "  copytruncate\n  compress\n  compresscmd /usr/bin/zstd\n"
                                           "  compressext .zst\n  compressoptions -q\n", 2},
      {"create, dated names, compress", "  create\n  dateext\n  dateformat -%Y%m%d%H%M%S\n  compress\n", 1},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    if (way.options.find("zstd") != std::string::npos && !have_program("zstd")) continue;
    TempDir logs;
    const std::string log = logs.file("scan.log");
    const std::vector<std::string> rotate = logrotate_command(logs.path(), log, way.options);
    // The scanner writes up to the cut, the log is rotated, the scanner
    // goes on; the last day is written whole.
    std::string written;
    for (int d = 0; d < 3; ++d) {
      written += days_[static_cast<std::size_t>(d)].before;
      write_file(log, written);
      if (d < way.rotations) {
        const ProcessResult rotated = run_process(rotate);
        ASSERT_EQ(rotated.status, 0) << rotated.out << rotated.err;
        written.clear();
        if (way.options.find("dateext") != std::string::npos) ::sleep(1);
      }
      written = read_file(log) + days_[static_cast<std::size_t>(d)].after;
      write_file(log, written);
    }
    ASSERT_GT(list_dir(logs.path()).size(), 3u) << "the log was rotated";
    for (const char* day : {"20100311", "20100312", "20100313"}) {
      EXPECT_EQ(reports({}, log, day), wanted.at(day)) << day;
    }
  }
}

TEST_F(LogFormsTest, CompressedLogsAndStandardInputGiveThePlainLogsReports) {
  const auto wanted = expected();
  TempDir logs;
  write_file(logs.file("scan.log"), whole_);
  ASSERT_EQ(run_process({"gzip", "-k", logs.file("scan.log")}).status, 0);
  const bool zstd = have_program("zstd");
  if (zstd) {
    ASSERT_EQ(run_process({"zstd", "-q", "-k", logs.file("scan.log")}).status, 0);
  }
  for (const char* day : {"20100311", "20100312", "20100313"}) {
    EXPECT_EQ(reports({}, logs.file("scan.log.gz"), day), wanted.at(day)) << day;
    if (zstd) {
      EXPECT_EQ(reports({}, logs.file("scan.log.zst"), day), wanted.at(day)) << day;
    }
    for (const char* name : {"scan.log", "scan.log.gz"}) {
      // The shell feeds the log, plain or compressed, to standard input.
      const std::vector<std::string> shell = {"sh", "-c", "exec \"$@\" < " + logs.file(name), "sh"};
      EXPECT_EQ(reports(shell, "-", day), wanted.at(day)) << day << " from standard input, " << name;
    }
  }
}

// A device as the log, or as standard input, is refused at once.
TEST_F(LogFormsTest, DevicesAreRefusedLikeALogThatCannotBeRead) {
  for (const std::string& device : {std::string("/dev/zero"), std::string("/dev/urandom")}) {
    const ProcessResult result = run({device, "20100312"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Report file (" + device + ") missing or permission denied\n");
  }
  // The runner's standard input is /dev/null.
  const ProcessResult input = run({"Q", "-", "20100312"});
  EXPECT_EQ(input.status, 1);
  EXPECT_EQ(input.err, "Report file (-) missing or permission denied\n");
  EXPECT_TRUE(list_dir(make_day_dir("20100312")).empty());
}

// Run again after the day's lines rotated away, a report with rows stays
// as it was and the run says so; one without rows, or none, is written.
TEST_F(LogFormsTest, ARerunWithoutTheDaysLinesKeepsAReportWithRows) {
  const std::string good = write_log(days_[1].before + days_[1].after, "good.log");
  const std::string later = write_log(days_[2].before, "later.log");
  for (const bool quarantine : {false, true}) {
    SCOPED_TRACE(quarantine ? "quarantine" : "day");
    std::vector<std::string> args;
    if (quarantine) args.push_back("Q");
    args.push_back(good);
    args.push_back("20100312");
    ASSERT_EQ(run(args).status, 0);
    const std::map<std::string, std::string> before = day_files("20100312");
    args[args.size() - 2] = later;
    const ProcessResult kept = run(args);
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "No line of 20100312 in " + later + "; the day's report is kept\n");
    for (const auto& [name, content] : before) EXPECT_EQ(read_file(traffic_file("20100312", name)), content) << name;
    EXPECT_EQ(list_dir(make_day_dir("20100312")).size(), before.size());
  }
  // Without rows, or without a report, the run writes the report without data.
  const ProcessResult empty_day = run({later, "20100311"});
  EXPECT_EQ(empty_day.status, 0) << empty_day.err;
  EXPECT_EQ(read_file(traffic_file("20100311", "report.txt")), "");
  const ProcessResult again = run({later, "20100311"});
  EXPECT_EQ(again.status, 0) << again.err;
  const ProcessResult quarantine = run({"Q", later, "20100311"});
  EXPECT_EQ(quarantine.status, 0) << quarantine.err;
  EXPECT_EQ(run({"Q", later, "20100311"}).status, 0);
}

// A span walks each calendar day once, whatever the zone's clock does.
TEST_F(LogFormsTest, SpansWalkEachDayOnceInZonesWhoseClocksChange) {
  // A line on the first day of each span, so that every span has data.
  const std::string log = write_log(lines({"1,,05-01-2024,,10:00:00,,pc,,ip,,CLEAN,,/f", "1,,29-03-2024,,10:00:00,,pc,,ip,,CLEAN,,/f",
                                           "1,,25-10-2024,,10:00:00,,pc,,ip,,CLEAN,,/f"}),
                                    "span.log");
  for (const char* zone : {"Europe/Dublin", "Africa/Casablanca", "Europe/Berlin"}) {
    SCOPED_TRACE(zone);
    for (const auto& [first, last, days] :
         std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"20240105", "20240107", {"20240105", "20240106", "20240107"}},
             {"20241025", "20241029", {"20241025", "20241026", "20241027", "20241028", "20241029"}},
             {"20240329", "20240401", {"20240329", "20240330", "20240331", "20240401"}}}) {
      const ProcessResult result = run_program({"env", std::string("TZ=") + zone, scanreport_binary(), log, first, last});
      EXPECT_EQ(result.status, 0) << result.err;
      const std::string php = read_file(range_file("report.php"));
      for (const std::string& day : days) {
        EXPECT_NE(php.find(std::string(Traffic) + day + "/report.txt"), std::string::npos) << day;
      }
      std::size_t includes = 0;
      for (std::size_t at = php.find("<?php include("); at != std::string::npos; at = php.find("<?php include(", at + 1)) {
        ++includes;
      }
      EXPECT_EQ(includes, days.size()) << first;
    }
  }
}

}  // namespace
}  // namespace scanreport::testing
