#include "common/output_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace scanreport {
namespace {

using testing::file_exists;
using testing::list_dir;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(OutputFileTest, TargetAppearsOnlyWhenPublished) {
  TempDir dir;
  const std::string target = dir.file("page.htm");
  write_file(target, "old\n");
  OutputFile out;
  ASSERT_TRUE(out.open(target));
  out.write("new ");
  out.write('x');
  out.write_number(-42);
  out.write(std::string(200000, 'y'));
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_EQ(list_dir(dir.path()).size(), 2u);
  ASSERT_TRUE(out.publish());
  EXPECT_EQ(read_file(target), "new x-42" + std::string(200000, 'y'));
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"page.htm"});
}

TEST(OutputFileTest, UnpublishedFileLeavesNoTraceAndTheTargetWhole) {
  TempDir dir;
  write_file(dir.file("page.htm"), "old\n");
  {
    OutputFile out;
    ASSERT_TRUE(out.open(dir.file("page.htm")));
    out.write("half a page");
  }
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"page.htm"});
  EXPECT_EQ(read_file(dir.file("page.htm")), "old\n");
}

TEST(OutputFileTest, OpeningFailsWithoutCreatingAnything) {
  TempDir dir;
  OutputFile out;
  EXPECT_FALSE(out.open(dir.file("missing/page.htm")));
  ::mkdir(dir.file("sub").c_str(), 0755);
  EXPECT_FALSE(out.open(dir.file("sub")));
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"sub"});
}

