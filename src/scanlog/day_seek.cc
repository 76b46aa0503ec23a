#include "scanlog/day_seek.h"

#include <cstring>

#include "scanlog/scan_record.h"

namespace scanreport {

DaySeek::Step DaySeek::take(const LineSpan& span, DateStamp date) {
  if (later_.moved_on_at(span.start)) return Step::NoData;
  last_date_ = date;
  if (date == 0) return Step::Continue;
  if (date >= first_ && date <= last_) {
    found_ = true;
    return Step::Found;
  }
  if (date > last_) {
    later_.start(span);
  } else {
    later_.pending = false;
  }
  return Step::Continue;
}

// A chunk whose dated lines all lie before the days, or all after them,
// steps the seek as its first dated line does; the lines after it change
// nothing but how far the log has gone.
bool DaySeek::passes_over(const ChunkDates& dates) const {
  if (!dates.has_lines) return true;
  const DateRange& seek = dates.seek;
  if (!seek.dated) return !later_.moved_on_at(dates.last_start);
  // A line before the days ends a later line's wait, unless the wait ran out before it.
  if (seek.high < first_) return !later_.moved_on_at(seek.first_dated.start);
  if (seek.low <= last_) return false;
  LaterLine later = later_;
  later.start(seek.first_dated);
  return !later.moved_on_at(dates.last_start);
}

void DaySeek::pass(const ChunkDates& dates) {
  if (!dates.seek.dated) return;
  if (dates.seek.high < first_) {
    later_.pending = false;
  } else {
    later_.start(dates.seek.first_dated);
  }
}

DayEnd::Step DayEnd::take(const LineSpan& span, DateStamp date) {
  if (later_.moved_on_at(span.start)) return Step::Ended;
  if (date == day_) {
    later_.pending = false;
    return Step::OfTheDay;
  }
  if (date > day_) later_.start(span);
  return Step::PassedOver;
}

bool DayEnd::takes_whole(const ChunkDates& dates) const {
  if (!dates.has_lines) return true;
  const DateRange& row = dates.row;
  if (!row.dated || row.high < day_) return !later_.moved_on_at(dates.last_start);
  if (row.only(day_)) return !later_.moved_on_at(row.first_dated.start);
  if (row.low <= day_) return false;
  LaterLine later = later_;
  later.start(row.first_dated);
  return !later.moved_on_at(dates.last_start);
}

void DayEnd::take_whole(const ChunkDates& dates) {
  if (dates.row.only(day_)) {
    later_.pending = false;
  } else if (dates.row.dated && dates.row.low > day_) {
    later_.start(dates.row.first_dated);
  }
}

std::string_view without_trailing_blanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

DateStamp seek_day(LogCursor& log, LineBuffer& held, DateStamp day) {
  DaySeek seek(day, day);
  LogLine line;
  while (log.next(line)) {
    const DaySeek::Step step = seek.take(span_of(line), line.overlong ? 0 : line_date(line.text));
    if (step == DaySeek::Step::Continue) continue;
    if (step == DaySeek::Step::NoData) break;
    const std::string_view kept = without_trailing_blanks(line_text(line.text));
    std::memcpy(held.data(), kept.data(), kept.size());
    held[kept.size()] = '\0';
    return seek.last_date();
  }
  held[0] = '\0';
  return seek.last_date();
}

}  // namespace scanreport
