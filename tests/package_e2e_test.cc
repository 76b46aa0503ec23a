// The Debian package end to end: built with CPack from this build, checked
// by lintian, installed into a scratch root with its own dpkg database
// (never the machine's), the installed program and its daily job run
// against the fixed tree, its units verified by systemd, and the package
// removed again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fixed_tree_fixture.h"

namespace scanreport::testing {
namespace {

// The package, built once for all tests of this file.
struct BuiltPackage {
  TempDir dir;
  std::string deb;      // path of the .deb, empty when the build failed
  std::string failure;  // what cpack said when it failed
};

BuiltPackage& package() {
  static const std::unique_ptr<BuiltPackage> built = [] {
    auto made = std::make_unique<BuiltPackage>();
    const ProcessResult cpack = run_process({SCANREPORT_CPACK, "-G", "DEB", "--config",
                                             std::string(SCANREPORT_BUILD_DIR) + "/CPackConfig.cmake", "-B",
                                             made->dir.path()});
    for (const std::string& name : list_dir(made->dir.path())) {
      if (name.size() > 4 && name.ends_with(".deb")) made->deb = made->dir.file(name);
    }
    if (cpack.status != 0 || made->deb.empty()) made->failure = cpack.out + cpack.err;
    return made;
  }();
  return *built;
}

std::string control_field(const std::string& field) {
  const ProcessResult result = run_process({"dpkg-deb", "--field", package().deb, field});
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

class PackageTest : public FixedTreeTest {
 protected:
  void SetUp() override {
    FixedTreeTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(package().deb.empty()) << "cpack failed:\n" << package().failure;
  }

  // An empty dpkg database under the scratch root, so that dpkg installs
  // there and the machine's own package list stays untouched.
  std::string make_scratch_root() {
    const std::string root = scratch_.file("root");
    for (const char* dir : {"", "/var", "/var/lib", "/var/lib/dpkg", "/var/lib/dpkg/info", "/var/lib/dpkg/updates"}) {
      ::mkdir((root + dir).c_str(), 0755);
    }
    write_file(root + "/var/lib/dpkg/status", "");
    write_file(root + "/var/lib/dpkg/available", "");
    return root;
  }

  // dpkg on the scratch root. The scratch database lists none of the
  // libraries the package depends on, which the machine itself has, and the
  // root holds no shell to run the maintainer scripts in: they run outside
  // it, told where it is.
  ProcessResult dpkg(const std::string& root, std::vector<std::string> args) {
    std::vector<std::string> argv{"dpkg", "--root=" + root, "--force-depends", "--force-script-chrootless"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
  }

  // The package installed into a fresh scratch root.
  std::string install_in_scratch_root() {
    const std::string root = make_scratch_root();
    // Minimal images tell dpkg to leave manual pages out; these tests want
    // to see the package's own.
    const ProcessResult install = dpkg(root, {"--path-include=/usr/share/man/man[58]/*", "--install", package().deb});
    EXPECT_EQ(install.status, 0) << install.out << install.err;
    return root;
  }

  TempDir scratch_;
};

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

TEST_F(PackageTest, ControlFieldsNameTheProgramItsMaintainerAndComputedDepends) {
  EXPECT_EQ(control_field("Package"), "scanreport\n");
  EXPECT_EQ(control_field("Section"), "admin\n");
  EXPECT_NE(control_field("Maintainer").find('<'), std::string::npos) << "the maintainer needs an address";
  EXPECT_NE(control_field("Description"), "\n");
  // Computed from the binary, so the C and C++ runtimes are named.
  const std::string depends = control_field("Depends");
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libstdc++6"), std::string::npos) << depends;
}

// The program, its manual page and its daily job; the settings are
// conffiles, kept across upgrades.
TEST_F(PackageTest, HoldsTheProgramItsManualPageAndItsDailyJob) {
  const ProcessResult contents = run_process({"dpkg-deb", "--contents", package().deb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::vector<std::string> files;
  std::size_t start = 0;
  for (std::size_t end; (end = contents.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = contents.out.substr(start, end - start);
    if (line.empty() || line[0] == 'd') continue;
    // Mode, owner, size, date, time, then the path.
    const std::string path = line.substr(line.rfind(' ') + 1);
    files.push_back(line.substr(0, 10) + " " + line.substr(11, line.find(' ', 11) - 11) + " " +
                    (path.find("/systemd/system/") != std::string::npos ? path.substr(path.rfind('/') + 1) : path));
  }
  EXPECT_EQ(files, (std::vector<std::string>{
                       "-rw-r--r-- root/root ./etc/cron.d/scanreport",
                       "-rw-r--r-- root/root ./etc/default/scanreport",
                       "-rw-r--r-- root/root scanreport-daily.service",
                       "-rw-r--r-- root/root scanreport-daily.timer",
                       "-rwxr-xr-x root/root ./usr/bin/scanreport",
                       "-rw-r--r-- root/root ./usr/lib/tmpfiles.d/scanreport.conf",
                       "-rwxr-xr-x root/root ./usr/libexec/scanreport/daily",
                       "-rw-r--r-- root/root ./usr/share/doc/scanreport/changelog.gz",
                       "-rw-r--r-- root/root ./usr/share/doc/scanreport/copyright",
                       "-rw-r--r-- root/root ./usr/share/doc/scanreport/examples/scanreport.rules.yml",
                       "-rw-r--r-- root/root ./usr/share/man/man5/scanreport.5.gz",
                       "-rw-r--r-- root/root ./usr/share/man/man8/scanreport.8.gz",
                       "-rw-r--r-- root/root ./usr/share/scanreport/summary.schema.json"}));
  TempDir control;
  ASSERT_EQ(run_process({"dpkg-deb", "--control", package().deb, control.path()}).status, 0);
  EXPECT_EQ(read_file(control.file("conffiles")), "/etc/cron.d/scanreport\n/etc/default/scanreport\n");
}

// lintian, Debian's own checker, finds no error and no warning.
TEST_F(PackageTest, LintianFindsNoErrorOrWarning) {
  if (!have_program("lintian")) GTEST_SKIP() << "lintian is not installed";
  const ProcessResult lintian = run_process({"lintian", "--pedantic", package().deb});
  std::string found;
  for (std::size_t start = 0, end; (end = lintian.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = lintian.out.substr(start, end - start);
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) found += line + "\n";
  }
  EXPECT_EQ(found, "");
  EXPECT_NE(lintian.status, 2) << lintian.err;
}

TEST_F(PackageTest, InstalledProgramWritesTheExampleReportsAndRemovalTakesItAway) {
  const std::string root = install_in_scratch_root();
  const std::string program = root + "/usr/bin/scanreport";
  ASSERT_TRUE(file_exists(program));
  EXPECT_TRUE(file_exists(root + "/usr/share/man/man8/scanreport.8.gz"));
  EXPECT_TRUE(file_exists(root + "/usr/share/man/man5/scanreport.5.gz"));
  EXPECT_TRUE(file_exists(root + "/usr/share/scanreport/summary.schema.json"));

  const std::string log = std::string(SCANREPORT_SOURCE_DIR) + "/examples/scan.log";
  const std::vector<std::string> days{"20241202", "20241203", "20241204"};
  for (const std::string& day : days) {
    make_day_dir(day);
    const ProcessResult day_report = run_program({program, log, day});
    EXPECT_EQ(day_report.status, 0) << day_report.err;
    EXPECT_EQ(day_report.err + day_report.out, "");
    for (const char* name : {"report.php", "report.txt", "summary.txt", "summary.htm", "summary.json"}) {
      EXPECT_TRUE(file_exists(traffic_file(day, name))) << day << "/" << name;
    }
  }
  const ProcessResult span = run_program({program, log, days.front(), days.back()});
  EXPECT_EQ(span.status, 0) << span.err;
  for (const char* name : {"report.php", "report.txt", "summary.txt", "summary.htm", "summary.json"}) {
    EXPECT_TRUE(file_exists(range_file(name))) << "range/" << name;
  }
  const ProcessResult quarantine = run_program({program, "Q", log, "20241203"});
  EXPECT_EQ(quarantine.status, 0) << quarantine.err;
  EXPECT_NE(read_file(traffic_file("20241203", "quarantine.htm")).find("id='chk_sel_2'"), std::string::npos);

  const ProcessResult remove = dpkg(root, {"--remove", "scanreport"});
  ASSERT_EQ(remove.status, 0) << remove.out << remove.err;
  EXPECT_FALSE(file_exists(program));
  EXPECT_FALSE(file_exists(root + "/usr/share/man/man8/scanreport.8.gz"));
  const ProcessResult status = run_process({"dpkg-query", "--admindir=" + root + "/var/lib/dpkg", "--show",
                                            "--showformat=${db:Status-Status}", "scanreport"});
  EXPECT_NE(status.out, "installed");
}

// The installed job, run by hand in the scratch root as its timer runs it,
// writes the reports of the configured days, from SCANREPORT_DAYS days back
// to yesterday; with no log set it says so in one line and does nothing.
TEST_F(PackageTest, TheDailyJobReportsTheConfiguredDays) {
  const std::string root = install_in_scratch_root();
  EXPECT_TRUE(file_exists(root + "/etc/systemd/system/timers.target.wants/scanreport-daily.timer"))
      << "the timer is enabled on installation";
  std::string log;
  for (int back = 4; back >= 0; --back) {
    log += "1,," + local_day(back, true) + ",,10:00:00,,pc1,,10.0.0.1,,INFECTED,,QUARANTINED,,Eicar,,/a,,/q/a\n";
  }
  const std::string log_path = write_log(log);
  const std::string defaults = root + "/etc/default/scanreport";
  const std::string shipped = read_file(defaults);
  ASSERT_NE(shipped.find("\nSCANREPORT_LOG=\n"), std::string::npos) << shipped;
  ASSERT_NE(shipped.find("\nSCANREPORT_DAYS=7\n"), std::string::npos) << shipped;
  ASSERT_NE(shipped.find("\nSCANREPORT_METRICS=\n"), std::string::npos) << shipped;
  const std::vector<std::string> job = {"env", "PATH=" + root + "/usr/bin:/usr/bin:/bin", "SCANREPORT_DEFAULTS=" + defaults,
                                        root + "/usr/libexec/scanreport/daily"};

  const ProcessResult unconfigured = run_program(job);
  EXPECT_EQ(unconfigured.status, 0) << unconfigured.err;
  EXPECT_EQ(std::count(unconfigured.err.begin(), unconfigured.err.end(), '\n'), 1) << unconfigured.err;
  EXPECT_NE(unconfigured.err.find("no scan log set"), std::string::npos) << unconfigured.err;
  EXPECT_TRUE(list_dir(root_.file("web/traffic")).empty());

  std::string configured = shipped;
  configured.replace(configured.find("\nSCANREPORT_LOG=\n"), 17, "\nSCANREPORT_LOG=" + log_path + "\n");
  configured.replace(configured.find("\nSCANREPORT_DAYS=7\n"), 19, "\nSCANREPORT_DAYS=3\n");
  write_file(defaults, configured);
  const ProcessResult ran = run_program(job);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out + ran.err, "");
  std::vector<std::string> reported;
  for (int back = 3; back >= 1; --back) reported.push_back(local_day(back));
  EXPECT_EQ(list_dir(root_.file("web/traffic")), reported);
  for (const std::string& day : reported) {
    EXPECT_EQ(list_dir(root_.file("web/traffic/" + day)).size(), 6u) << day;
    EXPECT_NE(read_file(traffic_file(day, "quarantine.htm")).find("chk_sel_1"), std::string::npos) << day;
  }

  // With SCANREPORT_METRICS set, the job writes the metrics of yesterday.
  TempDir metrics;
  configured.replace(configured.find("\nSCANREPORT_METRICS=\n"), 21,
                     "\nSCANREPORT_METRICS=" + metrics.file("scanreport.prom") + "\n");
  write_file(defaults, configured);
  const ProcessResult with_metrics = run_program(job);
  EXPECT_EQ(with_metrics.status, 0) << with_metrics.err;
  const std::string text = read_file(metrics.file("scanreport.prom"));
  EXPECT_NE(text.find("\nscanreport_day_files{outcome=\"quarantined\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nscanreport_run_success 1\n"), std::string::npos) << text;
}

// Where systemd runs, the cron line does nothing; elsewhere it runs the job.
TEST_F(PackageTest, TheCronLineRunsTheJobOnlyWithoutSystemd) {
  const std::string root = install_in_scratch_root();
  const std::string cron = read_file(root + "/etc/cron.d/scanreport");
  const std::string line = cron.substr(cron.rfind('\n', cron.size() - 2) + 1);
  const std::string command = line.substr(line.find(" root ") + 6);
  RunOptions options;
  options.tmpfs = {{"/run", 1 << 20}};
  options.binds = {{root + "/usr/libexec", "/usr/libexec"}};
  const ProcessResult without = run_program({"sh", "-c", command}, options);
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_NE(without.err.find("scanreport-daily:"), std::string::npos) << "the job ran: " << without.err;
  const ProcessResult with = run_program({"sh", "-c", "mkdir -p /run/systemd/system && " + command}, options);
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.out + with.err, "");
  // Removed, its cron line kept as a conffile: not a word to mail.
  TempDir removed;
  options.binds = {{removed.path(), "/usr/libexec"}};
  const ProcessResult gone = run_program({"sh", "-c", command}, options);
  EXPECT_EQ(gone.out + gone.err, "");
}

// SCANREPORT_DAYS is a number of days from 1 to 3660, and a variable set in
// the environment wins over the settings file. Where standard error is the
// journal's stream, each message carries its priority; elsewhere none.
TEST_F(PackageTest, TheDailyJobChecksItsSettings) {
  const std::string root = install_in_scratch_root();
  std::string log;
  for (int back = 3; back >= 0; --back) {
    log += "1,," + local_day(back, true) + ",,10:00:00,,pc1,,10.0.0.1,,INFECTED,,QUARANTINED,,Eicar,,/a,,/q/a\n";
  }
  const std::string log_path = write_log(log);
  const std::string defaults = root + "/etc/default/scanreport";
  write_file(defaults, "SCANREPORT_LOG=/no/such/log\nSCANREPORT_DAYS=7\n");
  const auto job = [&](const std::vector<std::string>& settings, bool journal = false) {
    std::vector<std::string> argv = {"env", "PATH=" + root + "/usr/bin:/usr/bin:/bin", "SCANREPORT_DEFAULTS=" + defaults};
    argv.insert(argv.end(), settings.begin(), settings.end());
    const std::string daily = root + "/usr/libexec/scanreport/daily";
    if (journal) {
      argv.insert(argv.end(), {"sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\"", daily});
    } else {
      argv.push_back(daily);
    }
    return run_program(argv);
  };
  for (const char* days : {"0", "3661", "100000", "99999999999999999999", "-1", "7x", "", "08"}) {
    SCOPED_TRACE(days);
    const ProcessResult refused = job({"SCANREPORT_LOG=" + log_path, std::string("SCANREPORT_DAYS=") + days});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, std::string("scanreport-daily: SCANREPORT_DAYS must be a number of days from 1 to 3660, not '") +
                               days + "'; nothing reported\n");
  }
  EXPECT_TRUE(list_dir(root_.file("web/traffic")).empty());

  const ProcessResult one = job({"SCANREPORT_LOG=" + log_path, "SCANREPORT_DAYS=1"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(list_dir(root_.file("web/traffic")), std::vector<std::string>{local_day(1)});
  const ProcessResult most = job({"SCANREPORT_LOG=" + log_path, "SCANREPORT_DAYS=3660"});
  EXPECT_EQ(most.status, 0) << most.err;
  EXPECT_EQ(list_dir(root_.file("web/traffic")), (std::vector<std::string>{local_day(3), local_day(2), local_day(1)}));

  // From the file, the log is missing; and set empty, there is none.
  const ProcessResult from_file = job({}, true);
  EXPECT_EQ(from_file.status, 1);
  EXPECT_EQ(from_file.err, "<3>Report file (/no/such/log) missing or permission denied\n");
  const ProcessResult unset = job({"SCANREPORT_LOG="}, true);
  EXPECT_EQ(unset.status, 0);
  EXPECT_EQ(unset.err, "<5>scanreport-daily: no scan log set (SCANREPORT_LOG in " + defaults + "); nothing reported\n");
  const ProcessResult refused = job({"SCANREPORT_DAYS=0"}, true);
  EXPECT_EQ(refused.err.rfind("<3>scanreport-daily: SCANREPORT_DAYS must be", 0), 0u) << refused.err;
}

// systemd accepts the installed service and timer.
TEST_F(PackageTest, SystemdAcceptsTheUnits) {
  if (!have_program("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string root = install_in_scratch_root();
  std::vector<std::string> verify = {"env", "MANPATH=" + root + "/usr/share/man", "systemd-analyze", "verify"};
  for (const char* dir : {"/lib/systemd/system", "/usr/lib/systemd/system"}) {
    for (const char* unit : {"scanreport-daily.service", "scanreport-daily.timer"}) {
      if (file_exists(root + dir + "/" + unit)) verify.push_back(root + dir + "/" + unit);
    }
  }
  ASSERT_EQ(verify.size(), 6u) << "both units are installed";
  // The service's program is looked for where the units name it.
  RunOptions options;
  options.binds = {{root + "/usr/libexec", "/usr/libexec"}};
  const ProcessResult verified = run_program(verify, options);
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.out + verified.err, "");
}

// systemd's own review of the shipped service's sandbox rates its exposure
// 2.0 or less, on its scale of 0 (locked down) to 10 (everything root has).
TEST_F(PackageTest, TheServiceIsHardened) {
  if (!have_program("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const ProcessResult rated = run_process({"systemd-analyze", "security", "--offline=yes", "--no-pager",
                                           std::string(SCANREPORT_SOURCE_DIR) + "/packaging/scanreport-daily.service"});
  const std::string overall = "Overall exposure level for scanreport-daily.service: ";
  const std::size_t at = rated.out.find(overall);
  ASSERT_NE(at, std::string::npos) << rated.out << rated.err;
  const double exposure = std::stod(rated.out.substr(at + overall.size()));
  EXPECT_LE(exposure, 2.0) << rated.out;
}

}  // namespace
}  // namespace scanreport::testing
