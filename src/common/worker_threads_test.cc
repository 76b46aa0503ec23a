#include "common/worker_threads.h"

#include <gtest/gtest.h>

#include <filesystem>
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
        WorkerPool pool(threads);
        pool.run_pipeline(
            in_flight,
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
    WorkerPool pool(4);
    pool.run_pipeline(
        4,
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
    WorkerPool pool(threads);
    pool.run_pipeline(
        2, [&](std::size_t, std::size_t) { return false; },
        [&](std::size_t, std::size_t) { return taken = true; });
    EXPECT_FALSE(taken);
  }
}

// A pool of many workers starts only as many as its pipelines ask for, so
// that a run which reads on a few does not start one per processor.
TEST(WorkerThreadsTest, StartsOnlyTheWorkersPipelinesAskFor) {
  const auto threads_now = [] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.exists();
    return count;
  };
  // A sanitizer starts a thread of its own with the first one started.
  std::thread([] {}).join();
  const std::size_t before = threads_now();
  WorkerPool pool(8);
  for (const auto& [at_most, started] : {std::pair{2u, 2u}, {5u, 5u}, {3u, 5u}}) {
    pool.run_pipeline(
        4, [](std::size_t part, std::size_t) { return part < 20; }, [](std::size_t, std::size_t) { return true; },
        EveryPart, at_most);
    EXPECT_EQ(threads_now(), before + started) << "after a pipeline on at most " << at_most;
  }
}

// One pool runs pipeline after pipeline on the same workers, no more of
// them than a pipeline asks for; a pipeline started from within one runs on
// the thread that starts it.
TEST(WorkerThreadsTest, APoolRunsPipelinesInTurnOnItsOwnWorkers) {
  WorkerPool pool(4);
  std::mutex mutex;
  std::set<std::thread::id> workers;
  const std::thread::id caller = std::this_thread::get_id();
  for (const unsigned at_most : {4u, 2u, 4u}) {
    std::set<std::thread::id> this_time;
    std::vector<std::size_t> taken;
    pool.run_pipeline(
        8,
        [&](std::size_t part, std::size_t) {
          if (part >= 200) return false;
          std::lock_guard lock(mutex);
          this_time.insert(std::this_thread::get_id());
          return true;
        },
        [&](std::size_t part, std::size_t) {
          taken.push_back(part);
          return true;
        },
        EveryPart, at_most);
    ASSERT_EQ(taken.size(), 200u);
    EXPECT_LE(this_time.size(), at_most);
    EXPECT_EQ(this_time.count(caller), 0u);
    workers.insert(this_time.begin(), this_time.end());
  }
  EXPECT_LE(workers.size(), 4u) << "the pool starts its workers once";

  std::vector<std::size_t> outer;
  pool.run_pipeline(
      4,
      [&](std::size_t part, std::size_t) {
        if (part >= 6) return false;
        const std::thread::id here = std::this_thread::get_id();
        std::vector<std::size_t> inner;
        pool.run_pipeline(
            2,
            [&](std::size_t p, std::size_t) {
              EXPECT_EQ(std::this_thread::get_id(), here);
              return p < 3;
            },
            [&](std::size_t p, std::size_t) {
              inner.push_back(p);
              return true;
            });
        EXPECT_EQ(inner, (std::vector<std::size_t>{0, 1, 2}));
        return true;
      },
      [&](std::size_t part, std::size_t) {
        outer.push_back(part);
        return true;
      });
  EXPECT_EQ(outer.size(), 6u);
}

}  // namespace
}  // namespace scanreport
