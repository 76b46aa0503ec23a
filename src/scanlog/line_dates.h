#pragma once

#include <cstring>
#include <string_view>

#include "dates/date_stamp.h"
#include "scanlog/log_chunk.h"

namespace scanreport {

// The date of a line as the seek reads it: its second field after blanks at
// both ends of the line are cut, through parse_log_date; 0 when it is none.
DateStamp line_date(std::string_view line);

// The date of a line as the row loops read it: the date field of the
// parse, through parse_log_date; 0 when it is absent or no valid date.
DateStamp row_date(std::string_view line);

// Both dates of a line. A well-formed line, whose first field is followed
// by ten bytes and ",,", has its date read in place; the last such date
// text is remembered with its stamp, since the lines of a day share it.
class LineDates {
 public:
  struct Dates {
    DateStamp seek = 0;
    DateStamp row = 0;
  };

  // `line` is followed by at least LogChunk::Padding readable bytes.
  Dates of(std::string_view line) {
    const std::size_t date = quick_date_start(line);
    if (date == 0) return Dates{line_date(line), row_date(line)};
    if (std::memcmp(line.data() + date, last_text_, sizeof last_text_) != 0) {
      std::memcpy(last_text_, line.data() + date, sizeof last_text_);
      last_stamp_ = parse_log_date(std::string_view(last_text_, sizeof last_text_));
    }
    return Dates{last_stamp_, last_stamp_};
  }

 private:
  // Where the date text of a well-formed line starts, or 0 when the line
  // needs the general reading: it starts with a blank, has an empty first
  // field, holds a NUL before the end of its date's ",,", or its first
  // field is longer than the bytes looked at.
  static std::size_t quick_date_start(std::string_view line);

  char last_text_[10] = {};
  DateStamp last_stamp_ = 0;
};

// What a chunk's dates say, so that a scan can pass over it in one step:
// whether any line has a date, and whether every line that has one, as the
// seek or the row loops read it, has the same date.
struct ChunkDates {
  bool dated = false;
  bool uniform = true;
  DateStamp date = 0;  // the one date, when dated and uniform
};

ChunkDates chunk_dates(const LogChunk& chunk);

}  // namespace scanreport
