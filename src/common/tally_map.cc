#include "common/tally_map.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/byte_masks.h"
#include "common/worker_threads.h"

namespace scanreport {
namespace {

constexpr std::uint64_t Empty = 0;
constexpr std::size_t FirstSlots = 16;

std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

}  // namespace

std::uint64_t TallyKeyHash::operator()(std::string_view key) const {
  std::uint64_t h = 0x9E3779B97F4A7C15ull * (key.size() + 1);
  const char* p = key.data();
  std::size_t left = key.size();
  for (; left >= 8; p += 8, left -= 8) h = (h ^ load_word(p)) * 0xBF58476D1CE4E5B9ull;
  std::uint64_t tail = 0;
  for (std::size_t i = 0; i < left; ++i) tail |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return mix((h ^ tail) * 0xBF58476D1CE4E5B9ull);
}

namespace {

constexpr std::uint64_t OffsetBits = 48;
constexpr std::uint64_t OffsetMask = (std::uint64_t{1} << OffsetBits) - 1;
// A record's words before its key: the count and the key's length.
constexpr std::size_t RecordHeader = 2;

std::uint64_t tag_of(std::uint64_t hash) { return hash >> OffsetBits; }
std::size_t record_of(std::uint64_t slot) { return static_cast<std::size_t>((slot & OffsetMask) - 1); }
std::size_t record_words(std::size_t key_length) { return RecordHeader + (key_length + 3) / 4; }

}  // namespace

std::size_t TallyCounts::slot_of(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = tag_of(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == Empty) return i;
    if (tag_of(slot) != tag) continue;
    const std::size_t record = record_of(slot);
    if (static_cast<std::uint32_t>(arena_[record + 1]) == key.size() &&
        (key.empty() || std::memcmp(arena_.data() + record + RecordHeader, key.data(), key.size()) == 0)) {
      return i;
    }
  }
}

// Keeps the index at most half full, so probes stay short.
void TallyCounts::grow() {
  std::vector<std::uint64_t> bigger(std::max(FirstSlots, 2 * slots_.size()), Empty);
  slots_.swap(bigger);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t record = 0; record < arena_.size();) {
    const std::size_t length = static_cast<std::uint32_t>(arena_[record + 1]);
    const auto* key = reinterpret_cast<const char*>(arena_.data() + record + RecordHeader);
    const std::uint64_t hash = TallyKeyHash{}(std::string_view(key, length));
    std::size_t i = hash & mask;
    while (slots_[i] != Empty) i = (i + 1) & mask;
    slots_[i] = (tag_of(hash) << OffsetBits) | (record + 1);
    record += record_words(length);
  }
}

const std::int32_t* TallyCounts::find_count(std::string_view key, std::uint64_t hash) const {
  if (size_ == 0) return nullptr;
  const std::uint64_t slot = slots_[slot_of(key, hash)];
  return slot == Empty ? nullptr : &arena_[record_of(slot)];
}

std::int32_t& TallyCounts::count_of(std::string_view key, std::uint64_t hash, std::int32_t initial,
                                    bool& inserted) {
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t i = slot_of(key, hash);
  inserted = slots_[i] == Empty;
  if (inserted) {
    const std::size_t record = arena_.size();
    arena_.resize(record + record_words(key.size()));
    arena_[record] = initial;
    arena_[record + 1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(key.size()));
    if (!key.empty()) std::memcpy(arena_.data() + record + RecordHeader, key.data(), key.size());
    slots_[i] = (tag_of(hash) << OffsetBits) | (record + 1);
    ++size_;
  }
  return arena_[record_of(slots_[i])];
}

void TallyCounts::prefetch_slot(std::uint64_t hash) const {
  if (!slots_.empty()) prefetch(reinterpret_cast<const char*>(&slots_[home_of(hash)]));
}

void TallyCounts::prefetch_record(std::uint64_t hash) const {
  if (slots_.empty()) return;
  const std::uint64_t slot = slots_[home_of(hash)];
  if (slot != Empty) prefetch(reinterpret_cast<const char*>(&arena_[record_of(slot)]));
}

