// Fault injection at every system call the program makes that reads or
// changes a file: strace fails the N-th call of one kind with EIO, or kills
// the run on entering it, for every N up to the count a run without
// faults makes, in every report form, on many processors and on one, with
// an earlier set of files in place.
//
// After an error the run ends with status 1 and the earlier set whole, or
// with status 0 and the new set whole. After a kill, once the next run has
// taken the directory's lock, the set is whole, the earlier or the new,
// and nothing hidden is left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

using Files = std::map<std::string, std::string>;  // every entry of a directory, hidden ones too

// The calls injected into, each as strace names it.
const std::vector<std::string> Calls = {"openat", "write",  "fsync",      "renameat", "renameat2",
                                        "unlinkat", "linkat", "flock",    "mkdirat",  "read",
                                        "pread64",  "newfstatat", "getdents64"};

std::string line(const std::string& date, const std::string& client, const std::string& file) {
  return "1,,"  + date + ",,10:15:02,," + client + ",,10.0.0.7,,CLEAN,," + file + "\n";
}
std::string quarantined(const std::string& date, const std::string& virus) {
  return "1,," + date + ",,10:16:00,,pc8,,10.0.0.8,,INFECTED,,QUARANTINED,," + virus +
         ",,/home/u/b.exe,,/var/quar/b.exe\n";
}

// Small logs: the earlier one and the new one differ in every file of a
// set; the other one holds no line of the days the forms write.
std::string earlier_log() {
  std::string log;
  for (const char* date : {"11-03-2010", "12-03-2010"}) log += line(date, "pc1", "/a") + quarantined(date, "Old.A");
  return log;
}
std::string new_log() {
  std::string log;
  for (const char* date : {"11-03-2010", "12-03-2010", "13-03-2010"}) {
    log += line(date, "pc2", "/b") + line(date, "pc3", "/c") + quarantined(date, "New.B");
  }
  return log;
}
std::string other_log() { return line("20-03-2010", "pc9", "/z"); }

// A form: how the earlier and the new set are made, the run that only
// recovers (it takes the lock and then, by design, publishes nothing), and
// the directories of its sets, under the web root.
struct InjectionForm {
  const char* name;
  std::vector<std::string> earlier;  // "@" stands for the log; "@new" and "@other" for those
  std::vector<std::string> fresh;
  int fresh_status;  // without faults
  std::vector<std::string> recover;
  int recover_status;
  std::string recover_message;  // how its message begins
  std::vector<std::string> dirs;
};

const std::vector<InjectionForm> Forms = {
    {"day", {"@", "20100312"}, {"@", "20100312"}, 0, {"@", "20100312"}, 1, "No line of 20100312", {"traffic/20100312"}},
    {"quarantine", {"Q", "@", "20100312"}, {"Q", "@", "20100312"}, 0, {"Q", "@", "20100312"}, 1, "No line of 20100312",
     {"traffic/20100312"}},
    // The day's lines are gone: the report in place, with rows, is kept,
    // and an error while it is looked at must not wipe it.
    {"day kept", {"@", "20100312"}, {"@other", "20100312"}, 1, {"@", "20100312"}, 1, "No line of 20100312",
     {"traffic/20100312"}},
    {"quarantine kept", {"Q", "@", "20100312"}, {"Q", "@other", "20100312"}, 1, {"Q", "@", "20100312"}, 1,
     "No line of 20100312", {"traffic/20100312"}},
    // The span's recovery run stops at a daily summary that is not root's.
    {"span", {"@", "20100311", "20100312"}, {"@", "20100311", "20100313"}, 0, {"@new", "20100311", "20100314"}, 1,
     "Report file (", {"range"}},
    // The third day has no directory before: the new run makes it.
    {"each-day", {"--each-day", "@", "20100311", "20100313"}, {"--each-day", "@", "20100311", "20100313"}, 0,
     {"--each-day", "@", "20100311", "20100313"}, 0, "", {"traffic/20100311", "traffic/20100312", "traffic/20100313"}},
};

// A sanitizer that stopped for a fault in its own calls, not for one in
// the program.
bool sanitizer_gave_up(const std::string& err) {
  for (const char* finding : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"}) {
    if (err.find(finding) != std::string::npos) return false;
  }
  for (const char* gave_up : {"LeakSanitizer has encountered a fatal error", "Sanitizer: CHECK failed",
                              "SanitizerTool: CHECK failed", "FATAL: ThreadSanitizer", "FATAL: AddressSanitizer"}) {
    if (err.find(gave_up) != std::string::npos) return true;
  }
  return false;
}

