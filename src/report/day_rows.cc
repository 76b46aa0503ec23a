#include "report/day_rows.h"

#include <string_view>

#include "common/table_cells.h"
#include "scanlog/day_lines.h"

namespace scanreport {
namespace {

struct DayRows {
  TallyMap& clients;
  TallyMap& viruses;
  TallyMap& files;
  TallyMap& summary;
  OutputFile& out;
  DateStamp day;
  RowColour& colour;
  std::int64_t number = 0;
};

// Rows of some results need more fields than every row needs.
bool has_fields_for_result(const ScanRecord& record) {
  if (field_is(record.result, "INFECTED")) {
    if (!record.virus.present || !record.action.present) return false;
    return !field_is(record.action, "QUARANTINED") || record.quarantine.present;
  }
  if (field_is(record.result, "CURED")) return record.virus.present;
  if (field_is(record.result, "ERROR") || field_is(record.result, "EXCLUDED")) return record.remark.present;
  return true;
}

// The outcome category a row counts under, empty when it has none.
std::string_view category_of(const ScanRecord& record) {
  if (field_is(record.result, "CLEAN")) return "clean";
  if (field_is(record.result, "CURED")) return "cured";
  if (field_is(record.result, "INFECTED")) {
    if (field_is(record.action, "DELETED")) return "deleted";
    if (field_is(record.action, "QUARANTINED")) return "quarantined";
    if (field_is(record.action, "ACTION ERROR")) return "acterror";
    if (field_is(record.action, "ACCESS DENIED")) return "denied";
    return {};
  }
  if (field_is(record.result, "ERROR")) return "error";
  if (field_is(record.result, "EXCLUDED")) return "excluded";
  return {};
}

void write_row(DayRows& rows, const ScanRecord& record) {
  OutputFile& out = rows.out;
  write_row_start(out, rows.colour.second ? SecondRowColour : FirstRowColour);
  rows.colour.second = !rows.colour.second;
  write_checkbox_cell(out, rows.number++);
  write_date_time_cell(out, record.date.view(), record.time.view());
  write_text_cell(out, record.client.view());
  write_path_cell(out, record.file.view());
  write_text_cell(out, record.result.view());
  if (record.virus.present) {
    write_text_cell(out, record.virus.view());
  } else if (record.remark.present) {
    write_text_cell(out, record.remark.view());
  } else {
    write_empty_cell(out);
  }
  if (record.action.present) write_text_cell(out, record.action.view()); else write_empty_cell(out);
  if (record.quarantine.present) write_path_cell(out, record.quarantine.view()); else write_empty_cell(out);
  out.write("</tr>\n");
}

void count_row(DayRows& rows, const ScanRecord& record) {
  tally_add(rows.files, record.file.view(), 1);
  tally_add(rows.clients, record.client.view(), 1);
  if (record.virus.present) tally_add(rows.viruses, record.virus.view(), 1);
  const std::string_view category = category_of(record);
  if (!category.empty()) tally_add(rows.summary, category, 1);
}

}  // namespace

void write_day_rows(TallyMap& clients, TallyMap& viruses, TallyMap& files, TallyMap& summary, LogReader& log,
                    OutputFile& report_txt, DateStamp day, LineBuffer& held, RowColour& colour) {
  DayRows rows{clients, viruses, files, summary, report_txt, day, colour};
  for_each_day_record(log, held, [&](const ScanRecord& record) {
    const DayLine kind = classify_day_line(record, day);
    if (kind == DayLine::Usable && has_fields_for_result(record)) {
      write_row(rows, record);
      count_row(rows, record);
    }
    return kind != DayLine::EndOfDay;
  });
}

}  // namespace scanreport
