/*
 * Holds the line parser and the day classifier to plainer readings of the same randomly edited
 * lines. One test compares the parser's result and action kinds with keyword checks on the fields;
 * the other compares classify with checks on a separately parsed record. Both take their lines
 * from random_lines with fixed seeds, so a failing line comes up again on the next run.
 */
#include "scanlog/day_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/line_buffer.h"
#include "scanlog/scan_record.h"
#include "reference/scan_record.h"

namespace scanreport {
namespace {

// The row checks as they read on a parsed record.
DayLine classify_day_line(const ScanRecord& record, DateStamp day) {
  if (!record.date.present) return DayLine::Skip;
  const DateStamp date = parse_log_date(record.date.view());
  // A text that is no valid date reads as 0 and is turned away before the day is compared.
  if (date == 0) return DayLine::Skip;
  if (date != day) return DayLine::Skip;
  if (!record.time.present || !record.client.present || !record.result.present || !record.file.present) {
    return DayLine::Skip;
  }
  return DayLine::Usable;
}


// Lines near the format with random edits: separators, blanks, NUL bytes,
// the characters html_escape replaces, keywords in any case.
std::vector<std::string> random_lines(unsigned seed, int count) {
  std::mt19937 random(seed);
  const std::string seeds[] = {
      "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,CLEAN,,/home/u/a.doc",
      "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,INFECTED,,QUARANTINED,,V<1>,,/x/b&c.exe,,/q/b",
      "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,infected,,Deleted,,V,,/x/'c'.exe",
      "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,CURED,,V\"2\",,/d/",
      "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,Excluded,,by rule,,e.dat",
      "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,ERROR,,,,/e",
      ",,12-03-2010,,x",
      "garbage",
  };
  // The explicit length of 16 keeps the NUL at the end, which a plain literal would lose.
  const std::string alphabet = std::string(",,, \t&<>\"'/aQ0-\0", 16);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string line = seeds[random() % 8];
    const int edits = static_cast<int>(random() % 5);
    for (int e = 0; e < edits; ++e) {
      // The position may lie one past the last byte, where only an insertion is possible:
      // "garbage" has 7 bytes, so 7 can come up and then inserts.
      const std::size_t at = random() % (line.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      if (random() % 3 == 0 && at < line.size()) {
        line.erase(at, 1);
      } else if (random() % 2 && at < line.size()) {
        line[at] = c;
      } else {
        line.insert(at, 1, c);
      }
    }
    if (random() % 50 == 0) line += std::string(random() % 2000, 'w');
    if (line.size() > MaxLineLength) line.resize(MaxLineLength);
    lines.push_back(line);
  }
  return lines;
}

 TEST(ScanFieldsTest, KindsAreTheKeywordsOfResultAndAction) {
  for (const std::string& line : random_lines(2, 20000)) {
    ScanFields f;
    parse_scan_fields(f, line_text(line));
    const ResultKind result = field_is(f.result, "CLEAN")      ? ResultKind::Clean
                              : field_is(f.result, "INFECTED") ? ResultKind::Infected
                              : field_is(f.result, "CURED")    ? ResultKind::Cured
                              : field_is(f.result, "ERROR")    ? ResultKind::Error
                              : field_is(f.result, "EXCLUDED") ? ResultKind::Excluded
                                                               : ResultKind::Other;
    EXPECT_EQ(f.result_kind, result) << line;
    if (result == ResultKind::Infected && f.action.present()) {
      // Comparing two truth values catches a kind set without its keyword as well as a keyword
      // that set no kind.
      EXPECT_EQ(f.action_kind == ActionKind::Quarantined, field_is(f.action, "QUARANTINED")) << line;
      EXPECT_EQ(f.action_kind == ActionKind::AccessDenied, field_is(f.action, "ACCESS DENIED")) << line;
    }
  }
}

// The classifier remembers the last date text it read; that must never
// make it classify a line otherwise than the checks on its record do.
TEST(DayClassifierTest, AgreesWithTheRecordChecks) {
  // The seed lines are dated 12-03-2010, so their unedited dates match the first day and not the
  // second.
  for (const DateStamp day : {20100312, 20100313}) {
    // One classifier takes all the lines of a pass, so a date remembered from one line meets the
    // next; a new one per line would never use its memory.
    DayClassifier classifier(day);
    for (const std::string& line : random_lines(5, 20000)) {
      const std::string_view text = line_text(line);
      ScanFields fields;
      parse_scan_fields(fields, text);
      const ScanRecord record = make_scan_record(std::string(text).c_str());
      ASSERT_EQ(classifier.classify(fields), classify_day_line(record, day)) << line;
    }
  }
}

}  // namespace
}  // namespace scanreport
