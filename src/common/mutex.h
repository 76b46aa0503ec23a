#pragma once

#include <condition_variable>
#include <mutex>

// Clang's thread-safety analysis checks, at compile time, that state marked
// GUARDED_BY(mu) is touched only with `mu` held (build with clang and
// -DSCANREPORT_THREAD_SAFETY=ON). Other compilers ignore the marks.
#if defined(__clang__)
#define SCANREPORT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SCANREPORT_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) SCANREPORT_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY SCANREPORT_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) SCANREPORT_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) SCANREPORT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) SCANREPORT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SCANREPORT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) SCANREPORT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace scanreport {

/// A mutex the analysis knows. Any thread may lock it; one holds it at a time.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

/// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

/// A condition variable, waited on with the Mutex of its condition held; a
/// wait may end without a signal, so callers wait in a loop on their
/// condition.
class CondVar {
 public:
  void wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    changed_.wait(held);
    held.release();
  }
  void signal() { changed_.notify_one(); }
  void signal_all() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

}  // namespace scanreport
