#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/line_buffer.h"
#include "dates/date_stamp.h"
#include "scanlog/log_reader.h"
#include "scanlog/scan_record.h"

namespace scanreport {

enum class DayLine {
  Usable,    // of the day, with the date, time, client, result and file a row needs
  Skip,      // carries no row: no date, a garbled date, or a missing field
  EndOfDay,  // a valid date of another day: the day's rows end here
};

// The checks every row loop makes first, on fields read in place. A garbled
// date inside the day is skipped; only a valid date of another day ends the
// rows. Lines of one day share their date text, so the last one read is
// remembered with its stamp.
class DayClassifier {
 public:
  explicit DayClassifier(DateStamp day) : day_(day) {}
  DayLine classify(const ScanFields& fields);

 private:
  DateStamp date_of(FieldView date);

  DateStamp day_;
  char last_text_[10] = {};
  bool has_last_ = false;
  DateStamp last_stamp_ = 0;
};

// The start of a line of the day, through the ",," after its date field as
// the parse reads it. A line that starts with the same bytes has the same
// first two fields, so its date is the day's too: it neither ends the day
// nor is skipped for its date.
class DayPrefix {
 public:
  // Remembers the start of `line`, parsed into `fields`, whose date is the day.
  void remember(std::string_view line, const ScanFields& fields);
  bool matches(std::string_view line) const {
    return length_ != 0 && line.size() >= length_ && std::memcmp(line.data(), bytes_, length_) == 0;
  }

 private:
  static constexpr std::size_t Capacity = 64;
  char bytes_[Capacity] = {};
  std::size_t length_ = 0;
};

// One line as copy_line would leave it in a LineBuffer, cut at its first
// NUL, with where its separators are and the bytes html_escape replaces,
// found a block of 64 bytes at a time. Its bytes lie in a buffer with room
// to spare after them, so its parts are copied with put_text_wide.
class HeldLine {
 public:
  // Copies `line`, of at most MaxLineLength bytes, and scans it.
  void take(std::string_view line);
  // Takes the zero-terminated text in `held`.
  void take_held(const LineBuffer& held);
  // Leaves the line in `held` as a zero-terminated text.
  void copy_to(LineBuffer& held) const;

  std::string_view text() const { return {bytes_, length_}; }
  SeparatorBits separators() const { return separators_; }
  // Writes `text`, a part of the line, at `out` as html_escape would and
  // gives the end of what it wrote; it may write up to WideSlack - 1 bytes
  // past that end. The places of the bytes to replace are known from the
  // scan, so the text is copied in runs between them.
  char* put_escaped(char* out, std::string_view text) const;

 private:
  static constexpr std::size_t Blocks = (MaxLineLength + 1) / 64;
  void scan(std::size_t length);

  alignas(64) char bytes_[Blocks * 64 + 64] = {};
  std::size_t length_ = 0;
  bool plain_ = true;
  std::uint64_t separators_[Blocks] = {};
  std::uint64_t specials_[Blocks] = {};
};

// Reads each following line of the log into `line`, parses it into
// `fields` in place and hands `handle` both, until `handle` gives false or
// the log ends. Overlong lines are passed over. False when `handle`
// stopped it.
template <typename Handle>
bool for_each_next_line(LogReader& log, HeldLine& line, ScanFields& fields, Handle&& handle) {
  std::string_view next;
  for (;;) {
    LineStatus status = log.next(next);
    while (status == LineStatus::Overlong) status = log.next(next);
    if (status == LineStatus::End) return true;
    line.take(next);
    parse_scan_fields(fields, line.text(), line.separators());
    if (!handle(static_cast<const ScanFields&>(fields), static_cast<const HeldLine&>(line))) return false;
  }
}

// Parses the line held after the seek, then each following line, in place,
// and hands `handle` its fields and the HeldLine they lie in, until
// `handle` gives false or the log ends. Overlong lines are passed over.
// `held` ends up holding the last line read.
template <typename Handle>
void for_each_day_line(LogReader& log, LineBuffer& held, Handle&& handle) {
  HeldLine line;
  ScanFields fields;
  line.take_held(held);
  parse_scan_fields(fields, line.text(), line.separators());
  if (handle(static_cast<const ScanFields&>(fields), static_cast<const HeldLine&>(line))) {
    for_each_next_line(log, line, fields, handle);
  }
  line.copy_to(held);
}

}  // namespace scanreport
