// `scanreport <log> <date1> [date2]` end to end, checked byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

// Each test builds a log in memory, runs the real program on it and compares the files it leaves
// with text put together by the helpers below.
class ReportEndToEndTest : public FixedTreeTest {
 protected:
  // The log's path goes first and the dates follow in the order given, so a test can also pass
  // them newest first.
  ProcessResult report(const std::string& log_content, std::vector<std::string> dates) {
    std::vector<std::string> args{write_log(log_content)};
    args.insert(args.end(), dates.begin(), dates.end());
    return run(args);
  }

  // A good run is silent as well as successful: any text on either stream fails the test, even
  // with status 0.
  void expect_success(const ProcessResult& result) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
  }
};

// The table is left open on purpose: each test adds the include lines, if there are any, and the
// closing tag itself.
std::string page_header(const std::string& title) {
  return lines({
      "<table class=tabledata  border=1  cellspacing=1 cellpadding=4 align=\"center\" style=\"font-size:9pt\" valign=top >",
      "<tr><td nowrap colspan='9' align='center'><b>Report Table " + title,
      "<tr bgcolor='#AACCDD'>",
      "<th align='left'><input type='checkbox' id='selall'></th>",
      "<th align='left' >Date/Time</th>",
      "<th align='left' >Client</th>",
      "<th align='left' >File</th>",
      "<th align='left' >Result</th>",
      "<th align='left' >Virus/Remark</th>",
      "<th align='left' >Action</th>",
      "<th align='left' >Quarantine</th>",
      "</tr>",
  });
}

// Scanned and infected are passed in rather than added up here, so that the test states the totals
// it expects. For one clean and one quarantined line they are 2 and 1.
std::string summary_table(const std::string& heading, int scanned, int infected, int excluded, int error, int clean,
                          int cured, int quarantined, int deleted, int denied, int acterror) {
  auto n = [](int v) { return std::to_string(v); };
  return lines({
      "<TABLE WIDTH='90%' BORDER='1' CLASS='tabledata' ALIGN='center' CELLSPACING='2'>",
      "<TR><TH COLSPAN='8'><A NAME='Summary'>" + heading + "</A></TH></TR>",
      "<TR>", "<TD COLSPAN='6'>Scanned " + n(scanned) + "</TD>", "<TD>Excluded</TD>", "<TD>Errors</TD>", "</TR>",
      "<TR>", "<TD>Clean</TD>", "<TD>Cured</TD>", "<TD COLSPAN='4'>Infected " + n(infected) + "</TD>",
      "<TD ROWSPAN='3'>" + n(excluded) + "</TD>", "<TD ROWSPAN='3'>" + n(error) + "</TD>", "</TR>",
      "<TR>", "<TD ROWSPAN='2'>" + n(clean) + "</TD>", "<TD ROWSPAN='2'>" + n(cured) + "</TD>",
      "<TD>Quarantined</TD>", "<TD>Deleted</TD>", "<TD>Access Denied</TD>", "<TD>Action Error</TD>", "</TR>",
      "<TR>", "<TD>" + n(quarantined) + "</TD>", "<TD>" + n(deleted) + "</TD>", "<TD>" + n(denied) + "</TD>",
      "<TD>" + n(acterror) + "</TD>", "</TR>",
      "</TABLE>",
  });
}

using Entries = std::vector<std::pair<std::string, int>>;

