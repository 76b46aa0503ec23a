#include "scanlog/log_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace scanreport {
namespace {

using testing::TempDir;
using testing::write_file;

struct Read {
  LineStatus status;
  std::string line;
  bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Read& read) {
  return os << static_cast<int>(read.status) << ":" << read.line.size() << ":" << read.line.substr(0, 40);
}

// Every read until the end, the end included.
std::vector<Read> read_all(LogReader& reader) {
  std::vector<Read> reads;
  for (;;) {
    std::string_view line;
    const LineStatus status = reader.next(line);
    reads.push_back(Read{status, status == LineStatus::Line ? std::string(line) : std::string()});
    if (status == LineStatus::End) return reads;
  }
}

std::vector<Read> read_content(const std::string& content) {
  TempDir dir;
  write_file(dir.file("log"), content);
  LogReader reader;
  EXPECT_TRUE(reader.open(dir.file("log")));
  std::vector<Read> reads = read_all(reader);
  EXPECT_FALSE(reader.failed());
  return reads;
}

constexpr LineStatus L = LineStatus::Line;
constexpr LineStatus O = LineStatus::Overlong;
constexpr LineStatus E = LineStatus::End;

TEST(LogReaderTest, SplitsLinesKeepingEveryByte) {
  const std::string nul("x\0y", 3);
  EXPECT_EQ(read_content("a\n\nb\r\n" + nul + "\nlast"),
            (std::vector<Read>{{L, "a"}, {L, ""}, {L, "b\r"}, {L, nul}, {L, "last"}, {E, ""}}));
  EXPECT_EQ(read_content(""), (std::vector<Read>{{E, ""}}));
  EXPECT_EQ(read_content("\n"), (std::vector<Read>{{L, ""}, {E, ""}}));
}

TEST(LogReaderTest, OverlongLinesArePassedOverAndReadingGoesOn) {
  const std::string longest(MaxLineLength, 'a');
  const std::string too_long(MaxLineLength + 1, 'b');
  EXPECT_EQ(read_content(longest + "\n" + too_long + "\nnext\n" + too_long),
            (std::vector<Read>{{L, longest}, {O, ""}, {L, "next"}, {O, ""}, {E, ""}}));
  EXPECT_EQ(read_content(longest), (std::vector<Read>{{L, longest}, {E, ""}}));
}

TEST(LogReaderTest, LinesLongerThanTheReadBufferAreConsumedWhole) {
  const std::string huge(3 * 1024 * 1024 + 17, 'h');
  std::string content;
  for (int i = 0; i < 3; ++i) content += "line" + std::to_string(i) + "\n" + huge + "\n";
  EXPECT_EQ(read_content(content), (std::vector<Read>{{L, "line0"}, {O, ""}, {L, "line1"}, {O, ""},
                                                       {L, "line2"}, {O, ""}, {E, ""}}));
}

TEST(LogReaderTest, LinesAcrossBufferRefillsArriveWhole) {
  std::string content;
  std::vector<Read> expected;
  for (int i = 0; i < 40000; ++i) {
    std::string line = "1,,05-01-2024,," + std::string(static_cast<std::size_t>(i % 97), 'x') + std::to_string(i);
    content += line + "\n";
    expected.push_back({L, line});
  }
  expected.push_back({E, ""});
  EXPECT_EQ(read_content(content), expected);
}

TEST(LogReaderTest, ReadsFromAFifo) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { write_file(fifo, "one\ntwo"); });
  LogReader reader;
  ASSERT_TRUE(reader.open(fifo));
  EXPECT_EQ(read_all(reader), (std::vector<Read>{{L, "one"}, {L, "two"}, {E, ""}}));
  writer.join();
  EXPECT_FALSE(reader.failed());
}

TEST(LogReaderTest, ADirectoryOpensButFailsToRead) {
  TempDir dir;
  LogReader reader;
  ASSERT_TRUE(reader.open(dir.path()));
  EXPECT_EQ(read_all(reader), (std::vector<Read>{{E, ""}}));
  EXPECT_TRUE(reader.failed());
}

TEST(LogReaderTest, MissingLogDoesNotOpen) {
  LogReader reader;
  EXPECT_FALSE(reader.open("/no/such/scan.log"));
}

TEST(CopyLineTest, NulEndsTheText) {
  LineBuffer buffer;
  copy_line(std::string_view("ab\0cd", 5), buffer);
  EXPECT_EQ(std::string(buffer.data()), "ab");
  copy_line(std::string(MaxLineLength, 'z'), buffer);
  EXPECT_EQ(std::string(buffer.data()).size(), MaxLineLength);
}

}  // namespace
}  // namespace scanreport
