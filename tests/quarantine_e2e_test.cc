// `scanreport Q <log> <day>` end to end, checked byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

class QuarantineEndToEndTest : public FixedTreeTest {
 protected:
  // Runs the report for 12 March 2010 and gives quarantine.htm.
  std::string report(const std::string& log_content) {
    // Needed before the run: without the day's directory the program fails, as
    // MissingDayDirectoryFailsAndCreatesNothing checks.
    make_day_dir("20100312");
    const ProcessResult result = run({"Q", write_log(log_content), "20100312"});
    // EXPECT, not ASSERT: the fatal macros return without a value, which a function giving a
    // string cannot do.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    return read_file(traffic_file("20100312", "quarantine.htm"));
  }
};

// The fields that the day's lines share, up to the client's address, with ",," between fields. It
// must stay above Quarantined and Clean, which are built from it at start-up in order of
// definition.
const std::string P = "1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,";
const std::string Quarantined = P + "INFECTED,,QUARANTINED,,Test.Virus.A,,/home/u/b.exe,,/var/quar/b.exe\n";
const std::string Clean = P + "CLEAN,,/home/u/a.doc\n";
const std::string NextDay = "1,,13-03-2010,,08:00:00,,pc7,,10.0.0.7,,INFECTED,,QUARANTINED,,V,,/n,,/q/n\n";

const std::string Heading = lines({
    "<table class=tabledata width='100%' border=1 cellspacing=0 cellpadding=4 align=center valign=top>",
    "<tr><td colspan='6' align='center'><b>Quarantine Report  on 12/03/2010",
    "<tr bgcolor='#AACCDD'>",
    "<th align='left'><input type='checkbox' id='selall'></th>",
    "<th align='left'>Date/Time</th>",
    "<th align='left'>Client</th>",
    "<th align='left'>File</th>",
    "<th align='left'>Virus</th>",
    "<th align='left'>Quarantine</th>",
    "</tr>",
});

// The defaults are the cells that Quarantined gives. Cells are taken as finished HTML, so a test
// passes the escaped text it expects, not the log's.
std::string row(const std::string& colour, int id, const std::string& file_cell = "<td align='left' title='/home/u/b.exe'>b.exe</td>",
                const std::string& quarantine_cell = "<td align='left' title='/var/quar/b.exe'>b.exe</td>",
                const std::string& virus = "Test.Virus.A", const std::string& date_time = "12-03-2010/10:15:02",
                const std::string& client = "pc7[10.0.0.7]") {
  return lines({
      "<tr bgcolor='" + colour + "'>",
      "<td align='left'><input type='checkbox' id='chk_sel_" + std::to_string(id) + "'></td>",
      "<td align='left'>" + date_time + "</td>",
      "<td align='left'>" + client + "</td>",
      file_cell,
      "<td align='left'>" + virus + "</td>",
      quarantine_cell,
      "</tr>",
  });
}

const std::string Close = "</table>\n";

TEST_F(QuarantineEndToEndTest, SingleRowPageIsExact) {
  EXPECT_EQ(report(Quarantined), Heading + row("#bbccdd", 1) + Close);
}

TEST_F(QuarantineEndToEndTest, DayWithoutRowsGivesHeadingAndClose) {
  EXPECT_EQ(report(""), Heading + Close);
  EXPECT_EQ(report(NextDay), Heading + Close);
  EXPECT_EQ(report("1,,11-03-2010,,x,,pc,,ip,,INFECTED,,QUARANTINED,,V,,/f,,/q\n"), Heading + Close);
}

TEST_F(QuarantineEndToEndTest, RowsAlternateAndSkipOtherResults) {
  // Of the nine lines only the three quarantined ones may show; the DELETED line has a quarantine
  // path too, so the result must decide. Skipped lines take neither id nor colour: the third row
  // is number 3 and back to the first colour.
  const std::string log = Quarantined + Clean + Quarantined + Clean + Quarantined +
                          P + "INFECTED,,DELETED,,V,,/d,,/q/d\n" + P + "INFECTED,,ACTION ERROR,,V,,/d\n" +
                          P + "INFECTED,,ACCESS DENIED,,V,,/d\n" + P + "CURED,,V,,/c\n";
  const std::string expected = Heading + row("#bbccdd", 1) + row("#cfe1fd", 2) + row("#bbccdd", 3) + Close;
  EXPECT_EQ(report(log), expected);
  EXPECT_EQ(report(log), expected) << "a second run starts the colours and ids afresh";
}

