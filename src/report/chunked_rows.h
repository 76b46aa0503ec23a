#pragma once

#include "common/line_buffer.h"
#include "common/output_file.h"
#include "dates/date_stamp.h"
#include "report/day_row.h"
#include "scanlog/log_reader.h"

namespace scanreport {

// How the rows in chunks ended; unless they did not run, `held` holds the
// last line they read.
enum class ChunkedRows {
  NotRun,      // the lines ahead are read one by one
  DayEnded,
  LogFailed,
  RegionDone,  // reading goes on after the region
};

// The rows of the long stretch of whole lines ahead in `log`, written by
// worker threads a chunk at a time and put into the file in order: the
// same bytes and counts as row by row. `sequence` and `tallies` go on from
// where the rows before stopped.
ChunkedRows write_rows_in_chunks(LogReader& log, DateStamp day, OutputFile& out, RowSequence& sequence,
                                 RowTallies& tallies, LineBuffer& held);

}  // namespace scanreport
