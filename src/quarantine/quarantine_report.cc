#include "quarantine/quarantine_report.h"

#include <cstring>

#include "common/html_escape.h"
#include "common/line_buffer.h"
#include "common/output_file.h"
#include "common/table_cells.h"
#include "scanlog/day_seek.h"
#include "scanlog/log_reader.h"
#include "scanlog/day_lines.h"
#include "scanlog/scan_record.h"

namespace scanreport {
namespace {

struct QuarantineRows {
  OutputFile& out;
  DateStamp day;
  bool second_colour = false;
  std::int64_t number = 1;
};

void write_heading(OutputFile& out, DateStamp day) {
  const std::string shown = display_date(day);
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

bool is_quarantined_infection(const ScanFields& fields) {
  return fields.result_kind == ResultKind::Infected && fields.virus.present() &&
         fields.action_kind == ActionKind::Quarantined && fields.quarantine.present();
}

// The most room a row takes: every text escaped, paths twice, and the fixed
// text of its cells, with room for wide copies.
std::size_t row_bound(const ScanFields& f) {
  const std::size_t texts =
      f.date.size + f.time.size + f.host.size + f.address.size + 2 * f.file.size + f.virus.size + 2 * f.quarantine.size;
  return escaped_bound(texts) + FixedRowRoom;
}

void write_row(QuarantineRows& rows, const ScanFields& f, const HeldLine& line) {
  RowCells<HeldLine> row{rows.out.reserve(row_bound(f)), line};
  row.start(rows.second_colour ? SecondRowColour : FirstRowColour, rows.number++, f.date.view(), f.time.view(),
            f.host.view(), f.address.view());
  rows.second_colour = !rows.second_colour;
  row.path(f.file.view());
  row.cell(f.virus.view());
  row.path(f.quarantine.view());
  row.fixed("</tr>\n");
  rows.out.commit(row.out);
}

// Only a line that holds a "Q" can have the action QUARANTINED.
bool may_be_quarantined(std::string_view line) {
  return std::memchr(line.data(), 'Q', line.size()) != nullptr || std::memchr(line.data(), 'q', line.size()) != nullptr;
}

// The day's lines as for_each_day_line hands them over, except that a line
// that starts as a line of the day did and cannot be a quarantined
// infection is passed over unparsed: it would neither end the day nor give
// a row. `held` ends up holding the last line read.
void write_rows(QuarantineRows& rows, LogReader& log, LineBuffer& held) {
  DayClassifier classifier(rows.day);
  DayPrefix day_prefix;
  HeldLine line;
  ScanFields fields;
  line.take_held(held);
  bool in_held = false;  // the last line read was copied straight into `held`
  std::string_view next;
  for (;;) {
    parse_scan_fields(fields, line.text(), line.separators());
    const DayLine kind = classifier.classify(fields);
    if (kind == DayLine::EndOfDay) break;
    if (kind == DayLine::Usable) {
      day_prefix.remember(line.text(), fields);
      if (is_quarantined_infection(fields)) write_row(rows, fields, line);
    }
    LineStatus status = log.next(next);
    for (; status != LineStatus::End; status = log.next(next)) {
      if (status == LineStatus::Overlong) continue;
      if (!day_prefix.matches(next) || may_be_quarantined(next)) break;
      copy_line(next, held);
      in_held = true;
    }
    if (status == LineStatus::End) break;
    line.take(next);
    in_held = false;
  }
  if (!in_held) line.copy_to(held);
}

}  // namespace

ReportOutcome run_quarantine_report(const std::string& log_path, DateStamp day, const WebTree& tree) {
  LogReader log;
  if (!log.open(log_path)) return ReportOutcome::log_unreadable(log_path);

  OutputFile out;
  const std::string path = tree.traffic_root + "/" + std::to_string(day) + "/quarantine.htm";
  if (!out.open(path)) return ReportOutcome::output_unwritable(path);
  write_heading(out, day);

  LineBuffer line;
  const DateStamp found = seek_day(log, line, day);
  if (found == day) {
    QuarantineRows rows{out, day};
    write_rows(rows, log, line);
  }
  if (log.failed()) return ReportOutcome::log_unreadable(log_path);
  out.write("</table>\n");
  OutputFile* files[] = {&out};
  if (publish_together(files) != nullptr) return ReportOutcome::output_unwritable(path);
  return {};
}

}  // namespace scanreport
