#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace scanreport::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  long peak_kib = 0;  // the largest resident memory it reached
};

// The scanreport binary that this build made.
std::string scanreport_binary();

// A copy of that binary that any user can run: the build may lie in a
// directory that only root can read.
std::string binary_for_others();

// Runs `argv` (argv[0] is the program's path) and collects its output.
ProcessResult run_process(const std::vector<std::string>& argv);

// True when `name` is a program on PATH.
bool have_program(const std::string& name);

// Writes logrotate's configuration for the log at `log` with `options`
// into `dir`, and gives the command that rotates it once.
std::vector<std::string> logrotate_command(const std::string& dir, const std::string& log, const std::string& options);

// A tmpfs of at most `size_bytes` mounted at `path`, a path as the program
// sees it, once the web tree is in place: a small disk to fill.
struct TmpfsMount {
  std::string path;
  std::size_t size_bytes = 0;
};

// A file bound over another, a path as the program sees it, once the web
// tree is in place.
struct BindMount {
  std::string source;
  std::string target;
};

// What a run may do beyond running its program.
struct RunOptions {
  std::vector<TmpfsMount> tmpfs;
  std::vector<BindMount> binds;
  // Called with the program's process id once it is started, before the
  // run waits for it to end (to signal it, for instance).
  std::function<void(pid_t)> started;
  // A directory bound onto /run/lock, so that the runs of one test share
  // their locks; an empty tmpfs of the run's own when empty.
  std::string lock_root;
};

// Runs `argv` with the fixed web tree "/opt/Vantorelle/var/www/htdocs/norvi"
// mapped onto `web_root` inside a private mount namespace, so that the
// installed paths are exercised while the files land in a test directory;
// /run/lock there is the options' lock root or an empty tmpfs, so that the
// runs' lock files are never another suite's.
// Gives nothing, and the reason in `why`, when no such namespace can be
// made here.
std::optional<ProcessResult> run_in_fixed_tree(const std::string& web_root, const std::vector<std::string>& argv,
                                               std::string& why, const RunOptions& options = {});

// For a child about to run a program in the fixed tree: enters a private
// mount namespace with `web_root` bound onto the fixed web root and the
// `tmpfs` disks mounted. Gives 0, or the exit status with which the child
// should end (120: no namespace can be made here, 121: the bind or a mount
// failed).
int enter_fixed_tree(const std::string& web_root, const std::vector<TmpfsMount>& tmpfs = {},
                     const std::vector<BindMount>& binds = {}, const std::string& lock_root = {});

}  // namespace scanreport::testing
