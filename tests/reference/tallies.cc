/*
 * Turns a tally into a list sorted by key, and merges sorted runs to add their counts to a tally.
 */
#include "reference/tallies.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace scanreport {

RankedList tally_in_key_order(const TallyMap& tally) {
  auto records = tally.records();
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  RankedList list;
  list.reserve(records.size());
  for (const auto& [key, count] : records) list.push_back(RankedEntry{std::string(key), count});
  return list;
}

void add_runs(TallyMap& tally, const std::vector<SortedCounts>& runs) {
  std::vector<RunSource> sources(runs.begin(), runs.end());
  std::vector<KeySource*> pointers;
  // The merge works through these addresses, so sources must be filled before the first is taken
  // and must outlive the merge.
  for (RunSource& source : sources) pointers.push_back(&source);
  KeyMerge merge(std::move(pointers));
  std::string_view key;
  std::int32_t count = 0;
  while (merge.next(key, count)) tally_add(tally, key, count);
}

}  // namespace scanreport
