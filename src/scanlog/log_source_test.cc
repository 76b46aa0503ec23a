/*
 * Writes logs to temporary files and FIFOs, reads them back through a LogSource and compares the
 * lines with a plain split of the same content. Two readers are used: a LogCursor on the calling
 * thread, and a pipeline that reads chunks on worker threads and joins their lines in order. Both
 * reduce a log to the same Lines value, so one expected value serves every number of threads and
 * every chunk size. Further tests change the file after it is opened, or open paths that must be
 * refused.
 */
#include "scanlog/log_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/worker_threads.h"
#include "reference/log_cursor.h"
#include "scanlog/log_input.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::TempDir;
using testing::write_file;

// What reading a log gives: its lines, "<long>" for an overlong one, and
// whether reading failed.
struct Lines {
  std::vector<std::string> lines;
  bool failed = false;
  bool operator==(const Lines&) const = default;
};

// The test framework prints this on a mismatch; at most 8 lines of 40 characters keep a failure
// over a long log readable.
std::ostream& operator<<(std::ostream& os, const Lines& read) {
  os << read.lines.size() << " lines" << (read.failed ? ", failed" : "");
  for (std::size_t i = 0; i < read.lines.size() && i < 8; ++i) os << "\n  " << read.lines[i].substr(0, 40);
  return os;
}

// A line whose own text is "<long>" would compare equal to an overlong one, so the logs written
// here hold no such text.
std::string shown(const LogLine& line) { return line.overlong ? "<long>" : std::string(line.text); }

// The lines the log should give: split at line feeds, a last piece without
// one a line when not empty, lines over the limit overlong.
Lines expected_lines(const std::string& content) {
  Lines expected;
  std::size_t start = 0;
  // A feed at the very end leaves `start` at the content's size, so no empty last line is added:
  // "a\n" gives one line, and "\n" gives one empty line.
  while (start < content.size()) {
    const std::size_t feed = content.find('\n', start);
    const std::size_t end = feed == std::string::npos ? content.size() : feed;
    const std::string line = content.substr(start, end - start);
    expected.lines.push_back(line.size() > MaxLineLength ? "<long>" : line);
    // For a last piece without a feed this goes one past the size, which ends the loop as well.
    start = end + 1;
  }
  return expected;
}

// The third value equals the number of slots read_in_chunks gives its pipeline, 8 for 4 threads; a
// plan of one thread takes 1.
ReadPlan plan_of(unsigned threads, std::size_t chunk) { return ReadPlan{threads, chunk, threads > 1 ? 2 * threads : 1}; }

Lines read_with_cursor(LogSource& source) {
  Lines read;
  LogCursor cursor(source);
  LogLine line;
  while (cursor.next(line)) read.lines.push_back(shown(line));
  // Asked after the loop, since a false from next() does not tell the end of the log from a failed
  // read.
  read.failed = cursor.failed();
  return read;
}

// Every chunk read on worker threads, the lines put together in order.
Lines read_in_chunks(LogSource& source, unsigned threads) {
  // These are indexed by slot and not by chunk, so 2 * threads entries serve a log of any number
  // of chunks.
  std::vector<LogChunk> chunks(2 * threads);
  std::vector<ChunkRead> reads(2 * threads);
  std::vector<std::vector<std::string>> lines(2 * threads);
  Lines read;
  WorkerPool pool(threads);
  pool.run_pipeline(
      2 * threads,
      [&](std::size_t index, std::size_t slot) {
        reads[slot] = source.read_chunk(index, chunks[slot]);
        // A slot is used for one chunk after another; lines left from its previous chunk would be
        // joined to the result a second time.
        lines[slot].clear();
        if (reads[slot] == ChunkRead::Chunk) {
          for_each_line(chunks[slot], [&](const LogLine& line) {
            lines[slot].push_back(shown(line));
            return true;
          });
        }
        // A failed read returns true like a chunk, so that the callback below gets to see the
        // failure and record it.
        return reads[slot] != ChunkRead::End;
      },
      [&](std::size_t, std::size_t slot) {
        if (reads[slot] == ChunkRead::Failed) {
          read.failed = true;
          return false;
        }
        read.lines.insert(read.lines.end(), lines[slot].begin(), lines[slot].end());
        return true;
      },
      source.shared_chunks());
  return read;
}

Lines read_file_content(const std::string& content, const ReadPlan& plan, bool in_chunks) {
  TempDir dir;
  write_file(dir.file("log"), content);
  LogSource source;
  std::string unreadable;
  // An ASSERT can stand only in a function returning void, so the helpers that return Lines use
  // EXPECT.
  EXPECT_TRUE(open_log(dir.file("log"), plan, 0, source, unreadable));
  return in_chunks ? read_in_chunks(source, plan.threads) : read_with_cursor(source);
}

Lines read_fifo_content(const std::string& content, const ReadPlan& plan) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing waits until a reader opens it, so the writing needs a thread of its
  // own; done here, it would block before open_log is reached.
  std::thread writer([&] { write_file(fifo, content); });
  LogSource source;
  std::string unreadable;
  EXPECT_TRUE(open_log(fifo, plan, 0, source, unreadable));
  Lines read = read_in_chunks(source, plan.threads);
  // Joined only after the reading: content larger than the pipe holds keeps the writer waiting
  // until someone reads.
  writer.join();
  return read;
}

TEST(LogSourceTest, SplitsLinesKeepingEveryByte) {
  // The length is given because a string built from the bare literal would end at its NUL.
  const std::string nul("x\0y", 3);
  const std::string longest(MaxLineLength, 'a');
  const std::string too_long(MaxLineLength + 1, 'b');
  for (const std::string& content :
       {"a\n\nb\r\n" + nul + "\nlast", std::string(), std::string("\n"), longest, longest + "\n" + too_long + "\nnext\n" + too_long}) {
    EXPECT_EQ(read_file_content(content, plan_of(1, 1 << 17), false), expected_lines(content));
  }
}

