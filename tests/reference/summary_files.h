#pragma once

#include <string>

#include "common/output_file.h"
#include "common/tally_map.h"
#include "dates/date_stamp.h"
#include "summary/ranking.h"
#include "summary/summary_json.h"
#include "summary/summary_text.h"

namespace scanreport {

// Whole summary files written at once, as the tests and fuzz targets make
// and check them; the program writes them as it goes.

/// Opens `output_dir` + "/summary.txt" and writes the four sections from the
/// full, unranked lists, each in key order. False, with nothing written,
/// when the file could not be opened. The caller publishes.
bool write_summary_text(OutputFile& out, const RankedList& clients, const RankedList& viruses,
                        const RankedList& files, const TallyMap& summary, const std::string& output_dir);

/// Opens `output_dir` + "/summary.htm" and writes the summary page's
/// tables. False, with nothing written, when the file could not be opened.
/// The caller publishes.
bool write_summary_page(OutputFile& out, const RankedList& clients, const RankedList& viruses,
                        const RankedList& files, const TallyMap& summary, const std::string& output_dir,
                        DateStamp date1, DateStamp date2);

/// summary.json from a whole summary text file. False when reading it
/// failed part-way.
bool write_summary_json(OutputFile& out, SummaryLines& text, const SummaryJsonHeading& heading);

}  // namespace scanreport