struct Outcome {
  std::size_t runs = 0;
  std::vector<std::string> failures;
};

class InjectionEndToEndTest : public FixedTreeTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {
 protected:
  const InjectionForm& form() const { return Forms[static_cast<std::size_t>(std::get<0>(GetParam()))]; }
  bool one_processor() const { return std::get<1>(GetParam()); }

  std::string web(const std::string& dir) const { return root_.file("web/" + dir); }

  Files snapshot(const std::string& dir) const {
    Files files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(web(dir), error)) {
      files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
  }
  std::vector<Files> snapshots() const {
    std::vector<Files> all;
    for (const std::string& dir : form().dirs) all.push_back(snapshot(dir));
    return all;
  }
  // Puts the earlier sets back, and no directory where there was none.
  void restore(const std::vector<Files>& sets) {
    for (std::size_t d = 0; d < form().dirs.size(); ++d) {
      std::filesystem::remove_all(web(form().dirs[d]));
      if (sets[d].empty()) continue;
      std::filesystem::create_directory(web(form().dirs[d]));
      for (const auto& [name, content] : sets[d]) write_file(web(form().dirs[d]) + "/" + name, content);
    }
  }

  std::vector<std::string> command(const std::vector<std::string>& args, const std::string& log,
                                    const std::vector<std::string>& strace) const {
    const std::string fresh = root_.file("new.log");
    const std::string other = root_.file("other.log");
    std::vector<std::string> argv;
    if (one_processor()) argv = {"taskset", "-c", "0"};
    // LeakSanitizer cannot work under ptrace, and fails the run at its end.
    if (!strace.empty()) {
      const char* options = std::getenv("ASAN_OPTIONS");
      argv.insert(argv.end(), {"env", std::string("ASAN_OPTIONS=") + (options ? options : "") + ":detect_leaks=0"});
    }
    argv.insert(argv.end(), strace.begin(), strace.end());
    argv.push_back(scanreport_binary());
    for (const std::string& arg : args) argv.push_back(arg == "@" ? log : arg == "@new" ? fresh : arg == "@other" ? other : arg);
    return argv;
  }

  // How many calls of each kind a run without faults makes, on the thread
  // that makes the most of them: strace counts per thread.
  std::map<std::string, int> calls_made(const std::string& log) {
    const std::string trace = root_.file("dry.trace");
    std::string names;
    for (const std::string& call : Calls) names += (names.empty() ? "" : ",") + call;
    const ProcessResult dry = run_program(command(form().fresh, log, {"strace", "-f", "-qq", "-o", trace, "-e", "trace=" + names}));
    EXPECT_EQ(dry.status, form().fresh_status) << dry.err;
    std::map<std::pair<std::string, std::string>, int> per_thread;
    std::istringstream text(read_file(trace));
    const std::regex entered(R"(^(\d+) +([a-z0-9_]+)\()");
    std::smatch match;
    for (std::string row; std::getline(text, row);) {
      if (std::regex_search(row, match, entered)) ++per_thread[{match[1], match[2]}];
    }
    std::map<std::string, int> most;
    for (const auto& [key, count] : per_thread) most[key.second] = std::max(most[key.second], count);
    return most;
  }

  static bool whole(const Files& found, const Files& set) { return found == set; }
  static std::string names(const Files& files) {
    std::string all;
    for (const auto& [name, content] : files) all += name + " ";
    return all;
  }
};

