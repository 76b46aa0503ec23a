#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scanreport {

// A fast hash of key texts for the tallies.
struct TallyKeyHash {
  std::uint64_t operator()(std::string_view key) const;
};

// The counts of a tally, in the order their keys were first counted. Each
// key and its count lie together in one record of an arena, found through
// an open-addressing index of hashes, so a count touches two places in
// memory.
class TallyCounts {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  bool contains(std::string_view key) const { return find_count(key) != nullptr; }
  // The key's count, or null when the key is absent; `hash` is TallyKeyHash
  // of the key.
  const std::int32_t* find_count(std::string_view key, std::uint64_t hash) const;
  const std::int32_t* find_count(std::string_view key) const { return find_count(key, TallyKeyHash{}(key)); }

  // The count of `key`, inserted with `initial` when absent; `hash` is
  // TallyKeyHash of the key. The reference stays valid until the next
  // count_of.
  std::int32_t& count_of(std::string_view key, std::uint64_t hash, std::int32_t initial, bool& inserted);
  std::int32_t& count_of(std::string_view key, std::int32_t initial, bool& inserted) {
    return count_of(key, TallyKeyHash{}(key), initial, inserted);
  }

  // Hints that a count of the key with this hash is coming: first for the
  // index, then, once that is at hand, for the record it leads to.
  void prefetch_slot(std::uint64_t hash) const;
  void prefetch_record(std::uint64_t hash) const;

  void clear();

  // Adds to `keys` up to `count` keys taken at even steps over the index,
  // which holds them in the order of their hashes: as good as a random
  // sample. Valid until the next change.
  void sample_keys(std::size_t count, std::vector<std::string_view>& keys) const;

  // Every key and its count as they lie in the records, in the order of
  // first counting; valid until the next change.
  std::vector<std::pair<std::string_view, std::int32_t>> records() const;

 private:
  // The index's slot of `key`: the one holding it, or the empty one where it
  // would go.
  std::size_t slot_of(std::string_view key, std::uint64_t hash) const;
  void grow();
  std::size_t home_of(std::uint64_t hash) const { return hash & (slots_.size() - 1); }

  // Empty when 0; else the hash's high 16 bits above the record's offset
  // in the arena plus one.
  std::vector<std::uint64_t> slots_;
  // Records of whole words: the count and the key's length, then the
  // key's bytes padded to a word.
  std::vector<std::int32_t> arena_;
  std::size_t size_ = 0;
};

// Counts per key text. Counting goes through a hash index; key order
// (bytes compared as unsigned values, a proper prefix first, which is how
// std::string compares) is produced only when the entries are taken in key
// order.
//
// A tally that threads add into at once is kept in parts by the keys'
// hashes, each part a TallyCounts of its own, so that threads can add into
// different parts at once. Other tallies keep one part: keys counted one
// after another in the order they were first counted find their records
// one after another in memory, as a span's do.
struct TallyMap {
  // 2 to the power of these many parts, for a tally that threads add into.
  static constexpr unsigned ThreadPartBits = 4;
  static constexpr std::size_t MostParts = std::size_t{1} << ThreadPartBits;

  // 2 to the power of `part_bits` parts, at most MostParts.
  explicit TallyMap(unsigned part_bits = 0)
      : parts(std::size_t{1} << std::min(part_bits, ThreadPartBits)), part_shift_(64 - std::min(part_bits, ThreadPartBits)) {}

  std::size_t part_of(std::uint64_t hash) const {
    return part_shift_ == 64 ? 0 : static_cast<std::size_t>(hash >> part_shift_);
  }

  std::vector<TallyCounts> parts;
  unsigned part_bits() const { return 64 - part_shift_; }

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  void clear();
  // Every key and its count, a part after another, each part in its order
  // of first counting; valid until the next change.
  std::vector<std::pair<std::string_view, std::int32_t>> records() const;

 private:
  unsigned part_shift_;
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

// The entries of a tally with their keys' hashes, read out ahead of adding
// them into another tally, so that the adding itself, which may be guarded,
// is short. The entries of part p of the tally read are those from
// part_starts[p] up to part_starts[p + 1].
struct TallyBatch {
  std::vector<std::pair<std::string_view, std::int32_t>> entries;
  std::vector<std::uint64_t> hashes;
  std::vector<std::size_t> part_starts;
};
// Valid while `from` is unchanged.
void prepare_batch(const TallyMap& from, TallyBatch& batch);
// Adds the batch's counts as tally_add would, asking ahead for the memory
// each one touches: all of them, or those of one part, which touch that
// part of `into` only. Adding by parts needs `into` to have as many parts
// as the tally the batch was read from.
void add_batch(TallyMap& into, const TallyBatch& batch);
void add_batch_part(TallyMap& into, const TallyBatch& batch, std::size_t part);

// The key's count, or -1 when the key is absent. Never inserts.
std::int32_t tally_count(const TallyMap& tally, std::string_view key);

// Every entry, in key order; a large tally is sorted on up to `threads`
// threads.
RankedList tally_in_key_order(const TallyMap& tally, unsigned threads = 1);

// Every entry in key order, the tally left empty. The keys are sorted as
// they lie in the tally's records, before the list's texts are made.
RankedList take_in_key_order(TallyMap& tally, unsigned threads = 1);

// Adds into a tally a few additions late, having asked ahead for the memory
// each one touches, so that counting into a large tally waits less for
// memory. Counts and the order of first counting are those of tally_add
// for each addition in turn; flush, or destruction, makes the pending ones.
class PipelinedTally {
 public:
  explicit PipelinedTally(TallyMap& tally) : tally_(tally) {}
  ~PipelinedTally() { flush(); }
  PipelinedTally(const PipelinedTally&) = delete;
  PipelinedTally& operator=(const PipelinedTally&) = delete;

  void add(std::string_view key, std::int32_t amount);
  void flush();

 private:
  static constexpr std::size_t Depth = 4;
  struct Pending {
    std::string key;
    std::uint64_t hash = 0;
    std::int32_t amount = 0;
  };
  void count_oldest();

  TallyMap& tally_;
  Pending pending_[Depth];
  std::size_t first_ = 0;  // the oldest pending key
  std::size_t waiting_ = 0;
};

// Adds two counts, saturating at the bounds of the signed 32-bit range.
std::int32_t saturating_add(std::int32_t a, std::int32_t b);

}  // namespace scanreport
