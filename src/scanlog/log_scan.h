#pragma once

#include <cstddef>
#include <string_view>

#include "dates/date_stamp.h"
#include "scanlog/log_source.h"

namespace scanreport {

// What a report does with the lines of its day once the seek has found it;
// the scan decides where the day ends. The scan calls take_line and flush
// on the calling thread, in log order; make_rows on worker threads, each
// for a slot of its own; take_rows and drop_rows on the calling thread,
// once make_rows of that slot returned.
class RowSink {
 public:
  virtual ~RowSink() = default;

  // The day whose rows these are.
  virtual DateStamp day() const = 0;
  // Prepares `slots` slots for rows made ahead.
  virtual void use_slots(std::size_t slots) = 0;
  // Takes the next line of the day (the line the seek stopped at first).
  virtual void take_line(std::string_view line) = 0;
  // The lines taken so far have all been given: their rows can be written.
  virtual void flush() = 0;
  // Makes the rows of a chunk whose every dated line is of the day.
  virtual void make_rows(const LogChunk& chunk, std::size_t slot) = 0;
  // Writes the rows made in a slot, as taking the chunk's lines would.
  virtual void take_rows(std::size_t slot) = 0;
  // Forgets the rows made in a slot.
  virtual void drop_rows(std::size_t slot) = 0;
};

struct ScanOutcome {
  bool failed = false;    // the log could not be read to where the scan ended
  bool has_data = false;  // a line dated from `first` to `last` was found
};

// Seeks the first line of the days from `first` to `last`, as DaySeek does;
// when it finds one, the report has data, and `rows` (when given) takes the
// lines of its day from there until the day ends, as DayEnd decides, or the
// log does. The log is read in chunks on the threads of its plan; a chunk
// that the seek passes over whole, or that the rows take whole, is handled
// in one step, and any other line by line, so that the outcome is exactly
// that of taking every line in turn.
ScanOutcome scan_log(LogSource& log, DateStamp first, DateStamp last, RowSink* rows);

}  // namespace scanreport
