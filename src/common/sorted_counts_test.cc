#include "common/sorted_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A source that gives each key from a buffer of its own, which its next
// call overwrites, as a file read back a buffer at a time does.
class ReusingSource : public KeySource {
 public:
  explicit ReusingSource(Entries entries) : entries_(std::move(entries)) {}
  bool next(std::string_view& key, std::int32_t& count) override {
    if (at_ == entries_.size()) return false;
    buffer_.assign(entries_[at_].first);
    key = buffer_;
    count = entries_[at_++].second;
    return true;
  }

 private:
  Entries entries_;
  std::size_t at_ = 0;
  std::string buffer_;
};

Entries drain(KeySource& merge) {
  Entries result;
  std::string_view key;
  std::int32_t count = 0;
  while (merge.next(key, count)) result.emplace_back(key, count);
  return result;
}

// Merged through the loser tree, from sources whose keys last only until
// their next call.
Entries key_merged(std::vector<Entries> lists) {
  std::vector<ReusingSource> sources;
  for (Entries& list : lists) sources.emplace_back(std::move(list));
  std::vector<KeySource*> pointers;
  for (ReusingSource& source : sources) pointers.push_back(&source);
  KeyMerge merge(pointers);
  return drain(merge);
}

TEST(SortedCountsTest, CountsEachKeyOnceInUnsignedByteOrder) {
  EXPECT_EQ(entries_of(counted({"b", "\x90", "a", "b", "", "ab", "\x90", "b"})),
            (Entries{{"", 1}, {"a", 1}, {"ab", 1}, {"b", 3}, {"\x90", 2}}));
  EXPECT_TRUE(counted({}).empty());
}

// Keys with long shared prefixes, zero bytes and bytes above 127, of every
// length around the eight bytes compared at a time, sort as texts do.
TEST(SortedCountsTest, KeysSortAsTheirBytesCompare) {
  std::mt19937 random(3);
  const std::string alphabet = std::string("\0a\x7f\x80\xff/", 6);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<std::string> texts;
    const std::string shared(random() % 20, 'p');
    for (int i = 0; i < 200; ++i) {
      std::string key = random() % 2 ? shared : std::string();
      for (std::size_t n = random() % 20; n > 0; --n) key += alphabet[random() % alphabet.size()];
      texts.push_back(key);
    }
    std::vector<std::string_view> keys(texts.begin(), texts.end());
    sort_keys(keys);
    std::vector<std::string> expected = texts;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(std::vector<std::string>(keys.begin(), keys.end()), expected) << trial;
  }
}

TEST(KeyMergeTest, AddsUpKeysAcrossSourcesInKeyOrder) {
  constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(key_merged({{{"a", 1}, {"c", 2}}, {}, {{"b", 5}, {"c", 3}}, {{"c", -1}, {"d", 0}}}),
            (Entries{{"a", 1}, {"b", 5}, {"c", 4}, {"d", 0}}));
  EXPECT_EQ(key_merged({}), Entries{});
  EXPECT_EQ(key_merged({{{"x", 7}}}), (Entries{{"x", 7}}));
  // Sums saturate in the order of the sources, as adding file after file does.
  EXPECT_EQ(key_merged({{{"k", Max}}, {{"k", 1}}, {{"k", -5}}}), (Entries{{"k", Max - 5}}));
  EXPECT_EQ(key_merged({{{"k", -5}}, {{"k", Max}}, {{"k", 1}}}), (Entries{{"k", Max - 4}}));
}

// A source whose key does not follow the one before it is noticed, wherever
// it stands, whatever the keys look like.
TEST(KeyMergeTest, NoticesASourceOutOfOrder) {
  struct Case {
    std::vector<Entries> lists;
    bool out_of_order;
  };
  const Case cases[] = {
      {{{{"a", 1}, {"b", 1}}, {{"c", 1}, {"b", 1}}}, true},
      {{{{"a", 1}, {"a", 1}}}, true},
      {{{{"", 1}, {"", 1}}}, true},
      {{{{"b", 1}}, {{"c", 1}}, {{"a", 1}, {"b", 1}, {"a", 2}}}, true},
      {{{{"/srv/long/path/b", 1}, {"/srv/long/path", 1}}}, true},
      {{{{"\xff", 1}, {"\x01", 1}}}, true},
      {{{{"a", 1}, {"b", 1}}, {{"a", 1}}}, false},
      {{{{"", 1}, {"a", 1}, {std::string("a\0", 2), 1}, {"b", 1}}, {{"", 2}}}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    std::vector<ReusingSource> sources;
    for (const Entries& list : c.lists) sources.emplace_back(list);
    std::vector<KeySource*> pointers;
    for (ReusingSource& source : sources) pointers.push_back(&source);
    KeyMerge merge(pointers);
    drain(merge);
    EXPECT_EQ(merge.out_of_order(), c.out_of_order) << c.lists.size() << " sources, first " << (c.lists.empty() || c.lists[0].empty() ? "" : c.lists[0][0].first);
  }
}

// Sums of a key that many sources give are one saturating addition after
// another in the order of the sources, whatever the amounts.
TEST(KeyMergeTest, SumsSaturateAsOneAdditionAfterAnother) {
  constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
  const std::int32_t amounts[] = {Max, 1, -5, Min, Min, 3, Max, -1, 0, 7};
  std::mt19937 random(5);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<Entries> lists;
    std::int32_t expected = 0;
    const std::size_t sources = 1 + random() % 9;
    for (std::size_t s = 0; s < sources; ++s) {
      const std::int32_t amount = amounts[random() % 10];
      lists.push_back({{"k", amount}});
      expected = s == 0 ? amount : saturating_add(expected, amount);
    }
    ASSERT_EQ(key_merged(lists), (Entries{{"k", expected}})) << trial;
  }
}

