// Times a command against its reference, the two run by turns, so that a
// machine whose speed drifts (a shared virtual machine) slows both alike:
//
//   pair_time RUNS WARMUP 'COMMAND' 'REFERENCE'
//
// Each is run RUNS times after WARMUP untimed runs of both, one after the
// other: command, reference, command, ... When either has a shell's
// characters in it (a pipe), both run under /bin/sh, so that each pays for
// a shell; otherwise each is split at spaces and run as it is. Prints "command_ms reference_ms ratio": the two
// medians, and the median of the ratios of each pair of runs; what the
// commands print goes to /dev/null. Fails when a run does not end with
// status 0.

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool needs_shell(const std::string& command) { return command.find_first_of("|&;<>$*?'\"") != std::string::npos; }

std::vector<std::string> argv_of(const std::string& command, bool shell) {
  if (shell) return {"/bin/sh", "-c", command};
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < command.size()) {
    const std::size_t space = command.find(' ', start);
    const std::size_t end = space == std::string::npos ? command.size() : space;
    if (end > start) words.push_back(command.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

double now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The command's wall time in milliseconds, or a negative number when it failed.
double run_once(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const double start = now_ms();
  const pid_t child = fork();
  if (child == 0) {
    // What the commands print is not the timing's.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  const double took = now_ms() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: pair_time RUNS WARMUP 'COMMAND' 'REFERENCE'\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const int warmup = std::max(0, std::atoi(argv[2]));
  const bool shell = needs_shell(argv[3]) || needs_shell(argv[4]);
  const std::vector<std::string> command = argv_of(argv[3], shell);
  const std::vector<std::string> reference = argv_of(argv[4], shell);
  std::vector<double> ours, theirs, ratios;
  for (int i = -warmup; i < runs; ++i) {
    const double a = run_once(command);
    const double b = run_once(reference);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "pair_time: '%s' failed\n", a < 0 ? argv[3] : argv[4]);
      return 1;
    }
    if (i < 0) continue;
    ours.push_back(a);
    theirs.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("%.1f %.1f %.2f\n", median(ours), median(theirs), median(ratios));
  return 0;
}
