// The metrics file end to end: what --metrics-file writes passes promtool's
// check, a real node exporter serves the day's values from it, equal to the
// day's summary.txt, and a reader of its directory never sees it half
// written; the shipped alert rules pass promtool and fire, and stay quiet,
// as their tests say.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixed_tree_fixture.h"

// Runs the scanreport program on small logs and judges its metrics file by separate means:
// promtool's exit status, searches in the text, a scrape through a spawned exporter, and a thread
// polling the directory. For the scrape, the served samples and the sections of summary.txt are
// both parsed into maps, so that a missing, extra or wrong series shows up in one comparison.
// Tests that run the program make the day's directory first, because a day without one makes the
// run fail. The alert rules are tested apart from the program, on input series written out in a
// promtool test file.
extern char** environ;

namespace scanreport::testing {
namespace {

using namespace std::string_literals;

// A port no one listens on now, chosen by the system.
int free_port() {
  // The port is only free at the moment of asking: the socket is closed again so that the exporter
  // can bind it, and another process may take it in between. That is why NodeExporter makes
  // several attempts. If the socket can't be made, bind fails on the descriptor -1 and the result
  // is the same -1.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0, which asks the system to pick a port; getsockname then reads back
  // which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The body of GET `path` on 127.0.0.1:`port`; empty when nothing answers.
std::string http_get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  // HTTP/1.0 makes the server close the connection after its answer, which is what ends the read
  // loop below, and keeps chunked encoding out of the body.
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return {};
  }
  std::string response;
  char buffer[65536];
  // Ends at end of stream or on a read error alike; what came before an error is kept.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // The body begins after the four bytes of the blank line that ends the headers; an answer cut
  // off before it counts as no answer.
  const std::size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : response.substr(body + 4);
}

// The samples of an exposition whose names begin with "scanreport_", by
// name and labels as written, their values as numbers.
std::map<std::string, double> scanreport_samples(const std::string& text) {
  std::map<std::string, double> samples;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    // Passes over the # HELP and # TYPE lines and the exporter's metrics about itself.
    if (line.rfind("scanreport_", 0) != 0) continue;
    // The value follows the last space, since a label value may hold spaces itself:
    // scanreport_day_files{outcome="clean"} 2 gives the key up to the closing brace and 2.0.
    // std::stod also reads the exponent form in which large values such as timestamps may be
    // served.
    const std::size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// The entries of one section of a summary text file.
std::map<std::string, long> section_entries(const std::string& summary, const std::string& header) {
  std::map<std::string, long> entries;
  bool inside = false;
  std::size_t start = 0;
  for (std::size_t end; (end = summary.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = summary.substr(start, end - start);
    // Split at the last '=', as a virus name may contain one: the line Brace}{x="y"=5 gives the
    // name Brace}{x="y" and the count 5.
    const std::size_t equals = line.rfind('=');
    if (equals == std::string::npos) {
      // A line without '=' is taken as a header or a blank line, so it opens the wanted section or
      // closes it.
      inside = line == header;
    } else if (inside) {
      entries[line.substr(0, equals)] = std::stol(line.substr(equals + 1));
    }
  }
  return entries;
}

// Used as the message of a failed check; the entries come in the map's order by key, not in the
// order of the file.
std::string section_text(const std::string& summary, const std::string& header) {
  std::string text;
  for (const auto& [key, count] : section_entries(summary, header)) text += key + "=" + std::to_string(count) + "\n";
  return text;
}

// A node exporter serving the textfiles of `dir` alone, ended when the
// object goes.
class NodeExporter {
 public:
  // Returns once the exporter has answered a request, so a port above 0 means it is ready to
  // serve; after a failed spawn or five vain attempts port() stays -1, which callers must check.
  explicit NodeExporter(const std::string& dir) {
    for (int attempt = 0; attempt < 5 && port_ < 0; ++attempt) {
      const int port = free_port();
      const std::vector<std::string> args = {"prometheus-node-exporter", "--collector.disable-defaults",
                                             "--collector.textfile",
                                             "--collector.textfile.directory=" + dir,
                                             "--web.listen-address=127.0.0.1:" + std::to_string(port)};
      // Holds pointers into the strings of args, so args must stay alive and unchanged until the
      // spawn; the null at the end marks the end of the list.
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // Opened in the child only, so the exporter's log lines don't mix with the test's output.
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      // A program that can't be started won't start on another port either, so there is no further
      // attempt.
      if (spawned != 0) return;
      // Up within five seconds, or tried again on another port.
      for (int wait = 0; wait < 100; ++wait) {
        if (!http_get(port, "/metrics").empty()) {
          port_ = port;
          return;
        }
        // An exporter that exits early, for instance because its port was taken meanwhile, ends
        // the wait at once instead of after all 100 polls of 50 ms.
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      stop();
    }
  }
  ~NodeExporter() { stop(); }
  NodeExporter(const NodeExporter&) = delete;
  NodeExporter& operator=(const NodeExporter&) = delete;
  int port() const { return port_; }

 private:
  void stop() {
    // Besides making a second call harmless, this keeps kill from getting 0 or -1, which would
    // signal the whole process group or every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The child to end and reap, or -1 when there is none; copying is deleted because two owners
  // would both stop it.
  pid_t pid_ = -1;
  int port_ = -1;
};

class MetricsEndToEndTest : public FixedTreeTest {
 protected:
  void SetUp() override {
    FixedTreeTest::SetUp();
    // GTEST_SKIP in the base's SetUp returns from that function alone, so the skip must be looked
    // at here before going on.
    if (IsSkipped()) return;
    if (!have_program("promtool")) GTEST_SKIP() << "promtool is needed (scripts/test.sh installs prometheus)";
  }
  std::string metrics_path() const { return metrics_dir_.file("scanreport.prom"); }
  ProcessResult promtool_check(const std::string& file) {
    // promtool reads the metrics from standard input, hence the shell's redirection. The path is
    // passed as $0 rather than pasted into the script, so it needs no quoting.
    return run_process({"sh", "-c", "promtool check metrics < \"$0\"", file});
  }

  TempDir metrics_dir_;
};

// Twelve viruses with counts 12 down to 1, so that the top ten is plain,
// under names to escape: the exporter's label texts are written by hand.
struct Virus {
  std::string name;
  std::string label;  // as the exposition writes it
};
// The order matters: the entry at index v gets 12 - v infected lines, and the first ten are the
// ones expected in the metrics. A quote and a backslash gain a backslash, tab and carriage return
// stay, and each byte that isn't part of valid UTF-8 becomes U+FFFD, written ef bf bd; the cut-off
// sequence e2 82 therefore gives two.
const std::vector<Virus> Viruses = {
    {"Plain.A", "Plain.A"},
    {"Quote\"d", "Quote\\\"d"},
    {"Back\\slash", "Back\\\\slash"},
    {"Bad\xff\xfeUtf", "Bad\xef\xbf\xbd\xef\xbf\xbdUtf"},
    {"Caf\xc3\xa9", "Caf\xc3\xa9"},
    {"Smile\xf0\x9f\x98\x80", "Smile\xf0\x9f\x98\x80"},
    {"Tab\tCr\r", "Tab\tCr\r"},
    {"Brace}{x=\"y\"", "Brace}{x=\\\"y\\\""},
    {"Cut\xe2\x82", "Cut\xef\xbf\xbd\xef\xbf\xbd"},
    {"Ten", "Ten"},
    {"Eleven", "Eleven"},
    {"Twelve", "Twelve"},
};

// Gives 12 + 11 + ... + 1 = 78 infected lines. The running line number goes round the four
// actions, for 20, 20, 19 and 19 lines, and makes each path its own.
std::string virus_log() {
  std::string log;
  const char* actions[] = {"QUARANTINED", "DELETED", "ACCESS DENIED", "ACTION ERROR"};
  int line = 0;
  for (std::size_t v = 0; v < Viruses.size(); ++v) {
    for (std::size_t n = 0; n < Viruses.size() - v; ++n, ++line) {
      log += "1,,12-03-2010,,10:00:00,,pc" + std::to_string(line % 3) + ",,10.0.0.1,,INFECTED,," + actions[line % 4] +
             ",," + Viruses[v].name + ",,/f/" + std::to_string(line) + ",,/q/" + std::to_string(line) + "\n";
    }
  }
  // A cured file's virus counts too: Twelve ties with Eleven, both out of the top ten.
  for (const char* result : {"CLEAN,,", "CLEAN,,", "CURED,,Twelve,,", "ERROR,,cannot open,,",
                             "EXCLUDED,,excluded by rule,,"}) {
    log += "1,,12-03-2010,,11:00:00,,pc9,,10.0.0.9,," + std::string(result) + "/g/" + std::to_string(line++) + "\n";
  }
  return log;
}

TEST_F(MetricsEndToEndTest, NodeExporterServesTheDaysValuesOfItsSummaryText) {
  if (!have_program("prometheus-node-exporter")) {
    GTEST_SKIP() << "prometheus-node-exporter is needed (scripts/test.sh installs it)";
  }
  make_day_dir("20100312");
  run_quietly({scanreport_binary(), "--metrics-file", metrics_path(), write_log(virus_log()), "20100312"});
  const ProcessResult checked = promtool_check(metrics_path());
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  // The file stands alone, so no temporary file stays behind after the run.
  EXPECT_EQ(list_dir(metrics_dir_.path()), std::vector<std::string>{"scanreport.prom"});

  NodeExporter exporter(metrics_dir_.path());
  ASSERT_GT(exporter.port(), 0) << "the node exporter did not start";
  const std::map<std::string, double> served = scanreport_samples(http_get(exporter.port(), "/metrics"));

  const std::string summary = read_file(traffic_file("20100312", "summary.txt"));
  const std::map<std::string, long> outcomes = section_entries(summary, "[Summary]");
  std::map<std::string, double> wanted;
  for (const auto& [outcome, count] : outcomes) wanted["scanreport_day_files{outcome=\"" + outcome + "\"}"] = count;
  // Infected is the sum of the four outcomes an INFECTED line can have in this log, 20 + 20 + 19 +
  // 19 = 78 by its lines.
  wanted["scanreport_day_files{outcome=\"infected\"}"] =
      outcomes.at("quarantined") + outcomes.at("deleted") + outcomes.at("denied") + outcomes.at("acterror");
  const std::map<std::string, long> viruses = section_entries(summary, "[Top 10 Virus]");
  // Despite its header the section lists all twelve names, while the metrics carry ten; the
  // comparison of whole maps below fails if Eleven or Twelve is served as well.
  ASSERT_EQ(viruses.size(), Viruses.size()) << section_text(summary, "[Top 10 Virus]");
  for (std::size_t v = 0; v < 10; ++v) {
    wanted["scanreport_day_virus_files{virus=\"" + Viruses[v].label + "\"}"] = viruses.at(Viruses[v].name);
  }
  // The zeros hold the places of values that differ by run or zone. The series must still be
  // there, and are checked by value further down where that is possible.
  wanted["scanreport_day_start_timestamp_seconds"] = 0;
  for (const char* run : {"scanreport_run_end_timestamp_seconds", "scanreport_run_success",
                          "scanreport_run_duration_seconds", "scanreport_run_failed_day_reports"}) {
    wanted[run] = 0;
  }
  // A copy, so that served keeps the real times for the checks after the comparison.
  std::map<std::string, double> compared = served;
  for (const char* varies : {"scanreport_day_start_timestamp_seconds", "scanreport_run_end_timestamp_seconds",
                             "scanreport_run_duration_seconds"}) {
    // Must come before the assignment, which would create a missing entry and so hide that the
    // series was not served.
    ASSERT_EQ(compared.count(varies), 1u) << varies;
    compared[varies] = 0;
  }
  // Replaces the 0 set in the loop above; the 0 for failed day reports stays and is compared as a
  // real value.
  wanted["scanreport_run_success"] = 1;
  EXPECT_EQ(compared, wanted);
  EXPECT_EQ(outcomes.at("clean"), 2);
  // Rules out the reported day's own time: March 2010 is about 1.27e9 seconds, well below this
  // bound.
  EXPECT_GT(served.at("scanreport_run_end_timestamp_seconds"), 1.7e9);

  // A day's start is its local midnight: 12 March 2010 in the run's zone.
  std::tm midnight{};
  // Years count from 1900 and months from 0, so 110 and 2 mean March 2010; -1 leaves it to mktime
  // whether summer time applies.
  midnight.tm_year = 110;
  midnight.tm_mon = 2;
  midnight.tm_mday = 12;
  midnight.tm_isdst = -1;
  EXPECT_EQ(served.at("scanreport_day_start_timestamp_seconds"), static_cast<double>(std::mktime(&midnight)));
}

// A run that fails still rewrites the file: no day, success 0.
TEST_F(MetricsEndToEndTest, FailedRunsAndDaysWithoutLinesRewriteTheFile) {
  make_day_dir("20100312");
  // The only line is of the 11th, so a report on the 12th has nothing to count, yet succeeds and
  // writes zeros instead of leaving the series out.
  const std::string log = write_log("1,,11-03-2010,,10:00:00,,pc1,,10.0.0.1,,CLEAN,,/a\n");
  run_quietly({scanreport_binary(), "--metrics-file", metrics_path(), log, "20100312"});
  std::string text = read_file(metrics_path());
  EXPECT_NE(text.find("scanreport_day_files{outcome=\"clean\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("scanreport_run_success 1\n"), std::string::npos) << text;

  // The 13th has no directory, so its report can't be written. The day samples of the run before
  // must be gone too, which shows that the file is replaced and not added to.
  const ProcessResult failed = run({"--metrics-file", metrics_path(), log, "20100313"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Cannot write report file /opt/Vantorelle/var/www/htdocs/norvi/traffic/20100313/report.php\n");
  text = read_file(metrics_path());
  EXPECT_EQ(text.find("scanreport_day_files"), std::string::npos) << text;
  EXPECT_NE(text.find("scanreport_run_success 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("scanreport_run_failed_day_reports 1\n"), std::string::npos) << text;
  const ProcessResult checked = promtool_check(metrics_path());
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

  // --each-day tells of its newest day reported.
  run_quietly({scanreport_binary(), "--metrics-file", metrics_path(), "--each-day", log, "20100310", "20100312"});
  text = read_file(metrics_path());
  EXPECT_NE(text.find("scanreport_day_files{outcome=\"clean\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("scanreport_run_success 1\n"), std::string::npos) << text;
  // The two ranges together single out the newest day: up to the 12th a sum over the range would
  // give 1 where 0 is wanted, and up to the 11th its first day would give 0 where 1 is wanted.
  run_quietly({scanreport_binary(), "--metrics-file", metrics_path(), "--each-day", log, "20100310", "20100311"});
  text = read_file(metrics_path());
  EXPECT_NE(text.find("scanreport_day_files{outcome=\"clean\"} 1\n"), std::string::npos) << text;

  // The day itself can be reported here; the metrics file alone is enough to make the run exit
  // with 1.
  const ProcessResult unwritable = run({"--metrics-file", "/no/such/dir/scanreport.prom", log, "20100312"});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "Cannot write report file /no/such/dir/scanreport.prom\n");
}

// Names that differ only in bytes that are not UTF-8 give one label value:
// one series, of their sum, as the exposition allows no two alike.
TEST_F(MetricsEndToEndTest, VirusesAlikeOnceMadeUtf8AreOneSeries) {
  make_day_dir("20100312");
  std::string log;
  for (const char* virus : {"V\xff", "V\xfe", "V\xfe", "W"}) {
    log += "1,,12-03-2010,,10:00:00,,pc1,,10.0.0.1,,INFECTED,,QUARANTINED,," + std::string(virus) + ",,/a,,/q/a\n";
  }
  run_quietly({scanreport_binary(), "--metrics-file", metrics_path(), write_log(log), "20100312"});
  const std::string text = read_file(metrics_path());
  // V\xff occurs once and V\xfe twice, and both become V with U+FFFD, so the one series has 1 + 2
  // = 3 and comes before W with 1.
  EXPECT_NE(text.find("\nscanreport_day_virus_files{virus=\"V\xef\xbf\xbd\"} 3\nscanreport_day_virus_files{virus=\"W\"} 1\n"),
            std::string::npos)
      << text;
  const ProcessResult checked = promtool_check(metrics_path());
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

// The collector reads every *.prom of its directory while runs replace the
// file: each one it can see is whole.
TEST_F(MetricsEndToEndTest, AReaderNeverSeesAPartialFileDuringAThousandRuns) {
  make_day_dir("20100312");
  const std::string log = write_log("1,,12-03-2010,,10:00:00,,pc1,,10.0.0.1,,INFECTED,,QUARANTINED,,V,,/a,,/q/a\n");
  // Memory under the day and the metrics, so that a thousand runs' syncs
  // cost nothing; the reader sees the metrics' directory from outside.
  RunOptions in_memory;
  // 16 << 20 bytes are 16 MiB, mounted over the day's directory.
  in_memory.tmpfs.push_back(TmpfsMount{std::string(Traffic) + "20100312", std::size_t{16} << 20});
  std::string shared = "/dev/shm/scanreport-metrics-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so shared holds the real path only from
  // here on.
  ASSERT_NE(::mkdtemp(shared.data()), nullptr);
  // Removes the directory however the test ends, since no TempDir owns it.
  const struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove_all(path); }
  } removed{shared};
  const std::string metrics = shared + "/scanreport.prom";
  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::atomic<long> partial{0};
  // A plain string is enough: the reader thread alone writes it, for the first bad file, and the
  // test reads it after the join.
  std::string seen_wrong;
  // No ASSERT may stand between here and the join: its early return would destroy a thread still
  // joinable, which ends the whole process.
  std::thread reader([&] {
    while (!done) {
      for (const std::string& name : list_dir(shared)) {
        // Temporary files under other names may be seen half written, as the collector doesn't
        // read them; one ending in .prom counts as wrong below.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".prom") != 0) continue;
        const std::string text = read_file((shared + "/" + name));
        if (text.empty() && !file_exists((shared + "/" + name))) continue;  // renamed away meanwhile
        ++reads;
        const bool whole = name == "scanreport.prom" && text.size() > 1 && text.back() == '\n' &&
                           text.find("\nscanreport_run_failed_day_reports 0\n") != std::string::npos;
        if (!whole && partial++ == 0) seen_wrong = name + ": " + text.substr(0, 200);
      }
    }
  });
  // The loop stops at the first run that fails, so status 0 means that all thousand succeeded.
  const ProcessResult runs = run_program(
      {"sh", "-c", "i=0; while [ $i -lt 1000 ]; do \"$0\" --metrics-file \"$1\" \"$2\" 20100312 || exit 1; i=$((i+1)); done",
       scanreport_binary(), metrics, log},
      in_memory);
  done = true;
  reader.join();
  EXPECT_EQ(runs.status, 0) << runs.err;
  // Without a single read, a count of no partial files would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(partial.load(), 0) << seen_wrong;
  EXPECT_EQ(list_dir(shared), std::vector<std::string>{"scanreport.prom"});
}

TEST_F(MetricsEndToEndTest, ShippedAlertRulesFireAndStayQuietAsTheirTestsSay) {
  const std::string rules = std::string(SCANREPORT_SOURCE_DIR) + "/packaging/scanreport.rules.yml";
  const ProcessResult checked = run_process({"promtool", "check", "rules", rules});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  // The 3 and the host come from the test's input: the series' value at 1h and its instance label.
  const std::string infected_annotations =
      "            exp_annotations:\n"
      "              summary: Infected files on the newest day scanreport reported\n"
      "              description: \"3 infected files on host; see the day's summary page.\"\n";
  const std::string no_run_annotations =
      "            exp_annotations:\n"
      "              summary: No successful scanreport run for more than 26 hours\n"
      "              description: \"The daily job on host has not reported the scan log; see journalctl -u "
      "scanreport-daily.\"\n";
  TempDir dir;
  // In the series notation 0x30 is a value and 30 repeats, and 0+3600x30 rises by 3600 at each of
  // 30 steps. With samples an hour apart, the last success is at 0h in the second test, so 25h is
  // quiet and 27h fires around the limit of 26 hours. In the third the end time stays at 7200, or
  // 2h, so the same two ages fall at 27h and 29h.
  write_file(dir.file("rules_test.yml"),
             "rule_files:\n  - " + rules +
                 "\nevaluation_interval: 1m\ntests:\n"
                 // An infection on the newest day, then a clean day.
                 "  - interval: 1h\n"
                 "    input_series:\n"
                 "      - series: 'scanreport_day_files{outcome=\"infected\", instance=\"host\"}'\n"
                 "        values: '0 3 0'\n"
                 "    alert_rule_test:\n"
                 "      - eval_time: 0h\n        alertname: ScanreportInfectedFiles\n        exp_alerts: []\n"
                 "      - eval_time: 1h\n        alertname: ScanreportInfectedFiles\n        exp_alerts:\n"
                 "          - exp_labels: {severity: warning, outcome: infected, instance: host}\n" +
                 infected_annotations +
                 "      - eval_time: 2h\n        alertname: ScanreportInfectedFiles\n        exp_alerts: []\n"
                 // A run each hour, the first succeeding and all later failing.
                 "  - interval: 1h\n"
                 "    input_series:\n"
                 "      - series: 'scanreport_run_success{instance=\"host\"}'\n"
                 "        values: '1 0x30'\n"
                 "      - series: 'scanreport_run_end_timestamp_seconds{instance=\"host\"}'\n"
                 "        values: '0+3600x30'\n"
                 "    alert_rule_test:\n"
                 "      - eval_time: 25h\n        alertname: ScanreportNoSuccessfulRun\n        exp_alerts: []\n"
                 "      - eval_time: 27h\n        alertname: ScanreportNoSuccessfulRun\n        exp_alerts:\n"
                 "          - exp_labels: {severity: critical, instance: host}\n" +
                 no_run_annotations +
                 // Runs that succeed, then stop: the last one ended at 2h.
                 "  - interval: 1h\n"
                 "    input_series:\n"
                 "      - series: 'scanreport_run_success{instance=\"host\"}'\n"
                 "        values: '1x30'\n"
                 "      - series: 'scanreport_run_end_timestamp_seconds{instance=\"host\"}'\n"
                 "        values: '0 3600 7200x28'\n"
                 "    alert_rule_test:\n"
                 "      - eval_time: 27h\n        alertname: ScanreportNoSuccessfulRun\n        exp_alerts: []\n"
                 "      - eval_time: 29h\n        alertname: ScanreportNoSuccessfulRun\n        exp_alerts:\n"
                 "          - exp_labels: {severity: critical, instance: host}\n" +
                 no_run_annotations);
  // The check above covers only the form of the rules; this evaluates them, and promtool fails if
  // an alert, its labels or its annotations differ from those expected.
  const ProcessResult tested = run_process({"promtool", "test", "rules", dir.file("rules_test.yml")});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
}

}  // namespace
}  // namespace scanreport::testing
