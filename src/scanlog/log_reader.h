#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/byte_masks.h"
#include "common/line_buffer.h"
#include "scanlog/log_chunks.h"

namespace scanreport {

// The first bytes of a line as a pattern: 16 bytes compared under a mask
// that selects those that matter. No line feed may be among them.
struct LinePrefix {
  std::uint64_t bytes[2] = {};
  std::uint64_t mask[2] = {};

  // True when the 16 bytes at `p` agree with the pattern.
  bool matches(const char* p) const {
    std::uint64_t low, high;
    std::memcpy(&low, p, 8);
    std::memcpy(&high, p + 8, 8);
    return (((low ^ bytes[0]) & mask[0]) | ((high ^ bytes[1]) & mask[1])) == 0;
  }
};

enum class LineStatus {
  Line,      // a line of at most MaxLineLength bytes
  Overlong,  // a longer line, consumed up to its line feed; it carries nothing
  End,       // no further line: the end of the log, or a read error
};

// Reads the scan log line by line, allocating nothing per line. A regular
// file is mapped into memory a window at a time, so lines are read where
// they lie and memory use stays the same however long the log is; what the
// file holds beyond its size at opening, and any log that is not a regular
// file (a pipe, a FIFO), is read through one large buffer. Either way the
// lines are the same. A mapped log that is cut shorter while it is read
// fails as at a read error. The seek and both
// row loops read through it.
class LogReader {
 public:
  // Regular files are mapped this much at a time.
  static constexpr std::size_t DefaultWindow = std::size_t{16} << 20;

  // `window` 0 reads every log through the buffer; other sizes are rounded
  // up to what a window needs to hold any line that is read whole. `plan`
  // says how the long stretches that ahead_in_chunks offers are read.
  explicit LogReader(std::size_t window = DefaultWindow, ChunkPlan plan = default_chunk_plan())
      : window_(window), plan_(plan) {}
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // False when the log cannot be opened for reading.
  bool open(const std::string& path);

  // The next line without its line feed; `line` stays valid until the next
  // call. A last line without a line feed is a line like any other.
  LineStatus next(std::string_view& line) {
    for (;;) {
      if (bits_ != 0) return take_line(line);
      const std::size_t following = block_ + MaskBlock;
      if (following < end_) {
        load_block(following);
        continue;
      }
      LineStatus status = LineStatus::End;
      if (!refill(line, status)) return status;
    }
  }

  // Passes over lines as next() would give them, as long as each is a Line
  // that starts with `prefix`; it may stop before such a line too, near the
  // end of the bytes at hand. Gives how many lines it passed.
  std::size_t skip_lines(const LinePrefix& prefix);

  // True when reading stopped at a read error, or the mapped log was cut
  // shorter while it was read, rather than at the end.
  bool failed() const { return failed_ || (mapping_ && cut_.load()); }

  // The whole lines from here to the size the log had when it was opened,
  // for worker threads to read in chunks of `chunk_size`, when that is
  // worth it: a mapped log, more than one chunk of lines, and more than one
  // thread in the plan. Otherwise an empty region. Reading goes on with
  // restart_at.
  LogRegion ahead_in_chunks(std::size_t chunk_size) const;
  const ChunkPlan& chunk_plan() const { return plan_; }
  // Goes on reading at `offset`, the start of a line of the mapped log.
  void restart_at(std::uint64_t offset);
  // Ends reading as at a read error.
  void fail() {
    failed_ = true;
    at_end_ = true;
  }

 private:
  // The line ending at the lowest line feed left in the block.
  LineStatus take_line(std::string_view& line) {
    const std::size_t feed = block_ + static_cast<std::size_t>(std::countr_zero(bits_));
    bits_ &= bits_ - 1;
    const std::size_t start = line_;
    line_ = feed + 1;
    if (overlong_ || feed - start > MaxLineLength) {
      overlong_ = false;
      return LineStatus::Overlong;
    }
    line = std::string_view(data_ + start, feed - start);
    return LineStatus::Line;
  }

  // Makes the block at `offset` current: the line feeds among its bytes
  // that are at hand.
  void load_block(std::size_t offset) {
    block_ = offset;
    const std::size_t size = end_ - offset;
    if (size > PrefetchDistance) prefetch(data_ + offset + PrefetchDistance);
    bits_ = size >= MaskBlock ? byte_mask(data_ + offset, '\n') : byte_mask_partial(data_ + offset, size, '\n');
  }

  // Brings in more bytes when every byte at hand is scanned. False when
  // reading ends here with `status` (for a last line without a line feed,
  // Line and that line).
  bool refill(std::string_view& line, LineStatus& status);
  bool next_window();
  bool map_window(std::uint64_t offset);
  void unmap();
  bool switch_to_buffer(std::uint64_t offset, std::string_view pending);
  bool fill_buffer(std::string_view& line, LineStatus& status);
  bool skip_in_block(const LinePrefix& prefix, std::size_t& passed);

  std::size_t window_;
  ChunkPlan plan_;
  int fd_ = -1;

  // The bytes being read: the mapped window or the buffer.
  const char* data_ = nullptr;
  std::size_t end_ = 0;      // bytes available at data_
  std::size_t line_ = 0;     // where the current line starts
  std::size_t block_ = 0;    // the block whose line feeds `bits_` holds
  std::uint64_t bits_ = 0;
  bool overlong_ = false;    // the current line is already known to be too long

  // Mapping.
  bool mapping_ = false;
  void* map_ = nullptr;
  std::size_t map_length_ = 0;
  std::uint64_t map_offset_ = 0;  // file offset of data_[0]
  std::uint64_t file_size_ = 0;   // the size when opened; beyond it the buffer reads

  // Buffer.
  std::unique_ptr<char[]> buffer_;
  bool at_end_ = false;
  bool failed_ = false;
  std::atomic<bool> cut_{false};  // a page of the mapped log was lost
};

// Copies a line into a LineBuffer as a zero-terminated text; a NUL byte in
// the line ends the text there, as it ends any zero-terminated text.
void copy_line(std::string_view line, LineBuffer& buffer);

}  // namespace scanreport
