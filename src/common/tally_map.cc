/*
 * Keeps a 32-bit count per key text in a hash table with linear probing. The slots hold a hash tag
 * and an offset, while counts and key bytes lie back to back in an arena, in the order of
 * insertion. Lookups and insertions both go through slot_of, and count_of grows the index before
 * it probes. Growing and listing walk the arena by the stored key lengths, so records must stay
 * contiguous and whole.
 */
#include "common/tally_map.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace scanreport {
namespace {

// Offsets are stored plus one, so an occupied slot never has this value, even for the record at
// offset 0.
constexpr std::uint64_t Empty = 0;
constexpr std::size_t FirstSlots = 16;
constexpr std::uint64_t OffsetBits = 48;
constexpr std::uint64_t OffsetMask = (std::uint64_t{1} << OffsetBits) - 1;
// A record's words before its key: the count and the key's length.
constexpr std::size_t RecordHeader = 2;

std::uint64_t tag_of(std::uint64_t hash) { return hash >> OffsetBits; }
std::size_t record_of(std::uint64_t slot) { return static_cast<std::size_t>((slot & OffsetMask) - 1); }
// A key of 5 bytes rounds up to 2 words, which makes a record of 4.
std::size_t record_words(std::size_t key_length) { return RecordHeader + (key_length + 3) / 4; }

// b must lie between 1 and 63, since a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Reads exactly n bytes, at most 8, so nothing past the text's end is touched; n of 0 gives 0.
std::uint64_t load_le(const char* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return word;
}

// A key for the hash from the system's random source; where that fails,
// from what differs between runs.
void random_key(std::uint64_t& k0, std::uint64_t& k1) {
  std::uint64_t key[2] = {};
  // GRND_NONBLOCK makes the call fail rather than wait for a source that isn't ready; a short
  // result takes the fallback too.
  if (::getrandom(key, sizeof key, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof key)) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    key[0] ^= static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(now.tv_sec);
    key[1] ^= static_cast<std::uint64_t>(::getpid()) * 0xBF58476D1CE4E5B9ull ^ reinterpret_cast<std::uintptr_t>(&now);
  }
  k0 = key[0];
  k1 = key[1];
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view text) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const char* p = text.data();
  std::size_t left = text.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The last word carries the 0 to 7 bytes left over, with the length modulo 256 in its top byte.
  // This separates the empty text (0) from one zero byte (1 << 56).
  const std::uint64_t last = load_le(p, left) | (std::uint64_t{text.size() & 0xFF} << 56);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

TallyMap::TallyMap() { random_key(k0_, k1_); }

// Gives the slot holding the key, or the empty slot where it would go. The number of slots must be
// a power of two for the mask to work, and one must be empty or the search for an absent key would
// never end.
std::size_t TallyMap::slot_of(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = tag_of(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == Empty) return i;
    // Different tags prove different keys without reading the arena; equal tags don't prove equal
    // keys, so length and bytes are compared next.
    if (tag_of(slot) != tag) continue;
    const std::size_t record = record_of(slot);
    if (static_cast<std::uint32_t>(arena_[record + 1]) == key.size() &&
        (key.empty() || std::memcmp(arena_.data() + record + RecordHeader, key.data(), key.size()) == 0)) {
      return i;
    }
  }
}

// Keeps the index at most half full, so probes stay short.
void TallyMap::grow() {
  // Sizes run 16, 32, 64 and so on, which keeps them powers of two.
  std::vector<std::uint64_t> bigger(std::max(FirstSlots, 2 * slots_.size()), Empty);
  slots_.swap(bigger);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t record = 0; record < arena_.size();) {
    const std::size_t length = static_cast<std::uint32_t>(arena_[record + 1]);
    const auto* key = reinterpret_cast<const char*>(arena_.data() + record + RecordHeader);
    const std::uint64_t h = hash(std::string_view(key, length));
    // Keys in the arena are distinct, so the first empty slot will do without comparing texts.
    std::size_t i = h & mask;
    while (slots_[i] != Empty) i = (i + 1) & mask;
    slots_[i] = (tag_of(h) << OffsetBits) | (record + 1);
    record += record_words(length);
  }
}

const std::int32_t* TallyMap::find(std::string_view key) const {
  // A map that was never added to has no slots, and slot_of can't probe those.
  if (size_ == 0) return nullptr;
  const std::uint64_t slot = slots_[slot_of(key, hash(key))];
  return slot == Empty ? nullptr : &arena_[record_of(slot)];
}

std::int32_t& TallyMap::count_of(std::string_view key, std::int32_t initial, bool& inserted) {
  // With 16 slots and 8 keys, 2 * 9 exceeds 16 and the index doubles, even if the key turns out to
  // be present. Growing later would make the slot number found below stale.
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::uint64_t h = hash(key);
  const std::size_t i = slot_of(key, h);
  inserted = slots_[i] == Empty;
  if (inserted) {
    const std::size_t record = arena_.size();
    // This may move the arena, so a new key must not itself be a view into it, such as a prefix of
    // a stored key.
    arena_.resize(record + record_words(key.size()));
    arena_[record] = initial;
    arena_[record + 1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(key.size()));
    if (!key.empty()) std::memcpy(arena_.data() + record + RecordHeader, key.data(), key.size());
    slots_[i] = (tag_of(h) << OffsetBits) | (record + 1);
    ++size_;
  }
  return arena_[record_of(slots_[i])];
}

std::vector<std::pair<std::string_view, std::int32_t>> TallyMap::records() const {
  std::vector<std::pair<std::string_view, std::int32_t>> all;
  all.reserve(size_);
  for (std::size_t record = 0; record < arena_.size();) {
    const std::size_t length = static_cast<std::uint32_t>(arena_[record + 1]);
    const auto* key = reinterpret_cast<const char*>(arena_.data() + record + RecordHeader);
    all.emplace_back(std::string_view(key, length), arena_[record]);
    record += record_words(length);
  }
  return all;
}

// The index keeps its size: a tally cleared to count again, such as a
// batch's, would otherwise grow it anew each time.
void TallyMap::clear() {
  // Slots and arena must be emptied together, or old slots would point at records that are gone.
  std::fill(slots_.begin(), slots_.end(), Empty);
  arena_.clear();
  size_ = 0;
}

void tally_add(TallyMap& tally, std::string_view key, std::int32_t amount) {
  bool inserted = false;
  std::int32_t& count = tally.count_of(key, amount, inserted);
  // For a new key count_of has already stored the amount.
  if (!inserted) count = saturating_add(count, amount);
}

// Counts can be negative, so a stored -1 looks like an absent key here; find tells the two apart.
std::int32_t tally_count(const TallyMap& tally, std::string_view key) {
  const std::int32_t* count = tally.find(key);
  return count == nullptr ? -1 : *count;
}

}  // namespace scanreport
