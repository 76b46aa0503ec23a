#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "common/mutex.h"

namespace scanreport {

// The processors this process may run on.
unsigned processor_count();

// The threads a log is read on, and a day's counts merged on: one per
// processor, at most eight, as reading a log copies it and more threads
// than that only wait for memory; one where the process's memory is
// limited (ulimit -v or -d).
unsigned default_thread_count();

inline constexpr std::size_t EveryPart = static_cast<std::size_t>(-1);
inline constexpr unsigned EveryWorker = static_cast<unsigned>(-1);

using MakePart = std::function<bool(std::size_t part, std::size_t slot)>;
using TakePart = std::function<bool(std::size_t part, std::size_t slot)>;

/// The worker threads of one run: each started when a pipeline first needs
/// it, and joined when the pool goes. It is the one place that starts threads
/// for the run's pipelines; the calling thread runs one pipeline at a time
/// on it.
class WorkerPool {
 public:
  /// Up to `threads` workers; with 0 or 1 every pipeline runs on the
  /// calling thread.
  explicit WorkerPool(unsigned threads) : threads_(threads) {}
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return threads_; }

  /// A plain pipeline: parts 0, 1, 2, ... are made on the workers (at most
  /// `at_most` of them) and taken in order on the calling thread. Parts
  /// from `shared_parts` on are made on the calling thread too, each just
  /// before it is taken, once every part before it is taken: what can only
  /// be read in order (a pipe, a decoder) gains nothing from being handed
  /// from thread to thread.
  ///
  /// make(part, slot) runs on a worker for each part in turn, at most
  /// `in_flight` parts ahead of the part being taken; it returns false
  /// when there is no such part (the end), and is then not called for any
  /// later part. take(part, slot) runs on the calling thread for each part
  /// that was made, in order; it returns false to stop. A slot, below
  /// `in_flight`, is where a part's result lies from its making until it
  /// is taken; make and take of one part never run at once, and no two
  /// makes of one slot do. A slot freed wakes one worker.
  ///
  /// With one worker or none, when no thread can be started, or when called
  /// from within a pipeline of the pool, everything runs on the calling
  /// thread: make of a part, then its take.
  void run_pipeline(std::size_t in_flight, const MakePart& make, const TakePart& take,
                    std::size_t shared_parts = EveryPart, unsigned at_most = EveryWorker);

 private:
  class Job;
  bool post(Job& job, unsigned workers) EXCLUDES(mutex_);
  void end(Job& job) EXCLUDES(mutex_);
  Job* next_job() EXCLUDES(mutex_);
  void left_job() EXCLUDES(mutex_);
  static void* worker_main(void* pool);

  const unsigned threads_;
  Mutex mutex_;
  CondVar posted_;  // for workers: a job, or the end of the pool
  CondVar left_;    // for the calling thread: the last worker left a job
  std::vector<unsigned long> started_ GUARDED_BY(mutex_);
  Job* job_ GUARDED_BY(mutex_) = nullptr;
  unsigned wanted_ GUARDED_BY(mutex_) = 0;  // workers the job may take
  unsigned joined_ GUARDED_BY(mutex_) = 0;  // workers that took it
  unsigned busy_ GUARDED_BY(mutex_) = 0;    // workers in it now
  bool quit_ GUARDED_BY(mutex_) = false;
};

// One thread running a function, joined when the object goes away.
class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread() { join(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts `work` on a thread of its own; false when no thread can be
  // started, and then nothing runs.
  bool start(std::function<void()> work);
  void join();

 private:
  static void* main(void* self);
  std::function<void()> work_;
  unsigned long thread_ = 0;
  bool running_ = false;
};

}  // namespace scanreport
