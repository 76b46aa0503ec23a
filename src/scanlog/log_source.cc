#include "scanlog/log_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/descriptor_io.h"
#include "common/worker_threads.h"

namespace scanreport {
namespace {

// Reads `size` bytes at `offset`; false when the file gives fewer.
bool pread_all(int fd, char* out, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const long n = pread_some(fd, out, size, offset);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The size of an open file now, or 0 when it cannot be told.
std::uint64_t size_now(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

}  // namespace

void LogChunk::reserve(std::size_t size) {
  if (size + Padding <= capacity_) return;
  const std::size_t wanted = std::max(size, 2 * capacity_) + Padding;
  buffer_.reset(new char[wanted]);
  capacity_ = wanted - Padding;
}

ReadPlan default_read_plan() {
  ReadPlan plan;
  plan.threads = default_thread_count();
  plan.in_flight = plan.threads > 1 ? 2 * plan.threads + 2 : 1;
  // Each of a span's workers reads every file through a buffer of its own:
  // sixteen keep a year's span within tens of megabytes.
  constexpr unsigned MostWorkers = 16;
  plan.workers = plan.threads > 1 ? std::min(processor_count(), MostWorkers) : 1;
  return plan;
}

void LogSource::add_file(Fd fd, std::uint64_t size) {
  Part part;
  part.fd = std::move(fd);
  part.size = size;
  parts_.push_back(std::move(part));
}

void LogSource::add_stream(std::unique_ptr<StreamPart> stream, bool may_wait) {
  Part part;
  part.stream = std::move(stream);
  part.may_wait = may_wait;
  parts_.push_back(std::move(part));
}

void LogSource::start(const ReadPlan& plan) {
  plan_ = plan;
  plan_.chunk_size = std::max<std::size_t>(plan_.chunk_size, 1);
  workers_ = std::make_unique<WorkerPool>(std::max(plan_.threads, plan_.workers));
  find_region_end();
  region_chunks_ = static_cast<std::size_t>((region_end_ + plan_.chunk_size - 1) / plan_.chunk_size);
  log_offset_ = region_end_;
  // Reading in order goes on where the region ends.
  part_ = 0;
  while (part_ < parts_.size() && !parts_[part_].stream && part_ + 1 < parts_.size() &&
         parts_[part_].start + parts_[part_].size <= region_end_) {
    ++part_;
  }
  part_offset_ = part_ < parts_.size() && !parts_[part_].stream ? region_end_ - parts_[part_].start : 0;
}

// The region is the leading regular files up to the last line feed they hold.
void LogSource::find_region_end() {
  std::uint64_t total = 0;
  for (Part& part : parts_) {
    if (part.stream) break;
    part.start = total;
    total += part.size;
  }
  char tail[1 << 16];
  region_end_ = 0;
  for (std::uint64_t end = total; end > 0;) {
    const std::uint64_t from = end - std::min<std::uint64_t>(sizeof tail, end);
    const auto length = static_cast<std::size_t>(end - from);
    if (!read_region(from, tail, length)) return;
    for (std::size_t i = length; i > 0; --i) {
      if (tail[i - 1] == '\n') {
        region_end_ = from + i;
        return;
      }
    }
    end = from;
  }
}

bool LogSource::read_region(std::uint64_t from, char* out, std::size_t size) const {
  for (const Part& part : parts_) {
    if (part.stream) break;
    if (size == 0) return true;
    const std::uint64_t part_end = part.start + part.size;
    if (from >= part_end) continue;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(size, part_end - from));
    if (!pread_all(part.fd.get(), out, length, from - part.start)) return false;
    out += length;
    from += length;
    size -= length;
  }
  return size == 0;
}

// A chunk of the region: the lines that start in its stretch of bytes. The
// byte before the stretch tells whether a line starts at its first byte,
// and the bytes after it hold the end of the last line that starts in it,
// or enough of it to know it is overlong.
ChunkRead LogSource::read_region_chunk(std::size_t index, LogChunk& chunk) const {
  const std::uint64_t begin = std::uint64_t{index} * plan_.chunk_size;
  const std::uint64_t end = std::min<std::uint64_t>(begin + plan_.chunk_size, region_end_);
  const std::uint64_t from = index == 0 ? 0 : begin - 1;
  const std::uint64_t to = std::min<std::uint64_t>(end + MaxLineLength + 1, region_end_);
  const auto size = static_cast<std::size_t>(to - from);
  chunk.reserve(size);
  if (!read_region(from, chunk.data(), size)) return ChunkRead::Failed;
  std::memset(chunk.data() + size, 0, LogChunk::Padding);
  chunk.offset = from;
  chunk.size = size;
  chunk.stop = static_cast<std::size_t>(end - from);
  chunk.ends_log = false;
  chunk.first = 0;
  if (index != 0) {
    const void* feed = std::memchr(chunk.bytes(), '\n', size);
    chunk.first = feed == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(feed) - chunk.bytes()) + 1;
  }
  return ChunkRead::Chunk;
}

ChunkRead LogSource::read_chunk(std::size_t index, LogChunk& chunk) {
  if (index < region_chunks_) return read_region_chunk(index, chunk);
  if (order_done_) return ChunkRead::End;
  const ChunkRead read = read_next_in_order(chunk);
  if (read != ChunkRead::Chunk) order_done_ = true;
  return read;
}

// True when the last regular file has not shrunk below what it held when
// added, nor below what was read of it: a file cut shorter while it was
// read fails it.
bool LogSource::whole_file_ended() const {
  const Part& last = parts_[part_];
  const std::uint64_t now = size_now(last.fd.get());
  return now >= last.size && now >= part_offset_;
}

// The next bytes in order across the parts: how many, 0 at the end of the
// last part, -1 when reading failed.
long LogSource::read_in_order(char* out, std::size_t size) {
  while (part_ < parts_.size()) {
    Part& part = parts_[part_];
    const bool last = part_ + 1 == parts_.size();
    long n;
    if (part.stream) {
      n = part.stream->read(out, size);
    } else {
      // A file before the last is read as far as it was long when added.
      std::size_t want = size;
      if (!last) want = static_cast<std::size_t>(std::min<std::uint64_t>(size, part.size - part_offset_));
      if (want == 0) {
        n = 0;
      } else {
        n = pread_some(part.fd.get(), out, want, part_offset_);
        if (n == 0 && !last) return -1;  // cut shorter
        if (n > 0) part_offset_ += static_cast<std::uint64_t>(n);
      }
    }
    if (n != 0) return n;
    if (last) {
      if (!part.stream && !whole_file_ended()) return -1;
      return 0;
    }
    ++part_;
    part_offset_ = 0;
  }
  return 0;
}

// A chunk read in order: the bytes carried over from the chunk before, then
// enough to hold a chunk's worth of lines and the end of its last one, or
// more while the source has them at hand. A line without a line feed in the
// last MaxLineLength + 1 bytes read is overlong: it ends the chunk, and the
// rest of it is dropped.
ChunkRead LogSource::read_next_in_order(LogChunk& chunk) {
  // A pipe that has no more at hand ends the chunk as soon as it holds a
  // chunk's worth.
  const std::size_t wanted = plan_.chunk_size + MaxLineLength + 1;
  const std::size_t enough = plan_.chunk_size + MaxLineLength + 1;
  // The carried bytes are at most MaxLineLength, which `wanted` exceeds.
  chunk.reserve(wanted);
  char* data = chunk.data();
  std::size_t filled = carry_.size();
  std::memcpy(data, carry_.data(), filled);
  carry_.clear();
  bool at_end = false;
  while (skipping_) {
    const long n = read_in_order(data, wanted);
    if (n < 0) return ChunkRead::Failed;
    if (n == 0) return ChunkRead::End;
    const void* feed = std::memchr(data, '\n', static_cast<std::size_t>(n));
    if (feed == nullptr) {
      log_offset_ += static_cast<std::uint64_t>(n);
      continue;
    }
    const auto dropped = static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1;
    log_offset_ += dropped;
    filled = static_cast<std::size_t>(n) - dropped;
    std::memmove(data, data + dropped, filled);
    skipping_ = false;
  }
  while (filled < wanted) {
    const std::size_t asked = wanted - filled;
    const long n = read_in_order(data + filled, asked);
    if (n < 0) return ChunkRead::Failed;
    if (n == 0) {
      at_end = true;
      break;
    }
    filled += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked && filled >= enough) break;
  }
  if (filled == 0) return ChunkRead::End;
  std::memset(data + filled, 0, LogChunk::Padding);
  chunk.offset = log_offset_;
  chunk.first = 0;
  chunk.size = filled;
  chunk.stop = filled;
  chunk.ends_log = at_end;
  if (at_end) {
    log_offset_ += filled;
    return ChunkRead::Chunk;
  }
  const void* last_feed = ::memrchr(data, '\n', filled);
  const std::size_t cut = last_feed == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(last_feed) - data) + 1;
  if (filled - cut > MaxLineLength) {
    // The bytes after the last line feed begin an overlong line.
    skipping_ = true;
    log_offset_ += filled;
    return ChunkRead::Chunk;
  }
  carry_.assign(data + cut, filled - cut);
  chunk.size = cut;
  chunk.stop = cut;
  log_offset_ += cut;
  return ChunkRead::Chunk;
}

}  // namespace scanreport
