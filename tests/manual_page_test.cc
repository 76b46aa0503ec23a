// The manual page's DIAGNOSTICS against the real binary: each message the
// program prints must appear there, as a line of the rendered page, exactly.
// The arguments are chosen as the page's own placeholder words, so that the
// program prints the very text the page shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

// Strips spaces only, at both ends; a line of nothing but spaces becomes empty. With seven spaces
// before "Out of memory", first is 7, the last letter is at 19, and 19 - 7 + 1 gives its 13
// characters.
std::string trimmed(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// The page as a reader sees it, wide enough that no message wraps, without
// bold or underlining.
std::set<std::string> rendered_lines() {
  // -P hands -cbou to groff's terminal driver: c turns off colour escapes, and b, o and u the
  // overstriking used instead. Either would put extra bytes inside a line, and no message would
  // then compare equal.
  const ProcessResult page = run_process({"groff", "-man", "-Tascii", "-rLL=200n", "-P-cbou",
                                          std::string(SCANREPORT_SOURCE_DIR) + "/doc/scanreport.8"});
  EXPECT_EQ(page.status, 0) << page.err;
  std::set<std::string> found;
  std::size_t start = 0;
  // Each pass takes the text up to the next newline, so whatever follows the last newline is not
  // collected. Blank lines go in as one empty string.
  for (std::size_t end; (end = page.out.find('\n', start)) != std::string::npos; start = end + 1) {
    found.insert(trimmed(page.out.substr(start, end - start)));
  }
  return found;
}

// Compares whole lines, one at a time and in no order, so a usage text of several lines may stand
// anywhere on the page. The message must end in a newline, as only closed lines are looked up. The
// assertion leaves this helper, not the calling test.
void expect_on_page(const std::string& message, const std::set<std::string>& page) {
  ASSERT_FALSE(message.empty());
  std::size_t start = 0;
  for (std::size_t end; (end = message.find('\n', start)) != std::string::npos; start = end + 1) {
    // The page is read without its indentation.
    const std::string line = trimmed(message.substr(start, end - start));
    EXPECT_TRUE(page.contains(line)) << "the manual page lacks the line \"" << line << "\"";
  }
}

class ManualPageTest : public FixedTreeTest {
 protected:
  // Runs the binary as `program` from an empty directory, where no file is
  // called rpt_file.
  ProcessResult run_named(const std::vector<std::string>& args) {
    // bash, because exec -a, which sets the name the program sees as its own, is not in every sh.
    // The binary arrives as $0, which shift leaves alone; the directory is $1, and once it is
    // shifted away "$@" holds just the program's arguments.
    std::vector<std::string> argv{"bash", "-c", "cd \"$1\" && shift && exec -a program \"$0\" \"$@\"",
                                  scanreport_binary(), empty_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
  }

  TempDir empty_;
};

TEST_F(ManualPageTest, DiagnosticsShowEveryRefusalAsTheProgramPrintsIt) {
  const std::set<std::string> page = rendered_lines();
  const std::string log = write_log("");
  // The last two cases pass a log that exists, so that the date, wrong or absent, is what gets
  // refused.
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"usage", {"rpt_file"}},
      {"usage of --each-day", {"--each-day", "rpt_file"}},
      {"missing log", {"rpt_file", "20241203"}},
      {"invalid date", {log, "report_date"}},
      {"quarantine form without a date", {"Q", log}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult result = run_named(c.args);
    EXPECT_EQ(result.status, 1);
    expect_on_page(result.err, page);
  }

  // Started under another user and group id, with no supplementary groups, to get the refusal
  // meant for callers other than root.
  const ProcessResult not_root = run_process(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary_for_others(), "rpt_file", "20241203"});
  EXPECT_EQ(not_root.status, 1);
  expect_on_page(not_root.err, page);
}

TEST_F(ManualPageTest, DiagnosticsShowTheUnwritableReportWithItsPathAsPlaceholder) {
  const std::set<std::string> page = rendered_lines();
  // No day directory: the report cannot be written.
  const ProcessResult result = run({write_log(""), "20241203"});
  EXPECT_EQ(result.status, 1);
  const std::string path = std::string(Traffic) + "20241203/report.php";
  // The page shows a placeholder where the program prints a real path. This comparison ties the
  // two: without it, the lookup below would test only a string written here.
  ASSERT_EQ(result.err, "Cannot write report file " + path + "\n");
  expect_on_page("Cannot write report file path\n", page);
}

