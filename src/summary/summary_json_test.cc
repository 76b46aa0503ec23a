/*
 * Runs small summary texts through write_summary_json into a temporary file and compares what is
 * read back. The cases cover how names are written, names as long as the output buffer, the order
 * and layout of the lists, and texts whose sections are missing or out of order.
 */
#include "summary/summary_json.h"

#include <gtest/gtest.h>

#include <string>

#include "reference/summary_files.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::lines;
using testing::read_file;
using testing::TempDir;

std::string json_of(std::string_view summary_text, const SummaryJsonHeading& heading) {
  TempDir dir;
  OutputFile out;
  EXPECT_TRUE(out.open(dir.path() + "/summary.json"));
  SummaryLines text(summary_text);
  EXPECT_TRUE(write_summary_json(out, text, heading));
  EXPECT_TRUE(out.finish());
  EXPECT_TRUE(out.publish());
  return read_file(out.path());
}

std::string name_of(std::string_view name) {
  std::string text = "[Top 10 Client]\n";
  text.append(name);
  text += "=1\n";
  const std::string json = json_of(text, SummaryJsonHeading{false, 20100312, 20100312, true});
  // The 9 is the length of the text searched for, so `begin` is where the name's JSON starts. The
  // search for the count cannot stop inside the name, because a quote within a name is written
  // with a backslash before it.
  const std::size_t begin = json.find("{\"name\": ") + 9;
  return json.substr(begin, json.find(", \"count\"", begin) - begin);
}

TEST(SummaryJsonTest, NamesAreStringsWhenUtf8AndByteArraysOtherwise) {
  using namespace std::string_literals;
  // Names with a zero byte need the s suffix, as a plain literal would end at that byte. The names
  // "a=b" and "[Top 10 Virus]" give the lines "a=b=1" and "[Top 10 Virus]=1", which must be split
  // at the last "=" and not be taken for a header.
  const struct {
    std::string name;
    std::string json;
  } cases[] = {
      {"pc7[10.0.0.7]", "\"pc7[10.0.0.7]\""},
      {"", "\"\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      // A name never holds a line feed: it ends the summary text's line.
      {"\b\f\r\t", "\"\\b\\f\\r\\t\""},
      {"a\0b"s, "\"a\\u0000b\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\""},
      {"[Top 10 Virus]", "\"[Top 10 Virus]\""},
      {"a=b", "\"a=b\""},
      {"\xff", "[255]"},
      {"a\xc3", "[97,195]"},                       // cut short
      {"\xc0\xaf", "[192,175]"},                   // overlong
      {"\xe0\x80\xaf", "[224,128,175]"},           // overlong
      {"\xed\xa0\x80", "[237,160,128]"},           // a surrogate
      {"\xf4\x90\x80\x80", "[244,144,128,128]"},   // above U+10FFFF
      {"\xf0\x8f\xbf\xbf", "[240,143,191,191]"},   // overlong
      {"\x80", "[128]"},                           // a continuation alone
      {"\0\xfe"s, "[0,254]"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_of(c.name), c.json) << c.json;
}

TEST(SummaryJsonTest, NamesLongerThanTheBufferKeepEveryByte) {
  // Each quote becomes two characters, so the escaped name is twice the size of the buffer and
  // cannot be written in one piece.
  const std::string quotes(OutputFile::BufferSize, '"');
  std::string escaped;
  for (std::size_t i = 0; i < quotes.size(); ++i) escaped += "\\\"";
  EXPECT_EQ(name_of(quotes), "\"" + escaped + "\"");
  // Each byte takes four characters with its comma, so n bytes give 4n + 1 with the brackets,
  // about twice the buffer. A comma lost or doubled between two steps would show here.
  const std::string invalid(OutputFile::BufferSize / 2, '\xff');
  std::string bytes = "[255";
  for (std::size_t i = 1; i < invalid.size(); ++i) bytes += ",255";
  EXPECT_EQ(name_of(invalid), bytes + "]");
}

TEST(SummaryJsonTest, ListsFollowTheSectionsInOrderAndEmptyOnesAreEmpty) {
  // The Virus section has a header but no entries, and the counts include a negative one and the
  // largest 32-bit value.
  const std::string text = lines({"[Top 10 Client]", "pc7[10.0.0.7]=2", "pc8[10.0.0.8]=-3", "[Top 10 Virus]",
                                  "[Top 10 File]", "/a=2147483647", "[Summary]", "clean=1", "quarantined=0"});
  // The heading says there is no data although the lists have entries: has_data is written as
  // given, not worked out from the lists.
  EXPECT_EQ(json_of(text, SummaryJsonHeading{true, 20091231, 20100102, false}),
            lines({"{\"schema_version\": 1,", "\"kind\": \"span\",", "\"first\": \"2009-12-31\",",
                   "\"last\": \"2010-01-02\",", "\"has_data\": false,", "\"clients\": [",
                   "{\"name\": \"pc7[10.0.0.7]\", \"count\": 2},", "{\"name\": \"pc8[10.0.0.8]\", \"count\": -3}", "],",
                   "\"viruses\": [],", "\"files\": [", "{\"name\": \"/a\", \"count\": 2147483647}", "],",
                   "\"outcomes\": [", "{\"name\": \"clean\", \"count\": 1},",
                   "{\"name\": \"quarantined\", \"count\": 0}", "]", "}"}));
}

TEST(SummaryJsonTest, TextWithoutSectionsGivesEmptyLists) {
  for (const std::string text : {"", "stray=1\n", "[Summary]\n[Top 10 Client]\nx=1\n"}) {
    const std::string json = json_of(text, SummaryJsonHeading{false, 20100312, 20100312, false});
    EXPECT_EQ(json.find("stray"), std::string::npos) << text;
    // The text searched for stops after the bracket that opens "outcomes", because in the third
    // case that list is not empty: the late Client header is skipped and "x=1" goes there.
    EXPECT_NE(json.find("\"clients\": [],\n\"viruses\": [],\n\"files\": [],\n\"outcomes\": ["), std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace scanreport
