#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>


namespace scanreport {
namespace {

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(std::string path) {
  discard();
  struct stat target;
  if (::lstat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return false;

  const std::string stem = directory_of(path) + "." + base_of(path) + ".tmp-" +
                           std::to_string(::getpid()) + "-";
  // The process id keeps concurrent runs apart; the attempt number, two
  // files of one run that are open for the same target at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + std::to_string(attempt);
    // Mode 0666 is narrowed by the umask, as a plain creation of the target would be.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      fd_ = fd;
      path_ = std::move(path);
      temp_path_ = std::move(candidate);
      failed_ = false;
      finished_ = false;
      used_ = 0;
      if (!buffer_) buffer_ = std::make_unique<char[]>(BufferSize);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void OutputFile::flush_buffer() {
  if (used_ > 0 && !failed_ && !write_all(fd_, buffer_.get(), used_)) failed_ = true;
  used_ = 0;
}

void OutputFile::write(std::string_view text) {
  if (fd_ < 0 || failed_) return;
  if (text.size() > BufferSize - used_) {
    flush_buffer();
    if (text.size() >= BufferSize) {
      if (!failed_ && !write_all(fd_, text.data(), text.size())) failed_ = true;
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

char* OutputFile::reserve(std::size_t size) {
  if (!buffer_) buffer_ = std::make_unique<char[]>(BufferSize);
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
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  finished_ = true;
  return !failed_;
}

bool OutputFile::publish() {
  if (!finish()) {
    discard();
    return false;
  }
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    failed_ = true;
    discard();
    return false;
  }
  temp_path_.clear();
  finished_ = false;
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  finished_ = false;
  used_ = 0;
}

const OutputFile* publish_together(std::span<OutputFile* const> files) {
  const OutputFile* failure = nullptr;
  for (OutputFile* file : files) {
    if (!file->finish() && failure == nullptr) failure = file;
  }
  if (failure != nullptr) {
    for (OutputFile* file : files) file->discard();
    return failure;
  }
  for (OutputFile* file : files) {
    if (!file->publish() && failure == nullptr) failure = file;
  }
  if (failure != nullptr) {
    for (OutputFile* file : files) file->discard();
  }
  return failure;
}

}  // namespace scanreport
