#include "scanlog/log_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "process_runner.h"
#include "reference/log_cursor.h"
#include "scanlog/log_decoders.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

// Names as logrotate gives them, with any dateformat, numbers, and any
// compression suffix; other names are no rotated files of the log.
TEST(RotatedNameTest, DatesAndNumbersWithAnySuffix) {
  const struct {
    const char* name;
    const char* stem;  // nullptr: not a rotated file
  } cases[] = {
      {"scan.log.1", "scan.log.1"},
      {"scan.log.12.gz", "scan.log.12"},
      {"scan.log-20261217", "scan.log-20261217"},
      {"scan.log-2026-12-17.xz", "scan.log-2026-12-17"},
      {"scan.log-20261217-1766000000.zst", "scan.log-20261217-1766000000"},
      {"scan.log.2026_12_17.bz2", "scan.log.2026_12_17"},
      {"scan.log-2026121706.lz4", "scan.log-2026121706"},
      {"scan.log.3.Z", "scan.log.3"},
      {"scan.log", nullptr},
      {"scan.log.gz", nullptr},
      {"scan.log.old", nullptr},
      {"scan.log.1.tmp.gz", nullptr},
      {"scan.log.2x", nullptr},
      {"scan.logs.1", nullptr},
      {"scan.log1", nullptr},
      {"scan.log.-.gz", nullptr},
      {"other.log.1", nullptr},
      {"scan.log.1.gz.gz", nullptr},
  };
  for (const auto& one : cases) {
    std::string stem;
    const bool rotated = is_rotated_name("scan.log", one.name, stem);
    EXPECT_EQ(rotated, one.stem != nullptr) << one.name;
    if (rotated && one.stem != nullptr) {
      EXPECT_EQ(stem, one.stem) << one.name;
    }
  }
}

RotatedFile file_at(const std::string& name, long seconds, long nanoseconds = 0) {
  RotatedFile file;
  file.path = "/var/log/" + name;
  file.mtime.tv_sec = seconds;
  file.mtime.tv_nsec = nanoseconds;
  return file;
}

std::vector<std::string> paths_of(const std::vector<RotatedFile>& files) {
  std::vector<std::string> paths;
  for (const RotatedFile& file : files) paths.push_back(file.path.substr(9));
  return paths;
}

// Oldest first by modification time, whatever the names say; of a plain
// file and its compressed copy, the plain one.
TEST(RotatedFilesTest, OldestFirstByModificationTime) {
  const std::vector<RotatedFile> found = {
      file_at("scan.log.1", 500),          file_at("scan.log.2.gz", 400),         file_at("scan.log.2", 410),
      file_at("scan.log-20261217.xz", 300), file_at("scan.log-20261216", 350),     file_at("scan.log.3", 100, 5),
      file_at("scan.log.4", 100, 5),        file_at("scan.log.old", 50),           file_at("scan.log", 600),
  };
  EXPECT_EQ(paths_of(rotated_files("scan.log", found)),
            (std::vector<std::string>{"scan.log.4", "scan.log.3", "scan.log-20261217.xz", "scan.log-20261216",
                                      "scan.log.2", "scan.log.1"}));
}

// Every line the log gives, "<long>" for an overlong one; "<failed>" last
// when reading failed.
std::vector<std::string> lines_of(const std::string& path, DateStamp first_day, bool& opened, std::string& unreadable,
                                  const RotatedLog& rotated = {}) {
  std::vector<std::string> lines;
  LogSource source;
  opened = open_log(path, ReadPlan{2, 64, 4}, first_day, source, unreadable, rotated);
  if (!opened) return lines;
  LogCursor cursor(source);
  LogLine line;
  while (cursor.next(line)) lines.push_back(line.overlong ? "<long>" : std::string(line.text));
  if (cursor.failed()) lines.push_back("<failed>");
  return lines;
}

std::vector<std::string> lines_of(const std::string& path, DateStamp first_day = 0) {
  bool opened = false;
  std::string unreadable;
  std::vector<std::string> lines = lines_of(path, first_day, opened, unreadable);
  EXPECT_TRUE(opened) << path << ": " << unreadable;
  return lines;
}

