#include "common/output_file.h"

#include "common/descriptor_io.h"
#include "common/web_directory.h"
#include "common/worker_threads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace scanreport {

// Writes the buffers it is handed to a descriptor, one at a time, on a
// thread of its own.
class BehindWriter {
 public:
  explicit BehindWriter(int fd) : fd_(fd) {}
  ~BehindWriter() { stop(); }
  BehindWriter(const BehindWriter&) = delete;
  BehindWriter& operator=(const BehindWriter&) = delete;

  bool start() {
    return thread_.start([this] { run(); });
  }
  // Waits until the buffer handed before is written; false once a write
  // failed.
  bool wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pending_; });
    return !failed_;
  }
  // Hands over `size` bytes at `data`, which stay unchanged until wait
  // returns. The write handed before must have been waited for.
  void hand(const char* data, std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      data_ = data;
      size_ = size;
      pending_ = true;
    }
    changed_.notify_all();
  }
  // Waits for the last write and ends the thread; false once a write failed.
  bool stop() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !pending_; });
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    return !failed_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return pending_ || stopping_; });
      if (!pending_) return;
      const char* data = data_;
      const std::size_t size = size_;
      lock.unlock();
      const bool written = write_all(fd_, data, size);
      lock.lock();
      if (!written) failed_ = true;
      pending_ = false;
      changed_.notify_all();
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool pending_ = false;
  bool stopping_ = false;
  bool failed_ = false;
  WorkerThread thread_;
};

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() { discard(); }

namespace {

// A new page is 0644 and root's, whatever the umask; a page that replaces
// another keeps its mode, less write for group and others (and the set-id
// bits), and its owner and group: an administrator who gave the pages to
// the web server's group keeps that choice.
bool give_mode(int fd, const struct stat* replaced) {
  if (replaced == nullptr) return ::fchmod(fd, 0644) == 0;
  // The mode first, while the file is still root's: changing it afterwards
  // would need more than the right to give it away.
  if (::fchmod(fd, replaced->st_mode & 0755) != 0) return false;
  return ::fchown(fd, replaced->st_uid, replaced->st_gid) == 0;
}

}  // namespace

