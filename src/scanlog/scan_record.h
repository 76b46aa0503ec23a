#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scanreport {

// One field of a parsed line: absent, or an owned text that is never empty.
// Clearing keeps the buffer's capacity, so a record reused line after line
// stops allocating once its buffers have grown.
struct ScanField {
  bool present = false;
  std::string text;

  std::string_view view() const { return text; }
  const char* c_str() const { return text.c_str(); }
};

// One line of the scan log, its fields filled from the ",,"-separated fields.
struct ScanRecord {
  ScanField date;
  ScanField time;
  ScanField client;  // host "[" address "]"
  ScanField file;
  ScanField result;
  ScanField action;
  ScanField remark;
  ScanField virus;
  ScanField quarantine;
};

// Cuts trailing blanks (space, tab) off `text` in place and gives the
// position of its first character that is not a blank.
char* trim_blanks(char* text);

struct FieldSpan {
  std::size_t length;  // 0 only at the end of the text
  const char* next;    // where the following field starts
};

// The field starting at `position`: up to the next ",," (then `next` is just
// after it) or to the end of the text (then `next` is `position` itself, so
// a last field reads again and again).
FieldSpan next_field(const char* position);

// Fills a record whose fields are all absent from a zero-terminated line.
void parse_scan_record(ScanRecord& record, const char* line);

ScanRecord make_scan_record(const char* line);

// Marks every field absent.
void release_scan_record(ScanRecord& record);

// Compares a whole field with an upper-case keyword, folding ASCII letters.
bool field_is(const ScanField& field, std::string_view keyword);

}  // namespace scanreport
