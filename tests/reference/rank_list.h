#pragma once

#include "common/tally_map.h"

namespace scanreport {

/// Sorts the list by descending count with selection passes, then keeps the
/// top ten and an eleventh only when it ties with the tenth. Among equal
/// counts the passes decide which entries stay, exactly as a full selection
/// sort would. Built on TopTen.
void rank_list(RankedList& list);

}  // namespace scanreport
