#pragma once

#include <string>
#include <vector>

#include "dates/date_stamp.h"
#include "scanlog/log_source.h"

namespace scanreport {

// open_log runs on the calling thread; the source it opens may then be
// read as LogSource says.

// The names logrotate gives the log's rotated predecessors in its
// directory, newest first: date names (scan.log-20261217, .gz, .zst) by
// their dates, then numbered ones (scan.log.1, scan.log.2.gz, ...).
std::vector<std::string> rotated_predecessors(const std::string& log_path, const std::vector<std::string>& names);

// The parts of an opened log, oldest first, by the date of the first
// dated line of each (0 when it has none, or was not looked at).
struct LogParts {
  std::vector<DateStamp> first_dates;

  // The part that a log opened for `day` alone would start with: the
  // newest whose first dated line is before `day`, else the oldest. The
  // parts from there on are the log as that run reads it.
  std::size_t part_for(DateStamp day) const;
};

// Opens the scan log at `path`, "-" for standard input, into `source`
// and starts it with `plan`. A log whose first bytes are gzip's or zstd's
// magic is read decompressed; a FIFO or a pipe is read as a stream; a
// character or block device, or a directory, is refused.
//
// When `first_day` is given and the log's first dated line is on or after
// it, the log's rotated predecessors are read first, oldest first, back to
// the newest one whose first dated line is before `first_day`, so that the
// lines are those of the log before it was rotated. A log that starts
// before `first_day` opens no other file.
//
// False when the log or a predecessor it needs cannot be opened or read;
// `unreadable` then names it. `parts`, when given, tells what each part
// holds.
bool open_log(const std::string& path, const ReadPlan& plan, DateStamp first_day, LogSource& source,
              std::string& unreadable, LogParts* parts = nullptr);

}  // namespace scanreport
