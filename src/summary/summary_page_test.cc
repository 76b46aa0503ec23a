/*
 * Checks the summary page byte for byte: tables are written to files in temporary directories,
 * read back and compared with the expected text. Some tests go through write_summary_page, which
 * names and opens the file itself; others use rendered, which opens a file for a single table
 * writer. Either way the file is finished and then published before its text is read. The expected
 * markup is spelled out here independently of the writers, so a deliberate change to their output
 * has to be repeated in these strings.
 */
#include "summary/summary_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reference/summary_files.h"
#include "summary/summary_text.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::lines;
using testing::list_dir;
using testing::read_file;
using testing::TempDir;

// What `write` puts into a fresh file.
std::string rendered(const std::function<void(OutputFile&)>& write) {
  TempDir dir;
  OutputFile out;
  // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and so does not
  // compile in a function that returns a string.
  EXPECT_TRUE(out.open(dir.file("out.htm")));
  write(out);
  EXPECT_TRUE(out.finish());
  EXPECT_TRUE(out.publish());
  return read_file(dir.file("out.htm"));
}

// Drops the line feeds and any text after the last one, so the size of the result is the number of
// finished lines. A blank line gives an empty string.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  // The search result is assigned inside the condition, and the next search starts one past the
  // feed just found, or the loop would find the same feed again.
  for (std::size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1) {
    result.push_back(text.substr(start, feed - start));
  }
  return result;
}

// A category that is not listed stays absent and would be shown as -1, not 0, which is why the
// cases that use this list all eight.
TallyMap summary_of(const std::vector<std::pair<std::string, std::int32_t>>& counts) {
  TallyMap summary;
  for (const auto& [key, count] : counts) tally_add(summary, key, count);
  return summary;
}

const std::string TableHeader =
    lines({"<TABLE WIDTH='50%' CLASS='tabledata' BORDER='1' ALIGN='center' CELLSPACING='2'>",
           "<TR>"});

// The key is pasted in as it stands, so a test has to pass it already escaped.
std::string numbered_row(int number, const std::string& key, int count) {
  return lines({"<TR>", "<TD WIDTH='5%'>" + std::to_string(number) + "</TD>",
                "<TD>" + key + "</TD>",
                "<TD WIDTH='10%' ALIGN='right'>" + std::to_string(count) + "</TD>", "</TR>"});
}

// Seeding gives the categories a count of 0, so the cells show 0 rather than the -1 of an absent
// one. The 51 lines are 29 for the outcome table, one BR, and three times six table lines with a
// BR.
TEST(SummaryPageTest, RunWithoutDataGivesTheFiftyOneLinePage) {
  TempDir dir;
  TallyMap summary;
  seed_summary(summary);
  OutputFile out;

  ASSERT_TRUE(write_summary_page(out, {}, {}, {}, summary, dir.path() + "/", 20240105, 0));
  // The directory passed in already ends in a slash and a second one is still added, so the join
  // does not look at how the directory ends. POSIX treats the doubled slash as one, so the plain
  // name finds the same file below.
  EXPECT_EQ(out.path(), dir.path() + "//summary.htm");
  ASSERT_TRUE(out.finish());
  ASSERT_TRUE(out.publish());

  EXPECT_EQ(
      read_file(dir.file("summary.htm")),
      lines({"<TABLE WIDTH='90%' BORDER='1' CLASS='tabledata' ALIGN='center' CELLSPACING='2'>",
             "<TR><TH COLSPAN='8'><A NAME='Summary'> Summary Report on 05-01-2024</A></TH></TR>",
             "<TR>",
             "<TD COLSPAN='6'>Scanned 0</TD>",
             "<TD>Excluded</TD>",
             "<TD>Errors</TD>",
             "</TR>",
             "<TR>",
             "<TD>Clean</TD>",
             "<TD>Cured</TD>",
             "<TD COLSPAN='4'>Infected 0</TD>",
             "<TD ROWSPAN='3'>0</TD>",
             "<TD ROWSPAN='3'>0</TD>",
             "</TR>",
             "<TR>",
             "<TD ROWSPAN='2'>0</TD>",
             "<TD ROWSPAN='2'>0</TD>",
             "<TD>Quarantined</TD>",
             "<TD>Deleted</TD>",
             "<TD>Access Denied</TD>",
             "<TD>Action Error</TD>",
             "</TR>",
             "<TR>",
             "<TD>0</TD>",
             "<TD>0</TD>",
             "<TD>0</TD>",
             "<TD>0</TD>",
             "</TR>",
             "</TABLE>",
             "<BR>",
             "<TABLE WIDTH='50%' CLASS='tabledata' BORDER='1' ALIGN='center' CELLSPACING='2'>",
             "<TR>",
             "<TH COLSPAN='3'><A NAME='Virus'></A>",
             "Top 10 Virus</TH>",
             "</TR>",
             "</TABLE>",
             "<BR>",
             "<TABLE WIDTH='50%' CLASS='tabledata' BORDER='1' ALIGN='center' CELLSPACING='2'>",
             "<TR>",
             "<TH COLSPAN='3'><A NAME='Client'></A>",
             "Top 10 Client</TH>",
             "</TR>",
             "</TABLE>",
             "<BR>",
             "<TABLE WIDTH='50%' CLASS='tabledata' BORDER='1' ALIGN='center' CELLSPACING='2'>",
             "<TR>",
             "<TH COLSPAN='3'><A NAME='File'></A>",
             "Top 10 File</TH>",
             "</TR>",
             "</TABLE>",
             "<BR>"}));
}

