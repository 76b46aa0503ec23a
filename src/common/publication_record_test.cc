#include "common/publication_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace scanreport {
namespace {

using testing::file_exists;
using testing::list_dir;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A directory held open, as the calls take it.
class RecordDir {
 public:
  RecordDir() : fd_(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~RecordDir() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::vector<std::string> names() const { return list_dir(dir_.path()); }

 private:
  TempDir dir_;
  int fd_;
};

// A set of three caught at every point between its first rename and the
// record's removal: a, replaced, then b (new, with no earlier file), then c
// still to come. Rolling back from the record gives the earlier set and
// nothing hidden, however far the renames had gone.
TEST(PublicationRecordTest, RecoveryPutsTheEarlierSetBackFromAnyPoint) {
  const std::vector<PublishedFile> set = {
      {"a", ".a.tmp-1-0", ".a.kept-1"}, {"b", ".b.tmp-1-0", ""}, {"c", ".c.tmp-1-0", ".c.kept-1"}};
  for (std::size_t renamed = 0; renamed <= set.size(); ++renamed) {
    RecordDir dir;
    write_file(dir.file("a"), "old a");
    write_file(dir.file("c"), "old c");
    for (const PublishedFile& file : set) {
      write_file(dir.file(file.temporary), "new " + file.target);
      if (!file.kept.empty()) {
        ASSERT_EQ(::link(dir.file(file.target).c_str(), dir.file(file.kept).c_str()), 0);
      }
    }
    ASSERT_TRUE(write_publication_record(dir.fd(), set));
    for (std::size_t i = 0; i < renamed; ++i) {
      ASSERT_EQ(::rename(dir.file(set[i].temporary).c_str(), dir.file(set[i].target).c_str()), 0);
    }
    EXPECT_EQ(recover_publication(dir.fd()), Recovery::RolledBack) << renamed << " renamed";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a", "c"})) << renamed << " renamed";
    EXPECT_EQ(read_file(dir.file("a")), "old a");
    EXPECT_EQ(read_file(dir.file("c")), "old c");
    // Done once, it is not done again.
    EXPECT_EQ(recover_publication(dir.fd()), Recovery::None);
  }
}

// A record cut short was being written before any rename: it is removed,
// and nothing else is touched. So is a record naming files that no set of
// the program has: it never leads a roll-back elsewhere.
TEST(PublicationRecordTest, RecordCutShortOrStrangeIsRemovedAlone) {
  for (const std::string& record : {std::string("scanreport publication\na/.a.tmp-1-0/.a.kept-1\n"),
                                   std::string("scanreport publication\n"),
                                   std::string("scanreport publication\n../a/.a.tmp-1-0/\nend\n"),
                                   std::string("scanreport publication\na/b/\nend\n"),
                                   std::string("scanreport publication\na/.a.tmp-1-0/.b.kept-1\nend\n")}) {
    RecordDir dir;
    write_file(dir.file("a"), "new a");
    write_file(dir.file(".a.kept-1"), "old a");
    write_file(dir.file(PublicationRecord), record);
    EXPECT_EQ(recover_publication(dir.fd()), Recovery::RolledBack) << record;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".a.kept-1", "a"})) << record;
    EXPECT_EQ(read_file(dir.file("a")), "new a");
  }
}

TEST(PublicationRecordTest, NoRecordIsNothingToDoAndAnUnreadableOneFails) {
  RecordDir dir;
  EXPECT_EQ(recover_publication(dir.fd()), Recovery::None);
  // Something at the record's name that is no file: not known to be no
  // record, so the run must not go on.
  ASSERT_EQ(::mkdir(dir.file(PublicationRecord).c_str(), 0700), 0);
  EXPECT_EQ(recover_publication(dir.fd()), Recovery::Failed);
  EXPECT_TRUE(file_exists(dir.file(PublicationRecord)));
}

// A second record is never written over one that is waiting to be rolled
// back.
TEST(PublicationRecordTest, ARecordInPlaceIsNotOverwritten) {
  RecordDir dir;
  const std::vector<PublishedFile> set = {{"a", ".a.tmp-1-0", ""}, {"b", ".b.tmp-1-0", ""}};
  ASSERT_TRUE(write_publication_record(dir.fd(), set));
  const std::string first = read_file(dir.file(PublicationRecord));
  const std::vector<PublishedFile> other = {{"c", ".c.tmp-2-0", ""}, {"d", ".d.tmp-2-0", ""}};
  EXPECT_FALSE(write_publication_record(dir.fd(), other));
  EXPECT_EQ(read_file(dir.file(PublicationRecord)), first);
  bool synced = false;
  EXPECT_TRUE(remove_publication_record(dir.fd(), synced));
  EXPECT_TRUE(synced);
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace scanreport
