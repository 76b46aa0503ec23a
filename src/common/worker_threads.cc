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

void run_on_this_thread(const MakePart& make, const TakePart& take) {
  for (std::size_t part = 0; make(part, 0) && take(part, 0); ++part) {
  }
}

}  // namespace

// A pipeline posted to the pool: what its workers and its taker share. The plan (the slots, the first
// part made on the taker's thread, the make) is fixed before any worker
// starts.
class WorkerPool::Job {
 public:
  Job(std::size_t in_flight, std::size_t shared, const MakePart& make)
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

unsigned processor_count() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

unsigned default_thread_count() {
  // Against eight, the bench's last day took 1.06x as long on six threads,
  // 1.15x on twelve and 1.23x on fourteen (15 processors, runs by turns).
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

WorkerPool::~WorkerPool() {
  std::vector<unsigned long> started;
  {
    MutexLock lock(mutex_);
    quit_ = true;
    started.swap(started_);
  }
  posted_.signal_all();
  for (const unsigned long thread : started) ::pthread_join(static_cast<pthread_t>(thread), nullptr);
}

void* WorkerPool::worker_main(void* argument) {
  WorkerPool& pool = *static_cast<WorkerPool*>(argument);
  while (Job* job = pool.next_job()) {
    job->make_parts();
    pool.left_job();
  }
  return nullptr;
}

WorkerPool::Job* WorkerPool::next_job() {
  MutexLock lock(mutex_);
  while (!quit_ && (job_ == nullptr || joined_ >= wanted_)) posted_.wait(mutex_);
  if (quit_) return nullptr;
  ++joined_;
  ++busy_;
  return job_;
}

void WorkerPool::left_job() {
  bool last = false;
  {
    MutexLock lock(mutex_);
    last = --busy_ == 0;
  }
  if (last) left_.signal();
}

// Starts the workers the job wants that are not started yet, and posts the
// job; false when the pool is busy with a job already (a pipeline within a
// pipeline) or has no worker.
bool WorkerPool::post(Job& job, unsigned workers) {
  {
    MutexLock lock(mutex_);
    if (job_ != nullptr) return false;
    while (started_.size() < workers) {
      pthread_t thread;
      if (::pthread_create(&thread, nullptr, &WorkerPool::worker_main, this) != 0) break;
      started_.push_back(thread);
    }
    if (started_.empty()) return false;
    job_ = &job;
    wanted_ = workers;
    joined_ = 0;
  }
  posted_.signal_all();
  return true;
}

// Stops the job and waits until no worker is in it any more.
void WorkerPool::end(Job& job) {
  job.stop();
  MutexLock lock(mutex_);
  wanted_ = 0;
  while (busy_ > 0) left_.wait(mutex_);
  job_ = nullptr;
}

void WorkerPool::run_pipeline(std::size_t in_flight, const MakePart& make, const TakePart& take,
                              std::size_t shared_parts, unsigned at_most) {
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::min(threads_, at_most), shared_parts));
  if (workers <= 1) return run_on_this_thread(make, take);
  Job job(in_flight, shared_parts, make);
  if (!post(job, workers)) return run_on_this_thread(make, take);
  for (std::size_t part = 0;; ++part) {
    const std::size_t slot = part % job.in_flight();
    if (part >= shared_parts) {
      // Every part before it is taken, so no worker holds a slot.
      if (!make(part, slot) || !take(part, slot)) break;
      continue;
    }
    if (!job.wait_made(part)) break;
    const bool more = take(part, slot);
    job.taken(part, more);
    if (!more) break;
  }
  end(job);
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
