#pragma once

#include <optional>
#include <string>
#include <vector>

namespace scanreport::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The scanreport binary that this build made.
std::string scanreport_binary();

// Runs `argv` (argv[0] is the program's path) and collects its output.
ProcessResult run_process(const std::vector<std::string>& argv);

// Runs `argv` with the fixed web tree "/opt/Vantorelle/var/www/htdocs/norvi"
// mapped onto `web_root` inside a private mount namespace, so that the
// installed paths are exercised while the files land in a test directory.
// Gives nothing, and the reason in `why`, when no such namespace can be
// made here.
std::optional<ProcessResult> run_in_fixed_tree(const std::string& web_root, const std::vector<std::string>& argv,
                                               std::string& why);

// For a child about to run a program in the fixed tree: enters a private
// mount namespace with `web_root` bound onto the fixed web root. Gives 0, or
// the exit status with which the child should end (120: no namespace can be
// made here, 121: the bind failed).
int enter_fixed_tree(const std::string& web_root);

}  // namespace scanreport::testing
