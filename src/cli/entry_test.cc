/*
 * Checks the parsing of command lines, the lock wait setting and one run through run_entry, mostly
 * with tables of arguments and the exact text or request they must give. The fixture makes a real,
 * readable log in a temporary directory, because parsing asks the file system about the log before
 * it looks at the dates. User id and today are passed in, so the results depend neither on who
 * runs the tests nor on the day. Many refusal rows hold more than one mistake, and the expected
 * message then fixes which check comes first.
 */
#include "cli/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace scanreport {
namespace {

using testing::TempDir;
using testing::write_file;

// Each test gets a fresh directory and log. The log's content does not matter to parsing, which
// only asks whether the file can be read.
class CommandLineTest : public ::testing::Test {
 protected:
  CommandLineTest() { write_file(log_, "x\n"); }

  // An argument that is exactly "LOG" stands for the fixture's log, whose path is not known when
  // the tables are written. The defaults are root and 15 March 2024, so a later date in a test is
  // one that gets clamped.
  CommandLine parse(std::vector<std::string> args, unsigned uid = 0, DateStamp today = 20240315) {
    for (auto& arg : args) {
      if (arg == "LOG") arg = log_;
    }
    // The name put first here is the one that the expected usage texts contain.
    std::vector<const char*> argv{"scanreport"};
    // The pointers lead into args, which is this function's own copy and lives until the parsing
    // is done. The result keeps strings of its own.
    for (const auto& arg : args) argv.push_back(arg.c_str());
    return parse_command_line(argv, uid, today);
  }

