#include "scanlog/day_seek.h"

#include <cstring>

#include "scanlog/scan_record.h"

namespace scanreport {
namespace {

constexpr std::size_t DateLength = 10;

bool is_date_char(char c) { return (c >= '0' && c <= '9') || c == '-'; }

// The date text of a well-formed line, found without copying: a first field
// closed by ",,", then ten date characters closed by ",,". Empty when the
// line needs the general reading.
std::string_view quick_date_text(std::string_view line) {
  std::size_t p = 0;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  const std::size_t separator = line.find(",,", p);
  if (separator == std::string_view::npos) return {};
  const std::size_t start = separator + 2;
  if (line.size() < start + DateLength + 2) return {};
  if (line[start + DateLength] != ',' || line[start + DateLength + 1] != ',') return {};
  for (std::size_t i = start; i < start + DateLength; ++i) {
    if (!is_date_char(line[i])) return {};
  }
  // A NUL before the date would end the line there.
  if (std::memchr(line.data(), '\0', separator) != nullptr) return {};
  return line.substr(start, DateLength);
}

// The general reading, on a zero-terminated copy cut as the seek cuts it.
DateStamp general_line_date(std::string_view line) {
  LineBuffer copy;
  copy_line(line, copy);
  const char* first = trim_blanks(copy.data());
  const FieldSpan skipped = next_field(first);
  const FieldSpan date = next_field(skipped.next);
  return parse_log_date(std::string_view(skipped.next, date.length));
}

}  // namespace

DateStamp line_date(std::string_view line) {
  const std::string_view quick = quick_date_text(line);
  return quick.empty() ? general_line_date(line) : parse_log_date(quick);
}

DateStamp seek_day(LogReader& log, LineBuffer& held, DateStamp day) {
  DateStamp found = 0;
  // Lines of one day share their date text; parse it once per run of them.
  char last_text[DateLength] = {};
  DateStamp last_stamp = 0;
  std::string_view line;
  for (;;) {
    const LineStatus status = log.next(line);
    if (status == LineStatus::End) break;
    if (status == LineStatus::Overlong) {
      found = 0;
      continue;
    }
    const std::string_view quick = quick_date_text(line);
    if (quick.empty()) {
      found = general_line_date(line);
    } else {
      if (std::memcmp(quick.data(), last_text, DateLength) != 0) {
        std::memcpy(last_text, quick.data(), DateLength);
        last_stamp = parse_log_date(quick);
      }
      found = last_stamp;
    }
    if (found >= day) {
      copy_line(line, held);
      trim_blanks(held.data());
      return found;
    }
  }
  held[0] = '\0';
  return found;
}

}  // namespace scanreport