// Runs merged add up as a map of every key does. Half the keys share long prefixes, are proper prefixes of one
// another, hold NULs and bytes above 0x7f, or are empty.
TEST(SortedCountsTest, MergedRunsAddUpTheirCounts) {
  std::mt19937 random(8);
  const std::string alphabet("a\xff\0/b", 5);
  const auto odd_key = [&] {
    std::string key = random() % 2 == 0 ? "/k/2/share/projects/" : "";
    for (std::size_t n = random() % 12; n > 0; --n) key += alphabet[random() % alphabet.size()];
    return key;
  };
  for (const std::size_t count : {0u, 1u, 2u, 5u, 33u}) {
    std::vector<SortedCounts> runs(count);
    std::map<std::string, std::int64_t> whole;
    for (SortedCounts& run : runs) {
      std::vector<std::string> keys;
      for (int i = 0; i < 300; ++i) keys.push_back(i % 2 == 0 ? "/k/" + std::to_string(random() % 400) : odd_key());
      run = counted(keys);
      for (std::size_t i = 0; i < run.size(); ++i) whole[std::string(run.key(i))] += run.count(i);
    }
    std::vector<RunSource> sources(runs.begin(), runs.end());
    std::vector<KeySource*> pointers;
    for (RunSource& source : sources) pointers.push_back(&source);
    KeyMerge merge(pointers);
    std::map<std::string, std::int64_t> got;
    std::string previous;
    for (const auto& [key, merged_count] : drain(merge)) {
      EXPECT_TRUE(got.empty() || key > previous) << "keys in order";
      previous = key;
      got[key] = merged_count;
    }
    EXPECT_EQ(got, whole) << count;
  }
}

// Sources of keys that part anywhere, from the first byte to past the
// sixteenth, that are prefixes of one another, empty, or hold NULs and
// bytes above 0x7f, each key given from a buffer the next call reuses,
// merge to the keys in order with their amounts added source after source.
TEST(KeyMergeTest, KeysThatPartAnywhereMergeInOrderWithSumsInSourceOrder) {
  constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
  const std::int32_t amounts[] = {1, 2, Max, Min, -1, 0, 40};
  const std::string alphabet("a\xff\0b", 4);
  std::mt19937 random(17);
  for (int trial = 0; trial < 300; ++trial) {
    const std::string shared(random() % 24, 'p');
    std::vector<Entries> lists(1 + random() % 40);
    std::map<std::string, std::int32_t> expected;
    for (Entries& list : lists) {
      std::map<std::string, std::int32_t> keys;
      for (std::size_t n = random() % 30; n > 0; --n) {
        std::string key = random() % 3 == 0 ? std::string() : shared;
        for (std::size_t b = random() % 4; b > 0; --b) key += alphabet[random() % alphabet.size()];
        keys[key] = amounts[random() % 7];
      }
      list.assign(keys.begin(), keys.end());
      for (const auto& [key, amount] : keys) {
        const auto [at, first] = expected.emplace(key, amount);
        if (!first) at->second = saturating_add(at->second, amount);
      }
    }
    ASSERT_EQ(key_merged(lists), Entries(expected.begin(), expected.end())) << trial;
  }
}

// Many runs of random keys merge to what one map of every key gives.
TEST(KeyMergeTest, ManyRunsMergeToTheCountsOfAllTheirKeys) {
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
    std::vector<Entries> lists;
    for (const SortedCounts& run : counts) lists.push_back(entries_of(run));
    EXPECT_EQ(key_merged(lists), Entries(expected.begin(), expected.end())) << runs;
  }
}

}  // namespace
}  // namespace scanreport
