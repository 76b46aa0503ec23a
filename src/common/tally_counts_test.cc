/*
 * Checks counting per key text against simpler ways to the same answer: key order against a plain
 * sort, with and without threads, and pipelined additions against direct ones. The random keys
 * come from fixed seeds, so a failure repeats with the same keys. Other tests pin down the order
 * of records, the spread of keys over parts and the counts left after many insertions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/tally_map.h"

namespace scanreport {
namespace {

constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();

// Keys that share long prefixes, end inside and at the edges of eight-byte
// chunks, hold zero bytes and bytes above 0x7f.
std::vector<std::string> random_keys(unsigned seed, int count) {
  std::mt19937 random(seed);
  const std::string stems[] = {"", "/home/anna/Docs/", "/home/anna/Docs/report_", "/srv/", "abcdefgh", "abcdefg"};
  // The explicit length keeps the zero byte and the three bytes after it; without it the string
  // would end after "ab/_".
  const std::string alphabet = std::string("ab/_\0\x7f\x80\xff", 8);
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    std::string key = stems[random() % 6];
    // This runs from 0 to 19, so bare stems, the empty one among them, can repeat. Callers can't
    // expect `count` distinct keys.
    const std::size_t extra = random() % 20;
    for (std::size_t k = 0; k < extra; ++k) key += alphabet[random() % alphabet.size()];
    keys.push_back(key);
  }
  return keys;
}

// Gives the expected order by sorting copies with std::string's comparison, which takes bytes as
// unsigned values. Keys in a tally are unique, so an unstable sort still has just one possible
// result.
RankedList sorted_the_plain_way(const TallyMap& tally) {
  RankedList list;
  for (const auto& [key, count] : tally.records()) list.push_back({std::string(key), count});
  std::sort(list.begin(), list.end(), [](const RankedEntry& a, const RankedEntry& b) { return a.key < b.key; });
  return list;
}

TEST(TallyCountsTest, KeyOrderIsThatOfComparingTheTexts) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    TallyMap tally;
    for (const std::string& key : random_keys(seed, 5000)) tally_add(tally, key, 1);
    const RankedList expected = sorted_the_plain_way(tally);
    ASSERT_EQ(tally_in_key_order(tally), expected) << seed;
    // This comes after the plain reading because it leaves the tally empty.
    ASSERT_EQ(take_in_key_order(tally), expected) << seed;
    EXPECT_TRUE(tally.empty());
  }
}

// A large tally is sorted a part per thread; the parts meet in key order.
TEST(TallyCountsTest, KeyOrderOnThreadsIsTheSame) {
  for (unsigned seed = 6; seed <= 7; ++seed) {
    // One round builds the tally with 0 part bits, the other with ThreadPartBits; the order must
    // not depend on that choice.
    TallyMap tally(seed == 6 ? 0 : TallyMap::ThreadPartBits);
    for (const std::string& key : random_keys(seed, 40000)) tally_add(tally, key, static_cast<std::int32_t>(seed));
    // Repeated keys merge, so this makes sure that enough distinct ones remain for a large tally.
    ASSERT_GT(tally.size(), 8192u);
    const RankedList expected = sorted_the_plain_way(tally);
    for (unsigned threads : {2u, 3u, 8u}) ASSERT_EQ(tally_in_key_order(tally, threads), expected) << threads;
    ASSERT_EQ(take_in_key_order(tally, 5), expected);
  }
}

TEST(TallyCountsTest, PipelinedAdditionsEndAsDirectOnes) {
  std::mt19937 random(11);
  const std::vector<std::string> keys = random_keys(12, 300);
  // The bounds make the order of additions matter: Max, 1, -1 ends at Max - 1, but 1, -1, Max ends
  // at Max. The pipeline must therefore keep the order of each key's amounts. A 0 still inserts an
  // absent key.
  const std::int32_t amounts[] = {1, -1, 7, Max, Min, 0};
  TallyMap direct;
  TallyMap pipelined;
  {
    // No flush is called, so the comparison below relies on the end of this block to apply what is
    // still pending.
    PipelinedTally pipeline(pipelined);
    for (int i = 0; i < 20000; ++i) {
      const std::string& key = keys[random() % keys.size()];
      const std::int32_t amount = amounts[random() % 6];
      tally_add(direct, key, amount);
      pipeline.add(key, amount);
    }
  }
  ASSERT_EQ(pipelined.size(), direct.size());
  EXPECT_EQ(pipelined.records(), direct.records());
}

TEST(TallyCountsTest, FlushCountsWhatIsPending) {
  TallyMap tally;
  PipelinedTally pipeline(tally);
  pipeline.add("a", 1);
  pipeline.add("b", 2);
  pipeline.add("a", 3);
  pipeline.flush();
  EXPECT_EQ(tally_count(tally, "a"), 4);
  EXPECT_EQ(tally_count(tally, "b"), 2);
}

TEST(TallyCountsTest, IterationFollowsChangesInTheOrderOfFirstCounting) {
  TallyCounts counts;
  const auto add = [&](std::string_view key, std::int32_t amount) {
    bool inserted = false;
    std::int32_t& count = counts.count_of(key, amount, inserted);
    // A new key already holds `amount`; adding it here too would count it twice.
    if (!inserted) count = saturating_add(count, amount);
  };
  add("z", 1);
  add("a", 2);
  using Pairs = std::vector<std::pair<std::string_view, std::int32_t>>;
  EXPECT_EQ(counts.records(), (Pairs{{"z", 1}, {"a", 2}}));
  // A later addition changes the count of "z" but not its first place.
  add("z", 5);
  add("m", 0);
  EXPECT_EQ(counts.records(), (Pairs{{"z", 6}, {"a", 2}, {"m", 0}}));
  EXPECT_EQ(*counts.find_count("a"), 2);
  EXPECT_EQ(counts.find_count("b"), nullptr);
  EXPECT_TRUE(counts.contains("m"));
  EXPECT_FALSE(counts.contains(""));
  add("", 3);
  EXPECT_EQ(*counts.find_count(""), 3);
  EXPECT_EQ(counts.size(), 4u);
}

// A tally for threads spreads its keys over all its parts, each key once,
// in the part its hash picks, where tally_count finds it. Other tallies
// keep one part.
TEST(TallyCountsTest, EachKeyLiesOnceInThePartItsHashPicks) {
  EXPECT_EQ(TallyMap().parts.size(), 1u);
  TallyMap tally(TallyMap::ThreadPartBits);
  ASSERT_EQ(tally.parts.size(), TallyMap::MostParts);
  for (const std::string& key : random_keys(13, 3000)) tally_add(tally, key, 1);
  std::set<std::string> seen;
  for (std::size_t part = 0; part < tally.parts.size(); ++part) {
    EXPECT_FALSE(tally.parts[part].empty()) << part;
    for (const auto& [key, count] : tally.parts[part].records()) {
      EXPECT_EQ(tally.part_of(TallyKeyHash{}(key)), part);
      EXPECT_TRUE(seen.insert(std::string(key)).second);
      EXPECT_EQ(tally_count(tally, key), count);
    }
  }
  // A set holds each key once, so equal sizes show that the parts together miss no key.
  EXPECT_EQ(seen.size(), tally.size());
  EXPECT_EQ(tally.records().size(), tally.size());
}

TEST(TallyCountsTest, ManyKeysGrowTheIndexWithoutLosingCounts) {
  TallyMap tally;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50000; ++i) tally_add(tally, "key " + std::to_string(i), i % 7);
  }
  ASSERT_EQ(tally.size(), 50000u);
  // The step shares no factor with 7, so the samples meet every remainder; key 1994 has remainder
  // 6 and ends at 18.
  for (int i = 0; i < 50000; i += 997) EXPECT_EQ(tally_count(tally, "key " + std::to_string(i)), 3 * (i % 7));
  EXPECT_EQ(tally_count(tally, "key 50000"), -1);
}

}  // namespace
}  // namespace scanreport
