// The shipped service under a real systemd: systemd runs as PID 1 of a new
// PID and mount namespace, with tmpfs over /run, /tmp, /var/tmp and
// /var/log/journal, a target of the test's own and the units under test
// without default dependencies, so that nothing of the host is touched (no
// sysinit.target, whose tmpfiles would empty the shared /tmp). The tests
// start scanreport-daily.service there and read what it did.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

constexpr const char* Systemd = "/lib/systemd/systemd";
constexpr const char* Target = "scanreport-test.target";
constexpr const char* Service = "scanreport-daily.service";

// A local day `days_back` days before today, as "yyyymmdd" or, with
// `log_form`, as the log writes it.
std::string local_day(int days_back, bool log_form = false) {
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  ::localtime_r(&now, &day);
  day.tm_mday -= days_back;
  day.tm_hour = 12;
  day.tm_isdst = -1;
  const std::time_t noon = std::mktime(&day);
  ::localtime_r(&noon, &day);
  char text[16];
  std::strftime(text, sizeof text, log_form ? "%d-%m-%Y" : "%Y%m%d", &day);
  return text;
}

// Sets up the namespace and ends in systemd. Arguments: the directory of
// the files to copy to /run/test, and the web tree to bind onto the fixed
// one. Every mount comes before systemd starts, and all are the
// namespace's own.
constexpr const char* BootScript = R"(set -eu
files=$1
web=$2
cgroup=$3
# systemd takes the cgroups it starts in as its root: a fresh one in each
# hierarchy, so that instances side by side never meet there.
while IFS=: read -r id controllers path; do
  case $controllers in
    '') dir=/sys/fs/cgroup/unified; [ -d $dir ] || dir=/sys/fs/cgroup ;;
    name=systemd) dir=/sys/fs/cgroup/systemd ;;
    *) dir=/sys/fs/cgroup/$controllers ;;
  esac
  if [ -d "$dir$path" ] && mkdir "$dir${path%/}/$cgroup" 2>/dev/null; then
    echo $$ > "$dir${path%/}/$cgroup/cgroup.procs" || true
  fi
done < /proc/self/cgroup
mount --make-rprivate /
mount -t tmpfs -o mode=0755 tmpfs /opt
mkdir -p /opt/Vantorelle/var/www/htdocs/norvi
mount --bind "$web" /opt/Vantorelle/var/www/htdocs/norvi
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/test/bin /run/test/libexec/scanreport /run/systemd/system
cp "$files/scanreport" /run/test/bin/scanreport
cp "$files/daily" /run/test/libexec/scanreport/daily
cp "$files/scan.log" /run/test/scan.log
chmod 0755 /run/test/bin/scanreport /run/test/libexec/scanreport/daily
mkfifo -m 0600 /run/test/never-written
units=/run/systemd/system
cp "$files/scanreport-daily.service" $units/
printf '[Unit]\nDescription=scanreport under test\nDefaultDependencies=no\nWants=systemd-journald.socket systemd-journald.service\n' > $units/scanreport-test.target
mkdir $units/scanreport-daily.service.d
printf '[Unit]\nDefaultDependencies=no\n' > $units/scanreport-daily.service.d/no-default-dependencies.conf
for unit in systemd-tmpfiles-setup.service systemd-tmpfiles-setup-dev.service systemd-sysctl.service \
            systemd-binfmt.service systemd-modules-load.service; do
  ln -s /dev/null $units/$unit
done
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=1777 tmpfs /var/tmp
mkdir -p /var/log/journal
mount -t tmpfs -o mode=2755 tmpfs /var/log/journal
# The job's paths, as the package installs them.
mount --bind /run/test/libexec /usr/libexec
mount --bind /run/test/bin /usr/local/bin
exec /lib/systemd/systemd --system --unit=scanreport-test.target
)";

