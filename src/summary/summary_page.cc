/*
 * Renders the HTML of a scan summary: one outcome table, then three ranked tables, with a BR line
 * after each. The counts are looked up once into a plain struct, the Scanned and Infected totals
 * are derived from it, and the markup is then written front to back into the caller's OutputFile.
 * Nothing here opens, finishes or publishes that file or returns a status, so the caller does
 * those steps around the calls. Entry keys pass through html_escape, while titles and anchors go
 * out as given.
 */
#include "summary/summary_page.h"

#include <cstddef>
#include <cstdint>

#include "common/html_escape.h"

namespace scanreport {
namespace {

// Also the zero-based index of the eleventh entry, the one that becomes the note row.
constexpr std::size_t TopLength = 10;

void write_line(OutputFile& out, std::string_view text) {
  out.write(text);
  out.write('\n');
}

// `before`, the number, `after` and a line feed.
void write_number_line(OutputFile& out, std::string_view before, std::int64_t number,
                       std::string_view after) {
  out.write(before);
  out.write_number(number);
  out.write(after);
  out.write('\n');
}

// The view is built from a bare pointer and ends at the first NUL byte, so format_display_date has
// to leave the text terminated. 20240105 comes out as 05-01-2024.
void write_display_date(OutputFile& out, DateStamp stamp) {
  DisplayDate text;
  format_display_date(stamp, text);
  out.write(std::string_view(text.data()));
}

void write_heading_line(OutputFile& out, std::string_view anchor, DateStamp date1,
                        DateStamp date2) {
  out.write("<TR><TH COLSPAN='8'><A NAME='");
  out.write(anchor);
  // Only equality is tested: a date2 earlier than date1 still gives the span heading, in the order
  // passed.
  if (date2 == 0 || date2 == date1) {
    out.write("'> Summary Report on ");
    write_display_date(out, date1);
  } else {
    // The two literals join to seven spaces before "from". The tests compare the heading byte for
    // byte, so the padding counts.
    out.write("'> Summary Report    ");
    out.write("   from  ");
    write_display_date(out, date1);
    out.write("   to  ");
    write_display_date(out, date2);
  }
  write_line(out, "</A></TH></TR>");
}

// Signed, because an absent category is held as -1. A cell and the totals that include it draw on
// the same looked-up number.
struct SummaryCounts {
  std::int32_t clean;
  std::int32_t cured;
  std::int32_t quarantined;
  std::int32_t deleted;
  std::int32_t denied;
  std::int32_t acterror;
  std::int32_t excluded;
  std::int32_t error;
};

// An absent category counts as -1 and is summed as such.
SummaryCounts look_up_counts(const TallyMap& summary) {
  return SummaryCounts{
      tally_count(summary, "clean"),    tally_count(summary, "cured"),
      tally_count(summary, "quarantined"), tally_count(summary, "deleted"),
      tally_count(summary, "denied"),   tally_count(summary, "acterror"),
      tally_count(summary, "excluded"), tally_count(summary, "error"),
  };
}

// Saturates at each step, so two counts of 2147483647 stay at that value instead of wrapping.
std::int32_t infected_total(const SummaryCounts& c) {
  return saturating_add(saturating_add(saturating_add(c.quarantined, c.deleted), c.denied),
                        c.acterror);
}

// Excluded and error rows were not scanned; they have cells of their own.
std::int32_t scanned_total(const SummaryCounts& c) {
  // Builds on infected_total so that the two totals cannot drift apart: clean 5, infected 3 and
  // cured 1 give 9.
  return saturating_add(saturating_add(c.clean, infected_total(c)), c.cured);
}

void write_numbered_row(OutputFile& out, std::size_t number, const RankedEntry& entry) {
  write_line(out, "<TR>");
  write_number_line(out, "<TD WIDTH='5%'>", static_cast<std::int64_t>(number), "</TD>");
  out.write("<TD>");
  html_escape(out, entry.key);
  write_line(out, "</TD>");
  write_number_line(out, "<TD WIDTH='10%' ALIGN='right'>", entry.count, "</TD>");
  write_line(out, "</TR>");
}

// One cell across the three columns of a numbered row. The entry's key is left out; only its count
// is shown.
void write_note_row(OutputFile& out, const RankedEntry& entry) {
  write_line(out, "<TR>");
  write_number_line(out, "<TD ALIGN='LEFT' COLSPAN='3'>Few more objects with count ", entry.count,
                    " follows</TD>");
  write_line(out, "</TR>");
}

}  // namespace

void write_summary_table(OutputFile& out, const TallyMap& summary, std::string_view anchor,
                         DateStamp date1, DateStamp date2) {
  const SummaryCounts counts = look_up_counts(summary);
  write_line(out, "<TABLE WIDTH='90%' BORDER='1' CLASS='tabledata' ALIGN='center' CELLSPACING='2'>");
  write_heading_line(out, anchor, date1, date2);
  write_line(out, "<TR>");
  write_number_line(out, "<TD COLSPAN='6'>Scanned ", scanned_total(counts), "</TD>");
  write_line(out, "<TD>Excluded</TD>");
  write_line(out, "<TD>Errors</TD>");
  write_line(out, "</TR>");
  write_line(out, "<TR>");
  write_line(out, "<TD>Clean</TD>");
  write_line(out, "<TD>Cured</TD>");
  write_number_line(out, "<TD COLSPAN='4'>Infected ", infected_total(counts), "</TD>");
  // Excluded and Errors reach down over this row and the two below, so those rows must not write
  // cells for the last two of the eight columns.
  write_number_line(out, "<TD ROWSPAN='3'>", counts.excluded, "</TD>");
  write_number_line(out, "<TD ROWSPAN='3'>", counts.error, "</TD>");
  write_line(out, "</TR>");
  write_line(out, "<TR>");
  // Clean and Cured span two rows, which leaves just the four infected counts for the last row.
  write_number_line(out, "<TD ROWSPAN='2'>", counts.clean, "</TD>");
  write_number_line(out, "<TD ROWSPAN='2'>", counts.cured, "</TD>");
  write_line(out, "<TD>Quarantined</TD>");
  write_line(out, "<TD>Deleted</TD>");
  write_line(out, "<TD>Access Denied</TD>");
  write_line(out, "<TD>Action Error</TD>");
  write_line(out, "</TR>");
  write_line(out, "<TR>");
  write_number_line(out, "<TD>", counts.quarantined, "</TD>");
  write_number_line(out, "<TD>", counts.deleted, "</TD>");
  write_number_line(out, "<TD>", counts.denied, "</TD>");
  write_number_line(out, "<TD>", counts.acterror, "</TD>");
  write_line(out, "</TR>");
  write_line(out, "</TABLE>");
}

void write_top_ten_table(OutputFile& out, const RankedList& list, std::string_view title,
                         std::string_view anchor) {
  write_line(out, "<TABLE WIDTH='50%' CLASS='tabledata' BORDER='1' ALIGN='center' CELLSPACING='2'>");
  write_line(out, "<TR>");
  out.write("<TH COLSPAN='3'><A NAME='");
  out.write(anchor);
  write_line(out, "'></A>");
  out.write(title);
  write_line(out, "</TH>");
  write_line(out, "</TR>");
  // The bound is inclusive so that one entry past the ten is still visited. An empty list leaves a
  // table with its heading only.
  for (std::size_t i = 0; i < list.size() && i <= TopLength; ++i) {
    if (i < TopLength) {
      write_numbered_row(out, i + 1, list[i]);
    } else {
      write_note_row(out, list[i]);
    }
  }
  write_line(out, "</TABLE>");
}

void write_summary_tables(OutputFile& out, const RankedList& clients, const RankedList& viruses,
                          const RankedList& files, const TallyMap& summary, DateStamp date1, DateStamp date2) {
  write_summary_table(out, summary, "Summary", date1, date2);
  write_line(out, "<BR>");
  // The three lists share one type, so the compiler does not notice a swap: list, title and anchor
  // have to be matched by hand.
  write_top_ten_table(out, viruses, "Top 10 Virus", "Virus");
  write_line(out, "<BR>");
  write_top_ten_table(out, clients, "Top 10 Client", "Client");
  write_line(out, "<BR>");
  write_top_ten_table(out, files, "Top 10 File", "File");
  write_line(out, "<BR>");
}

}  // namespace scanreport
