// Faults around a run of the real binary: killed while writing, a full
// disk, logs that cannot be read or change while read, links in the web
// tree. No fault may leave a half-written page or report success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

const std::vector<std::string> DayFiles = {"report.php", "report.txt", "summary.htm", "summary.json", "summary.txt"};

// Lines of 64 bytes, so that appends of whole lines never straddle a page.
constexpr std::size_t LineSize = 64;

std::string log_line(int index) {
  char number[16];
  std::snprintf(number, sizeof number, "%07d", index);
  std::string line = std::string("1,,12-03-2010,,10:15:02,,pc7,,10.0.0.7,,CLEAN,,/f/") + number + "-";
  line.resize(LineSize - 1, 'x');
  return line + "\n";
}

std::string log_lines(int first, int count) {
  std::string content;
  for (int i = first; i < first + count; ++i) content += log_line(i);
  return content;
}

// The row that the line of `index` gives as the row numbered `index`.
std::string expected_row(int index, const std::string& path) {
  return lines({
      std::string("<tr bgcolor='") + (index % 2 == 0 ? "#bbccdd" : "#cfe1fd") + "'>",
      "<td align='left'><input type='checkbox' id='chk_sel_" + std::to_string(index) + "'></td>",
      "<td align='left'>12-03-2010/10:15:02</td>",
      "<td align='left'>pc7[10.0.0.7]</td>",
      "<td align='left' title='" + path + "'>" + path.substr(path.rfind('/') + 1) + "</td>",
      "<td align='left'>CLEAN</td>",
      "<td align='left'>-</td>",
      "<td align='left'>-</td>",
      "<td align='left'>-</td>",
      "</tr>",
  });
}

// The rows that the first `count` lines of log_lines give.
std::string expected_rows(int count) {
  std::string rows;
  for (int i = 0; i < count; ++i) {
    const std::string line = log_line(i);
    rows += expected_row(i, line.substr(line.find(",,/") + 2, LineSize - 1 - (line.find(",,/") + 2)));
  }
  return rows;
}

const std::string QuarantineLine =
    "1,,12-03-2010,,10:16:00,,pc8,,10.0.0.8,,INFECTED,,QUARANTINED,,Test.Virus.A,,/home/u/b.exe,,/var/quar/b.exe\n";

// A report form: its arguments before the log and after it, and its files.
struct Form {
  const char* name;
  std::vector<std::string> before_log;
  std::vector<std::string> after_log;
  std::vector<std::string> files;
  std::string message_dir;  // the day's directory as messages name it
};

const std::vector<Form> DayForms = {
    {"day report", {}, {"20100312"}, DayFiles, "/opt/Vantorelle/var/www/htdocs/norvi/traffic/20100312"},
    {"quarantine", {"Q"}, {"20100312"}, {"quarantine.htm"}, "/opt/Vantorelle/var/www/htdocs/norvi/traffic//20100312"},
};

class FaultsEndToEndTest : public FixedTreeTest {
 protected:
  std::vector<std::string> args(const Form& form, const std::string& log) {
    std::vector<std::string> all = form.before_log;
    all.push_back(log);
    all.insert(all.end(), form.after_log.begin(), form.after_log.end());
    return all;
  }

  // Runs a form successfully on a small log and gives its files' contents.
  std::map<std::string, std::string> earlier_report(const Form& form) {
    make_day_dir("20100312");
    const ProcessResult result = run(args(form, write_log(log_lines(0, 3) + QuarantineLine, "earlier.log")));
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::string> files;
    for (const std::string& name : form.files) files[name] = read_file(traffic_file("20100312", name));
    return files;
  }

  void expect_files(const std::string& dir, const std::map<std::string, std::string>& expected,
                    const std::string& context) {
    for (const auto& [name, content] : expected) {
      EXPECT_EQ(read_file(dir + "/" + name), content) << context << ": " << name;
    }
  }
};

