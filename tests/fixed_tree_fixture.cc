/*
 * Gives each test its own web tree and lock directory under root_, and runs programs against them
 * through run_in_fixed_tree(). The constructor lays out the directories, SetUp() skips the test if
 * a trial run cannot be made, and run() and run_quietly() both go through run_program(). The path
 * helpers name the same files from the fixture's side, so a test can prepare and read them
 * directly.
 */
#include "fixed_tree_fixture.h"

#include <sys/stat.h>

namespace scanreport::testing {

// mkdir() makes one level at a time, so web comes first; the umask can clear bits of its mode,
// hence the chmod().
FixedTreeTest::FixedTreeTest() {
  ::mkdir(root_.file("web").c_str(), 0755);
  ::mkdir(root_.file("web/traffic").c_str(), 0755);
  ::mkdir(root_.file("web/range").c_str(), 0755);
  // As /run/lock is: anyone may make a file there, and remove only their own.
  ::mkdir(lock_root().c_str(), 0755);
  ::chmod(lock_root().c_str(), 01777);
}

std::string FixedTreeTest::lock_root() const { return root_.file("run-lock"); }

void FixedTreeTest::SetUp() {
  // Static like the result: the probe runs once per process, and later skipped tests still need
  // its reason.
  static std::string why;
  static const bool available = [] {
    TempDir probe;
    return run_in_fixed_tree(probe.path(), {scanreport_binary()}, why).has_value();
  }();
  if (!available) GTEST_SKIP() << "end-to-end test skipped: " << why;
}

ProcessResult FixedTreeTest::run(const std::vector<std::string>& args) {
  std::vector<std::string> argv{scanreport_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

ProcessResult FixedTreeTest::run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  std::string why;
  RunOptions shared = options;
  // A lock root set by the caller is kept.
  if (shared.lock_root.empty()) shared.lock_root = lock_root();
  std::optional<ProcessResult> result = run_in_fixed_tree(root_.file("web"), argv, why, shared);
  if (!result) {
    ADD_FAILURE() << why;
    // ADD_FAILURE() does not stop the test, so the caller still needs a result.
    return ProcessResult{};
  }
  return *result;
}

void FixedTreeTest::run_quietly(const std::vector<std::string>& argv) {
  const ProcessResult result = run_program(argv);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(argv) << ": " << result.err;
  EXPECT_EQ(result.out + result.err, "") << ::testing::PrintToString(argv);
}

std::string FixedTreeTest::make_day_dir(const std::string& day) {
  // For a day that already exists this fails harmlessly and its files stay.
  const std::string path = root_.file("web/traffic/" + day);
  ::mkdir(path.c_str(), 0755);
  return path;
}

std::string FixedTreeTest::traffic_file(const std::string& day, const std::string& name) const {
  return root_.file("web/traffic/" + day + "/" + name);
}

std::string FixedTreeTest::range_file(const std::string& name) const { return root_.file("web/range/" + name); }

std::map<std::string, std::string> FixedTreeTest::day_files(const std::string& day) const {
  std::map<std::string, std::string> files;
  // An empty name gives the directory itself, as in "web/traffic/20100312/".
  for (const std::string& name : list_dir(traffic_file(day, ""))) files[name] = read_file(traffic_file(day, name));
  return files;
}

std::string FixedTreeTest::write_log(const std::string& content, const std::string& name) {
  write_file(root_.file(name), content);
  return root_.file(name);
}

}  // namespace scanreport::testing
