#include "summary/ranking.h"

#include <algorithm>
#include <utility>

namespace scanreport {
namespace {

constexpr std::size_t TopLength = 10;
// The top ten and one entry that may tie with the tenth.
constexpr std::size_t KeptLength = TopLength + 1;

// Moves the first entry of greatest count from `p` onwards to `p`. The
// exchange carries the entry at `p` past others, which is what decides the
// order among equal counts.
void select_into(RankedList& list, std::size_t p) {
  std::size_t best = p;
  for (std::size_t q = p + 1; q < list.size(); ++q) {
    if (list[q].count > list[best].count) best = q;
  }
  if (best != p) std::swap(list[p], list[best]);
}

// The selection passes that decide the first eleven places, then the cut.
void rank_in_place(RankedList& list) {
  const std::size_t passes = std::min(list.size(), KeptLength);
  for (std::size_t p = 0; p < passes; ++p) select_into(list, p);
  if (list.size() > KeptLength) list.erase(list.begin() + KeptLength, list.end());
  if (list.size() == KeptLength && list[TopLength - 1].count > list[TopLength].count) list.pop_back();
}

}  // namespace

void TopTen::add(std::string_view key, std::int32_t count) {
  const std::size_t position = added_++;
  // An entry that cannot enter is not copied.
  if (position >= KeptLength && best_.size() == KeptLength && count <= best_.back().entry.count) return;
  add_at(position, RankedEntry{std::string(key), count});
}

// The best of the rest are kept by count, the earlier first among equal
// counts, since the passes choose the earlier of equal counts.
void TopTen::add_at(std::size_t position, const RankedEntry& entry) {
  if (position < KeptLength) {
    const auto at = std::find_if(first_.begin(), first_.end(), [&](const Candidate& c) { return c.position > position; });
    first_.insert(at, Candidate{position, entry});
    return;
  }
  const auto at = std::find_if(best_.begin(), best_.end(), [&](const Candidate& c) {
    return entry.count > c.entry.count || (entry.count == c.entry.count && position < c.position);
  });
  best_.insert(at, Candidate{position, entry});
  if (best_.size() > KeptLength) best_.pop_back();
}

void TopTen::append(const TopTen& later) {
  for (const std::vector<Candidate>* kept : {&later.first_, &later.best_}) {
    for (const Candidate& candidate : *kept) add_at(added_ + candidate.position, candidate.entry);
  }
  added_ += later.added_;
}

RankedList TopTen::ranked() const {
  std::vector<Candidate> all = first_;
  all.insert(all.end(), best_.begin(), best_.end());
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.position < b.position; });
  RankedList list;
  list.reserve(all.size());
  for (const Candidate& candidate : all) list.push_back(candidate.entry);
  rank_in_place(list);
  return list;
}

}  // namespace scanreport
