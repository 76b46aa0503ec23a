#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/tally_map.h"

namespace scanreport {

// A TopTen is used by one thread; the tops of stretches ranked on other
// threads are put together with append, in list order.

// The ranking of a list given one entry at a time, in list order, that
// keeps only what can reach the top: the first eleven entries, which the
// passes may move, and the eleven best of the others (by count, the earlier
// first among equal counts), which alone can be chosen. Ranking those as
// rank_list ranks a list gives what ranking the whole list gives, so a list
// of any length is ranked in constant memory.
class TopTen {
 public:
  void add(std::string_view key, std::int32_t count);
  // Adds the entries that `later` was given, as if each were given here
  // after those given so far: a list ranked a stretch at a time.
  void append(const TopTen& later);
  // The ranked entries: sorted by descending count with selection passes,
  // the top ten kept and an eleventh only when it ties with the tenth.
  RankedList ranked() const;

 private:
  struct Candidate {
    std::size_t position;
    RankedEntry entry;
  };
  void add_at(std::size_t position, const RankedEntry& entry);

  std::size_t added_ = 0;
  std::vector<Candidate> first_;  // the first eleven
  std::vector<Candidate> best_;   // of the rest, best first
};

}  // namespace scanreport