// The arguments are given as clients, viruses, files, but the page shows viruses first. Each list
// has its own key and count, so a list under the wrong title shows up in its row.
TEST(SummaryPageTest, TablesFollowInVirusClientFileOrder) {
  TempDir dir;
  OutputFile out;
  ASSERT_TRUE(write_summary_page(out, {{"pc1", 1}}, {{"Eicar", 2}}, {{"/srv/f", 3}}, TallyMap{},
                                 dir.path(), 20240105, 0));
  ASSERT_TRUE(out.finish());
  ASSERT_TRUE(out.publish());

  const std::string page = read_file(dir.file("summary.htm"));
  // Nine is the length of the closing tag with its line feed. The first match ends the outcome
  // table, whose content is left to other tests.
  const std::size_t after_summary_table = page.find("</TABLE>\n") + 9;

  EXPECT_EQ(page.substr(after_summary_table),
            "<BR>\n" + TableHeader +
                lines({"<TH COLSPAN='3'><A NAME='Virus'></A>", "Top 10 Virus</TH>", "</TR>"}) +
                numbered_row(1, "Eicar", 2) + "</TABLE>\n<BR>\n" + TableHeader +
                lines({"<TH COLSPAN='3'><A NAME='Client'></A>", "Top 10 Client</TH>", "</TR>"}) +
                numbered_row(1, "pc1", 1) + "</TABLE>\n<BR>\n" + TableHeader +
                lines({"<TH COLSPAN='3'><A NAME='File'></A>", "Top 10 File</TH>", "</TR>"}) +
                numbered_row(1, "/srv/f", 3) + "</TABLE>\n<BR>\n");
}

// A date2 equal to date1 must give the very same heading as a date2 of 0; only a different day
// brings in the span wording.
TEST(SummaryPageTest, HeadingShowsOneDayOrTheSpan) {
  struct HeadingCase {
    DateStamp date1;
    DateStamp date2;
    std::string heading;
  };
  const std::vector<HeadingCase> cases = {
      {20100312, 0,
       "<TR><TH COLSPAN='8'><A NAME='Summary'> Summary Report on 12-03-2010</A></TH></TR>"},
      {20100312, 20100312,
       "<TR><TH COLSPAN='8'><A NAME='Summary'> Summary Report on 12-03-2010</A></TH></TR>"},
      {20100312, 20100315,
       "<TR><TH COLSPAN='8'><A NAME='Summary'> Summary Report       from  12-03-2010   to  "
       "15-03-2010</A></TH></TR>"},
  };
  TallyMap summary;
  seed_summary(summary);
  for (const HeadingCase& c : cases) {
    // All cases share date1, so date2 is what tells them apart in a failure message.
    SCOPED_TRACE(c.date2);
    const std::vector<std::string> table = split_lines(rendered(
        [&](OutputFile& out) { write_summary_table(out, summary, "Summary", c.date1, c.date2); }));
    // Asserted, because the next line reads element 1, which a shorter result might not have.
    ASSERT_EQ(table.size(), 29u);
    EXPECT_EQ(table[1], c.heading);
  }
}

