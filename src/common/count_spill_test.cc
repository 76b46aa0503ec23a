/*
 * Writes runs of sorted keys through CountSpill and compares what its sources give back entry by
 * entry, then checks that a spill without a usable directory reports failure. EntrySource feeds a
 * vector to write_run and read_back drains a source into a vector of the same type, so the two
 * compare directly.
 */
#include "common/count_spill.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace scanreport {
namespace {

using testing::TempDir;
using Entries = std::vector<std::pair<std::string, std::int32_t>>;

class EntrySource final : public KeySource {
 public:
  explicit EntrySource(const Entries& entries) : entries_(entries) {}
  bool next(std::string_view& key, std::int32_t& count) override {
    if (at_ == entries_.size()) return false;
    key = entries_[at_].first;
    count = entries_[at_++].second;
    return true;
  }

 private:
  // Held by reference, and the keys given out are views into it: the vector must outlive the
  // source and stay unchanged meanwhile.
  const Entries& entries_;
  std::size_t at_ = 0;
};

Entries read_back(KeySource& source) {
  Entries entries;
  // A key's view holds only until the next call, so each is copied into the entries.
  std::string_view key;
  std::int32_t count = 0;
  while (source.next(key, count)) entries.emplace_back(key, count);
  return entries;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Runs of every section come back as written, each on its own, keys of
// any bytes and length among them; the directory shows no file meanwhile.
TEST(CountSpillTest, RunsComeBackAsWrittenAndLeaveNoFile) {
  TempDir dir;
  const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  std::mt19937 random(4);
  std::vector<Entries> written;
  {
    CountSpill spill(dir_fd);
    for (std::size_t run = 0; run < 6; ++run) {
      Entries entries;
      // Each run comes to roughly half a megabyte, enough to flush the write buffer several times
      // and to split records across read buffers.
      for (int k = 0; k < 3000; ++k) {
        std::string key = "/k/" + std::to_string(k) + std::string(random() % 300, static_cast<char>(random() % 256));
        entries.emplace_back(std::move(key), static_cast<std::int32_t>(random() % 1000) + 1);
      }
      entries.emplace_back("", 7);
      std::sort(entries.begin(), entries.end());
      EntrySource source(entries);
      // Runs 0 and 3 go to set 0, 1 and 4 to set 1, 2 and 5 to set 2, which is why a set's second
      // run is written[set + 3].
      ASSERT_TRUE(spill.write_run(run % 3, source));
      written.push_back(entries);
    }
    for (std::size_t set = 0; set < 3; ++set) {
      auto runs = spill.runs(set);
      ASSERT_EQ(runs.size(), 2u);
      EXPECT_EQ(read_back(*runs[0]), written[set]);
      EXPECT_EQ(read_back(*runs[1]), written[set + 3]);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    EXPECT_FALSE(spill.failed());
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  ::close(dir_fd);
}

TEST(CountSpillTest, ASpillWithNowhereToGoFails) {
  // No file can be made relative to descriptor -1, so write_run fails before it takes a key.
  CountSpill spill(-1);
  const Entries entries = {{"a", 1}};
  EntrySource source(entries);
  EXPECT_FALSE(spill.write_run(0, source));
  EXPECT_TRUE(spill.failed());
}

}  // namespace
}  // namespace scanreport
