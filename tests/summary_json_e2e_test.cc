// summary.json end to end: every one the program writes, for a day, each
// day of --each-day and a span, is valid against the shipped schema (checked
// by a real validator) and holds exactly summary.txt's entries, for hostile
// names, NUL bytes, invalid UTF-8 and counts clamped at 2^31 - 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

using namespace std::string_literals;

class SummaryJsonEndToEndTest : public FixedTreeTest {
 protected:
  void SetUp() override {
    FixedTreeTest::SetUp();
    if (IsSkipped()) return;
    if (run_process({"python3", "-c", "import jsonschema"}).status != 0) {
      GTEST_SKIP() << "python3 with jsonschema is needed (scripts/test.sh installs python3-jsonschema)";
    }
  }

  // Validates each summary.json named against the schema and compares it
  // with the summary.txt beside it.
  void expect_valid_and_equal(const std::vector<std::string>& dirs) {
    std::vector<std::string> argv{"python3", std::string(SCANREPORT_SOURCE_DIR) + "/tests/summary_json_check.py",
                                  std::string(SCANREPORT_SOURCE_DIR) + "/doc/summary.schema.json"};
    for (const std::string& dir : dirs) {
      argv.push_back(dir + "/summary.txt");
      argv.push_back(dir + "/summary.json");
    }
    const ProcessResult checked = run_process(argv);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  }
  std::string day_dir(const std::string& day) { return root_.file("web/traffic/" + day); }
  std::string range_dir() { return root_.file("web/range"); }
};

// Names a log may carry: quotes, back slashes, control bytes, NUL, valid
// UTF-8 of every length, invalid UTF-8, section headers and "=".
const std::vector<std::string> HostileNames = {
    "a\"b\\c",          "tab\there\rcr",     "nul\0inside"s,     "bell\x07\x1b[31m", "caf\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
    "\xff\xfe",         "cut\xc3",           "\xc0\xafoverlong", "\xed\xa0\x80sur",  "[Top 10 Virus]",
    "key=with=equals",  "<script>x</script>", "\x7f",            "\xf4\x90\x80\x80", "\0"s,
};

std::string hostile_log(const std::string& date) {
  std::string log;
  int second = 0;
  for (const std::string& name : HostileNames) {
    const std::string time = "10:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second);
    ++second;
    log += "1,," + date + ",," + time + ",,pc" + name + ",,10.0.0.1,,INFECTED,,QUARANTINED,,V" + name + ",,/f/" + name +
           ",,/q/x\n";
    log += "1,," + date + ",," + time + ",," + name + ",,10.0.0.2,,CLEAN,," + name + "\n";
  }
  return log;
}

TEST_F(SummaryJsonEndToEndTest, EveryReportsJsonIsValidAndHoldsItsSummaryText) {
  const std::string log =
      write_log(varied_log(5, 3000) + "\n" + hostile_log("12-03-2010") + hostile_log("13-03-2010"));
  for (const char* day : {"20100311", "20100312", "20100313"}) make_day_dir(day);
  run_quietly({scanreport_binary(), "--each-day", log, "20100311", "20100313"});
  expect_valid_and_equal({day_dir("20100311"), day_dir("20100312"), day_dir("20100313")});
  const std::string each_day_json = read_file(traffic_file("20100312", "summary.json"));

  run_quietly({scanreport_binary(), log, "20100312"});
  EXPECT_EQ(read_file(traffic_file("20100312", "summary.json")), each_day_json)
      << "a day alone writes what --each-day writes";
  expect_valid_and_equal({day_dir("20100312")});

  run_quietly({scanreport_binary(), log, "20100313", "20100310"});
  expect_valid_and_equal({range_dir()});
  const std::string span = read_file(range_file("summary.json"));
  EXPECT_NE(span.find("\"kind\": \"span\",\n\"first\": \"2010-03-10\",\n\"last\": \"2010-03-13\",\n\"has_data\": true"),
            std::string::npos)
      << span.substr(0, 200);
  EXPECT_NE(each_day_json.find("\"kind\": \"day\",\n\"first\": \"2010-03-12\",\n\"last\": \"2010-03-12\""),
            std::string::npos);
}

TEST_F(SummaryJsonEndToEndTest, DayWithoutLinesWritesEmptyListsAndItsOutcomes) {
  make_day_dir("20100312");
  run_quietly({scanreport_binary(), write_log(""), "20100312"});
  expect_valid_and_equal({day_dir("20100312")});
  const std::string json = read_file(traffic_file("20100312", "summary.json"));
  EXPECT_NE(json.find("\"has_data\": false,\n\"clients\": [],\n\"viruses\": [],\n\"files\": [],\n\"outcomes\": [\n"),
            std::string::npos)
      << json;
}

// Daily summaries written by hand with counts at and past the 32-bit
// limit: the span's sums clamp, and so do its JSON counts. One set is as
// the program writes them (merged as streams), the other out of order
// (added up in tallies).
TEST_F(SummaryJsonEndToEndTest, SpanCountsClampAt2To31LessOneInBothWaysOfAddingUp) {
  const struct {
    const char* what;
    std::string first;
    std::string second;
  } cases[] = {
      {"in key order",
       lines({"[Top 10 Client]", "a=2147483647", "b=1", "[Top 10 Virus]", "\xff=2147483000", "[Top 10 File]",
              "nul\0x=5"s, "[Summary]", "clean=2147483647", "quarantined=1"}),
       lines({"[Top 10 Client]", "a=2147483647", "[Top 10 Virus]", "\xff=99999999999", "[Top 10 File]",
              "nul\0x=-7"s, "[Summary]", "clean=3", "quarantined=2147483647"})},
      {"out of order",
       lines({"[Top 10 Client]", "b=1", "a=2147483647", "[Summary]", "clean=2147483647", "[Top 10 Virus]",
              "\xff=2147483000"}),
       lines({"[Top 10 Virus]", "\xff=99999999999", "[Top 10 Client]", "a=2147483647", "[Summary]", "clean=3"})},
  };
  const std::string log = write_log("1,,02-03-2010,,10:00:00,,pc1,,10.0.0.1,,CLEAN,,/x\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(make_day_dir("20100301") + "/summary.txt", c.first);
    write_file(make_day_dir("20100302") + "/summary.txt", c.second);
    run_quietly({scanreport_binary(), log, "20100301", "20100302"});
    expect_valid_and_equal({range_dir()});
    const std::string json = read_file(range_file("summary.json"));
    EXPECT_NE(json.find("{\"name\": \"a\", \"count\": 2147483647}"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"name\": [255], \"count\": 2147483647}"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"name\": \"clean\", \"count\": 2147483647}"), std::string::npos) << json;
  }
}

}  // namespace
}  // namespace scanreport::testing
