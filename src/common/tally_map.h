#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace scanreport {

struct TallyKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Counts per key text. Counting goes through a hash map; key order (bytes
// compared as unsigned values, a proper prefix first, which is how
// std::string compares) is produced only when the map is iterated.
struct TallyMap {
  std::unordered_map<std::string, std::int32_t, TallyKeyHash, std::equal_to<>> counts;
};

struct RankedEntry {
  std::string key;
  std::int32_t count = 0;

  bool operator==(const RankedEntry&) const = default;
};

using RankedList = std::vector<RankedEntry>;

// Adds `amount` to the key's count, inserting the key when absent. Sums
// saturate at the bounds of the signed 32-bit range.
void tally_add(TallyMap& tally, std::string_view key, std::int32_t amount);

// The key's count, or -1 when the key is absent. Never inserts.
std::int32_t tally_count(const TallyMap& tally, std::string_view key);

// Every entry, in key order.
RankedList tally_in_key_order(const TallyMap& tally);

// Moves every entry into a list in key order and leaves the tally empty,
// so that a large tally and its full copy never coexist.
RankedList take_in_key_order(TallyMap& tally);

// Adds two counts, saturating at the bounds of the signed 32-bit range.
std::int32_t saturating_add(std::int32_t a, std::int32_t b);

}  // namespace scanreport
