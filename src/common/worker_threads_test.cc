#include "common/worker_threads.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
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

// Parts from `shared_parts` on are made on the calling thread, in order,
// each just before it is taken; the parts before them on any thread.
TEST(WorkerThreadsTest, PartsPastTheSharedOnesAreMadeOnTheCallingThread) {
  for (const std::size_t shared : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{200}}) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> made_on(100);
    std::vector<std::size_t> slot_part(4);
    std::vector<std::size_t> taken;
    std::size_t last_in_order = 0;
    run_pipeline(
        4, 4,
        [&](std::size_t part, std::size_t slot) {
          if (part >= 100) return false;
          made_on[part] = std::this_thread::get_id();
          slot_part[slot] = part;
          if (part >= shared) {
            EXPECT_EQ(taken.size(), part) << "every part before it is taken";
            last_in_order = part;
          }
          return true;
        },
        [&](std::size_t part, std::size_t slot) {
          EXPECT_EQ(slot_part[slot], part);
          taken.push_back(part);
          return true;
        },
        shared);
    ASSERT_EQ(taken.size(), 100u) << shared;
    for (std::size_t part = shared; part < 100; ++part) EXPECT_EQ(made_on[part], caller) << part;
    if (shared < 100) {
      EXPECT_EQ(last_in_order, 99u);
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
