#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/byte_masks.h"
#include <string_view>

#include "dates/date_stamp.h"
#include "scanlog/log_chunk.h"

namespace scanreport {

// The functions keep no state and may run on any thread; a LineDates,
// which remembers the last date it read, is one thread's.

// The date of a line as the seek reads it: its second field after blanks at
// both ends of the line are cut, through parse_log_date; 0 when it is none.
DateStamp line_date(std::string_view line);

// The date of a line as the row loops read it: the date field of the
// parse, through parse_log_date; 0 when it is absent or no valid date.
DateStamp row_date(std::string_view line);

// Both dates of a line. A well-formed line, whose first field is followed
// by ten bytes and ",,", has its date read in place; the last such date
// text is remembered with its stamp, since the lines of a day share it.
class LineDates {
 public:
  struct Dates {
    DateStamp seek = 0;
    DateStamp row = 0;
  };

  // `line` is followed by at least LogChunk::Padding readable bytes.
  Dates of(std::string_view line) {
    Dates dates;
    read(line, comma_nul_masks32(line.data()), dates);
    return dates;
  }
  // The same with the commas and NULs among the line's first 32 bytes;
  // false when the line is well formed and its date text is the one read
  // last, so that its dates are those of the line before.
  [[gnu::always_inline]] bool read(std::string_view line, const CommaNulMasks& masks, Dates& dates) {
    const std::size_t date = quick_date_start(line, masks);
    if (date == 0) {
      dates = Dates{line_date(line), row_date(line)};
      return true;
    }
    const char* text = line.data() + date;
    std::uint64_t head;
    std::uint16_t tail;
    std::memcpy(&head, text, 8);
    std::memcpy(&tail, text + 8, 2);
    // No date text holds a NUL, so the first never matches the zeros.
    const bool same = head == last_head_ && tail == last_tail_;
    if (!same) {
      last_head_ = head;
      last_tail_ = tail;
      last_stamp_ = parse_log_date(std::string_view(text, 10));
    }
    dates = Dates{last_stamp_, last_stamp_};
    return !same;
  }

  // Where the date text of a well-formed line starts, or 0 when the line
  // needs the general reading: it starts with a blank, has an empty first
  // field, holds a NUL before the end of its date's ",,", or its first
  // field is too long for the bytes looked at. The date text is followed
  // by ",,", so the seek and the parse both read exactly these ten bytes.
  [[gnu::always_inline]] static std::size_t quick_date_start(std::string_view line, const CommaNulMasks& masks) {
    constexpr std::size_t DateLength = 10;
    const char* p = line.data();
    if (line.size() < DateLength + 4 || p[0] == ' ' || p[0] == '\t') return 0;
    const std::uint32_t pairs = masks.commas & (masks.commas >> 1);
    if (pairs == 0) return 0;
    const auto separator = static_cast<std::size_t>(std::countr_zero(pairs));
    const std::size_t end = separator + 2 + DateLength + 2;  // past the date's ",,"
    if (separator == 0 || end > line.size() || end > 32) return 0;
    if (((masks.commas >> (end - 2)) & 3u) != 3u) return 0;
    if ((masks.nuls & ((std::uint64_t{1} << end) - 1)) != 0) return 0;
    return separator + 2;
  }

 private:
  std::uint64_t last_head_ = 0;
  std::uint16_t last_tail_ = 0;
  DateStamp last_stamp_ = 0;
};

// The dates of a chunk's lines as one reading, the seek's or the rows',
// reads them: whether any line has one, the lowest and the highest.
struct DateRange {
  bool dated = false;
  DateStamp low = 0;
  DateStamp high = 0;

  // True when every line with a date has `day`.
  bool only(DateStamp day) const { return dated && low == day && high == day; }
  void take(DateStamp date) {
    if (date == 0) return;
    if (!dated) {
      dated = true;
      low = high = date;
      return;
    }
    if (date < low) low = date;
    if (date > high) high = date;
  }
};

// What a chunk's dates say, so that a scan can pass over it, or take it
// whole, in one step: its dates as the seek and as the rows read them.
struct ChunkDates {
  DateRange seek;
  DateRange row;
};

ChunkDates chunk_dates(const LogChunk& chunk);

}  // namespace scanreport
