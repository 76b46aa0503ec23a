#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/sorted_counts.h"

namespace scanreport {

// One thread uses a tally at a time. Each tally draws its own key for the
// hash from the system's random source when it is made, on any thread.

// SipHash-1-3 of a text under a 128-bit key: a keyed hash, so that keys
// chosen to collide in one run collide in no other.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view text);

// Counts per key text. A key is present at most once; key order (bytes
// compared as unsigned values, a proper prefix first) is produced when the
// entries are taken in key order. Keys are found through a hash table whose
// hash each map keys afresh from the system's random source, so that no
// set of keys can be chosen to collide.
class TallyMap {
 public:
  TallyMap();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();

  // The count of `key`, inserted with `initial` when absent. The reference
  // stays valid until the next change.
  std::int32_t& count_of(std::string_view key, std::int32_t initial, bool& inserted);
  // The key's count, or null when the key is absent.
  const std::int32_t* find(std::string_view key) const;

  // Every key and its count, in the order of first counting; valid until
  // the next change.
  std::vector<std::pair<std::string_view, std::int32_t>> records() const;

 private:
  std::uint64_t hash(std::string_view key) const { return siphash13(k0_, k1_, key); }
  std::size_t slot_of(std::string_view key, std::uint64_t hash) const;
  void grow();

  std::uint64_t k0_ = 0;
  std::uint64_t k1_ = 0;
  // Empty when 0; else the hash's high 16 bits above the record's offset
  // in the arena plus one.
  std::vector<std::uint64_t> slots_;
  // Records of whole words: the count and the key's length, then the
  // key's bytes padded to a word.
  std::vector<std::int32_t> arena_;
  std::size_t size_ = 0;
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

}  // namespace scanreport
