// The Windows thread pool and lock, beyond the shared cases of the core suite: the pool's
// condition variables are built from semaphores here, so the tests lean on their hand-over
// (fewer tasks than workers, many short rounds, idle destruction).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zorbel/core/sync.h"
#include "zorbel/core/thread.h"

namespace zorbel {
namespace {

TEST(Win32ThreadPool, WorkerCountFollowsTheSystemProcessorCount) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  int processors = int(info.dwNumberOfProcessors);
  EXPECT_EQ(onlineProcessorCount(), processors < 1 ? 1 : processors);
}

TEST(Win32ThreadPoolConcurrency, SizesAskedFor) {
  struct Case {
    int numThreads, maxThreads, expected;
  };
  int online = onlineProcessorCount();
  const Case cases[] = {{1, 0, 1}, {5, 0, 5}, {8, 3, 3}, {0, 3, online < 3 ? online : 3}, {0, 0, online}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.numThreads << ", " << c.maxThreads);
    ThreadPool pool(c.numThreads, c.maxThreads, 64 * 1024);
    EXPECT_EQ(pool.numThreads(), c.expected);
  }
}

// Each round hands out a few tasks (fewer, as many and more than the 3 workers), checks that every
// index ran exactly once on a worker of this pool before parallelFor returned.
TEST(Win32ThreadPoolConcurrency, EveryIndexOnceOverManyRounds) {
  ThreadPool pool(3, 0, 0);
  const DWORD caller = GetCurrentThreadId();
  const int counts[] = {0, 1, 2, 5};
  std::atomic<int> runs[5];
  std::atomic<int> wrongThread{0};
  for (int round = 0; round < 10000; ++round) {
    int count = counts[round % 4];
    for (auto& r : runs) r.store(0, std::memory_order_relaxed);
    pool.parallelFor(count, [&](int index, int threadIndex) {
      runs[index].fetch_add(1, std::memory_order_relaxed);
      bool onCaller = GetCurrentThreadId() == caller;
      // A single task runs inline as (0, 0); any other runs on one of the 3 workers.
      if (count == 1 ? (!onCaller || threadIndex != 0) : (onCaller || threadIndex < 0 || threadIndex >= 3)) {
        wrongThread.fetch_add(1);
      }
    });
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(runs[i].load(std::memory_order_relaxed), i < count ? 1 : 0) << "round " << round << " index " << i;
    }
  }
  EXPECT_EQ(wrongThread.load(), 0);
}

TEST(Win32ThreadPoolConcurrency, AsyncWorkRunsOnWorkersWhileTheCallerWaits) {
  ThreadPool pool(3, 0, 0);
  pool.waitForCompletion();  // nothing pending
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  // Two tasks that hold their workers until the caller lets them go: the caller is not blocked
  // by parallelForAsync, and waitForCompletion waits for both.
  auto body = [&](int, int) {
    started.fetch_add(1);
    while (!release.load()) Sleep(1);
    finished.fetch_add(1);
  };
  pool.parallelForAsync(2, body);
  while (started.load() < 2) Sleep(1);
  EXPECT_EQ(finished.load(), 0);
  release.store(true);
  pool.waitForCompletion();
  EXPECT_EQ(finished.load(), 2);
  pool.waitForCompletion();
}

TEST(Win32ThreadPoolConcurrency, DestroyingEndsIdleWorkers) {
  for (int round = 0; round < 50; ++round) {
    ThreadPool pool(1 + round % 4, 0, 0);
    if (round % 3 == 0) pool.parallelFor(7, [](int, int) {});
  }
  SUCCEED();  // every worker was waited for
}

TEST(Win32UncheckedMutex, CriticalSectionSpinsBeforeSleeping) {
  UncheckedMutex mutex;
  mutex.lazyThreadSafeInitialization();
  auto* section = static_cast<CRITICAL_SECTION*>(mutex.handle.load());
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(section) % 64, 0u);  // a cache line of its own
  // The system keeps no spin count on a single processor; the high bits hold flags.
  if (onlineProcessorCount() > 1) {
    EXPECT_EQ(section->SpinCount & 0xFFFFFF, 40u);
  }
  mutex.lock();
  mutex.lock();
  bool other = true;
  std::thread([&] { other = mutex.tryLock(); }).join();
  EXPECT_FALSE(other);
  mutex.unlock();
  mutex.unlock();
}

}  // namespace
}  // namespace zorbel
