#pragma once

#include "common/line_buffer.h"
#include "dates/date_stamp.h"
#include "scanlog/line_dates.h"
#include "scanlog/log_source.h"

namespace scanreport {

// The seek for the first line of a report's days, from `first` to `last`:
// it stops at the first line dated on or after `first`, and the report has
// data when that line is dated no later than `last`. Lines that carry no
// valid date, overlong ones among them, count as earlier than every day.
class DaySeek {
 public:
  DaySeek(DateStamp first, DateStamp last) : first_(first), last_(last) {}

  // Takes the next line by its seek date (0 for none); true when the seek
  // stops at it.
  bool take(DateStamp date) {
    found_ = date;
    stopped_ = date >= first_;
    return stopped_;
  }
  // True when no line of a chunk with these dates can stop the seek, so
  // that it passes over the chunk as it would line by line.
  bool passes_over(const ChunkDates& dates) const { return !dates.dated || (dates.uniform && dates.date < first_); }

  bool stopped() const { return stopped_; }
  bool has_data() const { return stopped_ && found_ <= last_; }
  // The date of the last line taken, 0 when it had none.
  DateStamp found() const { return found_; }

 private:
  DateStamp first_;
  DateStamp last_;
  DateStamp found_ = 0;
  bool stopped_ = false;
};

// Cuts trailing blanks off a line as the seek leaves the line it stops at.
std::string_view without_trailing_blanks(std::string_view line);

// Reads the log forward to the first line dated on or after `day` and gives
// that line's date, leaving the line, cut at a NUL and its trailing blanks
// cut, in `held`. At the end of the log it gives the date of the last line
// examined (0 when none was or it had no valid date), which is earlier than
// `day`, and leaves `held` empty.
DateStamp seek_day(LogCursor& log, LineBuffer& held, DateStamp day);

}  // namespace scanreport
