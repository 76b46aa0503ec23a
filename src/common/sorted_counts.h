#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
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
// keys in strictly increasing order. The key given is the merge's own copy,
// valid until the next call, so a source may reuse its buffer.
class KeyMerge final : public KeySource {
 public:
  explicit KeyMerge(std::vector<KeySource*> sources);

  bool next(std::string_view& key, std::int32_t& count) override;

 private:
  struct Head {
    std::uint64_t prefix = 0;  // the key's first eight bytes, to compare as a number first
    std::string_view key;
    std::int32_t count = 0;
    bool done = false;
  };
  bool less(std::size_t a, std::size_t b) const;
  void load(std::size_t h);
  void replay(std::size_t h);
  std::size_t build(std::size_t node);

  std::vector<KeySource*> sources_;
  std::vector<Head> heads_;
  std::vector<std::size_t> losers_;  // losers_[0] is the winner
  std::string key_;                  // the key given last
};

// Adding up counts as tally_add does, one amount after another with each
// sum saturated: a function of the count before, kept as a shift and the
// bounds the result is clamped to, so that the additions of a stretch of
// sources can be put together before the count they start from is known.
struct SaturatingSum {
  std::int64_t shift = 0;
  std::int64_t low = std::numeric_limits<std::int64_t>::min() / 4;
  std::int64_t high = std::numeric_limits<std::int64_t>::max() / 4;

  // Adding `count`, as one addition.
  static SaturatingSum of(std::int32_t count);
  // This sum's additions, then `after`'s.
  SaturatingSum then(const SaturatingSum& after) const;
  // The count the additions give from 0.
  std::int32_t from_zero() const;
};

// A stream of keys in strictly increasing order, each with the sum of its
// counts so far; a key it gives stays valid until its next call.
class SumStream {
 public:
  virtual ~SumStream() = default;
  virtual bool next(std::string_view& key, SaturatingSum& sum) = 0;
};

// Merges sources in key order, adding up the counts of a key that several
// give, in the order of the sources, saturating as tally_add does. Each
// source must give its keys in strictly increasing order; a source that
// does not is noticed (out_of_order), and the merge is then no longer
// exact.
//
// The sources are merged two by two in a balanced tree of merges: a key
// that several sources give is put together low in the tree, so a span of
// days whose files share most of their keys compares each key about once
// per merge rather than once per source.
class CountMerge final : public KeySource {
 public:
  explicit CountMerge(std::vector<KeySource*> sources);
  // Sums of stretches of sources, merged in the order given.
  explicit CountMerge(std::vector<SumStream*> sums);
  ~CountMerge();
  CountMerge(const CountMerge&) = delete;
  CountMerge& operator=(const CountMerge&) = delete;

  // The next key in order and its summed count; the key stays valid until
  // the next call. False when every source is done.
  bool next(std::string_view& key, std::int32_t& count) override;
  // The same with the sum before it is taken from zero.
  bool next(std::string_view& key, SaturatingSum& sum);
  // True once a source gave its keys out of order.
  bool out_of_order() const { return out_of_order_; }

 private:
  void build(std::vector<SumStream*> level);

  std::vector<std::unique_ptr<SumStream>> streams_;  // leaves, then merges
  SumStream* root_ = nullptr;
  std::string previous_;
  bool started_ = false;
  bool out_of_order_ = false;
};

}  // namespace scanreport
