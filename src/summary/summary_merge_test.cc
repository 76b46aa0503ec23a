#include "summary/summary_merge.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reference/tallies.h"
#include "test_support.h"

namespace scanreport {
namespace {

using testing::read_file;
using testing::TempDir;

std::unique_ptr<SummaryLines> lines_of(const std::string& text) {
  const int fd = ::memfd_create("summary.txt", 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  return std::make_unique<SummaryLines>(fd);
}

// What adding up gave: the file, the top lists and the outcome counts.
struct Added {
  MergeResult result = MergeResult::Merged;
  std::string text;
  RankedList clients, viruses, files, summary;
  bool operator==(const Added&) const = default;
};

Added published(OutputFile& out, SummaryTotals& totals, MergeResult result) {
  Added added;
  added.result = result;
  OutputFile* all[] = {&out};
  EXPECT_EQ(publish_together(all), nullptr);
  added.text = read_file(out.path());
  added.clients = totals.clients.ranked();
  added.viruses = totals.viruses.ranked();
  added.files = totals.files.ranked();
  added.summary = tally_in_key_order(totals.summary);
  return added;
}

Added merged(const std::vector<std::string>& texts, const std::string& dir) {
  std::vector<std::unique_ptr<SummaryLines>> files;
  std::vector<SummaryLines*> pointers;
  for (const std::string& text : texts) {
    files.push_back(lines_of(text));
    pointers.push_back(files.back().get());
  }
  OutputFile out;
  EXPECT_TRUE(out.open(dir + "/merged.txt"));
  SummaryTotals totals;
  seed_summary(totals.summary);
  std::size_t failed = 0;
  const MergeResult result = merge_summary_files(pointers, out, totals, failed);
  return published(out, totals, result);
}

Added one_by_one(const std::vector<std::string>& texts, const std::string& dir) {
  OutputFile out;
  EXPECT_TRUE(out.open(dir + "/one_by_one.txt"));
  SummaryTotals totals;
  seed_summary(totals.summary);
  std::size_t failed = 0;
  EXPECT_TRUE(add_up_summary_files(texts.size(), [&](std::size_t i, std::unique_ptr<SummaryLines>& file) {
                                     file = lines_of(texts[i]);
                                     return SummaryFile::Open;
                                   }, out, totals,
                                   failed));
  return published(out, totals, MergeResult::Merged);
}

// A daily file as the program writes it: keys drawn from a pool shared by
// all days, so that most keys come back day after day, some amounts at the
// bounds of the counts.
std::string daily_file(std::mt19937& random) {
  constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t amounts[] = {1, 2, 3, 17, Max, -5, 0, 1000};
  std::string text;
  for (const char* section : {"[Top 10 Client]", "[Top 10 Virus]", "[Top 10 File]"}) {
    std::map<std::string, std::int32_t> keys;
    const int pool = section[8] == 'F' ? 3000 : section[8] == 'C' ? 60 : 8;
    for (int i = 0; i < pool / 2; ++i) {
      keys["/k/" + std::to_string(random() % pool) + (random() % 9 == 0 ? "&x" : "")] = amounts[random() % 8];
    }
    text += std::string(section) + "\n";
    for (const auto& [key, count] : keys) text += key + "=" + std::to_string(count) + "\n";
  }
  text += "[Summary]\nacterror=0\nclean=" + std::to_string(random() % 100) + "\ncured=1\ndeleted=0\ndenied=0\nerror=2\n"
          "excluded=0\nquarantined=3\n";
  return text;
}

// Spans of every length, merged a group of files to a thread or not, give
// what reading the files one by one gives, saturated sums included.
TEST(SummaryMergeTest, MergingAddsUpAsReadingOneByOne) {
  TempDir dir;
  std::mt19937 random(11);
  for (const std::size_t days : {0u, 1u, 2u, 7u, 8u, 30u, 61u}) {
    std::vector<std::string> texts;
    for (std::size_t d = 0; d < days; ++d) texts.push_back(daily_file(random));
    const Added expected = one_by_one(texts, dir.path());
    EXPECT_EQ(merged(texts, dir.path()), expected) << days << " days";
  }
}

// Files that are not as the program writes them make the merge give up,
// however many files there are and wherever the odd one is.
TEST(SummaryMergeTest, AFileNotAsWrittenMakesTheMergeGiveUp) {
  TempDir dir;
  std::mt19937 random(12);
  const std::string good = daily_file(random);
  const std::vector<std::string> odd = {
      "[Top 10 File]\n/b=1\n/a=1\n",                       // keys out of order
      "[Top 10 File]\n/a=1\n/a=1\n",                       // a key twice
      "/a=1\n[Top 10 File]\n/b=1\n",                       // an entry before any header
      "[Top 10 File]\n/a=1\n[Top 10 Client]\npc=1\n",      // sections out of order
      "[Top 10 File]\n/a=1\n[Other]\n/b=1\n",              // a header the program never writes
      "[Summary]\nclean=1\nno equals sign\n",              // a line that is neither
  };
  for (const std::string& one : odd) {
    for (const std::size_t at : {0u, 5u, 29u}) {
      std::vector<std::string> texts(30, good);
      texts[at] = one;
      EXPECT_EQ(merged(texts, dir.path()).result, MergeResult::NotInOrder) << one << " at " << at;
    }
  }
  EXPECT_EQ(merged({"", "\n\n", good}, dir.path()).result, MergeResult::Merged);
}

}  // namespace
}  // namespace scanreport
