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

namespace {

// A key's code against a key it is not less than, its base: 0 when they are
// equal, else a number that is smaller the longer the key agrees with the
// base, and then the smaller its byte where they part. Two keys coded
// against one base compare as their codes do, unless the codes are equal.
constexpr int ByteBits = 9;  // a byte plus one, so that no code of a key that parts is 0
constexpr int CodeBits = 32 + ByteBits;
constexpr std::uint64_t DoneCode = (std::uint64_t{1} << CodeBits) - 1;  // a source that is done, after every key
constexpr int SourceBits = 64 - CodeBits;
constexpr std::uint64_t SourceMask = (std::uint64_t{1} << SourceBits) - 1;

std::uint64_t parting_code(std::size_t offset, unsigned char byte) {
  return (std::uint64_t{std::numeric_limits<std::uint32_t>::max() - static_cast<std::uint32_t>(offset)} << ByteBits) |
         (byte + 1u);
}

std::size_t offset_of(std::uint64_t code) {
  return std::numeric_limits<std::uint32_t>::max() - static_cast<std::uint32_t>(code >> ByteBits);
}

// Where two keys first differ from `from` on, eight bytes at a time; the
// shorter one's length when one is a prefix of the other.
std::size_t parting_offset(std::string_view a, std::string_view b, std::size_t from) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t i = std::min(from, common);
  const auto parting_in_word = [&](std::size_t at, std::size_t& parting) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    if (x == y) return false;
    parting = at + static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / 8;
    return true;
  };
  std::size_t parting = 0;
  for (; i + 8 <= common; i += 8) {
    if (parting_in_word(i, parting)) return parting;
  }
  if (i == common) return common;
  // The last bytes as one word that overlaps the ones already compared.
  if (common >= 8) return parting_in_word(common - 8, parting) ? parting : common;
  while (i < common && a[i] == b[i]) ++i;
  return i;
}

// The code of `key` against `base` when they part at `offset`. A key that
// is a proper prefix of its base, less than it, comes only from a source
// out of order; it gets a code that keeps the merge safe.
std::uint64_t code_against(std::string_view key, std::string_view base, std::size_t offset) {
  if (offset == key.size()) return offset == base.size() ? 0 : parting_code(offset, 0);
  return parting_code(offset, static_cast<unsigned char>(key[offset]));
}

std::uint64_t code_of(std::uint64_t entry) { return entry >> SourceBits; }
std::size_t source_of(std::uint64_t entry) { return static_cast<std::size_t>(entry & SourceMask); }
std::uint64_t entry_of(std::uint64_t code, std::size_t source) { return code << SourceBits | source; }

}  // namespace

// The leaves are as many as the least power of two that holds the sources,
// those past them done from the start, so that every way up the tree is
// as long, and the loop that walks it is foreseen.
KeyMerge::KeyMerge(std::vector<KeySource*> sources) : sources_(std::move(sources)), heads_(sources_.size()) {
  std::size_t leaves = 1;
  while (leaves < sources_.size()) leaves *= 2;
  // Before the first key is given, every key is coded against the empty key.
  std::vector<std::uint64_t> first(leaves);
  for (std::size_t h = 0; h < leaves; ++h) first[h] = h < heads_.size() ? load(h, {}, true) : entry_of(DoneCode, h);
  entries_.assign(leaves, entry_of(DoneCode, 0));
  entries_[0] = leaves > 1 ? build(1, first) : first[0];
}

// Reads the source's next key and gives its entry, coded against
// `before`, the key before it in that source (the empty key for its first).
std::uint64_t KeyMerge::load(std::size_t source, std::string_view before, bool first) {
  Head& head = heads_[source];
  if (!sources_[source]->next(head.key, head.count)) return entry_of(DoneCode, source);
  const std::size_t offset = parting_offset(head.key, before, 0);
  const bool after = offset < head.key.size() &&
                     (offset == before.size() || static_cast<unsigned char>(head.key[offset]) >
                                                     static_cast<unsigned char>(before[offset]));
  if (!after && !first) out_of_order_ = true;
  return entry_of(code_against(head.key, before, offset), source);
}

