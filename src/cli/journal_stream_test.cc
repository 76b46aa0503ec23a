/*
 * Checks the prefixes on literal texts and the stream match on two temporary files, with the
 * matching name built from fstat's numbers.
 */
#include "cli/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace scanreport {
namespace {

TEST(JournalStreamTest, EveryLineGetsThePrefix) {
  EXPECT_EQ(with_priority("one\n", 3), "<3>one\n");
  EXPECT_EQ(with_priority("one\ntwo\n", 3), "<3>one\n<3>two\n");
  EXPECT_EQ(with_priority("no line feed", 4), "<4>no line feed");
  // An empty text has no line, so not even a bare prefix comes out.
  EXPECT_EQ(with_priority("", 3), "");
}

// Only the very stream the variable names is the journal's; another file,
// a stale or garbled value, or none, is not.
TEST(JournalStreamTest, OnlyTheNamedStreamIsTheJournal) {
  testing::TempDir dir;
  testing::write_file(dir.file("a"), "");
  // Both files exist at the same time in one directory, so their inodes differ and the name made
  // from one cannot match the other.
  testing::write_file(dir.file("b"), "");
  const int a = ::open(dir.file("a").c_str(), O_RDONLY | O_CLOEXEC);
  const int b = ::open(dir.file("b").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  struct stat status;
  ASSERT_EQ(::fstat(a, &status), 0);
  const std::string named = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  EXPECT_TRUE(is_journal_stream(named.c_str(), a));
  EXPECT_FALSE(is_journal_stream(named.c_str(), b));
  for (const char* other : {"", "garbage", "0:0"}) EXPECT_FALSE(is_journal_stream(other, a)) << other;
  EXPECT_FALSE(is_journal_stream(nullptr, a));
  ::close(a);
  ::close(b);
}

}  // namespace
}  // namespace scanreport
