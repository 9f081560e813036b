// UncheckedMutex on Windows: a critical section (recursive by nature) in a 64-byte aligned block
// of its own, spinning 40 times before it sleeps, since the locks of this program are held for a
// few instructions at a time.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"
#include "zorbel/core/sync.h"

namespace zorbel {

namespace {

constexpr size_t kCacheLine = 64;
constexpr DWORD kSpinCount = 40;
std::atomic<int64_t> liveMutexes{0};

CRITICAL_SECTION* systemMutex(std::atomic<void*>& handle) {
  auto* section = static_cast<CRITICAL_SECTION*>(handle.load(std::memory_order_acquire));
  ZB_CHECK(section != nullptr);  // used before lazyThreadSafeInitialization or after destroy
  return section;
}

}  // namespace

int64_t UncheckedMutex::liveSystemMutexCount() { return liveMutexes.load(std::memory_order_relaxed); }

void UncheckedMutex::lazyThreadSafeInitialization() {
  if (handle.load(std::memory_order_acquire) != nullptr) return;

  auto* fresh = static_cast<CRITICAL_SECTION*>(alignedReallocImpl(nullptr, sizeof(CRITICAL_SECTION), kCacheLine));
  ZB_CHECK(InitializeCriticalSectionAndSpinCount(fresh, kSpinCount) != 0);
  liveMutexes.fetch_add(1, std::memory_order_relaxed);

  void* expected = nullptr;
  if (!handle.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
    // Another thread published its critical section first: ours was never seen by anyone.
    DeleteCriticalSection(fresh);
    freeAligned(fresh, kCacheLine);
    liveMutexes.fetch_sub(1, std::memory_order_relaxed);
  }
}

// EnterCriticalSection and LeaveCriticalSection report no failure: a broken section shows up as
// an exception of the system, which ends the process just as a failed check would.
void UncheckedMutex::lock() { EnterCriticalSection(systemMutex(handle)); }

void UncheckedMutex::unlock() { LeaveCriticalSection(systemMutex(handle)); }

bool UncheckedMutex::tryLock() { return TryEnterCriticalSection(systemMutex(handle)) != 0; }

void UncheckedMutex::destroy() {
  void* taken = handle.exchange(nullptr, std::memory_order_acq_rel);
  if (taken == nullptr) return;
  DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(taken));
  freeAligned(taken, kCacheLine);
  liveMutexes.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace zorbel
