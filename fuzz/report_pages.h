// Reads back the rows of report.txt and quarantine.htm, requiring the exact
// shape the reports write, with every text from the log escaped.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"

namespace report_pages {

using fuzz_checks::require;

// A cell's escaped text, or none for the cell "-". A field of the log may
// itself be "-", so only the cells a row always leaves empty are checked
// for "-".
struct Cell {
  bool present = false;
  std::string text;
  bool operator==(const Cell&) const = default;
};

struct PathCell {
  bool present = false;
  std::string title;  // escaped path
  std::string base;   // escaped base name
  bool operator==(const PathCell&) const = default;
};

struct Row {
  std::string date_time, client;
  PathCell file;
  std::string result;
  Cell shown, action;
  PathCell quarantine;
};

inline std::string escaped_text(std::string_view text, const char* what, std::string_view log) {
  require(!text.empty(), what, log);
  require(fuzz_checks::is_escaped(text), "log text comes out escaped", text);
  // A cell of one field shows a part of the log ("/" may be the base name
  // of a path of slashes); `log` is null for cells joined from two fields.
  const std::string raw = fuzz_checks::unescape(text);
  require(log.data() == nullptr || log.find(raw) != std::string_view::npos || raw == "/",
          "a cell shows text of the log", raw);
  return std::string(text);
}

inline Cell plain_cell(std::string_view line, std::string_view log) {
  std::string_view inner;
  require(fuzz_checks::between(line, "<td align='left'>", "</td>", inner), "a plain cell", line);
  if (inner == "-") return Cell{false, "-"};
  return Cell{true, escaped_text(inner, "a plain cell holds a text", log)};
}

inline PathCell path_cell(std::string_view line, std::string_view log, bool may_be_empty) {
  if (may_be_empty && line == "<td align='left'>-</td>") return PathCell{};
  std::string_view inner;
  require(fuzz_checks::between(line, "<td align='left' title='", "</td>", inner), "a path cell", line);
  const std::size_t close = inner.find("'>");
  require(close != std::string_view::npos, "a path cell closes its title", line);
  PathCell cell{true, escaped_text(inner.substr(0, close), "a path", log),
                escaped_text(inner.substr(close + 2), "a base name", log)};
  const std::string expected = fuzz_checks::escape(fuzz_checks::reference_base_name(fuzz_checks::unescape(cell.title)));
  require(cell.base == expected, "the cell shows the base name of its path", line);
  return cell;
}

inline void row_opening(std::string_view colour_line, std::string_view box_line, std::size_t index,
                        std::int64_t number) {
  const char* colour = index % 2 == 0 ? "<tr bgcolor='#bbccdd'>" : "<tr bgcolor='#cfe1fd'>";
  require(colour_line == colour, "rows alternate their colours", colour_line);
  const std::string box = "<td align='left'><input type='checkbox' id='chk_sel_" + std::to_string(number) + "'></td>";
  require(box_line == box, "rows number their checkboxes in turn", box_line);
}

// The date, a valid date of `day` as the log wrote it, "/" and the time.
inline std::string date_time_cell(std::string_view line, std::int32_t day) {
  const Cell cell = plain_cell(line, std::string_view());
  require(cell.present, "a row has its date and time", line);
  require(cell.text.size() > 11 && cell.text[10] == '/', "date/time", line);
  require(fuzz_checks::reference_log_date(std::string_view(cell.text).substr(0, 10)) == day,
          "a row's date is the day", line);
  return cell.text;
}

inline std::string client_cell(std::string_view line) {
  const Cell cell = plain_cell(line, std::string_view());
  require(cell.present && cell.text.size() >= 4 && cell.text.back() == ']', "a client is host[address]", line);
  return cell.text;
}

// The rows of one day's report.txt: ten lines each.
inline std::vector<Row> day_rows(std::string_view report_txt, std::string_view log, std::int32_t day) {
  require(report_txt.empty() || report_txt.back() == '\n', "report.txt ends its last line");
  const std::vector<std::string_view> lines = fuzz_checks::split_lines(report_txt);
  require(lines.size() % 10 == 0, "every detail row has ten lines", report_txt);
  std::vector<Row> rows;
  for (std::size_t i = 0; i < lines.size(); i += 10) {
    const std::size_t index = i / 10;
    row_opening(lines[i], lines[i + 1], index, static_cast<std::int64_t>(index));
    Row row;
    row.date_time = date_time_cell(lines[i + 2], day);
    row.client = client_cell(lines[i + 3]);
    row.file = path_cell(lines[i + 4], log, false);
    const Cell result = plain_cell(lines[i + 5], log);
    row.result = result.text;
    row.shown = plain_cell(lines[i + 6], log);
    row.action = plain_cell(lines[i + 7], log);
    row.quarantine = path_cell(lines[i + 8], log, true);
    require(lines[i + 9] == "</tr>", "a row closes", lines[i + 9]);

    // The cells a result's row has.
    using fuzz_checks::folds_to;
    if (folds_to(row.result, "CLEAN")) {
      require(!row.shown.present && !row.action.present && !row.quarantine.present, "a clean row", report_txt);
    } else if (folds_to(row.result, "INFECTED")) {
      require(folds_to(fuzz_checks::unescape(row.action.text), "QUARANTINED") == row.quarantine.present,
              "only a quarantined row has a quarantine cell", report_txt);
    } else if (folds_to(row.result, "CURED") || folds_to(row.result, "ERROR") || folds_to(row.result, "EXCLUDED")) {
      require(!row.action.present && !row.quarantine.present, "a row with a remark", report_txt);
    }
    rows.push_back(row);
  }
  return rows;
}

inline bool is_quarantined(const Row& row) {
  return fuzz_checks::folds_to(row.result, "INFECTED") &&
         fuzz_checks::folds_to(fuzz_checks::unescape(row.action.text), "QUARANTINED");
}

// The rows of quarantine.htm: its fixed heading, eight lines a row, its close.
inline std::vector<Row> quarantine_rows(std::string_view page, std::string_view log, std::int32_t day,
                                        std::string_view heading) {
  require(fuzz_checks::starts_with(page, heading), "quarantine.htm starts with its heading", page);
  require(fuzz_checks::ends_with(page, "</table>\n"), "quarantine.htm ends with its close", page);
  const std::string_view body = page.substr(heading.size(), page.size() - heading.size() - 9);
  const std::vector<std::string_view> lines = fuzz_checks::split_lines(body);
  require(lines.size() % 8 == 0, "every quarantine row has eight lines", body);
  std::vector<Row> rows;
  for (std::size_t i = 0; i < lines.size(); i += 8) {
    const std::size_t index = i / 8;
    row_opening(lines[i], lines[i + 1], index, static_cast<std::int64_t>(index) + 1);
    Row row;
    row.date_time = date_time_cell(lines[i + 2], day);
    row.client = client_cell(lines[i + 3]);
    row.file = path_cell(lines[i + 4], log, false);
    row.shown = plain_cell(lines[i + 5], log);
    row.quarantine = path_cell(lines[i + 6], log, false);
    require(lines[i + 7] == "</tr>", "a quarantine row closes", lines[i + 7]);
    rows.push_back(row);
  }
  return rows;
}

// Sums the counts of one "[title]" section of a summary text file.
inline std::int64_t section_total(std::string_view summary_txt, std::string_view title) {
  std::int64_t total = 0;
  bool inside = false;
  for (std::string_view line : fuzz_checks::split_lines(summary_txt)) {
    if (!line.empty() && line.front() == '[' && line.find('=') == std::string_view::npos) {
      inside = line.substr(1, line.size() - 2) == title;
      continue;
    }
    if (!inside) continue;
    const std::size_t equals = line.rfind('=');
    require(equals != std::string_view::npos, "a summary entry is key=count", line);
    std::int64_t count = 0;
    const std::string_view digits = line.substr(equals + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), count);
    total += count;
  }
  return total;
}

}  // namespace report_pages
