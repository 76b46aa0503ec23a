#include "scanlog/log_input.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>

#include "common/descriptor_io.h"
#include "scanlog/line_dates.h"
#include "scanlog/log_decoders.h"

namespace scanreport {
namespace {

// One file of the log, open, and what it holds.
struct OpenPart {
  Fd fd;
  bool regular = false;
  std::uint64_t size = 0;
  uid_t owner = 0;
  LogFormat format = LogFormat::Plain;
  std::string peeked;  // bytes already read from a stream to tell its format

};

// Reads up to `size` bytes of a stream's start, less only at its end or
// on an error.
std::string peek(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const long n = read_some(fd, bytes.data() + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

bool open_part(const std::string& path, OpenPart& part) {
  part.fd.reset(path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!part.fd.is_open()) return false;
  struct stat status;
  if (::fstat(part.fd.get(), &status) != 0) return false;
  // A device could feed the report without end, and a directory holds no lines.
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISDIR(status.st_mode)) return false;
  part.regular = S_ISREG(status.st_mode);
  part.owner = status.st_uid;
  if (part.regular) {
    part.size = static_cast<std::uint64_t>(status.st_size);
    char magic[MagicSize];
    const long n = pread_some(part.fd.get(), magic, sizeof magic, 0);
    if (n < 0) return false;
    part.format = format_of(std::string_view(magic, static_cast<std::size_t>(n)));
  } else {
    part.peeked = peek(part.fd.get(), MagicSize);
    part.format = format_of(part.peeked);
  }
  return true;
}

// Hands an open part to the source, which then owns it.
void add_part(OpenPart& part, LogSource& source) {
  if (part.regular && part.format == LogFormat::Plain) {
    source.add_file(std::move(part.fd), part.size);
  } else {
    source.add_stream(open_stream(std::move(part.fd), part.format, part.peeked), !part.regular);
  }
}

// An empty stream, for a log that is missing.
class NoStream : public StreamPart {
 public:
  long read(char*, std::size_t) override { return 0; }
};

// Who may own a rotated file: root, or the owner of the log.
struct Owners {
  uid_t log_owner = 0;
  bool allows(uid_t uid) const { return uid == 0 || uid == log_owner; }
};

// A rotated file, opened when reading reaches it and closed at its end, so
// that no more than one is open at a time. A file that cannot be read is
// passed over, and what it gave up to then stays, ended by a line feed.
class RotatedStream : public StreamPart {
 public:
  RotatedStream(RotatedFile file, Owners owners, std::shared_ptr<LogRotation> rotation)
      : file_(std::move(file)), owners_(owners), rotation_(std::move(rotation)) {}

  long read(char* out, std::size_t size) override {
    if (done_) return 0;
    if (!inner_ && !open_file()) return end_passed_over(out);
    const long n = inner_->read(out, size);
    if (n < 0) return end_passed_over(out);
    if (n == 0) {
      inner_.reset();
      done_ = true;
      return 0;
    }
    after_feed_ = out[n - 1] == '\n';
    return n;
  }

 private:
  bool open_file() {
    Fd fd(::open(file_.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.is_open()) {
      // One that logrotate removed since it was listed has simply gone.
      gone_ = errno == ENOENT;
      return false;
    }
    struct stat status;
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || !owners_.allows(status.st_uid)) return false;
    const std::string magic = peek(fd.get(), MagicSize);
    const LogFormat format = format_of(magic);
    // A name of a compression whose bytes are none read here (lz4, lzip,
    // .Z) holds no lines that can be read.
    if (file_.suffixed && format == LogFormat::Plain && !magic.empty()) return false;
    inner_ = open_stream(std::move(fd), format, magic);
    return true;
  }

  long end_passed_over(char* out) {
    inner_.reset();
    done_ = true;
    rotation_->pass_over(file_.path, file_.mtime.tv_sec, !gone_);
    if (after_feed_) return 0;
    // A line cut short by the damage is not joined to the next file's first.
    out[0] = '\n';
    return 1;
  }

  RotatedFile file_;
  Owners owners_;
  std::shared_ptr<LogRotation> rotation_;
  std::unique_ptr<StreamPart> inner_;
  bool done_ = false;
  bool gone_ = false;
  bool after_feed_ = true;
};

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == '-' || c == '.' || c == '_'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a compression suffix ending `name`: a dot, a letter, and
// up to four more letters or digits; 0 when there is none.
std::size_t suffix_length(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view suffix = name.substr(dot + 1);
  if (suffix.empty() || suffix.size() > 5 || is_digit(suffix[0]) || !std::all_of(suffix.begin(), suffix.end(), is_alnum)) {
    return 0;
  }
  return name.size() - dot;
}

// The directory's rotated files of the log named `base`, as lstat finds
// them, without following links.
// The rotated files of `dir`; false when it could not be listed. Only a
// directory that does not exist holds none, and only a file that is gone
// is not one: any other error is no answer.
bool list_rotated(const std::string& dir, const std::string& base, std::vector<RotatedFile>& found) {
  Fd opened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.is_open()) return errno == ENOENT;
  DIR* listing = ::fdopendir(opened.get());
  if (listing == nullptr) return false;
  const int dir_fd = opened.release();  // closedir closes it
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  std::string stem;
  bool listed = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      listed = errno == 0;
      break;
    }
    const std::string name = entry->d_name;
    if (!is_rotated_name(base, name, stem)) continue;
    struct stat status;
    if (::fstatat(dir_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      listed = false;
      break;
    }
    found.push_back(RotatedFile{prefix + name, status.st_mtim, status.st_mode, status.st_uid, status.st_dev, status.st_ino,
                                stem.size() != name.size()});
  }
  ::closedir(listing);
  return listed;
}

// Whether the file holds, from its start, what the log holds from its
// start: the first 64 KiB of both, or as much as the shorter holds.
bool is_copy_of_log_start(const RotatedFile& file, const OpenPart& log) {
  if (!S_ISREG(file.mode) || !log.regular || log.format != LogFormat::Plain || log.size == 0) return false;
  constexpr std::size_t Compared = std::size_t{1} << 16;
  Fd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.is_open()) return false;
  std::string copy(Compared, '\0');
  const long got = pread_some(fd.get(), copy.data(), Compared, 0);
  fd.reset();
  if (got <= 0) return false;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(got), log.size));
  std::string start(length, '\0');
  if (pread_some(log.fd.get(), start.data(), length, 0) != static_cast<long>(length)) return false;
  return std::memcmp(copy.data(), start.data(), length) == 0;
}

