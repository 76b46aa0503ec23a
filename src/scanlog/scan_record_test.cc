/*
 * Checks how a log line is divided into fields, mostly by parsing it into a ScanRecord and
 * comparing the present fields, as a map from name to text, with those expected. One table holds
 * well-formed lines for the different results, another damaged lines, where the parse stops early
 * or reads the last field again. Smaller tests cover a reused record and the helpers next_field,
 * trim_blanks and field_is.
 */
#include "scanlog/scan_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "reference/scan_record.h"

namespace scanreport {
namespace {

using Fields = std::map<std::string, std::string>;

// The present fields of a record by name; absent ones are left out.
Fields present_fields(const ScanRecord& record) {
  Fields fields;
  const std::pair<const char*, const ScanField*> named[] = {
      {"date", &record.date},     {"time", &record.time},     {"client", &record.client},
      {"file", &record.file},     {"result", &record.result}, {"action", &record.action},
      {"remark", &record.remark}, {"virus", &record.virus},   {"quarantine", &record.quarantine},
  };
  // Comparing whole maps also catches a field that is present when it should be absent.
  for (const auto& [name, field] : named) {
    if (field->present) fields[name] = field->text;
  }
  return fields;
}

// Ends with a separator, so the text a case adds starts at the result field.
const std::string P = "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,";
const Fields Head = {{"date", "12-03-2010"}, {"time", "10:15:02"}, {"client", "pc7[10.0.0.7]"}};

// insert leaves existing keys alone, so `more` can add fields but not replace the date, time or
// client; a case with another head spells out its whole map.
Fields with_head(Fields more) {
  Fields all = Head;
  all.insert(more.begin(), more.end());
  return all;
}

struct ParseCase {
  std::string line;
  Fields expected;
};

TEST(ParseScanRecordTest, FillsFieldsByResult) {
  // Keywords match in any case while the field keeps the log's spelling. The "Deleted" line has a
  // path after its file, which is not read because only a quarantined file has a quarantine field.
  // SKIPPED is no known result, so the parse ends there and its file stays absent.
  const ParseCase cases[] = {
      {P + "CLEAN,,/home/u/a.doc", with_head({{"result", "CLEAN"}, {"file", "/home/u/a.doc"}})},
      {P + "INFECTED,,QUARANTINED,,Test.Virus.A,,/home/u/b.exe,,/var/quar/b.exe",
       with_head({{"result", "INFECTED"}, {"action", "QUARANTINED"}, {"virus", "Test.Virus.A"},
                  {"file", "/home/u/b.exe"}, {"quarantine", "/var/quar/b.exe"}})},
      {P + "infected,,Deleted,,Test.Virus.A,,/home/u/c.exe,,/var/quar/c.exe",
       with_head({{"result", "infected"}, {"action", "Deleted"}, {"virus", "Test.Virus.A"},
                  {"file", "/home/u/c.exe"}})},
      {P + "CURED,,Test.Virus.A,,/home/u/d.exe",
       with_head({{"result", "CURED"}, {"virus", "Test.Virus.A"}, {"file", "/home/u/d.exe"}})},
      {P + "Excluded,,by rule,,/home/u/e.dat",
       with_head({{"result", "Excluded"}, {"remark", "by rule"}, {"file", "/home/u/e.dat"}})},
      {P + "error,,no access,,/home/u/g.dat",
       with_head({{"result", "error"}, {"remark", "no access"}, {"file", "/home/u/g.dat"}})},
      {P + "SKIPPED,,/home/u/f.dat", with_head({{"result", "SKIPPED"}})},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(present_fields(make_scan_record(c.line.c_str())), c.expected) << c.line;
  }
}

TEST(ParseScanRecordTest, MalformedLinesGiveLeadingRunsOfFields) {
  // A last field with no ",," after it is read again for the fields still to come: "garbage" is
  // stepped over as the first field, then becomes both date and time. The client is the exception:
  // a line ending at "pc7" gives none, while one ending at the address repeats that as the result.
  // An empty field stops the parse, so a ",," at the end prevents the repeat. Of three commas the
  // first two separate, which gives the time ",10:15:02".
  const ParseCase cases[] = {
      {"", {}},
      {",,12-03-2010,,10:15:02", {}},
      {"1,,,,10:15:02,,pc7", {}},
      {"garbage", {{"date", "garbage"}, {"time", "garbage"}}},
      {"   ", {{"date", "   "}, {"time", "   "}}},
      {"1,,12-03-2010", {{"date", "12-03-2010"}, {"time", "12-03-2010"}}},
      {"1,,12-03-2010,,10:15:02", {{"date", "12-03-2010"}, {"time", "10:15:02"}}},
      {"1,,12-03-2010,,10:15:02,,pc7", {{"date", "12-03-2010"}, {"time", "10:15:02"}}},
      {"1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7", with_head({{"result", "10.0.0.7"}})},
      {P + "CLEAN", with_head({{"result", "CLEAN"}, {"file", "CLEAN"}})},
      {P + "INFECTED,,QUARANTINED,,Test.Virus.A,,/home/u/b.exe",
       with_head({{"result", "INFECTED"}, {"action", "QUARANTINED"}, {"virus", "Test.Virus.A"},
                  {"file", "/home/u/b.exe"}, {"quarantine", "/home/u/b.exe"}})},
      {P + "INFECTED,,QUARANTINED,,Test.Virus.A,,/home/u/b.exe,,",
       with_head({{"result", "INFECTED"}, {"action", "QUARANTINED"}, {"virus", "Test.Virus.A"},
                  {"file", "/home/u/b.exe"}})},
      {P + "INFECTED,,DELETED",
       with_head({{"result", "INFECTED"}, {"action", "DELETED"}, {"virus", "DELETED"}, {"file", "DELETED"}})},
      {P + "CLEAN,,/home/u/a.doc,,", with_head({{"result", "CLEAN"}, {"file", "/home/u/a.doc"}})},
      {P + "CLEAN,,,,/home/u/a.doc", with_head({{"result", "CLEAN"}})},
      {P + "CLEAN ,,/home/u/a.doc", with_head({{"result", "CLEAN "}})},
      {"1,,12-03-2010,,,10:15:02,,pc7,,10.0.0.7,,CLEAN,,/home/u/a.doc",
       {{"date", "12-03-2010"}, {"time", ",10:15:02"}, {"client", "pc7[10.0.0.7]"}, {"result", "CLEAN"},
        {"file", "/home/u/a.doc"}}},
      {"1,,12-03-2010,,10:15:02,,pc7,,,,CLEAN,,/home/u/a.doc", {{"date", "12-03-2010"}, {"time", "10:15:02"}}},
      {P + "CLEAN,,/home/u/a.doc\r", with_head({{"result", "CLEAN"}, {"file", "/home/u/a.doc\r"}})},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(present_fields(make_scan_record(c.line.c_str())), c.expected) << c.line;
  }
}

TEST(ParseScanRecordTest, ReusedRecordKeepsNothingOfThePreviousLine) {
  ScanRecord record;
  // This line fills every field but the remark, so there is much that could be left behind.
  parse_scan_record(record, (P + "INFECTED,,QUARANTINED,,V,,/a,,/q").c_str());
  release_scan_record(record);
  EXPECT_TRUE(present_fields(record).empty());
  // Releasing a record that is already empty must change nothing.
  release_scan_record(record);
  EXPECT_TRUE(present_fields(record).empty());
  // Sets fewer fields than the first line; an action, virus or quarantine left from it would show
  // up in the comparison.
  parse_scan_record(record, (P + "CLEAN,,/b").c_str());
  EXPECT_EQ(present_fields(record), with_head({{"result", "CLEAN"}, {"file", "/b"}}));
}

TEST(NextFieldTest, StaysOnTheLastField) {
  // The commas at offsets 1 and 2 separate, so the second field starts at offset 3 and is ",b". No
  // separator follows it, and `next` stays where it is.
  const char* text = "a,,,b";
  FieldSpan first = next_field(text);
  EXPECT_EQ(first.length, 1u);
  EXPECT_EQ(first.next, text + 3);
  FieldSpan second = next_field(first.next);
  EXPECT_EQ(second.length, 2u);
  EXPECT_EQ(second.next, first.next);
  EXPECT_EQ(next_field("").length, 0u);
}

TEST(TrimBlanksTest, CutsTrailingBlanksAndSkipsLeadingOnes) {
  char text[] = "  a b \t";
  char* start = trim_blanks(text);
  // Only the end is cut in the buffer itself; the leading blanks remain there, and the returned
  // pointer skips them.
  EXPECT_EQ(std::string(text), "  a b");
  EXPECT_EQ(start, text + 2);

  char blanks[] = " \t ";
  // The trailing cut runs first and takes all the blanks, so the result is the start of the buffer
  // and not its former end.
  EXPECT_EQ(trim_blanks(blanks), blanks);
  EXPECT_EQ(blanks[0], '\0');

  char carriage[] = "x\r";
  trim_blanks(carriage);
  // A carriage return is no blank, so it stays at the end of the text.
  EXPECT_EQ(std::string(carriage), "x\r");
}

FieldView view_of(std::string_view text) { return FieldView{text.data(), text.size()}; }

TEST(FieldIsTest, FoldsAsciiLettersAndComparesWholeText) {
  EXPECT_TRUE(field_is(view_of("qUaRaNtInEd"), "QUARANTINED"));
  EXPECT_FALSE(field_is(view_of("CLEAN "), "CLEAN"));
  // Both sizes are 0 here; it is the absence that makes the comparison fail.
  EXPECT_FALSE(field_is(FieldView{}, ""));
  // The literal is in two parts because the "A" would otherwise be read as another digit of the
  // hexadecimal escape. The two bytes of the accented letter make the field 6 long, so it already
  // differs in size.
  EXPECT_FALSE(field_is(view_of("CL\xc3\x89" "AN"), "CLEAN"));
}

}  // namespace
}  // namespace scanreport
