/*
 * Checks that cutting a log into chunks neither loses, repeats nor splits a line. Each test writes
 * its content to a temporary log and asks whole_lines_region for a region. One compares the
 * region's bounds with ends worked out by hand; the other maps it and compares the lines of its
 * chunks with what LogReader gives for the same file.
 */
#include "scanlog/log_chunks.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanlog/log_reader.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::TempDir;
using testing::varied_log;
using testing::write_file;

// A line as a reader gives it: its text, or "<long>" for an overlong one.
using Lines = std::vector<std::string>;

struct OpenLog {
  explicit OpenLog(const std::string& content) {
    write_file(dir.file("log"), content);
    fd = ::open(dir.file("log").c_str(), O_RDONLY);
  }
  ~OpenLog() { ::close(fd); }
  // Declared before fd, so it exists when the constructor writes the log, and outlives the close
  // in the destructor.
  TempDir dir;
  int fd = -1;
};

// Every chunk's lines, taken one chunk after another, with their offsets
// checked against the content.
Lines lines_of_chunks(const std::string& content, const LogRegion& region) {
  RegionMapping mapping;
  EXPECT_TRUE(mapping.map(region));
  Lines lines;
  for (std::size_t i = 0; i < region.chunk_count(); ++i) {
    const LogChunk chunk = take_chunk(mapping, i);
    for_each_chunk_line(chunk, [&](std::string_view text, std::uint64_t offset, bool overlong) {
      // The first test keeps a region that begins at 0 from looking up content[-1].
      EXPECT_TRUE(offset == region.begin || content[offset - 1] == '\n') << offset;
      if (!overlong) {
        EXPECT_EQ(content.substr(offset, text.size()), text);
      }
      // Copied, since text points into the mapping, which goes when this function returns.
      lines.push_back(overlong ? "<long>" : std::string(text));
      return true;
    });
  }
  return lines;
}

TEST(LogChunksTest, RegionEndsAfterTheLastLineFeed) {
  struct Case {
    std::string content;
    std::uint64_t begin;
    std::uint64_t end;
  };
  // In the last case the 70000 bytes after the feed exceed the 65536 searched at once, so the feed
  // turns up only in the second block from the end.
  const Case cases[] = {
      {"a\nb\nc", 0, 4}, {"a\nb\n", 0, 4}, {"abc", 0, 0}, {"a\nb\n", 2, 4}, {"a\nbc", 2, 2},
      {std::string(100000, 'x') + "\n" + std::string(70000, 'y'), 0, 100001},
  };
  for (const Case& c : cases) {
    OpenLog log(c.content);
    const LogRegion region = whole_lines_region(log.fd, c.begin, c.content.size(), 7);
    EXPECT_EQ(region.begin, c.begin);
    EXPECT_EQ(region.end, c.end) << c.content.substr(0, 20);
  }
}

TEST(LogChunksTest, ChunksGiveTheReadersLinesWhateverTheirSize) {
  // The second line starts at byte 2048: the first byte of chunk 1 for size 2048, the last of
  // chunk 0 for 2049.
  const std::string overlong_at_edges = std::string(2047, 'a') + "\n" + std::string(2048, 'b') + "\n\n" +
                                        std::string(5000, 'c') + "\nshort\n" + std::string(2046, 'd') + "\n";
  const std::string logs[] = {varied_log(7, 400), overlong_at_edges, "\n\n\nx\n", "one line\n"};
  for (const std::string& content : logs) {
    OpenLog log(content);
    for (std::size_t chunk_size : {1, 2, 3, 5, 64, 1000, 2048, 2049, 65536}) {
      const LogRegion region = whole_lines_region(log.fd, 0, content.size(), chunk_size);
      LogReader reader(0);
      ASSERT_TRUE(reader.open(log.dir.file("log")));
      Lines expected;
      std::string_view line;
      std::uint64_t at = 0;
      // The reader's lines up to the region's end.
      while (at < region.end) {
        const LineStatus status = reader.next(line);
        ASSERT_NE(status, LineStatus::End);
        // Found for every line, as the region ends just after a feed.
        const std::size_t feed = content.find('\n', at);
        expected.push_back(status == LineStatus::Line ? std::string(line) : "<long>");
        at = feed + 1;
      }
      EXPECT_EQ(lines_of_chunks(content, region), expected) << "chunk size " << chunk_size;
    }
  }
}

}  // namespace
}  // namespace scanreport
