#include "scanlog/line_dates.h"

#include <bit>

#include "common/byte_masks.h"
#include "common/line_buffer.h"
#include "scanlog/scan_record.h"

namespace scanreport {
namespace {

constexpr std::size_t DateLength = 10;
// The quick reading looks at this many bytes from the start of a line.
constexpr std::size_t QuickWindow = 32;

}  // namespace

DateStamp line_date(std::string_view line) {
  LineBuffer copy;
  const std::string_view text = line_text(line.substr(0, MaxLineLength));
  std::memcpy(copy.data(), text.data(), text.size());
  copy[text.size()] = '\0';
  const char* first = trim_blanks(copy.data());
  const FieldSpan skipped = next_field(first);
  const FieldSpan date = next_field(skipped.next);
  return parse_log_date(std::string_view(skipped.next, date.length));
}

DateStamp row_date(std::string_view line) {
  ScanFields fields;
  parse_scan_fields(fields, line_text(line));
  return fields.date.present() ? parse_log_date(fields.date.view()) : 0;
}

std::size_t LineDates::quick_date_start(std::string_view line) {
  const char* p = line.data();
  if (line.size() < DateLength + 4 || p[0] == ' ' || p[0] == '\t') return 0;
  const std::uint32_t commas = equal_mask32(p, ',');
  const std::uint32_t pairs = commas & (commas >> 1);
  if (pairs == 0) return 0;
  const auto separator = static_cast<std::size_t>(std::countr_zero(pairs));
  const std::size_t after = separator + 2 + DateLength;  // where the date's ",," is
  if (separator == 0 || after + 2 > line.size() || after + 2 > QuickWindow + 16) return 0;
  if (p[after] != ',' || p[after + 1] != ',') return 0;
  const std::uint64_t nuls = equal_mask32(p, '\0') | (std::uint64_t{equal_mask16(p + 32, '\0')} << 32);
  if ((nuls & ((std::uint64_t{1} << (after + 2)) - 1)) != 0) return 0;
  return separator + 2;
}

ChunkDates chunk_dates(const LogChunk& chunk) {
  ChunkDates dates;
  LineDates reader;
  for_each_line(chunk, [&](const LogLine& line) {
    if (line.overlong) return true;
    const LineDates::Dates both = reader.of(line.text);
    for (const DateStamp date : {both.seek, both.row}) {
      if (date == 0) continue;
      if (!dates.dated) {
        dates.dated = true;
        dates.date = date;
      } else if (date != dates.date) {
        dates.uniform = false;
        return false;
      }
    }
    return true;
  });
  return dates;
}

}  // namespace scanreport