class SystemdServiceTest : public FixedTreeTest {
 protected:
  void SetUp() override {
    FixedTreeTest::SetUp();
    if (IsSkipped()) return;
    for (const char* program : {"unshare", "nsenter", "systemctl", "journalctl", "systemd-analyze"}) {
      if (!have_program(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (::access(Systemd, X_OK) != 0) GTEST_SKIP() << Systemd << " is not installed";
    std::string log;
    for (int back = 4; back >= 0; --back) {
      log += "1,," + local_day(back, true) + ",,10:00:00,,pc1,,10.0.0.1,,INFECTED,,QUARANTINED,,Eicar,,/a,,/q/a\n";
    }
    write_file(files_.file("scan.log"), log);
    write_file(files_.file("boot.sh"), BootScript);
    copy(scanreport_binary(), files_.file("scanreport"));
    copy(std::string(SCANREPORT_SOURCE_DIR) + "/packaging/scanreport-daily", files_.file("daily"));
    copy(std::string(SCANREPORT_SOURCE_DIR) + "/packaging/scanreport-daily.service",
         files_.file("scanreport-daily.service"));
    std::string why;
    if (!boot(why)) GTEST_SKIP() << "cannot run systemd as PID 1 of a new PID and mount namespace here: " << why;
  }

  void TearDown() override { shut_down(); }

  ~SystemdServiceTest() override { shut_down(); }

  // systemctl, journalctl or systemd-analyze inside the namespace.
  ProcessResult inside(std::vector<std::string> argv) {
    std::vector<std::string> command{"nsenter", "-t", std::to_string(systemd_), "-m", "-p"};
    command.insert(command.end(), argv.begin(), argv.end());
    return run_process(command);
  }

  // Settings of the service under test, as a drop-in, loaded at once.
  void set_service(const std::string& settings) {
#ifdef SCANREPORT_SANITIZED
    // The leak check stops the process's threads with ptrace, which the
    // service's system call filter denies.
    const std::string sanitizer = "Environment=ASAN_OPTIONS=detect_leaks=0\n";
#else
    const std::string sanitizer;
#endif
    const ProcessResult written = inside(
        {"sh", "-c", "printf '%s' \"$0\" > /run/systemd/system/scanreport-daily.service.d/test-settings.conf",
         "[Service]\n" + settings + sanitizer});
    ASSERT_EQ(written.status, 0) << written.err;
    const ProcessResult reloaded = inside({"systemctl", "daemon-reload"});
    ASSERT_EQ(reloaded.status, 0) << reloaded.err;
    inside({"systemctl", "reset-failed"});
  }

  // The job's own lines in the journal (not systemd's about the unit), at
  // `priority` (0 to 7) alone. The journal names them by the job's name.
  std::string journal_at(int priority) {
    inside({"journalctl", "--sync"});
    const std::string level = std::to_string(priority);
    return inside({"journalctl", "--no-pager", "-o", "cat", "-u", Service, "-t", "daily", "-p", level + ".." + level})
        .out;
  }

  pid_t systemd_ = -1;

 private:
  static void copy(const std::string& from, const std::string& to) { write_file(to, read_file(from)); }

  bool boot(std::string& why) {
    const std::string out = files_.file("boot.out");
    cgroup_ = "scanreport-test-" + std::to_string(::getpid()) + "-" + std::to_string(++instances_);
    unshare_ = ::fork();
    if (unshare_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      const int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      const std::string script = files_.file("boot.sh");
      const std::string web = root_.file("web");
      const std::string files = files_.path();
      ::execlp("unshare", "unshare", "--pid", "--fork", "--mount-proc", "--mount", "sh", script.c_str(), files.c_str(),
               web.c_str(), cgroup_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (unshare_ < 0) return false;
    // The forked child of unshare becomes systemd.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (systemd_ < 0) {
        std::ifstream children("/proc/" + std::to_string(unshare_) + "/task/" + std::to_string(unshare_) + "/children");
        pid_t child = -1;
        if (children >> child) systemd_ = child;
      }
      if (::waitpid(unshare_, nullptr, WNOHANG) == unshare_) {
        unshare_ = -1;
        systemd_ = -1;
        why = read_file(out);
        return false;
      }
      if (systemd_ > 0) {
        const std::string state = inside({"systemctl", "is-system-running"}).out;
        if (state == "running\n" || state == "degraded\n") return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = "it did not come up within 30 s: " + read_file(out);
    shut_down();
    return false;
  }

  // Powers the instance off, and kills it by its pid when it does not end.
  void shut_down() {
    if (unshare_ <= 0) return;
    if (systemd_ > 0) inside({"systemctl", "poweroff", "--no-block"});
    for (int waited = 0; waited < 100; ++waited) {
      if (::waitpid(unshare_, nullptr, WNOHANG) == unshare_) {
        unshare_ = -1;
        remove_cgroups();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Killing PID 1 of the namespace ends every process in it.
    if (systemd_ > 0) ::kill(systemd_, SIGKILL);
    ::kill(unshare_, SIGKILL);
    ::waitpid(unshare_, nullptr, 0);
    unshare_ = -1;
    remove_cgroups();
  }

  // The instance's cgroups, emptied once it ended, deepest first.
  void remove_cgroups() {
    if (cgroup_.empty()) return;
    run_process({"find", "/sys/fs/cgroup", "-depth", "-type", "d", "-path", "*/" + cgroup_ + "*", "-exec", "rmdir",
                 "{}", ";"});
  }

  TempDir files_;
  pid_t unshare_ = -1;
  std::string cgroup_;
  inline static int instances_ = 0;
};

// Started as its timer starts it, on a configured log, the service writes
// the days it is set to, and its sandbox leaves it working.
TEST_F(SystemdServiceTest, TheServiceWritesTheConfiguredDays) {
  set_service("Environment=SCANREPORT_LOG=/run/test/scan.log SCANREPORT_DAYS=3\n");
  const ProcessResult started = inside({"systemctl", "start", Service});
  ASSERT_EQ(started.status, 0) << started.err << inside({"journalctl", "--no-pager", "-u", Service}).out;
  std::vector<std::string> reported;
  for (int back = 3; back >= 1; --back) reported.push_back(local_day(back));
  EXPECT_EQ(list_dir(root_.file("web/traffic")), reported);
  for (const std::string& day : reported) {
    EXPECT_EQ(list_dir(root_.file("web/traffic/" + day)),
              (std::vector<std::string>{"quarantine.htm", "report.php", "report.txt", "summary.htm", "summary.json", "summary.txt"}))
        << day;
    EXPECT_NE(read_file(traffic_file(day, "quarantine.htm")).find("chk_sel_1"), std::string::npos) << day;
    struct stat status;
    ASSERT_EQ(::stat(traffic_file(day, "report.php").c_str(), &status), 0);
    // The service's umask is 0077; the web server still reads the pages.
    EXPECT_EQ(status.st_mode & 07777, 0644u) << day;
  }
  const ProcessResult failed = inside({"systemctl", "--failed", "--no-legend", "--plain"});
  EXPECT_EQ(failed.out.find(Service), std::string::npos) << failed.out;
  // The lock directory is root's alone, and kept for the runs from the console.
  EXPECT_EQ(inside({"stat", "-c", "%a %U", "/run/lock/scanreport"}).out, "700 root\n");

  // The running unit, as systemd itself rates its sandbox.
  const ProcessResult rated = inside({"systemd-analyze", "security", "--no-pager", Service});
  const std::string overall = std::string("Overall exposure level for ") + Service + ": ";
  const std::size_t at = rated.out.find(overall);
  ASSERT_NE(at, std::string::npos) << rated.out << rated.err;
  EXPECT_LE(std::stod(rated.out.substr(at + overall.size())), 2.0) << rated.out;
}

// Messages reach the journal at their priorities: the notice of a job not
// yet set, and the program's error, which fails the unit.
TEST_F(SystemdServiceTest, MessagesCarryTheirPrioritiesAndAFailureShows) {
  set_service("Environment=SCANREPORT_LOG=\n");
  ASSERT_EQ(inside({"systemctl", "start", Service}).status, 0);
  EXPECT_NE(journal_at(5).find("scanreport-daily: no scan log set"), std::string::npos) << journal_at(5);
  EXPECT_EQ(journal_at(3), "");

  set_service("Environment=SCANREPORT_LOG=/no/such/log\n");
  EXPECT_NE(inside({"systemctl", "start", Service}).status, 0);
  EXPECT_EQ(journal_at(3), "Report file (/no/such/log) missing or permission denied\n");
  const ProcessResult failed = inside({"systemctl", "--failed", "--no-legend", "--plain"});
  EXPECT_NE(failed.out.find(Service), std::string::npos) << failed.out;
  EXPECT_TRUE(list_dir(root_.file("web/traffic")).empty());

  set_service("Environment=SCANREPORT_LOG=/run/test/scan.log SCANREPORT_DAYS=0\n");
  EXPECT_NE(inside({"systemctl", "start", Service}).status, 0);
  EXPECT_NE(journal_at(3).find("scanreport-daily: SCANREPORT_DAYS must be a number of days from 1 to 3660"),
            std::string::npos)
      << journal_at(3);
}

// The shipped start timeout is set; one that passes ends the job and fails
// the unit, here on a log that is a FIFO nobody writes.
TEST_F(SystemdServiceTest, TheStartTimeoutEndsAJobThatHangs) {
  const ProcessResult shown = inside({"systemctl", "show", "-p", "TimeoutStartUSec", Service});
  EXPECT_EQ(shown.out, "TimeoutStartUSec=30min\n");
  set_service("Environment=SCANREPORT_LOG=/run/test/never-written\nTimeoutStartSec=1s\n");
  EXPECT_NE(inside({"systemctl", "start", Service}).status, 0);
  EXPECT_EQ(inside({"systemctl", "show", "-p", "Result", Service}).out, "Result=timeout\n");
  const ProcessResult failed = inside({"systemctl", "--failed", "--no-legend", "--plain"});
  EXPECT_NE(failed.out.find(Service), std::string::npos) << failed.out;
}

}  // namespace
}  // namespace scanreport::testing
