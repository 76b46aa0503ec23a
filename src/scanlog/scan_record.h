#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace scanreport {

// The parses keep no state: any thread may call them at any time, each
// with fields of its own.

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

// A field read in place from the line it lies in; absent when `data` is null.
struct FieldView {
  const char* data = nullptr;
  std::size_t size = 0;

  bool present() const { return data != nullptr; }
  std::string_view view() const { return {data, size}; }
};

// The result and action keywords, recognised without regard to case.
enum class ResultKind : unsigned char { Other, Clean, Infected, Cured, Error, Excluded };
enum class ActionKind : unsigned char { Other, Deleted, Quarantined, ActionError, AccessDenied };

// The fields of a line read in place, without copies; the client is
// kept as its host and address, which a present client's text joins as
// host "[" address "]". The kinds say which keyword the result and action
// are, Other when absent or none.
struct ScanFields {
  FieldView date;
  FieldView time;
  FieldView host;
  FieldView address;
  FieldView file;
  FieldView result;
  FieldView action;
  FieldView remark;
  FieldView virus;
  FieldView quarantine;
  ResultKind result_kind = ResultKind::Other;
  ActionKind action_kind = ActionKind::Other;

  bool has_client() const { return host.present(); }
};

// The line as a zero-terminated text holds it: up to its first NUL byte.
std::string_view line_text(std::string_view line);

// Parses a line, which holds no NUL byte; every field is set, present or
// not. This is the one parse of a line: every row loop uses it.
void parse_scan_fields(ScanFields& fields, std::string_view line);

// Compares a whole field with an upper-case keyword, folding ASCII letters.
bool field_is(FieldView field, std::string_view keyword);

}  // namespace scanreport