std::vector<std::pair<std::string_view, std::int32_t>> TallyCounts::records() const {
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

void TallyCounts::clear() {
  slots_.clear();
  arena_.clear();
  size_ = 0;
}

std::size_t TallyMap::size() const {
  std::size_t size = 0;
  for (const TallyCounts& part : parts) size += part.size();
  return size;
}

void TallyMap::clear() {
  for (TallyCounts& part : parts) part.clear();
}

std::vector<std::pair<std::string_view, std::int32_t>> TallyMap::records() const {
  std::vector<std::pair<std::string_view, std::int32_t>> all;
  all.reserve(size());
  for (const TallyCounts& part : parts) {
    const auto records = part.records();
    all.insert(all.end(), records.begin(), records.end());
  }
  return all;
}

void PipelinedTally::count_oldest() {
  const Pending& oldest = pending_[first_];
  bool inserted = false;
  TallyCounts& counts = tally_.parts[TallyMap::part_of(oldest.hash)];
  std::int32_t& count = counts.count_of(oldest.key, oldest.hash, oldest.amount, inserted);
  if (!inserted) count = saturating_add(count, oldest.amount);
  first_ = (first_ + 1) % Depth;
  --waiting_;
}

void PipelinedTally::add(std::string_view key, std::int32_t amount) {
  if (waiting_ == Depth) count_oldest();
  Pending& added = pending_[(first_ + waiting_) % Depth];
  added.key.assign(key);
  added.hash = TallyKeyHash{}(key);
  added.amount = amount;
  ++waiting_;
  tally_.parts[TallyMap::part_of(added.hash)].prefetch_slot(added.hash);
  // The one added half the pipeline ago has had its slot asked for since.
  constexpr std::size_t Behind = Depth / 2;
  if (waiting_ > Behind) {
    const std::uint64_t hash = pending_[(first_ + waiting_ - 1 - Behind) % Depth].hash;
    tally_.parts[TallyMap::part_of(hash)].prefetch_record(hash);
  }
}

void PipelinedTally::flush() {
  while (waiting_ > 0) count_oldest();
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + std::int64_t{b};
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(sum, lo, hi));
}

void tally_add(TallyMap& tally, std::string_view key, std::int32_t amount) {
  const std::uint64_t hash = TallyKeyHash{}(key);
  bool inserted = false;
  std::int32_t& count = tally.parts[TallyMap::part_of(hash)].count_of(key, hash, amount, inserted);
  if (!inserted) count = saturating_add(count, amount);
}

void prepare_batch(const TallyMap& from, TallyBatch& batch) {
  batch.entries = from.records();
  batch.hashes.resize(batch.entries.size());
  for (std::size_t i = 0; i < batch.entries.size(); ++i) batch.hashes[i] = TallyKeyHash{}(batch.entries[i].first);
  // records() gives the parts in turn.
  batch.part_starts[0] = 0;
  for (std::size_t part = 0; part < TallyMap::Parts; ++part) {
    batch.part_starts[part + 1] = batch.part_starts[part] + from.parts[part].size();
  }
}

void add_batch_part(TallyMap& into, const TallyBatch& batch, std::size_t part) {
  constexpr std::size_t Ahead = 8;
  TallyCounts& counts = into.parts[part];
  const std::size_t end = batch.part_starts[part + 1];
  for (std::size_t i = batch.part_starts[part]; i < end; ++i) {
    if (i + Ahead < end) counts.prefetch_slot(batch.hashes[i + Ahead]);
    const auto& [key, amount] = batch.entries[i];
    bool inserted = false;
    std::int32_t& count = counts.count_of(key, batch.hashes[i], amount, inserted);
    if (!inserted) count = saturating_add(count, amount);
  }
}

void add_batch(TallyMap& into, const TallyBatch& batch) {
  for (std::size_t part = 0; part < TallyMap::Parts; ++part) add_batch_part(into, batch, part);
}

std::int32_t tally_count(const TallyMap& tally, std::string_view key) {
  const std::uint64_t hash = TallyKeyHash{}(key);
  const std::int32_t* count = tally.parts[TallyMap::part_of(hash)].find_count(key, hash);
  return count == nullptr ? -1 : *count;
}

namespace {

// A key's eight bytes from `depth` on as a big-endian number, zeros past
// its end, so numbers compare as the bytes do.
std::uint64_t chunk_at(std::string_view key, std::size_t depth) {
  std::uint64_t chunk = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t at = depth + i;
    chunk = (chunk << 8) | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0u);
  }
  return chunk;
}

struct SortItem {
  std::uint64_t chunk;
  std::uint32_t index;
};

using SortItems = std::vector<SortItem>;

constexpr std::size_t SmallGroup = 16;

template <typename KeyOf>
void sort_from(SortItems::iterator first, SortItems::iterator last, std::size_t depth, const KeyOf& key_of);

// Orders a group of items whose keys also agree on the eight bytes from
// `depth`. Keys that end within them precede the longer ones, the shorter
// first: with equal bytes, a proper prefix comes first.
template <typename KeyOf>
void order_group(SortItems::iterator first, SortItems::iterator last, std::size_t depth, const KeyOf& key_of) {
  const std::size_t next = depth + 8;
  const auto size_of = [&](const SortItem& item) { return key_of(item.index).size(); };
  const auto longer = std::partition(first, last, [&](const SortItem& item) { return size_of(item) <= next; });
  std::sort(first, longer, [&](const SortItem& a, const SortItem& b) { return size_of(a) < size_of(b); });
  sort_from(longer, last, next, key_of);
}

