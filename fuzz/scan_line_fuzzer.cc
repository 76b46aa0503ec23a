// Feeds arbitrary bytes to everything that reads a scan-log line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/line_buffer.h"
#include "scanlog/day_seek.h"
#include "scanlog/log_reader.h"
#include "scanlog/scan_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scanreport;
  const std::string_view line(reinterpret_cast<const char*>(data), size < MaxLineLength ? size : MaxLineLength);
  (void)line_date(line);
  LineBuffer buffer;
  copy_line(line, buffer);
  ScanRecord record = make_scan_record(buffer.data());
  (void)field_is(record.result, "INFECTED");
  release_scan_record(record);
  trim_blanks(buffer.data());
  return 0;
}
