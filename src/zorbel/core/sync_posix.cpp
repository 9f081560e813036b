/*
 * Implements UncheckedMutex on POSIX with a recursive pthread mutex in a 64-byte aligned block of
 * its own, published through the atomic handle, and counts the live system mutexes process-wide.
 */
#include <pthread.h>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"
#include "zorbel/core/sync.h"

namespace zorbel {

namespace {

constexpr size_t kCacheLine = 64;
std::atomic<int64_t> liveMutexes{0};

pthread_mutex_t* systemMutex(std::atomic<void*>& handle) {
  auto* mutex = static_cast<pthread_mutex_t*>(handle.load(std::memory_order_acquire));
  ZB_CHECK(mutex != nullptr);  // used before lazyThreadSafeInitialization or after destroy
  return mutex;
}

}  // namespace

int64_t UncheckedMutex::liveSystemMutexCount() { return liveMutexes.load(std::memory_order_relaxed); }

void UncheckedMutex::lazyThreadSafeInitialization() {
  if (handle.load(std::memory_order_acquire) != nullptr) return;

  auto* fresh = static_cast<pthread_mutex_t*>(alignedReallocImpl(nullptr, sizeof(pthread_mutex_t), kCacheLine));
  pthread_mutexattr_t attributes;
  ZB_CHECK(pthread_mutexattr_init(&attributes) == 0);
  // The recursive type is what lets the holder lock again; each lock then needs its own unlock.
  ZB_CHECK(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0);
  ZB_CHECK(pthread_mutex_init(fresh, &attributes) == 0);
  ZB_CHECK(pthread_mutexattr_destroy(&attributes) == 0);
  // Counted before publishing, so the decrement of a thread that loses the race brings the count
  // back.
  liveMutexes.fetch_add(1, std::memory_order_relaxed);

  void* expected = nullptr;
  // On success the acq_rel exchange makes the initialized mutex visible to every acquire load of
  // handle in systemMutex.
  if (!handle.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
    // Another thread published its mutex first: ours was never seen by anyone.
    ZB_CHECK(pthread_mutex_destroy(fresh) == 0);
    freeAligned(fresh, kCacheLine);
    liveMutexes.fetch_sub(1, std::memory_order_relaxed);
  }
}

void UncheckedMutex::lock() { ZB_CHECK(pthread_mutex_lock(systemMutex(handle)) == 0); }

void UncheckedMutex::unlock() { ZB_CHECK(pthread_mutex_unlock(systemMutex(handle)) == 0); }

// Unlike lock, a failure is not checked: false covers both a mutex held by another thread and any
// error.
bool UncheckedMutex::tryLock() { return pthread_mutex_trylock(systemMutex(handle)) == 0; }

void UncheckedMutex::destroy() {
  // Taking the pointer atomically lets only one destroy free it; a later call finds null and
  // returns.
  void* taken = handle.exchange(nullptr, std::memory_order_acq_rel);
  if (taken == nullptr) return;
  ZB_CHECK(pthread_mutex_destroy(static_cast<pthread_mutex_t*>(taken)) == 0);
  freeAligned(taken, kCacheLine);
  liveMutexes.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace zorbel
