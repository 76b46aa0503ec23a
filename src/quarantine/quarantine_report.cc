/*
 * Selects the quarantined infections of one day from scan log lines and writes them as HTML table
 * rows. Lines given to take_line gather in taken_ until flush; make fills a caller's batch from a
 * whole chunk without touching an object, and take writes that batch. Both ways apply the same
 * tests and end in the same writer_. The heading is written separately.
 */
#include "quarantine/quarantine_report.h"

#include <cstring>

#include "common/byte_masks.h"
#include "common/html_escape.h"
#include "common/web_directory.h"
#include "report/table_cells.h"
#include "scanlog/scan_record.h"

namespace scanreport {
namespace {

bool is_quarantined_infection(const ScanFields& fields) {
  // The kinds alone are not enough: a QUARANTINED line without its quarantine path gives no row.
  return fields.result_kind == ResultKind::Infected && fields.virus.present() &&
         fields.action_kind == ActionKind::Quarantined && fields.quarantine.present();
}

// The most room a row takes: every text escaped, paths twice, and the fixed
// text of its cells.
std::size_t row_bound(const ScanFields& f) {
  // begin_row gets its room from this sum, so a text added to add_row must be counted here too.
  const std::size_t texts =
      f.date.size + f.time.size + f.host.size + f.address.size + 2 * f.file.size + f.virus.size + 2 * f.quarantine.size;
  return escaped_bound(texts) + FixedRowRoom;
}

void add_row(RowBatch& batch, const ScanFields& f, std::string_view line) {
  // One scan of the whole line tells whether it holds a special character, which covers the fields
  // cut from it. `line` must therefore be the text that `f` was parsed from.
  RowCells row{batch.begin_row(row_bound(f)), first_html_special(line.data(), line.size()) == line.size()};
  row.first_cells(f.date.view(), f.time.view(), f.host.view(), f.address.view());
  row.path(f.file.view());
  row.cell(f.virus.view());
  row.path(f.quarantine.view());
  row.fixed("</tr>\n");
  batch.end_row(row.out);
}

// Only a line that holds a "Q" can have the action QUARANTINED.
bool may_be_quarantined(std::string_view line) {
  // Both cases count, since lower-case keywords are accepted. A "q" in a path also passes; the
  // parse then decides.
  return std::memchr(line.data(), 'Q', line.size()) != nullptr || std::memchr(line.data(), 'q', line.size()) != nullptr;
}

}  // namespace

QuarantineRows::QuarantineRows(DateStamp day, OutputFile& out) : writer_(out, 1, false), classifier_(day) {}

// The row stays in taken_ until flush, so the last line must be followed by one.
void QuarantineRows::take_line(std::string_view line) {
  const std::string_view text = line_text(line);
  parse_scan_fields(fields_, text);
  if (classifier_.classify(fields_) == DayLine::Usable && is_quarantined_infection(fields_)) add_row(taken_, fields_, text);
}

void QuarantineRows::flush() {
  writer_.write(taken_);
  taken_.clear();
}

// Every line of such a chunk is of the day or has no date, so a line that
// cannot be a quarantined infection is passed over unparsed.
void QuarantineRows::make(const LogChunk& chunk, DateStamp day, RowBatch& batch) {
  batch.clear();
  // Classifier and fields are local, so calls on several threads share nothing as long as each has
  // its own batch.
  DayClassifier classifier(day);
  ScanFields fields;
  for_each_line(chunk, [&](const LogLine& line) {
    if (line.overlong || !may_be_quarantined(line.text)) return true;
    const std::string_view text = line_text(line.text);
    parse_scan_fields(fields, text);
    if (classifier.classify(fields) == DayLine::Usable && is_quarantined_infection(fields)) add_row(batch, fields, text);
    return true;
  });
}

// Rows go out in the order of the calls, so batches must come in log order, and rows still held in
// taken_ need a flush first.
void QuarantineRows::take(RowBatch& batch) {
  writer_.write(batch);
  batch.clear();
}

void write_quarantine_heading(OutputFile& out, DateStamp day) {
  const std::string shown = display_date(day);
  // "12-03-2010" becomes "12/03/2010". The day must be a valid stamp: the empty text of 0 has no
  // position 3, and substr would throw.
  const std::string slashed = shown.substr(0, 2) + "/" + shown.substr(3, 2) + "/" + shown.substr(6);
  out.write("<table class=tabledata width='100%' border=1 cellspacing=0 cellpadding=4 align=center valign=top>\n");
  out.write("<tr><td colspan='6' align='center'><b>Quarantine Report  on ");
  out.write(slashed);
  out.write("\n<tr bgcolor='#AACCDD'>\n");
  out.write("<th align='left'><input type='checkbox' id='selall'></th>\n");
  out.write("<th align='left'>Date/Time</th>\n");
  out.write("<th align='left'>Client</th>\n");
  out.write("<th align='left'>File</th>\n");
  out.write("<th align='left'>Virus</th>\n");
  out.write("<th align='left'>Quarantine</th>\n");
  out.write("</tr>\n");
}

std::string quarantine_path(const WebTree& tree, DateStamp day) {
  return tree.traffic_root + "/" + std::to_string(day) + "/quarantine.htm";
}

}  // namespace scanreport
