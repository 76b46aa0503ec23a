#include "scanlog/day_seek.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>

#include "reference/line_by_line.h"
#include "reference/scan_record.h"
#include "scanlog/line_dates.h"
#include "scanlog/log_input.h"
#include "scanlog/scan_record.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::TempDir;
using testing::write_file;

struct SeekOutcome {
  DateStamp found;
  std::string held;
  std::string next;  // the line the log gives after the seek, "<end>" at its end

  bool operator==(const SeekOutcome&) const = default;
};

SeekOutcome seek_in(const std::string& content, DateStamp day, std::size_t chunk = 1 << 17) {
  TempDir dir;
  write_file(dir.file("log"), content);
  LogSource source;
  std::string unreadable;
  EXPECT_TRUE(open_log(dir.file("log"), ReadPlan{1, chunk, 1}, 0, source, unreadable));
  LogCursor log(source);
  LineBuffer held;
  held.fill('?');
  SeekOutcome outcome;
  outcome.found = seek_day(log, held, day);
  outcome.held = held.data();
  LogLine line;
  outcome.next = !log.next(line) ? "<end>" : line.overlong ? "<long>" : std::string(line.text);
  return outcome;
}

const std::string Day4 = "1,,04-03-2010,,09:00:00,,pc1,,10.0.0.1,,CLEAN,,/a\n";
const std::string Day12 = "1,,12-03-2010,,10:00:00,,pc1,,10.0.0.1,,CLEAN,,/b\n";
const std::string Day13 = "1,,13-03-2010,,11:00:00,,pc1,,10.0.0.1,,CLEAN,,/c\n";

std::string without_newline(const std::string& line) { return line.substr(0, line.size() - 1); }

TEST(SeekDayTest, StopsAtTheFirstLineOfTheDay) {
  SeekOutcome first = seek_in(Day12 + Day13, 20100312);
  EXPECT_EQ(first.found, 20100312);
  EXPECT_EQ(first.held, without_newline(Day12));
  EXPECT_EQ(first.next, without_newline(Day13));

  // A line of a later day followed closely by one of the day is passed over.
  SeekOutcome past_later = seek_in(Day4 + Day13 + Day12, 20100312);
  EXPECT_EQ(past_later.found, 20100312);
  EXPECT_EQ(past_later.held, without_newline(Day12));

  // However far the log has gone on to later days, a line of the day after
  // them is found.
  std::string later_days;
  while (later_days.size() <= 128 * 1024) later_days += Day13;
  SeekOutcome far = seek_in(Day4 + later_days + Day12 + Day4, 20100312);
  EXPECT_EQ(far.found, 20100312);
  EXPECT_EQ(far.held, without_newline(Day12));
  EXPECT_EQ(far.next, without_newline(Day4));
}

TEST(SeekDayTest, EndOfLogGivesTheLastDateExaminedAndAnEmptyLine) {
  SeekOutcome empty = seek_in("", 20100312);
  EXPECT_EQ(empty.found, 0);
  EXPECT_EQ(empty.held, "");
  EXPECT_EQ(empty.next, "<end>");

  SeekOutcome before = seek_in(Day4 + Day4, 20100312);
  EXPECT_EQ(seek_in(Day13 + Day4, 20100312).found, 20100304) << "later lines never end the seek";
  EXPECT_EQ(before.found, 20100304);
  EXPECT_EQ(before.held, "");
  EXPECT_EQ(seek_in(Day4 + "garbage\n", 20100312).found, 0);
}

TEST(SeekDayTest, ReadsTheDateFieldAsTheLineIsCut) {
  struct Case { std::string line; DateStamp found; };
  const Case cases[] = {
      {"1,,12-03-2010 ,,10:00:00", 0},
      {"  \t12-03-2010  ", 20100312},
      {"1,,12-03-2010", 20100312},
      {"1,,12-03-2010 \t", 20100312},
      {"  1,,12-03-2010,,x", 20100312},
      {",,12-03-2010,,x", 20100312},
      {"1,,,12-03-2010,,x", 0},
      {"1,,12-03-2010,,,x", 20100312},
      {"1,,12-3-02010,,x", 20100312},
      {"1,,2010-03-12,,x", 0},
      {std::string("1,,12-03-2010\0zz", 16), 20100312},
      {std::string("1,,12-03-2010  \0zz", 18), 20100312},
      {std::string("1\0,,12-03-2010,,x", 17), 0},
      {"1,,12-03-2010,,10:00:00\r", 20100312},
      {"1,,12-03-2010\r", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_date(c.line), c.found) << c.line;
    EXPECT_EQ(seek_in(c.line + "\n", 19010101).found, c.found) << c.line;
  }
}

TEST(SeekDayTest, HeldLineKeepsLeadingBlanksAndLosesTrailingOnes) {
  SeekOutcome outcome = seek_in(" \t1,,12-03-2010,,x \t\n", 20100312);
  EXPECT_EQ(outcome.held, " \t1,,12-03-2010,,x");
}

TEST(SeekDayTest, OverlongLinesArePassedOverAndTheSeekGoesOn) {
  const std::string filler(MaxLineLength - Day12.size() + 1, 'f');
  const std::string longest = without_newline(Day12) + filler;  // exactly the limit
  ASSERT_EQ(longest.size(), MaxLineLength);
  SeekOutcome examined = seek_in(Day4 + longest + "\n" + Day13, 20100312);
  EXPECT_EQ(examined.found, 20100312);
  EXPECT_EQ(examined.held, longest);

  const std::string too_long = longest + "g";
  SeekOutcome passed = seek_in(Day4 + too_long + "\n" + Day12, 20100312);
  EXPECT_EQ(passed.found, 20100312);
  EXPECT_EQ(passed.held, without_newline(Day12));

  SeekOutcome at_end = seek_in(Day4 + too_long, 20100312);
  EXPECT_EQ(at_end.found, 0);
  EXPECT_EQ(at_end.held, "");
}