// Entries must come already ranked, since they are numbered as they stand. An empty list still
// gives the heading and an empty table.
std::string top_table(const std::string& anchor, const std::string& title, const Entries& entries) {
  std::string table = lines({"<TABLE WIDTH='50%' CLASS='tabledata' BORDER='1' ALIGN='center' CELLSPACING='2'>",
                             "<TR>", "<TH COLSPAN='3'><A NAME='" + anchor + "'></A>", title + "</TH>", "</TR>"});
  int number = 1;
  for (const auto& [key, count] : entries) {
    // Entries 1 to 10 get a numbered row. An eleventh gives only its count, not its key: with a
    // count of 1 the row reads "Few more objects with count 1 follows".
    table += number <= 10 ? lines({"<TR>", "<TD WIDTH='5%'>" + std::to_string(number) + "</TD>", "<TD>" + key + "</TD>",
                                   "<TD WIDTH='10%' ALIGN='right'>" + std::to_string(count) + "</TD>", "</TR>"})
                          : lines({"<TR>",
                                   "<TD ALIGN='LEFT' COLSPAN='3'>Few more objects with count " +
                                       std::to_string(count) + " follows</TD>",
                                   "</TR>"});
    ++number;
  }
  return table + "</TABLE>\n";
}

// The page puts viruses before clients, while summary.txt starts with clients, so the arguments
// here follow the page's order and not the text file's.
std::string summary_page(const std::string& table, const Entries& viruses, const Entries& clients,
                         const Entries& files) {
  return table + "<BR>\n" + top_table("Virus", "Top 10 Virus", viruses) + "<BR>\n" +
         top_table("Client", "Top 10 Client", clients) + "<BR>\n" + top_table("File", "Top 10 File", files) +
         "<BR>\n";
}

// Without data the three name sections hold only their headings, but every outcome is still listed
// with a count of 0.
const std::string EmptySummaryText =
    lines({"[Top 10 Client]", "[Top 10 Virus]", "[Top 10 File]", "[Summary]", "acterror=0", "clean=0", "cured=0",
           "deleted=0", "denied=0", "error=0", "excluded=0", "quarantined=0"});

// One second before the reported day begins. Together with After it checks that lines just outside
// the day are left out, whatever their time.
const std::string Before = "1,,11-03-2010,,23:59:59,,pc7,,10.0.0.7,,CLEAN,,/home/u/old.doc\n";
const std::string CleanLine = "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,CLEAN,,/home/u/a.doc\n";
// The log gives result, action, virus, file and quarantine path in this order, while a table row
// shows file, result, virus, action and quarantine path.
const std::string QuarantineLine =
    "1,,12-03-2010,,10:16:00,,pc8,,10.0.0.8,,INFECTED,,QUARANTINED,,Test.Virus.A,,/home/u/b.exe,,/var/quar/b.exe\n";
const std::string After = "1,,13-03-2010,,00:00:01,,pc7,,10.0.0.7,,CLEAN,,/home/u/new.doc\n";

// The rows for CleanLine and QuarantineLine, in that order. Box ids count from 0 and the colour
// alternates. A path shows its last part, with the whole path in the title, and a field the line
// lacks shows as "-".
const std::string DayRows = lines({
    "<tr bgcolor='#bbccdd'>",
    "<td align='left'><input type='checkbox' id='chk_sel_0'></td>",
    "<td align='left'>12-03-2010/10:15:02</td>",
    "<td align='left'>pc7[10.0.0.7]</td>",
    "<td align='left' title='/home/u/a.doc'>a.doc</td>",
    "<td align='left'>CLEAN</td>",
    "<td align='left'>-</td>",
    "<td align='left'>-</td>",
    "<td align='left'>-</td>",
    "</tr>",
    "<tr bgcolor='#cfe1fd'>",
    "<td align='left'><input type='checkbox' id='chk_sel_1'></td>",
    "<td align='left'>12-03-2010/10:16:00</td>",
    "<td align='left'>pc8[10.0.0.8]</td>",
    "<td align='left' title='/home/u/b.exe'>b.exe</td>",
    "<td align='left'>INFECTED</td>",
    "<td align='left'>Test.Virus.A</td>",
    "<td align='left'>QUARANTINED</td>",
    "<td align='left' title='/var/quar/b.exe'>b.exe</td>",
    "</tr>",
});

