#pragma once

#include <cstddef>
#include <functional>

namespace scanreport {

// The processors this process may run on.
unsigned processor_count();

// Work cut into parts that worker threads do while the calling thread takes
// their results in order. Runs work(worker, part, slot) on up to `threads`
// worker threads for parts 0 to parts - 1, taken in order, and
// consume(part, slot) on the calling thread for each part in order once its
// work is done, until consume gives false. A slot, below `in_flight`, is the
// part's place for its result; a part's work is never cut short. Gives
// false, having called nothing, when no worker thread could be started.
bool run_in_order(std::size_t parts, unsigned threads, std::size_t in_flight,
                  const std::function<void(unsigned worker, std::size_t part, std::size_t slot)>& work,
                  const std::function<bool(std::size_t part, std::size_t slot)>& consume);

}  // namespace scanreport
