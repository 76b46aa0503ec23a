/*
 * Runs LogReader over generated logs and compares what it gives with a list built alongside the
 * log, or with another way of reading the same bytes. The helpers write or open a log, call next()
 * until End and record each result, so a lost, split or repeated line shows as a difference
 * between two vectors. The window size picks the path: 0 forces the buffer, 1 the smallest mapped
 * windows. Since End also follows a read error, tests check failed() separately.
 */
#include "scanlog/log_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstring>

#include <cstdio>
#include <random>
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

// Lets googletest print a mismatch briefly: status number, full length, then at most 40 bytes, as
// in "0:3:abc" for the line abc.
std::ostream& operator<<(std::ostream& os, const Read& read) {
  return os << static_cast<int>(read.status) << ":" << read.line.size() << ":" << read.line.substr(0, 40);
}

// Every read until the end, the end included.
std::vector<Read> read_all(LogReader& reader) {
  std::vector<Read> reads;
  for (;;) {
    std::string_view line;
    const LineStatus status = reader.next(line);
    // The text is copied because the view dies with the next call, which may unmap its window. For
    // Overlong and End it is stored empty, so expected entries pair those with "".
    reads.push_back(Read{status, status == LineStatus::Line ? std::string(line) : std::string()});
    if (status == LineStatus::End) return reads;
  }
}

// Uses the default window, so non-empty content is mapped; open() sends an empty file to the
// buffer instead.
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
  // The explicit length keeps the NUL and the y; without it the string would end after x.
  const std::string nul("x\0y", 3);
  EXPECT_EQ(read_content("a\n\nb\r\n" + nul + "\nlast"),
            (std::vector<Read>{{L, "a"}, {L, ""}, {L, "b\r"}, {L, nul}, {L, "last"}, {E, ""}}));
  EXPECT_EQ(read_content(""), (std::vector<Read>{{E, ""}}));
  EXPECT_EQ(read_content("\n"), (std::vector<Read>{{L, ""}, {E, ""}}));
}

TEST(LogReaderTest, OverlongLinesArePassedOverAndReadingGoesOn) {
  const std::string longest(MaxLineLength, 'a');
  const std::string too_long(MaxLineLength + 1, 'b');
  // The final too_long has no line feed, so its end is found only when the buffer reads 0 bytes.
  // That read reports Overlong and the call after it End, hence two entries.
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
    // The filler runs from 0 to 96 bytes, so line ends fall at shifting offsets, and the number
    // makes every line distinct. For i = 98 the line is "1,,05-01-2024,,x98".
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
  // Opening a FIFO blocks until the other side opens it too, so writing must run in its own
  // thread.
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
  // A read-only open of a directory succeeds, but it is not a regular file, so the buffer takes it
  // and the first read() fails. The caller sees a plain End; only failed() tells it from an empty
  // log.
  ASSERT_TRUE(reader.open(dir.path()));
  EXPECT_EQ(read_all(reader), (std::vector<Read>{{E, ""}}));
  EXPECT_TRUE(reader.failed());
}

TEST(LogReaderTest, MissingLogDoesNotOpen) {
  LogReader reader;
  EXPECT_FALSE(reader.open("/no/such/scan.log"));
}

// Every read of the log at `path` through a reader with the given window
// (0: through the buffer only).
std::vector<Read> read_path(const std::string& path, std::size_t window) {
  LogReader reader(window);
  EXPECT_TRUE(reader.open(path));
  std::vector<Read> reads = read_all(reader);
  EXPECT_FALSE(reader.failed());
  return reads;
}

// A log of lines of every kind the readers must agree on: empty ones, ones
// of exactly the limit and just over it, long ones spanning several small
// windows, NUL bytes and carriage returns.
std::string mixed_log(unsigned seed, std::size_t lines, bool last_feed) {
  std::mt19937 random(seed);
  std::string log;
  for (std::size_t i = 0; i < lines; ++i) {
    const unsigned kind = random() % 20;
    std::size_t length = random() % 120;
    if (kind == 0) length = 0;
    if (kind == 1) length = MaxLineLength;
    if (kind == 2) length = MaxLineLength + 1;
    if (kind == 3) length = MaxLineLength - 1 + random() % 3;
    if (kind == 4) length = 5000 + random() % 40000;
    std::string line(length, 'x');
    // The literal has ten characters and its terminator, so indexes 0 to 10 are valid and both 9
    // and 10 give NUL. It must hold no line feed, or the log would have more lines than asked for.
    for (char& c : line) c = static_cast<char>("ab,-01 \t\r\0"[random() % 11]);
    log += line;
    if (i + 1 < lines || last_feed) log += '\n';
  }
  return log;
}

