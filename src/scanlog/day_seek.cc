/*
 * Reads the log forward to the first line of a day, leaving that line NUL-terminated in the
 * caller's buffer and the cursor just past it.
 */
#include "scanlog/day_seek.h"

#include <cstring>

#include "scanlog/scan_record.h"

namespace scanreport {

std::string_view without_trailing_blanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

DateStamp seek_day(LogCursor& log, LineBuffer& held, DateStamp day) {
  const DaySeek seek{day, day};
  DateStamp last_date = 0;
  LogLine line;
  while (log.next(line)) {
    // An overlong or undated line sets this back to 0, even after dated ones.
    last_date = line.overlong ? 0 : line_date(line.text);
    if (!seek.finds(last_date)) continue;
    const std::string_view kept = without_trailing_blanks(line_text(line.text));
    std::memcpy(held.data(), kept.data(), kept.size());
    held[kept.size()] = '\0';
    return last_date;
  }
  held[0] = '\0';
  return last_date;
}

}  // namespace scanreport
