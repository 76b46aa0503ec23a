// Root writes only where it means to: links and files that the web user
// plants, the mode of the pages whatever the umask, runs that overlap,
// files that cannot be replaced, and daily summaries that cannot be read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

constexpr unsigned Nobody = 65534;

std::string day_line(const std::string& client, int n) {
  return "1,,12-03-2010,,10:" + std::to_string(10 + n % 50) + ":00,," + client + ",,10.0.0.1,,CLEAN,,/f/" +
         std::to_string(n) + "\n";
}

// Two lines of the day before: a log that begins with them holds the day
// whole, so that its report replaces one of more rows.
const std::string DayBefore = "1,,11-03-2010,,23:00:00,,pc0,,10.0.0.1,,CLEAN,,/f/a\n"
                              "1,,11-03-2010,,23:30:00,,pc0,,10.0.0.1,,CLEAN,,/f/b\n";

class WebTreeTest : public FixedTreeTest {
 protected:
  void SetUp() override {
    FixedTreeTest::SetUp();
    if (IsSkipped()) return;
    // The web user must reach the tree to plant anything in it.
    ::chmod(root_.path().c_str(), 0755);
    log_ = write_log(day_line("pc1", 1) + day_line("pc1", 2), "scan.log");
  }

  // Runs a shell command as the web user.
  ProcessResult as_web_user(const std::string& command) {
    return run_process({"setpriv", "--reuid=" + std::to_string(Nobody), "--regid=" + std::to_string(Nobody),
                        "--clear-groups", "sh", "-c", command});
  }
  void give_to_web_user(const std::string& path) { ASSERT_EQ(::chown(path.c_str(), Nobody, Nobody), 0) << path; }

  std::string log_;
};

// The web user owns traffic/ and plants a day's directory as a link to a
// directory of root's: the run writes nothing there and fails. So with
// range/ where the web user owns the web root.
TEST_F(WebTreeTest, LinksPlantedByTheWebUserAreNotFollowed) {
  const std::string secret = root_.file("root-only");
  ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
  give_to_web_user(root_.file("web/traffic"));
  const ProcessResult planted = as_web_user("ln -s " + secret + " " + root_.file("web/traffic/20100312"));
  ASSERT_EQ(planted.status, 0) << planted.err;
  const std::string day_dir = std::string(Traffic) + "20100312";
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{log_, "20100312"}, day_dir + "/report.php"},
           {{"Q", log_, "20100312"}, std::string(Traffic) + "/20100312/quarantine.htm"}}) {
    const ProcessResult result = run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Cannot write report file " + message + "\n");
  }
  EXPECT_TRUE(list_dir(secret).empty());

  give_to_web_user(root_.file("web"));
  ASSERT_EQ(::rename(root_.file("web/range").c_str(), root_.file("old-range").c_str()), 0);
  ASSERT_EQ(as_web_user("ln -s " + secret + " " + root_.file("web/range")).status, 0);
  const ProcessResult span = run({log_, "20100311", "20100313"});
  EXPECT_EQ(span.status, 1);
  EXPECT_EQ(span.err, "Cannot write report file " + std::string(Range) + "/report.php\n");
  EXPECT_TRUE(list_dir(secret).empty());
}

