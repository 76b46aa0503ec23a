#pragma once

#include <cstddef>
#include <functional>

namespace scanreport {

// The processors this process may run on.
unsigned processor_count();

// The threads the program works on: one per processor, at most eight, as
// reading a log copies it and more threads than that only wait for memory;
// one where the process's memory is limited (ulimit -v or -d).
unsigned default_thread_count();

inline constexpr std::size_t EveryPart = static_cast<std::size_t>(-1);

// A plain pipeline: parts 0, 1, 2, ... are made on worker threads and taken
// in order on the calling thread. Parts from `shared_parts` on are made on
// the calling thread too, each just before it is taken, once every part
// before it is taken: what can only be read in order (a pipe, a decoder)
// gains nothing from being handed from thread to thread.
//
// make(part, slot) runs on one of `threads` worker threads for each part in
// turn, at most `in_flight` parts ahead of the part being taken; it returns
// false when there is no such part (the end), and is then not called for
// any later part. take(part, slot) runs on the calling thread for each part
// that was made, in order; it returns false to stop. A slot, below
// `in_flight`, is where a part's result lies from its making until it is
// taken; make and take of one part never run at once, and no two makes of
// one slot do.
//
// With `threads` 0 or 1, or when no thread can be started, everything runs
// on the calling thread: make of a part, then its take.
void run_pipeline(unsigned threads, std::size_t in_flight,
                  const std::function<bool(std::size_t part, std::size_t slot)>& make,
                  const std::function<bool(std::size_t part, std::size_t slot)>& take,
                  std::size_t shared_parts = EveryPart);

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
