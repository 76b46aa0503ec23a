/*
 * Splits a scan log line at its ",," separators and stores the pieces as views into the line.
 * parse_scan_fields reads the leading fields, then the result keyword decides in parse_by_result
 * which fields follow. A FieldCursor carries the position along, and the first empty field ends
 * the parse with the rest left absent. The views are good only as long as the characters of the
 * line are.
 */
#include "scanlog/scan_record.h"

#include <cstring>

namespace scanreport {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Does not depend on the locale, and bytes outside ASCII pass unchanged.
char fold_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Walks a line field by field; a read of length 0 stops the parse.
struct FieldCursor {
  std::string_view line;
  std::size_t position = 0;

  // The first ",," at or after `from`, or the line's length when none is.
  std::size_t separator_from(std::size_t from) const {
    if (line.size() < 2) return line.size();
    // After a separator that ends the line, `from` is the line's size and `p` lies past `last`, so
    // the loop is skipped.
    const char* p = line.data() + from;
    const char* const last = line.data() + line.size() - 1;  // a separator starts before it
    while (p < last) {
      p = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(last - p)));
      if (p == nullptr) break;
      if (p[1] == ',') return static_cast<std::size_t>(p - line.data());
      // p[1] is no comma, so no separator can start at p or at p + 1.
      p += 2;
    }
    return line.size();
  }

  bool read(FieldView& field) {
    const std::size_t separator = separator_from(position);
    const std::size_t length = separator - position;
    // True for two separators in a row and for a line that ends with one; `field` then keeps its
    // former value.
    if (length == 0) return false;
    field = FieldView{line.data() + position, length};
    // Without a separator the position stays, so a last field reads again.
    if (separator < line.size()) position = separator + 2;
    return true;
  }
};

// Only keywords of the field's length can match, so most fields are
// compared with one keyword at most.
ResultKind result_kind_of(FieldView result) {
  switch (result.size) {
    case 5:
      if (field_is(result, "CLEAN")) return ResultKind::Clean;
      if (field_is(result, "CURED")) return ResultKind::Cured;
      if (field_is(result, "ERROR")) return ResultKind::Error;
      return ResultKind::Other;
    case 8:
      if (field_is(result, "INFECTED")) return ResultKind::Infected;
      if (field_is(result, "EXCLUDED")) return ResultKind::Excluded;
      return ResultKind::Other;
    default:
      return ResultKind::Other;
  }
}

ActionKind action_kind_of(FieldView action) {
  if (field_is(action, "DELETED")) return ActionKind::Deleted;
  if (field_is(action, "QUARANTINED")) return ActionKind::Quarantined;
  if (field_is(action, "ACTION ERROR")) return ActionKind::ActionError;
  if (field_is(action, "ACCESS DENIED")) return ActionKind::AccessDenied;
  return ActionKind::Other;
}

void parse_by_result(ScanFields& fields, FieldCursor& cursor) {
  fields.result_kind = result_kind_of(fields.result);
  switch (fields.result_kind) {
    case ResultKind::Clean:
      // If the line ends with the keyword, the cursor reads it again and the file becomes "CLEAN".
      cursor.read(fields.file);
      break;
    case ResultKind::Infected:
      if (!cursor.read(fields.action)) return;
      fields.action_kind = action_kind_of(fields.action);
      if (!cursor.read(fields.virus) || !cursor.read(fields.file)) return;
      // After other actions a further field is left unread, and `quarantine` stays absent.
      if (fields.action_kind == ActionKind::Quarantined) cursor.read(fields.quarantine);
      break;
    case ResultKind::Cured:
      if (cursor.read(fields.virus)) cursor.read(fields.file);
      break;
    case ResultKind::Error:
    case ResultKind::Excluded:
      if (cursor.read(fields.remark)) cursor.read(fields.file);
      break;
    case ResultKind::Other:
      break;
  }
}

}  // namespace

char* trim_blanks(char* text) {
  // A text of blanks alone shrinks to length 0, and the second loop then stops at the terminator.
  std::size_t length = std::strlen(text);
  while (length > 0 && is_blank(text[length - 1])) text[--length] = '\0';
  while (is_blank(*text)) ++text;
  return text;
}

FieldSpan next_field(const char* position) {
  // A lone comma only moves the search on by one. In "a,,,b" the first two commas separate, so the
  // next field is ",b".
  for (const char* p = position; (p = std::strchr(p, ',')) != nullptr; ++p) {
    if (p[1] == ',') return FieldSpan{static_cast<std::size_t>(p - position), p + 2};
  }
  return FieldSpan{std::strlen(position), position};
}

std::string_view line_text(std::string_view line) {
  const void* nul = std::memchr(line.data(), '\0', line.size());
  return nul == nullptr ? line : line.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - line.data()));
}

void parse_scan_fields(ScanFields& fields, std::string_view line) {
  fields = ScanFields{};
  FieldCursor cursor{line};
  FieldView unused;
  // The first field is read just to step over it; when it is empty, nothing of the line is kept.
  if (!cursor.read(unused) || !cursor.read(fields.date) || !cursor.read(fields.time)) return;

  // Tells two fields from one read twice: if the line ends with "pc7", 3 characters remain from
  // here, fewer than the 3 + 3 + 1 that two fields would need, and the client stays absent.
  const std::size_t host_start = cursor.position;
  FieldView host;
  FieldView address;
  if (!cursor.read(host) || !cursor.read(address)) return;
  // Without a ",," after the host, the address read was the host again.
  if (line.size() - host_start < host.size + address.size + 1) return;
  fields.host = host;
  fields.address = address;

  if (!cursor.read(fields.result)) return;
  parse_by_result(fields, cursor);
}

bool field_is(FieldView field, std::string_view keyword) {
  // An absent field equals no keyword, not even an empty one.
  if (!field.present() || field.size != keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (fold_ascii(field.data[i]) != keyword[i]) return false;
  }
  return true;
}

}  // namespace scanreport
