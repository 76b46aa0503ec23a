#include "scanlog/day_seek.h"

#include <cstdint>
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

// The start of a well-formed line up to the ",," after its date, when it
// fits in 16 bytes. The quick reading looks at nothing past it, so a line
// that starts with the same bytes has the same date: lines of one day share
// it, and the seek compares it in place of reading each date again.
class DatePrefix {
 public:
  static constexpr std::size_t Width = 16;

  bool valid() const { return valid_; }
  const LinePrefix& pattern() const { return pattern_; }
  DateStamp stamp() const { return stamp_; }

  bool matches(std::string_view line) const {
    return valid_ && line.size() >= Width && pattern_.matches(line.data());
  }

  void remember(std::string_view start, DateStamp stamp) {
    valid_ = start.size() <= Width;
    if (!valid_) return;
    char text[Width] = {};
    unsigned char mask[Width] = {};
    std::memcpy(text, start.data(), start.size());
    std::memset(mask, 0xFF, start.size());
    std::memcpy(pattern_.bytes, text, Width);
    std::memcpy(pattern_.mask, mask, Width);
    stamp_ = stamp;
  }

 private:
  LinePrefix pattern_;
  bool valid_ = false;
  DateStamp stamp_ = 0;
};

// The date of a line the prefix did not match; a well-formed line becomes
// the prefix.
DateStamp read_line_date(std::string_view line, DatePrefix& prefix) {
  const std::string_view quick = quick_date_text(line);
  if (quick.empty()) return general_line_date(line);
  const DateStamp stamp = parse_log_date(quick);
  const auto through_separator = static_cast<std::size_t>(quick.data() - line.data()) + DateLength + 2;
  prefix.remember(line.substr(0, through_separator), stamp);
  return stamp;
}

}  // namespace

DateStamp line_date(std::string_view line) {
  const std::string_view quick = quick_date_text(line);
  return quick.empty() ? general_line_date(line) : parse_log_date(quick);
}

DateStamp seek_day(LogReader& log, LineBuffer& held, DateStamp day) {
  DateStamp found = 0;
  DatePrefix prefix;
  std::string_view line;
  for (;;) {
    // Runs of lines of a day before the wanted one are passed over in bulk.
    if (prefix.valid() && prefix.stamp() < day && log.skip_lines(prefix.pattern()) > 0) found = prefix.stamp();
    const LineStatus status = log.next(line);
    if (status == LineStatus::End) break;
    if (status == LineStatus::Overlong) {
      found = 0;
      continue;
    }
    found = prefix.matches(line) ? prefix.stamp() : read_line_date(line, prefix);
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
