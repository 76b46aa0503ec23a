/*
 * Runs a program in a forked child and gathers its exit status, output and peak memory, either as
 * things stand or with test directories mounted over the fixed paths. Both ways go through run(),
 * which opens the capture files and the program, forks, and reads the output back once the child
 * has ended. A child that cannot enter the fixed tree says so through its exit status alone, which
 * run_in_fixed_tree() turns into a reason. The remaining functions help tests choose what to run.
 */
#include "process_runner.h"

#include "test_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace scanreport::testing {
namespace {

constexpr const char* FixedWebRoot = "/opt/Vantorelle/var/www/htdocs/norvi";
constexpr const char* FixedLockRoot = "/run/lock";

// Exit statuses of a child that could not set itself up.
constexpr int NamespaceUnavailable = 120;
// run_in_fixed_tree() knows these two by value alone, so a program run there must not end with 120
// or 121 itself.
constexpr int SetupFailed = 121;

// Rewinds first, because the child wrote through the same open file and left the shared offset at
// the end of its output.
std::string read_all(int fd) {
  std::string content;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<std::size_t>(n));
  return content;
}

// A file, unlike a pipe, does not fill up and stall the child while the parent only waits.
// Unlinked at once, it vanishes with its last descriptor.
int temp_fd() {
  char name[] = "/tmp/scanreport-out-XXXXXX";
  const int fd = ::mkstemp(name);
  ::unlink(name);
  return fd;
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Makes each parent in turn, then the path itself: "/run/lock" tries "/", "/run" and "/run/lock".
// Existing ones count as made.
bool make_dirs(const std::string& path) {
  for (std::size_t slash = 1; slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

// In the child: a private mount namespace with a tmpfs over /opt and the
// test's directory bound onto the fixed web root, and the test's lock root
// (or a tmpfs of its own) over /run/lock.
int enter_fixed_tree(const std::string& web_root, const std::vector<TmpfsMount>& tmpfs,
                     const std::vector<BindMount>& binds, const std::string& lock_root) {
  if (::unshare(CLONE_NEWNS) != 0) return NamespaceUnavailable;
  // Without this, a shared root would pass the mounts below on to the host's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return NamespaceUnavailable;
  if (::mount("tmpfs", "/opt", "tmpfs", 0, "mode=0755") != 0) return NamespaceUnavailable;
  if (!make_dirs(FixedWebRoot)) return SetupFailed;
  if (::mount(web_root.c_str(), FixedWebRoot, nullptr, MS_BIND, nullptr) != 0) return SetupFailed;
  // The runs' locks are this namespace's own: parallel suites never share one.
  if (!make_dirs(FixedLockRoot)) return SetupFailed;
  if (lock_root.empty() ? ::mount("tmpfs", FixedLockRoot, "tmpfs", 0, "mode=1777,size=1m") != 0
                        : ::mount(lock_root.c_str(), FixedLockRoot, nullptr, MS_BIND, nullptr) != 0) {
    return SetupFailed;
  }
  // Mounted after the web root, whose bind would otherwise cover a disk placed inside it. The
  // mount points must already exist.
  for (const TmpfsMount& extra : tmpfs) {
    const std::string data = "mode=0755,size=" + std::to_string(extra.size_bytes);
    if (::mount("tmpfs", extra.path.c_str(), "tmpfs", 0, data.c_str()) != 0) return SetupFailed;
  }
  for (const BindMount& bind : binds) {
    if (::mount(bind.source.c_str(), bind.target.c_str(), nullptr, MS_BIND, nullptr) != 0) return SetupFailed;
  }
  return 0;
}

namespace {

ProcessResult run(const std::vector<std::string>& argv, const std::string* web_root, const RunOptions& options) {
  ProcessResult result;
  const int out = temp_fd();
  const int err = temp_fd();
  // Opened before any mount, so a tmpfs over /opt cannot hide the binary.
  const int program = ::open(argv[0].c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char*> args = c_argv(argv);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (web_root != nullptr) {
      const int setup = enter_fixed_tree(*web_root, options.tmpfs, options.binds, options.lock_root);
      // _exit skips the static destructors inherited from the test process; one of them would
      // delete the copy made by binary_for_others().
      if (setup != 0) ::_exit(setup);
    }
    ::dup2(out, 1);
    ::dup2(err, 2);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    // The open descriptor still reaches a binary that the mounts now hide. A bare name such as
    // "logrotate" normally fails to open and is left to execvp, which searches PATH.
    if (program >= 0) ::fexecve(program, args.data(), environ);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // The child is not yet reaped, so its process id stays valid here even if it has already ended.
  if (child > 0 && options.started) options.started(child);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  // Death by SIGKILL, signal 9, becomes 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.peak_kib = usage.ru_maxrss;
  result.out = read_all(out);
  result.err = read_all(err);
  ::close(out);
  ::close(err);
  if (program >= 0) ::close(program);
  return result;
}

}  // namespace

std::string scanreport_binary() { return SCANREPORT_BINARY; }

std::string binary_for_others() {
  static const std::string copy = [] {
    char pattern[] = "/tmp/scanreport-binary-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return std::string(SCANREPORT_BINARY);
    ::chmod(pattern, 0755);
    const std::string path = std::string(pattern) + "/scanreport";
    const int in = ::open(SCANREPORT_BINARY, O_RDONLY | O_CLOEXEC);
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    char chunk[1 << 16];
    ssize_t n;
    while (in >= 0 && out >= 0 && (n = ::read(in, chunk, sizeof chunk)) > 0) {
      if (::write(out, chunk, static_cast<std::size_t>(n)) != n) break;
    }
    if (in >= 0) ::close(in);
    // The copy must have no writer left before it is run: Linux refuses to execute a file that is
    // open for writing.
    if (out >= 0) ::close(out);
    // Removed when the test binary ends.
    static const struct Remove {
      std::string dir;
      ~Remove() {
        ::unlink((dir + "/scanreport").c_str());
        ::rmdir(dir.c_str());
      }
    } remove{pattern};
    return path;
  }();
  return copy;
}

ProcessResult run_process(const std::vector<std::string>& argv) { return run(argv, nullptr, {}); }

std::optional<ProcessResult> run_in_fixed_tree(const std::string& web_root, const std::vector<std::string>& argv,
                                               std::string& why, const RunOptions& options) {
  ProcessResult result = run(argv, &web_root, options);
  if (result.status == NamespaceUnavailable) {
    why = "cannot make a private mount namespace with a tmpfs over /opt here (needs root): " +
          std::string(std::strerror(EPERM));
    return std::nullopt;
  }
  if (result.status == SetupFailed) {
    why = "cannot bind the test directory onto the fixed web root or mount a tmpfs in it";
    return std::nullopt;
  }
  return result;
}

bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // `<=` lets a trailing colon count as an empty entry: with "/bin:" the second round starts at 5,
  // the string's size, and looks in ".".
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry of PATH stands for the current directory.
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    struct stat status;
    // A directory passes the access check too, but cannot be run.
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// `options` goes in directly before the closing brace, so its last line must end with a newline.
// The state file in `dir` keeps the system's own out of it.
std::vector<std::string> logrotate_command(const std::string& dir, const std::string& log, const std::string& options) {
  write_file(dir + "/logrotate.conf", log + " {\n  rotate 10\n  missingok\n" + options + "}\n");
  return {"logrotate", "-f", "-s", dir + "/logrotate.state", dir + "/logrotate.conf"};
}

}  // namespace scanreport::testing
