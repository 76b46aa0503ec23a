#include "common/worker_threads.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

namespace scanreport {
namespace {

// Parts are made on the threads, taken in order, and the run stops where
// `take` says, or at the first part that does not exist.
TEST(WorkerThreadsTest, TakesInOrderAndStopsWhereToldOrAtTheEnd) {
  for (unsigned threads : {1u, 2u, 5u}) {
    for (std::size_t in_flight : {1u, 2u, 7u}) {
      for (const bool stop_early : {true, false}) {
        std::vector<std::size_t> slot_part(in_flight);
        std::mutex mutex;
        std::multiset<std::size_t> made;
        std::vector<std::size_t> taken;
        run_pipeline(
            threads, in_flight,
            [&](std::size_t part, std::size_t slot) {
              if (part >= 500) return false;
              slot_part[slot] = part;
              std::lock_guard lock(mutex);
              made.insert(part);
              return true;
            },
            [&](std::size_t part, std::size_t slot) {
              EXPECT_EQ(slot_part[slot], part);  // the slot still holds this part's result
              taken.push_back(part);
              return !stop_early || part != 321;
            });
        const std::size_t expected = stop_early ? 322 : 500;
        ASSERT_EQ(taken.size(), expected) << threads << " " << in_flight;
        for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], i);
        // Nothing was made twice, and nothing far beyond the stop.
        EXPECT_EQ(std::set<std::size_t>(made.begin(), made.end()).size(), made.size());
        EXPECT_LE(*made.rbegin(), expected - 1 + in_flight);
      }
    }
  }
}

TEST(WorkerThreadsTest, NoPartTakesNothing) {
  for (unsigned threads : {1u, 3u}) {
    bool taken = false;
    run_pipeline(
        threads, 2, [&](std::size_t, std::size_t) { return false; },
        [&](std::size_t, std::size_t) { return taken = true; });
    EXPECT_FALSE(taken);
  }
}

}  // namespace
}  // namespace scanreport
