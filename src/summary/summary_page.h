#pragma once

#include <string>
#include <string_view>

#include "common/output_file.h"
#include "common/tally_map.h"
#include "dates/date_stamp.h"

namespace scanreport {

// The writers keep no state: any thread may call them, each with a file of
// its own.

// The summary table and the virus, client and file top-ten tables, in that
// order whatever the order of the parameters, into a file already open.
void write_summary_tables(OutputFile& out, const RankedList& clients, const RankedList& viruses,
                          const RankedList& files, const TallyMap& summary, DateStamp date1, DateStamp date2);

// The outcome table with its Scanned and Infected totals. A `date2` of 0 or
// equal to `date1` gives the one-day heading.
void write_summary_table(OutputFile& out, const TallyMap& summary, std::string_view anchor,
                         DateStamp date1, DateStamp date2);

// Ranks 1 to 10 with key and count; an eleventh entry becomes a note row with
// its count, and later entries are not shown.
void write_top_ten_table(OutputFile& out, const RankedList& list, std::string_view title,
                         std::string_view anchor);

}  // namespace scanreport
