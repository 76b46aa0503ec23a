#include "common/tally_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace scanreport {
namespace {

constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();

TEST(TallyMapTest, KeyOrderComparesUnsignedBytesWithPrefixFirst) {
  TallyMap tally;
  for (const char* key : {"\x80", "z", "abc", "ab", "", "A", "\xff", "a"}) tally_add(tally, key, 1);

  const RankedList expected = {{"", 1},  {"A", 1},   {"a", 1},    {"ab", 1},
                               {"abc", 1}, {"z", 1}, {"\x80", 1}, {"\xff", 1}};
  EXPECT_EQ(tally_in_key_order(tally), expected);
}

TEST(TallyMapTest, AddInsertsThenSums) {
  TallyMap tally;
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
  EXPECT_EQ(saturating_add(Max, Min), -1);
}

// A batch read out of one tally adds into another as tally_add would,
// whatever the parts of either.
TEST(TallyMapTest, BatchAddsLikeTallyAdd) {
  for (const auto& [from_bits, into_bits] : {std::pair{0u, 0u}, {4u, 4u}, {4u, 0u}, {0u, 4u}, {2u, 4u}}) {
    TallyMap from(from_bits), into(into_bits), expected;
    for (int i = 0; i < 100; ++i) {
      const std::string key = "/k/" + std::to_string(i);
      tally_add(from, key, i + 1);
      if (i % 3 == 0) {
        tally_add(into, key, Max);
        tally_add(expected, key, Max);
      }
      tally_add(expected, key, i + 1);
    }
    TallyMap by_parts = into;
    TallyBatch batch;
    prepare_batch(from, batch);
    add_batch(into, batch);
    EXPECT_EQ(tally_in_key_order(into), tally_in_key_order(expected)) << from_bits << " " << into_bits;
    EXPECT_EQ(tally_count(into, "/k/3"), Max);
    if (from_bits != into_bits) continue;
    // Part by part, in any order of the parts, comes to the same.
    const std::size_t parts = into.parts.size();
    for (std::size_t step = 0; step < parts; ++step) {
      const std::size_t part = (7 * step + 3) % parts;
      const TallyMap before = by_parts;
      add_batch_part(by_parts, batch, part);
      for (std::size_t other = 0; other < parts; ++other) {
        const TallyMap& same_as = other == part ? into : before;
        EXPECT_EQ(by_parts.parts[other].records(), same_as.parts[other].records()) << part << " " << other;
      }
    }
    EXPECT_EQ(tally_in_key_order(by_parts), tally_in_key_order(expected)) << from_bits;
  }
}

TEST(TallyMapTest, TakeInKeyOrderGivesEveryEntryAndEmptiesTheTally) {
  TallyMap tally;
  for (const char* key : {"b", "\x90", "a", "ba"}) tally_add(tally, key, 2);
  const RankedList copied = tally_in_key_order(tally);

  const RankedList taken = take_in_key_order(tally);

  EXPECT_EQ(taken, (RankedList{{"a", 2}, {"b", 2}, {"ba", 2}, {"\x90", 2}}));
  EXPECT_EQ(taken, copied);
  EXPECT_TRUE(tally.empty());
}

}  // namespace
}  // namespace scanreport
