/*
 * Ranks a list by feeding its entries, in list order, to TopTen and taking back the result.
 */
#include "reference/rank_list.h"

#include "summary/ranking.h"

namespace scanreport {

void rank_list(RankedList& list) {
  TopTen top;
  for (const RankedEntry& entry : list) top.add(entry.key, entry.count);
  list = top.ranked();
}

}  // namespace scanreport
