#include "scanlog/log_reader.h"

#include "common/mapping_guard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace scanreport {
namespace {

constexpr std::size_t BufferSize = 1 << 20;

std::size_t page_size() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t round_up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

// A window must hold a whole line of the longest length that is read, and
// its line feed, wherever in its first page that line starts.
std::size_t usable_window(std::size_t requested) {
  const std::size_t page = page_size();
  return std::max(round_up(requested, page), 2 * page + round_up(MaxLineLength + 1, page));
}

}  // namespace

LogReader::~LogReader() {
  unmap();
  if (fd_ >= 0) ::close(fd_);
}

bool LogReader::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat status;
  if (window_ != 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    mapping_ = true;
    cut_ = false;
    file_size_ = static_cast<std::uint64_t>(status.st_size);
    window_ = usable_window(window_);
    return true;
  }
  return switch_to_buffer(0, {});
}

bool LogReader::refill(std::string_view& line, LineStatus& status) {
  if (mapping_ && next_window()) return true;
  if (fd_ < 0 || mapping_) return false;
  return fill_buffer(line, status);
}

// Maps the window that holds the rest of the current line, or for an
// overlong one what follows the bytes scanned. At the end of the mapped
// size, or when mapping fails, the buffer takes over and this gives false.
bool LogReader::next_window() {
  if (cut_) {
    failed_ = true;
    at_end_ = true;
    mapping_ = false;
    unmap();
    return false;
  }
  if (!overlong_ && end_ - line_ > MaxLineLength) overlong_ = true;
  const std::uint64_t scanned = map_offset_ + end_;
  const std::string_view pending =
      overlong_ || data_ == nullptr ? std::string_view() : std::string_view(data_ + line_, end_ - line_);
  if (scanned >= file_size_) {
    switch_to_buffer(scanned, pending);
    return false;
  }

  const std::uint64_t keep = overlong_ ? scanned : scanned - pending.size();
  const std::uint64_t start = keep / page_size() * page_size();
  unmap();
  if (!map_window(start)) {
    switch_to_buffer(keep, {});
    return false;
  }
  line_ = static_cast<std::size_t>(keep - start);
  load_block(static_cast<std::size_t>(scanned - start));
  return true;
}

bool LogReader::map_window(std::uint64_t offset) {
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(window_, file_size_ - offset));
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(offset));
  if (map == MAP_FAILED) return false;
  if (!guard_mapping(map, length, cut_)) {
    ::munmap(map, length);
    return false;
  }
  ::madvise(map, length, MADV_SEQUENTIAL);
  map_ = map;
  map_length_ = length;
  map_offset_ = offset;
  data_ = static_cast<const char*>(map);
  end_ = length;
  return true;
}

void LogReader::unmap() {
  if (map_ != nullptr) {
    unguard_mapping(map_);
    ::munmap(map_, map_length_);
  }
  map_ = nullptr;
  data_ = nullptr;
}

// From here on the buffer reads the log from `offset`, starting with the
// bytes of the pending line. False when the log cannot be positioned there.
bool LogReader::switch_to_buffer(std::uint64_t offset, std::string_view pending) {
  if (!buffer_) buffer_ = std::make_unique<char[]>(BufferSize);
  if (!pending.empty()) std::memcpy(buffer_.get(), pending.data(), pending.size());
  const bool was_mapping = mapping_;
  mapping_ = false;
  unmap();
  data_ = buffer_.get();
  line_ = 0;
  end_ = pending.size();
  block_ = end_;
  bits_ = 0;
  if (was_mapping && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    failed_ = true;
    at_end_ = true;
    return false;
  }
  return true;
}

