/*
 * A negative value means nothing is held, so neither call closes a descriptor then.
 */
#include "common/fd.h"

#include <unistd.h>

namespace scanreport {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Fd::close() {
  if (fd_ < 0) return true;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  return closed;
}

}  // namespace scanreport
