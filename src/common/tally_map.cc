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

void TallyCounts::sample_keys(std::size_t count, std::vector<std::string_view>& keys) const {
  if (size_ == 0 || count == 0) return;
  const std::size_t step = std::max<std::size_t>(1, slots_.size() / count);
  for (std::size_t i = 0; i < slots_.size(); i += step) {
    if (slots_[i] == Empty) continue;
    const std::size_t record = record_of(slots_[i]);
    const std::size_t length = static_cast<std::uint32_t>(arena_[record + 1]);
    keys.emplace_back(reinterpret_cast<const char*>(arena_.data() + record + RecordHeader), length);
  }
}

// The index keeps its size: a tally cleared to count again, such as a
// chunk's, would otherwise grow it anew each time.
void TallyCounts::clear() {
  std::fill(slots_.begin(), slots_.end(), Empty);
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
  TallyCounts& counts = tally_.parts[tally_.part_of(oldest.hash)];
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
  tally_.parts[tally_.part_of(added.hash)].prefetch_slot(added.hash);
  // The one added half the pipeline ago has had its slot asked for since.
  constexpr std::size_t Behind = Depth / 2;
  if (waiting_ > Behind) {
    const std::uint64_t hash = pending_[(first_ + waiting_ - 1 - Behind) % Depth].hash;
    tally_.parts[tally_.part_of(hash)].prefetch_record(hash);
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
  std::int32_t& count = tally.parts[tally.part_of(hash)].count_of(key, hash, amount, inserted);
  if (!inserted) count = saturating_add(count, amount);
}

void prepare_batch(const TallyMap& from, TallyBatch& batch) {
  batch.entries = from.records();
  batch.hashes.resize(batch.entries.size());
  for (std::size_t i = 0; i < batch.entries.size(); ++i) batch.hashes[i] = TallyKeyHash{}(batch.entries[i].first);
  // records() gives the parts in turn.
  batch.part_starts.assign(from.parts.size() + 1, 0);
  for (std::size_t part = 0; part < from.parts.size(); ++part) {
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
  if (batch.part_starts.size() == into.parts.size() + 1) {
    for (std::size_t part = 0; part < into.parts.size(); ++part) add_batch_part(into, batch, part);
    return;
  }
  for (std::size_t i = 0; i < batch.entries.size(); ++i) {
    const auto& [key, amount] = batch.entries[i];
    bool inserted = false;
    std::int32_t& count = into.parts[into.part_of(batch.hashes[i])].count_of(key, batch.hashes[i], amount, inserted);
    if (!inserted) count = saturating_add(count, amount);
  }
}

std::int32_t tally_count(const TallyMap& tally, std::string_view key) {
  const std::uint64_t hash = TallyKeyHash{}(key);
  const std::int32_t* count = tally.parts[tally.part_of(hash)].find_count(key, hash);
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

// Runs work(i) for i from 0 to count - 1 on up to `threads` threads, or on
// the calling thread when none can be started.
template <typename Work>
void run_parts(std::size_t count, unsigned threads, const Work& work) {
  const bool ran = run_in_order(
      count, threads, count, [&](unsigned, std::size_t part, std::size_t) { work(part); },
      [](std::size_t, std::size_t) { return true; });
  if (!ran) {
    for (std::size_t i = 0; i < count; ++i) work(i);
  }
}

// Keys that cut a tally into about equal groups in key order, drawn from
// an even sample of its keys.
std::vector<std::string_view> cut_keys(const TallyMap& tally, std::size_t groups) {
  const std::size_t wanted = groups * 64;
  const std::size_t size = tally.size();
  std::vector<std::string_view> sample;
  for (const TallyCounts& part : tally.parts) part.sample_keys(1 + wanted * part.size() / size, sample);
  std::sort(sample.begin(), sample.end());
  std::vector<std::string_view> cuts;
  for (std::size_t g = 1; g < groups; ++g) cuts.push_back(sample[g * sample.size() / groups]);
  return cuts;
}

// Tallies this large are sorted on worker threads.
constexpr std::size_t KeysForThreads = 8192;
// At most this many groups, so that a key's group fits in a byte.
constexpr std::size_t MostGroups = 256;

// Every entry in key order, on threads: first each part of the tally puts
// its keys into groups cut at sampled keys; then each group gathers its
// keys from every part, sorts them and makes its stretch of the list.
RankedList key_order_on_threads(const TallyMap& tally, unsigned threads) {
  const std::size_t groups = std::min(2 * std::size_t{threads}, MostGroups);
  const std::vector<std::string_view> cuts = cut_keys(tally, groups);
  const std::size_t parts = tally.parts.size();
  // Where each part's records lie among all of them.
  std::vector<std::size_t> part_start(parts + 1, 0);
  for (std::size_t p = 0; p < parts; ++p) part_start[p + 1] = part_start[p] + tally.parts[p].size();
  const std::size_t count = part_start[parts];
  std::vector<std::pair<std::string_view, std::int32_t>> records(count);
  std::vector<std::uint8_t> group_of(count);
  std::vector<std::size_t> in_group(parts * groups, 0);  // of each part, per group
  run_parts(parts, threads, [&](std::size_t p) {
    const auto part_records = tally.parts[p].records();
    std::size_t at = part_start[p];
    for (const auto& record : part_records) {
      const auto group = static_cast<std::size_t>(std::upper_bound(cuts.begin(), cuts.end(), record.first) - cuts.begin());
      records[at] = record;
      group_of[at++] = static_cast<std::uint8_t>(group);
      ++in_group[p * groups + group];
    }
  });
  // A group's items lie together, each part's after the previous part's.
  std::vector<std::size_t> group_start(groups + 1, 0);
  std::vector<std::size_t> first_item(parts * groups);
  for (std::size_t g = 0; g < groups; ++g) {
    std::size_t at = group_start[g];
    for (std::size_t p = 0; p < parts; ++p) {
      first_item[p * groups + g] = at;
      at += in_group[p * groups + g];
    }
    group_start[g + 1] = at;
  }
  SortItems items(count);
  RankedList list(count);
  const auto key_of = [&](std::size_t i) { return records[i].first; };
  run_parts(groups, threads, [&](std::size_t g) {
    for (std::size_t p = 0; p < parts; ++p) {
      std::size_t next = first_item[p * groups + g];
      for (std::size_t i = part_start[p]; i < part_start[p + 1]; ++i) {
        if (group_of[i] == g) items[next++] = SortItem{0, static_cast<std::uint32_t>(i)};
      }
    }
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(group_start[g]);
    const auto last = items.begin() + static_cast<std::ptrdiff_t>(group_start[g + 1]);
    sort_from(first, last, 0, key_of);
    for (std::size_t at = group_start[g]; at < group_start[g + 1]; ++at) {
      const auto& [key, entry_count] = records[items[at].index];
      list[at] = RankedEntry{std::string(key), entry_count};
    }
  });
  return list;
}

}  // namespace

RankedList tally_in_key_order(const TallyMap& tally, unsigned threads) {
  if (threads >= 2 && tally.size() >= KeysForThreads) return key_order_on_threads(tally, threads);
  const auto records = tally.records();
  const auto key_of = [&](std::size_t i) { return records[i].first; };
  const SortItems order = key_order(records.size(), key_of);
  RankedList list(records.size());
  for (std::size_t at = 0; at < order.size(); ++at) {
    const auto& [key, count] = records[order[at].index];
    list[at] = RankedEntry{std::string(key), count};
  }
  return list;
}

RankedList take_in_key_order(TallyMap& tally, unsigned threads) {
  RankedList list = tally_in_key_order(tally, threads);
  tally.clear();
  return list;
}

}  // namespace scanreport
