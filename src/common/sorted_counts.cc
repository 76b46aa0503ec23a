#include "common/sorted_counts.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace scanreport {

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + std::int64_t{b};
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(sum, lo, hi));
}

namespace {

// A key's eight bytes from `depth` on as a big-endian number, zeros past
// its end, so that numbers compare as the bytes do.
std::uint64_t prefix_at(std::string_view key, std::size_t depth) {
  std::uint64_t prefix = 0;
  if (depth + 8 <= key.size()) {
    std::memcpy(&prefix, key.data() + depth, 8);
    return __builtin_bswap64(prefix);
  }
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t at = depth + i;
    prefix = (prefix << 8) | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0u);
  }
  return prefix;
}

struct SortItem {
  std::uint64_t prefix;
  std::string_view key;
};

using SortItems = std::vector<SortItem>;

constexpr std::ptrdiff_t SmallGroup = 16;

// Sorts keys that agree on their first `depth` bytes eight bytes at a
// time, so that most comparisons are of numbers rather than of texts,
// however long the prefix the keys share. Keys that end within the eight
// bytes come before the longer ones that agree with them, the shorter
// first: with equal bytes, a proper prefix comes first.
void sort_from(SortItems::iterator first, SortItems::iterator last, std::size_t depth) {
  if (last - first < 2) return;
  if (last - first <= SmallGroup) {
    std::sort(first, last, [](const SortItem& a, const SortItem& b) { return a.key < b.key; });
    return;
  }
  for (auto it = first; it != last; ++it) it->prefix = prefix_at(it->key, depth);
  std::sort(first, last, [](const SortItem& a, const SortItem& b) { return a.prefix < b.prefix; });
  const std::size_t next = depth + 8;
  for (auto group = first; group != last;) {
    auto end = group + 1;
    while (end != last && end->prefix == group->prefix) ++end;
    const auto longer = std::partition(group, end, [&](const SortItem& item) { return item.key.size() <= next; });
    std::sort(group, longer, [](const SortItem& a, const SortItem& b) { return a.key.size() < b.key.size(); });
    sort_from(longer, end, next);
    group = end;
  }
}

}  // namespace

void sort_keys(std::vector<std::string_view>& keys) {
  SortItems items(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) items[i] = SortItem{0, keys[i]};
  sort_from(items.begin(), items.end(), 0);
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = items[i].key;
}

void SortedCounts::count_keys(std::vector<std::string_view>& keys) {
  sort_keys(keys);
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t same = i + 1;
    while (same < keys.size() && keys[same] == keys[i]) ++same;
    entries_.push_back(Entry{arena_.size(), static_cast<std::uint32_t>(keys[i].size()),
                             clamped_count(static_cast<std::int64_t>(same - i))});
    arena_.append(keys[i]);
    i = same;
  }
}

KeyMerge::KeyMerge(std::vector<KeySource*> sources) : sources_(std::move(sources)), heads_(sources_.size()) {
  for (std::size_t h = 0; h < heads_.size(); ++h) load(h);
  losers_.assign(std::max<std::size_t>(heads_.size(), 1), 0);
  if (!heads_.empty()) losers_[0] = build(1);
}

void KeyMerge::load(std::size_t h) {
  Head& head = heads_[h];
  std::string_view key;
  std::int32_t count = 0;
  if (!sources_[h]->next(key, count)) {
    head.done = true;
    return;
  }
  head = Head{prefix_at(key, 0), key, count, false};
}

// A source that is done comes after every other; among equal keys the lower
// source comes first.
bool KeyMerge::less(std::size_t a, std::size_t b) const {
  const Head& x = heads_[a];
  const Head& y = heads_[b];
  if (x.done || y.done) return !x.done || (y.done && a < b);
  if (x.prefix != y.prefix) return x.prefix < y.prefix;
  const int order = x.key.compare(y.key);
  return order != 0 ? order < 0 : a < b;
}

// The tree's leaves are the nodes from heads_.size() on; each inner node
// keeps the loser of the match below it and hands the winner up.
std::size_t KeyMerge::build(std::size_t node) {
  const std::size_t leaves = heads_.size();
  if (node >= leaves) return node - leaves;
  const std::size_t left = build(2 * node);
  const std::size_t right = build(2 * node + 1);
  if (less(right, left)) {
    losers_[node] = left;
    return right;
  }
  losers_[node] = right;
  return left;
}

void KeyMerge::replay(std::size_t h) {
  for (std::size_t node = (h + heads_.size()) / 2; node > 0; node /= 2) {
    if (less(losers_[node], h)) std::swap(losers_[node], h);
  }
  losers_[0] = h;
}

