// zorbel.core.sync: UncheckedMutex, the one lock type of the program.
//
// A recursive mutex whose system object lives in a 64-byte aligned block of its own (one cache
// line) and is created in a thread-safe way: the first caller of lazyThreadSafeInitialization
// publishes it with a compare-and-swap; a thread that loses the race destroys its own copy.
// Failures of lock and unlock end the process instead of being reported (they mean a broken
// program, not a condition to handle). Owners call lazyThreadSafeInitialization in their
// constructors, so every mutex exists before its first use.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorbel {

class UncheckedMutex {
 public:
  UncheckedMutex() = default;
  ~UncheckedMutex() { destroy(); }
  UncheckedMutex(const UncheckedMutex&) = delete;
  UncheckedMutex& operator=(const UncheckedMutex&) = delete;

  // Creates the system mutex unless one exists. [any thread] may allocate
  void lazyThreadSafeInitialization();

  // [any thread] recursive: the holder may lock again.
  void lock();
  void unlock();
  bool tryLock();

  // Destroys the system mutex; a second call does nothing. Not while another thread holds it.
  void destroy();

  bool isCreated() const { return handle.load(std::memory_order_acquire) != nullptr; }

  // Number of system mutexes of this type alive in the process (creation races leave none
  // behind). [any thread]
  static int64_t liveSystemMutexCount();

  std::atomic<void*> handle{nullptr};
};

// Holds an UncheckedMutex for a scope.
class ScopedLock {
 public:
  explicit ScopedLock(UncheckedMutex& m) : mutex(m) { mutex.lock(); }
  ~ScopedLock() { mutex.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  UncheckedMutex& mutex;
};

}  // namespace zorbel