// Opens a rotated file that is plain: a regular file of root or the log's
// owner, reached without following a link. False, holding nothing, for
// any other.
bool open_plain_rotated(const RotatedFile& file, const Owners& owners, OpenPart& part) {
  if (file.suffixed) return false;
  part.fd.reset(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!part.fd.is_open()) return false;
  struct stat status;
  char magic[MagicSize];
  long n = -1;
  if (::fstat(part.fd.get(), &status) == 0 && S_ISREG(status.st_mode) && owners.allows(status.st_uid)) {
    n = pread_some(part.fd.get(), magic, sizeof magic, 0);
  }
  if (n < 0 || format_of(std::string_view(magic, static_cast<std::size_t>(n))) != LogFormat::Plain) {
    part.fd.reset();
    return false;
  }
  part.regular = true;
  part.size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

// The dates of the first two dated lines in the first 64 KiB of the file
// at `path`, decompressed; 0 for each not found there.
void opening_dates(const std::string& path, DateStamp (&dates)[2]) {
  dates[0] = dates[1] = 0;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.is_open()) return;
  struct stat status;
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  const std::string magic = peek(fd.get(), MagicSize);
  const std::unique_ptr<StreamPart> stream = open_stream(std::move(fd), format_of(magic), magic);
  constexpr std::size_t Looked = std::size_t{1} << 16;
  std::string start(Looked, '\0');
  std::size_t got = 0;
  while (got < Looked) {
    const long n = stream->read(start.data() + got, Looked - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string_view rest(start.data(), got);
  for (int found = 0; found < 2;) {
    const std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) return;
    const std::string_view line = rest.substr(0, feed);
    rest.remove_prefix(feed + 1);
    const DateStamp date = line.size() > MaxLineLength ? 0 : line_date(line);
    if (date != 0) dates[found++] = date;
  }
}

std::string resolved_olddir(const std::string& log_path, const std::string& olddir) {
  if (olddir.empty()) return directory_of(log_path);
  if (olddir[0] == '/') return olddir;
  return directory_of(log_path) + "/" + olddir;
}

enum class Rotated { None, Some, Unlisted };

// Adds the rotated files that may hold lines of `first_day` or later, and
// tells the rotation since when the log read is whole. None when the log
// has no rotated file at all; Unlisted when their directory could not be
// listed.
Rotated add_rotated(const std::string& path, const OpenPart* log, DateStamp first_day, const RotatedLog& rotated,
                    LogSource& source) {
  const std::string dir = resolved_olddir(path, rotated.olddir);
  std::vector<RotatedFile> listed;
  if (!list_rotated(dir, base_of(path), listed)) return Rotated::Unlisted;
  std::vector<RotatedFile> files = rotated_files(base_of(path), std::move(listed));
  struct stat log_status {};
  const bool have_log = log != nullptr && ::fstat(log->fd.get(), &log_status) == 0;
  // The log itself, where the rotated files share its directory, is no
  // rotated file of its own.
  std::erase_if(files, [&](const RotatedFile& f) {
    return have_log && f.device == log_status.st_dev && f.inode == log_status.st_ino;
  });
  Owners owners;
  if (have_log) {
    owners.log_owner = log_status.st_uid;
  } else {
    struct stat dir_status;
    if (::stat(dir.c_str(), &dir_status) == 0) owners.log_owner = dir_status.st_uid;
  }
  const std::time_t since = start_of_day(first_day);
  const auto first_read =
      std::find_if(files.begin(), files.end(), [&](const RotatedFile& f) { return f.mtime.tv_sec >= since; });
  if (first_read != files.begin()) rotated.rotation->set_whole_since(std::prev(first_read)->mtime.tv_sec);
  // The copy in progress is the newest file, still being written.
  auto end_read = files.end();
  if (first_read != end_read && log != nullptr && is_copy_of_log_start(files.back(), *log)) --end_read;
  std::string first_path = log != nullptr ? path : std::string();
  bool first_found = false;
  // The plain files at the start, a few of them, are held open from now
  // on, so that every thread reads them in chunks, as it reads the log.
  constexpr std::size_t HeldAtMost = 32;
  std::size_t held = 0;
  bool leading = true;
  for (auto it = first_read; it != end_read; ++it) {
    if (!S_ISREG(it->mode) || !owners.allows(it->owner)) {
      rotated.rotation->pass_over(it->path, it->mtime.tv_sec, true);
      continue;
    }
    if (!first_found) first_path = it->path;
    first_found = true;
    if (leading && held < HeldAtMost) {
      OpenPart part;
      if (open_plain_rotated(*it, owners, part)) {
        add_part(part, source);
        ++held;
        continue;
      }
      leading = false;
    }
    source.add_stream(std::make_unique<RotatedStream>(*it, owners, rotated.rotation), false);
  }
  // How the log read begins tells whether it holds a day whole.
  if (!first_path.empty()) {
    DateStamp dates[2];
    opening_dates(first_path, dates);
    rotated.rotation->set_opening_dates(dates[0], dates[1]);
  }
  return files.empty() ? Rotated::None : Rotated::Some;
}

}  // namespace

