#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "common/byte_masks.h"
#include "common/line_buffer.h"

namespace scanreport {

// How a long stretch of a regular log is read by worker threads: in chunks
// of some bytes, at most `in_flight` of them read ahead of the
// thread that takes their results in order. Fewer than two threads reads
// the log on one thread only.
struct ChunkPlan {
  unsigned threads = 1;
  // The seek reads far and does little per line; rows do much per line
  // and each chunk's rows are held in memory until written.
  std::size_t seek_chunk = std::size_t{2} << 20;
  std::size_t row_chunk = std::size_t{256} << 10;
  std::size_t in_flight = 1;
  // The seek reads this many lines one by one before it looks for chunks,
  // so that a day near the start is found without starting threads.
  std::size_t seek_lines_first = 10000;
};

// The plan for this machine: a thread per processor, at most eight.
ChunkPlan default_chunk_plan();

// The bytes of a log from `begin` to `end`, where `end` follows a line feed
// (or is `begin`), cut into chunks; a line belongs to the chunk in which it
// starts.
struct LogRegion {
  int fd = -1;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::size_t chunk_size = 1;

  std::size_t chunk_count() const {
    return end <= begin ? 0 : static_cast<std::size_t>((end - begin + chunk_size - 1) / chunk_size);
  }
};

// The region from `begin` through the last line feed before `size`. Gives
// an empty region when there is none, or when the log cannot be read.
LogRegion whole_lines_region(int fd, std::uint64_t begin, std::uint64_t size, std::size_t chunk_size);

// A region mapped whole into memory for its workers, guarded against the
// log being cut shorter meanwhile. The pages of chunks already consumed
// are let go, so memory use stays that of the chunks in work however long
// the region is.
class RegionMapping {
 public:
  RegionMapping() = default;
  ~RegionMapping();
  RegionMapping(const RegionMapping&) = delete;
  RegionMapping& operator=(const RegionMapping&) = delete;

  // False when the region cannot be mapped.
  bool map(const LogRegion& region);
  const LogRegion& region() const { return region_; }
  // The byte at `offset` of the log, within the region.
  const char* at(std::uint64_t offset) const { return base_ + (offset - base_offset_); }
  // Lets the whole pages before `offset` go; none may be read again.
  void release_before(std::uint64_t offset);
  // Lets the whole pages between two offsets go, from any thread; a page
  // read again comes back.
  void release(std::uint64_t from, std::uint64_t to) const;
  // True once a page of the region was lost: the log was cut shorter.
  bool was_cut() const { return cut_.load(); }

 private:
  LogRegion region_;
  std::atomic<bool> cut_{false};
  const char* base_ = nullptr;
  std::uint64_t base_offset_ = 0;
  std::size_t length_ = 0;
  std::size_t released_ = 0;  // bytes from base_ already let go
};

// One chunk where a worker reads it: the bytes from just before its first
// byte (from the region's start for the first chunk) to past the end of
// the last line that starts in it, or far enough to know that line is
// overlong.
struct LogChunk {
  std::size_t index = 0;
  std::uint64_t begin = 0;  // the chunk's first byte in the log
  std::uint64_t end = 0;    // past its last byte
  std::uint64_t from = 0;   // the log offset of bytes[0]
  std::size_t first = 0;    // where in bytes the chunk's first line starts
  const char* bytes = nullptr;
  std::size_t size = 0;
};

// Brings in chunk `index` of the mapped region.
LogChunk take_chunk(const RegionMapping& mapping, std::size_t index);

// Calls line(text, offset, overlong) for every line that starts in the
// chunk, in order, with its offset in the log. A line longer than
// MaxLineLength comes with `overlong` set and no text. Stops early when
// line gives false, and then gives false.
template <typename Line>
bool for_each_chunk_line(const LogChunk& chunk, Line&& line) {
  const char* const data = chunk.bytes;
  const std::size_t size = chunk.size;
  const std::size_t stop = static_cast<std::size_t>(chunk.end - chunk.from);
  std::size_t start = chunk.first;
  // Line feeds are found a block of 64 bytes at a time.
  for (std::size_t block = start; start < stop && block < size; block += MaskBlock) {
    const std::size_t left = size - block;
    if (left > PrefetchDistance) prefetch(data + block + PrefetchDistance);
    std::uint64_t feeds = left >= MaskBlock ? byte_mask(data + block, '\n') : byte_mask_partial(data + block, left, '\n');
    for (; feeds != 0 && start < stop; feeds &= feeds - 1) {
      const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(feeds));
      const bool overlong = at - start > MaxLineLength;
      const std::string_view text = overlong ? std::string_view() : std::string_view(data + start, at - start);
      if (!line(text, chunk.from + start, overlong)) return false;
      start = at + 1;
    }
  }
  // A line that starts in the chunk and has no line feed within the bytes
  // read is longer than any that is read whole.
  if (start < stop && start < size) return line(std::string_view(), chunk.from + start, true);
  return true;
}

// Maps the region and runs work(worker, chunk, slot) for its chunks on
// worker threads, and consume(slot, cut) on the calling thread in order,
// as run_in_order does; `cut` tells that the log was cut shorter by the
// time the chunk's work was done, so it may have read zeros. Gives false,
// having called nothing, when the region cannot be mapped or no worker
// started.
bool run_over_region(const LogRegion& region, const ChunkPlan& plan,
                     const std::function<void(unsigned worker, const LogChunk& chunk, std::size_t slot)>& work,
                     const std::function<bool(std::size_t slot, bool cut)>& consume);

}  // namespace scanreport
