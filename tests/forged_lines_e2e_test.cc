// A file name may hold a line feed, and so put a whole log line of any
// date into the log. A day's rows are every line of that day wherever it
// stands, so such a line can neither end a day's rows nor hide a day: the
// worst it can do is add one row to the day it names.
#include <gtest/gtest.h>

#include <filesystem>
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

// A log in date order gives the day's own rows alone.
TEST_F(ForgedLinesTest, ALogInDateOrderGivesTheDayItsOwnRowsAlone) {
  const std::string day_filler = filler(Day, 50000);
  const std::string next_day_infection =
      "1,,13-03-2010,,09:00:00,,pc1,,10.0.0.1,,INFECTED,,QUARANTINED,,Trojan.X,,/home/b/next.exe,,/q/2\n";
  const std::string log =
      filler("11-03-2010", 100000) + Infections + day_filler + filler("13-03-2010", 200000) + next_day_infection;
  const Reports reports = reports_of(log);
  int day_lines = 2;
  for (std::size_t at = day_filler.find('\n'); at != std::string::npos; at = day_filler.find('\n', at + 1)) ++day_lines;
  EXPECT_EQ(reports.rows, day_lines);
  expect_infections_reported(reports);
  EXPECT_EQ(reports.quarantine.find("next.exe"), std::string::npos) << "the next day's infection is not the day's";
}

// A clock set back across midnight gives the day in two stretches, the
// next day's lines between them: both are the day's, in log order.
TEST_F(ForgedLinesTest, ADayInTwoStretchesGivesBothInLogOrder) {
  const std::string log = clean(Day, "23:50:00", "/first") + filler("13-03-2010", 100000) +
                          clean(Day, "23:51:00", "/second") + Infections;
  const Reports reports = reports_of(log);
  EXPECT_EQ(reports.rows, 4);
  expect_infections_reported(reports);
  const std::string txt = read_file(traffic_file("20100312", "report.txt"));
  EXPECT_LT(txt.find("title='/first'"), txt.find("title='/second'"));
}

// A span has data when its only line stands at the log's very end, after
// lines of later days.
TEST_F(ForgedLinesTest, ASpanWhoseOnlyLineEndsTheLogHasData) {
  const std::string log = filler("11-03-2010", 1000) + filler("20-03-2010", 200000) + clean(Day, "09:00:00", "/last");
  EXPECT_TRUE(span_has_data(log, "20100312", "20100313"));
  EXPECT_FALSE(span_has_data(log, "20100314", "20100319"));
}

// Forged lines against days of a week, each day with real infections:
// every form must report every real infection of every day.
class ForgedDaysTest : public ForgedLinesTest {
 protected:
  static std::string date_of(int day) { return (day < 10 ? "0" : "") + std::to_string(day) + "-03-2010"; }
  static std::string stamp_of(int day) { return "201003" + std::string(day < 10 ? "0" : "") + std::to_string(day); }
  static std::string payload(int day, int n) { return "/home/d" + std::to_string(day) + "/payload" + std::to_string(n) + ".exe"; }
  static std::string infection(int day, int n) {
    return "1,," + date_of(day) + ",,12:00:0" + std::to_string(n % 10) + ",,pc" + std::to_string(n) + ",,10.0.0." +
           std::to_string(n) + ",,INFECTED,,QUARANTINED,,Trojan.D" + std::to_string(day) + ",," + payload(day, n) +
           ",,/q/" + std::to_string(day) + "_" + std::to_string(n) + "\n";
  }
  // `count` real infections of the day, after a little of the day's filler.
  static std::string real_day(int day, int count) {
    std::string lines = filler(date_of(day), 3000);
    for (int n = 0; n < count; ++n) lines += infection(day, n);
    return lines;
  }