// The summary table with its ten numbers filled in, in the order of the cells.
std::string summary_table(const std::string& scanned, const std::string& infected,
                          const std::string& excluded, const std::string& error,
                          const std::string& clean, const std::string& cured,
                          const std::string& quarantined, const std::string& deleted,
                          const std::string& denied, const std::string& acterror) {
  // The anchor and date are fixed, so a caller has to render with "Sum" and 20030201 to match.
  // Infected comes second among the parameters because its cell stands above the counts it sums.
  return lines({"<TABLE WIDTH='90%' BORDER='1' CLASS='tabledata' ALIGN='center' CELLSPACING='2'>",
                "<TR><TH COLSPAN='8'><A NAME='Sum'> Summary Report on 01-02-2003</A></TH></TR>",
                "<TR>",
                "<TD COLSPAN='6'>Scanned " + scanned + "</TD>",
                "<TD>Excluded</TD>",
                "<TD>Errors</TD>",
                "</TR>",
                "<TR>",
                "<TD>Clean</TD>",
                "<TD>Cured</TD>",
                "<TD COLSPAN='4'>Infected " + infected + "</TD>",
                "<TD ROWSPAN='3'>" + excluded + "</TD>",
                "<TD ROWSPAN='3'>" + error + "</TD>",
                "</TR>",
                "<TR>",
                "<TD ROWSPAN='2'>" + clean + "</TD>",
                "<TD ROWSPAN='2'>" + cured + "</TD>",
                "<TD>Quarantined</TD>",
                "<TD>Deleted</TD>",
                "<TD>Access Denied</TD>",
                "<TD>Action Error</TD>",
                "</TR>",
                "<TR>",
                "<TD>" + quarantined + "</TD>",
                "<TD>" + deleted + "</TD>",
                "<TD>" + denied + "</TD>",
                "<TD>" + acterror + "</TD>",
                "</TR>",
                "</TABLE>"});
}

// Each case compares the whole table, so a count that lands in the wrong cell fails as well as a
// wrong total.
TEST(SummaryPageTest, SummaryTableCountsAndTotals) {
  struct TableCase {
    const char* name;
    TallyMap summary;
    std::string expected;
  };
  // First case: infected is 2 + 1 + 0 + 0 = 3 and scanned is 5 + 3 + 1 = 9, with 3 excluded and 4
  // errors left out. In the second, each action fills its own decimal digit of 4321, so a dropped
  // one shows as a zero. With an empty tally infected is four times -1 and scanned is -1 - 4 - 1 =
  // -6. In the last, both totals stop at the 32-bit maximum.
  const std::vector<TableCase> cases = {
      {"excluded and errors stay out of the totals",
       summary_of({{"clean", 5}, {"cured", 1}, {"quarantined", 2}, {"deleted", 1}, {"denied", 0},
                   {"acterror", 0}, {"excluded", 3}, {"error", 4}}),
       summary_table("9", "3", "3", "4", "5", "1", "2", "1", "0", "0")},
      {"every action category counts as infected",
       summary_of({{"clean", 0}, {"cured", 0}, {"quarantined", 1}, {"deleted", 20},
                   {"denied", 300}, {"acterror", 4000}, {"excluded", 0}, {"error", 0}}),
       summary_table("4321", "4321", "0", "0", "0", "0", "1", "20", "300", "4000")},
      {"absent categories show and sum as -1", TallyMap{},
       summary_table("-6", "-4", "-1", "-1", "-1", "-1", "-1", "-1", "-1", "-1")},
      {"totals saturate",
       summary_of({{"clean", 2147483647}, {"cured", 1}, {"quarantined", 2147483647},
                   {"deleted", 2147483647}, {"denied", 0}, {"acterror", 0}, {"excluded", 0},
                   {"error", 0}}),
       summary_table("2147483647", "2147483647", "0", "0", "2147483647", "1", "2147483647",
                     "2147483647", "0", "0")},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rendered([&](OutputFile& out) {
                write_summary_table(out, c.summary, "Sum", 20030201, 0);
              }),
              c.expected);
  }
}

// Sixteen lines are six for the table and its heading plus five for each of the two rows. The rows
// are written out here rather than built with numbered_row, which checks the layout without that
// helper.
TEST(SummaryPageTest, TwoVirusesGiveSixteenLines) {
  const RankedList viruses = {{"Test.Virus.A", 7}, {"Test.Virus.B", 3}};
  EXPECT_EQ(rendered([&](OutputFile& out) {
              write_top_ten_table(out, viruses, "Top 10 Virus", "Virus");
            }),
            lines({"<TABLE WIDTH='50%' CLASS='tabledata' BORDER='1' ALIGN='center' CELLSPACING='2'>",
                   "<TR>", "<TH COLSPAN='3'><A NAME='Virus'></A>", "Top 10 Virus</TH>", "</TR>",
                   "<TR>", "<TD WIDTH='5%'>1</TD>", "<TD>Test.Virus.A</TD>",
                   "<TD WIDTH='10%' ALIGN='right'>7</TD>", "</TR>", "<TR>",
                   "<TD WIDTH='5%'>2</TD>", "<TD>Test.Virus.B</TD>",
                   "<TD WIDTH='10%' ALIGN='right'>3</TD>", "</TR>", "</TABLE>"}));
}

