#pragma once

#include <cstdint>
#include <string_view>

#include "common/line_buffer.h"
#include "dates/date_stamp.h"
#include "scanlog/line_dates.h"
#include "scanlog/log_source.h"

namespace scanreport {

// A seek or a day's end is used by one thread, its lines and chunks
// given in log order.

// How far past a line of another day the log is read for a line of the
// report's days before that line counts: a file name holding a line feed
// can put a line of any date into the log, but a path is at most 4096
// bytes, and the line before it is a real line of its day.
inline constexpr std::uint64_t MovedOnDistance = std::uint64_t{64} << 10;

// A line dated after the days sought, and where the log must show a line of
// theirs by, for that line not to count: it counts once no such line has
// started before `deadline`.
struct LaterLine {
  bool pending = false;
  std::uint64_t deadline = 0;

  void start(const LineSpan& span) {
    if (pending) return;
    pending = true;
    deadline = span.end + MovedOnDistance;
  }
  // True when a line starting at `start` shows that the log has moved on.
  bool moved_on_at(std::uint64_t start) const { return pending && start >= deadline; }
};

// The seek for the first line of a report's days, from `first` to `last`.
// It stops at the first line dated within them: the report has data. A
// line dated after them stops it without data only when the log has moved
// on: no line of the days starts within MovedOnDistance bytes after it; a
// line dated before them, met meanwhile, shows the log has not, and the
// seek goes on as before. Lines without a valid date, overlong ones among
// them, are passed over.
//
// The lines are taken in log order, one at a time or a chunk of them at a
// time; the chunk steps give what the lines' steps would.
class DaySeek {
 public:
  enum class Step { Continue, Found, NoData };

  DaySeek(DateStamp first, DateStamp last) : first_(first), last_(last) {}

  // Takes the next line by where it lies and its seek date (0 for none).
  Step take(const LineSpan& span, DateStamp date);
  // True when a chunk with these dates neither stops the seek nor holds
  // the line it stops at: it is then passed over in one step, as pass does.
  bool passes_over(const ChunkDates& dates) const;
  void pass(const ChunkDates& dates);

  bool has_data() const { return found_; }
  // The date of the last line taken, 0 when it had none.
  DateStamp last_date() const { return last_date_; }

 private:
  DateStamp first_;
  DateStamp last_;
  LaterLine later_;
  DateStamp last_date_ = 0;
  bool found_ = false;
};

// The end of one day's rows. A line dated another day ends them only when
// the log has moved on: no line of the day starts within MovedOnDistance
// bytes after a line dated after the day. Lines dated before the day,
// and lines without a valid date, are passed over.
class DayEnd {
 public:
  enum class Step { OfTheDay, PassedOver, Ended };

  explicit DayEnd(DateStamp day) : day_(day) {}

  // Takes the next line by where it lies and its row date (0 for none).
  Step take(const LineSpan& span, DateStamp date);
  // True when a chunk with these dates does not end the rows; it is then
  // taken in one step, as take_whole does.
  bool takes_whole(const ChunkDates& dates) const;
  void take_whole(const ChunkDates& dates);
  DateStamp day() const { return day_; }

 private:
  DateStamp day_;
  LaterLine later_;
};

// Cuts trailing blanks off a line as the seek leaves the line it stops at.
std::string_view without_trailing_blanks(std::string_view line);

// Reads the log forward to the first line of `day`, as DaySeek finds it,
// and gives that line's date, leaving the line, cut at a NUL and its
// trailing blanks cut, in `held`. When the seek ends without data it gives
// the date of the last line examined (0 when none was or it had no valid
// date), and leaves `held` empty.
DateStamp seek_day(LogCursor& log, LineBuffer& held, DateStamp day);

}  // namespace scanreport
