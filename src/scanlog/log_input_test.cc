#include "scanlog/log_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process_runner.h"
#include "scanlog/log_decoders.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

TEST(RotatedPredecessorsTest, NewestFirstByDateThenByNumber) {
  const std::vector<std::string> names = {
      "scan.log",          "scan.log.1",        "scan.log.2.gz",    "scan.log.10.zst",     "scan.log.3",
      "scan.log-20261215", "scan.log-20261217.gz", "scan.log-20261216.zst", "scan.log-20261217",
      "scan.log.old",      "scan.log.0",        "scan.log.01",      "scan.log.2x",         "other.log.1",
      "scan.logs.1",       "scan.log-2026",     "scan.log-20261214-1800.gz", "scan.log.bz2", "scan.log.1.gz",
  };
  EXPECT_EQ(rotated_predecessors("/var/log/scan.log", names),
            (std::vector<std::string>{"/var/log/scan.log-20261217", "/var/log/scan.log-20261216.zst",
                                      "/var/log/scan.log-20261215", "/var/log/scan.log-20261214-1800.gz",
                                      "/var/log/scan.log.1", "/var/log/scan.log.2.gz", "/var/log/scan.log.3",
                                      "/var/log/scan.log.10.zst"}));
  EXPECT_EQ(rotated_predecessors("scan.log", {"scan.log.1"}), (std::vector<std::string>{"./scan.log.1"}));
}

// Every line the log gives, "<long>" for an overlong one; "<failed>" last
// when reading failed.
std::vector<std::string> lines_of(const std::string& path, DateStamp first_day, bool& opened, std::string& unreadable) {
  std::vector<std::string> lines;
  LogSource source;
  opened = open_log(path, ReadPlan{2, 64, 4}, first_day, source, unreadable);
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
  for (const std::string& tool : {std::string("gzip"), std::string("zstd")}) {
    write_file(dir.file("log"), content);
    compress(tool, dir.file("log"));
    const std::string packed = dir.file(tool == "gzip" ? "log.gz" : "log.zst");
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
  for (const std::string& tool : {std::string("gzip"), std::string("zstd")}) {
    write_file(dir.file("log"), day_lines("12-03-2010", 1, 20000));
    compress(tool, dir.file("log"));
    const std::string packed = read_file(dir.file(tool == "gzip" ? "log.gz" : "log.zst"));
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

// A log that starts on or after the first day is read after its rotated
// predecessors, back to the newest one that starts before that day; one
// that starts before it opens nothing else.
TEST(LogInputTest, RotatedPredecessorsComeFirstWhenTheLogStartsLate) {
  TempDir dir;
  write_file(dir.file("scan.log.3.gz"), day_lines("09-03-2010", 1, 2));
  compress("gzip", dir.file("scan.log.3.gz"));  // scan.log.3.gz.gz: no predecessor's name
  write_file(dir.file("scan.log.3"), day_lines("10-03-2010", 1, 2));
  write_file(dir.file("scan.log.2"), day_lines("10-03-2010", 3, 2) + day_lines("11-03-2010", 1, 2));
  compress("zstd", dir.file("scan.log.2"));
  write_file(dir.file("scan.log.1"), "no date here\n" + day_lines("11-03-2010", 3, 2) + day_lines("12-03-2010", 1, 1));
  write_file(dir.file("scan.log"), day_lines("12-03-2010", 2, 2));
  const std::string log = dir.file("scan.log");

  const auto expect_lines = [&](DateStamp first_day, const std::string& expected) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < expected.size();) {
      const std::size_t feed = expected.find('\n', start);
      lines.push_back(expected.substr(start, feed - start));
      start = feed + 1;
    }
    EXPECT_EQ(lines_of(log, first_day), lines) << first_day;
  };
  const std::string alone = day_lines("12-03-2010", 2, 2);
  const std::string from_1 = "no date here\n" + day_lines("11-03-2010", 3, 2) + day_lines("12-03-2010", 1, 1) + alone;
  const std::string from_2 = day_lines("10-03-2010", 3, 2) + day_lines("11-03-2010", 1, 2) + from_1;
  // scan.log.1's first dated line is of the 11th, before the 12th: it is the last one read.
  expect_lines(20100312, from_1);
  // scan.log.1 starts on the 11th itself, so scan.log.2.zst, which starts on the 10th, is read too.
  expect_lines(20100311, from_2);
  // No predecessor starts before the 9th: all of them are read.
  expect_lines(20100309, day_lines("10-03-2010", 1, 2) + from_2);
  // The log starts before the 13th; and with no first day nothing is looked for.
  expect_lines(20100313, alone);
  expect_lines(0, alone);

  // A log that starts before the first day never opens a predecessor,
  // even one that cannot be read.
  ::unlink(dir.file("scan.log.1").c_str());
  ASSERT_EQ(::mkdir(dir.file("scan.log.1").c_str(), 0755), 0);
  write_file(log, day_lines("11-03-2010", 9, 1) + day_lines("12-03-2010", 2, 2));
  expect_lines(20100312, day_lines("11-03-2010", 9, 1) + day_lines("12-03-2010", 2, 2));
  // One that needs it fails, naming it.
  write_file(log, day_lines("12-03-2010", 2, 2));
  bool opened = true;
  std::string unreadable;
  lines_of(log, 20100312, opened, unreadable);
  EXPECT_FALSE(opened);
  EXPECT_EQ(unreadable, dir.file("scan.log.1"));
}

}  // namespace
}  // namespace scanreport
