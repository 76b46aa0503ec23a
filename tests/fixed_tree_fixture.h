#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process_runner.h"
#include "test_support.h"

namespace scanreport::testing {

// End-to-end tests: the real binary, writing into its fixed web tree, which
// a private mount namespace maps onto this fixture's directory; its
// /run/lock is a directory of the fixture's too.
class FixedTreeTest : public ::testing::Test {
 protected:
  static constexpr const char* Traffic = "/opt/Vantorelle/var/www/htdocs/norvi/traffic/";
  static constexpr const char* Range = "/opt/Vantorelle/var/www/htdocs/norvi/range/";

  FixedTreeTest();
  // Skips the test, with the reason, where no private mount namespace can
  // be made (not root, or no mount rights in this container).
  void SetUp() override;

  // The directory that is /run/lock to this test's runs, which share it.
  std::string lock_root() const;

  // Runs scanreport with `args` against the fixed tree.
  ProcessResult run(const std::vector<std::string>& args);
  // Runs any program (argv[0] found on PATH) against the fixed tree.
  ProcessResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});
  // Runs `argv` as run_program() does and expects it to succeed without a word.
  void run_quietly(const std::vector<std::string>& argv);

  // Creates the day's directory under the traffic root.
  std::string make_day_dir(const std::string& day);
  // A file of this fixture's traffic root or range directory.
  std::string traffic_file(const std::string& day, const std::string& name) const;
  std::string range_file(const std::string& name) const;
  // Every file of the day's directory, by name.
  std::map<std::string, std::string> day_files(const std::string& day) const;
  std::string write_log(const std::string& content, const std::string& name = "scan.log");

  TempDir root_;
};

}  // namespace scanreport::testing
