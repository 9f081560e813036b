// ThreadPool on Windows: the pool of thread.h on Win32 primitives. Workers start suspended through
// the C runtime's _beginthreadex (which sets up the runtime's per-thread data, unlike a bare
// CreateThread) and are then resumed. The pool's two condition variables are SemaphoreConditions:
// two semaphores and a critical section, with no time-outs.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <process.h>
#include <windows.h>

#include <new>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"
#include "zorbel/core/thread.h"

namespace zorbel {

static_assert(sizeof(HANDLE) <= sizeof(uintptr_t), "a worker record keeps the thread handle in a uintptr_t");

namespace {

constexpr size_t kCacheLine = 64;
constexpr DWORD kSpinCount = 40;
constexpr LONG kMaxQueuedSignals = 0x7FFFFFFF;
// Far below INT_MAX, so the count of waiters that left unsignalled can never overflow.
constexpr int kWaitersGoneLimit = 0x3FFFFFFF;

void take(HANDLE semaphore) { ZB_CHECK(WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0); }
void give(HANDLE semaphore) { ZB_CHECK(ReleaseSemaphore(semaphore, 1, nullptr) != 0); }

// A condition variable from two semaphores and a critical section. New waiters pass a gate
// (blockLock) and sleep on blockQueue. A notification closes the gate, so waiters arriving while
// it is delivered wait for the next one, and releases blockQueue once; each woken waiter hands
// the signal on to the next until all the waiters it was meant for are awake, and the last one
// opens the gate again.
struct SemaphoreCondition {
  HANDLE blockLock;
  HANDLE blockQueue;
  CRITICAL_SECTION unblockLock;
  int waitersGone;       // left without being signalled (only with time-outs, which we never use)
  int waitersBlocked;    // passed the gate, asleep
  int waitersToUnblock;  // signals of the current notification not yet consumed

  SemaphoreCondition() : waitersGone(0), waitersBlocked(0), waitersToUnblock(0) {
    blockLock = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    ZB_CHECK(blockLock != nullptr);
    blockQueue = CreateSemaphoreA(nullptr, 0, kMaxQueuedSignals, nullptr);
    ZB_CHECK(blockQueue != nullptr);
    ZB_CHECK(InitializeCriticalSectionAndSpinCount(&unblockLock, kSpinCount) != 0);
  }

  ~SemaphoreCondition() {
    ZB_CHECK(CloseHandle(blockLock) != 0);
    ZB_CHECK(CloseHandle(blockQueue) != 0);
    DeleteCriticalSection(&unblockLock);
  }

  // Called with mutex held; returns with it held.
  void wait(UncheckedMutex& mutex) {
    take(blockLock);
    ++waitersBlocked;
    give(blockLock);

    mutex.unlock();
    take(blockQueue);

    EnterCriticalSection(&unblockLock);
    int signalsLeft = waitersToUnblock;
    int gone = 0;
    if (signalsLeft != 0) {
      --waitersToUnblock;
      if (signalsLeft == 1) {
        if (waitersBlocked != 0) {
          // Waiters the notification was not meant for are still asleep: they keep their place.
          give(blockLock);
          LeaveCriticalSection(&unblockLock);
          mutex.lock();
          return;
        }
        gone = waitersGone;
        waitersGone = 0;
      }
    } else if (++waitersGone == kWaitersGoneLimit) {
      take(blockLock);
      waitersBlocked -= waitersGone;
      give(blockLock);
      waitersGone = 0;
    }
    LeaveCriticalSection(&unblockLock);

    if (signalsLeft == 1) {
      // Absorb the signals meant for waiters that had already left, then open the gate.
      for (int i = 0; i < gone; ++i) take(blockQueue);
      give(blockLock);
    } else if (signalsLeft > 1) {
      give(blockQueue);  // pass the signal on to the next waiter
    }
    mutex.lock();
  }

  void notify(bool all) {
    EnterCriticalSection(&unblockLock);
    if (waitersToUnblock != 0) {
      // A notification is still being handed on: extend it.
      if (waitersBlocked != 0) {
        if (all) {
          waitersToUnblock += waitersBlocked;
          waitersBlocked = 0;
        } else {
          ++waitersToUnblock;
          --waitersBlocked;
        }
      }
      LeaveCriticalSection(&unblockLock);
    } else if (waitersBlocked > waitersGone) {
      take(blockLock);  // close the gate
      if (waitersGone != 0) {
        waitersBlocked -= waitersGone;
        waitersGone = 0;
      }
      if (all) {
        waitersToUnblock = waitersBlocked;
        waitersBlocked = 0;
      } else {
        waitersToUnblock = 1;
        --waitersBlocked;
      }
      LeaveCriticalSection(&unblockLock);
      give(blockQueue);
    } else {
      LeaveCriticalSection(&unblockLock);
    }
  }
};

SemaphoreCondition* cond(void* condition) { return static_cast<SemaphoreCondition*>(condition); }

unsigned __stdcall win32ThreadEntryPoint(void* start) {
  runThreadStartRecord(*static_cast<ThreadStartRecord*>(start));
  return 0;
}

}  // namespace

void yieldToOtherThreads() { SwitchToThread(); }

void sleepMicroseconds(int microseconds) { Sleep(DWORD(microseconds + 999) / 1000); }

int onlineProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

uintptr_t startPoolThread(ThreadStartRecord* start, size_t stackSize) {
  // Started suspended and then resumed, so the handle exists before the thread runs.
  uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), win32ThreadEntryPoint, start,
                                    CREATE_SUSPENDED, nullptr);
  ZB_CHECK(thread != 0);
  ZB_CHECK(ResumeThread(reinterpret_cast<HANDLE>(thread)) != static_cast<DWORD>(-1));
  return thread;
}

void joinPoolThread(uintptr_t thread) {
  HANDLE handle = reinterpret_cast<HANDLE>(thread);
  ZB_CHECK(WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0);
  ZB_CHECK(CloseHandle(handle) != 0);
}

void* createPoolCondition() {
  void* block = alignedReallocImpl(nullptr, sizeof(SemaphoreCondition), kCacheLine);
  return new (block) SemaphoreCondition();
}

void destroyPoolCondition(void* condition) {
  static_cast<SemaphoreCondition*>(condition)->~SemaphoreCondition();
  freeAligned(condition, kCacheLine);
}

void waitOnPoolCondition(void* condition, UncheckedMutex& mutex) { cond(condition)->wait(mutex); }

void notifyPoolCondition(void* condition, bool all) { cond(condition)->notify(all); }

}  // namespace zorbel
