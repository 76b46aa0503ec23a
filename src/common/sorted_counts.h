#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scanreport {

// Adds two counts, saturating at the bounds of the signed 32-bit range.
std::int32_t saturating_add(std::int32_t a, std::int32_t b);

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
  // distinct one with the number of times it occurs.
  void count_keys(std::vector<std::string_view>& keys);
  void clear();

 private:
  struct Entry {
    std::size_t offset;
    std::uint32_t length;
    std::int32_t count;
  };
  std::string arena_;
  std::vector<Entry> entries_;
};

// Something that gives keys with counts in key order; a key it gives stays
// valid until its next call.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next key and its count; false when there is none.
  virtual bool next(std::string_view& key, std::int32_t& count) = 0;
};

// The keys of a SortedCounts, in order.
class SortedCountsSource : public KeySource {
 public:
  explicit SortedCountsSource(const SortedCounts& counts) : counts_(counts) {}
  bool next(std::string_view& key, std::int32_t& count) override {
    if (at_ == counts_.size()) return false;
    key = counts_.key(at_);
    count = counts_.count(at_++);
    return true;
  }

 private:
  const SortedCounts& counts_;
  std::size_t at_ = 0;
};

// Merges sources in key order, adding up the counts of a key that several
// give, in the order of the sources, saturating as tally_add does. Each
// source must give its keys in strictly increasing order; a source that
// does not is noticed (out_of_order), and the merge is then no longer
// exact.
class CountMerge {
 public:
  explicit CountMerge(std::vector<KeySource*> sources);

  // The next key in order and its summed count; the key stays valid until
  // the next call. False when every source is done.
  bool next(std::string_view& key, std::int32_t& count);
  // The source whose keys went out of order, or -1.
  int out_of_order() const { return out_of_order_; }

 private:
  struct Head {
    std::string_view key;
    std::int32_t count = 0;
    bool live = false;
  };
  bool less(std::size_t a, std::size_t b) const;
  void advance(std::size_t source);
  void replay(std::size_t leaf);

  std::vector<KeySource*> sources_;
  std::vector<Head> heads_;
  std::vector<std::size_t> losers_;  // a tournament tree of source indexes; losers_[0] is the winner
  std::string key_;                  // the key given last
  std::string previous_;             // of the source advanced, to check its order
  int out_of_order_ = -1;
};

}  // namespace scanreport
