#include "common/web_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "common/publication_record.h"

namespace scanreport {
namespace {

// How many links one walk follows, as the kernel allows.
constexpr int MostLinks = 40;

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

Reached reached_by_errno(int error) {
  if (error == ENOENT) return Reached::Missing;
  return error == ENOTDIR ? Reached::NotDirectory : Reached::Other;
}

// Walks `path` from `from` (from "/" when the path is absolute) one
// component at a time and gives, in `at`, the descriptor of what it names,
// opened with O_PATH. A link is opened itself, its owner read from it, and
// its target read from it, so that what is checked is what is followed.
// `last_is_file` lets the last component be other than a directory.
Reached walk(int from, std::string_view path, int& links, Fd& at, bool last_is_file) {
  Fd current(path.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : ::dup(from));
  if (!current.is_open()) return Reached::Other;
  const std::vector<std::string> parts = components_of(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    Fd next(::openat(current.get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.is_open()) return reached_by_errno(errno);
    struct stat status;
    if (::fstat(next.get(), &status) != 0) return Reached::Other;
    if (S_ISLNK(status.st_mode)) {
      if (status.st_uid != 0) return Reached::NotOwnedByRoot;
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
    if (!S_ISDIR(status.st_mode) && !(last && last_is_file)) return Reached::NotDirectory;
    current = std::move(next);
  }
  at = std::move(current);
  return Reached::Yes;
}

bool is_leftover(std::string_view name) {
  return name.starts_with('.') &&
         (name.find(TemporaryMark) != std::string_view::npos || name.find(KeptMark) != std::string_view::npos);
}

// Opens the lock directory, making it when missing: a directory of the
// caller's own that nobody else may open. One that another user made is
// refused, whatever its mode, since they may hold files in it open.
Fd open_lock_dir(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos || slash + 1 == text.size()) return Fd();
  Directory parent;
  if (parent.open(slash == 0 ? "/" : text.substr(0, slash)) != Reached::Yes) return Fd();
  const std::string name = text.substr(slash + 1);
  if (::mkdirat(parent.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
  Fd dir(::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.is_open()) return Fd();
  struct stat status;
  if (::fstat(dir.get(), &status) != 0 || status.st_uid != ::geteuid()) return Fd();
  if ((status.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) return Fd();
  return dir;
}

// Takes the lock of `fd`, trying again at growing intervals until `wait`
// has passed: a blocking flock could not be bounded without a signal.
Locked take_lock(int fd, std::chrono::seconds wait) {
  using namespace std::chrono;
  const steady_clock::time_point deadline = steady_clock::now() + wait;
  milliseconds pause(2);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Locked::Yes;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Locked::Unusable;
    const steady_clock::time_point now = steady_clock::now();
    if (now >= deadline) return Locked::TimedOut;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, milliseconds(100));
  }
}

}  // namespace

std::string day_lock_name(const std::string& day) { return "traffic-" + day; }

Reached Directory::open(const std::string& path) {
  path_ = path;
  int links = 0;
  Fd at;
  const Reached reached = walk(-1, path, links, at, false);
  if (reached != Reached::Yes) return reached;
  // A descriptor that may be locked and synced, of the very directory walked to.
  fd_.reset(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd_.is_open() ? Reached::Yes : Reached::Other;
}

Locked Directory::lock(const WebTree& tree, const std::string& name) {
  const std::string file = name + ".lock";
  lock_path_ = tree.lock_dir + file;
  if (lock_fd_.is_open()) return Locked::Yes;
  const Fd dir(open_lock_dir(tree.lock_dir));
  if (!dir.is_open()) return Locked::Unusable;
  Fd lock(::openat(dir.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock.is_open()) return Locked::Unusable;
  struct stat status;
  if (::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return Locked::Unusable;
  }
  const Locked taken = take_lock(lock.get(), std::chrono::seconds(tree.lock_wait_seconds));
  if (taken != Locked::Yes) return taken;
  lock_fd_ = std::move(lock);
  if (recover_publication(fd_.get()) == Recovery::Failed || !remove_leftovers()) return Locked::Unrecovered;
  return Locked::Yes;
}

bool Directory::remove_leftovers() const {
  Fd listing_fd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd.is_open()) return false;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return false;
  listing_fd.release();  // closedir closes it
  std::vector<std::string> leftovers;
  // readdir tells its end from an error only by errno.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_leftover(entry->d_name)) leftovers.emplace_back(entry->d_name);
  }
  const bool listed = errno == 0;
  ::closedir(listing);
  if (!listed) return false;
  for (const std::string& name : leftovers) {
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) return false;
  }
  return true;
}

bool Directory::sync() const { return ::fsync(fd_.get()) == 0; }

bool Directory::make_directory(const std::string& name) const {
  if (::mkdirat(fd_.get(), name.c_str(), 0755) != 0) return errno == EEXIST;
  // The umask may have taken bits that the web server needs.
  const Fd made(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.is_open() || ::fchmod(made.get(), 0755) != 0) return false;
  return sync();
}

Reached Directory::open_for_reading(const std::string& name, Fd& fd) const {
  fd.reset();
  int links = 0;
  Fd at;
  const Reached reached = walk(fd_.get(), name, links, at, true);
  if (reached == Reached::Missing) return Reached::Yes;
  if (reached != Reached::Yes) return reached;
  struct stat status;
  if (::fstat(at.get(), &status) != 0) return Reached::Other;
  // What is no regular file is passed over: a FIFO would block the run.
  if (!S_ISREG(status.st_mode)) return Reached::Yes;
  if (status.st_uid != 0) return Reached::NotOwnedByRoot;
  if (status.st_nlink != 1) return Reached::Linked;
  // Reopened through /proc to read it: the very file checked.
  const std::string self = "/proc/self/fd/" + std::to_string(at.get());
  fd.reset(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return fd.is_open() ? Reached::Yes : Reached::Other;
}

}  // namespace scanreport