// Sorts items whose keys agree on their first `depth` bytes, eight bytes at
// a time: most comparisons are of numbers rather than of texts, however
// long the prefix the keys share. `key_of` gives an item's key.
template <typename KeyOf>
void sort_from(SortItems::iterator first, SortItems::iterator last, std::size_t depth, const KeyOf& key_of) {
  if (last - first < 2) return;
  if (last - first <= static_cast<std::ptrdiff_t>(SmallGroup)) {
    const auto rest = [&](const SortItem& item) {
      const std::string_view key = key_of(item.index);
      return key.substr(std::min(depth, key.size()));
    };
    std::sort(first, last, [&](const SortItem& a, const SortItem& b) { return rest(a) < rest(b); });
    return;
  }
  for (auto it = first; it != last; ++it) it->chunk = chunk_at(key_of(it->index), depth);
  std::sort(first, last, [](const SortItem& a, const SortItem& b) { return a.chunk < b.chunk; });
  for (auto group = first; group != last;) {
    auto group_end = group + 1;
    while (group_end != last && group_end->chunk == group->chunk) ++group_end;
    order_group(group, group_end, depth, key_of);
    group = group_end;
  }
}

// The positions of `count` keys in key order.
template <typename KeyOf>
SortItems key_order(std::size_t count, const KeyOf& key_of) {
  SortItems items(count);
  for (std::size_t i = 0; i < count; ++i) items[i] = SortItem{0, static_cast<std::uint32_t>(i)};
  sort_from(items.begin(), items.end(), 0, key_of);
  return items;
}

// Cuts the keys into about equal parts, in key order, at keys drawn from an
// even sample of them; gives each part's items, parts one after another,
// and where each part starts.
template <typename KeyOf>
SortItems items_in_parts(std::size_t count, std::size_t parts, const KeyOf& key_of, std::vector<std::size_t>& starts) {
  std::vector<std::string_view> sample;
  const std::size_t sample_size = std::min(count, parts * 64);
  for (std::size_t i = 0; i < sample_size; ++i) sample.push_back(key_of(i * count / sample_size));
  std::sort(sample.begin(), sample.end());
  std::vector<std::string_view> cuts;
  for (std::size_t p = 1; p < parts; ++p) cuts.push_back(sample[p * sample_size / parts]);
  std::vector<std::uint32_t> part_of(count);
  starts.assign(parts + 1, 0);
  for (std::size_t i = 0; i < count; ++i) {
    part_of[i] = static_cast<std::uint32_t>(std::upper_bound(cuts.begin(), cuts.end(), key_of(i)) - cuts.begin());
    ++starts[part_of[i] + 1];
  }
  for (std::size_t p = 0; p < parts; ++p) starts[p + 1] += starts[p];
  SortItems items(count);
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  for (std::size_t i = 0; i < count; ++i) items[next[part_of[i]]++] = SortItem{0, static_cast<std::uint32_t>(i)};
  return items;
}

// Tallies this large are sorted on worker threads, a part each.
constexpr std::size_t KeysForThreads = 8192;

}  // namespace

RankedList tally_in_key_order(const TallyMap& tally, unsigned threads) {
  const auto records = tally.records();
  const auto key_of = [&](std::size_t i) { return records[i].first; };
  RankedList list(records.size());
  const auto fill = [&](const SortItems& order, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; ++at) {
      const auto& [key, count] = records[order[at].index];
      list[at] = RankedEntry{std::string(key), count};
    }
  };
  if (threads >= 2 && records.size() >= KeysForThreads) {
    const std::size_t parts = 2 * std::size_t{threads};
    std::vector<std::size_t> starts;
    SortItems items = items_in_parts(records.size(), parts, key_of, starts);
    const bool ran = run_in_order(
        parts, threads, parts,
        [&](unsigned, std::size_t part, std::size_t) {
          sort_from(items.begin() + static_cast<std::ptrdiff_t>(starts[part]),
                    items.begin() + static_cast<std::ptrdiff_t>(starts[part + 1]), 0, key_of);
          fill(items, starts[part], starts[part + 1]);
        },
        [](std::size_t, std::size_t) { return true; });
    if (ran) return list;
  }
  const SortItems order = key_order(records.size(), key_of);
  fill(order, 0, order.size());
  return list;
}

RankedList take_in_key_order(TallyMap& tally, unsigned threads) {
  RankedList list = tally_in_key_order(tally, threads);
  tally.clear();
  return list;
}

}  // namespace scanreport
