#include "common/worker_threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "common/mutex.h"

namespace scanreport {
namespace {

constexpr std::size_t NoEnd = std::numeric_limits<std::size_t>::max();

using MakePart = std::function<bool(std::size_t, std::size_t)>;

// What the workers and the taker share. The plan (the slots, the first
// part made on the taker's thread, the make) is fixed before any worker
// starts.
class PartQueue {
 public:
  PartQueue(std::size_t in_flight, std::size_t shared, const MakePart& make)
      : in_flight_(std::max<std::size_t>(in_flight, 1)), shared_(shared), make_(make) {
    MutexLock lock(mutex_);
    made_.assign(in_flight_, 0);
  }

  std::size_t in_flight() const { return in_flight_; }

  // A worker's loop: makes parts while there is room, until the end.
  void make_parts() EXCLUDES(mutex_) {
    for (;;) {
      std::size_t part;
      {
        MutexLock lock(mutex_);
        while (!stop_ && !past_last() && next_ >= taken_ + in_flight_) room_.wait(mutex_);
        if (stop_ || past_last()) return;
        part = next_++;
      }
      const std::size_t slot = part % in_flight_;
      const bool exists = make_(part, slot);
      bool wake_taker = false;
      {
        MutexLock lock(mutex_);
        if (exists) {
          made_[slot] = 1;
        } else {
          end_ = std::min(end_, part);
        }
        // Only the taker waits for parts made, and only for one part.
        wake_taker = awaited_ != NoEnd && (awaited_ == part || !exists);
      }
      if (wake_taker) made_one_.signal();
      if (!exists) room_.signal_all();
    }
  }

  // Waits until `part` is made; false when it does not exist.
  bool wait_made(std::size_t part) EXCLUDES(mutex_) {
    const std::size_t slot = part % in_flight_;
    MutexLock lock(mutex_);
    awaited_ = part;
    while (made_[slot] == 0 && part < end_) made_one_.wait(mutex_);
    awaited_ = NoEnd;
    return made_[slot] != 0;
  }

  // The taker is done with `part`: its slot is free, and when `more` is
  // false the workers stop.
  void taken(std::size_t part, bool more) EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      made_[part % in_flight_] = 0;
      ++taken_;
      if (!more) stop_ = true;
    }
    // A slot freed lets one more part be made.
    if (more) {
      room_.signal();
    } else {
      room_.signal_all();
    }
  }

  void stop() EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      stop_ = true;
    }
    room_.signal_all();
  }

 private:
  bool past_last() const REQUIRES(mutex_) { return next_ >= end_ || next_ >= shared_; }

  const std::size_t in_flight_;
  const std::size_t shared_;  // the first part made on the taker's thread
  const MakePart& make_;

  Mutex mutex_;
  CondVar room_;      // for workers: a part may be made, or stop
  CondVar made_one_;  // for the taker
  std::size_t next_ GUARDED_BY(mutex_) = 0;         // the next part to make
  std::size_t taken_ GUARDED_BY(mutex_) = 0;        // parts taken so far
  std::size_t end_ GUARDED_BY(mutex_) = NoEnd;      // the first part that does not exist, once known
  std::size_t awaited_ GUARDED_BY(mutex_) = NoEnd;  // the part the taker waits for
  bool stop_ GUARDED_BY(mutex_) = false;
  std::vector<char> made_ GUARDED_BY(mutex_);       // per slot
};

void* worker_main(void* argument) {
  static_cast<PartQueue*>(argument)->make_parts();
  return nullptr;
}

// The worker threads of one run, told to stop and joined when it ends
// however it ends.
class Workers {
 public:
  Workers(PartQueue& queue, unsigned count) : queue_(queue) {
    for (unsigned i = 0; i < count; ++i) {
      pthread_t thread;
      if (::pthread_create(&thread, nullptr, worker_main, &queue) != 0) break;
      threads_.push_back(thread);
    }
  }
  ~Workers() {
    queue_.stop();
    for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  bool started() const { return !threads_.empty(); }

 private:
  PartQueue& queue_;
  std::vector<pthread_t> threads_;
};

void run_on_this_thread(const std::function<bool(std::size_t, std::size_t)>& make,
                        const std::function<bool(std::size_t, std::size_t)>& take) {
  for (std::size_t part = 0; make(part, 0) && take(part, 0); ++part) {
  }
}

}  // namespace

unsigned processor_count() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

unsigned default_thread_count() {
  constexpr unsigned MostThreads = 8;
  // Under a limit of its memory, the run works on its calling thread alone,
  // where memory denied unwinds the run and removes its temporaries; on
  // another thread it could only end the process.
  struct rlimit limit;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return 1;
  }
  return std::min(processor_count(), MostThreads);
}

void run_pipeline(unsigned threads, std::size_t in_flight, const std::function<bool(std::size_t, std::size_t)>& make,
                  const std::function<bool(std::size_t, std::size_t)>& take, std::size_t shared_parts) {
  if (threads <= 1 || shared_parts == 0) return run_on_this_thread(make, take);
  PartQueue queue(in_flight, shared_parts, make);
  Workers workers(queue, static_cast<unsigned>(std::min<std::size_t>(threads, shared_parts)));
  if (!workers.started()) return run_on_this_thread(make, take);
  for (std::size_t part = 0;; ++part) {
    const std::size_t slot = part % queue.in_flight();
    if (part >= shared_parts) {
      // Every part before it is taken, so no worker holds a slot.
      if (!make(part, slot) || !take(part, slot)) return;
      continue;
    }
    if (!queue.wait_made(part)) return;
    const bool more = take(part, slot);
    queue.taken(part, more);
    if (!more) return;
  }
}

static_assert(sizeof(pthread_t) == sizeof(unsigned long), "a thread is kept as an unsigned long");

void* WorkerThread::main(void* self) {
  static_cast<WorkerThread*>(self)->work_();
  return nullptr;
}

bool WorkerThread::start(std::function<void()> work) {
  join();
  work_ = std::move(work);
  pthread_t thread;
  running_ = ::pthread_create(&thread, nullptr, &WorkerThread::main, this) == 0;
  if (running_) thread_ = thread;
  return running_;
}

void WorkerThread::join() {
  if (!running_) return;
  ::pthread_join(static_cast<pthread_t>(thread_), nullptr);
  running_ = false;
}

}  // namespace scanreport
