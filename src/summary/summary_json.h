#pragma once

#include <string_view>

#include "common/output_file.h"
#include "dates/date_stamp.h"
#include "summary/summary_text.h"

namespace scanreport {

// Any thread may call these; one thread writes a file.

// What summary.json says of the report beside its lists.
struct SummaryJsonHeading {
  bool span = false;  // "span", else "day"
  DateStamp first = 0;
  DateStamp last = 0;
  bool has_data = false;
};

// True when `text` is well-formed UTF-8: no overlong form, no surrogate,
// nothing above U+10FFFF, no sequence cut short.
bool is_utf8(std::string_view text);

// A name as summary.json holds it: a JSON string, escaped as RFC 8259 says,
// when it is UTF-8; otherwise an array of its byte values, so no byte is
// lost or changed.
void write_json_name(OutputFile& out, std::string_view name);

// Writes summary.json from the lines of a summary text file as the program
// writes it, one entry at a time: the heading, then the clients, viruses,
// files and outcome counts, each a list of {"name", "count"} in the text's
// order. Lines before the first header, lines without "=" that are no
// section header, and a header of a section already passed are skipped.
// False when reading the text failed part-way.
bool write_summary_json(OutputFile& out, SummaryLines& text, const SummaryJsonHeading& heading);

}  // namespace scanreport
