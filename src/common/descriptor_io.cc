/*
 * Wraps read, pread and write so that a call interrupted by a signal is made again.
 */
#include "common/descriptor_io.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace scanreport {

long read_some(int fd, char* out, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, out, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

long pread_some(int fd, char* out, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than asked: after 3 of 10, the loop goes on with the remaining
    // 7.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace scanreport