TEST_P(InjectionEndToEndTest, EveryCallFailedOrKilledLeavesAWholeSet) {
  const InjectionForm& f = form();
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  if (one_processor() && !have_program("taskset")) GTEST_SKIP() << "taskset is not installed";
  const std::string earlier = write_log(earlier_log(), "earlier.log");
  const std::string fresh = write_log(new_log(), "new.log");
  const std::string other = write_log(other_log(), "other.log");
  make_day_dir("20100311");
  make_day_dir("20100312");
  if (std::string(f.name) == "span") {
    // The daily summaries the spans add up, and a day whose summary is
    // not root's.
    for (const char* day : {"20100311", "20100312"}) run_quietly({scanreport_binary(), earlier, day});
    write_file(make_day_dir("20100314") + "/summary.txt", "");
    ASSERT_EQ(::chown(traffic_file("20100314", "summary.txt").c_str(), 65534, 65534), 0);
  }
  run_quietly(command(f.earlier, earlier, {}));
  const std::vector<Files> before = snapshots();
  const ProcessResult made = run_program(command(f.fresh, fresh, {}));
  ASSERT_EQ(made.status, f.fresh_status) << made.err;
  const std::vector<Files> after = snapshots();
  // A day without a directory before gets one; if the run ends before its
  // set, the recovery run writes that day as a day without lines.
  std::vector<Files> blank = before;
  for (std::size_t d = 0; d < f.dirs.size(); ++d) {
    if (!before[d].empty()) continue;
    restore(before);
    std::filesystem::create_directory(web(f.dirs[d]));
    run_program(command(f.recover, other, {}));
    blank[d] = snapshot(f.dirs[d]);
  }

  restore(before);
  const std::map<std::string, int> most = calls_made(fresh);
  Outcome outcome;
  const auto fail = [&](const std::string& what) { outcome.failures.push_back(what); };
  for (const std::string& call : Calls) {
    const auto made = most.find(call);
    if (made == most.end()) continue;
    for (int n = 1; n <= made->second; ++n) {
      for (const bool kill : {false, true}) {
        const std::string fault = call + (kill ? ":signal=SIGKILL" : ":error=EIO") + ":when=" + std::to_string(n);
        restore(before);
        const ProcessResult run =
            run_program(command(f.fresh, fresh, {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                                                 "-e", "inject=" + fault}));
        ++outcome.runs;
        // The loader fails before the program starts, and changes nothing.
        const bool loader = run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos;
        // In a sanitizer build the fault may hit the sanitizer's own calls,
        // which then ends the run as a kill would.
        const bool killed = run.status == 128 + 9 || sanitizer_gave_up(run.err);
        if (run.status != 0 && run.status != 1 && !loader && !killed) {
          fail(fault + ": status " + std::to_string(run.status) + ": " + run.err);
          continue;
        }
        // (strace counts per thread: the N-th write of the thread that
        // writes the message may be the one that fails.)
        if (!killed && run.status == 1 && run.err.empty() && call != "write") fail(fault + ": status 1 without a message");
        // Before any recovery: an error leaves the earlier or the new set
        // in view, with no temporary; earlier files kept aside may stay
        // when the sync after the set's record was removed failed, and any
        // leftover when a removal was what failed (on another thread too).
        const auto check = [&](const char* when, bool leftovers_allowed) {
          for (std::size_t d = 0; d < f.dirs.size(); ++d) {
            Files found = snapshot(f.dirs[d]);
            if (leftovers_allowed) {
              std::erase_if(found, [&](const auto& entry) {
                return entry.first.find(".kept-") != std::string::npos ||
                       (call == "unlinkat" && entry.first.find(".tmp-") != std::string::npos);
              });
            }
            const bool is_new = whole(found, after[d]);
            const bool is_old = whole(found, before[d]) || whole(found, blank[d]);
            bool fits = false;
            if (killed) fits = is_old || is_new;
            else if (run.status == 0) fits = is_new;
            // With --each-day the days before the one that failed are published.
            else fits = is_old || (f.dirs.size() > 1 && is_new);
            if (!fits) fail(fault + ": " + when + ": status " + std::to_string(run.status) + ": " + f.dirs[d] +
                            " holds " + names(found) + "(" + run.err + ")");
          }
        };
        if (!killed) check("after the run", true);
        const ProcessResult recovered = run_program(command(f.recover, other, {}));
        ++outcome.runs;
        if (recovered.status != f.recover_status || !recovered.err.starts_with(f.recover_message)) {
          fail(fault + ": the recovery run gave " + std::to_string(recovered.status) + ": " + recovered.err);
        }
        check("once recovered", false);
      }
    }
  }
  std::cout << "[ injection ] " << f.name << (one_processor() ? ", one processor" : ", many processors") << ": "
            << outcome.runs << " runs, " << outcome.failures.size() << " failures\n";
  for (std::size_t i = 0; i < outcome.failures.size() && i < 30; ++i) ADD_FAILURE() << outcome.failures[i];
  EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.size() << " of " << outcome.runs << " runs failed";
}

INSTANTIATE_TEST_SUITE_P(Forms, InjectionEndToEndTest, ::testing::Combine(::testing::Range(0, static_cast<int>(Forms.size())), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                           std::string name = Forms[static_cast<std::size_t>(std::get<0>(info.param))].name;
                           std::erase(name, '-');
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name + (std::get<1>(info.param) ? "_OneProcessor" : "_ManyProcessors");
                         });

}  // namespace
}  // namespace scanreport::testing
