/*
 * Checks the published bytes of report.txt, and the counts behind them, for logs built in memory.
 * A DayRowsRun is filled either by run(), which seeks the day and writes its rows line by line, or
 * by scan(), which sends the log through DayRows with a plan of threads and chunks. The tests with
 * written-out rows and counts use run(); the last two compare scan() with run() on generated logs,
 * so DayRows is held to the expected texts by way of that comparison.
 */
#include "report/day_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "reference/line_by_line.h"
#include "reference/tallies.h"
#include "scanlog/day_seek.h"
#include "scanlog/log_input.h"
#include "scanlog/log_scan.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::lines;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Counts = std::map<std::string, std::int32_t>;

// Copies the tally into an ordered map of strings, so that comparing two results does not depend
// on the order in which a tally lists its records.
Counts counts_of(const TallyMap& tally) {
  Counts counts;
  for (const auto& [key, count] : tally.records()) counts[std::string(key)] = count;
  return counts;
}

// Seeks 12 March 2010 in `log`, writes that day's rows, and keeps what came
// of it.
struct DayRowsRun {
  // The file's bytes as read back after publishing; empty when the day has no rows.
  std::string report_txt;
  // The last line the reader gave, set by run() alone.
  std::string held;
  TallyMap clients, viruses, files, summary;
  // Set before a run to choose the colour of its first row; afterwards it tells the colour the
  // next row would have.
  RowColour colour;

  // Line by line: the seek, then the rows.
  void run(const std::string& log, DateStamp day = 20100312) {
    TempDir dir;
    write_file(dir.file("scan.log"), log);
    LogSource source;
    std::string unreadable;
    // A failed ASSERT_ leaves only this helper, so the calling test goes on and compares results
    // that were never filled in.
    ASSERT_TRUE(open_log(dir.file("scan.log"), ReadPlan{1, 1 << 17, 1}, 0, source, unreadable));
    LogCursor reader(source);
    LineBuffer line;
    const DateStamp found = seek_day(reader, line, day);
    OutputFile out;
    ASSERT_TRUE(out.open(dir.file("report.txt")));
    // When the seek finds no line of the day nothing is written, yet the file is still published,
    // so a day without rows reads back as an empty text.
    if (found == day) {
      write_day_rows(clients, viruses, files, summary, reader, out, day, line, colour);
    }
    ASSERT_TRUE(out.publish());
    report_txt = read_file(dir.file("report.txt"));
    held = line.data();
  }

  // As a report reads the log, with the plan's threads and chunks.
  void scan(const std::string& log, DateStamp day, const ReadPlan& plan) {
    TempDir dir;
    write_file(dir.file("scan.log"), log);
    LogSource source;
    std::string unreadable;
    ASSERT_TRUE(open_log(dir.file("scan.log"), plan, 0, source, unreadable));
    OutputFile out;
    ASSERT_TRUE(out.open(dir.file("report.txt")));
    // The colour goes in here and comes back out after the scan, as run() does through the colour
    // it passes along.
    DayRows rows(day, out, colour.second);
    OneDayRows<DayRows> sink(rows);
    // First and last day are the same, so one sink serves as both.
    const ScanOutcome outcome = scan_log(source, day, day, &sink, &sink);
    ASSERT_FALSE(outcome.failed);
    ASSERT_TRUE(out.publish());
    report_txt = read_file(dir.file("report.txt"));
    colour.second = rows.second_colour();
    // DayRows keeps its counts as separate sorted runs; adding them into a tally gives something
    // that can be compared with what run() counted.
    add_runs(clients, rows.counts().clients);
    add_runs(viruses, rows.counts().viruses);
    add_runs(files, rows.counts().files);
    add_categories(summary, rows.counts().categories);
  }
};

// The fields up to the client, shared by the lines below; a test appends the result and what
// follows it.
const std::string P = "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,";
const std::string Clean = P + "CLEAN,,/home/u/a.doc\n";
// Differs from Clean in its time and file as well as its date, so a row wrongly made from it would
// show in both the text and the file counts.
const std::string NextDay = "1,,13-03-2010,,08:00:00,,pc7,,10.0.0.7,,CLEAN,,/n\n";

