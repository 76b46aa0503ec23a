#include "common/worker_threads.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

namespace scanreport {
namespace {

TEST(WorkerThreadsTest, RunConsumesInOrderAndStopsWhereTold) {
  for (unsigned threads : {1u, 2u, 5u}) {
    for (std::size_t in_flight : {1u, 2u, 7u}) {
      std::vector<std::size_t> slot_chunk(in_flight);
      std::mutex mutex;
      std::multiset<std::size_t> worked;
      std::vector<std::size_t> consumed;
      const bool ran = run_in_order(
          500, threads, in_flight,
          [&](unsigned worker, std::size_t chunk, std::size_t slot) {
            EXPECT_LT(worker, threads);
            slot_chunk[slot] = chunk;
            std::lock_guard lock(mutex);
            worked.insert(chunk);
          },
          [&](std::size_t chunk, std::size_t slot) {
            EXPECT_EQ(slot_chunk[slot], chunk);  // the slot still holds this chunk's result
            consumed.push_back(chunk);
            return chunk != 321;
          });
      ASSERT_TRUE(ran);
      ASSERT_EQ(consumed.size(), 322u);
      for (std::size_t i = 0; i < consumed.size(); ++i) ASSERT_EQ(consumed[i], i);
      // Nothing was worked twice, and nothing far beyond the stop.
      EXPECT_EQ(std::set<std::size_t>(worked.begin(), worked.end()).size(), worked.size());
      EXPECT_LE(*worked.rbegin(), 321 + in_flight);
    }
  }
}

TEST(WorkerThreadsTest, EmptyRunCallsNothing) {
  bool called = false;
  EXPECT_TRUE(run_in_order(
      0, 3, 2, [&](unsigned, std::size_t, std::size_t) { called = true; },
      [&](std::size_t, std::size_t) { return called = true; }));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace scanreport
