#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace scanreport {

// The functions keep no state: any thread may call them at any time.

// A calendar date as the decimal number yyyymmdd; 0 means no date and is the
// result of every failed check. Stamps compare as plain signed integers.
using DateStamp = std::int32_t;

// "DD-MM-YYYY" and its terminator; empty for the stamp 0.
using DisplayDate = std::array<char, 11>;
// "yyyymmdd" and its terminator.
using DayText = std::array<char, 9>;

// 28 to 31; 0 when the year is not after 1900 or the month is not 1 to 12.
int days_in_month(std::uint32_t month, std::int32_t year);

// The stamp of an eight-digit "yyyymmdd" argument, or 0 when `text` is null
// or no valid date in that form.
DateStamp parse_date_argument(const char* text);

// The stamp of a ten-character "DD-MM-YYYY" log date, or 0 when the text is
// no valid date in that form. Pieces need not be 2, 2 and 4 digits long.
DateStamp parse_log_date(std::string_view text);

// Writes "DD-MM-YYYY" for a valid stamp, the empty text for 0.
void format_display_date(DateStamp stamp, DisplayDate& buffer);
std::string display_date(DateStamp stamp);

// The stamp of the local calendar date now.
DateStamp today_stamp();

// The local date of `time` as "yyyymmdd".
void local_day_text(std::time_t time, DayText& buffer);

// The day after a valid stamp, on the calendar.
DateStamp next_day(DateStamp stamp);

// The "yyyymmdd" texts of every day from `first` to `last` inclusive, in
// calendar order. The walk steps through the calendar, not through a
// clock, so every day comes once in every time zone, whatever its
// daylight-saving rules.
std::vector<std::string> span_day_texts(DateStamp first, DateStamp last);

}  // namespace scanreport
