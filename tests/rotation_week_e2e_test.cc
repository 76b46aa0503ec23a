// A week of the scan log under the real logrotate, with the daily job run
// after every rotation: each day's files end as the one-day forms write
// them from the log unrotated, whatever the rotation's settings, and
// whatever goes wrong on the way (a damaged rotated file, a day that
// cannot be written, the job running while copytruncate copies, a missing
// log, a client whose clock is years behind).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

// The eight days of the week simulated, ending yesterday: the daily job
// reports the last seven of them, whatever day it runs.
struct SimDay {
  int year, month, day;
  std::string stamp() const {  // yyyymmdd
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
    return text;
  }
  std::string logged() const {  // dd-mm-yyyy
    char text[48];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", day, month, year);
    return text;
  }
  std::string dashed() const {  // yyyy-mm-dd
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
  }
  std::time_t at(int minutes) const {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = minutes / 60;
    local.tm_min = minutes % 60;
    local.tm_isdst = -1;
    return std::mktime(&local);
  }
};

std::vector<SimDay> the_week() {
  std::vector<SimDay> days;
  const std::time_t now = std::time(nullptr);
  for (int back = 8; back >= 1; --back) {
    std::tm local{};
    const std::time_t then = now - static_cast<std::time_t>(back) * 86400;
    ::localtime_r(&then, &local);
    // Noon of that day, far from the hours at which clocks change.
    local.tm_hour = 12;
    local.tm_isdst = -1;
    const std::time_t noon = std::mktime(&local);
    ::localtime_r(&noon, &local);
    days.push_back(SimDay{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
  }
  return days;
}

// What can go wrong in the week, and how logrotate is set.
struct Week {
  const char* name;
  std::string options = {};    // logrotate's settings, besides the log's path
  int cut = 6 * 60 + 25;       // the minute of the day at which the log is rotated
  const char* date_name = "";  // the dateformat's shape: "" (numbered), "compact" or "dashed"
  std::string olddir = {};     // where the rotated files go, relative to the log's directory
  bool clock_behind = false;   // a line dated years ago stands first after each rotation
  bool copy_in_progress = false;
  bool damaged = false;
  bool unwritable_day = false;
  bool missing_log = false;    // nocreate: the job runs before the scanner writes again
  bool olddir_absolute = false;  // olddir named by its whole path, in logrotate's and the job's settings
};

std::string compress_with(const std::string& tool, const std::string& suffix) {
  return "  compress\n  compresscmd /usr/bin/" + tool + "\n  compressext " + suffix + "\n  compressoptions -q\n";
}

class RotationWeekTest : public FixedTreeTest {
 protected:
  void SetUp() override {
    FixedTreeTest::SetUp();
    if (IsSkipped()) return;
    for (const char* tool : {"logrotate", "gzip", "zstd", "xz", "bzip2"}) {
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    week_ = the_week();
  }

  // The lines of a day every quarter of an hour, with a quarantined
  // infection now and then: those before the cut, and the rest.
  std::string lines_of(const SimDay& day, bool before, int cut) {
    std::string text;
    for (int minute = 0; minute < 24 * 60; minute += 15) {
      if ((minute < cut) != before) continue;
      char time[16];
      std::snprintf(time, sizeof time, "%02d:%02d:00", minute / 60, minute % 60);
      const int n = number_++;
      const std::string start = std::to_string(n) + ",," + day.logged() + ",," + time + ",,pc" + std::to_string(n % 5) +
                                ",,10.0.0." + std::to_string(n % 5) + ",,";
      ++written_[day.stamp()];
      text += n % 11 == 0 ? start + "INFECTED,,QUARANTINED,,Test.Virus,,/home/u/" + std::to_string(n) + ".exe,,/q/" +
                                std::to_string(n) + "\n"
                          : start + "CLEAN,,/home/u/f" + std::to_string(n) + ".doc\n";
    }
    return text;
  }

  void append(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<long>(text.size()));
    ::close(fd);
    unrotated_ += text;
  }

  static void set_mtime(const std::string& path, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  // The daily job as installed, its settings in a file of its own.
  ProcessResult run_job(const std::string& defaults) {
    const std::string binary = scanreport_binary();
    const std::string bin_dir = binary.substr(0, binary.rfind('/'));
    return run_program({"env", "PATH=" + bin_dir + ":/usr/bin:/bin", "SCANREPORT_DEFAULTS=" + defaults, "sh",
                        std::string(SCANREPORT_SOURCE_DIR) + "/packaging/scanreport-daily"});
  }

  // The files of a day's directory, none when it has none.
  std::map<std::string, std::string> files_of(const std::string& day) const {
    struct stat status;
    if (::stat(traffic_file(day, "").c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return {};
    return day_files(day);
  }

  // No day has more rows than lines written: none was read twice.
  void expect_no_day_read_twice() {
    for (const SimDay& day : week_) {
      const std::string txt = files_of(day.stamp())["report.txt"];
      EXPECT_LE(static_cast<std::size_t>(testing::table_rows_in(txt)), written_[day.stamp()]) << day.stamp();
    }
  }

  // The files of every day the job reports, and its quarantine table.
  std::map<std::string, std::map<std::string, std::string>> reported() {
    std::map<std::string, std::map<std::string, std::string>> all;
    for (std::size_t d = 1; d < week_.size(); ++d) all[week_[d].stamp()] = files_of(week_[d].stamp());
    return all;
  }

  // The same days from the one-day forms on the log unrotated.
  std::map<std::string, std::map<std::string, std::string>> expected(const std::string& dir) {
    const std::string log = dir + "/unrotated.log";
    write_file(log, unrotated_);
    for (std::size_t d = 1; d < week_.size(); ++d) {
      const std::string day = week_[d].stamp();
      for (const auto& [name, content] : files_of(day)) ::unlink(traffic_file(day, name).c_str());
      run_quietly({scanreport_binary(), log, day});
      run_quietly({scanreport_binary(), "Q", log, day});
    }
    return reported();
  }

  // Renames what logrotate just dated today to the simulated day, as it
  // would have named it then.
  void redate(const std::string& dir, const std::string& real, const std::string& simulated) {
    for (const std::string& name : list_dir(dir)) {
      const std::size_t at = name.find(real);
      if (at == std::string::npos) continue;
      const std::string renamed = name.substr(0, at) + simulated + name.substr(at + real.size());
      ASSERT_EQ(::rename((dir + "/" + name).c_str(), (dir + "/" + renamed).c_str()), 0) << name;
    }
  }

  void live_week(const Week& week) {
    SCOPED_TRACE(week.name);
    number_ = 0;
    unrotated_.clear();
    written_.clear();
    for (std::size_t d = 0; d < week_.size(); ++d) {
      for (const auto& [name, content] : files_of(week_[d].stamp())) ::unlink(traffic_file(week_[d].stamp(), name).c_str());
      ::rmdir(traffic_file(week_[d].stamp(), "").c_str());
    }
    TempDir logs;
    const std::string log = logs.file("scan.log");
    const std::string rotated_dir = week.olddir.empty() ? logs.path() : logs.file(week.olddir);
    if (!week.olddir.empty()) {
      ASSERT_EQ(::mkdir(rotated_dir.c_str(), 0755), 0);
    }
    const std::string olddir = week.olddir_absolute ? rotated_dir : week.olddir;
    std::string settings = "  missingok\n" + week.options;
    if (!olddir.empty()) settings += "  olddir " + olddir + "\n";
    write_file(logs.file("logrotate.conf"), log + " {\n" + settings + "}\n");
    const std::vector<std::string> rotate = {"logrotate", "-f", "-s", logs.file("logrotate.state"), logs.file("logrotate.conf")};
    const std::string defaults = logs.file("scanreport.default");
    write_file(defaults, "SCANREPORT_LOG=" + log + "\nSCANREPORT_DAYS=7\nSCANREPORT_OLDDIR=" + olddir + "\n");
    std::tm today{};
    const std::time_t now = std::time(nullptr);
    ::localtime_r(&now, &today);
    const SimDay real{today.tm_year + 1900, today.tm_mon + 1, today.tm_mday};
    const bool dashed = std::string(week.date_name) == "dashed";

    bool damaged_since = false;
    for (std::size_t d = 0; d < week_.size(); ++d) {
      const SimDay& day = week_[d];
      append(log, lines_of(day, true, week.cut));
      set_mtime(log, day.at(week.cut - 1));
      if (week.copy_in_progress && d == 4) {
        // logrotate's copytruncate has copied half the log and not yet
        // truncated it when the job runs.
        const std::string now_log = read_file(log);
        const std::string copy = rotated_dir + "/scan.log.1";
        ::rename(copy.c_str(), (rotated_dir + "/held").c_str());
        write_file(copy, now_log.substr(0, now_log.size() / 2));
        const ProcessResult during = run_job(defaults);
        EXPECT_EQ(during.status, 0) << during.err;
        expect_no_day_read_twice();
        ::unlink(copy.c_str());
        ::rename((rotated_dir + "/held").c_str(), copy.c_str());
      }
      const ProcessResult rotated = run_process(rotate);
      ASSERT_EQ(rotated.status, 0) << rotated.out << rotated.err;
      if (*week.date_name != '\0') {
        redate(rotated_dir, dashed ? real.dashed() : real.stamp(), dashed ? day.dashed() : day.stamp());
      }
      std::string damaged;
      if (week.damaged && d == 5) {
        // A compressed rotated file, holding days already reported whole
        // (the first hours of 1, the last of 2), is cut short.
        damaged = rotated_dir + "/scan.log.4.gz";
        damaged_since = true;
        struct stat status;
        ASSERT_EQ(::stat(damaged.c_str(), &status), 0);
        ASSERT_EQ(::truncate(damaged.c_str(), status.st_size / 2), 0);
        set_mtime(damaged, status.st_mtime);
      }
      std::string blocked;
      if (week.unwritable_day && d == 3) {
        // A file stands at the name of the day being written.
        blocked = traffic_file(day.stamp(), "");
        blocked.pop_back();
        write_file(blocked, "not a directory\n");
      }
      if (week.clock_behind) append(log, "1,,01-01-2001,,00:00:00,,old,,10.9.9.9,,CLEAN,,/clock/behind\n");
      const ProcessResult job = run_job(defaults);
      if (!damaged.empty()) {
        EXPECT_EQ(job.status, 1);
        EXPECT_EQ(job.err, "Rotated file (" + damaged + ") damaged or unusable; passed over\n");
      } else if (damaged_since) {
        // Each night names it again, for as long as it stays.
        EXPECT_EQ(job.status, 1);
        EXPECT_NE(job.err.find(") damaged or unusable; passed over\n"), std::string::npos) << job.err;
      } else if (!blocked.empty()) {
        EXPECT_EQ(job.status, 1);
        EXPECT_EQ(job.err, "Cannot write report file " + std::string(Traffic) + day.stamp() + "/report.php\n");
        EXPECT_FALSE(files_of(week_[d - 1].stamp()).empty()) << "the day before is published";
        ASSERT_EQ(::unlink(blocked.c_str()), 0);
      } else {
        EXPECT_EQ(job.status, 0) << d << ": " << job.err;
      }
      expect_no_day_read_twice();
      if (week.missing_log) {
        EXPECT_FALSE(file_exists(log));
      }
      append(log, lines_of(day, false, week.cut));
    }
    const ProcessResult last = run_job(defaults);
    EXPECT_EQ(last.status, week.damaged ? 1 : 0) << last.err;
    const auto got = reported();
    const auto wanted = expected(logs.path());
    for (const auto& [day, files] : wanted) {
      EXPECT_EQ(files.size(), 6u) << day;
      EXPECT_EQ(got.at(day), files) << day;
    }
  }

  std::vector<SimDay> week_;
  int number_ = 0;
  std::string unrotated_;
  std::map<std::string, std::size_t> written_;  // lines written of each day
};

// Every compression, numbered and dated names, with the log moved or
// copied.
TEST_F(RotationWeekTest, EveryCompressionGivesTheReportsOfTheLogUnrotated) {
  const struct {
    const char* tool;
    const char* suffix;
  } compressions[] = {{"gzip", ".gz"}, {"zstd", ".zst"}, {"xz", ".xz"}, {"bzip2", ".bz2"}};
  for (const auto& c : compressions) {
    live_week({.name = "numbered, create, delaycompress",
               .options = "  rotate 10\n  create\n  delaycompress\n" + compress_with(c.tool, c.suffix)});
    live_week({.name = "dated, copytruncate",
               .options = "  rotate 10\n  copytruncate\n  dateext\n" + compress_with(c.tool, c.suffix),
               .date_name = "compact"});
  }
}

// The configuration that the README and the manual page give.
TEST_F(RotationWeekTest, TheDocumentedConfigurationGivesTheReportsOfTheLogUnrotated) {
  live_week({.name = "documented",
             .options = "  daily\n  rotate 14\n  dateext\n  dateformat -%Y-%m-%d\n  compress\n  delaycompress\n"
                        "  compresscmd /usr/bin/xz\n  uncompresscmd /usr/bin/unxz\n  compressext .xz\n"
                        "  copytruncate\n  missingok\n",
             .date_name = "dashed",
             .olddir = "scan.old",
             .olddir_absolute = true});
}

// Size-based rotation keeps thousands of rotated files: the job reads
// them all under a limit of 1024 open files, and each day is the day of
// the log unrotated.
TEST_F(RotationWeekTest, ThousandsOfRotatedFilesUnderALowOpenFileLimit) {
  TempDir logs;
  const std::string log = logs.file("scan.log");
  const SimDay& day = week_[6];
  std::string all;
  constexpr int Files = 3000;
  for (int i = Files; i >= 1; --i) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", (Files - i) / 150, (Files - i) % 150 / 3, (Files - i) % 3 * 20);
    const std::string line = std::to_string(i) + ",," + day.logged() + ",," + time + ",,pc,,10.0.0.1,," +
                             (i % 7 == 0 ? "INFECTED,,QUARANTINED,,Test.Virus,,/v/" + std::to_string(i) + ",,/q/" +
                                               std::to_string(i)
                                         : "CLEAN,,/f/" + std::to_string(i)) +
                             "\n";
    const std::string name = log + "." + std::to_string(i);
    write_file(name, line);
    // Every hundredth is compressed, as logrotate leaves them.
    if (i % 100 == 0) {
      ASSERT_EQ(run_process({"gzip", "-f", name}).status, 0);
    }
    set_mtime(i % 100 == 0 ? name + ".gz" : name, day.at(0) + Files - i);
    all += line;
  }
  write_file(log, "");
  const std::string unrotated = logs.file("unrotated.log");
  write_file(unrotated, all);
  run_quietly({scanreport_binary(), "--each-day", unrotated, day.stamp(), day.stamp()});
  const auto wanted = files_of(day.stamp());
  ASSERT_EQ(wanted.size(), 6u);
  for (const auto& [name, content] : wanted) ::unlink(traffic_file(day.stamp(), name).c_str());
  const ProcessResult limited = run_program(
      {"sh", "-c", "ulimit -n 1024 && exec \"$@\"", "sh", scanreport_binary(), "--each-day", log, day.stamp(), day.stamp()});
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(files_of(day.stamp()), wanted);
}

// The eight ways a week used to go wrong.
TEST_F(RotationWeekTest, WhatGoesWrongInAWeekLosesNoReport) {
  const std::string gzip = compress_with("gzip", ".gz");
  const std::vector<Week> weeks = {
      {.name = "xz named .xz", .options = "  rotate 10\n  create\n" + compress_with("xz", ".xz")},
      {.name = "bzip2 named .bz2",
       .options = "  rotate 10\n  copytruncate\n  delaycompress\n" + compress_with("bzip2", ".bz2")},
      {.name = "rotate 2 against seven days, dated, delaycompress",
       .options = "  rotate 2\n  create\n  dateext\n  delaycompress\n" + gzip,
       .date_name = "compact"},
      {.name = "olddir and dashed dates at 06:25",
       .options = "  rotate 10\n  create\n  dateext\n  dateformat -%Y-%m-%d\n" + gzip,
       .date_name = "dashed",
       .olddir = "old"},
      {.name = "olddir and dashed dates at 00:05",
       .options = "  rotate 10\n  create\n  dateext\n  dateformat -%Y-%m-%d\n" + gzip,
       .cut = 5,
       .date_name = "dashed",
       .olddir = "old"},
      {.name = "a clock years behind first after rotation",
       .options = "  rotate 10\n  create\n  delaycompress\n" + gzip,
       .clock_behind = true},
      {.name = "the job while copytruncate copies",
       .options = "  rotate 10\n  copytruncate\n  delaycompress\n" + gzip,
       .cut = 5,
       .copy_in_progress = true},
      {.name = "a truncated .gz rotated file", .options = "  rotate 10\n  create\n" + gzip, .damaged = true},
      {.name = "a day that cannot be written",
       .options = "  rotate 10\n  create\n  delaycompress\n" + gzip,
       .unwritable_day = true},
      {.name = "a missing log: nocreate",
       .options = "  rotate 10\n  nocreate\n  delaycompress\n" + gzip,
       .missing_log = true},
  };
  for (const Week& week : weeks) live_week(week);
}

}  // namespace
}  // namespace scanreport::testing
