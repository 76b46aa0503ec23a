#include "common/sorted_counts.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace scanreport {
namespace {

using Entries = std::vector<std::pair<std::string, std::int32_t>>;

Entries entries_of(const SortedCounts& counts) {
  Entries entries;
  for (std::size_t i = 0; i < counts.size(); ++i) entries.emplace_back(counts.key(i), counts.count(i));
  return entries;
}

SortedCounts counted(std::vector<std::string> keys) {
  std::vector<std::string_view> views(keys.begin(), keys.end());
  SortedCounts counts;
  counts.count_keys(views);
  return counts;
}

// A source of fixed entries, in the order given.
class ListSource : public KeySource {
 public:
  explicit ListSource(Entries entries) : entries_(std::move(entries)) {}
  bool next(std::string_view& key, std::int32_t& count) override {
    if (at_ == entries_.size()) return false;
    key = entries_[at_].first;
    count = entries_[at_++].second;
    return true;
  }

 private:
  Entries entries_;
  std::size_t at_ = 0;
};

Entries merged(std::vector<Entries> lists, int* out_of_order = nullptr) {
  std::vector<ListSource> sources;
  for (Entries& list : lists) sources.emplace_back(std::move(list));
  std::vector<KeySource*> pointers;
  for (ListSource& source : sources) pointers.push_back(&source);
  CountMerge merge(pointers);
  Entries result;
  std::string_view key;
  std::int32_t count = 0;
  while (merge.next(key, count)) result.emplace_back(key, count);
  if (out_of_order != nullptr) *out_of_order = merge.out_of_order();
  return result;
}

TEST(SortedCountsTest, CountsEachKeyOnceInUnsignedByteOrder) {
  EXPECT_EQ(entries_of(counted({"b", "\x90", "a", "b", "", "ab", "\x90", "b"})),
            (Entries{{"", 1}, {"a", 1}, {"ab", 1}, {"b", 3}, {"\x90", 2}}));
  EXPECT_TRUE(counted({}).empty());
}

TEST(CountMergeTest, AddsUpKeysAcrossSourcesInKeyOrder) {
  constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(merged({{{"a", 1}, {"c", 2}}, {}, {{"b", 5}, {"c", 3}}, {{"c", -1}, {"d", 0}}}),
            (Entries{{"a", 1}, {"b", 5}, {"c", 4}, {"d", 0}}));
  EXPECT_EQ(merged({}), Entries{});
  EXPECT_EQ(merged({{{"x", 7}}}), (Entries{{"x", 7}}));
  // Sums saturate in the order of the sources, as adding file after file does.
  EXPECT_EQ(merged({{{"k", Max}}, {{"k", 1}}, {{"k", -5}}}), (Entries{{"k", Max - 5}}));
}

TEST(CountMergeTest, NoticesASourceOutOfOrder) {
  int out_of_order = -2;
  merged({{{"a", 1}, {"b", 1}}, {{"c", 1}, {"b", 1}}}, &out_of_order);
  EXPECT_EQ(out_of_order, 1);
  merged({{{"a", 1}, {"a", 1}}}, &out_of_order);
  EXPECT_EQ(out_of_order, 0);
  merged({{{"a", 1}, {"b", 1}}, {{"a", 1}}}, &out_of_order);
  EXPECT_EQ(out_of_order, -1);
}

// Many runs of random keys merge to what one map of every key gives.
TEST(CountMergeTest, ManyRunsMergeToTheCountsOfAllTheirKeys) {
  std::mt19937 random(99);
  for (const std::size_t runs : {1u, 2u, 3u, 7u, 64u, 100u}) {
    std::map<std::string, std::int32_t> expected;
    std::vector<SortedCounts> counts(runs);
    for (SortedCounts& run : counts) {
      std::vector<std::string> keys;
      for (int i = 0; i < 200; ++i) keys.push_back("/k/" + std::to_string(random() % 500));
      for (const std::string& key : keys) ++expected[key];
      run = counted(keys);
    }
    std::vector<SortedCountsSource> sources(counts.begin(), counts.end());
    std::vector<KeySource*> pointers;
    for (SortedCountsSource& source : sources) pointers.push_back(&source);
    CountMerge merge(pointers);
    Entries result;
    std::string_view key;
    std::int32_t count = 0;
    while (merge.next(key, count)) result.emplace_back(key, count);
    EXPECT_EQ(result, Entries(expected.begin(), expected.end())) << runs;
    EXPECT_EQ(merge.out_of_order(), -1);
  }
}

}  // namespace
}  // namespace scanreport