// Builds the ten lines of a row: four at the start, five cells from the caller and the closing
// tag. Date, time and client are fixed, so it fits only lines that begin with P.
std::string row(const std::string& colour, int id, const std::vector<std::string>& cells) {
  std::vector<std::string> all{"<tr bgcolor='" + colour + "'>",
                               "<td align='left'><input type='checkbox' id='chk_sel_" + std::to_string(id) + "'></td>",
                               "<td align='left'>12-03-2010/10:15:02</td>", "<td align='left'>pc7[10.0.0.7]</td>"};
  all.insert(all.end(), cells.begin(), cells.end());
  all.push_back("</tr>");
  return lines(all);
}

// The three dashes stand for virus or remark, action, and quarantine path, none of which a clean
// line carries.
const std::vector<std::string> CleanCells = {
    "<td align='left' title='/home/u/a.doc'>a.doc</td>", "<td align='left'>CLEAN</td>",
    "<td align='left'>-</td>", "<td align='left'>-</td>", "<td align='left'>-</td>"};

TEST(DayRowsTest, CleanRowIsExactAndCounted) {
  DayRowsRun day;
  day.run(Clean);
  EXPECT_EQ(day.report_txt, row("#bbccdd", 0, CleanCells));
  // The cell shows only a.doc, but the file is counted under its whole path.
  EXPECT_EQ(counts_of(day.files), (Counts{{"/home/u/a.doc", 1}}));
  EXPECT_EQ(counts_of(day.clients), (Counts{{"pc7[10.0.0.7]", 1}}));
  EXPECT_TRUE(day.viruses.empty());
  // Categories without rows leave no entry, so "clean" stands alone.
  EXPECT_EQ(counts_of(day.summary), (Counts{{"clean", 1}}));
}

// A day's rows are every line of the day, in log order, wherever it
// stands: lines of other days, however many bytes they fill, pass over.
// A clock set back across midnight gives the day in two stretches.
TEST(DayRowsTest, RowsAreEveryLineOfTheDayWhereverItStands) {
  // Just over 128 KiB of another day's lines, to show that a long gap does not end the day.
  std::string next_days;
  while (next_days.size() <= 128 * 1024) next_days += NextDay;
  // One byte longer than a line may be, and placed right before a line that must still be found.
  const std::string overlong = std::string(MaxLineLength + 1, 'x') + "\n";
  DayRowsRun day;
  // Rows 0 and 1 come before the gap, row 2 after it, and row 3 after one more line of the next
  // day. Numbers and colours run on as if the lines between were not there.
  day.run(Clean + Clean + next_days + overlong + Clean + NextDay + Clean);
  EXPECT_EQ(day.report_txt, row("#bbccdd", 0, CleanCells) + row("#cfe1fd", 1, CleanCells) +
                                row("#bbccdd", 2, CleanCells) + row("#cfe1fd", 3, CleanCells));
  // The newline is not part of a line as read, so it is cut from the expected text.
  EXPECT_EQ(day.held, Clean.substr(0, Clean.size() - 1)) << "the last line read";
  EXPECT_EQ(counts_of(day.files), (Counts{{"/home/u/a.doc", 4}}));
}

TEST(DayRowsTest, ColourLastsTheRunWhileIdsStartAtZero) {
  DayRowsRun day;
  day.colour.second = true;
  day.run(Clean);
  EXPECT_EQ(day.report_txt, row("#cfe1fd", 0, CleanCells));
  // One row turns the colour over once, from second back to first.
  EXPECT_FALSE(day.colour.second);
}