// Keeps the pending line's bytes at the front of the buffer and reads more
// after them.
bool LogReader::fill_buffer(std::string_view& line, LineStatus& status) {
  status = LineStatus::End;
  if (at_end_) return false;
  std::size_t keep = overlong_ ? 0 : end_ - line_;
  if (keep > MaxLineLength) {
    overlong_ = true;
    keep = 0;
  }
  char* buffer = buffer_.get();
  if (keep > 0 && line_ > 0) std::memmove(buffer, buffer + line_, keep);
  line_ = 0;
  end_ = keep;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer + end_, BufferSize - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      load_block(keep);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    at_end_ = true;
    if (n < 0) {
      failed_ = true;
    } else if (overlong_) {
      overlong_ = false;
      status = LineStatus::Overlong;
    } else if (keep > 0) {
      line = std::string_view(buffer, keep);
      line_ = end_;
      status = LineStatus::Line;
    }
    return false;
  }
}

// Passes over the lines that end in the current block while they match.
// False when it stopped at a line that does not.
bool LogReader::skip_in_block(const LinePrefix& prefix, std::size_t& passed) {
  while (bits_ != 0) {
    const std::size_t feed = block_ + static_cast<std::size_t>(std::countr_zero(bits_));
    if (feed - line_ > MaxLineLength || line_ + 16 > end_ || !prefix.matches(data_ + line_)) return false;
    bits_ &= bits_ - 1;
    line_ = feed + 1;
    ++passed;
  }
  return true;
}

// At most two lines end in most blocks, so a block's lines are checked
// without a branch per line; a block that ends three, or one with a line
// that fails, goes line by line. Blocks are taken only while the 16 bytes
// after each of their line feeds are at hand.
std::size_t LogReader::skip_lines(const LinePrefix& prefix) {
  std::size_t passed = 0;
  if (overlong_ || !skip_in_block(prefix, passed)) return passed;
  constexpr std::uint64_t Top = std::uint64_t{1} << 63;
  for (std::size_t block = block_ + MaskBlock; block + MaskBlock + 16 <= end_; block += MaskBlock) {
    if (block + PrefetchDistance < end_) prefetch(data_ + block + PrefetchDistance);
    const std::uint64_t bits = byte_mask(data_ + block, '\n');
    const std::uint64_t rest = bits & (bits - 1);
    const std::size_t first = block + static_cast<std::size_t>(std::countr_zero(bits | Top));
    const std::size_t second = block + static_cast<std::size_t>(std::countr_zero(rest | Top));
    const bool first_ok = bits == 0 || (first - line_ <= MaxLineLength && prefix.matches(data_ + line_));
    const bool second_ok = rest == 0 || (second - first - 1 <= MaxLineLength && prefix.matches(data_ + first + 1));
    block_ = block;
    if (!first_ok || !second_ok || (rest & (rest - 1)) != 0) {
      bits_ = bits;
      if (!skip_in_block(prefix, passed)) return passed;
      continue;
    }
    passed += (bits != 0) + (rest != 0);
    line_ = rest != 0 ? second + 1 : bits != 0 ? first + 1 : line_;
  }
  return passed;
}

LogRegion LogReader::ahead_in_chunks(std::size_t chunk_size) const {
  if (!mapping_ || failed() || overlong_ || plan_.threads < 2) return {};
  const std::uint64_t here = map_offset_ + line_;
  if (here >= file_size_ || file_size_ - here <= chunk_size) return {};
  return whole_lines_region(fd_, here, file_size_, chunk_size);
}

void LogReader::restart_at(std::uint64_t offset) {
  if (!mapping_) return;
  overlong_ = false;
  bits_ = 0;
  if (offset >= file_size_) {
    switch_to_buffer(offset, {});
    return;
  }
  const std::uint64_t start = offset / page_size() * page_size();
  unmap();
  if (!map_window(start)) {
    switch_to_buffer(offset, {});
    return;
  }
  line_ = static_cast<std::size_t>(offset - start);
  load_block(line_);
}

void copy_line(std::string_view line, LineBuffer& buffer) {
  const void* nul = std::memchr(line.data(), '\0', line.size());
  const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - line.data())
                                 : line.size();
  std::memcpy(buffer.data(), line.data(), length);
  buffer[length] = '\0';
}

}  // namespace scanreport
