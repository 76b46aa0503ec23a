/*
 * Copies the fields that parse_scan_fields finds in a line into a record that owns its text.
 * Parsing sets fields but never clears one, so a record used again must first go through
 * release_scan_record, or a field absent from the new line keeps the value of the old one.
 */
#include "reference/scan_record.h"

namespace scanreport {
namespace {

void store(ScanField& target, FieldView field) {
  if (!field.present()) return;
  target.text.assign(field.view());
  target.present = true;
}

}  // namespace

void parse_scan_record(ScanRecord& record, const char* line) {
  ScanFields fields;
  parse_scan_fields(fields, line);
  store(record.date, fields.date);
  store(record.time, fields.time);
  if (fields.has_client()) {
    std::string& client = record.client.text;
    client.assign(fields.host.view());
    client += '[';
    client.append(fields.address.view());
    client += ']';
    record.client.present = true;
  }
  store(record.result, fields.result);
  store(record.file, fields.file);
  store(record.action, fields.action);
  store(record.remark, fields.remark);
  store(record.virus, fields.virus);
  store(record.quarantine, fields.quarantine);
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

}  // namespace scanreport
