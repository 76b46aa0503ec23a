#include "common/output_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <string>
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

// A new page is 0644 whatever the umask, so that the web server reads it;
// one that replaces another keeps its mode, owner and group, less write
// for group and others.
TEST(OutputFileTest, ModeIsReadableByTheWebServerAndNeverWritableByOthers) {
  for (const mode_t mask : {027u, 000u, 002u, 077u}) {
    TempDir dir;
    const mode_t old_mask = ::umask(mask);
    OutputFile out;
    ASSERT_TRUE(out.open(dir.file("page.htm")));
    ASSERT_TRUE(out.publish());
    ::umask(old_mask);
    struct stat info;
    ASSERT_EQ(::stat(dir.file("page.htm").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << mask;
  }
  const struct {
    mode_t earlier;
    mode_t replaced;
  } cases[] = {{0640, 0640}, {0664, 0644}, {0666, 0644}, {0600, 0600}, {04755, 0755}, {0444, 0444}};
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("page.htm"), "old\n");
    ASSERT_EQ(::chmod(dir.file("page.htm").c_str(), c.earlier), 0);
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
      ASSERT_EQ(::chown(dir.file("page.htm").c_str(), 0, 33), 0);
    }
    const mode_t old_mask = ::umask(077);
    OutputFile out;
    ASSERT_TRUE(out.open(dir.file("page.htm")));
    ASSERT_TRUE(out.publish());
    ::umask(old_mask);
    struct stat info;
    ASSERT_EQ(::stat(dir.file("page.htm").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.replaced) << std::oct << c.earlier;
    if (as_root) {
      EXPECT_EQ(info.st_uid, 0u);
      EXPECT_EQ(info.st_gid, 33u);
    }
  }
}

// The bytes reach the file in the order of the calls, through a buffer
// that grows as the file does, many buffers' worth, reserved stretches and
// a text longer than a buffer.
TEST(OutputFileTest, BytesComeInOrderThroughAGrowingBuffer) {
  {
    TempDir dir;
    OutputFile out;
    ASSERT_TRUE(out.open(dir.file("report.txt")));
    std::string expected;
    for (int i = 0; i < 40000; ++i) {
      const std::string line = "<tr id='" + std::to_string(i) + "'>\n";
      if (i % 3 == 0) {
        char* at = out.reserve(line.size());
        std::memcpy(at, line.data(), line.size());
        out.commit(at + line.size());
      } else {
        out.write(line);
      }
      expected += line;
      if (i == 20000) {
        const std::string long_text(OutputFile::BufferSize + 5, static_cast<char>('a' + i % 26));
        out.write(long_text);
        expected += long_text;
      }
    }
    ASSERT_TRUE(out.publish());
    EXPECT_EQ(read_file(dir.file("report.txt")), expected);
  }
}

TEST(OutputFileTest, WriteErrorFailsTheFile) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  {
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
    // More than a buffer, so that one is written before the file ends.
    out.write(std::string(OutputFile::BufferSize / 2, 'y'));
    out.write(std::string(OutputFile::BufferSize / 2, 'z'));
    EXPECT_FALSE(out.publish());
    EXPECT_TRUE(out.failed());
    EXPECT_FALSE(file_exists(dir.file("page.htm")));
    EXPECT_TRUE(list_dir(dir.path()).empty());
  }
}

// The temporary never holds more than was written to it: a file just under
// the limit on a file's size is written whole, in a child whose limit is
// set so, and the child is not ended by the signal of a file too large.
TEST(OutputFileTest, TemporaryIsNeverLargerThanWhatWasWritten) {
  TempDir dir;
  const std::string target = dir.file("report.txt");
  const pid_t child = ::fork();
  if (child == 0) {
    struct rlimit small{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
    OutputFile out;
    if (!out.open(target)) ::_exit(3);
    for (int i = 0; i < 60; ++i) out.write(std::string(1000, static_cast<char>('a' + i % 26)));
    ::_exit(out.publish() ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(target).size(), 60000u);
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

// A rename that fails half-way puts back the files already replaced, and
// removes the one that did not exist before: the earlier set stays whole,
// and nothing hidden is left.
TEST(PublishTogetherTest, AFailedRenamePutsBackWhatWasReplaced) {
  TempDir dir;
  write_file(dir.file("a"), "old a\n");
  write_file(dir.file("c"), "old c\n");
  OutputFile a, b, c, d;
  for (auto [file, name] : {std::pair{&a, "a"}, {&b, "b"}, {&c, "c"}, {&d, "d"}}) {
    ASSERT_TRUE(file->open(dir.file(name)));
    file->write(std::string("new ") + name + "\n");
  }
  // c's temporary goes away before the renames, so that c's rename fails
  // after a's and b's have succeeded.
  for (const std::string& name : list_dir(dir.path())) {
    if (name.rfind(".c.tmp-", 0) == 0) {
      ASSERT_EQ(::unlink(dir.file(name).c_str()), 0);
    }
  }
  OutputFile* all[] = {&a, &b, &c, &d};
  EXPECT_EQ(publish_together(all), &c);
  EXPECT_EQ(read_file(dir.file("a")), "old a\n");
  EXPECT_FALSE(file_exists(dir.file("b")));
  EXPECT_EQ(read_file(dir.file("c")), "old c\n");
  EXPECT_FALSE(file_exists(dir.file("d")));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace scanreport