TEST_F(ManualPageTest, DiagnosticsShowTheLockAndOutputFailures) {
  const std::set<std::string> page = rendered_lines();
  make_day_dir("20241203");
  const std::string lock = "/run/lock/scanreport/traffic-20241203.lock";
  // flock keeps the lock for as long as the program it starts is running, so the program meets a
  // lock already taken, and a wait of 0 ends it at once. mkdir has no -p and fails on an existing
  // directory, so this must be the first run of the test.
  const ProcessResult timed_out = run_program(
      {"sh", "-c",
       "mkdir -m 0700 /run/lock/scanreport && exec flock " + lock + " env SCANREPORT_LOCK_WAIT=0 \"$0\" \"$1\" 20241203",
       scanreport_binary(), write_log("")});
  EXPECT_EQ(timed_out.status, 1);
  ASSERT_EQ(timed_out.err, "Timed out waiting for the lock " + lock + " held by another run\n");
  expect_on_page("Timed out waiting for the lock lockfile held by another run\n", page);
  // Gives away the directory the run above created, seen here through lock_root(); the next run
  // then finds a lock directory that is not root's.
  ASSERT_EQ(::chown((lock_root() + "/scanreport").c_str(), 65534, 65534), 0);
  const ProcessResult refused = run({write_log(""), "20241203"});
  ASSERT_EQ(refused.err, "Cannot take the lock " + lock + "\n");
  expect_on_page("Cannot take the lock lockfile\n", page);

  // Every write to /dev/full fails as on a full disk, so even --help has an error to report.
  const ProcessResult full = run_process({"sh", "-c", "exec \"$0\" --help >/dev/full", scanreport_binary()});
  EXPECT_EQ(full.status, 1);
  expect_on_page(full.err, page);
}

TEST_F(ManualPageTest, DiagnosticsShowTheMemoryDenied) {
#ifdef SCANREPORT_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit leaves";
#endif
  const std::set<std::string> page = rendered_lines();
  // Without this directory a run with memory enough would also end with status 1, over the
  // unwritable report, and the search below would stop on the wrong message.
  make_day_dir("20241203");
  // Enough distinct paths that counting them needs memory past what
  // loading the program takes, so that some limit denies it.
  std::string lines;
  for (int n = 0; n < 40000; ++n) lines += "1,,03-12-2024,,10:00:00,,pc,,ip,,CLEAN,,/srv/" + std::to_string(n) + "\n";
  const std::string log = write_log(lines);
  std::string denied;
  // Climbs from too little memory in steps of 250 KiB, at most 105 runs, and stops at the first
  // refusal. The limit that triggers it depends on the machine and its libraries, so none is fixed
  // here.
  for (int kib = 6000; kib <= 32000 && denied.empty(); kib += 250) {
    const ProcessResult result = run_program(
        {"sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$1\" 20241203", scanreport_binary(), log});
    // Under the lowest limits the program may not even load, which ends in some other status;
    // those runs are passed by. If no run gives status 1, denied stays empty and the assertion
    // below fails.
    if (result.status == 1) denied = result.err;
  }
  ASSERT_EQ(denied, "Out of memory\n");
  expect_on_page(denied, page);
}

TEST_F(ManualPageTest, DiagnosticsShowTheKeptReportWithItsPlaceholders) {
  const std::set<std::string> page = rendered_lines();
  make_day_dir("20241203");
  // The report must first hold a row of 3 December; the later log has only 4 December, and a
  // report without rows would simply be rewritten.
  ASSERT_EQ(run({write_log("1,,03-12-2024,,10:00:00,,pc,,ip,,CLEAN,,/f\n"), "20241203"}).status, 0);
  const std::string later = write_log("1,,04-12-2024,,10:00:00,,pc,,ip,,CLEAN,,/f\n", "later.log");
  const ProcessResult result = run({later, "20241203"});
  EXPECT_EQ(result.status, 1);
  ASSERT_EQ(result.err, "No line of 20241203 in " + later + "; the day's report is kept\n");
  expect_on_page("No line of yyyymmdd in rpt_file; the day's report is kept\n", page);
}

TEST_F(ManualPageTest, DiagnosticsShowTheReportKeptForFewerLinesAndThePassedOverFile) {
  const std::set<std::string> page = rendered_lines();
  make_day_dir("20241203");
  // Two lines of the day against one in fewer.log: the day is present in both, so the count alone
  // decides.
  const std::string two = "1,,03-12-2024,,10:00:00,,pc,,ip,,CLEAN,,/f\n1,,03-12-2024,,10:01:00,,pc,,ip,,CLEAN,,/g\n";
  ASSERT_EQ(run({write_log(two), "20241203"}).status, 0);
  const std::string fewer = write_log("1,,03-12-2024,,10:00:00,,pc,,ip,,CLEAN,,/f\n", "fewer.log");
  const ProcessResult kept = run({fewer, "20241203"});
  EXPECT_EQ(kept.status, 1);
  ASSERT_EQ(kept.err, "Fewer lines of 20241203 in " + fewer + " than its report holds; the day's report is kept\n");
  expect_on_page("Fewer lines of yyyymmdd in rpt_file than its report holds; the day's report is kept\n", page);

  // A rotated file beside the log that is a directory.
  const std::string rotated = fewer + ".1";
  // Made only after the run above, whose message is compared exactly and would otherwise have this
  // file to deal with too.
  ASSERT_EQ(::mkdir(rotated.c_str(), 0755), 0);
  const ProcessResult passed = run({"--each-day", fewer, "20241203", "20241203"});
  EXPECT_EQ(passed.status, 1);
  ASSERT_EQ(passed.err, "Rotated file (" + rotated + ") damaged or unusable; passed over\n");
  expect_on_page("Rotated file (path) damaged or unusable; passed over\n", page);
}

}  // namespace
}  // namespace scanreport::testing
