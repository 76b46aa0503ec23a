#include "common/web_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace scanreport {
namespace {

using testing::list_dir;
using testing::TempDir;
using testing::write_file;

constexpr uid_t Nobody = 65534;

// Ownership is what the checks read: the files must be made by root, and
// handed to another user by root.
#define REQUIRE_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root's files and links are followed"

struct Tree {
  TempDir root;
  Tree() {
    ::mkdir(root.file("dir").c_str(), 0755);
    ::mkdir(root.file("dir/sub").c_str(), 0755);
    write_file(root.file("dir/file"), "text");
  }
  // A symbolic link at `name` to `target`, owned by `owner`.
  void link(const std::string& target, const std::string& name, uid_t owner = 0) const {
    ASSERT_EQ(::symlink(target.c_str(), root.file(name).c_str()), 0);
    ASSERT_EQ(::lchown(root.file(name).c_str(), owner, owner), 0);
  }
};

// A directory is reached through root's links alone; what failed on the
// way is told apart, since only a missing one may be passed over.
TEST(DirectoryTest, OpenTellsWhatStandsOnTheWay) {
  REQUIRE_ROOT();
  Tree tree;
  tree.link("dir", "roots");
  tree.link("dir", "others", Nobody);
  tree.link(tree.root.file("dir/sub"), "dir/absolute");
  tree.link("others", "through_others");
  tree.link("loop", "loop");
  ASSERT_EQ(::chown(tree.root.file("dir/sub").c_str(), Nobody, Nobody), 0);
  struct Case {
    std::string path;
    Reached reached;
  };
  const Case cases[] = {
      {"dir", Reached::Yes},
      {"dir//sub/", Reached::Yes},  // a directory another user owns is no link
      {"roots/sub", Reached::Yes},
      {"dir/absolute", Reached::Yes},
      {"missing", Reached::Missing},
      {"dir/missing/deeper", Reached::Missing},
      {"dir/file", Reached::NotDirectory},
      {"dir/file/deeper", Reached::NotDirectory},
      {"others", Reached::NotOwnedByRoot},
      {"others/sub", Reached::NotOwnedByRoot},
      {"through_others", Reached::NotOwnedByRoot},
      {"loop", Reached::Other},
  };
  for (const Case& c : cases) {
    Directory dir;
    EXPECT_EQ(dir.open(tree.root.file(c.path)), c.reached) << c.path;
    EXPECT_EQ(dir.is_open(), c.reached == Reached::Yes) << c.path;
    EXPECT_EQ(dir.path(), tree.root.file(c.path));
  }
}

// A file is read only when it is a regular file of root's with one link;
// one missing or of another kind is no file to read, and not an error.
TEST(DirectoryTest, OpenForReadingTakesRootsOwnRegularFilesAlone) {
  REQUIRE_ROOT();
  Tree tree;
  write_file(tree.root.file("dir/others"), "not root's");
  ASSERT_EQ(::chown(tree.root.file("dir/others").c_str(), Nobody, Nobody), 0);
  write_file(tree.root.file("dir/twice"), "linked");
  ASSERT_EQ(::link(tree.root.file("dir/twice").c_str(), tree.root.file("dir/second").c_str()), 0);
  ASSERT_EQ(::mkfifo(tree.root.file("dir/fifo").c_str(), 0600), 0);
  tree.link("file", "dir/roots_link");
  tree.link("file", "dir/others_link", Nobody);
  tree.link("missing", "dir/dangling");
  struct Case {
    std::string name;
    Reached reached;
    bool opened;
  };
  const Case cases[] = {
      {"file", Reached::Yes, true},
      {"roots_link", Reached::Yes, true},
      {"missing", Reached::Yes, false},
      {"dangling", Reached::Yes, false},
      {"fifo", Reached::Yes, false},
      {"sub", Reached::Yes, false},
      {"others", Reached::NotOwnedByRoot, false},
      {"others_link", Reached::NotOwnedByRoot, false},
      {"twice", Reached::Linked, false},
      {"file/deeper", Reached::NotDirectory, false},
  };
  Directory dir;
  ASSERT_EQ(dir.open(tree.root.file("dir")), Reached::Yes);
  for (const Case& c : cases) {
    Fd fd(::dup(0));
    EXPECT_EQ(dir.open_for_reading(c.name, fd), c.reached) << c.name;
    EXPECT_EQ(fd.is_open(), c.opened) << c.name;
    if (!fd.is_open()) continue;
    char text[8] = {};
    EXPECT_EQ(::read(fd.get(), text, sizeof text), 4) << c.name;
    EXPECT_EQ(std::string(text), "text") << c.name;
  }
}

// The lock is a file of a directory only its owner may open; another
// run's hold makes the lock wait, and then give up.
TEST(DirectoryTest, LockWaitsForAnotherHolderAndRefusesADirectoryNotItsOwn) {
  Tree tree;
  const WebTree web{"", "", tree.root.file("locks/"), 0};
  Directory first;
  ASSERT_EQ(first.open(tree.root.file("dir")), Reached::Yes);
  ASSERT_EQ(first.lock(web, "day"), Locked::Yes);
  EXPECT_EQ(first.lock_path(), tree.root.file("locks/day.lock"));
  struct stat made;
  ASSERT_EQ(::stat(tree.root.file("locks").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0700u);

  Directory second;
  ASSERT_EQ(second.open(tree.root.file("dir")), Reached::Yes);
  EXPECT_EQ(second.lock(web, "day"), Locked::TimedOut);
  EXPECT_EQ(second.lock(web, "other day"), Locked::Yes);
  {
    Directory third;
    ASSERT_EQ(third.open(tree.root.file("dir")), Reached::Yes);
    EXPECT_EQ(third.lock(web, "other day"), Locked::TimedOut);
  }
  // A lock directory open to others is closed again; one of theirs is refused.
  ASSERT_EQ(::chmod(tree.root.file("locks").c_str(), 0755), 0);
  Directory fourth;
  ASSERT_EQ(fourth.open(tree.root.file("dir")), Reached::Yes);
  EXPECT_EQ(fourth.lock(web, "third day"), Locked::Yes);
  ASSERT_EQ(::stat(tree.root.file("locks").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0700u);
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(tree.root.file("locks").c_str(), Nobody, Nobody), 0);
  Directory fifth;
  ASSERT_EQ(fifth.open(tree.root.file("dir")), Reached::Yes);
  EXPECT_EQ(fifth.lock(web, "fourth day"), Locked::Unusable);
}

// Once held, what runs that ended before publishing left goes: their
// temporaries and the earlier files they kept aside, and nothing else.
TEST(DirectoryTest, LockRemovesWhatEndedRunsLeft) {
  Tree tree;
  for (const char* name : {".report.php.tmp-123", ".summary.txt.kept-9", "report.php", ".hidden", "tmp-x", "a.kept-1"}) {
    write_file(tree.root.file("dir/sub/") + name, "");
  }
  Directory dir;
  ASSERT_EQ(dir.open(tree.root.file("dir/sub")), Reached::Yes);
  ASSERT_EQ(list_dir(tree.root.file("dir/sub")).size(), 6u);
  ASSERT_EQ(dir.lock(WebTree{"", "", tree.root.file("locks/"), 0}, "day"), Locked::Yes);
  EXPECT_EQ(list_dir(tree.root.file("dir/sub")), (std::vector<std::string>{".hidden", "a.kept-1", "report.php", "tmp-x"}));
}

// A directory made for a day can be read by the web server whatever the
// umask; one already there is no failure.
TEST(DirectoryTest, MakeDirectoryGivesMode0755) {
  Tree tree;
  Directory dir;
  ASSERT_EQ(dir.open(tree.root.file("dir")), Reached::Yes);
  const mode_t umask = ::umask(077);
  EXPECT_TRUE(dir.make_directory("day"));
  ::umask(umask);
  struct stat made;
  ASSERT_EQ(::stat(tree.root.file("dir/day").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0755u);
  EXPECT_TRUE(dir.make_directory("day"));
}

}  // namespace
}  // namespace scanreport