// Each case is one line that becomes the first row of its log, so number and colour stay the same
// and only the five cells and the counts vary.
TEST(DayRowsTest, CellsAndCategoriesByResult) {
  // `rest` follows P in the log line; `cells` are the five cells after the client.
  struct Case { std::string rest; std::vector<std::string> cells; Counts summary; Counts viruses; };
  // Results and actions are matched whatever their case, but shown as written: "Deleted" counts as
  // deleted. The log gives the action before the virus, while the row shows the virus first. A
  // quarantined line without a quarantine field shows the file's own path there, an error without
  // a remark shows the file as its remark, and a path ending in a slash is named by its last
  // directory. IGNORED makes a row and counts its virus but has no category.
  const Case cases[] = {
      {"clean,,/a", {"<td align='left' title='/a'>a</td>", "<td align='left'>clean</td>", "<td align='left'>-</td>",
                     "<td align='left'>-</td>", "<td align='left'>-</td>"}, {{"clean", 1}}, {}},
      {"CURED,,V.1,,/c/d.exe", {"<td align='left' title='/c/d.exe'>d.exe</td>", "<td align='left'>CURED</td>",
                                "<td align='left'>V.1</td>", "<td align='left'>-</td>", "<td align='left'>-</td>"},
       {{"cured", 1}}, {{"V.1", 1}}},
      {"INFECTED,,Deleted,,V.2,,/x", {"<td align='left' title='/x'>x</td>", "<td align='left'>INFECTED</td>",
                                      "<td align='left'>V.2</td>", "<td align='left'>Deleted</td>", "<td align='left'>-</td>"},
       {{"deleted", 1}}, {{"V.2", 1}}},
      {"INFECTED,,QUARANTINED,,V.3,,/x,,/q/x.q", {"<td align='left' title='/x'>x</td>", "<td align='left'>INFECTED</td>",
                                                  "<td align='left'>V.3</td>", "<td align='left'>QUARANTINED</td>",
                                                  "<td align='left' title='/q/x.q'>x.q</td>"},
       {{"quarantined", 1}}, {{"V.3", 1}}},
      {"INFECTED,,QUARANTINED,,V.3,,/x", {"<td align='left' title='/x'>x</td>", "<td align='left'>INFECTED</td>",
                                          "<td align='left'>V.3</td>", "<td align='left'>QUARANTINED</td>",
                                          "<td align='left' title='/x'>x</td>"},
       {{"quarantined", 1}}, {{"V.3", 1}}},
      {"INFECTED,,action error,,V.4,,/x", {"<td align='left' title='/x'>x</td>", "<td align='left'>INFECTED</td>",
                                           "<td align='left'>V.4</td>", "<td align='left'>action error</td>",
                                           "<td align='left'>-</td>"},
       {{"acterror", 1}}, {{"V.4", 1}}},
      {"INFECTED,,ACCESS DENIED,,V.5,,/x", {"<td align='left' title='/x'>x</td>", "<td align='left'>INFECTED</td>",
                                            "<td align='left'>V.5</td>", "<td align='left'>ACCESS DENIED</td>",
                                            "<td align='left'>-</td>"},
       {{"denied", 1}}, {{"V.5", 1}}},
      {"INFECTED,,IGNORED,,V.6,,/x", {"<td align='left' title='/x'>x</td>", "<td align='left'>INFECTED</td>",
                                      "<td align='left'>V.6</td>", "<td align='left'>IGNORED</td>", "<td align='left'>-</td>"},
       {}, {{"V.6", 1}}},
      {"ERROR,,no access,,/e", {"<td align='left' title='/e'>e</td>", "<td align='left'>ERROR</td>",
                                "<td align='left'>no access</td>", "<td align='left'>-</td>", "<td align='left'>-</td>"},
       {{"error", 1}}, {}},
      {"ERROR,,/e", {"<td align='left' title='/e'>e</td>", "<td align='left'>ERROR</td>",
                     "<td align='left'>/e</td>", "<td align='left'>-</td>", "<td align='left'>-</td>"},
       {{"error", 1}}, {}},
      {"Excluded,,by rule,,/home/u/dir/", {"<td align='left' title='/home/u/dir/'>dir</td>",
                                          "<td align='left'>Excluded</td>", "<td align='left'>by rule</td>",
                                          "<td align='left'>-</td>", "<td align='left'>-</td>"},
       {{"excluded", 1}}, {}},
  };
  for (const Case& c : cases) {
    DayRowsRun day;
    day.run(P + c.rest + "\n");
    EXPECT_EQ(day.report_txt, row("#bbccdd", 0, c.cells)) << c.rest;
    EXPECT_EQ(counts_of(day.summary), c.summary) << c.rest;
    EXPECT_EQ(counts_of(day.viruses), c.viruses) << c.rest;
    // Whatever the result, a row counts one file and one client.
    EXPECT_EQ(day.files.size(), 1u) << c.rest;
    EXPECT_EQ(day.clients.size(), 1u) << c.rest;
  }
}