TEST(SummaryPageTest, OnlyTenRowsAndANoteForTheEleventh) {
  // Counts 20, 19, ..., so each entry's place is visible in its count.
  auto descending = [](int length, int eleventh) {
    RankedList list;
    for (int i = 1; i <= length; ++i) {
      // Place 1 gets 20 and place 10 gets 11, while the eleventh count is chosen by the case.
      // Places after it carry on with 21 - i, so the list need not be in descending order; the
      // writer takes entries as they come and does not sort.
      list.push_back({"c" + std::to_string(i), i == 11 ? eleventh : 21 - i});
    }
    return list;
  };
  std::string ten_rows;
  // The first ten entries are the same for every length used, so the cases can share these rows.
  for (int i = 1; i <= 10; ++i) ten_rows += numbered_row(i, "c" + std::to_string(i), 21 - i);
  const std::string head = TableHeader + lines({"<TH COLSPAN='3'><A NAME='File'></A>",
                                                "Top 10 File</TH>", "</TR>"});
  auto note = [](int count) {
    return lines({"<TR>",
                  "<TD ALIGN='LEFT' COLSPAN='3'>Few more objects with count " +
                      std::to_string(count) + " follows</TD>",
                  "</TR>"});
  };

  struct NoteCase {
    const char* name;
    RankedList list;
    std::string expected;
  };
  // With ten entries the eleventh count is never used, so its 0 is a filler. An eleventh count of
  // 11 equals the tenth, and the tie still earns no numbered row. With fourteen entries the note
  // carries the eleventh count, 4, and nothing of places 12 to 14 appears.
  const std::vector<NoteCase> cases = {
      {"ten entries, no note", descending(10, 0), head + ten_rows + "</TABLE>\n"},
      {"eleventh tying with the tenth", descending(11, 11), head + ten_rows + note(11) + "</TABLE>\n"},
      {"entries after the eleventh are not shown", descending(14, 4),
       head + ten_rows + note(4) + "</TABLE>\n"},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rendered([&](OutputFile& out) {
                write_top_ten_table(out, c.list, "Top 10 File", "File");
              }),
              c.expected);
  }
}

// The title and anchor hold special characters too and must come out unchanged, so a caller who
// needs them escaped has to do it beforehand.
TEST(SummaryPageTest, KeysAreEscapedTitlesAndAnchorsAreNot) {
  // Between them the keys hold both angle brackets, an ampersand and both kinds of quote, which
  // become entities, while square brackets, dots and slashes stay. The count of -2 shows that a
  // negative number keeps its sign.
  const RankedList list = {{"pc<1>[10.0.0.7]", -2}, {"/srv/a&b's \"x\".txt", 1}};
  EXPECT_EQ(rendered([&](OutputFile& out) { write_top_ten_table(out, list, "T&<'", "A'&"); }),
            TableHeader + lines({"<TH COLSPAN='3'><A NAME='A'&'></A>", "T&<'</TH>", "</TR>"}) +
                numbered_row(1, "pc&lt;1&gt;[10.0.0.7]", -2) +
                numbered_row(2, "/srv/a&amp;b&#39;s &quot;x&quot;.txt", 1) + "</TABLE>\n");
}

// The target directory does not exist, so the open has to fail and the page writer must return
// false, even with data to write.
TEST(SummaryPageTest, OpeningInMissingDirectoryFailsAndCreatesNothing) {
  TempDir dir;
  TallyMap summary;
  seed_summary(summary);
  OutputFile out;

  EXPECT_FALSE(write_summary_page(out, {}, {{"v", 1}}, {}, summary, dir.file("missing"), 20240105,
                                  0));
  EXPECT_FALSE(out.is_open());
  // Lists the parent directory: an empty result shows that neither the missing directory nor a
  // partial file was left in it.
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

}  // namespace
}  // namespace scanreport
