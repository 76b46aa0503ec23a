#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

#include "common/html_escape.h"

namespace scanreport {

// The functions keep no state: any thread may call them at any time; a
// RowCells writes one row on one thread.

// Rows of the detail and quarantine tables alternate these colours.
inline constexpr std::string_view FirstRowColour = "#bbccdd";
inline constexpr std::string_view SecondRowColour = "#cfe1fd";

inline std::string_view colour_of(bool second) { return second ? SecondRowColour : FirstRowColour; }

// The last component of a path after trailing slashes are dropped; a path
// without "/" is its own base name and "/" stays "/".
std::string_view base_name(std::string_view path);

// Room for the fixed text of a row of up to ten cells, beyond its escaped
// texts.
inline constexpr std::size_t FixedRowRoom = 1024;

// A row's opening, up to and with its checkbox's number; gives the end of
// what it wrote, at most RowOpeningRoom bytes.
inline constexpr std::size_t RowOpeningRoom = 128;
inline char* put_row_opening(char* out, std::string_view colour, std::int64_t number) {
  out = put_text(out, "<tr bgcolor='");
  out = put_text(out, colour);
  out = put_text(out, "'>\n<td align='left'><input type='checkbox' id='chk_sel_");
  return std::to_chars(out, out + 24, number).ptr;
}

// The cells of one row, written into reserved room: every text escaped.
// The texts of a row are parts of one line; a line that holds no byte to
// replace, as most do, is `plain`, and its texts are copied as they are.
struct RowCells {
  char* out;
  bool plain = false;

  void fixed(std::string_view text) { out = put_text(out, text); }
  void text(std::string_view part) { out = plain ? put_text(out, part) : put_escaped(out, part); }
  void cell(std::string_view part) {
    fixed("<td align='left'>");
    text(part);
    fixed("</td>\n");
  }
  void path(std::string_view path) {
    fixed("<td align='left' title='");
    text(path);
    fixed("'>");
    text(base_name(path));
    fixed("</td>\n");
  }
  void empty() { fixed("<td align='left'>-</td>\n"); }

  // What follows the checkbox's number in every table of scan-log lines:
  // the date and time, and the client as host "[" address "]".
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
