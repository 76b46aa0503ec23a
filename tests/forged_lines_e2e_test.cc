// A file name may hold a line feed, and so put a whole log line of any
// date into the log. One such line can neither end a day's rows nor hide
// the day: a line of another day counts only once the log has moved on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

std::string clean(const std::string& date, const std::string& time, const std::string& path) {
  return "1,," + date + ",," + time + ",,pc1,,10.0.0.1,,CLEAN,," + path + "\n";
}

// Lines of a day, about 100 bytes each, `bytes` of them in all.
std::string filler(const std::string& date, std::size_t bytes) {
  std::string lines;
  for (int n = 0; lines.size() < bytes; ++n) lines += clean(date, "07:00:00", "/usr/lib/filler/" + std::to_string(n) + ".so");
  return lines;
}

const std::string Day = "12-03-2010";
const std::string Infections =
    "1,,12-03-2010,,09:00:00,,pc1,,10.0.0.1,,INFECTED,,QUARANTINED,,Trojan.X,,/home/b/payload.exe,,/q/1\n"
    "1,,12-03-2010,,10:00:00,,pc2,,10.0.0.2,,INFECTED,,ACCESS DENIED,,Trojan.Y,,/srv/share/run.exe\n";
// The file "evil\n1,,13-03-2010,,00:00:00,,pc1,,10.0.0.1,,CLEAN,,/", scanned.
const std::string Evil = clean(Day, "08:00:00", "/home/a/evil") + clean("13-03-2010", "00:00:00", "/");

class ForgedLinesTest : public FixedTreeTest {
 protected:
  struct Reports {
    int rows = 0;
    std::string summary_txt;
    std::string quarantine;
  };

  Reports reports_of(const std::string& log) {
    make_day_dir("20100312");
    const std::string path = write_log(log);
    EXPECT_EQ(run({path, "20100312"}).status, 0);
    EXPECT_EQ(run({"Q", path, "20100312"}).status, 0);
    Reports reports;
    const std::string txt = read_file(traffic_file("20100312", "report.txt"));
    for (std::size_t at = txt.find("</tr>"); at != std::string::npos; at = txt.find("</tr>", at + 1)) ++reports.rows;
    reports.summary_txt = read_file(traffic_file("20100312", "summary.txt"));
    reports.quarantine = read_file(traffic_file("20100312", "quarantine.htm"));
    return reports;
  }

  void expect_infections_reported(const Reports& reports) {
    EXPECT_NE(reports.summary_txt.find("quarantined=1\n"), std::string::npos) << reports.summary_txt;
    EXPECT_NE(reports.summary_txt.find("denied=1\n"), std::string::npos) << reports.summary_txt;
    EXPECT_NE(reports.quarantine.find("title='/home/b/payload.exe'"), std::string::npos);
  }

  bool span_has_data(const std::string& log, const std::string& first, const std::string& last) {
    const ProcessResult result = run({write_log(log, "span.log"), first, last});
    EXPECT_EQ(result.status, 0) << result.err;
    return read_file(range_file("report.php")).find("<?php include(") != std::string::npos;
  }
};

TEST_F(ForgedLinesTest, AForgedLineOfTheNextDayDoesNotEndTheDay) {
  const Reports reports = reports_of(Evil + Infections);
  EXPECT_EQ(reports.rows, 3) << "evil, and the two infections";
  expect_infections_reported(reports);
}

// Among the day before's lines, far from the day, the forged line neither
// stops the seek nor makes the day look empty.
TEST_F(ForgedLinesTest, AForgedLineAmongTheDayBeforesLinesDoesNotHideTheDay) {
  const std::string before = "11-03-2010";
  const std::string log = filler(before, 20000) + clean(before, "08:00:00", "/home/a/evil") +
                          clean("13-03-2010", "00:00:00", "/") + filler(before, 200000) + Infections;
  const Reports reports = reports_of(log);
  EXPECT_EQ(reports.rows, 2);
  expect_infections_reported(reports);
  EXPECT_TRUE(span_has_data(log, "20100312", "20100313"));
}

// A forged line of an earlier day inside the day is passed over; one of
// the day itself among the day before's lines gives a row of its own, and
// the day's rows all come after it.
TEST_F(ForgedLinesTest, AForgedLineOfAnEarlierDayDoesNotEndOrHideTheDay) {
  const std::string earlier = clean(Day, "08:00:00", "/home/a/evil") + clean("11-03-2010", "00:00:00", "/");
  const Reports inside = reports_of(earlier + Infections);
  EXPECT_EQ(inside.rows, 3) << "evil, and the two infections";
  expect_infections_reported(inside);

  const std::string before = "11-03-2010";
  const Reports among = reports_of(filler(before, 20000) + clean(before, "08:00:00", "/home/a/evil") +
                                   clean(Day, "00:00:00", "/") + filler(before, 200000) + Infections);
  EXPECT_EQ(among.rows, 3) << "the forged line, and the two infections";
  expect_infections_reported(among);
  EXPECT_NE(among.summary_txt.find("[Top 10 File]\n/=1\n"), std::string::npos) << among.summary_txt;
}

// A forged line of a later day among the days before a span does not make
// the span look empty; a span after the log's last day has no data.
TEST_F(ForgedLinesTest, ASpanDecidesWhetherItHasDataByTheSameRule) {
  const std::string before = "11-03-2010";
  const std::string log = filler(before, 20000) + clean(before, "08:00:00", "/home/a/evil") +
                          clean("20-03-2010", "00:00:00", "/") + filler(before, 200000) + Infections;
  EXPECT_TRUE(span_has_data(log, "20100312", "20100314"));
  EXPECT_FALSE(span_has_data(log, "20100321", "20100322"));
}

// A log whose day really ends, the next day's lines following, gives the
// day's rows alone, as it always did.
TEST_F(ForgedLinesTest, ADayThatReallyEndsGivesItsOwnRowsAlone) {
  const std::string day_filler = filler(Day, 50000);
  const std::string log = filler("11-03-2010", 100000) + Infections + day_filler +
                          filler("13-03-2010", 200000) + Infections;
  const Reports reports = reports_of(log);
  int day_lines = 2;
  for (std::size_t at = day_filler.find('\n'); at != std::string::npos; at = day_filler.find('\n', at + 1)) ++day_lines;
  EXPECT_EQ(reports.rows, day_lines);
  expect_infections_reported(reports);
  EXPECT_NE(reports.quarantine.find("chk_sel_1'"), std::string::npos);
  EXPECT_EQ(reports.quarantine.find("chk_sel_2'"), std::string::npos) << "the next day's infection is not the day's";
}

}  // namespace
}  // namespace scanreport::testing