TEST(LogReaderTest, MappedWindowsAndTheBufferGiveTheSameLines) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    TempDir dir;
    const std::string content = mixed_log(seed, 3000, seed % 2 == 0);
    write_file(dir.file("log"), content);
    const std::vector<Read> buffered = read_path(dir.file("log"), 0);
    // 3000 lines and the closing End make 3001 entries; this catches a reference that stopped
    // early before the others are compared with it.
    ASSERT_GT(buffered.size(), 3000u);
    EXPECT_EQ(read_path(dir.file("log"), LogReader::DefaultWindow), buffered) << seed;
    // The smallest windows make lines of every length cross window ends.
    EXPECT_EQ(read_path(dir.file("log"), 1), buffered) << seed;
    EXPECT_EQ(read_path(dir.file("log"), 3 * 4096), buffered) << seed;
  }
}

TEST(LogReaderTest, MappedAndFifoReadsAgree) {
  TempDir dir;
  const std::string content = mixed_log(7, 2000, false);
  write_file(dir.file("log"), content);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { write_file(fifo, content); });
  const std::vector<Read> from_fifo = read_path(fifo, LogReader::DefaultWindow);
  writer.join();
  EXPECT_EQ(read_path(dir.file("log"), LogReader::DefaultWindow), from_fifo);
}

TEST(LogReaderTest, LinesAtAndAcrossTheEndOfTheMappedSizeArriveWhole) {
  for (const std::size_t size : {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{12288}}) {
    for (const bool last_feed : {false, true}) {
      std::string content;
      std::vector<Read> expected;
      for (std::size_t i = 0; content.size() < size; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(i % 50, 'y');
        // Cuts the last line so that its line feed is exactly byte `size`: with 4090 bytes written
        // and a size of 4096, 5 are kept. The loop condition keeps the subtraction from going
        // below zero.
        if (content.size() + line.size() + 1 > size) line.resize(size - content.size() - 1);
        content += line + "\n";
        expected.push_back({L, line});
      }
      if (!last_feed) {
        // The file is now one byte shorter, but `expected` still lists the last line. That holds
        // only while this line is not empty, since an empty one without a line feed is no line.
        content.pop_back();
      }
      expected.push_back({E, ""});
      TempDir dir;
      write_file(dir.file("log"), content);
      EXPECT_EQ(read_path(dir.file("log"), 1), expected) << size << " " << last_feed;
      EXPECT_EQ(read_path(dir.file("log"), 0), expected) << size << " " << last_feed;
    }
  }
}

TEST(LogReaderTest, WhatIsAppendedAfterOpeningIsReadToo) {
  TempDir dir;
  // Without a closing line feed, the last line here and the first of `more` become one line across
  // the size recorded by open(). The reader must carry its pending bytes into the buffer to give
  // it whole.
  const std::string first = mixed_log(8, 500, false);
  const std::string more = mixed_log(9, 500, true);
  write_file(dir.file("log"), first);
  LogReader reader(1);
  ASSERT_TRUE(reader.open(dir.file("log")));
  std::FILE* file = std::fopen(dir.file("log").c_str(), "ab");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), file), more.size());
  ASSERT_EQ(std::fclose(file), 0);
  const std::vector<Read> reads = read_all(reader);
  EXPECT_FALSE(reader.failed());

  TempDir whole;
  write_file(whole.file("log"), first + more);
  EXPECT_EQ(reads, read_path(whole.file("log"), 0));
}

