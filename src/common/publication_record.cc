#include "common/publication_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "common/descriptor_io.h"
#include "common/fd.h"
#include "common/web_directory.h"

namespace scanreport {
namespace {

// The record: a heading line, one line per file with its three names
// apart by "/" (which no name holds), and a closing line that tells a
// whole record from one cut short.
constexpr std::string_view Heading = "scanreport publication\n";
constexpr std::string_view Closing = "end\n";
// A record is a few lines; anything longer is none of ours.
constexpr std::size_t MostRecordBytes = 1 << 16;

std::string record_text(std::span<const PublishedFile> files) {
  std::string text(Heading);
  for (const PublishedFile& file : files) {
    text += file.target + "/" + file.temporary + "/" + file.kept + "\n";
  }
  text += Closing;
  return text;
}

bool is_gone(int result) { return result == 0 || errno == ENOENT; }

// A name that the program gives a file of a set: a plain name, and hidden
// names that bear the target's name and their mark.
bool is_target(std::string_view name) {
  return !name.empty() && !name.starts_with('.') && name.find('/') == std::string_view::npos;
}
bool is_hidden_of(std::string_view name, std::string_view target, std::string_view mark) {
  if (name.size() <= 1 + target.size() + mark.size() || !name.starts_with('.')) return false;
  name.remove_prefix(1);
  return name.starts_with(target) && name.substr(target.size()).starts_with(mark) &&
         name.find('/') == std::string_view::npos;
}

// The files of a whole record; false for a record cut short or not as
// written here.
bool parse_record(std::string_view text, std::vector<PublishedFile>& files) {
  if (!text.starts_with(Heading) || !text.ends_with(Closing)) return false;
  text.remove_prefix(Heading.size());
  text.remove_suffix(Closing.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t first = line.find('/');
    const std::size_t second = first == std::string_view::npos ? first : line.find('/', first + 1);
    if (second == std::string_view::npos) return false;
    PublishedFile file{std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)),
                       std::string(line.substr(second + 1))};
    if (!is_target(file.target) || !is_hidden_of(file.temporary, file.target, TemporaryMark) ||
        (!file.kept.empty() && !is_hidden_of(file.kept, file.target, KeptMark))) {
      return false;
    }
    files.push_back(std::move(file));
  }
  return !files.empty();
}

// The record's bytes; false when it cannot be read, or is not a regular
// file of this user's (which no run of the program wrote).
bool read_record(int fd, std::string& text) {
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return false;
  text.resize(MostRecordBytes + 1);
  std::size_t got = 0;
  for (;;) {
    const long n = read_some(fd, text.data() + got, text.size() - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == text.size()) break;
  }
  text.resize(got);
  return true;
}

}  // namespace

bool write_publication_record(int dir, std::span<const PublishedFile> files) {
  Fd fd(::openat(dir, PublicationRecord, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.is_open()) return false;
  const std::string text = record_text(files);
  bool written = write_all(fd.get(), text.data(), text.size()) && ::fsync(fd.get()) == 0;
  if (!fd.close()) written = false;
  if (written && ::fsync(dir) == 0) return true;
  ::unlinkat(dir, PublicationRecord, 0);
  return false;
}

bool remove_publication_record(int dir, bool& synced) {
  synced = false;
  if (::unlinkat(dir, PublicationRecord, 0) != 0) return false;
  synced = ::fsync(dir) == 0;
  return true;
}

bool roll_back_publication(int dir, std::span<const PublishedFile> files, bool recorded) {
  bool undone = true;
  for (const PublishedFile& file : files) {
    if (!file.kept.empty()) {
      // A kept file that is the target still (its rename never came) is
      // left by rename as it is, and then removed.
      if (!is_gone(::renameat(dir, file.kept.c_str(), dir, file.target.c_str()))) undone = false;
      if (!is_gone(::unlinkat(dir, file.kept.c_str(), 0))) undone = false;
    } else if (!is_gone(::unlinkat(dir, file.target.c_str(), 0))) {
      undone = false;
    }
    if (!is_gone(::unlinkat(dir, file.temporary.c_str(), 0))) undone = false;
  }
  if (!undone || ::fsync(dir) != 0) return false;
  if (!recorded) return true;
  return is_gone(::unlinkat(dir, PublicationRecord, 0)) && ::fsync(dir) == 0;
}

Recovery recover_publication(int dir) {
  Fd fd(::openat(dir, PublicationRecord, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.is_open()) return errno == ENOENT ? Recovery::None : Recovery::Failed;
  std::string text;
  const bool read = read_record(fd.get(), text);
  fd.reset();
  if (!read) return Recovery::Failed;
  std::vector<PublishedFile> files;
  if (!parse_record(text, files)) {
    // Cut short: its run ended before it was synced, so before any rename.
    return ::unlinkat(dir, PublicationRecord, 0) == 0 ? Recovery::RolledBack : Recovery::Failed;
  }
  return roll_back_publication(dir, files, true) ? Recovery::RolledBack : Recovery::Failed;
}

}  // namespace scanreport
