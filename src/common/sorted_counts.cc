#include "common/sorted_counts.h"

#include <algorithm>
#include <limits>

namespace scanreport {

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + std::int64_t{b};
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(sum, lo, hi));
}

void SortedCounts::count_keys(std::vector<std::string_view>& keys) {
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t same = i + 1;
    while (same < keys.size() && keys[same] == keys[i]) ++same;
    const std::size_t count = same - i;
    entries_.push_back(Entry{arena_.size(), static_cast<std::uint32_t>(keys[i].size()),
                             count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
                                 ? std::numeric_limits<std::int32_t>::max()
                                 : static_cast<std::int32_t>(count)});
    arena_.append(keys[i]);
    i = same;
  }
}

void SortedCounts::clear() {
  arena_.clear();
  entries_.clear();
}

// The tree has a leaf per source. losers_[n] for an inner node n holds the
// source that lost the match there; losers_[0] the overall winner. A source
// that is done loses to every live one; among equal keys the earlier source
// wins, so that counts add up in the order of the sources.
CountMerge::CountMerge(std::vector<KeySource*> sources)
    : sources_(std::move(sources)), heads_(sources_.size()), losers_(std::max<std::size_t>(sources_.size(), 1), 0) {
  for (std::size_t s = 0; s < sources_.size(); ++s) {
    Head& head = heads_[s];
    head.live = sources_[s]->next(head.key, head.count);
  }
  // Builds the tree bottom up: the winner of each node moves up, the loser stays.
  const std::size_t n = sources_.size();
  if (n == 0) return;
  std::vector<std::size_t> winners(2 * n);
  for (std::size_t s = 0; s < n; ++s) winners[n + s] = s;
  for (std::size_t node = n - 1; node >= 1; --node) {
    const std::size_t a = winners[2 * node];
    const std::size_t b = winners[2 * node + 1];
    const bool a_wins = less(a, b);
    winners[node] = a_wins ? a : b;
    losers_[node] = a_wins ? b : a;
  }
  losers_[0] = winners[1 % (2 * n)];
  if (n == 1) losers_[0] = 0;
}

bool CountMerge::less(std::size_t a, std::size_t b) const {
  const Head& x = heads_[a];
  const Head& y = heads_[b];
  if (!x.live || !y.live) return x.live || (!y.live && a < b);
  const int order = x.key.compare(y.key);
  return order < 0 || (order == 0 && a < b);
}

void CountMerge::advance(std::size_t source) {
  Head& head = heads_[source];
  previous_.assign(head.key);
  head.live = sources_[source]->next(head.key, head.count);
  if (head.live && out_of_order_ < 0 && head.key <= std::string_view(previous_)) {
    out_of_order_ = static_cast<int>(source);
  }
}

// Plays the matches from a changed leaf up to the root.
void CountMerge::replay(std::size_t leaf) {
  const std::size_t n = sources_.size();
  std::size_t winner = leaf;
  for (std::size_t node = (n + leaf) / 2; node >= 1; node /= 2) {
    if (less(losers_[node], winner)) std::swap(losers_[node], winner);
  }
  losers_[0] = winner;
}

bool CountMerge::next(std::string_view& key, std::int32_t& count) {
  if (sources_.empty()) return false;
  std::size_t top = losers_[0];
  if (!heads_[top].live) return false;
  key_.assign(heads_[top].key);
  std::int32_t sum = heads_[top].count;
  for (;;) {
    advance(top);
    replay(top);
    top = losers_[0];
    const Head& head = heads_[top];
    if (!head.live || head.key != std::string_view(key_)) break;
    sum = saturating_add(sum, head.count);
  }
  key = key_;
  count = sum;
  return true;
}

}  // namespace scanreport
