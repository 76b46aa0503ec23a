#pragma once

#include <string>

#include "common/fd.h"
#include "common/web_tree.h"

namespace scanreport {

// What reaching a file or directory of the web tree gave.
enum class Reached {
  Yes,
  Missing,         // a component does not exist (ENOENT, and nothing else)
  NotOwnedByRoot,  // a symbolic link on the way, or the file itself, is not root's
  NotDirectory,    // not a directory where one is needed
  Other,           // an error: whatever failed, nothing is known to be absent
  Linked,          // a file to read that has more than one link
};

// What taking a directory's lock gave.
enum class Locked {
  Yes,
  TimedOut,     // another run held it for longer than the tree's wait
  Unusable,     // the lock directory or file cannot be made, or is not root's
  Unrecovered,  // held, but what a killed run left could not be undone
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
// for any other run that holds it, for a bounded time), then files are
// written and published through it, and the lock goes when the object
// does.
class Directory {
 public:
  Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // `path` is the directory's text as messages name it.
  Reached open(const std::string& path);
  bool is_open() const { return fd_.is_open(); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Holds the directory for this run alone, waiting while another holds
  // it, at most the tree's lock wait; the lock lasts until the object goes.
  // The lock is the file `name`.lock of the tree's lock directory, which is
  // made mode 0700 when missing, and must be a directory of the caller's
  // own (root's) that nobody else may open: the files of the web tree
  // themselves are never locked, so that no other user can hold a run up.
  // A one-day report and the quarantine table of that day share their
  // directory's lock (day_lock_name). Once held, a set that a run left half
  // published is rolled back (see publication_record.h), and what runs that
  // ended before publishing left is removed: their temporaries and the
  // earlier files they kept aside (only the holder may, since those of a
  // live run are its own). Unrecovered when any of that fails.
  Locked lock(const WebTree& tree, const std::string& name);
  // The lock file's path, as messages name it, once lock was called.
  const std::string& lock_path() const { return lock_path_; }
  // Makes the directory's entries durable.
  bool sync() const;
  // Makes a directory `name` in this one, mode 0755 whatever the umask;
  // true when it was made or already was there.
  bool make_directory(const std::string& name) const;

  // Opens a file of the directory for reading: a regular file that root
  // owns and that has one link (a second link could be a file of root's
  // that was never meant to be read here), reached without following a
  // symbolic link that root does not own. Gives the descriptor in `fd` (none
  // when the file is missing or no regular file, which callers pass over).
  Reached open_for_reading(const std::string& name, Fd& fd) const;

 private:
  bool remove_leftovers() const;
  Fd fd_;
  Fd lock_fd_;
  std::string path_;
  std::string lock_path_;
};

// The lock names of a day's directory and of the range directory.
std::string day_lock_name(const std::string& day);
inline constexpr const char* RangeLockName = "range";

// The hidden names a file of a run goes by before it is published, and
// while the earlier file is kept aside; leftovers bear these marks.
inline constexpr const char* TemporaryMark = ".tmp-";
inline constexpr const char* KeptMark = ".kept-";

}  // namespace scanreport
