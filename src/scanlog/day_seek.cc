#include "scanlog/day_seek.h"

#include <cstring>

#include "scanlog/scan_record.h"

namespace scanreport {

DaySeek::Step DaySeek::take(const LineSpan& span, DateStamp date) {
  if (later_.moved_on_at(span.start)) {
    stopped_ = true;
    return Step::NoData;
  }
  last_date_ = date;
  if (date == 0) return Step::Continue;
  if (date >= first_ && date <= last_) {
    stopped_ = found_ = true;
    return Step::Found;
  }
  if (date > last_) {
    later_.start(span);
  } else {
    later_.pending = false;
  }
  return Step::Continue;
}

bool DaySeek::passes_over(const ChunkDates& dates) const {
  if (!dates.has_lines) return true;
  if (!dates.dated) return !later_.moved_on_at(dates.last_start);
  if (!dates.uniform || (dates.date >= first_ && dates.date <= last_)) return false;
  // A line before the days, at the chunk's first dated line, ends a later
  // line's wait, unless the wait ran out before it.
  if (dates.date < first_) return !later_.moved_on_at(dates.first_seek_dated.start);
  LaterLine later = later_;
  later.start(dates.first_seek_dated);
  return !later.moved_on_at(dates.last_start);
}

void DaySeek::pass(const ChunkDates& dates) {
  if (!dates.dated) return;
  if (dates.date < first_) {
    later_.pending = false;
  } else {
    later_.start(dates.first_seek_dated);
  }
}

DayEnd::Step DayEnd::take(const LineSpan& span, DateStamp date) {
  if (later_.moved_on_at(span.start)) {
    ended_ = true;
    return Step::Ended;
  }
  if (date == day_) {
    later_.pending = false;
    return Step::OfTheDay;
  }
  if (date > day_) later_.start(span);
  return Step::PassedOver;
}

bool DayEnd::takes_whole(const ChunkDates& dates) const {
  if (!dates.has_lines) return true;
  if (!dates.has_row_dated) return !later_.moved_on_at(dates.last_start);
  if (!dates.uniform) return false;
  if (dates.date == day_) return !later_.moved_on_at(dates.first_row_dated.start);
  if (dates.date < day_) return !later_.moved_on_at(dates.last_start);
  LaterLine later = later_;
  later.start(dates.first_row_dated);
  return !later.moved_on_at(dates.last_start);
}

void DayEnd::take_whole(const ChunkDates& dates) {
  if (!dates.has_row_dated) return;
  if (dates.date == day_) {
    later_.pending = false;
  } else if (dates.date > day_) {
    later_.start(dates.first_row_dated);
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