// A log of lines of every kind the readings must agree on: empty ones, ones
// of exactly the limit and just over it, long ones spanning many chunks,
// NUL bytes and carriage returns.
std::string mixed_log(unsigned seed, std::size_t lines, bool last_feed) {
  // std::mt19937 gives the same numbers for a seed everywhere, so the seed printed with a failure
  // brings back the same log.
  std::mt19937 random(seed);
  std::string log;
  for (std::size_t i = 0; i < lines; ++i) {
    // Kinds 0 to 3 come up about once in twenty lines each; the other sixteen keep the random
    // length of 0 to 119.
    const unsigned kind = random() % 20;
    std::size_t length = random() % 120;
    if (kind == 0) length = 0;
    if (kind == 1) length = MaxLineLength;
    if (kind == 2) length = MaxLineLength + 1;
    if (kind == 3) length = 3 * MaxLineLength + random() % 5000;
    std::string line(length, 'x');
    // The nine characters picked from end with the written NUL. A line feed is not among them,
    // since it would split the line and spoil the length chosen above.
    for (char& c : line) c = "abc,- \t\r\0"[random() % 9];
    log += line;
    // Without `last_feed` an empty last line leaves no trace in the log, and expected_lines counts
    // none for it either.
    if (i + 1 < lines || last_feed) log += '\n';
  }
  return log;
}

TEST(LogSourceTest, ChunksOfAnySizeOnAnyThreadsGiveTheLinesOfTheLog) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const std::string content = mixed_log(seed, 400, seed % 2 == 0);
    const Lines expected = expected_lines(content);
    // Small sizes put many chunk borders inside one line, large ones put many lines inside one
    // chunk.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{4096}, std::size_t{1} << 17}) {
      EXPECT_EQ(read_file_content(content, plan_of(1, chunk), false), expected) << seed << "/" << chunk;
      EXPECT_EQ(read_file_content(content, plan_of(4, chunk), true), expected) << seed << "/" << chunk;
      EXPECT_EQ(read_fifo_content(content, plan_of(3, chunk)), expected) << seed << "/" << chunk;
    }
  }
}

TEST(LogSourceTest, LinesLongerThanAnyChunkAreConsumedWhole) {
  // Each huge line covers 24 chunks of 1 << 17 bytes and 17 bytes more, so whole chunks pass
  // without a feed and must still count as one overlong line.
  const std::string huge(3 * 1024 * 1024 + 17, 'h');
  std::string content;
  for (int i = 0; i < 3; ++i) content += "line" + std::to_string(i) + "\n" + huge + "\n";
  const Lines expected{{"line0", "<long>", "line1", "<long>", "line2", "<long>"}};
  EXPECT_EQ(read_file_content(content, plan_of(4, 1 << 17), true), expected);
  EXPECT_EQ(read_fifo_content(content, plan_of(2, 1 << 17)), expected);
}

TEST(LogSourceTest, WhatIsAppendedAfterOpeningIsReadToo) {
  TempDir dir;
  write_file(dir.file("log"), "one\ntw");
  LogSource source;
  std::string unreadable;
  ASSERT_TRUE(open_log(dir.file("log"), plan_of(2, 2), 0, source, unreadable));
  // The log was opened with "two" half written. The append completes that line and adds one
  // without a feed, so the length at opening must not limit what is read.
  const int fd = ::open(dir.file("log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(::write(fd, "o\nthree", 7), 7);
  ::close(fd);
  EXPECT_EQ(read_in_chunks(source, 2), (Lines{{"one", "two", "three"}}));
}

TEST(LogSourceTest, LogCutShorterWhileReadFails) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "line " + std::to_string(i) + "\n";
  write_file(dir.file("log"), content);
  for (const bool in_chunks : {false, true}) {
    LogSource source;
    std::string unreadable;
    ASSERT_TRUE(open_log(dir.file("log"), plan_of(in_chunks ? 3 : 1, 1024), 0, source, unreadable));
    // The log is 48,890 bytes long, about 48 chunks of 1024; the 1000 bytes left do not even fill
    // the first one.
    ASSERT_EQ(::truncate(dir.file("log").c_str(), 1000), 0);
    const Lines read = in_chunks ? read_in_chunks(source, 3) : read_with_cursor(source);
    EXPECT_TRUE(read.failed) << in_chunks;
    // Brings the full length back for the second reader, which opens the log anew.
    write_file(dir.file("log"), content);
  }
}

// A directory holds no lines, and a device could feed a report without end.
TEST(LogSourceTest, ADirectoryADeviceOrAMissingLogDoesNotOpen) {
  TempDir dir;
  // /dev/null would end at once, yet it is refused like the devices that never end.
  for (const std::string& path : {dir.path(), std::string("/no/such/scan.log"), std::string("/dev/zero"),
                                  std::string("/dev/urandom"), std::string("/dev/null")}) {
    LogSource source;
    std::string unreadable;
    EXPECT_FALSE(open_log(path, plan_of(1, 1024), 0, source, unreadable)) << path;
    EXPECT_EQ(unreadable, path);
  }
}

// /proc/self/mem opens for reading, and its first read fails.
TEST(LogSourceTest, AFileWhoseReadFailsDoesNotOpen) {
  LogSource source;
  std::string unreadable;
  EXPECT_FALSE(open_log("/proc/self/mem", plan_of(1, 1024), 0, source, unreadable));
  EXPECT_EQ(unreadable, "/proc/self/mem");
}

}  // namespace
}  // namespace scanreport
