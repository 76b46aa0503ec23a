#include "common/count_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/descriptor_io.h"
#include "common/web_directory.h"

namespace scanreport {
namespace {

// Writes go out this many bytes at a time.
constexpr std::size_t SpillBuffer = std::size_t{1} << 16;
// A run is read back this many bytes at a time: a day's ending may merge
// a hundred or more of them.
constexpr std::size_t ReadBuffer = std::size_t{16} << 10;

struct RecordHead {
  std::uint32_t length;
  std::int32_t count;
};

// One spilled run read back a buffer at a time; a key stays valid until
// the next call.
class SpilledRun final : public KeySource {
 public:
  SpilledRun(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), at_(offset), end_(offset + size) {}

  bool next(std::string_view& key, std::int32_t& count) override {
    RecordHead head;
    if (!take(reinterpret_cast<char*>(&head), sizeof head)) return false;
    key_.resize(head.length);
    if (!take(key_.data(), head.length)) return false;
    key = key_;
    count = head.count;
    return true;
  }

 private:
  // The next `size` bytes of the run; false past its end or when the file
  // fails to read, which the writer's checks make as good as impossible.
  bool take(char* out, std::size_t size) {
    while (size > 0) {
      if (start_ == buffer_.size()) {
        const std::uint64_t left = end_ - at_;
        if (left == 0) return false;
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, ReadBuffer)));
        const long n = pread_some(fd_, buffer_.data(), buffer_.size(), at_);
        if (n <= 0) return false;
        buffer_.resize(static_cast<std::size_t>(n));
        at_ += static_cast<std::uint64_t>(n);
        start_ = 0;
      }
      const std::size_t piece = std::min(size, buffer_.size() - start_);
      std::memcpy(out, buffer_.data() + start_, piece);
      start_ += piece;
      out += piece;
      size -= piece;
    }
    return true;
  }

  int fd_;
  std::uint64_t at_;
  std::uint64_t end_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::string key_;
};

}  // namespace

bool CountSpill::open_file() {
  fd_.reset(::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd_.is_open()) return true;
  // A file system that has no unnamed files: a temporary's name, gone at once.
  const std::string name = std::string(TemporaryMark) + "spill-" + std::to_string(::getpid());
  fd_.reset(::openat(dir_fd_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_.is_open()) return false;
  ::unlinkat(dir_fd_, name.c_str(), 0);
  return true;
}

bool CountSpill::flush() {
  if (pending_.empty()) return true;
  if (!write_all(fd_.get(), pending_.data(), pending_.size())) return false;
  size_ += pending_.size();
  pending_.clear();
  return true;
}

bool CountSpill::write_run(std::size_t run_set, KeySource& keys) {
  if (failed_ || (!fd_.is_open() && !open_file())) {
    failed_ = true;
    return false;
  }
  const std::uint64_t offset = size_;
  std::string_view key;
  std::int32_t count = 0;
  while (keys.next(key, count)) {
    const RecordHead head{static_cast<std::uint32_t>(key.size()), count};
    pending_.append(reinterpret_cast<const char*>(&head), sizeof head);
    pending_.append(key);
    if (pending_.size() >= SpillBuffer && !flush()) {
      failed_ = true;
      return false;
    }
  }
  if (!flush()) {
    failed_ = true;
    return false;
  }
  extents_.push_back(Extent{run_set, offset, size_ - offset});
  return true;
}

std::vector<std::unique_ptr<KeySource>> CountSpill::runs(std::size_t run_set) const {
  std::vector<std::unique_ptr<KeySource>> sources;
  for (const Extent& extent : extents_) {
    if (extent.run_set == run_set) sources.push_back(std::make_unique<SpilledRun>(fd_.get(), extent.offset, extent.size));
  }
  return sources;
}

}  // namespace scanreport
