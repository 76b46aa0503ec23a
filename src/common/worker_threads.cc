#include "common/worker_threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

namespace scanreport {
namespace {

constexpr std::size_t NoEnd = std::numeric_limits<std::size_t>::max();

// What the workers and the taker share.
struct PartQueue {
  std::mutex mutex;
  std::condition_variable room;      // for workers: a part may be made, or stop
  std::condition_variable made_one;  // for the taker
  std::size_t in_flight = 1;
  std::size_t next = 0;              // the next part to make
  std::size_t taken = 0;             // parts taken so far
  std::size_t end = NoEnd;           // the first part that does not exist, once known
  std::size_t shared = NoEnd;        // the first part made on the taker's thread
  std::size_t awaited = NoEnd;       // the part the taker waits for, NoEnd when it does not wait
  bool stop = false;
  std::vector<char> made;            // per slot
  const std::function<bool(std::size_t, std::size_t)>* make = nullptr;
};

void make_parts(PartQueue& queue) {
  for (;;) {
    std::size_t part;
    {
      std::unique_lock lock(queue.mutex);
      const auto past_last = [&] { return queue.next >= queue.end || queue.next >= queue.shared; };
      queue.room.wait(lock, [&] { return queue.stop || past_last() || queue.next < queue.taken + queue.in_flight; });
      if (queue.stop || past_last()) return;
      part = queue.next++;
    }
    const std::size_t slot = part % queue.in_flight;
    const bool exists = (*queue.make)(part, slot);
    bool wake_taker = false;
    {
      std::lock_guard lock(queue.mutex);
      if (exists) {
        queue.made[slot] = 1;
      } else {
        queue.end = std::min(queue.end, part);
      }
      // Only the taker waits for parts made, and only for one part.
      wake_taker = queue.awaited != NoEnd && (queue.awaited == part || !exists);
    }
    if (wake_taker) queue.made_one.notify_one();
    if (!exists) queue.room.notify_all();
  }
}

void* worker_main(void* argument) {
  make_parts(*static_cast<PartQueue*>(argument));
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
    {
      std::lock_guard lock(queue_.mutex);
      queue_.stop = true;
    }
    queue_.room.notify_all();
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
  return std::min(processor_count(), MostThreads);
}

void run_pipeline(unsigned threads, std::size_t in_flight, const std::function<bool(std::size_t, std::size_t)>& make,
                  const std::function<bool(std::size_t, std::size_t)>& take, std::size_t shared_parts) {
  if (threads <= 1 || shared_parts == 0) return run_on_this_thread(make, take);
  PartQueue queue;
  queue.in_flight = std::max<std::size_t>(in_flight, 1);
  queue.made.assign(queue.in_flight, 0);
  queue.make = &make;
  queue.shared = shared_parts;
  Workers workers(queue, static_cast<unsigned>(std::min<std::size_t>(threads, shared_parts)));
  if (!workers.started()) return run_on_this_thread(make, take);
  for (std::size_t part = 0;; ++part) {
    const std::size_t slot = part % queue.in_flight;
    if (part >= shared_parts) {
      // Every part before it is taken, so no worker holds a slot.
      if (!make(part, slot) || !take(part, slot)) return;
      continue;
    }
    {
      std::unique_lock lock(queue.mutex);
      queue.awaited = part;
      queue.made_one.wait(lock, [&] { return queue.made[slot] != 0 || part >= queue.end; });
      queue.awaited = NoEnd;
      if (queue.made[slot] == 0) return;
    }
    const bool more = take(part, slot);
    {
      std::lock_guard lock(queue.mutex);
      queue.made[slot] = 0;
      ++queue.taken;
      if (!more) queue.stop = true;
    }
    // A slot freed lets one more part be made.
    if (more) {
      queue.room.notify_one();
    } else {
      queue.room.notify_all();
      return;
    }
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