// A writer that feeds a FIFO once the run has opened it, giving up after
// ten seconds so that a failing run cannot hang the test.
int open_fifo_writer(const std::string& fifo) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool write_all(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Ignores SIGPIPE while it lives: a writer whose reader was killed gets
// EPIPE instead of ending the test binary.
class IgnoredSigpipe {
 public:
  IgnoredSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~IgnoredSigpipe() { ::sigaction(SIGPIPE, &previous_, nullptr); }
  IgnoredSigpipe(const IgnoredSigpipe&) = delete;
  IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

 private:
  struct sigaction previous_ {};
};

// The temporaries in `dir`: hidden names that no page links to.
std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& entry : list_dir(dir)) {
    if (entry.find(".tmp-") != std::string::npos) found.push_back(entry);
  }
  return found;
}

// The size of the first temporary of `name` in `dir`, -1 when none is there.
long long temporary_size(const std::string& dir, const std::string& name) {
  for (const std::string& entry : list_dir(dir)) {
    if (entry.rfind("." + name + ".tmp-", 0) != 0) continue;
    struct stat info;
    if (::stat((dir + "/" + entry).c_str(), &info) == 0) return info.st_size;
  }
  return -1;
}

TEST_F(FaultsEndToEndTest, KilledWhileWritingLeavesTheEarlierReportWhole) {
  const IgnoredSigpipe ignored;
  for (const Form& form : DayForms) {
    const std::map<std::string, std::string> earlier = earlier_report(form);
    const std::string day_dir = make_day_dir("20100312");
    const std::string fifo = root_.file("scan.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // A large day through a FIFO that then stays open without more lines:
    // the run has written much of its rows, and waits for the rest.
    std::string day;
    for (int i = 0; i < 8000; ++i) day += i % 2 == 0 ? log_line(i) : QuarantineLine;
    std::atomic<bool> killed{false};
    std::thread writer([&] {
      const int fd = open_fifo_writer(fifo);
      if (fd < 0) return;
      write_all(fd, day);
      while (!killed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::close(fd);
    });
    RunOptions options;
    const std::string written = form.files.size() == 1 ? form.files[0] : "report.txt";
    options.started = [&](pid_t pid) {
      // Waits, for at most twenty seconds, until the rows reach the disk.
      for (int poll = 0; poll < 4000 && temporary_size(day_dir, written) <= 0; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_GT(temporary_size(day_dir, written), 0) << form.name << ": the run has written part of its rows";
      ::kill(pid, SIGKILL);
      killed = true;
    };
    std::vector<std::string> argv{scanreport_binary()};
    for (const std::string& arg : args(form, fifo)) argv.push_back(arg);
    const ProcessResult result = run_program(argv, options);
    killed = true;
    writer.join();
    EXPECT_EQ(result.status, 128 + SIGKILL) << form.name;
    expect_files(day_dir, earlier, form.name);

    // What the killed run leaves besides the report's files are its
    // temporaries: hidden names that no page links to and no later run reads.
    const std::vector<std::string> left = temporaries(day_dir);
    EXPECT_FALSE(left.empty()) << form.name;
    for (const std::string& entry : list_dir(day_dir)) {
      const bool report_name = entry == "quarantine.htm" || std::count(DayFiles.begin(), DayFiles.end(), entry) > 0;
      EXPECT_TRUE(report_name || (entry.rfind(".", 0) == 0 && entry.find(".tmp-") != std::string::npos)) << entry;
    }
    // A later run of the day, holding its directory, removes them and
    // replaces the report (from fewer lines, since the log, beginning
    // with lines of the day before, holds the day whole).
    const std::string day_before = "1,,11-03-2010,,23:00:00,,pc7,,10.0.0.7,,CLEAN,,/f/a\n"
                                   "1,,11-03-2010,,23:30:00,,pc7,,10.0.0.7,,CLEAN,,/f/b\n";
    const ProcessResult again = run(args(form, write_log(day_before + log_lines(0, 2))));
    EXPECT_EQ(again.status, 0) << again.err;
    for (const std::string& entry : left) EXPECT_FALSE(file_exists(day_dir + "/" + entry)) << entry;
    EXPECT_TRUE(temporaries(day_dir).empty()) << form.name;
    if (form.files.size() > 1) {
      EXPECT_EQ(read_file(day_dir + "/report.txt"), expected_rows(2));
    }
  }
}

TEST_F(FaultsEndToEndTest, FullDiskFailsAndLeavesTheEarlierReportWhole) {
  for (const Form& form : DayForms) {
    const std::map<std::string, std::string> earlier = earlier_report(form);
    const std::string saved = root_.file("saved-" + std::to_string(form.before_log.size()));
    const std::string out = root_.file("out-" + std::to_string(form.before_log.size()));
    ::mkdir(saved.c_str(), 0755);
    ::mkdir(out.c_str(), 0755);
    for (const auto& [name, content] : earlier) write_file(saved + "/" + name, content);

    // The day's directory is a 64 KiB disk holding the earlier report; the
    // shell fills it with that report, runs the program, and copies out
    // what the disk holds afterwards. The day is long enough for its rows
    // to be written a chunk at a time where there is more than one
    // processor.
    std::string day;
    for (int i = 0; i < 12000; ++i) day += i % 2 == 0 ? log_line(i) : QuarantineLine;
    const std::string log = write_log(day, "large.log");
    const std::string day_dir = std::string(Traffic) + "20100312";
    // sh -c SCRIPT $0 $1 $2 $3 $4...: the binary, the saved report, the
    // day's directory, the copy, then the program's arguments.
    std::vector<std::string> argv = {"sh", "-c",
            "saved=$1; day=$2; out=$3; shift 3; cp \"$saved\"/* \"$day\"/ || exit 99; "
            "\"$0\" \"$@\"; s=$?; cp -a \"$day\"/. \"$out\"/ || exit 98; exit $s",
            scanreport_binary(), saved, day_dir, out};
    for (const std::string& arg : args(form, log)) argv.push_back(arg);
    RunOptions options;
    options.tmpfs.push_back(TmpfsMount{day_dir, 64 * 1024});
    const ProcessResult result = run_program(argv, options);

    EXPECT_EQ(result.status, 1) << form.name << ": " << result.err;
    // The file named is the first of the report that could not be finished.
    bool names_a_file = false;
    for (const std::string& name : form.files) {
      names_a_file = names_a_file || result.err == "Cannot write report file " + form.message_dir + "/" + name + "\n";
    }
    EXPECT_TRUE(names_a_file) << form.name << ": " << result.err;
    EXPECT_EQ(result.out, "");
    expect_files(out, earlier, form.name);
    EXPECT_EQ(list_dir(out).size(), earlier.size()) << form.name << ": no temporary is left on the full disk";
  }
}

// The run needs root, and root reads every file whatever its mode; a root
// without the capabilities that override file modes cannot read a file of
// mode 000, which setpriv arranges.
TEST_F(FaultsEndToEndTest, LogThatRootCannotReadFailsWithoutTouchingTheReport) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the program as root without its override capabilities";
  const std::vector<std::string> drop = {"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                         "--bounding-set=-dac_override,-dac_read_search"};
  const std::string log = write_log(QuarantineLine, "locked.log");
  ASSERT_EQ(::chmod(log.c_str(), 0), 0);
  std::vector<std::string> probe = drop;
  probe.insert(probe.end(), {"cat", log});
  const ProcessResult probed = run_program(probe);
  if (probed.status == 0 || probed.err.find("Permission denied") == std::string::npos) {
    GTEST_SKIP() << "setpriv cannot drop the override capabilities here: " << probed.err;
  }
  for (const Form& form : DayForms) {
    const std::map<std::string, std::string> earlier = earlier_report(form);
    std::vector<std::string> argv = drop;
    argv.push_back(scanreport_binary());
    for (const std::string& arg : args(form, log)) argv.push_back(arg);
    const ProcessResult result = run_program(argv);
    EXPECT_EQ(result.status, 1) << form.name;
    EXPECT_EQ(result.err, "Report file (" + log + ") missing or permission denied\n") << form.name;
    expect_files(make_day_dir("20100312"), earlier, form.name);
    EXPECT_TRUE(temporaries(make_day_dir("20100312")).empty()) << form.name;
  }
}

// /proc/self/mem opens for reading, and its first read fails: a log whose
// reading fails after it opened.
TEST_F(FaultsEndToEndTest, LogWhoseReadFailsFailsWithoutTouchingTheReport) {
  for (const Form& form : DayForms) {
    const std::map<std::string, std::string> earlier = earlier_report(form);
    const ProcessResult result = run(args(form, "/proc/self/mem"));
    EXPECT_EQ(result.status, 1) << form.name;
    EXPECT_EQ(result.err, "Report file (/proc/self/mem) missing or permission denied\n") << form.name;
    expect_files(make_day_dir("20100312"), earlier, form.name);
    EXPECT_TRUE(temporaries(make_day_dir("20100312")).empty()) << form.name;
  }
}

TEST_F(FaultsEndToEndTest, FifoWriterGoingAwayMidLineEndsTheDayThere) {
  struct Case {
    const char* what;
    std::string last;   // the start of a line, where the writer goes away
    std::string rows;   // the rows the day gets
  };
  const std::string cut_path = log_line(3).substr(0, 55);
  const std::vector<Case> cases = {
      {"cut inside the date", "1,,12-03-20", expected_rows(3)},
      {"cut inside the path", cut_path, expected_rows(3) + expected_row(3, cut_path.substr(cut_path.find(",,/") + 2))},
  };
  make_day_dir("20100312");
  for (const Case& c : cases) {
    const std::string fifo = root_.file("scan.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = open_fifo_writer(fifo);
      if (fd < 0) return;
      write_all(fd, log_lines(0, 3) + c.last);
      ::close(fd);
    });
    const ProcessResult result = run({fifo, "20100312"});
    writer.join();
    EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
    EXPECT_EQ(read_file(traffic_file("20100312", "report.txt")), c.rows) << c.what;
    EXPECT_NE(read_file(traffic_file("20100312", "summary.txt")).find("[Top 10 Client]\npc7[10.0.0.7]="),
              std::string::npos)
        << c.what;
  }
}

// Lines appended while the run reads: the report is that of the lines the
// log held at some moment, every row whole.
TEST_F(FaultsEndToEndTest, LogGrowingWhileReadGivesTheReportOfAPrefix) {
  make_day_dir("20100312");
  constexpr int Initial = 20000;
  constexpr int MostAppended = 200000;
  const std::string log = write_log(log_lines(0, Initial));
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<int> appended{0};
  std::thread appender([&] {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    while (!started && !done) std::this_thread::yield();
    for (int i = Initial; i < Initial + MostAppended && !done; ++i) {
      if (!write_all(fd, log_line(i))) break;
      ++appended;
    }
    ::close(fd);
  });
  RunOptions options;
  options.started = [&](pid_t) { started = true; };
  const ProcessResult result = run_program({scanreport_binary(), log, "20100312"}, options);
  done = true;
  appender.join();
  EXPECT_EQ(result.status, 0) << result.err;

  const std::string txt = read_file(traffic_file("20100312", "report.txt"));
  const int total = Initial + appended;
  const std::string all_rows = expected_rows(total);
  ASSERT_EQ(all_rows.compare(0, txt.size(), txt), 0) << "the rows are those of the log's first lines";
  int rows = 0;
  for (std::size_t p = txt.find("</tr>\n"); p != std::string::npos; p = txt.find("</tr>\n", p + 1)) ++rows;
  EXPECT_GE(rows, Initial);
  EXPECT_EQ(txt, expected_rows(rows)) << "only whole rows";
  EXPECT_NE(read_file(traffic_file("20100312", "summary.txt"))
                .find("[Top 10 Client]\npc7[10.0.0.7]=" + std::to_string(rows) + "\n"),
            std::string::npos);
}

// The web tree is root's: a day's directory that root's administrator made
// a symbolic link to a directory elsewhere is followed, and the report goes
// there, the link staying as it was.
TEST_F(FaultsEndToEndTest, DayDirectoryThatIsALinkIsFollowed) {
  const std::string elsewhere = root_.file("elsewhere");
  ::mkdir(elsewhere.c_str(), 0755);
  ASSERT_EQ(::symlink(elsewhere.c_str(), root_.file("web/traffic/20100312").c_str()), 0);
  for (const Form& form : DayForms) {
    const ProcessResult result = run(args(form, write_log(log_lines(0, 3))));
    EXPECT_EQ(result.status, 0) << form.name << ": " << result.err;
    for (const std::string& name : form.files) {
      struct stat info;
      ASSERT_EQ(::lstat((elsewhere + "/" + name).c_str(), &info), 0) << name;
      EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    }
    struct stat link;
    ASSERT_EQ(::lstat(root_.file("web/traffic/20100312").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
  }
  EXPECT_EQ(read_file(elsewhere + "/report.txt"), expected_rows(3));
  EXPECT_EQ(list_dir(elsewhere).size(), DayFiles.size() + 1) << "no temporary is left behind";
}

// A symbolic link planted at a report file's name is replaced by the file;
// what it pointed to stays untouched. (The quarantine page has its own test.)
TEST_F(FaultsEndToEndTest, LinksPlantedAtReportNamesAreReplacedNotFollowed) {
  struct Case {
    const char* what;
    std::string dir;
    std::vector<std::string> dates;
  };
  make_day_dir("20100312");
  const std::vector<Case> cases = {
      {"day", root_.file("web/traffic/20100312"), {"20100312"}},
      {"span", root_.file("web/range"), {"20100311", "20100313"}},
  };
  for (const Case& c : cases) {
    for (const std::string& name : DayFiles) {
      const std::string victim = root_.file(std::string("victim-") + c.what + "-" + name);
      write_file(victim, "do not touch\n");
      ::unlink((c.dir + "/" + name).c_str());
      ASSERT_EQ(::symlink(victim.c_str(), (c.dir + "/" + name).c_str()), 0);
    }
    std::vector<std::string> argv{write_log(log_lines(0, 3))};
    argv.insert(argv.end(), c.dates.begin(), c.dates.end());
    const ProcessResult result = run(argv);
    EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
    for (const std::string& name : DayFiles) {
      struct stat info;
      ASSERT_EQ(::lstat((c.dir + "/" + name).c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what << ": " << name;
      EXPECT_EQ(read_file(root_.file(std::string("victim-") + c.what + "-" + name)), "do not touch\n")
          << c.what << ": " << name;
    }
    EXPECT_NE(read_file(c.dir + "/summary.txt").find("pc7[10.0.0.7]=3\n"), std::string::npos) << c.what;
  }
}

// A span reads each day's summary text file. One that is no regular file (a
// FIFO, which would block its opening until a writer comes) adds nothing,
// like a day without one. A watchdog ends a run that blocks all the same.
TEST_F(FaultsEndToEndTest, SpanPassesOverASummaryThatIsNoRegularFile) {
  make_day_dir("20100312");
  make_day_dir("20100313");
  const std::string log = write_log(log_lines(0, 3));
  ASSERT_EQ(run({log, "20100312"}).status, 0);
  ASSERT_EQ(::mkfifo(traffic_file("20100313", "summary.txt").c_str(), 0600), 0);

  std::atomic<bool> finished{false};
  std::thread watchdog;
  RunOptions options;
  options.started = [&](pid_t pid) {
    watchdog = std::thread([&finished, pid] {
      for (int poll = 0; poll < 3000 && !finished; ++poll) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!finished) ::kill(pid, SIGKILL);
    });
  };
  const ProcessResult result = run_program({scanreport_binary(), log, "20100312", "20100313"}, options);
  finished = true;
  if (watchdog.joinable()) watchdog.join();
  EXPECT_EQ(result.status, 0) << "the span must not wait on the FIFO: " << result.err;
  EXPECT_EQ(read_file(range_file("summary.txt")), read_file(traffic_file("20100312", "summary.txt")));
}

}  // namespace
}  // namespace scanreport::testing
