#pragma once

#include "common/line_buffer.h"
#include "common/output_file.h"
#include "common/tally_map.h"
#include "dates/date_stamp.h"
#include "scanlog/log_reader.h"

namespace scanreport {

// The alternation of row colours, which lasts for a whole report run.
struct RowColour {
  bool second = false;  // clear: "#bbccdd", set: "#cfe1fd"
};

// Writes one table row of ten lines into report.txt for every line of `day`
// that carries what a row needs, starting with the line held in `held`, and
// counts each row into the four tallies. Lines without a valid date, and
// overlong ones, are skipped; a line dated another day ends the rows. On
// return `held` holds the last line read.
void write_day_rows(TallyMap& clients, TallyMap& viruses, TallyMap& files, TallyMap& summary, LogReader& log,
                    OutputFile& report_txt, DateStamp day, LineBuffer& held, RowColour& colour);

}  // namespace scanreport
