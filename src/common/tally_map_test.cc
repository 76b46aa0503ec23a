/*
 * Checks the tally map's key order, sums, saturation and growth, and the keyed hash beneath it.
 * The map tests add amounts and read back counts or the ordered list, which must hold whatever
 * hash key a map drew. The hash test passes fixed keys instead, so its outcome is the same in each
 * run.
 */
#include "common/tally_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "reference/tallies.h"

namespace scanreport {
namespace {

constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();

TEST(TallyMapTest, KeyOrderComparesUnsignedBytesWithPrefixFirst) {
  TallyMap tally;
  // Compared as signed values, "\x80" and "\xff" would come before "A" instead of after "z".
  for (const char* key : {"\x80", "z", "abc", "ab", "", "A", "\xff", "a"}) tally_add(tally, key, 1);

  const RankedList expected = {{"", 1},  {"A", 1},   {"a", 1},    {"ab", 1},
                               {"abc", 1}, {"z", 1}, {"\x80", 1}, {"\xff", 1}};
  EXPECT_EQ(tally_in_key_order(tally), expected);
}

TEST(TallyMapTest, AddInsertsThenSums) {
  TallyMap tally;
  // An amount of 0 still inserts the key, which then reads 0 and not -1.
  tally_add(tally, "k", 0);
  EXPECT_EQ(tally_count(tally, "k"), 0);
  tally_add(tally, "k", 5);
  tally_add(tally, "k", -7);
  EXPECT_EQ(tally_count(tally, "k"), -2);
  EXPECT_EQ(tally.size(), 1u);
}

TEST(TallyMapTest, CountOfAbsentKeyIsMinusOneAndDoesNotInsert) {
  TallyMap tally;
  tally_add(tally, "present", 3);
  EXPECT_EQ(tally_count(tally, "absent"), -1);
  // A proper prefix of a stored key must not match it.
  EXPECT_EQ(tally_count(tally, "presen"), -1);
  EXPECT_EQ(tally_in_key_order(tally), (RankedList{{"present", 3}}));
}

TEST(TallyMapTest, SumsSaturateAtBothBounds) {
  TallyMap tally;
  tally_add(tally, "high", Max);
  tally_add(tally, "high", 1);
  tally_add(tally, "high", Max);
  tally_add(tally, "low", Min);
  tally_add(tally, "low", -1);
  tally_add(tally, "low", Min);
  EXPECT_EQ(tally_count(tally, "high"), Max);
  EXPECT_EQ(tally_count(tally, "low"), Min);

  // Saturation is not sticky: the count moves back as soon as the sum allows.
  tally_add(tally, "high", -1);
  EXPECT_EQ(tally_count(tally, "high"), Max - 1);
  // The exact sum, 2147483647 - 2147483648, lies within the range, so neither bound applies.
  EXPECT_EQ(saturating_add(Max, Min), -1);
}

TEST(TallyMapTest, ManyKeysGrowTheIndexWithoutLosingCounts) {
  TallyMap tally;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50000; ++i) tally_add(tally, "/f/" + std::to_string(i), i % 7);
  }
  EXPECT_EQ(tally.size(), 50000u);
  // Three rounds each add i % 7; for key 997 that is 3 * 3 = 9.
  for (int i = 0; i < 50000; i += 997) EXPECT_EQ(tally_count(tally, "/f/" + std::to_string(i)), 3 * (i % 7));
  tally.clear();
  EXPECT_TRUE(tally.empty());
  EXPECT_EQ(tally_count(tally, "/f/1"), -1);
}

// The hash is keyed: what one key sends to one slot, another spreads.
TEST(TallyMapTest, HashDependsOnItsKey) {
  EXPECT_EQ(siphash13(1, 2, "/home/u/a.doc"), siphash13(1, 2, "/home/u/a.doc"));
  EXPECT_NE(siphash13(1, 2, "/home/u/a.doc"), siphash13(1, 3, "/home/u/a.doc"));
  EXPECT_NE(siphash13(1, 2, "/home/u/a.doc"), siphash13(1, 2, "/home/u/a.dod"));
  // Both texts pad to the same zero bytes, so only their lengths tell them apart.
  EXPECT_NE(siphash13(0, 0, ""), siphash13(0, 0, std::string(1, '\0')));
  // Texts whose hashes under one key agree in their low 12 bits, as names
  // chosen to crowd one part of a table would, scatter under another.
  std::vector<std::string> crowded;
  // About one text in 4096 qualifies, so finding 64 takes some 262144 tries.
  for (int i = 0; crowded.size() < 64; ++i) {
    const std::string text = "/c/" + std::to_string(i);
    if ((siphash13(7, 9, text) & 0xFFF) == 0) crowded.push_back(text);
  }
  std::set<std::uint64_t> slots;
  for (const std::string& text : crowded) slots.insert(siphash13(11, 13, text) & 0xFFF);
  // Chance alone makes about half a pair in 64 texts share one of 4096 values, so 50 leaves a wide
  // margin. A hash that ignored its key would give 1.
  EXPECT_GT(slots.size(), 50u);
}

}  // namespace
}  // namespace scanreport
