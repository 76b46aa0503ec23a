#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace scanreport {

// The const calls of a SortedCounts may run on several threads at once
// (the stretches of a merge read the same runs); counting into it, or
// clearing it, is one thread's. A merge is used by one thread; its runs
// stay unchanged while it lasts.

// Adds two counts, saturating at the bounds of the signed 32-bit range.
std::int32_t saturating_add(std::int32_t a, std::int32_t b);
// A sum of positive counts as a count: positive counts added up one by one
// saturate at the largest, whatever their order.
inline std::int32_t clamped_count(std::int64_t sum) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

// Sorts keys in key order (bytes compared as unsigned values, a proper
// prefix first).
void sort_keys(std::vector<std::string_view>& keys);

// Counts per key in key order (bytes compared as unsigned values, a proper
// prefix first), each key once: what a chunk of rows counted, ready to be
// merged with other such runs. It owns copies of its keys.
class SortedCounts {
 public:
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::string_view key(std::size_t i) const { return {arena_.data() + entries_[i].offset, entries_[i].length}; }
  std::int32_t count(std::size_t i) const { return entries_[i].count; }

  // Counts each of `keys` once: sorts them (in place) and keeps each
  // distinct one with the number of times it occurs. The counts must be
  // empty before.
  void count_keys(std::vector<std::string_view>& keys);
  void clear();
  // Takes the counts of keys that were counted elsewhere, `count` of them
  // given by `key_at(i)` and `count_at(i)`, in any order.
  template <typename KeyAt, typename CountAt>
  void take_counted(std::size_t count, KeyAt&& key_at, CountAt&& count_at);
  // The memory its keys and entries take.
  std::size_t memory() const { return arena_.capacity() + entries_.capacity() * sizeof(Entry); }

 private:
  struct Entry {
    std::size_t offset;
    std::uint32_t length;
    std::int32_t count;
  };
  std::string arena_;
  std::vector<Entry> entries_;
};

template <typename KeyAt, typename CountAt>
void SortedCounts::take_counted(std::size_t count, KeyAt&& key_at, CountAt&& count_at) {
  std::vector<std::string_view> keys(count);
  for (std::size_t i = 0; i < count; ++i) keys[i] = key_at(i);
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  for (const std::size_t i : order) {
    entries_.push_back(Entry{arena_.size(), static_cast<std::uint32_t>(keys[i].size()), count_at(i)});
    arena_.append(keys[i]);
  }
}

// Something that gives keys with counts in key order; a key it gives stays
// valid until its next call.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next key and its count; false when there is none.
  virtual bool next(std::string_view& key, std::int32_t& count) = 0;
};

// The keys of a run, whose texts stay valid as long as the run does.
class RunSource final : public KeySource {
 public:
  explicit RunSource(const SortedCounts& run) : run_(run), end_(run.size()) {}
  // The entries of the run from `begin` up to `end`.
  RunSource(const SortedCounts& run, std::size_t begin, std::size_t end) : run_(run), at_(begin), end_(end) {}
  bool next(std::string_view& key, std::int32_t& count) override {
    if (at_ == end_) return false;
    key = run_.key(at_);
    count = run_.count(at_++);
    return true;
  }

 private:
  const SortedCounts& run_;
  std::size_t at_ = 0;
  std::size_t end_;
};

// Merges sources in key order, one key at a time: a tree of the sources'
// next keys (a loser tree) gives the least with about log2(sources)
// comparisons. The counts of a key that several sources give are added in
// the order of the sources, with saturating_add. Each source must give its
// keys in strictly increasing order; one that does not is noticed
// (out_of_order), and what the merge gives is then not to be used. The key
// given is the merge's own copy, valid until the next call, so a source
// may reuse its buffer.
//
// Each key in the tree carries a code of where it parts from the key that
// beat it, and by which byte (offset-value coding), so that nearly every
// match compares two numbers without a branch, and a key equal to the one
// given is known without comparing texts. On the bench's span of thirty
// days, whose files share most keys, the run on one processor took a
// third less time with it than comparing the keys' texts at each match.
class KeyMerge final : public KeySource {
 public:
  // At most 2^23 sources.
  explicit KeyMerge(std::vector<KeySource*> sources);

  bool next(std::string_view& key, std::int32_t& count) override;
  // True once a source gave a key not strictly after the one before it.
  bool out_of_order() const { return out_of_order_; }

 private:
  struct Head {
    std::string_view key;
    std::int32_t count = 0;
  };
  std::uint64_t load(std::size_t source, std::string_view before, bool first);
  void match(std::uint64_t& stays, std::uint64_t& goes_up) const;
  void break_tie(std::uint64_t& stays, std::uint64_t& goes_up) const;
  void replay(std::size_t source, std::uint64_t entry);
  std::uint64_t build(std::size_t node, const std::vector<std::uint64_t>& leaves);

  std::vector<KeySource*> sources_;
  std::vector<Head> heads_;
  // An entry is a key's code above its source's index, so that entries
  // compare as their keys do and, among equal keys, as their sources do.
  // entries_[0] is the winner's, entries_[n] that of the loser at node n.
  std::vector<std::uint64_t> entries_;
  std::string key_;  // the key given last
  bool out_of_order_ = false;
};

}  // namespace scanreport
