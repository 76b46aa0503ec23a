#include "scanlog/day_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/html_escape.h"
#include "scanlog/scan_record.h"

namespace scanreport {
namespace {

// The row checks as they read on a parsed record.
DayLine classify_day_line(const ScanRecord& record, DateStamp day) {
  if (!record.date.present) return DayLine::Skip;
  const DateStamp date = parse_log_date(record.date.view());
  if (date == 0) return DayLine::Skip;
  if (date != day) return DayLine::EndOfDay;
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
  const std::string alphabet = std::string(",,, \t&<>\"'/aQ0-\0", 16);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string line = seeds[random() % 8];
    const int edits = static_cast<int>(random() % 5);
    for (int e = 0; e < edits; ++e) {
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

std::string text_of(FieldView field) { return field.present() ? std::string(field.view()) : "<absent>"; }
std::string text_of(const ScanField& field) { return field.present ? field.text : "<absent>"; }

std::vector<std::string> all_fields(const ScanFields& f) {
  const std::string client = f.has_client() ? text_of(f.host) + "[" + text_of(f.address) + "]" : "<absent>";
  return {text_of(f.date), text_of(f.time), client,          text_of(f.file),   text_of(f.result),
          text_of(f.action), text_of(f.remark), text_of(f.virus), text_of(f.quarantine)};
}

std::vector<std::string> all_fields(const ScanRecord& r) {
  return {text_of(r.date),   text_of(r.time),   text_of(r.client), text_of(r.file),      text_of(r.result),
          text_of(r.action), text_of(r.remark), text_of(r.virus),  text_of(r.quarantine)};
}

TEST(HeldLineTest, FieldsReadInPlaceAreThoseOfTheRecord) {
  for (const std::string& line : random_lines(1, 100000)) {
    LineBuffer copy;
    copy_line(line, copy);
    const ScanRecord record = make_scan_record(copy.data());

    HeldLine held;
    held.take(line);
    EXPECT_EQ(std::string(held.text()), std::string(copy.data()));
    ScanFields fields;
    parse_scan_fields(fields, held.text(), held.separators());
    ASSERT_EQ(all_fields(fields), all_fields(record)) << line;

    ScanFields searched;
    parse_scan_fields(searched, held.text());
    ASSERT_EQ(all_fields(searched), all_fields(record)) << line;
  }
}

TEST(HeldLineTest, KindsAreTheKeywordsOfResultAndAction) {
  for (const std::string& line : random_lines(2, 20000)) {
    HeldLine held;
    held.take(line);
    ScanFields f;
    parse_scan_fields(f, held.text(), held.separators());
    const ResultKind result = field_is(f.result, "CLEAN")      ? ResultKind::Clean
                              : field_is(f.result, "INFECTED") ? ResultKind::Infected
                              : field_is(f.result, "CURED")    ? ResultKind::Cured
                              : field_is(f.result, "ERROR")    ? ResultKind::Error
                              : field_is(f.result, "EXCLUDED") ? ResultKind::Excluded
                                                               : ResultKind::Other;
    EXPECT_EQ(f.result_kind, result) << line;
    if (result == ResultKind::Infected && f.action.present()) {
      EXPECT_EQ(f.action_kind == ActionKind::Quarantined, field_is(f.action, "QUARANTINED")) << line;
      EXPECT_EQ(f.action_kind == ActionKind::AccessDenied, field_is(f.action, "ACCESS DENIED")) << line;
    }
  }
}

TEST(HeldLineTest, EscapesItsPartsAsHtmlEscapeDoes) {
  char out[6 * (MaxLineLength + 1) + WideSlack];
  for (const std::string& line : random_lines(3, 20000)) {
    HeldLine held;
    held.take(line);
    ScanFields f;
    parse_scan_fields(f, held.text(), held.separators());
    const std::string_view text = held.text();
    for (const FieldView field : {f.date, f.time, f.host, f.address, f.file, f.result, f.action, f.remark, f.virus,
                                  f.quarantine}) {
      if (!field.present()) continue;
      const char* end = held.put_escaped(out, field.view());
      ASSERT_EQ(std::string(static_cast<const char*>(out), end), html_escaped(field.view())) << line;
    }
    for (std::size_t from = 0; from < text.size(); from += 7) {
      const std::string_view part = text.substr(from, 70);
      const char* end = held.put_escaped(out, part);
      ASSERT_EQ(std::string(static_cast<const char*>(out), end), html_escaped(part)) << line;
    }
  }
}

TEST(HeldLineTest, LeavesInTheBufferWhatCopyLineWould) {
  for (const std::string& line : random_lines(4, 5000)) {
    LineBuffer expected;
    copy_line(line, expected);
    HeldLine held;
    held.take(line);
    LineBuffer buffer;
    buffer.fill('?');
    held.copy_to(buffer);
    ASSERT_EQ(std::string(buffer.data()), std::string(expected.data()));

    HeldLine again;
    again.take_held(buffer);
    EXPECT_EQ(again.text(), held.text());
  }
}

TEST(DayClassifierTest, AgreesWithTheRecordChecks) {
  for (const DateStamp day : {20100312, 20100313}) {
    DayClassifier classifier(day);
    for (const std::string& line : random_lines(5, 20000)) {
      HeldLine held;
      held.take(line);
      ScanFields fields;
      parse_scan_fields(fields, held.text(), held.separators());
      const ScanRecord record = make_scan_record(std::string(held.text()).c_str());
      ASSERT_EQ(classifier.classify(fields), classify_day_line(record, day)) << line;
    }
  }
}

TEST(DayPrefixTest, LinesStartingAlikeShareTheirDate) {
  const std::vector<std::string> lines = random_lines(6, 20000);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    HeldLine first;
    first.take(lines[i]);
    ScanFields fields;
    parse_scan_fields(fields, first.text(), first.separators());
    if (!fields.date.present()) continue;
    DayPrefix prefix;
    prefix.remember(first.text(), fields);
    const std::string date(fields.date.view());
    for (std::size_t j = i + 1; j < std::min(lines.size(), i + 40); ++j) {
      if (!prefix.matches(lines[j])) continue;
      HeldLine other;
      other.take(lines[j]);
      ScanFields other_fields;
      parse_scan_fields(other_fields, other.text(), other.separators());
      ASSERT_EQ(text_of(other_fields.date), date) << lines[i] << " / " << lines[j];
    }
  }
}

TEST(DayPrefixTest, ADateThatEndsTheLineGivesNoPrefix) {
  HeldLine line;
  line.take("1,,12-03-2010");
  ScanFields fields;
  parse_scan_fields(fields, line.text(), line.separators());
  DayPrefix prefix;
  prefix.remember(line.text(), fields);
  EXPECT_FALSE(prefix.matches("1,,12-03-2010"));
  EXPECT_FALSE(prefix.matches("1,,12-03-2010x,,"));
}

}  // namespace
}  // namespace scanreport
