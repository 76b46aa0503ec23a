#include "scanlog/log_chunks.h"

#include "common/worker_threads.h"
#include "common/mapping_guard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace scanreport {
namespace {

constexpr unsigned MostThreads = 8;
constexpr std::size_t ReleaseStep = std::size_t{2} << 20;

std::uint64_t page_bytes() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

// Reads `size` bytes at `offset`; false when the log gives fewer.
bool read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

ChunkPlan default_chunk_plan() {
  ChunkPlan plan;
  plan.threads = std::min(processor_count(), MostThreads);
  plan.in_flight = plan.threads + 2;
  return plan;
}

LogRegion whole_lines_region(int fd, std::uint64_t begin, std::uint64_t size, std::size_t chunk_size) {
  LogRegion region{fd, begin, begin, std::max<std::size_t>(chunk_size, 1)};
  char tail[1 << 16];
  for (std::uint64_t end = size; end > begin;) {
    const std::uint64_t from = end - std::min<std::uint64_t>(sizeof tail, end - begin);
    const auto length = static_cast<std::size_t>(end - from);
    if (!read_at(fd, tail, length, from)) return region;
    for (std::size_t i = length; i > 0; --i) {
      if (tail[i - 1] == '\n') {
        region.end = from + i;
        return region;
      }
    }
    end = from;
  }
  return region;
}

RegionMapping::~RegionMapping() {
  if (base_ == nullptr) return;
  unguard_mapping(base_);
  ::munmap(const_cast<char*>(base_), length_);
}

bool RegionMapping::map(const LogRegion& region) {
  const std::uint64_t page = page_bytes();
  const std::uint64_t start = region.begin / page * page;
  const auto length = static_cast<std::size_t>(region.end - start);
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, region.fd, static_cast<off_t>(start));
  if (map == MAP_FAILED) return false;
  if (!guard_mapping(map, length, cut_)) {
    ::munmap(map, length);
    return false;
  }
  region_ = region;
  base_ = static_cast<const char*>(map);
  base_offset_ = start;
  length_ = length;
  return true;
}

LogChunk take_chunk(const RegionMapping& mapping, std::size_t index) {
  const LogRegion& region = mapping.region();
  LogChunk chunk;
  chunk.index = index;
  chunk.begin = region.begin + std::uint64_t{index} * region.chunk_size;
  chunk.end = std::min<std::uint64_t>(chunk.begin + region.chunk_size, region.end);
  // The byte before the chunk tells whether a line starts at its first byte.
  chunk.from = index == 0 ? chunk.begin : chunk.begin - 1;
  const std::uint64_t to = std::min<std::uint64_t>(chunk.end + MaxLineLength + 1, region.end);
  chunk.bytes = mapping.at(chunk.from);
  chunk.size = static_cast<std::size_t>(to - chunk.from);
  // The pages come in as they are read: bringing them in with one call
  // would hold up every thread that maps or unmaps memory meanwhile.
  if (index != 0) {
    const void* feed = std::memchr(chunk.bytes, '\n', chunk.size);
    chunk.first = feed == nullptr ? chunk.size : static_cast<std::size_t>(static_cast<const char*>(feed) - chunk.bytes) + 1;
  }
  return chunk;
}

void RegionMapping::release_before(std::uint64_t offset) {
  const std::size_t page = page_bytes();
  const std::size_t upto = static_cast<std::size_t>(offset - base_offset_) / page * page;
  // Pages are let go in large steps: each step interrupts every worker.
  if (upto < released_ + ReleaseStep) return;
  ::madvise(const_cast<char*>(base_) + released_, upto - released_, MADV_DONTNEED);
  released_ = upto;
}


void RegionMapping::release(std::uint64_t from, std::uint64_t to) const {
  const std::uint64_t page = page_bytes();
  const std::uint64_t first = (from - base_offset_ + page - 1) / page * page;
  const std::uint64_t last = (to - base_offset_) / page * page;
  if (last > first) ::madvise(const_cast<char*>(base_) + first, static_cast<std::size_t>(last - first), MADV_DONTNEED);
}

bool run_over_region(const LogRegion& region, const ChunkPlan& plan,
                     const std::function<void(unsigned, const LogChunk&, std::size_t)>& work,
                     const std::function<bool(std::size_t, bool)>& consume) {
  RegionMapping mapping;
  if (!mapping.map(region)) return false;
  // Written by a slot's worker before it is done, read by the consumer after.
  std::vector<char> cut(std::max<std::size_t>(plan.in_flight, 1), 0);
  return run_in_order(
      region.chunk_count(), plan.threads, plan.in_flight,
      [&](unsigned worker, std::size_t index, std::size_t slot) {
        const LogChunk chunk = take_chunk(mapping, index);
        work(worker, chunk, slot);
        cut[slot] = mapping.was_cut();
        // Only this chunk reads its inner pages; the consumer lets the rest go.
        mapping.release(chunk.begin, chunk.end);
      },
      [&](std::size_t index, std::size_t slot) {
        // Chunks before this one are done, and this one reads nothing
        // before its first byte's predecessor.
        const std::uint64_t begin = region.begin + std::uint64_t{index} * region.chunk_size;
        mapping.release_before(index == 0 ? begin : begin - 1);
        return consume(slot, cut[slot] != 0);
      });
}

}  // namespace scanreport