bool is_rotated_name(const std::string& base, const std::string& name, std::string& stem) {
  if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0) return false;
  std::string_view rest = std::string_view(name).substr(base.size());
  rest.remove_suffix(suffix_length(rest));
  if (rest.size() < 2 || !is_separator(rest[0])) return false;
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return is_digit(c) || is_separator(c); })) return false;
  if (!std::any_of(rest.begin(), rest.end(), is_digit)) return false;
  stem = name.substr(0, base.size() + rest.size());
  return true;
}

std::vector<RotatedFile> rotated_files(const std::string& base, std::vector<RotatedFile> found) {
  struct Named {
    std::string stem;
    bool compressed;
    std::size_t index;
  };
  std::vector<Named> named;
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::string stem;
    if (!is_rotated_name(base, base_of(found[i].path), stem)) continue;
    named.push_back(Named{stem, stem.size() != base_of(found[i].path).size(), i});
  }
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    return std::tie(a.stem, a.compressed, a.index) < std::tie(b.stem, b.compressed, b.index);
  });
  std::vector<RotatedFile> files;
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (i > 0 && named[i].stem == named[i - 1].stem) continue;
    files.push_back(std::move(found[named[i].index]));
  }
  // By modification time; of two alike, the higher number or the earlier
  // date name is the older, as logrotate gives them.
  const auto older = [&](const RotatedFile& a, const RotatedFile& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
    const std::string an = base_of(a.path).substr(base.size());
    const std::string bn = base_of(b.path).substr(base.size());
    const bool numbered = an[0] == '.' && bn[0] == '.';
    if (numbered) {
      const unsigned long a_number = std::strtoul(an.c_str() + 1, nullptr, 10);
      const unsigned long b_number = std::strtoul(bn.c_str() + 1, nullptr, 10);
      if (a_number != b_number) return a_number > b_number;
    }
    return an < bn;
  };
  std::sort(files.begin(), files.end(), older);
  return files;
}

