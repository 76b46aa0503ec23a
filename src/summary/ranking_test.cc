/*
 * Checks the ranking on a table of small lists, then checks rank_list and TopTen against a plain
 * reference that runs every selection pass. Equal counts need not keep their list order, since
 * each exchange may carry an entry past others, so the expected order follows from the exact
 * exchanges. The generated lists start from fixed states and are the same on each run. TopTen gets
 * its lists both entry by entry and in appended stretches, and both must match the reference.
 */
#include "summary/ranking.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "reference/rank_list.h"

namespace scanreport {
namespace {

// Keys "k00", "k01", ... with the given counts, in key order as a run fills them.
RankedList numbered(const std::vector<std::int32_t>& counts) {
  RankedList list;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // The padding keeps the keys in text order for up to a hundred entries.
    list.push_back({(i < 10 ? "k0" : "k") + std::to_string(i), counts[i]});
  }
  return list;
}

struct RankCase {
  const char* name;
  RankedList input;
  RankedList expected;
};

TEST(RankingTest, Cases) {
  // In the case of x, y and z, the first pass exchanges z with x and gives z, y, x; no later pass
  // moves an equal count. Where the eleventh ties with the tenth, each of the first nine passes
  // carries k00 down one place, so it ends tenth, ahead of k10. The least count is written as a
  // subtraction because 2147483648 does not fit in an int.
  const std::vector<RankCase> cases = {
      {"empty", {}, {}},
      {"one entry", {{"only", -3}}, {{"only", -3}}},
      {"ten entries are sorted and kept whole",
       numbered({3, 9, 1, 7, 5, 10, 2, 8, 4, 6}),
       {{"k05", 10}, {"k01", 9}, {"k07", 8}, {"k03", 7}, {"k09", 6},
        {"k04", 5}, {"k08", 4}, {"k00", 3}, {"k06", 2}, {"k02", 1}}},
      {"eleventh tying with the tenth stays",
       numbered({1, 11, 10, 9, 8, 7, 6, 5, 4, 3, 1}),
       {{"k01", 11}, {"k02", 10}, {"k03", 9}, {"k04", 8}, {"k05", 7}, {"k06", 6},
        {"k07", 5}, {"k08", 4}, {"k09", 3}, {"k00", 1}, {"k10", 1}}},
      {"eleventh below the tenth goes",
       numbered({1, 11, 10, 9, 8, 7, 6, 5, 4, 3, 0}),
       {{"k01", 11}, {"k02", 10}, {"k03", 9}, {"k04", 8}, {"k05", 7}, {"k06", 6},
        {"k07", 5}, {"k08", 4}, {"k09", 3}, {"k00", 1}}},
      {"twelfth never stays, even tying",
       numbered({20, 19, 18, 17, 16, 15, 14, 13, 12, 1, 1, 1}),
       {{"k00", 20}, {"k01", 19}, {"k02", 18}, {"k03", 17}, {"k04", 16}, {"k05", 15},
        {"k06", 14}, {"k07", 13}, {"k08", 12}, {"k09", 1}, {"k10", 1}}},
      {"all equal keeps the first eleven in key order",
       numbered(std::vector<std::int32_t>(14, 6)),
       numbered(std::vector<std::int32_t>(11, 6))},
      {"exchange moves the first entry past the others",
       numbered({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}),
       {{"k11", 2}, {"k01", 1}, {"k02", 1}, {"k03", 1}, {"k04", 1}, {"k05", 1},
        {"k06", 1}, {"k07", 1}, {"k08", 1}, {"k09", 1}, {"k10", 1}}},
      {"equal counts keep their order when not exchanged",
       {{"a", 3}, {"b", 1}, {"c", 3}, {"d", 2}},
       {{"a", 3}, {"c", 3}, {"d", 2}, {"b", 1}}},
      {"equal counts reversed by an exchange",
       {{"x", 1}, {"y", 1}, {"z", 2}},
       {{"z", 2}, {"y", 1}, {"x", 1}}},
      {"negative counts sort below zero",
       numbered({0, -1, 2, -5, 0}),
       {{"k02", 2}, {"k00", 0}, {"k04", 0}, {"k01", -1}, {"k03", -5}}},
      {"extreme counts compare as signed",
       {{"a", -2147483647 - 1}, {"b", 2147483647}, {"c", 0}},
       {{"b", 2147483647}, {"c", 0}, {"a", -2147483647 - 1}}},
  };
  for (const RankCase& c : cases) {
    SCOPED_TRACE(c.name);
    RankedList list = c.input;
    rank_list(list);
    EXPECT_EQ(list, c.expected);
  }
}

// Every selection pass over the whole list, then the cut.
void rank_with_all_passes(RankedList& list) {
  // Pass p touches only places from p onwards, so passes after the eleventh cannot change the
  // first eleven places.
  for (std::size_t p = 0; p < list.size(); ++p) {
    std::size_t best = p;
    for (std::size_t q = p + 1; q < list.size(); ++q) {
      // Strictly greater, so the earliest of equal counts is chosen; with >= the last one would
      // be.
      if (list[q].count > list[best].count) best = q;
    }
    if (best != p) std::swap(list[p], list[best]);
  }
  if (list.size() > 11) list.resize(11);
  // Reached with the list already cut to eleven, so entries from the twelfth on are gone even when
  // they tie.
  if (list.size() == 11 && list[9].count > list[10].count) list.pop_back();
}

// Long lists with many ties among the highest counts, where the order of
// exchanges decides which entries make the top.
TEST(RankingTest, LongListsRankAsWithEveryPass) {
  struct Spread {
    std::uint32_t modulus;
    std::int32_t offset;
  };
  // The counts run from 0 to 2, from -25 to 24 and from 0 to 3999, and in the last list all are 7.
  for (const Spread spread : {Spread{3, 0}, Spread{50, -25}, Spread{4000, 0}, Spread{1, 7}}) {
    SCOPED_TRACE(spread.modulus);
    RankedList list;
    std::uint32_t state = 12345;
    for (int i = 0; i < 5000; ++i) {
      // Unsigned arithmetic wraps by definition. The lowest bits of such a generator repeat after
      // short periods, so the draws shift them away.
      state = state * 1103515245u + 12345u;
      const auto count = static_cast<std::int32_t>((state >> 8) % spread.modulus) + spread.offset;
      // Each key is different, so a wrong order among equal counts shows in the comparison.
      list.push_back({"f" + std::to_string(100000 + i), count});
    }
    RankedList reference = list;
    rank_with_all_passes(reference);

    rank_list(list);

    EXPECT_EQ(list, reference);
  }
}

// Short lists of every length around the cut, with counts from a few
// values, so that ties among the first eleven and among the rest, and
// exchanges that carry early entries past them, all occur.
TEST(RankingTest, TopTenKeepsWhatEveryPassWouldChoose) {
  std::uint32_t state = 777;
  for (int trial = 0; trial < 20000; ++trial) {
    state = state * 1103515245u + 12345u;
    // Lengths run from 0 to 39, from the empty list to well past the 22 entries a TopTen can hold;
    // the counts take one to five different values.
    const std::size_t length = (state >> 16) % 40;
    const std::uint32_t values = 1 + (state >> 8) % 5;
    RankedList list;
    for (std::size_t i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      list.push_back({"k" + std::to_string(100 + i), static_cast<std::int32_t>((state >> 10) % values)});
    }
    RankedList reference = list;
    rank_with_all_passes(reference);
    TopTen top;
    for (const RankedEntry& entry : list) top.add(entry.key, entry.count);
    ASSERT_EQ(top.ranked(), reference) << "trial " << trial;
    // The same list ranked in stretches, each stretch appended in turn.
    TopTen stretches;
    for (std::size_t from = 0; from < list.size();) {
      // `state` does not change in this loop, so the stretches of a trial share one length of 1 to
      // 15, except that the last may be shorter. Those over eleven entries also bring candidates
      // from beyond their own first eleven to append.
      const std::size_t to = std::min(list.size(), from + 1 + (state >> 12) % 15);
      TopTen stretch;
      for (std::size_t i = from; i < to; ++i) stretch.add(list[i].key, list[i].count);
      stretches.append(stretch);
      from = to;
    }
    ASSERT_EQ(stretches.ranked(), reference) << "trial " << trial << " in stretches";
  }
}

}  // namespace
}  // namespace scanreport
