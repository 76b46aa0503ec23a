// The command line of the real binary: refusals, messages and statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

using EntryEndToEndTest = FixedTreeTest;

// Runs the scanreport binary as a child process and compares its exit status and output with what
// a user should see. The first two tests work in the fixture's tree and cover refused command
// lines and the journal prefix. The last two start the binary through setpriv as uid 65534, and
// skip where the test is not root or setpriv cannot do it.
TEST_F(EntryEndToEndTest, RefusesBadCommandLinesWithStatusOne) {
  const std::string log = write_log("x\n");
  const std::string program = scanreport_binary();
  const std::string usage = "Usage: " + program + " <rpt_file> <report_date1> [report_date2]\n" +
                            "Date format must be yyyymmdd\n" +
                            "  or:  " + program + " Q <rpt_file> <report_date>\n" +
                            "  or:  " + program + " --each-day <rpt_file> <report_date1> <report_date2>\n" +
                            "  or:  " + program + " --help | --version\n" +
                            "Try '" + program + " --help' for more information.\n";
  const std::string each_day_usage = "Usage: " + program + " --each-day <rpt_file> <report_date1> <report_date2>\n" +
                                     "Date format must be yyyymmdd\n" +
                                     "Try '" + program + " --help' for more information.\n";
  struct Case { std::vector<std::string> args; std::string err; };
  // The cases also fix the order of the checks. A wrong argument count gives the usage, a log that
  // cannot be opened comes next, and dates come last: /no/such/file with the bad date 2024 reports
  // the file. 20240230 has eight digits but is no calendar day, and 2024-1-1 has eight characters
  // but not all digits. Q with a log and no date gets its own message instead of the usage.
  const Case cases[] = {
      {{}, usage},
      {{log}, usage},
      {{"Q", log, "20240101", "20240102"}, usage},
      {{"--each-day", log, "20240101"}, each_day_usage},
      {{"--each-day"}, each_day_usage},
      {{"/no/such/file", "20240105"}, "Report file (/no/such/file) missing or permission denied\n"},
      {{"/no/such/file", "2024"}, "Report file (/no/such/file) missing or permission denied\n"},
      {{log, "20240230", "20240301"}, "Invalid date stamp 20240230\n"},
      {{log, "20240105", "2024-1-1"}, "Invalid date stamp 2024-1-1\n"},
      {{"Q", log, "2024010"}, "Invalid date stamp 2024010\n"},
      {{"Q", log}, "Invalid date stamp (missing)\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = run(c.args);
    EXPECT_EQ(result.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "");
  }
  // A refused run must not have made a day's directory either.
  EXPECT_TRUE(list_dir(root_.file("web/traffic")).empty());
}

// Where standard error is the journal's stream that JOURNAL_STREAM names,
// each line of a message carries the error priority, so that the journal
// files it as one; on any other stream the bytes are as they always were.
TEST_F(EntryEndToEndTest, MessagesCarryAPriorityOnlyOnTheJournalsStream) {
  const std::string log = write_log("x\n");
  // The shell sets the variable to the device and inode of its own standard error. exec then keeps
  // that descriptor, so the program finds a match. The binary arrives as $0 and its arguments as
  // $@.
  const std::string journal = "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\"";
  const ProcessResult prefixed = run_program({"sh", "-c", journal, scanreport_binary(), "Q", log, "2024010"});
  EXPECT_EQ(prefixed.status, 1);
  EXPECT_EQ(prefixed.err, "<3>Invalid date stamp 2024010\n");
  const ProcessResult usage = run_program({"sh", "-c", journal, scanreport_binary(), log});
  EXPECT_EQ(usage.err.rfind("<3>Usage: ", 0), 0u) << usage.err;
  // The usage spans several lines, and each needs its own prefix, not just the first.
  EXPECT_NE(usage.err.find("\n<3>Date format must be yyyymmdd\n<3>  or:  "), std::string::npos) << usage.err;
  // Here the variable is set but names another stream, so its presence alone must not turn the
  // prefix on.
  const ProcessResult other = run_program(
      {"sh", "-c", "JOURNAL_STREAM=1:1 exec \"$0\" \"$@\"", scanreport_binary(), "Q", log, "2024010"});
  EXPECT_EQ(other.err, "Invalid date stamp 2024010\n");
}

TEST(EntryPrivilegeTest, RefusesACallerWhoIsNotRootBeforeAnythingElse) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to drop privileges with setpriv";
  TempDir dir;
  write_file(dir.file("scan.log"), "x\n");
  // No arguments, a well-formed command and one wrong in both log and date must all get the same
  // answer, which shows that the privilege check comes before the usage, file and date checks.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {dir.file("scan.log"), "20240105"}, {"Q", "/no/such", "bad"}}) {
    // Clearing the groups matters as well: otherwise the child would keep root's supplementary
    // groups after its uid and gid change.
    std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  binary_for_others()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult result = run_process(argv);
    // Status 127 or a message from setpriv itself means the binary never ran, so the result says
    // nothing about the program.
    if (result.status == 127 || result.err.find("setpriv:") != std::string::npos) {
      GTEST_SKIP() << "setpriv cannot run the binary as nobody here: " << result.err;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Requires root permission\n");
    EXPECT_EQ(result.out, "");
  }
}

// --help and --version work for any user: as nobody, status 0, on
// standard output; a write error there is a failure, as for any program.
TEST(EntryPrivilegeTest, HelpAndVersionAnswerAnyUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to drop privileges with setpriv";
  const std::string binary = binary_for_others();
  for (const char* option : {"--help", "--version"}) {
    const ProcessResult result =
        run_process({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary, option});
    if (result.status == 127 || result.err.find("setpriv:") != std::string::npos) {
      GTEST_SKIP() << "setpriv cannot run the binary as nobody here: " << result.err;
    }
    EXPECT_EQ(result.status, 0) << option;
    EXPECT_EQ(result.err, "") << option;
    if (std::string(option) == "--help") {
      EXPECT_EQ(result.out.rfind("Usage: scanreport <rpt_file> <report_date1> [report_date2]\n", 0), 0u) << result.out;
    } else {
      // SCANREPORT_VERSION has to be a string literal, since it is joined to its neighbours at
      // compile time.
      EXPECT_EQ(result.out.rfind("scanreport " SCANREPORT_VERSION "\nCopyright (c) ", 0), 0u) << result.out;
      EXPECT_NE(result.out.find("\nLicense MIT"), std::string::npos) << result.out;
    }
    // Every write to /dev/full fails with ENOSPC. Only standard output is redirected, so the
    // message still reaches the captured standard error. This run does not go through setpriv and
    // keeps the test's own user.
    const ProcessResult full = run_process({"sh", "-c", "exec \"$0\" \"$1\" >/dev/full", binary, option});
    EXPECT_EQ(full.status, 1) << option;
    EXPECT_EQ(full.err, "Cannot write standard output\n") << option;
  }
}

}  // namespace
}  // namespace scanreport::testing