// The two wanted lines stand between one of the day before and one of the day after, so a line let
// in from either side would change the rows and every count.
TEST_F(ReportEndToEndTest, OneDayWritesAllItsFilesExactly) {
  make_day_dir("20100312");
  expect_success(report(Before + CleanLine + QuarantineLine + After, {"20100312"}));

  // The day's page has one more slash after Traffic than the include lines of a span's page, and
  // the comparison is exact, so the two forms can't share one expected string.
  EXPECT_EQ(read_file(traffic_file("20100312", "report.php")),
            page_header("as on 12-03-2010") + "<?php include(\"" + Traffic + "/20100312/report.txt\") ?></table>\n");
  EXPECT_EQ(read_file(traffic_file("20100312", "report.txt")), DayRows);
  EXPECT_EQ(read_file(traffic_file("20100312", "summary.txt")),
            lines({"[Top 10 Client]", "pc7[10.0.0.7]=1", "pc8[10.0.0.8]=1", "[Top 10 Virus]", "Test.Virus.A=1",
                   "[Top 10 File]", "/home/u/a.doc=1", "/home/u/b.exe=1", "[Summary]", "acterror=0", "clean=1",
                   "cured=0", "deleted=0", "denied=0", "error=0", "excluded=0", "quarantined=1"}));
  EXPECT_EQ(read_file(traffic_file("20100312", "summary.htm")),
            summary_page(summary_table(" Summary Report on 12-03-2010", 2, 1, 0, 0, 1, 0, 1, 0, 0, 0),
                         {{"Test.Virus.A", 1}}, {{"pc7[10.0.0.7]", 1}, {"pc8[10.0.0.8]", 1}},
                         {{"/home/u/a.doc", 1}, {"/home/u/b.exe", 1}}));
  // The sections and their order are those of summary.txt. The last entry of each array has no
  // comma after it, and an outcome of 0 is still written.
  EXPECT_EQ(read_file(traffic_file("20100312", "summary.json")),
            lines({"{\"schema_version\": 1,", "\"kind\": \"day\",", "\"first\": \"2010-03-12\",",
                   "\"last\": \"2010-03-12\",", "\"has_data\": true,", "\"clients\": [",
                   "{\"name\": \"pc7[10.0.0.7]\", \"count\": 1},", "{\"name\": \"pc8[10.0.0.8]\", \"count\": 1}",
                   "],", "\"viruses\": [", "{\"name\": \"Test.Virus.A\", \"count\": 1}", "],", "\"files\": [",
                   "{\"name\": \"/home/u/a.doc\", \"count\": 1},", "{\"name\": \"/home/u/b.exe\", \"count\": 1}", "],",
                   "\"outcomes\": [", "{\"name\": \"acterror\", \"count\": 0},", "{\"name\": \"clean\", \"count\": 1},",
                   "{\"name\": \"cured\", \"count\": 0},", "{\"name\": \"deleted\", \"count\": 0},",
                   "{\"name\": \"denied\", \"count\": 0},", "{\"name\": \"error\", \"count\": 0},",
                   "{\"name\": \"excluded\", \"count\": 0},", "{\"name\": \"quarantined\", \"count\": 1}", "]", "}"}));
  // The whole listing is compared, so a temporary file left behind would fail the test just as a
  // missing report would.
  EXPECT_EQ(list_dir(make_day_dir("20100312")),
            (std::vector<std::string>{"report.php", "report.txt", "summary.htm", "summary.json", "summary.txt"}));
}

