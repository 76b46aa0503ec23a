/*
 * Writes the opening and the single cells of an HTML table row straight to an output file. Dates,
 * times, texts and paths pass through html_escape on the way, while the row's colour goes out as
 * given, so it must hold no markup characters. A caller opens the row first, adds its cells after
 * that, and closes the row itself.
 */
#include "common/table_cells.h"

#include "common/html_escape.h"

namespace scanreport {

std::string_view base_name(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // Here end is 0 for an empty path and for one of slashes alone: "///" gives "/".
  if (end == 0) return path.empty() ? std::string_view(".") : std::string_view("/");
  const std::size_t slash = path.rfind('/', end - 1);
  // For "/a/b//" end is 4 and slash is 2, which leaves "b".
  return slash == std::string_view::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

void write_row_start(OutputFile& out, std::string_view colour) {
  out.write("<tr bgcolor='");
  out.write(colour);
  out.write("'>\n");
}

void write_checkbox_cell(OutputFile& out, std::int64_t number) {
  out.write("<td align='left'><input type='checkbox' id='chk_sel_");
  out.write_number(number);
  out.write("'></td>\n");
}

void write_date_time_cell(OutputFile& out, std::string_view date, std::string_view time) {
  out.write("<td align='left'>");
  html_escape(out, date);
  out.write('/');
  html_escape(out, time);
  out.write("</td>\n");
}

void write_text_cell(OutputFile& out, std::string_view text) {
  out.write("<td align='left'>");
  html_escape(out, text);
  out.write("</td>\n");
}

void write_path_cell(OutputFile& out, std::string_view path) {
  out.write("<td align='left' title='");
  html_escape(out, path);
  out.write("'>");
  html_escape(out, base_name(path));
  out.write("</td>\n");
}

void write_empty_cell(OutputFile& out) { out.write("<td align='left'>-</td>\n"); }

}  // namespace scanreport