// Keys coded alike, that agree up to and including the byte where they part
// from the key they were coded against: their texts decide, and the loser
// is coded against the winner.
void KeyMerge::break_tie(std::uint64_t& stays, std::uint64_t& goes_up) const {
  const std::string_view a = heads_[source_of(stays)].key;
  const std::string_view b = heads_[source_of(goes_up)].key;
  const std::size_t offset = parting_offset(a, b, offset_of(code_of(stays)) + 1);
  bool a_first = false;
  if (offset == a.size() || offset == b.size()) {
    a_first = offset == a.size() && (offset != b.size() || stays < goes_up);
  } else {
    a_first = static_cast<unsigned char>(a[offset]) < static_cast<unsigned char>(b[offset]);
  }
  const std::uint64_t winner = a_first ? stays : goes_up;
  const std::uint64_t loser = a_first ? goes_up : stays;
  stays = entry_of(code_against(a_first ? b : a, a_first ? a : b, offset), source_of(loser));
  goes_up = winner;
}

// A match between the entry that stays at a node and the one that goes up
// through it, both coded against one key: the winner goes on up, and the
// loser stays, coded against the winner. Only keys that part from that key
// at the same byte need their texts compared.
inline void KeyMerge::match(std::uint64_t& stays, std::uint64_t& goes_up) const {
  const std::uint64_t a = stays;
  const std::uint64_t b = goes_up;
  // Coded alike, and neither equal to that key nor done, in one test: entries
  // equal to that key, or done, meet often, and the lower source wins.
  const std::uint64_t unlike = code_of(a ^ b);
  const std::uint64_t settled = code_of(a) - 1 >= DoneCode - 1;
  if ((unlike | settled) == 0) [[unlikely]] {
    break_tie(stays, goes_up);
    return;
  }
  // The loser's code against the winner is its code against the key both
  // were coded against. Chosen by a mask, not a branch: which one wins is
  // what a branch would guess wrong half the time.
  const std::uint64_t a_wins = -static_cast<std::uint64_t>(a < b);
  const std::uint64_t low = (a & a_wins) | (b & ~a_wins);
  stays = a ^ b ^ low;
  goes_up = low;
}

// The tree's leaves are the nodes from entries_.size() on; each inner node
// keeps the loser of the match below it and hands the winner up.
std::uint64_t KeyMerge::build(std::size_t node, const std::vector<std::uint64_t>& leaves) {
  if (node >= leaves.size()) return leaves[node - leaves.size()];
  std::uint64_t left = build(2 * node, leaves);
  std::uint64_t right = build(2 * node + 1, leaves);
  match(left, right);
  entries_[node] = left;
  return right;
}

// The entries on the way up from `source` lost to the key given last,
// against which `entry` is coded too.
void KeyMerge::replay(std::size_t source, std::uint64_t entry) {
  for (std::size_t node = (source + entries_.size()) / 2; node > 0; node /= 2) match(entries_[node], entry);
  entries_[0] = entry;
}

bool KeyMerge::next(std::string_view& key, std::int32_t& count) {
  std::uint64_t winner = entries_[0];
  if (code_of(winner) == DoneCode) return false;
  std::size_t source = source_of(winner);
  // The key is copied before its source moves on, which may reuse its text.
  key_.assign(heads_[source].key);
  count = heads_[source].count;
  for (;;) {
    replay(source, load(source, key_, false));
    winner = entries_[0];
    if (code_of(winner) != 0) break;  // not the key given
    source = source_of(winner);
    count = saturating_add(count, heads_[source].count);
  }
  key = key_;
  return true;
}

void SortedCounts::clear() {
  arena_.clear();
  entries_.clear();
}

}  // namespace scanreport