bool KeyMerge::next(std::string_view& key, std::int32_t& count) {
  if (heads_.empty()) return false;
  std::size_t winner = losers_[0];
  const Head* head = &heads_[winner];
  if (head->done) return false;
  // The key is copied before its source moves on, which may reuse its text.
  key_.assign(head->key);
  count = head->count;
  const std::uint64_t prefix = head->prefix;
  for (;;) {
    load(winner);
    replay(winner);
    winner = losers_[0];
    head = &heads_[winner];
    if (head->done || head->prefix != prefix || head->key != key_) break;
    count = saturating_add(count, head->count);
  }
  key = key_;
  return true;
}

void SortedCounts::clear() {
  arena_.clear();
  entries_.clear();
}

SaturatingSum SaturatingSum::of(std::int32_t count) {
  return SaturatingSum{count, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
}

// Clamping twice is clamping once to the overlap of the bounds, or, where
// they do not overlap, a constant.
SaturatingSum SaturatingSum::then(const SaturatingSum& after) const {
  SaturatingSum both;
  both.shift = shift + after.shift;
  const std::int64_t low_shifted = low + after.shift;
  const std::int64_t high_shifted = high + after.shift;
  if (high_shifted < after.low) {
    both.shift = 0;
    both.low = both.high = after.low;
  } else if (low_shifted > after.high) {
    both.shift = 0;
    both.low = both.high = after.high;
  } else {
    both.low = std::max(low_shifted, after.low);
    both.high = std::min(high_shifted, after.high);
  }
  return both;
}

std::int32_t SaturatingSum::from_zero() const {
  return static_cast<std::int32_t>(std::clamp(shift, low, high));
}

namespace {

class SourceStream : public SumStream {
 public:
  explicit SourceStream(KeySource& source) : source_(source) {}
  bool next(std::string_view& key, SaturatingSum& sum) override {
    std::int32_t count = 0;
    if (!source_.next(key, count)) return false;
    sum = SaturatingSum::of(count);
    return true;
  }

 private:
  KeySource& source_;
};

// Two streams merged; the keys of the first come first among equal keys.
// A stream is moved on only when the key it gave has been used.
class MergedStream : public SumStream {
 public:
  MergedStream(SumStream& first, SumStream& second) {
    heads_[0].stream = &first;
    heads_[1].stream = &second;
  }

  bool next(std::string_view& key, SaturatingSum& sum) override {
    for (Head& head : heads_) head.load();
    Head& a = heads_[0];
    Head& b = heads_[1];
    if (!a.live && !b.live) return false;
    const int order = !a.live ? 1 : !b.live ? -1 : a.key.compare(b.key);
    Head& given = order <= 0 ? a : b;
    key = given.key;
    sum = order == 0 ? a.sum.then(b.sum) : given.sum;
    if (order <= 0) a.used = true;
    if (order >= 0) b.used = true;
    return true;
  }

 private:
  struct Head {
    SumStream* stream = nullptr;
    std::string_view key;
    SaturatingSum sum;
    bool live = false;
    bool used = true;  // the key has been given: the stream moves on

    void load() {
      if (!used) return;
      live = stream->next(key, sum);
      used = false;
    }
  };
  Head heads_[2];
};

}  // namespace

CountMerge::CountMerge(std::vector<KeySource*> sources) {
  std::vector<SumStream*> level;
  for (KeySource* source : sources) {
    streams_.push_back(std::make_unique<SourceStream>(*source));
    level.push_back(streams_.back().get());
  }
  build(std::move(level));
}

CountMerge::CountMerge(std::vector<SumStream*> sums) { build(std::move(sums)); }

// Sources next to each other are merged first; each merge keeps the order
// of its two, so equal keys add up in the order of the sources.
void CountMerge::build(std::vector<SumStream*> level) {
  while (level.size() > 1) {
    std::vector<SumStream*> merged;
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
      streams_.push_back(std::make_unique<MergedStream>(*level[i], *level[i + 1]));
      merged.push_back(streams_.back().get());
    }
    if (level.size() % 2 == 1) merged.push_back(level.back());
    level = std::move(merged);
  }
  root_ = level.empty() ? nullptr : level.front();
}

CountMerge::~CountMerge() = default;

bool CountMerge::next(std::string_view& key, SaturatingSum& sum) {
  if (root_ == nullptr || !root_->next(key, sum)) return false;
  // Merged sorted sources give strictly increasing keys; a key that does
  // not follow the one before shows a source out of order.
  if (started_ && key <= std::string_view(previous_)) out_of_order_ = true;
  previous_.assign(key);
  started_ = true;
  return true;
}

bool CountMerge::next(std::string_view& key, std::int32_t& count) {
  SaturatingSum sum;
  if (!next(key, sum)) return false;
  count = sum.from_zero();
  return true;
}

}  // namespace scanreport
