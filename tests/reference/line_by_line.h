#pragma once

#include "common/line_buffer.h"
#include "common/output_file.h"
#include "common/tally_map.h"
#include "dates/date_stamp.h"
#include "reference/log_cursor.h"
#include "scanlog/log_source.h"

namespace scanreport {

/// The log read one line at a time, on the calling thread: the reading that
/// the scans in chunks are compared with.

/// Reads the log forward to the first line of `day` and gives that line's
/// date, leaving the line, cut at a NUL and its trailing blanks cut, in
/// `held`. When the log holds no line of the day it gives the date of the
/// last line examined (0 when none was or it had no valid date), and
/// leaves `held` empty.
DateStamp seek_day(LogCursor& log, LineBuffer& held, DateStamp day);

/// The alternation of row colours, which lasts for a whole report run.
struct RowColour {
  bool second = false;  // clear: "#bbccdd", set: "#cfe1fd"
};

/// Writes one table row of ten lines into report.txt for every line of
/// `day` that carries what a row needs, starting with the line held in
/// `held` and going on to the end of the log, and counts each row into the
/// four tallies. Lines without a valid date, and overlong ones, are
/// skipped. On return `held` holds the last line read.
void write_day_rows(TallyMap& clients, TallyMap& viruses, TallyMap& files, TallyMap& summary, LogCursor& log,
                    OutputFile& report_txt, DateStamp day, LineBuffer& held, RowColour& colour);

}  // namespace scanreport
