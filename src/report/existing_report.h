#pragma once

#include <cstdint>
#include <string>

#include "common/web_directory.h"

namespace scanreport {

// The checks read through the directory's descriptor only, so they may
// run on several threads at once.

// What the look at a report already in place found.
enum class RowsInPlace {
  None,        // no such file, no regular file, not root's or linked twice, or no rows
  Some,        // the file holds rows
  Unreadable,  // it could not be looked at: an error, not an absence
};

// Whether a report already in place holds rows, so that a run which finds
// no line of its day does not replace it by one without. A day's
// report.txt holds its rows alone; a quarantine.htm holds its rows after
// its heading. Only a file that root wrote counts.
RowsInPlace report_rows_in_place(const Directory& day);
RowsInPlace table_rows_in_place(const Directory& day);

// The report file the checks read, as messages name it.
std::string day_report_rows_path(const Directory& day);

// How many rows a report or a table already in place holds (0 when there
// is none, or root did not write it; -1 when it could not be read, which
// is no answer): a run built from fewer of the day's lines does not
// replace it, unless the log holds the day whole. Rows are numbered in
// order, so the last row's number tells.
std::int64_t day_report_rows(const Directory& day);
std::int64_t quarantine_table_rows(const Directory& day);

}  // namespace scanreport
