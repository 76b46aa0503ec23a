#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/byte_masks.h"
#include "common/line_buffer.h"

namespace scanreport {

// A chunk is filled by one thread and then read by the thread it is handed
// to; for_each_line keeps no state and may run on any thread.

// One line of the log as a chunk gives it.
struct LogLine {
  std::uint64_t offset = 0;  // where the line starts in the log
  std::string_view text;     // without its line feed; empty when overlong
  bool overlong = false;     // longer than MaxLineLength: it carries nothing
};

// Bytes of the log holding every line that starts in one stretch of it.
// Lines start at `first` and after each line feed before `stop`; a line
// ends at its line feed. A line with no line feed among the bytes is
// overlong, unless the bytes reach the end of the log and it is no longer
// than MaxLineLength: a last line without a line feed is a line like any
// other.
struct LogChunk {
  // Readable bytes past the end, so that scans may load whole blocks.
  static constexpr std::size_t Padding = 64;

  std::uint64_t offset = 0;  // where bytes()[0] lies in the log
  std::size_t first = 0;
  std::size_t stop = 0;
  std::size_t size = 0;
  bool ends_log = false;

  const char* bytes() const { return buffer_.get(); }
  char* data() { return buffer_.get(); }
  // Room for `size` bytes and the padding; the bytes held are not kept.
  void reserve(std::size_t size);

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

// Calls `line(const LogLine&)` for every line of the chunk from the one
// that starts at `start`, in order; stops early, giving false, when `line`
// gives false. Line feeds are found a block of 64 bytes at a time.
template <typename Line>
bool for_each_line_from(const LogChunk& chunk, std::size_t start, Line&& line) {
  const char* const data = chunk.bytes();
  const std::size_t size = chunk.size;
  if (start >= chunk.stop) return true;
  std::size_t block = start;
  std::uint64_t feeds = block < size ? equal_mask64(data + block, '\n') : 0;
  for (;;) {
    while (feeds == 0) {
      block += 64;
      if (block >= size) break;
      feeds = equal_mask64(data + block, '\n');
    }
    if (feeds == 0) break;
    const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(feeds));
    feeds &= feeds - 1;
    if (at >= size) break;
    LogLine each{chunk.offset + start, {}, at - start > MaxLineLength};
    if (!each.overlong) each.text = std::string_view(data + start, at - start);
    if (!line(static_cast<const LogLine&>(each))) return false;
    start = at + 1;
    if (start >= chunk.stop) return true;
  }
  // The last line has no line feed among the bytes.
  const std::size_t length = size - start;
  if (chunk.ends_log && length == 0) return true;
  LogLine each{chunk.offset + start, {}, !chunk.ends_log || length > MaxLineLength};
  if (!each.overlong) each.text = std::string_view(data + start, length);
  return line(static_cast<const LogLine&>(each));
}

// The same for every line of the chunk.
template <typename Line>
bool for_each_line(const LogChunk& chunk, Line&& line) {
  return for_each_line_from(chunk, chunk.first, static_cast<Line&&>(line));
}

}  // namespace scanreport