TEST(DayRowsTest, LinesWithoutWhatARowNeedsAreSkippedAndTheRowsGoOn) {
  // Here a trailing separator gives an empty quarantine field, and the line is refused; the same
  // line without that separator makes a row in the test above. The garbled date has a letter O in
  // its year.
  const std::string skipped[] = {
      "",                                              // empty line
      ",,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,CLEAN,,/a",  // empty first field
      "1,,,,10:15:02",                                 // empty second field
      "garbage",                                       // no separator: no valid date
      "1,,12-03-2O10,,10:15:02,,pc7,,10.0.0.7,,CLEAN,,/a",  // garbled date
      "1,,12-03-2010,,10:15:02,,pc7",                  // no client
      P + "SKIPPED,,/a",                               // unknown result: no file
      P + "INFECTED,,QUARANTINED,,V,,/x,,",            // quarantine field empty
      P + "ERROR,,,,/e",                               // remark empty
      P + "CURED,,,,/c",                               // cured with an empty virus field
      P + "CLEAN,,/" + std::string(3000, 'x'),         // overlong
  };
  // The skipped lines all stand between two good ones. The second good line has to come out as row
  // 1 in the second colour, which shows that a skipped line uses up neither a number nor a colour.
  std::string log = Clean;
  for (const std::string& line : skipped) log += line + "\n";
  log += Clean;
  DayRowsRun day;
  day.run(log);
  EXPECT_EQ(day.report_txt, row("#bbccdd", 0, CleanCells) + row("#cfe1fd", 1, CleanCells));
  EXPECT_EQ(counts_of(day.files), (Counts{{"/home/u/a.doc", 2}}));
}

TEST(DayRowsTest, EscapesTextsButCountsThemRaw) {
  DayRowsRun day;
  // The path stands twice in its cell, whole in the title and cut to its name as the text, and has
  // to be escaped in both places. The counts keep the bytes of the log.
  day.run(P + "CURED,,W<\"32\">,,/srv/a&b/it's.txt\n");
  EXPECT_EQ(day.report_txt,
            row("#bbccdd", 0, {"<td align='left' title='/srv/a&amp;b/it&#39;s.txt'>it&#39;s.txt</td>",
                               "<td align='left'>CURED</td>", "<td align='left'>W&lt;&quot;32&quot;&gt;</td>",
                               "<td align='left'>-</td>", "<td align='left'>-</td>"}));
  EXPECT_EQ(counts_of(day.files), (Counts{{"/srv/a&b/it's.txt", 1}}));
  EXPECT_EQ(counts_of(day.viruses), (Counts{{"W<\"32\">", 1}}));
}

TEST(DayRowsTest, UnterminatedLastLineIsARow) {
  DayRowsRun day;
  // The second line is the first without its newline, so the log ends in the middle of a line.
  day.run(Clean + Clean.substr(0, Clean.size() - 1));
  EXPECT_EQ(day.report_txt, row("#bbccdd", 0, CleanCells) + row("#cfe1fd", 1, CleanCells));
}

