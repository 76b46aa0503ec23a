#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/output_file.h"
#include "common/table_cells.h"
#include "common/tally_map.h"
#include "scanlog/day_lines.h"
#include "scanlog/scan_record.h"

// One table row of a day's report.txt, and what it counts.

namespace scanreport {

// Rows counted per outcome category, the eight of the summary tally and a
// last one for rows of none, added to the summary tally once the rows end.
using CategoryCounts = std::array<std::int64_t, 9>;

// Where a row's counts go: the tallies, and the rows per category, which
// are added to the summary tally once the rows end.
struct RowTallies {
  RowTallies(TallyMap& clients, TallyMap& viruses, TallyMap& files)
      : clients(clients), viruses(viruses), files_map(files), files(files) {}
  TallyMap& clients;
  TallyMap& viruses;
  TallyMap& files_map;
  PipelinedTally files;
  CategoryCounts categories{};
};

// The rows in the order they are written: the next row's number and colour.
struct RowSequence {
  std::int64_t number = 0;
  bool second = false;
};

// True when a line of `kind` with these fields becomes a row: some results
// need more fields than every row needs.
bool makes_row(DayLine kind, const ScanFields& fields);

// The most room a row's cells take: every text escaped, paths twice, and
// the fixed text of the ten lines, with room for wide copies.
std::size_t row_bound(const ScanFields& fields);

std::string_view colour_of(bool second);

// A row's cells after its checkbox's number.
void write_row_cells(RowCells<HeldLine>& row, const ScanFields& fields);

// The whole row, numbered and coloured as `sequence` says, which moves on.
void write_row(OutputFile& out, RowSequence& sequence, const ScanFields& fields, const HeldLine& line);

// Counts the row into the tallies: its file, its client, its virus and its
// outcome category.
void count_row(RowTallies& tallies, const ScanFields& fields);

// Adds the rows counted per category into the summary tally.
void add_categories(TallyMap& summary, const CategoryCounts& counts);

}  // namespace scanreport
