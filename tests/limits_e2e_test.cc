// Resource limits of the shell that runs the program: a file-size limit
// below a report file, few descriptors, little address space. A run that
// hits one fails with status 1 and its message, leaves no temporary, and
// leaves the earlier set of files whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

class LimitsTest : public FixedTreeTest {
 protected:
  void SetUp() override {
    FixedTreeTest::SetUp();
    if (IsSkipped()) return;
    make_day_dir("20100312");
    std::vector<std::string> first;
    std::vector<std::string> second;
    for (int n = 0; n < 400; ++n) {
      const std::string time = "10:" + std::to_string(10 + n % 50) + ":00";
      first.push_back("1,,12-03-2010,," + time + ",,pc1,,10.0.0.1,,CLEAN,,/first/" + std::to_string(n));
      second.push_back("1,,12-03-2010,," + time + ",,pc2,,10.0.0.2,,INFECTED,,QUARANTINED,,Eicar,,/second/" +
                       std::to_string(n) + ",,/q/" + std::to_string(n));
    }
    earlier_log_ = write_log(lines(first), "earlier.log");
    later_log_ = write_log(lines(second), "later.log");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{earlier_log_, "20100312"}, {"Q", earlier_log_, "20100312"},
          {earlier_log_, "20100311", "20100313"}}) {
      ASSERT_EQ(run(args).status, 0);
    }
    earlier_day_ = day_files("20100312");
    earlier_range_ = range_files();
  }

  std::map<std::string, std::string> range_files() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : list_dir(range_file(""))) files[name] = read_file(range_file(name));
    return files;
  }

  // Runs the program on the later log, in every form, under `limit`
  // (a ulimit option and its value), and checks that each run either
  // succeeds or fails cleanly, with one of `messages`. Gives the messages
  // seen, and whether any run succeeded.
  std::vector<std::string> run_limited(const std::string& limit, const std::vector<std::string>& messages,
                                       bool& any_succeeded) {
    std::vector<std::string> seen;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{later_log_, "20100312"}, {"Q", later_log_, "20100312"},
          {"--each-day", later_log_, "20100312", "20100312"}, {later_log_, "20100311", "20100313"}}) {
      SCOPED_TRACE(limit + " " + ::testing::PrintToString(args));
      std::vector<std::string> argv{"sh", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\"", scanreport_binary()};
      argv.insert(argv.end(), args.begin(), args.end());
      const ProcessResult result = run_program(argv);
      for (const std::string& dir : {traffic_file("20100312", ""), range_file("")}) {
        for (const std::string& name : list_dir(dir)) EXPECT_NE(name[0], '.') << "a temporary is left: " << name;
      }
      if (result.status == 0) {
        any_succeeded = true;
        continue;
      }
      // The runtime itself could not start: nothing was begun.
      if (result.status == 127 || (result.status == 134 && result.err.find("without an active exception") !=
                                                               std::string::npos)) {
        continue;
      }
      EXPECT_EQ(result.status, 1) << result.err;
      bool known = false;
      for (const std::string& message : messages) known = known || result.err.rfind(message, 0) == 0;
      EXPECT_TRUE(known) << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      seen.push_back(result.err);
    }
    return seen;
  }

  // The day's set and the range's set are each the earlier one or a new
  // one whole: the later log's client in all of its files or in none.
  void expect_sets_whole() {
    const std::map<std::string, std::string> day = day_files("20100312");
    bool all_new = true;
    bool all_old = true;
    // report.php is the same for both logs.
    for (const char* name : {"report.txt", "summary.txt", "summary.htm"}) {
      const bool is_new = day.at(name) != earlier_day_.at(name);
      all_new = all_new && is_new;
      all_old = all_old && !is_new;
    }
    EXPECT_TRUE(all_new || all_old) << "the day's set is mixed";
    const std::map<std::string, std::string> range = range_files();
    const bool range_new = range.at("summary.txt") != earlier_range_.at("summary.txt");
    EXPECT_EQ(range.at("summary.htm") != earlier_range_.at("summary.htm"), range_new) << "the range's set is mixed";
  }

  std::string earlier_log_;
  std::string later_log_;
  std::map<std::string, std::string> earlier_day_;
  std::map<std::string, std::string> earlier_range_;
};

// Below the size of report.txt, the run is not killed by SIGXFSZ: the
// write fails, and the run says which file it could not write.
TEST_F(LimitsTest, AFileSizeLimitIsAWriteError) {
  bool any_succeeded = false;
  // In blocks of 512 bytes: the later report.txt holds some 160 kB.
  const std::string report_txt = "Cannot write report file " + std::string(Traffic) + "20100312/report.txt\n";
  const std::string table = "Cannot write report file " + std::string(Traffic) + "/20100312/quarantine.htm\n";
  const std::vector<std::string> seen = run_limited("-f 64", {report_txt, table}, any_succeeded);
  EXPECT_EQ(seen, (std::vector<std::string>{report_txt, table, report_txt}));
  EXPECT_EQ(day_files("20100312"), earlier_day_);
  expect_sets_whole();
}

TEST_F(LimitsTest, FewDescriptorsFailCleanly) {
#ifdef SCANREPORT_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own to check memory, and fails without them";
#endif
  const std::vector<std::string> messages = {"Cannot write report file ", "Cannot take the lock ", "Report file ("};
  bool any_failed = false;
  bool any_succeeded = false;
  for (int descriptors = 5; descriptors <= 40; descriptors += 1) {
    any_failed = !run_limited("-n " + std::to_string(descriptors), messages, any_succeeded).empty() || any_failed;
    expect_sets_whole();
  }
  EXPECT_TRUE(any_failed);
  EXPECT_TRUE(any_succeeded);
}

TEST_F(LimitsTest, LittleAddressSpaceFailsCleanly) {
#ifdef SCANREPORT_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit leaves";
#endif
  const std::vector<std::string> messages = {"Out of memory", "Cannot write report file ", "Report file ("};
  bool any_failed = false;
  bool any_succeeded = false;
  for (int kib = 8000; kib <= 64000; kib += 2000) {
    any_failed = !run_limited("-v " + std::to_string(kib), messages, any_succeeded).empty() || any_failed;
    expect_sets_whole();
  }
  EXPECT_TRUE(any_failed);
  EXPECT_TRUE(any_succeeded);
}

}  // namespace
}  // namespace scanreport::testing
