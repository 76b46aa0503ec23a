#pragma once

#include <string>
#include <string_view>

#include "scanlog/scan_record.h"

namespace scanreport {

/// One field of a parsed line: absent, or an owned text that is never empty.
/// Clearing keeps the buffer's capacity, so a record reused line after line
/// stops allocating once its buffers have grown.
struct ScanField {
  bool present = false;
  std::string text;

  std::string_view view() const { return text; }
  const char* c_str() const { return text.c_str(); }
};

/// One line of the scan log, its fields copied from the ",,"-separated
/// fields: the record that tests compare the in-place parse with.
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

/// Fills a record whose fields are all absent from a zero-terminated line,
/// through parse_scan_fields.
void parse_scan_record(ScanRecord& record, const char* line);

ScanRecord make_scan_record(const char* line);

/// Marks every field absent.
void release_scan_record(ScanRecord& record);

}  // namespace scanreport