TEST(OutputFileTest, PlantedSymbolicLinkIsReplacedNotFollowed) {
  TempDir dir;
  write_file(dir.file("secret"), "keep\n");
  ASSERT_EQ(::symlink(dir.file("secret").c_str(), dir.file("page.htm").c_str()), 0);
  OutputFile out;
  ASSERT_TRUE(out.open(dir.file("page.htm")));
  out.write("page\n");
  ASSERT_TRUE(out.publish());
  struct stat info;
  ASSERT_EQ(::lstat(dir.file("page.htm").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(read_file(dir.file("page.htm")), "page\n");
  EXPECT_EQ(read_file(dir.file("secret")), "keep\n");
}

TEST(OutputFileTest, ModeIsThatOfAPlainCreation) {
  TempDir dir;
  const mode_t old_mask = ::umask(027);
  OutputFile out;
  ASSERT_TRUE(out.open(dir.file("page.htm")));
  ASSERT_TRUE(out.publish());
  ::umask(old_mask);
  struct stat info;
  ASSERT_EQ(::stat(dir.file("page.htm").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(OutputFileTest, WriteErrorFailsTheFile) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  OutputFile out;
  ASSERT_TRUE(out.open(dir.file("page.htm")));
  out.write("x");
  // Point the temporary's descriptor at a device that refuses writes.
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  for (int fd = 3; fd < 64; ++fd) {
    if (fd == full) continue;
    std::string target(256, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n > 0 && target.substr(0, static_cast<std::size_t>(n)).find(".page.htm.tmp-") != std::string::npos) {
      ::dup2(full, fd);
    }
  }
  ::close(full);
  EXPECT_FALSE(out.publish());
  EXPECT_TRUE(out.failed());
  EXPECT_FALSE(file_exists(dir.file("page.htm")));
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// Ranges written from several threads, in any order, land where they were
// sent, between what was written before and after.
TEST(OutputFileTest, RangesWrittenAtOnceFromThreadsLandInPlace) {
  TempDir dir;
  OutputFile out;
  ASSERT_TRUE(out.open(dir.file("report.txt")));
  out.write("head:");
  const std::uint64_t start = out.begin_writes_at(1 << 20);
  EXPECT_EQ(start, 5u);
  std::string expected;
  std::vector<std::pair<std::uint64_t, std::string>> ranges;
  for (int i = 0; i < 40; ++i) {
    std::string bytes(static_cast<std::size_t>(1 + i * 997 % 9000), static_cast<char>('a' + i % 26));
    ranges.emplace_back(start + expected.size(), bytes);
    expected += bytes;
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = static_cast<std::size_t>(t); i < ranges.size(); i += 4) {
        const auto& [offset, bytes] = ranges[ranges.size() - 1 - i];
        out.write_at(offset, bytes);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  out.release_before(start + expected.size());
  out.end_writes_at(start + expected.size());
  out.write(":tail");
  ASSERT_TRUE(out.publish());
  EXPECT_EQ(read_file(dir.file("report.txt")), "head:" + expected + ":tail");
}

// A file that cannot grow to hold a range fails, and is never published.
TEST(OutputFileTest, RangeThatCannotBeWrittenFailsTheFile) {
  TempDir dir;
  write_file(dir.file("report.txt"), "old\n");
  OutputFile out;
  ASSERT_TRUE(out.open(dir.file("report.txt")));
  // Files of this process may not grow past 4 KiB for the moment.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::uint64_t start = out.begin_writes_at(1 << 20);
  out.write_at(start, "fits");
  out.write_at(start + 4, std::string(10000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  out.end_writes_at(start + 10004);
  EXPECT_TRUE(out.failed());
  EXPECT_FALSE(out.publish());
  EXPECT_EQ(read_file(dir.file("report.txt")), "old\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"report.txt"});
}

constexpr int NoSmallDisk = 77;

// Runs `check` in a child process whose `dir` is a 64 KiB disk of its own,
// mounted in a private mount namespace, and gives its exit status:
// NoSmallDisk where no such disk can be had.
template <typename Check>
int on_small_disk(const std::string& dir, const Check& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
      ::_exit(NoSmallDisk);
    }
    ::_exit(check());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Rows written straight into the file's memory on a disk too small for
// them fail the file rather than the process.
TEST(OutputFileTest, RoomOnAFullDiskFailsTheFile) {
  TempDir dir;
  const std::string disk = dir.file("disk");
  ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
  const int status = on_small_disk(disk, [&] {
    write_file(disk + "/report.txt", "old\n");
    OutputFile out;
    if (!out.open(disk + "/report.txt")) return 1;
    const std::uint64_t start = out.begin_writes_at(1 << 20);
    char* room = out.room_at(start, 1 << 19);
    if (room == nullptr) return 2;
    std::memset(room, 'x', 1 << 19);
    out.end_writes_at(start + (1 << 19));
    if (!out.failed() || out.publish()) return 3;
    if (read_file(disk + "/report.txt") != "old\n") return 4;
    return list_dir(disk) == std::vector<std::string>{"report.txt"} ? 0 : 5;
  });
  if (status == NoSmallDisk) GTEST_SKIP() << "no private mount namespace here: this needs root";
  // 1 to 5 name the check that failed; 135 is the process ended by SIGBUS.
  EXPECT_EQ(status, 0);
}

TEST(PublishTogetherTest, ReplacesAllOrNone) {
  TempDir dir;
  write_file(dir.file("a"), "old a\n");
  write_file(dir.file("b"), "old b\n");
  OutputFile a;
  OutputFile b;
  ASSERT_TRUE(a.open(dir.file("a")));
  ASSERT_TRUE(b.open(dir.file("b")));
  a.write("new a\n");
  b.write("new b\n");
  OutputFile* both[] = {&a, &b};
  EXPECT_EQ(publish_together(both), nullptr);
  EXPECT_EQ(read_file(dir.file("a")), "new a\n");
  EXPECT_EQ(read_file(dir.file("b")), "new b\n");

  OutputFile c;
  OutputFile never_opened;
  ASSERT_TRUE(c.open(dir.file("a")));
  c.write("newer a\n");
  OutputFile* pair[] = {&c, &never_opened};
  EXPECT_EQ(publish_together(pair), &never_opened);
  EXPECT_EQ(read_file(dir.file("a")), "new a\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace scanreport
