// Runs take turns on lock files of root's own, under /run/lock/scanreport:
// a lock that another user holds on any file of the web tree delays no run,
// a run waits for the lock of another run a bounded time and then fails
// naming it, and a lock directory that is not root's is refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

constexpr unsigned Nobody = 65534;

// A lock that `nobody` holds with flock(1) on a file of the tree until the
// object goes: flock runs cat, which ends when its input closes.
class LockHeldByNobody {
 public:
  explicit LockHeldByNobody(const std::string& path) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      const std::string uid = "--reuid=" + std::to_string(Nobody);
      const std::string gid = "--regid=" + std::to_string(Nobody);
      ::execlp("setpriv", "setpriv", uid.c_str(), gid.c_str(), "--clear-groups", "flock", "-o", "-x", path.c_str(),
               "sh", "-c", "echo held; exec cat", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    char answer[5] = {};
    held_ = pid_ > 0 && ::read(from_child[0], answer, 5) == 5 && std::string(answer, 5) == "held\n";
    ::close(from_child[0]);
  }
  ~LockHeldByNobody() {
    if (input_ >= 0) ::close(input_);
    if (pid_ <= 0) return;
    // cat ends with its input; should it not, its group goes.
    for (int waited = 0; waited < 100; ++waited) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LockHeldByNobody(const LockHeldByNobody&) = delete;
  LockHeldByNobody& operator=(const LockHeldByNobody&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool held_ = false;
};

class LockTest : public FixedTreeTest {
 protected:
  void SetUp() override {
    FixedTreeTest::SetUp();
    if (IsSkipped()) return;
    // nobody must reach the tree to lock its files.
    ::chmod(root_.path().c_str(), 0755);
    log_ = write_log(lines({"1,,11-03-2010,,10:00:00,,pc1,,10.0.0.1,,CLEAN,,/a",
                            "1,,12-03-2010,,10:00:00,,pc1,,10.0.0.1,,INFECTED,,QUARANTINED,,Eicar,,/b,,/q/b",
                            "1,,13-03-2010,,10:00:00,,pc1,,10.0.0.1,,CLEAN,,/c"}));
    ::chmod(log_.c_str(), 0644);
  }

  // A run with a lock wait of `seconds`.
  ProcessResult run_waiting(unsigned seconds, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"env", "SCANREPORT_LOCK_WAIT=" + std::to_string(seconds), scanreport_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
  }

  // The lock file as the test sees it, taken by the test itself as a run
  // of root's would take it.
  int hold_root_lock(const std::string& name) {
    const std::string dir = lock_root() + "/scanreport";
    ::mkdir(dir.c_str(), 0700);
    const int fd = ::open((dir + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << name;
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << name;
    return fd;
  }

  std::string log_;
};

// Every form runs through, with a lock wait of one second, while nobody
// holds an exclusive flock on the tree's directories and files.
TEST_F(LockTest, ALockOfAnotherUserOnTheWebTreeDelaysNoRun) {
  make_day_dir("20100312");
  ASSERT_EQ(run({log_, "20100312"}).status, 0);
  ASSERT_EQ(run({log_, "20100311", "20100313"}).status, 0);
  std::vector<std::unique_ptr<LockHeldByNobody>> locks;
  for (const std::string& path :
       {root_.file("web"), root_.file("web/traffic"), root_.file("web/range"), traffic_file("20100312", ""),
        traffic_file("20100312", "report.php"), traffic_file("20100312", "summary.txt"), range_file("report.php"),
        range_file("summary.txt")}) {
    locks.push_back(std::make_unique<LockHeldByNobody>(path));
    ASSERT_TRUE(locks.back()->held()) << "nobody cannot lock " << path;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{log_, "20100312"}, {"Q", log_, "20100312"}, {"--each-day", log_, "20100311", "20100313"},
        {log_, "20100311", "20100313"}}) {
    const ProcessResult result = run_waiting(1, args);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(args) << ": " << result.err;
    EXPECT_EQ(result.err, "") << ::testing::PrintToString(args);
  }
}

// Held by another run past the wait, the lock fails the run with status 1,
// naming the lock file; nothing of that report is written. Released
// within the wait, the run goes on.
TEST_F(LockTest, ARunWaitsForTheLockABoundedTime) {
  make_day_dir("20100312");
  const std::string lock_dir = "/run/lock/scanreport/";
  const struct {
    std::string lock;
    std::vector<std::string> args;
    std::string written;
  } cases[] = {
      {"traffic-20100312.lock", {log_, "20100312"}, traffic_file("20100312", "report.php")},
      {"traffic-20100312.lock", {"Q", log_, "20100312"}, traffic_file("20100312", "quarantine.htm")},
      {"range.lock", {log_, "20100311", "20100313"}, range_file("report.php")},
      {"traffic-20100312.lock", {"--each-day", log_, "20100312", "20100313"}, traffic_file("20100312", "report.php")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const int held = hold_root_lock(c.lock);
    const ProcessResult timed_out = run_waiting(1, c.args);
    EXPECT_EQ(timed_out.status, 1);
    EXPECT_EQ(timed_out.err, "Timed out waiting for the lock " + lock_dir + c.lock + " held by another run\n");
    EXPECT_FALSE(file_exists(c.written));
    std::thread release([held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::close(held);
    });
    const ProcessResult waited = run_waiting(20, c.args);
    release.join();
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_TRUE(file_exists(c.written));
    ::unlink(c.written.c_str());
  }
}

// The lock directory is made root's alone, and one that another user made
// first is refused, as are its lock files.
TEST_F(LockTest, TheLockDirectoryIsRootsAlone) {
  make_day_dir("20100312");
  const std::string dir = lock_root() + "/scanreport";
  ASSERT_EQ(run({log_, "20100312"}).status, 0);
  struct stat status;
  ASSERT_EQ(::stat(dir.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, 0u);
  ASSERT_EQ(::stat((dir + "/traffic-20100312.lock").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0077, 0u);

  // Opened up by mistake: closed again.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(run({log_, "20100312"}).status, 0);
  ASSERT_EQ(::stat(dir.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  ASSERT_EQ(::chown(dir.c_str(), Nobody, Nobody), 0);
  const ProcessResult squatted = run({log_, "20100312"});
  EXPECT_EQ(squatted.status, 1);
  EXPECT_EQ(squatted.err, "Cannot take the lock /run/lock/scanreport/traffic-20100312.lock\n");
}

}  // namespace
}  // namespace scanreport::testing
