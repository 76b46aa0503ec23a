#include "common/worker_threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace scanreport {
namespace {

// The shared state of one run: which part is taken next, which are done,
// how far the caller has consumed.
struct PartQueue {
  std::mutex mutex;
  std::condition_variable room;  // for workers: a part may be taken, or stop
  std::condition_variable done_one;  // for the consumer
  std::size_t parts = 0;
  std::size_t in_flight = 1;
  std::size_t next = 0;
  std::size_t consumed = 0;
  bool stop = false;
  // Work waits until every worker is started: starting a thread maps
  // memory, which waits for threads at work that fault pages in.
  bool all_started = false;
  std::vector<bool> done;  // per slot
  const std::function<void(unsigned, std::size_t, std::size_t)>* work = nullptr;
};

struct WorkerStart {
  PartQueue* queue;
  unsigned worker;
};

// Takes parts in order while they are within reach of the consumer.
void work_parts(PartQueue& queue, unsigned worker) {
  for (;;) {
    std::size_t part;
    {
      std::unique_lock lock(queue.mutex);
      queue.room.wait(lock, [&] {
        return queue.stop ||
               (queue.all_started && (queue.next >= queue.parts || queue.next < queue.consumed + queue.in_flight));
      });
      if (queue.stop || queue.next >= queue.parts) return;
      part = queue.next++;
    }
    const std::size_t slot = part % queue.in_flight;
    (*queue.work)(worker, part, slot);
    {
      std::lock_guard lock(queue.mutex);
      queue.done[slot] = true;
    }
    queue.done_one.notify_one();
  }
}

void* worker_main(void* argument) {
  const WorkerStart* start = static_cast<const WorkerStart*>(argument);
  work_parts(*start->queue, start->worker);
  return nullptr;
}

// The worker threads of a run, joined when it ends however it ends.
class Workers {
 public:
  Workers(PartQueue& queue, unsigned count) : queue_(queue) {
    starts_.reserve(count);
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      starts_.push_back(WorkerStart{&queue, i});
      pthread_t thread;
      if (::pthread_create(&thread, nullptr, worker_main, &starts_.back()) != 0) break;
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
  std::vector<WorkerStart> starts_;
  std::vector<pthread_t> threads_;
};

}  // namespace

unsigned processor_count() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

bool run_in_order(std::size_t parts, unsigned threads, std::size_t in_flight,
                  const std::function<void(unsigned, std::size_t, std::size_t)>& work,
                  const std::function<bool(std::size_t, std::size_t)>& consume) {
  PartQueue queue;
  queue.parts = parts;
  queue.in_flight = std::max<std::size_t>(in_flight, 1);
  queue.done.assign(queue.in_flight, false);
  queue.work = &work;
  Workers workers(queue, std::max(threads, 1u));
  if (!workers.started()) return false;
  {
    std::lock_guard lock(queue.mutex);
    queue.all_started = true;
  }
  queue.room.notify_all();
  for (std::size_t part = 0; part < parts; ++part) {
    const std::size_t slot = part % queue.in_flight;
    {
      std::unique_lock lock(queue.mutex);
      queue.done_one.wait(lock, [&] { return queue.done[slot]; });
    }
    const bool more = consume(part, slot);
    {
      std::lock_guard lock(queue.mutex);
      queue.done[slot] = false;
      ++queue.consumed;
      if (!more) queue.stop = true;
    }
    if (more) queue.room.notify_one();
    if (!more) break;
  }
  return true;
}

}  // namespace scanreport
