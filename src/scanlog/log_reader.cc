#include "scanlog/log_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace scanreport {
namespace {

constexpr std::size_t BufferSize = 1 << 20;

}  // namespace

LogReader::~LogReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LogReader::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  buffer_ = std::make_unique<char[]>(BufferSize);
  return true;
}

// Moves the unread bytes to the front and reads more after them. False at
// the end of the log or at a read error.
bool LogReader::fill() {
  if (at_end_ || fd_ < 0) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.get() + end_, BufferSize - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed_ = true;
    at_end_ = true;
    return false;
  }
}

LineStatus LogReader::skip_rest_of_line() {
  for (;;) {
    const char* start = buffer_.get() + begin_;
    const void* newline = std::memchr(start, '\n', end_ - begin_);
    if (newline != nullptr) {
      begin_ += static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1;
      return LineStatus::Overlong;
    }
    begin_ = end_ = 0;
    if (!fill()) return failed_ ? LineStatus::End : LineStatus::Overlong;
  }
}

LineStatus LogReader::next(std::string_view& line) {
  for (;;) {
    const char* start = buffer_ ? buffer_.get() + begin_ : nullptr;
    const std::size_t available = end_ - begin_;
    const void* newline = available ? std::memchr(start, '\n', available) : nullptr;
    if (newline != nullptr) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
      begin_ += length + 1;
      if (length > MaxLineLength) return LineStatus::Overlong;
      line = std::string_view(start, length);
      return LineStatus::Line;
    }
    if (available > MaxLineLength) return skip_rest_of_line();
    if (!fill()) {
      if (failed_ || begin_ == end_) return LineStatus::End;
      line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      begin_ = end_;
      return LineStatus::Line;
    }
  }
}

void copy_line(std::string_view line, LineBuffer& buffer) {
  const void* nul = std::memchr(line.data(), '\0', line.size());
  const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - line.data())
                                 : line.size();
  std::memcpy(buffer.data(), line.data(), length);
  buffer[length] = '\0';
}

}  // namespace scanreport