// Worker threads over chunks, however small, give the bytes, counts and
// colour that line by line gives.
TEST(DayRowsTest, RowsInChunksAreTheRowsOneByOne) {
  for (unsigned seed : {4u, 5u}) {
    const std::string log = testing::varied_log(seed, 4000);
    for (DateStamp day : {20100311, 20100312, 20100313}) {
      DayRowsRun expected;
      expected.run(log, day);
      // Guards the comparisons below, which would pass without proving anything if the day had no
      // rows.
      ASSERT_FALSE(expected.report_txt.empty());
      // The smallest chunks are a few bytes, so that a line can stretch over several of them; the
      // largest has room for many lines.
      for (std::size_t chunk : {7u, 40u, 1000u, 30000u}) {
        // One thread shows that the cutting into chunks changes nothing, three that rows made side
        // by side are still written in log order.
        for (unsigned threads : {1u, 3u}) {
          DayRowsRun chunked;
          chunked.scan(log, day, ReadPlan{threads, chunk, 2 * threads});
          const std::string where = "seed " + std::to_string(seed) + " day " + std::to_string(day) + " chunk " +
                                    std::to_string(chunk) + " threads " + std::to_string(threads);
          EXPECT_EQ(chunked.report_txt, expected.report_txt) << where;
          EXPECT_EQ(counts_of(chunked.files), counts_of(expected.files)) << where;
          EXPECT_EQ(counts_of(chunked.clients), counts_of(expected.clients)) << where;
          EXPECT_EQ(counts_of(chunked.viruses), counts_of(expected.viruses)) << where;
          EXPECT_EQ(counts_of(chunked.summary), counts_of(expected.summary)) << where;
          // The colour left at the end depends on how many rows were written, and a next day would
          // start from it.
          EXPECT_EQ(chunked.colour.second, expected.colour.second) << where;
        }
      }
    }
  }
}

// Logs of a day with lines of other days among its lines, a few bytes or
// many chunks from the next line of the day: worker threads over chunks of
// any size give what line by line gives.
TEST(DayRowsTest, RowsInChunksWithLinesOfOtherDaysAreTheRowsOneByOne) {
  // The fixed seed gives the same logs each time the test is run, so a trial named in a failure
  // can be looked at again.
  std::mt19937 random(17);
  const std::string dates[] = {"11-03-2010", "12-03-2010", "13-03-2010"};
  int trials_with_rows = 0;
  for (int trial = 0; trial < 8; ++trial) {
    std::string log;
    for (int block = 0; block < 8; ++block) {
      // Dates are drawn freely, so the log may go back in time, and neighbouring blocks of one
      // date run together.
      const std::string& date = dates[random() % 3];
      // About half the blocks are short, 20 to 219, and the others long, 60,000 to 79,999.
      const int bytes = random() % 2 ? 20 + static_cast<int>(random() % 200) : 60000 + static_cast<int>(random() % 20000);
      // Each line is reckoned at 60 bytes though it has 46 to 48, so blocks come out smaller than
      // drawn: 20 gives one line, 219 gives four, and 60,000 gives 1001 lines of about 48,000
      // bytes.
      for (int n = 0; n * 60 <= bytes; ++n) {
        log += "1,," + date + ",,10:00:00,,pc" + std::to_string(random() % 5) + ",,ip,,CLEAN,,/f/" +
               std::to_string(random() % 1000) + "\n";
      }
    }
    DayRowsRun expected;
    expected.run(log, 20100312);
    // A trial may draw no block of the day at all; it then compares empty with empty, and is not
    // counted here.
    if (!expected.report_txt.empty()) ++trials_with_rows;
    // 97 bytes hold two lines, so short blocks are split between chunks, while 70,000 hold more
    // than a thousand and can take in lines of several dates.
    for (std::size_t chunk : {97u, 4096u, 70000u}) {
      DayRowsRun chunked;
      chunked.scan(log, 20100312, ReadPlan{3, chunk, 6});
      EXPECT_EQ(chunked.report_txt, expected.report_txt) << trial << " chunk " << chunk;
      EXPECT_EQ(counts_of(chunked.files), counts_of(expected.files)) << trial << " chunk " << chunk;
    }
  }
  // Keeps the test from passing on empty days alone: at least four of the eight trials must have
  // compared real rows.
  EXPECT_GE(trials_with_rows, 4) << "most trials hold lines of the day";
}

}  // namespace
}  // namespace scanreport