// The compressions logrotate is commonly given.
const std::vector<std::string> Compressors = {"gzip", "zstd", "xz", "bzip2"};

std::string suffix_of(const std::string& tool) {
  return tool == "gzip" ? ".gz" : tool == "zstd" ? ".zst" : tool == "xz" ? ".xz" : ".bz2";
}

void compress(const std::string& tool, const std::string& path) {
  const testing::ProcessResult result = run_process({tool, "-q", "-f", path});
  ASSERT_EQ(result.status, 0) << tool << ": " << result.err;
}

std::string line_of(const std::string& date, int n) {
  return n == 0 ? std::string() : "1,," + date + ",,10:00:00,,pc,,1.2.3.4,,CLEAN,,/f/" + std::to_string(n) + "\n";
}

std::string day_lines(const std::string& date, int from, int count) {
  std::string lines;
  for (int i = from; i < from + count; ++i) lines += line_of(date, i);
  return lines;
}

TEST(LogInputTest, CompressedLogsReadAsThePlainLog) {
  TempDir dir;
  const std::string content = day_lines("12-03-2010", 1, 3000) + std::string(5000, 'L') + "\nlast";
  const std::vector<std::string> expected = lines_of((write_file(dir.file("plain"), content), dir.file("plain")));
  for (const std::string& tool : Compressors) {
    write_file(dir.file("log"), content);
    compress(tool, dir.file("log"));
    const std::string packed = dir.file("log" + suffix_of(tool));
    EXPECT_EQ(lines_of(packed), expected) << tool;
    // Whatever its name: the first bytes tell.
    ASSERT_EQ(::rename(packed.c_str(), dir.file("named.txt").c_str()), 0);
    EXPECT_EQ(lines_of(dir.file("named.txt")), expected) << tool;
    // Members or frames one after another read as one log.
    const std::string twice = read_file(dir.file("named.txt")) + read_file(dir.file("named.txt"));
    write_file(dir.file("twice"), twice);
    std::vector<std::string> both = expected;
    both.back() += "1,,12-03-2010,,10:00:00,,pc,,1.2.3.4,,CLEAN,,/f/1";  // the last line runs on into the next copy
    both.insert(both.end(), expected.begin() + 1, expected.end());
    EXPECT_EQ(lines_of(dir.file("twice")), both) << tool;
  }
}

TEST(LogInputTest, ACorruptOrTruncatedCompressedLogFailsToRead) {
  TempDir dir;
  for (const std::string& tool : Compressors) {
    write_file(dir.file("log"), day_lines("12-03-2010", 1, 20000));
    compress(tool, dir.file("log"));
    const std::string packed = read_file(dir.file("log" + suffix_of(tool)));
    write_file(dir.file("truncated"), packed.substr(0, packed.size() / 2));
    std::string corrupt = packed;
    for (std::size_t i = 40; i < corrupt.size(); i += 97) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    write_file(dir.file("corrupt"), corrupt);
    write_file(dir.file("cut trailer"), packed.substr(0, packed.size() - 3));
    for (const char* name : {"truncated", "corrupt", "cut trailer"}) {
      const std::vector<std::string> lines = lines_of(dir.file(name));
      ASSERT_FALSE(lines.empty()) << tool << " " << name;
      EXPECT_EQ(lines.back(), "<failed>") << tool << " " << name;
    }
  }
}

// "-" names standard input, read as a stream, compressed or not.
TEST(LogInputTest, StandardInputIsReadAsAStream) {
  TempDir dir;
  const std::string content = day_lines("12-03-2010", 1, 500);
  write_file(dir.file("log"), content);
  const std::vector<std::string> expected = lines_of(dir.file("log"));
  compress("gzip", dir.file("log"));
  for (const std::string& file : {dir.file("log.gz")}) {
    const int saved = ::dup(STDIN_FILENO);
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
    EXPECT_EQ(lines_of("-"), expected);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
  }
}