std::time_t start_of_day(DateStamp day) {
  std::tm local{};
  local.tm_year = static_cast<int>(day / 10000) - 1900;
  local.tm_mon = static_cast<int>(day / 100 % 100) - 1;
  local.tm_mday = static_cast<int>(day % 100);
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::vector<std::string> LogRotation::passed_over() const {
  MutexLock lock(mutex_);
  std::vector<std::string> paths;
  for (const Lost& lost : lost_) {
    if (lost.named) paths.push_back(lost.path);
  }
  return paths;
}

bool LogRotation::holds_whole(DateStamp day) const {
  const std::time_t start = start_of_day(day);
  MutexLock lock(mutex_);
  const bool begins_before = (whole_known_ && whole_since_ <= start) ||
                             (opening_[0] != 0 && opening_[1] != 0 && opening_[0] < day && opening_[1] < day);
  if (!begins_before) return false;
  return std::none_of(lost_.begin(), lost_.end(), [&](const Lost& lost) { return lost.mtime >= start; });
}

void LogRotation::set_whole_since(std::time_t since) {
  MutexLock lock(mutex_);
  whole_known_ = true;
  whole_since_ = since;
}

void LogRotation::set_opening_dates(DateStamp first, DateStamp second) {
  MutexLock lock(mutex_);
  opening_[0] = first;
  opening_[1] = second;
}

void LogRotation::pass_over(const std::string& path, std::time_t mtime, bool named) {
  MutexLock lock(mutex_);
  lost_.push_back(Lost{path, mtime, named});
}

bool open_log(const std::string& path, const ReadPlan& plan, DateStamp first_day, LogSource& source,
              std::string& unreadable, const RotatedLog& rotated) {
  unreadable = path;
  OpenPart log;
  bool missing = false;
  if (!open_part(path, log)) {
    missing = !log.fd.is_open() && errno == ENOENT && rotated.log_may_be_missing && path != "-";
    if (!missing) return false;
  }
  bool any_rotated = false;
  if (first_day != 0 && rotated.rotation && path != "-" && (missing || log.regular)) {
    const Rotated added = add_rotated(path, missing ? nullptr : &log, first_day, rotated, source);
    if (added == Rotated::Unlisted) {
      unreadable = resolved_olddir(path, rotated.olddir);
      return false;
    }
    any_rotated = added == Rotated::Some;
  }
  // A log that is missing with no rotated file either is not there at all.
  if (missing && !any_rotated) return false;
  if (missing) {
    source.add_stream(std::make_unique<NoStream>(), false);
  } else {
    add_part(log, source);
  }
  source.start(plan);
  unreadable.clear();
  return true;
}

}  // namespace scanreport
