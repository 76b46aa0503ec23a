#include "scanlog/scan_record.h"

#include <cstring>

namespace scanreport {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char fold_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Walks a line field by field; a read of length 0 stops the parse.
struct FieldCursor {
  const char* position;

  bool read(std::string_view& field) {
    const FieldSpan span = next_field(position);
    if (span.length == 0) return false;
    field = std::string_view(position, span.length);
    position = span.next;
    return true;
  }

  bool store(ScanField& target) {
    std::string_view field;
    if (!read(field)) return false;
    target.text.assign(field);
    target.present = true;
    return true;
  }
};

void parse_by_result(ScanRecord& record, FieldCursor& cursor) {
  if (field_is(record.result, "CLEAN")) {
    cursor.store(record.file);
  } else if (field_is(record.result, "INFECTED")) {
    if (!cursor.store(record.action) || !cursor.store(record.virus) || !cursor.store(record.file)) return;
    if (field_is(record.action, "QUARANTINED")) cursor.store(record.quarantine);
  } else if (field_is(record.result, "CURED")) {
    if (cursor.store(record.virus)) cursor.store(record.file);
  } else if (field_is(record.result, "ERROR") || field_is(record.result, "EXCLUDED")) {
    if (cursor.store(record.remark)) cursor.store(record.file);
  }
}

}  // namespace

char* trim_blanks(char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0 && is_blank(text[length - 1])) text[--length] = '\0';
  while (is_blank(*text)) ++text;
  return text;
}

FieldSpan next_field(const char* position) {
  for (const char* p = position; (p = std::strchr(p, ',')) != nullptr; ++p) {
    if (p[1] == ',') return FieldSpan{static_cast<std::size_t>(p - position), p + 2};
  }
  return FieldSpan{std::strlen(position), position};
}

void parse_scan_record(ScanRecord& record, const char* line) {
  FieldCursor cursor{line};
  std::string_view unused;
  if (!cursor.read(unused)) return;
  if (!cursor.store(record.date) || !cursor.store(record.time)) return;

  std::string_view host;
  std::string_view address;
  const char* host_start = cursor.position;
  if (!cursor.read(host) || !cursor.read(address)) return;
  // Without a ",," after the host, the address read was the host again.
  if (std::strlen(host_start) < host.size() + address.size() + 1) return;
  std::string& client = record.client.text;
  client.assign(host);
  client += '[';
  client.append(address);
  client += ']';
  record.client.present = true;

  if (!cursor.store(record.result)) return;
  parse_by_result(record, cursor);
}

ScanRecord make_scan_record(const char* line) {
  ScanRecord record;
  parse_scan_record(record, line);
  return record;
}

void release_scan_record(ScanRecord& record) {
  for (ScanField* field : {&record.date, &record.time, &record.client, &record.file, &record.result,
                           &record.action, &record.remark, &record.virus, &record.quarantine}) {
    field->present = false;
    field->text.clear();
  }
}

bool field_is(const ScanField& field, std::string_view keyword) {
  if (!field.present || field.text.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (fold_ascii(field.text[i]) != keyword[i]) return false;
  }
  return true;
}

}  // namespace scanreport
