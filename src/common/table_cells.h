#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

#include "common/html_escape.h"
#include "common/output_file.h"

namespace scanreport {

// Rows of the detail and quarantine tables alternate these colours.
inline constexpr std::string_view FirstRowColour = "#bbccdd";
inline constexpr std::string_view SecondRowColour = "#cfe1fd";

// The last component of a path after trailing slashes are dropped; a path
// without "/" is its own base name and "/" stays "/".
std::string_view base_name(std::string_view path);

// Room for the fixed text of a row of up to ten cells, beyond its escaped
// texts, with room for wide copies past its end.
inline constexpr std::size_t FixedRowRoom = 1024;

// A row's opening, up to and with its checkbox's number; gives the end of
// what it wrote.
inline char* put_row_opening(char* out, std::string_view colour, std::int64_t number) {
  out = put_text(out, "<tr bgcolor='");
  out = put_text(out, colour);
  out = put_text(out, "'>\n<td align='left'><input type='checkbox' id='chk_sel_");
  return std::to_chars(out, out + 24, number).ptr;
}
// The most it writes.
inline constexpr std::size_t RowOpeningRoom = 128;

// The cells of one row written into reserved room, each text a part of
// `line`, whose put_escaped(out, text) writes it escaped.
template <typename Line>
struct RowCells {
  char* out;
  const Line& line;

  void fixed(std::string_view text) { out = put_text(out, text); }
  void text(std::string_view part) { out = line.put_escaped(out, part); }
  void cell(std::string_view part) {
    fixed("<td align='left'>");
    text(part);
    fixed("</td>\n");
  }
  void path(std::string_view path) {
    fixed("<td align='left' title='");
    text(path);
    fixed("'>");
    // A base name of one byte may be a fixed text rather than part of the line.
    const std::string_view base = base_name(path);
    out = base.size() == 1 ? put_escaped(out, base) : line.put_escaped(out, base);
    fixed("</td>\n");
  }
  void empty() { fixed("<td align='left'>-</td>\n"); }

  // The row's opening and the cells every table of scan-log lines starts
  // with: checkbox, date and time, and the client as host "[" address "]".
  void start(std::string_view colour, std::int64_t number, std::string_view date, std::string_view time,
             std::string_view host, std::string_view address) {
    out = put_row_opening(out, colour, number);
    first_cells(date, time, host, address);
  }
  // What follows the checkbox's number.
  void first_cells(std::string_view date, std::string_view time, std::string_view host, std::string_view address) {
    fixed("'></td>\n<td align='left'>");
    text(date);
    *out++ = '/';
    text(time);
    fixed("</td>\n<td align='left'>");
    text(host);
    *out++ = '[';
    text(address);
    fixed("]</td>\n");
  }
};

}  // namespace scanreport
