#include "scanlog/line_dates.h"

#include <bit>

#include "common/byte_masks.h"
#include "common/line_buffer.h"
#include "scanlog/scan_record.h"

namespace scanreport {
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

namespace {

// What the lines of a chunk have shown of their dates so far. A well-formed
// line whose date text is the one read last adds nothing, so only a line
// with another text, or one read in full, is taken.
struct DateSummary {
  ChunkDates dates;
  LineDates reader;

  void take(std::string_view line) {
    LineDates::Dates both;
    if (!reader.read(line, comma_nul_masks32(line.data()), both)) return;
    dates.seek.take(both.seek);
    dates.row.take(both.row);
  }
};

}  // namespace

// Line feeds are found a block of 64 bytes at a time; a line that is not
// well formed, or the last line of the chunk, is read as any line is.
ChunkDates chunk_dates(const LogChunk& chunk) {
  DateSummary summary;
  const char* const data = chunk.bytes();
  std::size_t start = chunk.first;
  // Every line that ends within the blocks that lie wholly in the chunk.
  const std::size_t whole = chunk.size >= 64 ? chunk.size - 64 : 0;
  for (std::size_t block = start; start < chunk.stop && block <= whole; block += 64) {
    for (std::uint64_t feeds = equal_mask64(data + block, '\n'); feeds != 0; feeds &= feeds - 1) {
      const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(feeds));
      // An overlong line has no date.
      if (at - start <= MaxLineLength) summary.take(std::string_view(data + start, at - start));
      start = at + 1;
      if (start >= chunk.stop) return summary.dates;
    }
  }
  // The rest, line by line.
  for_each_line_from(chunk, start, [&](const LogLine& line) {
    if (!line.overlong) summary.take(line.text);
    return true;
  });
  return summary.dates;
}

}  // namespace scanreport