TEST_F(QuarantineEndToEndTest, KeywordsFoldCaseAndCellsShowTheLogText) {
  EXPECT_EQ(report(P + "infected,,Quarantined,,Test.Virus.A,,/home/u/b.exe,,/var/quar/b.exe\n"),
            Heading + row("#bbccdd", 1) + Close);
}

TEST_F(QuarantineEndToEndTest, QuarantineFieldEmptyOrMissing) {
  // The two lines differ only in the last ",,", yet one row comes out. Its quarantine cell falls
  // back to the file's own path.
  const std::string empty_field = P + "INFECTED,,QUARANTINED,,Test.Virus.A,,/home/u/b.exe,,\n";
  const std::string missing_field = P + "INFECTED,,QUARANTINED,,Test.Virus.A,,/home/u/b.exe\n";
  EXPECT_EQ(report(empty_field + missing_field),
            Heading +
                row("#bbccdd", 1, "<td align='left' title='/home/u/b.exe'>b.exe</td>",
                    "<td align='left' title='/home/u/b.exe'>b.exe</td>") +
                Close);
}

TEST_F(QuarantineEndToEndTest, BrokenLinesInsideTheDayAreSkipped) {
  // Between two good lines lie an empty line, an empty first field, an empty date, a line without
  // separators, a malformed date and 5000 bytes of one letter. The last good line must still be
  // found and be number 2.
  const std::string log = Quarantined + "\n" + ",,12-03-2010,,x\n" + "1,,,,x\n" + "garbage\n" +
                          "1,,12-3-2010x,,torn\n" + std::string(5000, 'L') + "\n" + Quarantined;
  EXPECT_EQ(report(log), Heading + row("#bbccdd", 1) + row("#cfe1fd", 2) + Close);
}

// Lines of the next day, however many, are passed over: the day's rows are
// every line of the day.
TEST_F(QuarantineEndToEndTest, LinesOfAnotherDayArePassedOver) {
  const std::string clean_next_day = "1,,13-03-2010,,08:00:00,,pc7,,10.0.0.7,,CLEAN,,/n\n";
  // Each line is 50 bytes, so the loop stops at 2622 lines, 131100 bytes, the first size above 128
  // KiB. The day's last row lies beyond them and must still be found.
  std::string next_days;
  while (next_days.size() <= 128 * 1024) next_days += clean_next_day;
  const std::string two = Heading + row("#bbccdd", 1) + row("#cfe1fd", 2) + Close;
  EXPECT_EQ(report(Quarantined + NextDay + next_days + Quarantined), two);
  EXPECT_EQ(report(Quarantined + Clean + next_days + Quarantined), two);
  EXPECT_EQ(report(Quarantined + NextDay + Quarantined), two);
}

TEST_F(QuarantineEndToEndTest, OverlongLineBeforeTheDayIsPassedOver) {
  // This line carries the report's own date and a quarantined result, so its length alone, over
  // 3000 bytes, keeps it out. It takes no id: the row after it is number 1.
  const std::string long_line = P + "INFECTED,,QUARANTINED,,V,,/" + std::string(3000, 'x') + ",,/q\n";
  EXPECT_EQ(report(long_line + Quarantined), Heading + row("#bbccdd", 1) + Close);
}

TEST_F(QuarantineEndToEndTest, UnterminatedLastLineOfTheDayGivesItsRow) {
  // Drops the final newline. Alone or after a finished line, the row must match that of a
  // terminated one.
  const std::string last = Quarantined.substr(0, Quarantined.size() - 1);
  EXPECT_EQ(report(last), Heading + row("#bbccdd", 1) + Close);
  EXPECT_EQ(report(Quarantined + last), Heading + row("#bbccdd", 1) + row("#cfe1fd", 2) + Close);
}

TEST_F(QuarantineEndToEndTest, BaseNamesOfOddPaths) {
  // A trailing slash is passed over, so "/home/u/dir/" shows as "dir"; a backslash is no
  // separator, so the second path is shown whole.
  const std::string log = P + "INFECTED,,QUARANTINED,,V,,/home/u/dir/,,C:\\quar\\b.exe\n";
  EXPECT_EQ(report(log), Heading +
                             row("#bbccdd", 1, "<td align='left' title='/home/u/dir/'>dir</td>",
                                 "<td align='left' title='C:\\quar\\b.exe'>C:\\quar\\b.exe</td>", "V") +
                             Close);
}