// A day of more distinct paths than its counts may hold in memory spills
// them beside its temporaries and still writes every path, in key order,
// leaving nothing behind.
TEST_F(ReportEndToEndTest, ADayOfManyDistinctPathsSpillsAndWritesThemAll) {
  make_day_dir("20100312");
  std::map<std::string, int> files;
  std::string log;
  // The largest product below, 239999 * 7919 = 1900552081, still fits in a 32-bit int; a much
  // higher line count or factor would overflow it.
  for (int n = 0; n < 240000; ++n) {
    // Paths repeat now and then, so that spilled runs share keys.
    const std::string path = "/srv/share/projects/" + std::to_string((n * 7919) % 200000) + "/" +
                             std::string(60, static_cast<char>('a' + n % 26));
    ++files[path];
    log += "1,,12-03-2010,,10:00:00,,pc7,,10.0.0.7,,CLEAN,," + path + "\n";
  }
  expect_success(report(log, {"20100312"}));
  std::string expected = "[Top 10 Client]\npc7[10.0.0.7]=240000\n[Top 10 Virus]\n[Top 10 File]\n";
  // std::map goes through its strings in byte order, which is the key order the file must have, so
  // the expected text needs no separate sort.
  for (const auto& [path, count] : files) expected += path + "=" + std::to_string(count) + "\n";
  expected += "[Summary]\nacterror=0\nclean=240000\ncured=0\ndeleted=0\ndenied=0\nerror=0\nexcluded=0\nquarantined=0\n";
  EXPECT_EQ(read_file(traffic_file("20100312", "summary.txt")), expected);
  EXPECT_EQ(list_dir(make_day_dir("20100312")),
            (std::vector<std::string>{"report.php", "report.txt", "summary.htm", "summary.json", "summary.txt"}));
}

// The three logs are an empty one, one that ends before the day and one that jumps over it. The
// later passes run over the files of the pass before and must give the same result.
TEST_F(ReportEndToEndTest, DayWithoutDataWritesTheEmptyReport) {
  for (const std::string& log : {std::string(), Before, Before + After}) {
    make_day_dir("20100312");
    expect_success(report(log, {"20100312"}));
    // A day without rows has no include line in its page.
    EXPECT_EQ(read_file(traffic_file("20100312", "report.php")), page_header("as on 12-03-2010") + "</table>\n");
    EXPECT_EQ(read_file(traffic_file("20100312", "report.txt")), "");
    EXPECT_EQ(read_file(traffic_file("20100312", "summary.txt")), EmptySummaryText);
    EXPECT_EQ(read_file(traffic_file("20100312", "summary.htm")),
              summary_page(summary_table(" Summary Report on 12-03-2010", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), {}, {}, {}));
  }
}

// Lines that can't be used stand before, between and after the good ones. The result must equal
// DayRows exactly, so a skipped line may use up neither a box number nor a colour.
TEST_F(ReportEndToEndTest, MendedReadingKeepsTheDay) {
  make_day_dir("20100312");
  // It carries the wanted date, so it is its length and not its day that must keep it out of the
  // rows.
  const std::string overlong = "1,,12-03-2010,,x,,pc,,ip,,CLEAN,,/" + std::string(4000, 'o') + "\n";
  // The "#" spoils the month, so the line has no valid date although its other fields are whole.
  const std::string garbled = "1,,12-0#-2010,,10:15:30,,pc7,,10.0.0.7,,CLEAN,,/torn\n";
  // Without its newline, the log's last line ends at the end of the file and must still give a
  // full row.
  const std::string unterminated = QuarantineLine.substr(0, QuarantineLine.size() - 1);
  expect_success(report(overlong + Before + overlong + CleanLine + garbled + overlong + unterminated, {"20100312"}));
  EXPECT_EQ(read_file(traffic_file("20100312", "report.txt")), DayRows);
}

// All 25 clients have a count of 1, so the page has to cut a tie: ten rows and the "Few more
// objects" line, while the text file keeps every client.
TEST_F(ReportEndToEndTest, SummaryTextKeepsEveryClientWhileThePageShowsTheTopTen) {
  make_day_dir("20100312");
  std::string log;
  Entries top;
  std::vector<std::string> summary_lines{"[Top 10 Client]"};
  // Starting at 10 keeps the numbers at two digits, so that the order in which the lines are made,
  // pc10 to pc34, is also the key order.
  for (int i = 10; i < 35; ++i) {
    const std::string host = "pc" + std::to_string(i);
    log += "1,,12-03-2010,,10:00:00,," + host + ",,ip,,CLEAN,,/f\n";
    summary_lines.push_back(host + "[ip]=1");
    // Eleven are kept, not ten, because top_table turns the eleventh into the line that gives the
    // tied count.
    if (top.size() < 11) top.push_back({host + "[ip]", 1});
  }
  expect_success(report(log, {"20100312"}));
  const std::string summary_txt = read_file(traffic_file("20100312", "summary.txt"));
  // Only the start of the file is compared, as far as the client section reaches; the sections
  // after it are left to other tests.
  EXPECT_EQ(summary_txt.substr(0, lines(summary_lines).size()), lines(summary_lines));
  EXPECT_NE(read_file(traffic_file("20100312", "summary.htm")).find(top_table("Client", "Top 10 Client", top)),
            std::string::npos);
}

