/*
 * Converts between calendar dates, their texts and yyyymmdd integers, and steps through the
 * calendar. Both parsers check length and characters first, read the numbers with read_bounded_int
 * and leave the calendar rules to checked_stamp, which gets month lengths from days_in_month.
 * Formatting and stepping split a stamp with / 10000, % 10000 / 100 and % 100; they do not check
 * it, so callers pass stamps that came through the parsers.
 */
#include "dates/date_stamp.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace scanreport {
namespace {

// True for empty text as well, so the parsers test the length first.
bool all_of_set(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

// Reads a number the way atoi does on text without white space (an optional
// sign, then digits), but saturates instead of overflowing.
std::int64_t read_bounded_int(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // Below this limit another digit still fits in 64 bits. Later digits are dropped, which leaves a
  // value far beyond a valid year, month or day.
  constexpr std::int64_t Limit = std::int64_t{1} << 40;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < Limit) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// The arguments stay 64 bits wide until they are checked, so narrowing cannot turn a bad value
// into a good one. The last check is needed too: 214748-01-01 gives 2147480101, which fits, but
// 214749-01-01 gives 2147490101, which does not.
DateStamp checked_stamp(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < std::numeric_limits<std::int32_t>::min() || year > std::numeric_limits<std::int32_t>::max()) return 0;
  if (month < 0 || month > 12) return 0;
  const int length = days_in_month(static_cast<std::uint32_t>(month), static_cast<std::int32_t>(year));
  if (day <= 0 || length == 0 || day > length) return 0;
  const std::int64_t stamp = year * 10000 + month * 100 + day;
  if (stamp > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<DateStamp>(stamp);
}

}  // namespace

int days_in_month(std::uint32_t month, std::int32_t year) {
  if (year <= 1900 || month > 12) return 0;
  // Bit n stands for month n: 0x15AA has bits 1, 3, 5, 7, 8, 10 and 12, 0x0A50 has 4, 6, 9 and 11.
  // Month 0 sets bit 0, which is in no mask, and falls through to 0.
  const std::uint32_t mask = 1u << month;
  if (mask & 0x15AA) return 31;
  if (mask & 0x0A50) return 30;
  if (mask & 0x0004) {
    if (year % 400 == 0) return 29;
    if (year % 4 != 0) return 28;
    if (year % 100 == 0) return 28;
    return 29;
  }
  return 0;
}

DateStamp parse_date_argument(const char* text) {
  if (text == nullptr) return 0;
  const std::string_view digits(text);
  if (digits.size() != 8 || !all_of_set(digits, "0123456789")) return 0;
  const std::int64_t v = read_bounded_int(digits);
  return checked_stamp(v / 10000, (v % 10000) / 100, v % 100);
}

DateStamp parse_log_date(std::string_view text) {
  if (text.size() != 10 || !all_of_set(text, "0123456789-")) return 0;
  // Each piece starts just after the first "-" at or after the previous
  // piece's start, so a piece may itself begin with "-" and read negative.
  std::int64_t numbers[3];
  std::size_t start = 0;
  for (int piece = 0; piece < 3; ++piece) {
    numbers[piece] = read_bounded_int(text.substr(start));
    const std::size_t dash = text.find('-', start);
    // The last piece must hold no dash: "05--1-2024" reads 5, -1 and 1, and the dash after that 1
    // rejects it.
    if (piece == 2) {
      if (dash != std::string_view::npos) return 0;
      break;
    }
    if (dash == std::string_view::npos) return 0;
    start = dash + 1;
  }
  return checked_stamp(numbers[2], numbers[1], numbers[0]);
}

void format_display_date(DateStamp stamp, DisplayDate& buffer) {
  buffer.fill('\0');
  if (stamp == 0) return;
  // Stamps given here are valid dates, whose year has four digits.
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", stamp % 100, (stamp % 10000) / 100, stamp / 10000);
  // Ten characters are copied; the fill above supplies the terminator.
  std::memcpy(buffer.data(), text, buffer.size() - 1);
}

std::string display_date(DateStamp stamp) {
  DisplayDate buffer;
  format_display_date(stamp, buffer);
  return std::string(buffer.data());
}

DateStamp today_stamp() {
  DayText text;
  local_day_text(std::time(nullptr), text);
  // If the local time cannot be had, the text is empty and the result is 0.
  return parse_date_argument(text.data());
}

void local_day_text(std::time_t time, DayText& buffer) {
  std::tm broken{};
  buffer.fill('\0');
  if (localtime_r(&time, &broken) == nullptr) return;
  std::strftime(buffer.data(), buffer.size(), "%Y%m%d", &broken);
}

DateStamp next_day(DateStamp stamp) {
  std::int32_t year = stamp / 10000;
  std::int32_t month = (stamp % 10000) / 100;
  std::int32_t day = stamp % 100 + 1;
  // 20241231 gives day 32, so day and month return to 1 and the year becomes 2025.
  if (day > days_in_month(static_cast<std::uint32_t>(month), year)) {
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return year * 10000 + month * 100 + day;
}

std::vector<std::string> span_day_texts(DateStamp first, DateStamp last) {
  std::vector<std::string> days;
  // A `first` after `last` gives an empty list.
  for (DateStamp day = first; day <= last; day = next_day(day)) days.push_back(std::to_string(day));
  return days;
}

}  // namespace scanreport