  // Has to be declared before log_, whose initialiser calls it; members are initialised in the
  // order of declaration.
  TempDir dir_;
  const std::string log_ = dir_.file("scan.log");
};

// Written out in full rather than built from the code under test, so a changed byte shows up. The
// last line feed is the one that refuse adds.
const char* const Usage =
    "Usage: scanreport <rpt_file> <report_date1> [report_date2]\nDate format must be yyyymmdd\n"
    "  or:  scanreport Q <rpt_file> <report_date>\n"
    "  or:  scanreport --each-day <rpt_file> <report_date1> <report_date2>\n"
    "  or:  scanreport --help | --version\n"
    "Try 'scanreport --help' for more information.\n";
const char* const EachDayUsage =
    "Usage: scanreport --each-day <rpt_file> <report_date1> <report_date2>\nDate format must be yyyymmdd\n"
    "Try 'scanreport --help' for more information.\n";

TEST_F(CommandLineTest, RefusesInOrderWithExactMessages) {
  struct Case { std::vector<std::string> args; unsigned uid; std::string message; };
  // The rows follow the order of the checks: root, number of arguments, log, dates.
  // "/no/such/file" with "bad" must complain of the log, not of the date. "--help" followed by
  // another argument is no longer a request for help and is read as a log's path.
  const Case cases[] = {
      {{}, 1000, "Requires root permission\n"},
      {{"LOG", "nonsense"}, 1, "Requires root permission\n"},
      {{}, 0, Usage},
      {{"LOG"}, 0, Usage},
      {{"LOG", "20240101", "20240102", "20240103"}, 0, Usage},
      {{"Q", "LOG", "20240101", "20240102"}, 0, Usage},
      {{"/no/such/file", "20240105"}, 0, "Report file (/no/such/file) missing or permission denied\n"},
      {{"/no/such/file", "bad"}, 0, "Report file (/no/such/file) missing or permission denied\n"},
      {{"LOG", "20240230", "20240301"}, 0, "Invalid date stamp 20240230\n"},
      {{"LOG", "20240105", "2024-1-1"}, 0, "Invalid date stamp 2024-1-1\n"},
      {{"Q", "LOG", "2024010"}, 0, "Invalid date stamp 2024010\n"},
      {{"Q", "LOG"}, 0, "Invalid date stamp (missing)\n"},
      {{"Qlog", "20240105", "20240105"}, 0, "Report file (20240105) missing or permission denied\n"},
      {{"--each-day", "LOG", "20240101"}, 0, EachDayUsage},
      {{"--each-day", "LOG"}, 0, EachDayUsage},
      {{"--each-day"}, 0, EachDayUsage},
      {{"--each-day", "LOG", "20240101", "20240102", "20240103"}, 0, EachDayUsage},
      {{"--each-day", "LOG", "20240101", "2024"}, 0, "Invalid date stamp 2024\n"},
      {{"--each-day", "LOG", "20240101", "20240102"}, 1, "Requires root permission\n"},
      {{"--help", "LOG"}, 0, "Report file (--help) missing or permission denied\n"},
      {{"--version", "x", "y"}, 1, "Requires root permission\n"},
  };
  for (const Case& c : cases) {
    const CommandLine parsed = parse(c.args, c.uid);
    EXPECT_TRUE(parsed.refused);
    // The arguments are printed on a mismatch, since the line number is the same for every row.
    EXPECT_EQ(parsed.message, c.message) << ::testing::PrintToString(c.args);
  }
}

// The report form's two lines stay first, byte for byte.
TEST_F(CommandLineTest, UsageNamesTheProgramAsInvoked) {
  // Calls the parser directly, because the fixture's parse always puts "scanreport" first. With no
  // further argument the count is 0, which gives the usage.
  const char* argv[] = {"./bin/sr"};
  const std::string usage = parse_command_line(argv, 0, 20240315).message;
  // rfind from position 0 can match only at the start, so this tests a prefix without searching
  // the rest of the text.
  EXPECT_EQ(usage.rfind("Usage: ./bin/sr <rpt_file> <report_date1> [report_date2]\nDate format must be yyyymmdd\n", 0),
            0u);
  EXPECT_TRUE(usage.ends_with("\nTry './bin/sr --help' for more information.\n")) << usage;
}

TEST(LockWaitTest, TakesWholeSecondsUpToTheMostAndTheDefaultOtherwise) {
  // Covers both ways of being too large: "3601" has few enough characters but exceeds the maximum,
  // while "99999999999" is refused by its length before it is added up. "0" is a valid setting and
  // not the same as none.
  const struct {
    const char* setting;
    unsigned seconds;
  } cases[] = {
      {nullptr, LockWaitSeconds}, {"", LockWaitSeconds},     {"0", 0},
      {"1", 1},                   {"3600", 3600},            {"3601", LockWaitSeconds},
      {"99999999999", LockWaitSeconds}, {"-1", LockWaitSeconds}, {"1s", LockWaitSeconds},
      {" 1", LockWaitSeconds},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_wait_from(c.setting), c.seconds) << (c.setting ? c.setting : "(none)");
}

TEST_F(CommandLineTest, ClampsToTodayAndOrdersTheDates) {
  struct Case { std::vector<std::string> dates; DateStamp date1; DateStamp date2; };
  // Today is 20240315. The pair 20240320 and 20240310 is clamped to 20240315 and 20240310 and then
  // swapped. The pair 20240316 and 20240320 lies wholly in the future and shrinks to the single
  // day 20240315, with date2 at 0.
  const Case cases[] = {
      {{"20240320"}, 20240315, 0},
      {{"20240310"}, 20240310, 0},
      {{"20240310", "20240320"}, 20240310, 20240315},
      {{"20240320", "20240310"}, 20240310, 20240315},
      {{"20240316", "20240320"}, 20240315, 0},
      {{"20240312", "20240312"}, 20240312, 0},
      {{"20240312", "20240101"}, 20240101, 20240312},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"LOG"};
    args.insert(args.end(), c.dates.begin(), c.dates.end());
    const CommandLine parsed = parse(args);
    // Stops here on a refusal, whose request would hold only defaults and make the checks below
    // misleading.
    ASSERT_FALSE(parsed.refused) << parsed.message;
    EXPECT_EQ(parsed.request.form, ReportRequest::Form::Report);
    EXPECT_EQ(parsed.request.log_path, log_);
    EXPECT_EQ(parsed.request.date1, c.date1) << ::testing::PrintToString(c.dates);
    EXPECT_EQ(parsed.request.date2, c.date2) << ::testing::PrintToString(c.dates);
  }
}

TEST_F(CommandLineTest, FirstArgumentStartingWithCapitalQSelectsQuarantine) {
  for (const char* mode : {"Q", "Quarantine", "Qx"}) {
    const CommandLine parsed = parse({mode, "LOG", "20240320"});
    ASSERT_FALSE(parsed.refused) << parsed.message;
    EXPECT_EQ(parsed.request.form, ReportRequest::Form::Quarantine);
    EXPECT_EQ(parsed.request.log_path, log_);
    // The date given lies five days after today, so this shows that the quarantine form is clamped
    // as well.
    EXPECT_EQ(parsed.request.date1, 20240315);
    EXPECT_EQ(parsed.request.date2, 0);
  }
  // A small q selects nothing, so it is taken as the log's path and refused because no such file
  // can be read.
  EXPECT_EQ(parse({"q", "LOG", "20240101"}).message, "Report file (q) missing or permission denied\n");
}