// Writes a day's summary text file as an earlier one-day run would have.
void write_daily_summary(const std::string& path, const std::string& client, int clean, int quarantined) {
  // The client's count is the sum of both outcomes, so the parts agree: 3 clean and 1 quarantined
  // give the client 4 and the virus 1. "/a" counts 1 in each file, so its total shows how many
  // files were added up.
  write_file(path, lines({"[Top 10 Client]", client + "=" + std::to_string(clean + quarantined), "[Top 10 Virus]",
                          "Test.Virus.A=" + std::to_string(quarantined), "[Top 10 File]", "/a=1", "[Summary]",
                          "acterror=0", "clean=" + std::to_string(clean), "cured=0", "deleted=0", "denied=0",
                          "error=0", "excluded=0", "quarantined=" + std::to_string(quarantined)}));
}

// The dates are given newest first and the 13th has no directory, yet the span must run from the
// 12th to the 14th with all three days. The log's own line serves to show that the span has data;
// its file, a.doc, must not turn up in the counts.
TEST_F(ReportEndToEndTest, SpanAddsUpTheDailyFilesAndIncludesEveryDay) {
  make_day_dir("20100312");
  make_day_dir("20100314");
  write_daily_summary(traffic_file("20100312", "summary.txt"), "pc7[10.0.0.7]", 3, 1);
  write_daily_summary(traffic_file("20100314", "summary.txt"), "pc8[10.0.0.8]", 5, 2);
  expect_success(report(Before + CleanLine + After, {"20100314", "20100312"}));

  EXPECT_EQ(read_file(range_file("report.php")),
            page_header("from 12-03-2010 to 14-03-2010") +
                lines({"<?php include(\"" + std::string(Traffic) + "20100312/report.txt\") ?>",
                       "<?php include(\"" + std::string(Traffic) + "20100313/report.txt\") ?>",
                       "<?php include(\"" + std::string(Traffic) + "20100314/report.txt\") ?>", "</table>"}));
  EXPECT_EQ(read_file(range_file("report.txt")), "");
  // Clean is 3 + 5 = 8 and quarantined is 1 + 2 = 3. The clients stay apart and in key order, pc7
  // with 4 before pc8 with 7.
  EXPECT_EQ(read_file(range_file("summary.txt")),
            lines({"[Top 10 Client]", "pc7[10.0.0.7]=4", "pc8[10.0.0.8]=7", "[Top 10 Virus]", "Test.Virus.A=3",
                   "[Top 10 File]", "/a=2", "[Summary]", "acterror=0", "clean=8", "cured=0", "deleted=0", "denied=0",
                   "error=0", "excluded=0", "quarantined=3"}));
  // The page ranks by count, so pc8 with 7 now comes before pc7 with 4. Scanned is 8 clean + 3
  // quarantined = 11.
  EXPECT_EQ(read_file(range_file("summary.htm")),
            summary_page(summary_table(" Summary Report       from  12-03-2010   to  14-03-2010", 11, 3, 0, 0, 8, 0,
                                       3, 0, 0, 0),
                         {{"Test.Virus.A", 3}}, {{"pc8[10.0.0.8]", 7}, {"pc7[10.0.0.7]", 4}}, {{"/a", 2}}));
}