// Sets a file's modification time, without following a link.
void touch_at(const std::string& path, std::time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t feed = text.find('\n', start);
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
  return lines;
}

// The lines of the log read with its rotated files, for `first_day`.
std::vector<std::string> rotated_lines(const std::string& log, DateStamp first_day, LogRotation& told,
                                       const std::string& olddir = {}, bool may_be_missing = false) {
  RotatedLog rotated{olddir, may_be_missing, std::make_shared<LogRotation>()};
  bool opened = false;
  std::string unreadable;
  std::vector<std::string> lines = lines_of(log, first_day, opened, unreadable, rotated);
  EXPECT_TRUE(opened) << unreadable;
  for (const std::string& path : rotated.rotation->passed_over()) told.pass_over(path, 0, true);
  return lines;
}

std::vector<std::string> rotated_lines(const std::string& log, DateStamp first_day, const std::string& olddir = {}) {
  LogRotation told;
  std::vector<std::string> lines = rotated_lines(log, first_day, told, olddir);
  EXPECT_EQ(told.passed_over(), std::vector<std::string>{});
  return lines;
}

// The rotated files that may hold lines of the first day or later, by
// their modification times, are read first, oldest first, whatever their
// names, their first lines or the log's first line say.
TEST(LogInputTest, RotatedFilesModifiedSinceTheFirstDayComeFirst) {
  TempDir dir;
  const std::time_t day_10 = start_of_day(20100310);
  const std::time_t day_11 = start_of_day(20100311);
  const std::time_t day_12 = start_of_day(20100312);
  write_file(dir.file("scan.log-2010-03-09"), day_lines("09-03-2010", 1, 2));
  write_file(dir.file("scan.log.7"), day_lines("10-03-2010", 1, 2));
  compress("xz", dir.file("scan.log.7"));
  write_file(dir.file("scan.log.2"), day_lines("10-03-2010", 3, 2) + day_lines("11-03-2010", 1, 2));
  compress("bzip2", dir.file("scan.log.2"));
  write_file(dir.file("scan.log-x"), day_lines("11-03-2010", 7, 1));  // no rotated name
  // A client whose clock is years behind stands first in a file and in the log.
  write_file(dir.file("scan.log.1"), day_lines("01-01-2001", 1, 1) + day_lines("11-03-2010", 3, 2) +
                                         day_lines("12-03-2010", 1, 1));
  write_file(dir.file("scan.log"), day_lines("02-02-2002", 1, 1) + day_lines("12-03-2010", 2, 2));
  touch_at(dir.file("scan.log-2010-03-09"), day_10 - 60);
  touch_at(dir.file("scan.log.7.xz"), day_11 - 60);
  touch_at(dir.file("scan.log.2.bz2"), day_12 - 60);
  touch_at(dir.file("scan.log.1"), day_12 + 60);
  const std::string log = dir.file("scan.log");

  const std::string alone = day_lines("02-02-2002", 1, 1) + day_lines("12-03-2010", 2, 2);
  const std::string from_1 = day_lines("01-01-2001", 1, 1) + day_lines("11-03-2010", 3, 2) +
                             day_lines("12-03-2010", 1, 1) + alone;
  const std::string from_2 = day_lines("10-03-2010", 3, 2) + day_lines("11-03-2010", 1, 2) + from_1;
  const std::string from_7 = day_lines("10-03-2010", 1, 2) + from_2;
  EXPECT_EQ(rotated_lines(log, 20100312), split_lines(from_1));
  EXPECT_EQ(rotated_lines(log, 20100311), split_lines(from_2));
  EXPECT_EQ(rotated_lines(log, 20100310), split_lines(from_7));
  EXPECT_EQ(rotated_lines(log, 20100309), split_lines(day_lines("09-03-2010", 1, 2) + from_7));
  EXPECT_EQ(rotated_lines(log, 20100313), split_lines(alone));
  // With no first day nothing else is looked for.
  EXPECT_EQ(rotated_lines(log, 0), split_lines(alone));

  // The rotated files may stand in a directory of their own: an olddir,
  // relative to the log's directory or not.
  ASSERT_EQ(::mkdir(dir.file("old").c_str(), 0755), 0);
  for (const char* name : {"scan.log-2010-03-09", "scan.log.7.xz", "scan.log.2.bz2", "scan.log.1"}) {
    ASSERT_EQ(::rename(dir.file(name).c_str(), dir.file(std::string("old/") + name).c_str()), 0);
  }
  EXPECT_EQ(rotated_lines(log, 20100311), split_lines(alone));
  EXPECT_EQ(rotated_lines(log, 20100311, "old"), split_lines(from_2));
  EXPECT_EQ(rotated_lines(log, 20100311, dir.file("old")), split_lines(from_2));
}

