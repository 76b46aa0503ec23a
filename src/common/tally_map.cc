#include "common/tally_map.h"

#include <algorithm>
#include <limits>

namespace scanreport {

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + std::int64_t{b};
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(sum, lo, hi));
}

void tally_add(TallyMap& tally, std::string_view key, std::int32_t amount) {
  auto found = tally.counts.find(key);
  if (found == tally.counts.end()) {
    tally.counts.emplace(std::string(key), amount);
  } else {
    found->second = saturating_add(found->second, amount);
  }
}

std::int32_t tally_count(const TallyMap& tally, std::string_view key) {
  auto found = tally.counts.find(key);
  return found == tally.counts.end() ? -1 : found->second;
}

static void sort_by_key(RankedList& list) {
  std::sort(list.begin(), list.end(),
            [](const RankedEntry& a, const RankedEntry& b) { return a.key < b.key; });
}

RankedList tally_in_key_order(const TallyMap& tally) {
  RankedList list;
  list.reserve(tally.counts.size());
  for (const auto& [key, count] : tally.counts) list.push_back(RankedEntry{key, count});
  sort_by_key(list);
  return list;
}

RankedList take_in_key_order(TallyMap& tally) {
  RankedList list;
  list.reserve(tally.counts.size());
  while (!tally.counts.empty()) {
    auto node = tally.counts.extract(tally.counts.begin());
    list.push_back(RankedEntry{std::move(node.key()), node.mapped()});
  }
  sort_by_key(list);
  return list;
}

}  // namespace scanreport
