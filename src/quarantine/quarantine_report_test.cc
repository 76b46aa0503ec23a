/*
 * Checks that quarantine rows come out the same whether lines are taken one by one or made ahead
 * from a chunk. rows_of_lines sends the same lines both ways, the second through a real log file,
 * and reads back the two published tables. The expected HTML comes from row, and the heading is
 * compared whole in a test of its own.
 */
#include "quarantine/quarantine_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanlog/log_input.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr DateStamp Day = 20100312;
// The date here must stay the one in Day, or the cases lose their rows.
const std::string P = "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,";
const std::string Quarantined = P + "INFECTED,,QUARANTINED,,V.A,,/home/u/b.exe,,/q/b.exe";

// The rows that taking each line gives, and those that a chunk of the same
// lines made ahead gives.
struct Rows {
  std::string taken;
  std::string made;
};

// Each way has its own output file and its own table, so numbering starts at 1 in both.
Rows rows_of_lines(const std::vector<std::string>& lines) {
  TempDir dir;
  Rows rows;
  {
    OutputFile out;
    EXPECT_TRUE(out.open(dir.file("taken.htm")));
    QuarantineRows table(Day, out);
    for (const std::string& line : lines) table.take_line(line);
    // Rows reach the file only on flush, so it comes before publish, and the file is read after
    // that.
    table.flush();
    EXPECT_TRUE(out.publish());
    rows.taken = read_file(dir.file("taken.htm"));
  }
  std::string log;
  for (const std::string& line : lines) log += line + "\n";
  write_file(dir.file("log"), log);
  LogSource source;
  std::string unreadable;
  EXPECT_TRUE(open_log(dir.file("log"), ReadPlan{1, 1 << 16, 1}, 0, source, unreadable));
  LogChunk chunk;
  // Only chunk 0 is read, so the lines of a case must fit into one chunk.
  EXPECT_EQ(source.read_chunk(0, chunk), ChunkRead::Chunk);
  OutputFile out;
  EXPECT_TRUE(out.open(dir.file("made.htm")));
  QuarantineRows table(Day, out);
  RowBatch batch;
  QuarantineRows::make(chunk, Day, batch);
  // make needs no table; the rows enter this one, and its file, here.
  table.take(batch);
  EXPECT_TRUE(out.publish());
  rows.made = read_file(dir.file("made.htm"));
  return rows;
}

// `file` ends the title attribute and starts the cell text: "b.exe'>b.exe" after title='/home/u/
// gives the full path as title and the bare name as text.
std::string row(const std::string& colour, int id, const std::string& file = "b.exe'>b.exe") {
  return "<tr bgcolor='" + colour + "'>\n<td align='left'><input type='checkbox' id='chk_sel_" + std::to_string(id) +
         "'></td>\n<td align='left'>12-03-2010/10:15:02</td>\n<td align='left'>pc7[10.0.0.7]</td>\n"
         "<td align='left' title='/home/u/" + file + "</td>\n<td align='left'>V.A</td>\n"
         "<td align='left' title='/q/b.exe'>b.exe</td>\n</tr>\n";
}

// Only the day's infected files moved to quarantine give rows, numbered
// from 1 in alternating colours, whichever way the lines come.
TEST(QuarantineRowsTest, OnlyTheDaysQuarantinedInfectionsGiveRows) {
  struct Case {
    std::vector<std::string> lines;
    std::string rows;
  };
  // In the second case the CLEAN and DELETED lines use up neither a number nor a colour, so the
  // last line gets id 2 and the second colour. The third case puts another day's line into the
  // chunk as well, which the classifier inside make has to drop. The last one expects an empty
  // file.
  const Case cases[] = {
      {{Quarantined}, row("#bbccdd", 1)},
      {{Quarantined, P + "CLEAN,,/home/u/a.doc", P + "INFECTED,,DELETED,,V.A,,/home/u/c.exe", Quarantined},
       row("#bbccdd", 1) + row("#cfe1fd", 2)},
      // Another day's, a lower-case keyword's, and one without its quarantine path.
      {{"1,,13-03-2010,,10:15:02,,pc7,,10.0.0.7,,INFECTED,,QUARANTINED,,V.A,,/home/u/b.exe,,/q/b.exe",
        P + "infected,,quarantined,,V.A,,/home/u/d.exe,,/q/b.exe", P + "INFECTED,,QUARANTINED,,V.A,,/home/u/e.exe,,"},
       row("#bbccdd", 1, "d.exe'>d.exe")},
      {{P + "ERROR,,denied,,/x", "garbage"}, ""},
  };
  for (const Case& c : cases) {
    // Both results are held against the same expected text, so a difference between the two ways
    // fails even if one of them is right.
    const Rows rows = rows_of_lines(c.lines);
    EXPECT_EQ(rows.taken, c.rows) << c.lines.front();
    EXPECT_EQ(rows.made, c.rows) << c.lines.front();
  }
}

TEST(QuarantineRowsTest, HeadingNamesTheDayWithSlashes) {
  TempDir dir;
  OutputFile out;
  ASSERT_TRUE(out.open(dir.file("q.htm")));
  write_quarantine_heading(out, Day);
  ASSERT_TRUE(out.publish());
  // The whole text is compared, so a change to spacing or line breaks in the heading must be made
  // here too. Day 20100312 shows as 12/03/2010.
  EXPECT_EQ(read_file(dir.file("q.htm")),
            "<table class=tabledata width='100%' border=1 cellspacing=0 cellpadding=4 align=center valign=top>\n"
            "<tr><td colspan='6' align='center'><b>Quarantine Report  on 12/03/2010\n"
            "<tr bgcolor='#AACCDD'>\n<th align='left'><input type='checkbox' id='selall'></th>\n"
            "<th align='left'>Date/Time</th>\n<th align='left'>Client</th>\n<th align='left'>File</th>\n"
            "<th align='left'>Virus</th>\n<th align='left'>Quarantine</th>\n</tr>\n");
}

}  // namespace
}  // namespace scanreport
