#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/output_file.h"
#include "common/tally_map.h"

namespace scanreport {

// The outcome categories every summary holds, even when nothing fell into
// them, in the order they are seeded.
inline constexpr std::array<std::string_view, 8> SummaryCategories = {
    "cured", "excluded", "deleted", "quarantined", "clean", "acterror", "error", "denied"};

// Inserts each category with 0 when absent; a category already counted keeps
// its count.
void seed_summary(TallyMap& summary);

// "[title]", then one "key=count" line per entry in list order.
void write_list_section(OutputFile& out, const RankedList& list, std::string_view title);

// "[title]", then one "key=count" line per key in key order.
void write_tally_section(OutputFile& out, const TallyMap& tally, std::string_view title);

// Opens `output_dir` + "/summary.txt" and writes the four sections from the
// full, unranked lists. False, with nothing written, when the file could not
// be opened. The caller publishes.
bool write_summary_text(OutputFile& out, const RankedList& clients, const RankedList& viruses,
                        const RankedList& files, const TallyMap& summary,
                        const std::string& output_dir);

// Adds every entry of one summary text file's content into the tally its
// section header selected. Entries before any selecting header are skipped.
void read_summary_text(TallyMap& clients, TallyMap& viruses, TallyMap& files, TallyMap& summary,
                       std::string_view text);

}  // namespace scanreport
