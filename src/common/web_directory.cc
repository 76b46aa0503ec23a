#include "common/web_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace scanreport {
namespace {

// How many links one walk follows, as the kernel allows.
constexpr int MostLinks = 40;

// An open descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::vector<std::string> components_of(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

Reached reached_by_errno(int error) { return error == ENOENT ? Reached::Missing : Reached::Other; }

// Walks `path` from `from` (from "/" when the path is absolute) one
// component at a time and gives, in `at`, the descriptor of what it names,
// opened with O_PATH. A link is opened itself, its owner read from it, and
// its target read from it, so that what is checked is what is followed.
// `last_is_file` lets the last component be other than a directory.
Reached walk(int from, std::string_view path, int& links, Fd& at, bool last_is_file) {
  Fd current(path.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : ::dup(from));
  if (current.get() < 0) return Reached::Other;
  const std::vector<std::string> parts = components_of(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    Fd next(::openat(current.get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return reached_by_errno(errno);
    struct stat status;
    if (::fstat(next.get(), &status) != 0) return Reached::Other;
    if (S_ISLNK(status.st_mode)) {
      if (status.st_uid != 0) return Reached::NotRoots;
      if (++links > MostLinks) return Reached::Other;
      char target[4096];
      const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return Reached::Other;
      Fd followed;
      const Reached through =
          walk(current.get(), std::string_view(target, static_cast<std::size_t>(n)), links, followed, last && last_is_file);
      if (through != Reached::Yes) return through;
      next = std::move(followed);
      if (::fstat(next.get(), &status) != 0) return Reached::Other;
    }
    if (!S_ISDIR(status.st_mode) && !(last && last_is_file)) return Reached::Other;
    current = std::move(next);
  }
  at = std::move(current);
  return Reached::Yes;
}

bool is_leftover(std::string_view name) {
  return name.starts_with('.') &&
         (name.find(TemporaryMark) != std::string_view::npos || name.find(KeptMark) != std::string_view::npos);
}

}  // namespace

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

Reached Directory::open(const std::string& path) {
  path_ = path;
  int links = 0;
  Fd at;
  const Reached reached = walk(-1, path, links, at, false);
  if (reached != Reached::Yes) return reached;
  // A descriptor that may be locked and synced, of the very directory walked to.
  fd_ = ::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd_ >= 0 ? Reached::Yes : Reached::Other;
}

bool Directory::lock() {
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  remove_leftovers();
  return true;
}

void Directory::remove_leftovers() const {
  const int listing_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_leftover(entry->d_name)) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : leftovers) ::unlinkat(fd_, name.c_str(), 0);
}

bool Directory::sync() const { return ::fsync(fd_) == 0; }

bool Directory::make_directory(const std::string& name) const {
  if (::mkdirat(fd_, name.c_str(), 0755) == 0) return sync();
  return errno == EEXIST;
}

Reached Directory::open_for_reading(const std::string& name, int& fd) const {
  fd = -1;
  int links = 0;
  Fd at;
  const Reached reached = walk(fd_, name, links, at, true);
  if (reached == Reached::Missing) return Reached::Yes;
  if (reached != Reached::Yes) return reached;
  struct stat status;
  if (::fstat(at.get(), &status) != 0) return Reached::Other;
  // What is no regular file is passed over: a FIFO would block the run.
  if (!S_ISREG(status.st_mode)) return Reached::Yes;
  if (status.st_uid != 0) return Reached::NotRoots;
  // Reopened through /proc to read it: the very file checked.
  const std::string self = "/proc/self/fd/" + std::to_string(at.get());
  fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  return fd >= 0 ? Reached::Yes : Reached::Other;
}

}  // namespace scanreport