// A rotated file that is no regular file, is not root's nor the log's
// owner's, fails to read, or is named as a compression not read here is
// passed over and named; the others are read.
// A file cut short ends its last line there.
TEST(LogInputTest, UnusableRotatedFilesArePassedOverAndNamed) {
  TempDir dir;
  const std::time_t day_12 = start_of_day(20100312);
  write_file(dir.file("scan.log"), day_lines("12-03-2010", 50, 1));
  const std::string log = dir.file("scan.log");
  write_file(dir.file("scan.log.9"), day_lines("12-03-2010", 1, 1));
  std::vector<std::string> cut;  // one of each compression, cut in half
  for (const std::string& tool : Compressors) {
    write_file(dir.file("whole"), day_lines("12-03-2010", 2, 20000));
    compress(tool, dir.file("whole"));
    const std::string packed = read_file(dir.file("whole" + suffix_of(tool)));
    ::unlink(dir.file("whole" + suffix_of(tool)).c_str());
    cut.push_back("scan.log." + std::to_string(80 + cut.size()) + suffix_of(tool));
    write_file(dir.file(cut.back()), packed.substr(0, packed.size() / 2));
  }
  write_file(dir.file("other"), day_lines("12-03-2010", 40, 1));
  ASSERT_EQ(::symlink(dir.file("other").c_str(), dir.file("scan.log.7").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("scan.log.6").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.file("scan.log.5").c_str(), 0755), 0);
  write_file(dir.file("scan.log.4"), day_lines("12-03-2010", 41, 1));
  ASSERT_EQ(::chown(dir.file("scan.log.4").c_str(), 4321, 4321), 0);
  // Named as compressed with lz4, whose bytes are not read here.
  write_file(dir.file("scan.log.2.lz4"), std::string("\x04\x22\x4d\x18", 4) + day_lines("12-03-2010", 43, 1));
  write_file(dir.file("scan.log.3"), day_lines("12-03-2010", 42, 1));
  std::vector<std::string> order = {"scan.log.9"};
  order.insert(order.end(), cut.begin(), cut.end());
  order.insert(order.end(), {"scan.log.7", "scan.log.6", "scan.log.5", "scan.log.4", "scan.log.2.lz4", "scan.log.3"});
  for (std::size_t i = 0; i < order.size(); ++i) touch_at(dir.file(order[i]), day_12 + 60 * static_cast<long>(i));

  LogRotation told;
  const std::vector<std::string> lines = rotated_lines(log, 20100312, told);
  std::vector<std::string> passed;
  for (std::size_t i = 1; i + 1 < order.size(); ++i) passed.push_back(dir.file(order[i]));
  std::vector<std::string> named = told.passed_over();
  std::sort(named.begin(), named.end());
  std::sort(passed.begin(), passed.end());
  EXPECT_EQ(named, passed);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), split_lines(day_lines("12-03-2010", 1, 1))[0]);
  EXPECT_EQ(lines[lines.size() - 2], split_lines(day_lines("12-03-2010", 42, 1))[0]);
  EXPECT_EQ(lines.back(), split_lines(day_lines("12-03-2010", 50, 1))[0]);
  // What the cut files gave before their damage is lines of theirs, the
  // last one cut short and not joined to the next file's first.
  const std::string start = "1,,12-03-2010,,10:00:00,,pc,,1.2.3.4,,CLEAN,,/f/";
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool one_line = line.rfind(start, 0) == 0 && line.find(",,", start.size()) == std::string::npos;
    EXPECT_TRUE(one_line || start.rfind(line, 0) == 0) << line;
  }
}