TEST_F(QuarantineEndToEndTest, HostileTextsAreEscaped) {
  // Puts markup characters into every text cell. The single quote matters as much as the angle
  // brackets: the title attributes are enclosed in single quotes, and a raw one would end them
  // early.
  const std::string log = "1,,12-03-2010,,<b>,,pc<1>,,'1',,INFECTED,,QUARANTINED,,\"V\"&<script>,,"
                          "/srv/a&b/<x>.exe,,/q/'q'.exe\n";
  EXPECT_EQ(report(log), Heading +
                             row("#bbccdd", 1, "<td align='left' title='/srv/a&amp;b/&lt;x&gt;.exe'>&lt;x&gt;.exe</td>",
                                 "<td align='left' title='/q/&#39;q&#39;.exe'>&#39;q&#39;.exe</td>",
                                 "&quot;V&quot;&amp;&lt;script&gt;", "12-03-2010/&lt;b&gt;",
                                 "pc&lt;1&gt;[&#39;1&#39;]") +
                             Close);
}

TEST_F(QuarantineEndToEndTest, MissingDayDirectoryFailsAndCreatesNothing) {
  const ProcessResult result = run({"Q", write_log(Quarantined), "20100312"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, std::string("Cannot write report file ") + Traffic + "/20100312/quarantine.htm\n");
  EXPECT_TRUE(list_dir(root_.file("web/traffic")).empty());
}

TEST_F(QuarantineEndToEndTest, PlantedSymbolicLinkIsReplacedAndItsTargetUntouched) {
  make_day_dir("20100312");
  write_file(root_.file("victim"), "do not touch\n");
  ASSERT_EQ(::symlink(root_.file("victim").c_str(), traffic_file("20100312", "quarantine.htm").c_str()), 0);
  EXPECT_EQ(report(Quarantined), Heading + row("#bbccdd", 1) + Close);
  struct stat info;
  // lstat looks at the entry itself; stat would follow a surviving link and find the regular file
  // behind it.
  ASSERT_EQ(::lstat(traffic_file("20100312", "quarantine.htm").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(read_file(root_.file("victim")), "do not touch\n");
}

TEST_F(QuarantineEndToEndTest, UnreadableLogFailsAndLeavesThePreviousPage) {
  make_day_dir("20100312");
  write_file(traffic_file("20100312", "quarantine.htm"), "previous\n");
  ::mkdir(root_.file("logdir").c_str(), 0755);
  // A directory serves as the unreadable log: reading one fails even for root, whom permission
  // bits would not stop.
  const ProcessResult result = run({"Q", root_.file("logdir"), "20100312"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Report file (" + root_.file("logdir") + ") missing or permission denied\n");
  EXPECT_EQ(read_file(traffic_file("20100312", "quarantine.htm")), "previous\n");
  // Only the old page may be there, so a temporary file left behind by the failed run would show.
  EXPECT_EQ(list_dir(make_day_dir("20100312")), std::vector<std::string>{"quarantine.htm"});
}

TEST_F(QuarantineEndToEndTest, HostileBytesDoNotBreakTheReport) {
  // The length is given because a plain literal would stop at the first NUL. The 36 bytes are the
  // 35 written ones and the literal's closing NUL. The line breaks off after INFECTED and gives no
  // row.
  const std::string nul_line = std::string("1,,12-03-2010,,t\0,,pc,,ip,,INFECTED", 36) + "\n";
  // Only the newline ends a line, so carriage returns stay in the cells, as do bytes that are not
  // valid UTF-8.
  const std::string log = nul_line + P + "INFECTED,,QUARANTINED,,V\xff\xfe,,/f\r,,/q\r\r\n";
  EXPECT_EQ(report(log), Heading +
                             row("#bbccdd", 1, "<td align='left' title='/f\r'>f\r</td>",
                                 "<td align='left' title='/q\r\r'>q\r\r</td>", "V\xff\xfe") +
                             Close);
}

TEST_F(QuarantineEndToEndTest, ReadsTheLogFromAFifo) {
  make_day_dir("20100312");
  const std::string fifo = root_.file("scan.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opens the writing end once the report has opened the reading end, and
  // gives up after ten seconds so that a failing report cannot hang the test.
  std::thread writer([&] {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      // Without a reader, a non-blocking open for writing fails at once instead of waiting, which
      // is what makes giving up possible.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        const std::string content = Quarantined + Clean + Quarantined;
        EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Blocks until the program ends, so the writer needs its own thread. A FIFO cannot be rewound:
  // the page must come from a single pass.
  const ProcessResult result = run({"Q", fifo, "20100312"});
  writer.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(traffic_file("20100312", "quarantine.htm")),
            Heading + row("#bbccdd", 1) + row("#cfe1fd", 2) + Close);
}

}  // namespace
}  // namespace scanreport::testing