// The many-days form orders and clamps its dates as a span does.
TEST_F(CommandLineTest, EachDayTakesTheDaysOfASpan) {
  struct Case { std::string date1; std::string date2; DateStamp first; DateStamp last; };
  // The last row gives the same day twice, which even in this form comes out as date2 0 and not as
  // two equal dates.
  const Case cases[] = {
      {"20240301", "20240310", 20240301, 20240310},
      {"20240310", "20240301", 20240301, 20240310},
      {"20240310", "20240320", 20240310, 20240315},
      {"20240312", "20240312", 20240312, 0},
  };
  for (const Case& c : cases) {
    const CommandLine parsed = parse({"--each-day", "LOG", c.date1, c.date2});
    ASSERT_FALSE(parsed.refused) << parsed.message;
    EXPECT_EQ(parsed.request.form, ReportRequest::Form::EachDay);
    EXPECT_EQ(parsed.request.log_path, log_);
    EXPECT_EQ(parsed.request.date1, c.first) << c.date1 << " " << c.date2;
    EXPECT_EQ(parsed.request.date2, c.last) << c.date1 << " " << c.date2;
  }
}

// "--olddir DIR" ahead of any form names the directory of rotated files;
// the form after it is read, and refused, as without it.
TEST_F(CommandLineTest, OlddirGoesAheadOfAnyForm) {
  const struct {
    std::vector<std::string> args;
    ReportRequest::Form form;
  } forms[] = {
      {{"LOG", "20240301"}, ReportRequest::Form::Report},
      {{"Q", "LOG", "20240301"}, ReportRequest::Form::Quarantine},
      {{"--each-day", "LOG", "20240301", "20240302"}, ReportRequest::Form::EachDay},
  };
  for (const auto& one : forms) {
    // The directory need not exist: parsing stores its name and does not look it up.
    std::vector<std::string> args{"--olddir", "old"};
    args.insert(args.end(), one.args.begin(), one.args.end());
    const CommandLine parsed = parse(args);
    ASSERT_FALSE(parsed.refused) << parsed.message;
    EXPECT_EQ(parsed.request.form, one.form);
    EXPECT_EQ(parsed.request.olddir, "old");
    EXPECT_EQ(parsed.request.log_path, log_);
    // The same form without the option must leave olddir empty, so the value above can only have
    // come from the option.
    EXPECT_EQ(parse(one.args).request.olddir, "");
  }
  // Once the option and its value are removed a lone log remains, which is too few arguments for a
  // report.
  EXPECT_EQ(parse({"--olddir", "old", "LOG"}).message, Usage);
  EXPECT_EQ(parse({"--olddir", "", "LOG", "20240301"}).message, Usage);
  EXPECT_EQ(parse({"--olddir", "old", "LOG", "2024"}).message, "Invalid date stamp 2024\n");
  // The option does not get ahead of the root check, though everything after it is valid.
  EXPECT_EQ(parse({"--olddir", "old", "LOG", "20240301"}, 1000).message, "Requires root permission\n");
}

// A missing log is refused by the one-day forms as it parses; the many-days
// form reads its rotated files, and refuses it alike when it has none.
TEST_F(CommandLineTest, AMissingLogIsRefusedUnlessItsRotatedFilesRemain) {
  // Only the name is made; no file is created under it, so the access check fails with ENOENT.
  const std::string missing = dir_.file("gone.log");
  EXPECT_EQ(parse({missing, "20240101"}).message, "Report file (" + missing + ") missing or permission denied\n");
  EXPECT_EQ(parse({"Q", missing, "20240101"}).message, "Report file (" + missing + ") missing or permission denied\n");
  // Parsing lets the many-days form pass, and the refusal has to come from the run itself, as the
  // rest of the test shows.
  EXPECT_FALSE(parse({"--each-day", missing, "20240101", "20240102"}).refused);
  // Kept in a named vector because argv holds pointers into its strings, which must live through
  // run_entry.
  const std::vector<std::string> args = {"scanreport", "--each-day", missing, "20240101", "20240102"};
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // The uid keeps its default of 0, so the root check passes whoever runs the test.
  EntryContext context;
  context.today = 20240315;
  // Both roots lie in the temporary directory, so the run does not work on a real web tree.
  context.tree.traffic_root = dir_.file("traffic/");
  context.tree.range_dir = dir_.file("range/");
  const EntryResult result = run_entry(argv, context);
  EXPECT_EQ(result.status, 1);
  // This text comes from the outcome of the run and not from the parser, and it must match the
  // one-day refusals above byte for byte.
  EXPECT_EQ(result.message, "Report file (" + missing + ") missing or permission denied\n");
}

