#include "dates/date_stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <set>
#include <string>

namespace scanreport {
namespace {

TEST(DaysInMonthTest, GivesGregorianLengthsAndZeroOutsideTheCalendar) {
  struct Case { std::uint32_t month; std::int32_t year; int days; };
  const Case cases[] = {
      {2, 2024, 29}, {2, 2023, 28}, {2, 2000, 29}, {2, 2100, 28}, {4, 2024, 30}, {12, 2024, 31},
      {0, 2024, 0},  {13, 2024, 0}, {1, 1900, 0},  {1, 1901, 31}, {static_cast<std::uint32_t>(-1), 2024, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(days_in_month(c.month, c.year), c.days) << c.month << "/" << c.year;
  }
}

TEST(ParseDateArgumentTest, AcceptsOnlyEightDigitValidDates) {
  struct Case { const char* text; DateStamp stamp; };
  const Case cases[] = {
      {"20240229", 20240229}, {"20230229", 0}, {"19001231", 0}, {"19010101", 19010101},
      {"20241301", 0},        {"20240100", 0}, {"20240431", 0}, {"2024011", 0},
      {"202401011", 0},       {"2024-1-1", 0}, {"2024O101", 0}, {"", 0},
      {"+2024010", 0},        {"99991231", 99991231},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_date_argument(c.text), c.stamp) << c.text;
  EXPECT_EQ(parse_date_argument(nullptr), 0);
}

TEST(ParseLogDateTest, ReadsDayMonthYearPieces) {
  struct Case { const char* text; DateStamp stamp; };
  const Case cases[] = {
      {"05-01-2024", 20240105}, {"29-02-2023", 0}, {"31-04-2024", 0},  {"05/01/2024", 0},
      {"5-1-2024", 0},          {"05-01-2024-", 0}, {"0-5-012024", 0}, {"05--1-2024", 0},
      {"05-01-1900", 0},        {"01-5-02024", 20240501}, {"1-05-02024", 20240501},
      {"1-1-202401", 2024010101}, {"-5-01-2024", 0}, {"", 0}, {"0000000000", 0},
      {"29-02-2000", 20000229}, {"12-03-2010", 20100312},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_log_date(c.text), c.stamp) << c.text;
}

TEST(ParseLogDateTest, YearBeyondTheStampRangeGivesZero) {
  EXPECT_EQ(parse_log_date("1-1-214748"), 2147480101);
  EXPECT_EQ(parse_log_date("1-1-214749"), 0);
  EXPECT_EQ(parse_log_date("1-1-999999"), 0);
  EXPECT_EQ(parse_log_date("1-99999999"), 0);
  EXPECT_EQ(parse_log_date("99999999-1"), 0);
}

TEST(FormatDisplayDateTest, WritesDayFirstOrNothing) {
  DisplayDate buffer;
  buffer.fill('x');
  format_display_date(0, buffer);
  EXPECT_EQ(std::string(buffer.data()), "");
  format_display_date(20241231, buffer);
  EXPECT_EQ(std::string(buffer.data()), "31-12-2024");
  EXPECT_EQ(display_date(20240105), "05-01-2024");
}

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (had_old_) ::setenv("TZ", old_.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

// Daylight-saving time from the last Sunday of March to the last Sunday of
// October: 31 March and 27 October in 2024.
constexpr const char* CentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Zones whose clocks change: central Europe from the last Sunday of March
// to the last Sunday of October; Ireland, whose time-zone data marks winter
// time as the daylight-saving period; Morocco, which leaves summer time for
// Ramadan.
const char* const Zones[] = {CentralEurope, "Europe/Dublin", "Africa/Casablanca", "UTC"};

TEST(SpanDaysTest, WalksEachCalendarDayOnceInEveryZone) {
  for (const char* name : Zones) {
    ScopedTimeZone zone(name);
    EXPECT_EQ(span_day_texts(20240330, 20240402),
              (std::vector<std::string>{"20240330", "20240331", "20240401", "20240402"}))
        << name;
    EXPECT_EQ(span_day_texts(20241025, 20241029),
              (std::vector<std::string>{"20241025", "20241026", "20241027", "20241028", "20241029"}))
        << name;
    EXPECT_EQ(span_day_texts(20240105, 20240107), (std::vector<std::string>{"20240105", "20240106", "20240107"}))
        << name;
    EXPECT_EQ(span_day_texts(20231230, 20240102),
              (std::vector<std::string>{"20231230", "20231231", "20240101", "20240102"}))
        << name;
    EXPECT_EQ(span_day_texts(20240227, 20240301),
              (std::vector<std::string>{"20240227", "20240228", "20240229", "20240301"}))
        << name;
    // A year of days, each once and in order.
    const std::vector<std::string> year = span_day_texts(20240101, 20241231);
    EXPECT_EQ(year.size(), 366u) << name;
    EXPECT_TRUE(std::is_sorted(year.begin(), year.end())) << name;
    EXPECT_EQ(std::set<std::string>(year.begin(), year.end()).size(), 366u) << name;
  }
}

// Half an hour before midnight UTC, in winter, in summer and during
// Morocco's Ramadan time, an instant falls on the calendar day its zone's
// clock shows.
TEST(SpanDaysTest, AnInstantIsOnTheLocalDateInEveryZone) {
  struct Case {
    std::time_t instant;
    const char* expected[4];  // in the order of Zones
  };
  const Case cases[] = {
      {1704497400, {"20240106", "20240105", "20240106", "20240105"}},  // 2024-01-05 23:30 UTC
      {1711150200, {"20240323", "20240322", "20240322", "20240322"}},  // 2024-03-22 23:30 UTC
      {1719876600, {"20240702", "20240702", "20240702", "20240701"}},  // 2024-07-01 23:30 UTC
  };
  for (const Case& c : cases) {
    for (std::size_t z = 0; z < std::size(Zones); ++z) {
      ScopedTimeZone zone(Zones[z]);
      DayText text;
      local_day_text(c.instant, text);
      EXPECT_EQ(std::string(text.data()), c.expected[z]) << Zones[z] << " at " << c.instant;
    }
  }
}

TEST(TodayStampTest, IsAValidDate) {
  const DateStamp today = today_stamp();
  EXPECT_EQ(parse_date_argument(std::to_string(today).c_str()), today);
}

}  // namespace
}  // namespace scanreport
