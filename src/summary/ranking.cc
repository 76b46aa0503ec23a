#include "summary/ranking.h"

#include <algorithm>
#include <cstddef>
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

}  // namespace

void rank_list(RankedList& list) {
  // Later passes only reorder entries that the cut removes.
  const std::size_t passes = std::min(list.size(), KeptLength);
  for (std::size_t p = 0; p < passes; ++p) select_into(list, p);
  if (list.size() > KeptLength) list.erase(list.begin() + KeptLength, list.end());
  if (list.size() == KeptLength && list[TopLength - 1].count > list[TopLength].count) {
    list.pop_back();
  }
}

}  // namespace scanreport
