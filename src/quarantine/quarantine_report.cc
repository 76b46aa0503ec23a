#include "quarantine/quarantine_report.h"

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

bool is_quarantined_infection(const ScanRecord& record) {
  return field_is(record.result, "INFECTED") && record.virus.present && field_is(record.action, "QUARANTINED") &&
         record.quarantine.present;
}

void write_row(QuarantineRows& rows, const ScanRecord& record) {
  OutputFile& out = rows.out;
  write_row_start(out, rows.second_colour ? SecondRowColour : FirstRowColour);
  rows.second_colour = !rows.second_colour;
  write_checkbox_cell(out, rows.number++);
  write_date_time_cell(out, record.date.view(), record.time.view());
  write_text_cell(out, record.client.view());
  write_path_cell(out, record.file.view());
  write_text_cell(out, record.virus.view());
  write_path_cell(out, record.quarantine.view());
  out.write("</tr>\n");
}

void write_rows(QuarantineRows& rows, LogReader& log, LineBuffer& held) {
  for_each_day_record(log, held, [&](const ScanRecord& record) {
    const DayLine kind = classify_day_line(record, rows.day);
    if (kind == DayLine::Usable && is_quarantined_infection(record)) write_row(rows, record);
    return kind != DayLine::EndOfDay;
  });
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