// Whether the log read holds a day whole: a rotated file last written
// before the day stands before those read, and none that may hold the day
// was passed over.
TEST(LogInputTest, TheLogHoldsADayWholeFromARotatedFileBeforeIt) {
  TempDir dir;
  write_file(dir.file("scan.log"), day_lines("13-03-2010", 1, 1));
  write_file(dir.file("scan.log.2"), day_lines("11-03-2010", 1, 1));
  write_file(dir.file("scan.log.1"), day_lines("12-03-2010", 1, 1));
  touch_at(dir.file("scan.log.2"), start_of_day(20100312) - 60);
  touch_at(dir.file("scan.log.1"), start_of_day(20100313) - 60);
  const auto whole = [&](DateStamp first_day, DateStamp day) {
    RotatedLog rotated{{}, false, std::make_shared<LogRotation>()};
    bool opened = false;
    std::string unreadable;
    lines_of(dir.file("scan.log"), first_day, opened, unreadable, rotated);
    return rotated.rotation->holds_whole(day);
  };
  EXPECT_TRUE(whole(20100312, 20100312));
  EXPECT_TRUE(whole(20100312, 20100313));
  EXPECT_TRUE(whole(20100313, 20100313));
  // Nothing stands before the 11th: it may have rotated away in part.
  EXPECT_FALSE(whole(20100311, 20100311));
  EXPECT_FALSE(whole(20100311, 20100312));
  // A file that may hold the 12th is damaged: not whole from there.
  ASSERT_EQ(::unlink(dir.file("scan.log.1").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("scan.log.1").c_str(), 0755), 0);
  touch_at(dir.file("scan.log.1"), start_of_day(20100313) - 60);
  EXPECT_FALSE(whole(20100312, 20100312));
  EXPECT_TRUE(whole(20100313, 20100313));
}

// Without a rotated file before the day, the log read is whole when it
// begins with two lines dated before the day: one line, forged or from a
// wrong clock, is not enough.
TEST(LogInputTest, TwoLinesBeforeTheDayAtTheStartMakeItWholeOneDoesNot) {
  TempDir dir;
  const std::string log = dir.file("scan.log");
  const auto whole = [&](const std::string& content) {
    write_file(log, content);
    RotatedLog rotated{{}, false, std::make_shared<LogRotation>()};
    bool opened = false;
    std::string unreadable;
    lines_of(log, 20100312, opened, unreadable, rotated);
    return rotated.rotation->holds_whole(20100312);
  };
  EXPECT_FALSE(whole(day_lines("12-03-2010", 1, 5)));
  EXPECT_FALSE(whole(day_lines("01-01-2001", 1, 1) + day_lines("12-03-2010", 1, 5)));
  EXPECT_FALSE(whole(day_lines("12-03-2010", 1, 1) + day_lines("11-03-2010", 1, 2) + day_lines("12-03-2010", 2, 5)));
  EXPECT_TRUE(whole("no date\n" + day_lines("01-01-2001", 1, 1) + day_lines("11-03-2010", 1, 1) +
                    day_lines("12-03-2010", 1, 5)));
  // Nor does a rotated file that starts so, when one that may hold the day was passed over.
  write_file(dir.file("scan.log.2"), day_lines("11-03-2010", 1, 2) + day_lines("12-03-2010", 1, 1));
  ASSERT_EQ(::mkdir(dir.file("scan.log.1").c_str(), 0755), 0);
  EXPECT_FALSE(whole(day_lines("12-03-2010", 2, 5)));
  ASSERT_EQ(::rmdir(dir.file("scan.log.1").c_str()), 0);
  EXPECT_TRUE(whole(day_lines("12-03-2010", 2, 5)));
}

