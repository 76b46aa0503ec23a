#pragma once

#include <cstdint>
#include <string_view>

#include "common/output_file.h"

namespace scanreport {

// Rows of the detail and quarantine tables alternate these colours.
inline constexpr std::string_view FirstRowColour = "#bbccdd";
inline constexpr std::string_view SecondRowColour = "#cfe1fd";

// The last component of a path after trailing slashes are dropped; a path
// without "/" is its own base name and "/" stays "/".
std::string_view base_name(std::string_view path);

// "<tr bgcolor='colour'>"
void write_row_start(OutputFile& out, std::string_view colour);
// "<td align='left'><input type='checkbox' id='chk_sel_N'></td>"
void write_checkbox_cell(OutputFile& out, std::int64_t number);
// "<td align='left'>date/time</td>", both escaped.
void write_date_time_cell(OutputFile& out, std::string_view date, std::string_view time);
// "<td align='left'>text</td>", the text escaped.
void write_text_cell(OutputFile& out, std::string_view text);
// "<td align='left' title='path'>base name</td>", both escaped.
void write_path_cell(OutputFile& out, std::string_view path);
// "<td align='left'>-</td>"
void write_empty_cell(OutputFile& out);

}  // namespace scanreport