// A day's summary.txt that is not root's, or a link of the web user's, is
// refused: the span fails naming it, and nothing of it reaches the range.
TEST_F(WebTreeTest, SpanRefusesDailySummariesThatAreNotOwnedByRoot) {
  const std::string secret = root_.file("secret.txt");
  write_file(secret, "[Top 10 Client]\nroot-only=1\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string day_dir = make_day_dir("20100312");
  give_to_web_user(day_dir);
  for (const std::string& plant :
       {"ln -s " + secret + " " + day_dir + "/summary.txt", "printf '[Top 10 Client]\\nplanted=5\\n' > " + day_dir + "/summary.txt"}) {
    SCOPED_TRACE(plant);
    ::unlink((day_dir + "/summary.txt").c_str());
    ASSERT_EQ(as_web_user(plant).status, 0);
    const ProcessResult span = run({log_, "20100311", "20100313"});
    EXPECT_EQ(span.status, 1);
    EXPECT_EQ(span.err, "Report file (" + std::string(Traffic) + "20100312/summary.txt) missing or permission denied\n");
    EXPECT_EQ(read_file(range_file("summary.txt")).find("root-only"), std::string::npos);
    EXPECT_FALSE(file_exists(range_file("summary.txt")));
  }
}

// A day's summary.txt that is a second link to a file of root's (where
// fs.protected_hardlinks is 0, anyone may make one) is refused as one not
// root's is. A second link that a killed run of the day left while
// publishing is its own: the span clears it under the day's lock and reads
// the summary.
TEST_F(WebTreeTest, SpanRefusesADailySummaryWithASecondLink) {
  const std::string secret = root_.file("secret.txt");
  write_file(secret, "[Top 10 Client]\napi_token=c2VjcmV0=\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string day_dir = make_day_dir("20100312");
  ASSERT_EQ(::link(secret.c_str(), (day_dir + "/summary.txt").c_str()), 0);
  const ProcessResult span = run({log_, "20100311", "20100313"});
  EXPECT_EQ(span.status, 1);
  EXPECT_EQ(span.err, "Report file (" + std::string(Traffic) + "20100312/summary.txt) missing or permission denied\n");
  EXPECT_FALSE(file_exists(range_file("summary.txt")));
  ::unlink((day_dir + "/summary.txt").c_str());

  write_file(day_dir + "/summary.txt", "[Top 10 Client]\npc9=4\n");
  const std::string kept = day_dir + "/.summary.txt" + std::string(".kept-") + "99999";
  ASSERT_EQ(::link((day_dir + "/summary.txt").c_str(), kept.c_str()), 0);
  const ProcessResult cleared = run({log_, "20100311", "20100313"});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_NE(read_file(range_file("summary.txt")).find("pc9=4\n"), std::string::npos);
  EXPECT_FALSE(file_exists(kept));
}

// A root-owned daily summary of 2 GB, all holes, is read as a stream: the
// span ends, and its memory does not grow with the file.
TEST_F(WebTreeTest, SpanReadsAHugeDailySummaryAsAStream) {
  make_day_dir("20100312");
  const std::string summary = traffic_file("20100312", "summary.txt");
  write_file(summary, "[Top 10 Client]\npc=1\n");
  ASSERT_EQ(::truncate(summary.c_str(), std::int64_t{2} << 30), 0);
  const ProcessResult span = run({log_, "20100311", "20100313"});
  EXPECT_EQ(span.status, 0) << span.err;
  EXPECT_NE(read_file(range_file("summary.txt")).find("pc=1\n"), std::string::npos);
  EXPECT_LT(span.peak_kib, 256 * 1024) << "memory grew with the file";
}

// A daily summary whose reading fails fails the span, naming it.
TEST_F(WebTreeTest, SpanFailsOnADailySummaryThatFailsToRead) {
  make_day_dir("20100312");
  write_file(traffic_file("20100312", "summary.txt"), "");
  RunOptions options;
  // /proc/self/mem opens, and its first read fails.
  options.binds.push_back(BindMount{"/proc/self/mem", std::string(Traffic) + "20100312/summary.txt"});
  const ProcessResult span = run_program({scanreport_binary(), log_, "20100311", "20100313"}, options);
  EXPECT_EQ(span.status, 1);
  EXPECT_EQ(span.err, "Report file (" + std::string(Traffic) + "20100312/summary.txt) missing or permission denied\n");
  EXPECT_FALSE(file_exists(range_file("summary.txt")));
}

// Only a day that does not exist is missing from a span, and a day that is
// no directory is passed over: a day's directory that cannot be reached
// (root's link that leads to itself) fails the span, naming the day's
// summary, where dropping the day would give lower counts and status 0.
TEST_F(WebTreeTest, SpanFailsOnADayThatCannotBeReachedAndPassesOverOneThatIsNone) {
  write_file(root_.file("web/traffic/20100311"), "no directory");
  const ProcessResult passed_over = run({log_, "20100311", "20100313"});
  EXPECT_EQ(passed_over.status, 0) << passed_over.err;

  ASSERT_EQ(::symlink("20100312", root_.file("web/traffic/20100312").c_str()), 0);
  const ProcessResult span = run({log_, "20100311", "20100313"});
  EXPECT_EQ(span.status, 1);
  EXPECT_EQ(span.err, "Report file (" + std::string(Traffic) + "20100312/summary.txt) missing or permission denied\n");
}

// Whatever the caller's umask, the web server can read every page and
// every day's directory, and no page is writable by group or others: a new
// page is 0644, a new directory 0755, and a page that replaces another
// keeps its mode, owner and group, less write for group and others.
TEST_F(WebTreeTest, PagesAreReadableByTheWebServerWhateverTheUmask) {
  const auto mode_of = [](const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
  };
  for (const char* mask : {"077", "027", "000", "002"}) {
    SCOPED_TRACE(mask);
    const std::string log = write_log(day_line("pc1", 1) + day_line("pc1", 2), std::string("mask") + mask + ".log");
    // A day directory that the run makes.
    if (file_exists(root_.file("web/traffic/20100312"))) {
      for (const std::string& name : list_dir(traffic_file("20100312", ""))) {
        ::unlink(traffic_file("20100312", name).c_str());
      }
      ASSERT_EQ(::rmdir(root_.file("web/traffic/20100312").c_str()), 0);
    }
    const auto run_masked = [&](const std::string& form) {
      const ProcessResult result = run_program(
          {"sh", "-c", std::string("umask ") + mask + "; exec \"$0\" " + form, scanreport_binary(), log});
      ASSERT_EQ(result.status, 0) << form << ": " << result.err;
    };
    run_masked("--each-day \"$1\" 20100312 20100312");
    EXPECT_EQ(mode_of(root_.file("web/traffic/20100312")).st_mode & 07777, 0755u);
    for (const std::string& name : list_dir(traffic_file("20100312", ""))) {
      EXPECT_EQ(mode_of(traffic_file("20100312", name)).st_mode & 07777, 0644u) << name;
    }
    // Given to the web server's group, or left writable by others.
    ASSERT_EQ(::chown(traffic_file("20100312", "report.php").c_str(), 0, Nobody), 0);
    ASSERT_EQ(::chmod(traffic_file("20100312", "report.php").c_str(), 0640), 0);
    ASSERT_EQ(::chmod(traffic_file("20100312", "summary.htm").c_str(), 0666), 0);
    run_masked("\"$1\" 20100312");
    run_masked("Q \"$1\" 20100312");
    const struct stat php = mode_of(traffic_file("20100312", "report.php"));
    EXPECT_EQ(php.st_mode & 07777, 0640u);
    EXPECT_EQ(php.st_uid, 0u);
    EXPECT_EQ(php.st_gid, Nobody);
    EXPECT_EQ(mode_of(traffic_file("20100312", "summary.htm")).st_mode & 07777, 0644u);
    EXPECT_EQ(mode_of(traffic_file("20100312", "summary.txt")).st_mode & 07777, 0644u);
    EXPECT_EQ(mode_of(traffic_file("20100312", "quarantine.htm")).st_mode & 07777, 0644u);
  }
}

// Many runs of one day at once, from logs that give different reports:
// each set of four files is one run's, and none is left half-published.
TEST_F(WebTreeTest, RunsOfOneDayAtOnceEachPublishAWholeSet) {
  make_day_dir("20100312");
  constexpr int Runs = 24;
  std::vector<std::string> logs;
  for (int i = 0; i < Runs; ++i) {
    std::string content = DayBefore;
    for (int n = 0; n <= i; ++n) content += day_line("pc" + std::to_string(100 + i), n);
    logs.push_back(write_log(content, "run" + std::to_string(i) + ".log"));
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> runs;
    std::atomic<int> failures{0};
    for (int i = 0; i < Runs; ++i) {
      runs.emplace_back([&, i] {
        const bool quarantine = i % 4 == 3;
        const ProcessResult result =
            quarantine ? run({"Q", logs[static_cast<std::size_t>(i)], "20100312"}) : run({logs[static_cast<std::size_t>(i)], "20100312"});
        if (result.status != 0) ++failures;
      });
    }
    for (std::thread& run : runs) run.join();
    EXPECT_EQ(failures, 0);
    // The client of the run whose set is in place, seen in each of its files.
    const std::string txt = read_file(traffic_file("20100312", "report.txt"));
    const std::size_t at = txt.find(">pc");
    ASSERT_NE(at, std::string::npos);
    const std::string client = txt.substr(at + 1, 5);
    const int rows = std::stoi(client.substr(2)) - 100 + 1;
    EXPECT_NE(read_file(traffic_file("20100312", "summary.txt")).find(client + "[10.0.0.1]=" + std::to_string(rows) + "\n"),
              std::string::npos)
        << client;
    EXPECT_NE(read_file(traffic_file("20100312", "summary.htm")).find("<TD>" + client + "[10.0.0.1]</TD>"),
              std::string::npos)
        << client;
    for (const std::string& name : list_dir(traffic_file("20100312", ""))) {
      EXPECT_NE(name[0], '.') << "a hidden file is left: " << name;
    }
  }
}

// A file that cannot be replaced (immutable) fails the run before any of
// its set is replaced.
TEST_F(WebTreeTest, AnImmutableFileFailsTheRunBeforeAnythingIsReplaced) {
  make_day_dir("20100312");
  ASSERT_EQ(run({log_, "20100312"}).status, 0);
  const auto earlier = day_files("20100312");
  const std::string htm = traffic_file("20100312", "summary.htm");
  if (run_process({"chattr", "+i", htm}).status != 0) GTEST_SKIP() << "chattr +i is not supported here";
  const ProcessResult result = run({write_log(DayBefore + day_line("pc9", 1), "other.log"), "20100312"});
  run_process({"chattr", "-i", htm});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Cannot write report file " + std::string(Traffic) + "20100312/summary.htm\n");
  EXPECT_EQ(day_files("20100312"), earlier);
}

// The web user replaces summary.htm by a directory while a run is writing:
// the run fails, and the earlier set stays whole.
TEST_F(WebTreeTest, AFileReplacedDuringTheRunLeavesTheEarlierSetWhole) {
  make_day_dir("20100312");
  ASSERT_EQ(run({log_, "20100312"}).status, 0);
  auto earlier = day_files("20100312");
  const std::string fifo = root_.file("scan.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RunOptions options;
  std::thread writer;
  options.started = [&](pid_t) {
    writer = std::thread([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      // As many rows as the earlier report, which it may then replace.
      const std::string first = day_line("pc7", 1) + day_line("pc7", 2);
      if (::write(fd, first.data(), first.size()) < 0) return;
      // The run is writing its rows: summary.htm becomes a directory.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::unlink(traffic_file("20100312", "summary.htm").c_str());
      ::mkdir(traffic_file("20100312", "summary.htm").c_str(), 0755);
      ::close(fd);
    });
  };
  const ProcessResult result = run_program({scanreport_binary(), fifo, "20100312"}, options);
  writer.join();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Cannot write report file " + std::string(Traffic) + "20100312/summary.htm\n");
  earlier.erase("summary.htm");
  for (const auto& [name, content] : earlier) EXPECT_EQ(read_file(traffic_file("20100312", name)), content) << name;
  for (const std::string& name : list_dir(traffic_file("20100312", ""))) EXPECT_NE(name[0], '.') << name;
}

}  // namespace
}  // namespace scanreport::testing
