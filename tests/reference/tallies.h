#pragma once

#include <vector>

#include "common/sorted_counts.h"
#include "common/tally_map.h"

namespace scanreport {

/// Tallies in the forms tests compare them in.

/// Every entry, in key order.
RankedList tally_in_key_order(const TallyMap& tally);

/// Adds every key of merged runs into a tally.
void add_runs(TallyMap& tally, const std::vector<SortedCounts>& runs);

}  // namespace scanreport
