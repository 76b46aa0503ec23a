#include "scanlog/log_input.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/descriptor_io.h"
#include "scanlog/line_dates.h"
#include "scanlog/log_decoders.h"

namespace scanreport {
namespace {

// One file of the log, open, and what it holds.
struct OpenPart {
  int fd = -1;
  bool regular = false;
  std::uint64_t size = 0;
  LogFormat format = LogFormat::Plain;
  std::string peeked;  // bytes already read from a stream to tell its format

  OpenPart() = default;
  OpenPart(OpenPart&& other) noexcept { *this = std::move(other); }
  OpenPart& operator=(OpenPart&& other) noexcept {
    std::swap(fd, other.fd);
    regular = other.regular;
    size = other.size;
    format = other.format;
    peeked = std::move(other.peeked);
    return *this;
  }
  ~OpenPart() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `size` bytes of a stream's start, less only at its end.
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

// A predecessor is opened without waiting, should it be a FIFO, and only a
// regular file is taken.
bool open_part(const std::string& path, OpenPart& part, bool predecessor = false) {
  const int flags = O_RDONLY | O_CLOEXEC | (predecessor ? O_NONBLOCK : 0);
  part.fd = path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), flags);
  if (part.fd < 0) return false;
  struct stat status;
  if (::fstat(part.fd, &status) != 0) return false;
  // A device could feed the report without end, and a directory holds no lines.
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISDIR(status.st_mode)) return false;
  part.regular = S_ISREG(status.st_mode);
  if (predecessor && !part.regular) return false;
  if (part.regular) {
    part.size = static_cast<std::uint64_t>(status.st_size);
    char magic[4];
    const long n = pread_some(part.fd, magic, sizeof magic, 0);
    if (n < 0) return false;
    part.format = format_of(std::string_view(magic, static_cast<std::size_t>(n)));
  } else {
    part.peeked = peek(part.fd, 4);
    part.format = format_of(part.peeked);
  }
  return true;
}

// Hands an open part to the source, which then owns it.
void add_part(OpenPart& part, LogSource& source) {
  if (part.regular && part.format == LogFormat::Plain) {
    source.add_file(part.fd, part.size);
  } else {
    source.add_stream(open_stream(part.fd, part.format, part.peeked), !part.regular);
  }
  part.fd = -1;
}

// The date of the part's first line that has one, 0 when none has; false
// when it cannot be read. A regular file is read through a descriptor of
// its own and left as it was.
bool first_dated_line(const OpenPart& part, DateStamp& date) {
  date = 0;
  const int fd = ::dup(part.fd);
  if (fd < 0) return false;
  LogSource probe;
  if (part.format == LogFormat::Plain) {
    probe.add_file(fd, part.size);
  } else {
    // Only regular files are looked at, and a decoder reading one never waits.
    probe.add_stream(open_stream(fd, part.format), false);
  }
  probe.start(ReadPlan{1, std::size_t{1} << 16, 1});
  LogCursor cursor(probe);
  LogLine line;
  while (cursor.next(line)) {
    if (line.overlong) continue;
    date = line_date(line.text);
    if (date != 0) break;
  }
  // A compressed file was read through the same offset: back to its start.
  if (part.format != LogFormat::Plain && ::lseek(part.fd, 0, SEEK_SET) != 0) return false;
  return !cursor.failed();
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A rotated name with its compression suffix taken off.
std::string_view without_suffix(std::string_view name) {
  for (const std::string_view suffix : {".gz", ".zst"}) {
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      return name.substr(0, name.size() - suffix.size());
    }
  }
  return name;
}

std::vector<std::string> directory_names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  return names;
}

}  // namespace

std::vector<std::string> rotated_predecessors(const std::string& log_path, const std::vector<std::string>& names) {
  const std::string base = base_of(log_path);
  struct Dated {
    std::string stamp;
    std::string name;
  };
  struct Numbered {
    unsigned long number;
    std::string name;
  };
  std::vector<Dated> dated;
  std::vector<Numbered> numbered;
  for (const std::string& name : names) {
    if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0) continue;
    const std::string_view rest = without_suffix(std::string_view(name).substr(base.size() + 1));
    const char mark = name[base.size()];
    if (mark == '-' && rest.size() >= 8 && all_digits(rest.substr(0, 8)) &&
        std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; })) {
      dated.push_back(Dated{std::string(rest), name});
    } else if (mark == '.' && all_digits(rest) && rest.size() <= 9 && rest[0] != '0') {
      numbered.push_back(Numbered{std::strtoul(std::string(rest).c_str(), nullptr, 10), name});
    }
  }
  // The newest first; a plain file before its compressed copy of one number or date.
  std::sort(dated.begin(), dated.end(),
            [](const Dated& a, const Dated& b) { return a.stamp != b.stamp ? a.stamp > b.stamp : a.name < b.name; });
  std::sort(numbered.begin(), numbered.end(), [](const Numbered& a, const Numbered& b) {
    return a.number != b.number ? a.number < b.number : a.name < b.name;
  });
  const std::string dir = directory_of(log_path);
  std::vector<std::string> paths;
  std::string last_rest;
  for (const Dated& one : dated) {
    if (one.stamp == last_rest) continue;
    last_rest = one.stamp;
    paths.push_back(dir + "/" + one.name);
  }
  unsigned long last_number = 0;
  for (const Numbered& one : numbered) {
    if (one.number == last_number) continue;
    last_number = one.number;
    paths.push_back(dir + "/" + one.name);
  }
  return paths;
}

std::size_t LogParts::part_for(DateStamp day) const {
  for (std::size_t p = first_dates.size(); p > 0; --p) {
    if (first_dates[p - 1] != 0 && first_dates[p - 1] < day) return p - 1;
  }
  return 0;
}

bool open_log(const std::string& path, const ReadPlan& plan, DateStamp first_day, LogSource& source,
              std::string& unreadable, LogParts* parts) {
  unreadable = path;
  OpenPart log;
  if (!open_part(path, log)) return false;
  std::vector<OpenPart> before;  // newest first
  std::vector<DateStamp> first_dates;  // of the log, then of each of `before`
  DateStamp first = 0;
  if (first_day != 0 && path != "-" && log.regular) {
    if (!first_dated_line(log, first)) return false;
    first_dates.push_back(first);
    if (first == 0 || first >= first_day) {
      for (const std::string& predecessor : rotated_predecessors(path, directory_names(directory_of(path)))) {
        unreadable = predecessor;
        OpenPart part;
        if (!open_part(predecessor, part, true) || !first_dated_line(part, first)) return false;
        before.push_back(std::move(part));
        first_dates.push_back(first);
        if (first != 0 && first < first_day) break;
      }
    }
  }
  for (auto it = before.rbegin(); it != before.rend(); ++it) add_part(*it, source);
  add_part(log, source);
  if (parts != nullptr) {
    if (first_dates.empty()) first_dates.push_back(0);
    parts->first_dates.assign(first_dates.rbegin(), first_dates.rend());
  }
  source.start(plan);
  unreadable.clear();
  return true;
}

}  // namespace scanreport