TEST(SeekDayTest, UnterminatedLastLineIsALineLikeAnyOther) {
  SeekOutcome outcome = seek_in(Day4 + without_newline(Day12), 20100312);
  EXPECT_EQ(outcome.found, 20100312);
  EXPECT_EQ(outcome.held, without_newline(Day12));
  EXPECT_EQ(outcome.next, "<end>");
}

// The date of a line read the slow, obvious way, on strings alone, so that
// it shares no code with the seek's reading but the date parse: cut at the
// first NUL, trim, then the second field. A line without a ",," is one
// field, read again as the second.
DateStamp reference_line_date(const std::string& line) {
  std::string text = line.substr(0, MaxLineLength);
  text = text.substr(0, text.find('\0'));
  const std::size_t last = text.find_last_not_of(" \t");
  text.erase(last == std::string::npos ? 0 : last + 1);
  text.erase(0, text.find_first_not_of(" \t"));
  const std::size_t first = text.find(",,");
  if (first == std::string::npos) return parse_log_date(text);
  const std::size_t from = first + 2;
  const std::size_t to = text.find(",,", from);
  return parse_log_date(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
}

DateStamp reference_row_date(const std::string& line) {
  const ScanRecord record = make_scan_record(line.c_str());
  return record.date.present ? parse_log_date(record.date.view()) : 0;
}

// Lines near the format, edited at random: the quick reading of both dates,
// and the reading of the seek, agree with the obvious ones.
TEST(LineDatesTest, QuickReadingAgreesWithTheObviousOneOnRandomLines) {
  std::mt19937 random(12345);
  const std::string alphabet = std::string("0123456789-, \t\r\0x", 17);
  const std::string seeds[] = {"1,,12-03-2010,,a", "12-03-2010", ",,01-01-2024", "1,,1-1-202401,,",
                               "4711-90210,,12-03-2010,,10:00:00,,pc,,1.2.3.4,,CLEAN,,/f"};
  LineDates dates;
  for (int i = 0; i < 200000; ++i) {
    std::string line = seeds[random() % 5];
    const int edits = static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (line.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      if (random() % 2 && at < line.size()) line[at] = c; else line.insert(at, 1, c);
    }
    ASSERT_EQ(line_date(line), reference_line_date(line)) << "line: " << line;
    // The quick reading looks past the line, as it does inside a chunk.
    const std::string padded = line + std::string(LogChunk::Padding, random() % 2 ? ',' : '\0');
    const LineDates::Dates both = dates.of(std::string_view(padded.data(), line.size()));
    ASSERT_EQ(both.seek, reference_line_date(line)) << "line: " << line;
    ASSERT_EQ(both.row, reference_row_date(line)) << "line: " << line;
  }
}

// A chunk of such lines, most of them well formed and sharing their date
// text in runs: its dates are those its lines give one by one, with the
// chunk cut anywhere.
TEST(LineDatesTest, ChunkDatesAreThoseOfItsLinesOneByOne) {
  std::mt19937 random(2024);
  const std::string alphabet = std::string("0123456789-, \t\r\0x", 17);
  const std::string dates[] = {"01-01-2024", "02-01-2024", "1-01-02024", "31-12-1999", "01-01-2025"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    std::string date = dates[0];
    const int lines = static_cast<int>(random() % 400);
    for (int i = 0; i < lines; ++i) {
      if (random() % 40 == 0) date = dates[random() % 5];
      std::string line = std::to_string(random() % 100000) + ",," + date + ",,10:00:00,,pc,,1.2.3.4,,CLEAN,,/f";
      if (random() % 8 == 0) {
        const std::size_t at = random() % (line.size() + 1);
        line.insert(at, 1, alphabet[random() % alphabet.size()]);
      }
      if (random() % 100 == 0) line.append(MaxLineLength, 'y');
      text += line + "\n";
    }
    if (random() % 2) text += "7,," + date + ",,no line feed";
    LogChunk chunk;
    chunk.reserve(text.size());
    std::memcpy(chunk.data(), text.data(), text.size());
    std::memset(chunk.data() + text.size(), random() % 2 ? ',' : '\0', LogChunk::Padding);
    chunk.size = text.size();
    chunk.first = text.empty() ? 0 : random() % text.size();
    chunk.stop = chunk.first + (text.size() - chunk.first) * (random() % 5) / 4;
    chunk.ends_log = random() % 2;
    ChunkDates expected;
    for_each_line(chunk, [&](const LogLine& line) {
      if (!line.overlong) {
        expected.seek.take(line_date(line.text));
        expected.row.take(row_date(line.text));
      }
      return true;
    });
    const ChunkDates got = chunk_dates(chunk);
    for (const auto& [name, want, have] : {std::tuple{"seek", expected.seek, got.seek}, {"row", expected.row, got.row}}) {
      EXPECT_EQ(have.dated, want.dated) << name << " round " << round;
      EXPECT_EQ(have.low, want.low) << name << " round " << round;
      EXPECT_EQ(have.high, want.high) << name << " round " << round;
    }
  }
}

}  // namespace
}  // namespace scanreport