// logrotate's copytruncate copies the log before truncating it: a rotated
// file that holds the log's own start is that copy, and is not read twice.
TEST(LogInputTest, ACopyOfTheLogNotYetTruncatedIsNotReadTwice) {
  TempDir dir;
  const std::string content = day_lines("12-03-2010", 1, 3000);
  write_file(dir.file("scan.log"), content);
  write_file(dir.file("scan.log.2"), day_lines("11-03-2010", 1, 2));
  touch_at(dir.file("scan.log.2"), start_of_day(20100312) + 5);
  for (const std::size_t copied : {content.size() / 3, content.size()}) {
    write_file(dir.file("scan.log.1"), content.substr(0, copied));
    EXPECT_EQ(rotated_lines(dir.file("scan.log"), 20100312),
              split_lines(day_lines("11-03-2010", 1, 2) + content)) << copied;
  }
}

// A missing log, where allowed, reads as empty after its rotated files;
// with none, it is refused.
TEST(LogInputTest, AMissingLogReadsItsRotatedFiles) {
  TempDir dir;
  write_file(dir.file("scan.log.1"), day_lines("12-03-2010", 1, 3));
  touch_at(dir.file("scan.log.1"), start_of_day(20100313));
  LogRotation told;
  EXPECT_EQ(rotated_lines(dir.file("scan.log"), 20100312, told, {}, true), split_lines(day_lines("12-03-2010", 1, 3)));
  bool opened = true;
  std::string unreadable;
  lines_of(dir.file("scan.log"), 20100312, opened, unreadable, RotatedLog{{}, false, std::make_shared<LogRotation>()});
  EXPECT_FALSE(opened);
  lines_of(dir.file("none.log"), 20100312, opened, unreadable, RotatedLog{{}, true, std::make_shared<LogRotation>()});
  EXPECT_FALSE(opened);
  EXPECT_EQ(unreadable, dir.file("none.log"));
}

// Only a directory of rotated files that does not exist holds none: one
// that cannot be listed fails the log, naming it, rather than reading it
// as holding nothing.
TEST(LogInputTest, ADirectoryOfRotatedFilesThatCannotBeListedFailsTheLog) {
  TempDir dir;
  write_file(dir.file("scan.log"), day_lines("12-03-2010", 1, 3));
  write_file(dir.file("not-a-directory"), "");
  bool opened = false;
  std::string unreadable;
  const auto rotated_in = [&](const std::string& olddir) {
    return RotatedLog{olddir, false, std::make_shared<LogRotation>()};
  };
  lines_of(dir.file("scan.log"), 20100312, opened, unreadable, rotated_in(dir.file("not-a-directory")));
  EXPECT_FALSE(opened);
  EXPECT_EQ(unreadable, dir.file("not-a-directory"));
  lines_of(dir.file("scan.log"), 20100312, opened, unreadable, rotated_in(dir.file("no-such-directory")));
  EXPECT_TRUE(opened) << "a directory that does not exist holds no rotated file";
}

// Rotated files are opened one at a time: thousands of them read under a
// limit of 1024 open files.
TEST(LogInputTest, ThousandsOfRotatedFilesReadUnderALowOpenFileLimit) {
  TempDir dir;
  const std::time_t start = start_of_day(20100312);
  std::string expected;
  for (int i = 3000; i >= 1; --i) {
    const std::string name = dir.file("scan.log." + std::to_string(i));
    const std::string lines = day_lines("12-03-2010", i, 1);
    write_file(name, lines);
    touch_at(name, start + 3001 - i);
    expected += lines;
  }
  write_file(dir.file("scan.log"), day_lines("13-03-2010", 1, 1));
  expected += day_lines("13-03-2010", 1, 1);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::vector<std::string> lines = rotated_lines(dir.file("scan.log"), 20100312);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(lines, split_lines(expected));
}

}  // namespace
}  // namespace scanreport
