#pragma once

#include <string_view>

#include "common/line_buffer.h"
#include "dates/date_stamp.h"
#include "scanlog/log_reader.h"

namespace scanreport {

// The date of a line as the seek reads it: its second field after blanks at
// both ends of the line are cut, through parse_log_date; 0 when it is none.
DateStamp line_date(std::string_view line);

// Reads the log forward to the first line dated on or after `day` and gives
// that line's date, leaving the line, its trailing blanks cut, in `held`.
// At the end of the log it gives the date of the last line examined (0 when
// none was or it had no valid date), which is earlier than `day`, and
// leaves `held` empty. Lines that carry no valid date, overlong lines among
// them, count as earlier than every day.
DateStamp seek_day(LogReader& log, LineBuffer& held, DateStamp day);

}  // namespace scanreport
