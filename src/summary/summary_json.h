#pragma once

#include <cstdint>
#include <string>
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

// A name as summary.json holds it: a JSON string, escaped as RFC 8259 says,
// when it is UTF-8; otherwise an array of its byte values, so no byte is
// lost or changed.
void write_json_name(OutputFile& out, std::string_view name);

// summary.json written from the lines of a summary text file as the
// program writes it, one entry at a time: the heading, then the clients,
// viruses, files and outcome counts, each a list of {"name", "count"} in
// the text's order. Lines before the first header, lines without "=" that
// are no section header, and a header of a section already passed are
// skipped. One thread uses a stream; its calls go add_line or feed, then
// end.
class SummaryJsonStream {
 public:
  // Writes the heading into `out`.
  SummaryJsonStream(OutputFile& out, const SummaryJsonHeading& heading);
  // One line of the text, without its line feed.
  void add_line(std::string_view line);
  // The text in pieces of any size, cut anywhere.
  void feed(std::string_view text);
  // Entries of the list being written, made by append_json_entries from
  // lines the text holds and that are not fed.
  void add_entries(std::string_view json);
  // Closes the lists and the object; a last line without a line feed
  // counts too.
  void end();

 private:
  bool open_list(int section);
  void begin_list(int section);
  void end_list();
  void entry(std::string_view name, std::int32_t count);

  OutputFile& out_;
  int current_ = -1;  // the list being written
  bool first_ = true;  // no entry in it yet
  std::string carry_;  // a line cut by the end of a piece
};

// Appends to `json` the entry that the text's line of `name` and `count`
// makes in a list, after an entry before it: the entries of a stretch of
// lines can be made on any thread, then added to the stream in order.
void append_json_entry(std::string& json, std::string_view name, std::int32_t count);

}  // namespace scanreport
