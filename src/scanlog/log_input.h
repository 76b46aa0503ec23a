#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "dates/date_stamp.h"
#include "scanlog/log_source.h"

namespace scanreport {

// open_log runs on the calling thread; the source it opens may then be
// read as LogSource says. A LogRotation is told of rotated files passed
// over by whichever thread reads them, and may be asked from any thread.

// Whether `name` is a name logrotate gives a rotated file of the log whose
// file name is `base`: the base, then a date of any dateformat or a number
// (any run of digits with "-", "." or "_" among them, beginning with one of
// those), then at most one compression suffix (".gz", ".xz", ".Z", ...).
// `stem` is then the name without its suffix.
bool is_rotated_name(const std::string& base, const std::string& name, std::string& stem);

// One rotated file in the directory of rotated files, as lstat found it.
struct RotatedFile {
  std::string path;
  struct timespec mtime {};
  mode_t mode = 0;
  uid_t owner = 0;
  dev_t device = 0;
  ino_t inode = 0;
  bool suffixed = false;  // its name ends in a compression suffix
};

// The rotated files of the log named `base` among `found`, oldest first by
// their modification times: of a plain file and its compressed copy of one
// name (a compression in progress), the plain one alone.
std::vector<RotatedFile> rotated_files(const std::string& base, std::vector<RotatedFile> found);

// The local time at which `day` starts.
std::time_t start_of_day(DateStamp day);

// What reading the log's rotated files told: which were passed over, and
// since when the log read holds every line written.
class LogRotation {
 public:
  // The rotated files passed over, damaged or unusable, in the order met.
  std::vector<std::string> passed_over() const;
  // Whether the log read holds every line of `day`: no rotated file that
  // may hold lines of the day was passed over or had gone, and either a
  // rotated file last written before the day began stands before the
  // files read, or the log read begins with two lines dated before the
  // day (one line, forged or from a wrong clock, is not enough).
  bool holds_whole(DateStamp day) const;

  // Called by open_log and the reading of rotated files.
  void set_whole_since(std::time_t since);
  void set_opening_dates(DateStamp first, DateStamp second);
  void pass_over(const std::string& path, std::time_t mtime, bool named);

 private:
  struct Lost {
    std::string path;
    std::time_t mtime;
    bool named;  // a damaged or unusable file, as against one that went
  };
  mutable Mutex mutex_;
  std::vector<Lost> lost_ GUARDED_BY(mutex_);
  bool whole_known_ GUARDED_BY(mutex_) = false;
  std::time_t whole_since_ GUARDED_BY(mutex_) = 0;
  // The dates of the first two dated lines of the log read.
  DateStamp opening_[2] GUARDED_BY(mutex_) = {0, 0};
};

// Where the log's rotated files are and how a missing log stands.
struct RotatedLog {
  // The directory of rotated files; empty for the log's own, and relative
  // to the log's directory when relative, as logrotate takes its olddir.
  std::string olddir;
  // A log that does not exist is read as empty, after its rotated files.
  bool log_may_be_missing = false;
  // Told of what the rotated files gave; when null, they are not read.
  std::shared_ptr<LogRotation> rotation;
};

// Opens the scan log at `path`, "-" for standard input, into `source`
// and starts it with `plan`. A log whose first bytes are the magic of
// gzip, zstd, xz or bzip2 is read decompressed; a FIFO or a pipe is read
// as a stream; a character or block device, or a directory, is refused.
//
// When `first_day` is given and `rotated.rotation` is, the log's rotated
// files that may hold lines of `first_day` or later (modified since it
// began) are read first, oldest first, by their modification times. None
// is opened through a link. The plain ones at the start, a few of them,
// are held open from the start and read in chunks on every thread; the
// others are opened one at a time, as reading reaches them, and closed at
// their end, so that any number of them can be read. A rotated file that
// is no regular file, is owned by neither root nor the log's owner, fails
// to read, or is named as compressed in a way not read here, is passed
// over, and the rotation told; one that equals the start of the log is a copy that logrotate's
// copytruncate is making, and is not read.
//
// False when the log cannot be opened; `unreadable` then names it.
bool open_log(const std::string& path, const ReadPlan& plan, DateStamp first_day, LogSource& source,
              std::string& unreadable, const RotatedLog& rotated = {});

}  // namespace scanreport