  // Each day from `first` to `last` must show its `count` infections in
  // its summary.txt, summary.htm and quarantine.htm, in the one-day and
  // quarantine forms and in --each-day.
  void expect_every_infection(const std::string& log, int first, int last, int count) {
    const std::string path = write_log(log);
    for (const bool each_day : {false, true}) {
      for (int day = first; day <= last; ++day) {
        if (each_day) {
          std::filesystem::remove_all(std::filesystem::path(traffic_file(stamp_of(day), "")));
        } else {
          make_day_dir(stamp_of(day));
          ASSERT_EQ(run({path, stamp_of(day)}).status, 0);
          ASSERT_EQ(run({"Q", path, stamp_of(day)}).status, 0);
        }
      }
      if (each_day) {
        const ProcessResult result = run({"--each-day", path, stamp_of(first), stamp_of(last)});
        ASSERT_EQ(result.status, 0) << result.err;
      }
      for (int day = first; day <= last; ++day) {
        const std::string where = (each_day ? "--each-day, day " : "one-day forms, day ") + std::to_string(day);
        const std::string summary_txt = read_file(traffic_file(stamp_of(day), "summary.txt"));
        EXPECT_NE(summary_txt.find("quarantined=" + std::to_string(count) + "\n"), std::string::npos)
            << where << "\n" << summary_txt;
        const std::string summary_htm = read_file(traffic_file(stamp_of(day), "summary.htm"));
        EXPECT_NE(summary_htm.find("Trojan.D" + std::to_string(day)), std::string::npos) << where;
        const std::string quarantine = read_file(traffic_file(stamp_of(day), "quarantine.htm"));
        for (int n = 0; n < count; ++n) {
          EXPECT_NE(quarantine.find("title='" + payload(day, n) + "'"), std::string::npos) << where << " #" << n;
        }
      }
    }
  }
};

// On day 2 one file name holds forged lines dated 3 to 8, and more than
// 64 KiB of day 2's own lines follow it before the days after come.
TEST_F(ForgedDaysTest, ForgedLaterLinesFollowedByTheDayBefore) {
  std::string forged = clean(date_of(2), "08:00:00", "/home/a/evil");
  for (int day = 3; day <= 8; ++day) forged += clean(date_of(day), "00:00:00", "/forged");
  std::string log = filler(date_of(2), 5000) + forged + filler(date_of(2), 200000);
  for (int day = 3; day <= 7; ++day) log += real_day(day, 2);
  expect_every_infection(log, 3, 7, 2);
  // A span of the days adds up every infection.
  const ProcessResult span = run({write_log(log, "span.log"), stamp_of(3), stamp_of(7)});
  ASSERT_EQ(span.status, 0) << span.err;
  EXPECT_NE(read_file(range_file("summary.txt")).find("quarantined=10\n"), std::string::npos);
}

// On day 3 one file name holds a line dated 2099, and the day's own files
// with paths of 3.3 KB, lines too long to carry a date, follow it.
TEST_F(ForgedDaysTest, AForgedLineThenTheDaysOwnOverlongLines) {
  std::string log = filler(date_of(2), 2000) + real_day(3, 1) + clean(date_of(3), "09:00:00", "/home/a/evil") +
                    clean("01-01-2099", "00:00:00", "/forged");
  for (int n = 0; n < 22; ++n) log += clean(date_of(3), "09:30:00", "/srv/" + std::string(3300, 'a' + n % 26));
  for (int n = 1; n <= 5; ++n) log += infection(3, n);
  log += real_day(4, 6) + real_day(5, 6);
  expect_every_infection(log, 4, 5, 6);
  const std::string path = write_log(log);
  make_day_dir(stamp_of(3));
  ASSERT_EQ(run({path, stamp_of(3)}).status, 0);
  EXPECT_NE(read_file(traffic_file(stamp_of(3), "summary.txt")).find("quarantined=6\n"), std::string::npos);
}

// One path of deep directories, 75 KB in all, holds a forged later line
// near its start: the line after the forged one is one overlong line.
TEST_F(ForgedDaysTest, OneLongPathHoldingAForgedLine) {
  // The forged line's own line feed ends it; the path goes on after it.
  std::string path = "/home/a/x\n" + clean(date_of(9), "00:00:00", "/forged");
  for (int n = 0; path.size() < 75000; ++n) path += "/" + std::string(250, 'd');
  ASSERT_GT(path.size(), std::size_t{64} << 10);
  const std::string log = real_day(3, 2) + clean(date_of(3), "10:00:00", path) + real_day(3, 0) +
                          "1,," + date_of(3) + ",,11:00:00,,pc9,,10.0.0.9,,INFECTED,,QUARANTINED,,Trojan.D3,," +
                          payload(3, 2) + ",,/q/late\n" + real_day(4, 3);
  expect_every_infection(log, 4, 4, 3);
  expect_every_infection(log, 3, 3, 3);
}

}  // namespace
}  // namespace scanreport::testing