bool OutputFile::open(const Directory& dir, std::string name) {
  discard();
  struct stat target;
  const bool exists = ::fstatat(dir.fd(), name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(target.st_mode)) return false;
  // A link planted at the name is replaced as if nothing were there.
  const struct stat* replaced = exists && S_ISREG(target.st_mode) ? &target : nullptr;
  const std::string stem = "." + name + TemporaryMark + std::to_string(::getpid()) + "-";
  // The process id keeps runs apart; the attempt number, two files of one
  // run that are open for the same target at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + std::to_string(attempt);
    const int fd = ::openat(dir.fd(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0 && !give_mode(fd, replaced)) {
      ::close(fd);
      ::unlinkat(dir.fd(), candidate.c_str(), 0);
      return false;
    }
    if (fd >= 0) {
      fd_ = fd;
      dir_ = &dir;
      path_ = dir.path() + "/" + name;
      name_ = std::move(name);
      temp_name_ = std::move(candidate);
      failed_ = false;
      finished_ = false;
      used_ = 0;
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(BufferSize);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::open(std::string path) {
  const std::size_t slash = path.rfind('/');
  auto dir = std::make_unique<Directory>();
  if (dir->open(slash == std::string::npos ? "." : path.substr(0, slash)) != Reached::Yes) return false;
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!open(*dir, name)) return false;
  own_dir_ = std::move(dir);
  path_ = std::move(path);
  return true;
}

void OutputFile::write_behind() {
  if (fd_ < 0 || behind_) return;
  auto writer = std::make_unique<BehindWriter>(fd_);
  if (!writer->start()) return;
  behind_ = std::move(writer);
  behind_buffer_ = std::make_unique_for_overwrite<char[]>(BufferSize);
}

bool OutputFile::caught_up() { return !behind_ || behind_->wait(); }

void OutputFile::stop_behind() {
  if (!behind_) return;
  if (!behind_->stop()) failed_ = true;
  behind_.reset();
  behind_buffer_.reset();
}

void OutputFile::flush_buffer() {
  if (used_ > 0 && !failed_) {
    if (!caught_up()) {
      failed_ = true;
    } else if (behind_) {
      std::swap(buffer_, behind_buffer_);
      behind_->hand(behind_buffer_.get(), used_);
    } else if (!write_all(fd_, buffer_.get(), used_)) {
      failed_ = true;
    }
  }
  used_ = 0;
}

void OutputFile::write(std::string_view text) {
  if (fd_ < 0 || failed_) return;
  if (text.size() > BufferSize - used_) {
    flush_buffer();
    if (text.size() >= BufferSize) {
      if (!caught_up()) failed_ = true;
      if (!failed_ && !write_all(fd_, text.data(), text.size())) failed_ = true;
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

char* OutputFile::reserve(std::size_t size) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(BufferSize);
  if (size > BufferSize - used_) flush_buffer();
  return buffer_.get() + used_;
}

void OutputFile::commit(const char* end) {
  if (fd_ < 0 || failed_) return;
  used_ = static_cast<std::size_t>(end - buffer_.get());
}

void OutputFile::write(char c) {
  if (fd_ < 0 || failed_) return;
  if (used_ == BufferSize) flush_buffer();
  buffer_[used_++] = c;
}

void OutputFile::write_number(std::int64_t number) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

bool OutputFile::finish() {
  if (finished_) return !failed_;
  if (fd_ < 0) return false;
  flush_buffer();
  stop_behind();
  if (!failed_ && ::fsync(fd_) != 0) failed_ = true;
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  finished_ = true;
  buffer_.reset();
  return !failed_;
}

bool OutputFile::publish() {
  OutputFile* self[] = {this};
  return publish_together(self) == nullptr;
}

void OutputFile::discard() {
  stop_behind();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_name_.empty() && dir_ != nullptr) {
    ::unlinkat(dir_->fd(), temp_name_.c_str(), 0);
    temp_name_.clear();
  }
  finished_ = false;
  used_ = 0;
}

namespace {

// Keeps the earlier target aside under a hidden name, as a second link to
// it: false when it cannot be, such as a target that may not be linked.
bool keep_earlier(int dir, const std::string& name, std::string& kept) {
  kept = "." + name + KeptMark + std::to_string(::getpid());
  ::unlinkat(dir, kept.c_str(), 0);
  if (::linkat(dir, name.c_str(), dir, kept.c_str(), 0) == 0) return true;
  const bool no_target = errno == ENOENT;
  kept.clear();
  return no_target;
}

}  // namespace

const OutputFile* publish_together(std::span<OutputFile* const> files) {
  const auto discard_all = [&] {
    for (OutputFile* file : files) file->discard();
  };
  for (OutputFile* file : files) {
    if (!file->finish() || file->dir_ == nullptr) {
      discard_all();
      return file;
    }
  }
  const int dir = files.empty() ? -1 : files.front()->dir_->fd();
  const auto forget_kept = [&] {
    for (OutputFile* file : files) {
      if (!file->kept_name_.empty()) ::unlinkat(dir, file->kept_name_.c_str(), 0);
      file->kept_name_.clear();
    }
  };
  for (OutputFile* file : files) {
    if (!keep_earlier(dir, file->name_, file->kept_name_)) {
      forget_kept();
      discard_all();
      return file;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    OutputFile* file = files[i];
    if (::renameat(dir, file->temp_name_.c_str(), dir, file->name_.c_str()) == 0) {
      file->temp_name_.clear();
      continue;
    }
    // Puts back what was replaced: the earlier file, or none where none
    // was. An earlier file that cannot be put back stays where it was kept.
    for (std::size_t back = 0; back < i; ++back) {
      OutputFile* replaced = files[back];
      if (replaced->kept_name_.empty()) {
        ::unlinkat(dir, replaced->name_.c_str(), 0);
      } else {
        ::renameat(dir, replaced->kept_name_.c_str(), dir, replaced->name_.c_str());
        replaced->kept_name_.clear();
      }
    }
    file->failed_ = true;
    forget_kept();
    discard_all();
    files.front()->dir_->sync();
    return file;
  }
  const bool synced = files.front()->dir_->sync();
  forget_kept();
  for (OutputFile* file : files) file->finished_ = false;
  return synced ? nullptr : files.front();
}

}  // namespace scanreport
