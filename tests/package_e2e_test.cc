// The Debian package end to end: built with CPack from this build, installed
// into a scratch root with its own dpkg database (never the machine's), the
// installed program run on the example log against its fixed tree, and the
// package removed again.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // libraries the package depends on, which the machine itself has.
  ProcessResult dpkg(const std::string& root, std::vector<std::string> args) {
    std::vector<std::string> argv{"dpkg", "--root=" + root, "--force-depends"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
  }

  TempDir scratch_;
};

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

TEST_F(PackageTest, HoldsTheProgramInBinAndTheManualPageOnly) {
  const ProcessResult contents = run_process({"dpkg-deb", "--contents", package().deb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::vector<std::string> files;
  std::size_t start = 0;
  for (std::size_t end; (end = contents.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = contents.out.substr(start, end - start);
    if (line.empty() || line[0] == 'd') continue;
    // Mode, owner, size, date, time, then the path.
    files.push_back(line.substr(0, 10) + " " + line.substr(11, line.find(' ', 11) - 11) + " " +
                    line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(files, (std::vector<std::string>{"-rwxr-xr-x root/root ./usr/bin/scanreport",
                                               "-rw-r--r-- root/root ./usr/share/man/man8/scanreport.8.gz"}));
}

TEST_F(PackageTest, InstalledProgramWritesTheExampleReportsAndRemovalTakesItAway) {
  const std::string root = make_scratch_root();
  // Minimal images tell dpkg to leave manual pages out; this test wants to
  // see the package's own.
  const ProcessResult install = dpkg(root, {"--path-include=/usr/share/man/man8/*", "--install", package().deb});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string program = root + "/usr/bin/scanreport";
  ASSERT_TRUE(file_exists(program));
  EXPECT_TRUE(file_exists(root + "/usr/share/man/man8/scanreport.8.gz"));

  const std::string log = std::string(SCANREPORT_SOURCE_DIR) + "/examples/scan.log";
  const std::vector<std::string> days{"20241202", "20241203", "20241204"};
  for (const std::string& day : days) {
    make_day_dir(day);
    const ProcessResult day_report = run_program({program, log, day});
    EXPECT_EQ(day_report.status, 0) << day_report.err;
    EXPECT_EQ(day_report.err + day_report.out, "");
    for (const char* name : {"report.php", "report.txt", "summary.txt", "summary.htm"}) {
      EXPECT_TRUE(file_exists(traffic_file(day, name))) << day << "/" << name;
    }
  }
  const ProcessResult span = run_program({program, log, days.front(), days.back()});
  EXPECT_EQ(span.status, 0) << span.err;
  for (const char* name : {"report.php", "report.txt", "summary.txt", "summary.htm"}) {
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

}  // namespace
}  // namespace scanreport::testing
