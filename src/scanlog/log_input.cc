#include "scanlog/log_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace scanreport {
namespace {

// A pipe, a FIFO or anything else read once from its start.
class FdStream : public StreamPart {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  ~FdStream() override { ::close(fd_); }
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  long read(char* out, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, out, size);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  }

 private:
  int fd_;
};

}  // namespace

bool open_log(const std::string& path, const ReadPlan& plan, LogSource& source) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return false;
  }
  if (S_ISREG(status.st_mode)) {
    source.add_file(fd, static_cast<std::uint64_t>(status.st_size));
  } else {
    source.add_stream(std::make_unique<FdStream>(fd));
  }
  source.start(plan);
  return true;
}

}  // namespace scanreport