// The first 16 bytes of `text` as a pattern that looks at its first `length`.
LinePrefix prefix_of(const std::string& text, std::size_t length) {
  // Bytes past `length` keep a zero mask and match anything. `length` must not exceed 16, the size
  // of both arrays.
  LinePrefix prefix;
  char bytes[16] = {};
  unsigned char mask[16] = {};
  std::memcpy(bytes, text.data(), length);
  std::memset(mask, 0xFF, length);
  std::memcpy(prefix.bytes, bytes, 16);
  std::memcpy(prefix.mask, mask, 16);
  return prefix;
}

TEST(LogReaderTest, SkippedLinesAreTheMatchingLinesThatNextWouldGive) {
  const std::string start = "1,,05-01-2024,,";
  const LinePrefix prefix = prefix_of(start, start.size());
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    std::string content;
    for (int i = 0; i < 20000; ++i) {
      const unsigned kind = random() % 50;
      std::string line = kind == 0 ? "1,,06-01-2024,,x" : start + std::string(random() % 150, 'p');
      if (kind == 1) line += std::string(MaxLineLength, 'o');  // overlong, though it matches
      // These 10 bytes are followed by a line feed where the pattern wants a 0, so the 16-byte
      // comparison fails although it reads into the next line.
      if (kind == 2) line = start.substr(0, 10);               // shorter than the pattern
      content += line + "\n";
    }
    TempDir dir;
    write_file(dir.file("log"), content);
    const std::vector<Read> all = read_path(dir.file("log"), 1);

    LogReader reader(1);
    ASSERT_TRUE(reader.open(dir.file("log")));
    std::size_t at = 0;
    for (;;) {
      // skip_lines may pass nothing, as on the first call, when no window is mapped yet. The
      // next() below guarantees progress, and `at` counts through both, so one line too many or
      // too few misaligns all later checks.
      const std::size_t skipped = reader.skip_lines(prefix);
      for (std::size_t k = 0; k < skipped; ++k, ++at) {
        ASSERT_LT(at, all.size());
        ASSERT_EQ(all[at].status, L) << at;
        ASSERT_EQ(all[at].line.compare(0, start.size(), start), 0) << at;
      }
      std::string_view line;
      const LineStatus status = reader.next(line);
      ASSERT_LT(at, all.size());
      ASSERT_EQ((Read{status, status == L ? std::string(line) : std::string()}), all[at]) << at;
      ++at;
      if (status == E) break;
    }
    EXPECT_EQ(at, all.size());
  }
}

TEST(LogReaderTest, LogCutShorterWhileMappedFailsInsteadOfCrashing) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "1,,05-01-2024,,line " + std::to_string(i) + "\n";
  write_file(dir.file("log"), content);
  LogReader reader(64 * 1024);
  ASSERT_TRUE(reader.open(dir.file("log")));
  std::string_view line;
  // Reading one line first makes sure a window is mapped before the file shrinks. Touching a
  // mapped page wholly past the new end raises SIGBUS.
  ASSERT_EQ(reader.next(line), LineStatus::Line);
  // A rotation that truncates the log in place while it is read.
  ASSERT_EQ(::truncate(dir.file("log").c_str(), 100), 0);
  // Starts at 1 for the line already read. Once cut_ is set, next_window() maps nothing more and
  // ends reading, so the count stays below 20000.
  std::size_t lines = 1;
  while (reader.next(line) != LineStatus::End) ++lines;
  EXPECT_TRUE(reader.failed());
  EXPECT_LT(lines, 20000u);

  LogReader next_log;
  write_file(dir.file("other"), "a\nb\n");
  ASSERT_TRUE(next_log.open(dir.file("other")));
  while (next_log.next(line) != LineStatus::End) {
  }
  EXPECT_FALSE(next_log.failed()) << "a cut belongs to the log that was cut";
}

TEST(CopyLineTest, NulEndsTheText) {
  LineBuffer buffer;
  copy_line(std::string_view("ab\0cd", 5), buffer);
  EXPECT_EQ(std::string(buffer.data()), "ab");
  // The longest line puts its terminator at index MaxLineLength, so LineBuffer needs room for one
  // byte more than that.
  copy_line(std::string(MaxLineLength, 'z'), buffer);
  EXPECT_EQ(std::string(buffer.data()).size(), MaxLineLength);
}

}  // namespace
}  // namespace scanreport