// --metrics-file PATH goes before a day's report or --each-day; what
// follows it is checked, and refused, as without it.
TEST_F(CommandLineTest, MetricsFileGoesBeforeADayOrEachDay) {
  struct Case { std::vector<std::string> args; unsigned uid; std::string message; };
  // With a span the option is refused only after the dates are read, while a missing log or a bad
  // date is still reported as itself. Of two --metrics-file options one is removed, which leaves
  // four arguments and so the usage.
  const Case refused[] = {
      {{"--metrics-file", "/m.prom", "LOG", "20240101"}, 1000, "Requires root permission\n"},
      {{"--metrics-file"}, 0, Usage},
      {{"--metrics-file", "/m.prom"}, 0, Usage},
      {{"--metrics-file", "/m.prom", "LOG"}, 0, Usage},
      {{"--metrics-file", "/m.prom", "LOG", "20240101", "20240102"}, 0, Usage},
      {{"--metrics-file", "/m.prom", "Q", "LOG", "20240101"}, 0, Usage},
      {{"--metrics-file", "/m.prom", "/no/such/file", "20240105"}, 0,
       "Report file (/no/such/file) missing or permission denied\n"},
      {{"--metrics-file", "/m.prom", "LOG", "2024"}, 0, "Invalid date stamp 2024\n"},
      {{"--metrics-file", "/m.prom", "--each-day", "LOG", "20240101"}, 0, EachDayUsage},
      {{"--olddir", "old", "--metrics-file", "/m.prom", "Q", "LOG", "20240101"}, 0, Usage},
      {{"--metrics-file", "/m.prom", "--metrics-file", "/n.prom", "LOG", "20240101"}, 0, Usage},
  };
  for (const Case& c : refused) {
    const CommandLine parsed = parse(c.args, c.uid);
    EXPECT_TRUE(parsed.refused);
    EXPECT_EQ(parsed.message, c.message) << ::testing::PrintToString(c.args);
  }
  struct Accepted { std::vector<std::string> args; ReportRequest::Form form; DateStamp date1; DateStamp date2; };
  // The second row gives 20240312 twice and is accepted, since it has become one day before the
  // metrics check; two different dates are refused in the table above. Nothing is written to the
  // path, as these rows are only parsed.
  const Accepted accepted[] = {
      {{"--metrics-file", "/m.prom", "LOG", "20240320"}, ReportRequest::Form::Report, 20240315, 0},
      {{"--metrics-file", "/m.prom", "LOG", "20240312", "20240312"}, ReportRequest::Form::Report, 20240312, 0},
      {{"--metrics-file", "/m.prom", "--each-day", "LOG", "20240310", "20240301"}, ReportRequest::Form::EachDay,
       20240301, 20240310},
      {{"--olddir", "old", "--metrics-file", "/m.prom", "LOG", "20240312"}, ReportRequest::Form::Report, 20240312, 0},
  };
  for (const Accepted& c : accepted) {
    const CommandLine parsed = parse(c.args);
    ASSERT_FALSE(parsed.refused) << parsed.message;
    EXPECT_EQ(parsed.request.form, c.form);
    EXPECT_EQ(parsed.request.metrics_path, "/m.prom");
    EXPECT_EQ(parsed.request.log_path, log_);
    EXPECT_EQ(parsed.request.date1, c.date1);
    EXPECT_EQ(parsed.request.date2, c.date2);
  }
  // Without the option the path stays empty, which is how run_entry knows to write no metrics.
  EXPECT_EQ(parse({"LOG", "20240101"}).request.metrics_path, "");
}

// --help and --version, alone, answer any caller on standard output.
TEST_F(CommandLineTest, HelpAndVersionAnswerAnyCaller) {
  // Root and an ordinary user must get the same answer, since both options are handled before the
  // root check.
  for (const unsigned uid : {0u, 1000u}) {
    const CommandLine help = parse({"--help"}, uid);
    EXPECT_FALSE(help.refused);
    EXPECT_EQ(help.answer, help_text());
    EXPECT_EQ(parse({"--version"}, uid).answer, version_text());
  }
  const std::string help = help_text();
  // Looks for pieces instead of the full text, so the wording around them may change as long as
  // each form and option is still named.
  for (const char* named : {"scanreport <rpt_file> <report_date1> [report_date2]\n",
                            "scanreport Q <rpt_file> <report_date>\n",
                            "scanreport --each-day <rpt_file> <report_date1> <report_date2>\n", "--help", "--version", "--metrics-file <path>"}) {
    EXPECT_NE(help.find(named), std::string::npos) << named;
  }
  EXPECT_EQ(version_text().rfind("scanreport ", 0), 0u);
  // The line feed in front makes sure that the notice starts a line of its own below the version.
  EXPECT_NE(version_text().find("\nCopyright (c) "), std::string::npos);
  EXPECT_NE(version_text().find("\nLicense "), std::string::npos);
}

}  // namespace
}  // namespace scanreport
