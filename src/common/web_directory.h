#pragma once

#include <string>

namespace scanreport {

// What reaching a file or directory of the web tree gave.
enum class Reached {
  Yes,
  Missing,    // a component does not exist
  NotRoots,   // a symbolic link on the way, or the file itself, is not root's
  Other,      // not a directory where one is needed, or an error
};

// A directory of the web tree, held open: every file of a run is created,
// renamed and removed through it, so that no path is looked up twice.
//
// It is reached from "/" one component at a time, and a symbolic link on
// the way is followed only when root owns it: a link that the web user
// planted in a directory of theirs leads nowhere. A directory that root
// linked elsewhere is followed.
//
// One thread uses a directory; its calls go open, then lock (which waits
// for any other run that holds it), then files are written and published
// through it, and the lock goes when the object does.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // `path` is the directory's text as messages name it.
  Reached open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Holds the directory for this run alone, waiting while another holds
  // it; the lock lasts until the object goes. A one-day report and the
  // quarantine table of that day share their directory's lock. Once held,
  // what runs that ended before publishing left is removed: their
  // temporaries and the earlier files they kept aside (only the holder may,
  // since those of a live run are its own).
  bool lock();
  // Makes the directory's entries durable.
  bool sync() const;
  // Makes a directory `name` in this one, mode 0755 less the umask; true
  // when it was made or already was there.
  bool make_directory(const std::string& name) const;

  // Opens a file of the directory for reading: a regular file that root
  // owns, reached without following a link that root does not own. Gives
  // the descriptor in `fd` (-1 when the file is missing or no regular
  // file, which callers pass over).
  Reached open_for_reading(const std::string& name, int& fd) const;

 private:
  void remove_leftovers() const;
  int fd_ = -1;
  std::string path_;
};

// The hidden names a file of a run goes by before it is published, and
// while the earlier file is kept aside; leftovers bear these marks.
inline constexpr const char* TemporaryMark = ".tmp-";
inline constexpr const char* KeptMark = ".kept-";

}  // namespace scanreport