// The log decides whether a span has data. One log ends before the span and the other jumps from
// the 11th to the 15th, so the counts in the 12th's daily file must not appear.
TEST_F(ReportEndToEndTest, SpanWithoutDataInTheLogIgnoresTheDailyFiles) {
  make_day_dir("20100312");
  write_daily_summary(traffic_file("20100312", "summary.txt"), "pc7[10.0.0.7]", 3, 1);
  for (const std::string& log : {Before, Before + "1,,15-03-2010,,x,,pc,,ip,,CLEAN,,/f\n"}) {
    expect_success(report(log, {"20100312", "20100314"}));
    EXPECT_EQ(read_file(range_file("report.php")), page_header("from 12-03-2010 to 14-03-2010") + "</table>\n");
    EXPECT_EQ(read_file(range_file("summary.txt")), EmptySummaryText);
  }
}

// Sets TZ for the processes a test starts.
class ScopedTimeZone {
 public:
  // A child process takes its environment when it starts, so the object must still be alive when
  // the test runs the program.
  explicit ScopedTimeZone(const char* zone) { ::setenv("TZ", zone, 1); }
  ~ScopedTimeZone() { ::unsetenv("TZ"); }
};

// 31 March has 23 hours and 27 October 25. Steps of 86400 seconds from midnight would reach 23:00
// on 27 October and visit that day twice; in spring they would reach 01:00 on 2 April, past a
// limit at that day's midnight, and miss it.
TEST_F(ReportEndToEndTest, SpansAcrossDaylightSavingChangesVisitEachDayOnce) {
  // Summer time from 31 March to 27 October 2024.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case { std::string first, last; std::vector<std::string> days; };
  const Case cases[] = {
      {"20240330", "20240402", {"20240330", "20240331", "20240401", "20240402"}},
      {"20241025", "20241029", {"20241025", "20241026", "20241027", "20241028", "20241029"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& day : c.days) {
      expected.push_back("<?php include(\"" + std::string(Traffic) + day + "/report.txt\") ?>");
    }
    expected.push_back("</table>");
    // Turns the argument's form into the one used in logs and headings: "20240330" becomes
    // "30-03-2024".
    auto shown = [](const std::string& day) { return day.substr(6, 2) + "-" + day.substr(4, 2) + "-" + day.substr(0, 4); };
    // One line on the first day is enough for the span to have data. No day directory is made, and
    // each day must still get its include line.
    expect_success(report("1,," + shown(c.first) + ",,10:00:00,,pc,,ip,,CLEAN,,/f\n", {c.first, c.last}));
    EXPECT_EQ(read_file(range_file("report.php")),
              page_header("from " + shown(c.first) + " to " + shown(c.last)) + lines(expected));
  }
}

// The program must not make the day's directory itself. It names the first file it could not
// write, and the empty listing shows that nothing was left on the way.
TEST_F(ReportEndToEndTest, MissingDayDirectoryFailsAndCreatesNothing) {
  const ProcessResult result = report(CleanLine, {"20100312"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, std::string("Cannot write report file ") + Traffic + "20100312/report.php\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(list_dir(root_.file("web/traffic")).empty());
}

// Pages are replaced together or not at all: when one file fails, those that could have been
// written must keep their old text too.
TEST_F(ReportEndToEndTest, AFileThatCannotBeWrittenLeavesEveryPageAsItWas) {
  make_day_dir("20100312");
  // Each pass writes all the old files again, which also puts back the one that the pass before
  // had replaced with a directory.
  for (const char* blocked : {"report.txt", "summary.htm"}) {
    for (const char* name : {"report.php", "report.txt", "summary.txt", "summary.htm"}) {
      write_file(traffic_file("20100312", name), std::string("old ") + name + "\n");
    }
    // A directory where the file should go makes that one file fail.
    ::unlink(traffic_file("20100312", blocked).c_str());
    ::mkdir(traffic_file("20100312", blocked).c_str(), 0755);
    const ProcessResult result = report(CleanLine, {"20100312"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("Cannot write report file ") + Traffic + "20100312/" + blocked + "\n");
    for (const char* name : {"report.php", "report.txt", "summary.txt", "summary.htm"}) {
      // The blocked name is now a directory, so it has no old text to compare.
      if (std::string(name) == blocked) continue;
      EXPECT_EQ(read_file(traffic_file("20100312", name)), std::string("old ") + name + "\n") << blocked;
    }
    // The four entries are the three old files and the blocking directory. summary.json was not
    // there before, so this also shows that it was not published.
    EXPECT_EQ(list_dir(make_day_dir("20100312")).size(), 4u) << "no temporary file is left behind";
    ::rmdir(traffic_file("20100312", blocked).c_str());
  }
}

// A directory in the log's place can't be read even by root, whereas taking away read permission
// would not stop a test run as root.
TEST_F(ReportEndToEndTest, UnreadableLogFailsWithoutTouchingTheReport) {
  make_day_dir("20100312");
  write_file(traffic_file("20100312", "report.php"), "old\n");
  ::mkdir(root_.file("logdir").c_str(), 0755);
  const ProcessResult result = run({root_.file("logdir"), "20100312"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Report file (" + root_.file("logdir") + ") missing or permission denied\n");
  // The old page is still the only entry, so the failure came before any report file was added.
  EXPECT_EQ(list_dir(make_day_dir("20100312")), std::vector<std::string>{"report.php"});
  EXPECT_EQ(read_file(traffic_file("20100312", "report.php")), "old\n");
}

// Runs the pages through PHP itself, which shows that the include paths lead to the files written
// and that log text comes out as text.
TEST_F(ReportEndToEndTest, PhpRendersTheDayAndTheSpanWithTheirRows) {
  const ProcessResult version = run_program({"php", "--version"});
  if (version.status != 0) GTEST_SKIP() << "php-cli is not installed; the test command installs it";
  make_day_dir("20100312");
  make_day_dir("20100313");
  // report.txt is pulled in by PHP, so log text must never become code.
  const std::string hostile = "1,,13-03-2010,,00:00:02,,pc7,,10.0.0.7,,CLEAN,,/tmp/<?php echo 'PWNED'; ?>.txt\n";
  const std::string log = CleanLine + QuarantineLine + After + hostile;
  // The span's page includes each day's report.txt, so both one-day runs must come before it is
  // rendered; the span run alone doesn't supply those rows.
  expect_success(report(log, {"20100312"}));
  expect_success(report(log, {"20100313"}));
  expect_success(report(log, {"20100312", "20100313"}));

  const ProcessResult day = run_program({"php", "-f", std::string(Traffic) + "20100312/report.php"});
  EXPECT_EQ(day.status, 0) << day.err;
  // The include has been replaced by the day's rows, with nothing else between the header and the
  // closing tag.
  EXPECT_EQ(day.out, page_header("as on 12-03-2010") + DayRows + "</table>\n");

  const ProcessResult span = run_program({"php", "-f", std::string(Range) + "report.php"});
  EXPECT_EQ(span.status, 0) << span.err;
  EXPECT_NE(span.out.find(DayRows), std::string::npos);
  EXPECT_NE(span.out.find("<td align='left' title='/home/u/new.doc'>new.doc</td>"), std::string::npos);
  // A "<?php" left in the output would mean that an include was not carried out or that log text
  // came through unescaped.
  EXPECT_EQ(span.out.find("<?php"), std::string::npos);
  // The angle brackets and quotes of the path are written as entities, so PHP sees no opening tag
  // and a browser shows the name as it was logged.
  EXPECT_NE(span.out.find("title='/tmp/&lt;?php echo &#39;PWNED&#39;; ?&gt;.txt'"), std::string::npos);
  // Had the echo run, the file's cell would begin with ">PWNED.txt". In the escaped form a quote
  // entity stands before the word, so this search doesn't match it.
  EXPECT_EQ(span.out.find(">PWNED"), std::string::npos);
}

}  // namespace
}  // namespace scanreport::testing
