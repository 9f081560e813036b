#include "zorbel/core/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "zorbel/core/sync.h"

namespace zorbel {
namespace {

TEST(ThreadPool, WorkerCountFromProcessors) {
  struct Case {
    int numThreads, maxThreads, processors, expected;
  };
  const Case cases[] = {
      {0, 3, 2, 2},                                              // as many as processors...
      {0, 3, 8, 3},                                              // ...at most 3 (the editor's pool)
      {5, 0, 8, 5},                                              // an explicit count, no limit
      {5, 0, 1, 5}, {6, 4, 2, 4}, {0, 0, 12, 12}, {0, 3, 0, 1},  // never a pool without workers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.numThreads << ", " << c.maxThreads << " on " << c.processors);
    EXPECT_EQ(threadPoolWorkerCount(c.numThreads, c.maxThreads, c.processors), c.expected);
  }
}

TEST(ThreadPoolConcurrency, StartsTheWorkersAskedFor) {
  ThreadPool five(5, 0, 0);
  EXPECT_EQ(five.numThreads(), 5);
  ThreadPool editor(0, 3, 256 * 1024);
  int online = onlineProcessorCount();
  EXPECT_EQ(editor.numThreads(), online < 3 ? online : 3);
}

TEST(ThreadPoolConcurrency, CountOfOneRunsInlineOnTheCaller) {
  ThreadPool pool(3, 0, 0);
  pthread_t caller = pthread_self();
  int calls = 0;
  pool.parallelFor(1, [&](int index, int threadIndex) {
    EXPECT_TRUE(pthread_equal(pthread_self(), caller));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(threadIndex, 0);
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  pool.parallelFor(0, [&](int, int) { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(ThreadPoolConcurrency, EveryIndexRunsOnceBeforeReturning) {
  ThreadPool pool(3, 0, 0);
  for (int count : {2, 3, 10, 130, 1000}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(count);
    std::atomic<int> badWorker{0};
    for (int round = 0; round < 5; ++round) {
      pool.parallelFor(count, [&](int index, int threadIndex) {
        runs[index].fetch_add(1, std::memory_order_relaxed);
        if (threadIndex < 0 || threadIndex >= 3) badWorker.fetch_add(1);
      });
      // parallelFor has returned: every body has finished, none runs late.
      for (int i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(std::memory_order_relaxed), round + 1) << i;
    }
    EXPECT_EQ(badWorker.load(), 0);
  }
}

TEST(ThreadPoolConcurrency, AsyncThenWait) {
  ThreadPool pool(2, 0, 0);
  pool.waitForCompletion();  // nothing pending: returns at once
  std::atomic<int> sum{0};
  auto body = [&](int index, int) { sum.fetch_add(index + 1); };
  pool.parallelForAsync(100, body);
  pool.waitForCompletion();
  EXPECT_EQ(sum.load(), 5050);
  pool.waitForCompletion();
}

TEST(ThreadPoolConcurrency, DestroyingAnIdlePoolEndsItsWorkers) {
  for (int i = 0; i < 20; ++i) {
    ThreadPool pool(4, 0, 0);
    if (i % 2 == 0) pool.parallelFor(8, [](int, int) {});
  }
  SUCCEED();  // the joins returned
}

// Waits up to five seconds for `condition`.
template <class F>
bool eventually(F&& condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

TEST(ThreadPoolConcurrency, KeepAwakeWatchesBetweenLoopsThenSleeps) {
  const int online = onlineProcessorCount();
  if (online < 2) GTEST_SKIP() << "one processor: a pool may not keep awake";
  ThreadPool pool(online - 1, 0, 0);
  // Watching for longer than the test's pauses: it checks what the workers do while they watch.
  pool.maxWatchNs = int64_t(60) * 1000 * 1000 * 1000;
  ASSERT_TRUE(pool.keepsAwake());
  ASSERT_TRUE(eventually([&] { return pool.sleepingWorkers.load() == pool.numThreads(); }));
  {
    ThreadPool::KeepAwake awake(pool);
    for (int round = 0; round < 20; ++round) {
      std::vector<std::atomic<int>> runs(37);
      pool.parallelFor(37, [&](int index, int) { runs[index].fetch_add(1); });
      for (auto& r : runs) ASSERT_EQ(r.load(), 1);
    }
    // Every worker got up and watches for the next loop instead of going back to sleep.
    EXPECT_TRUE(eventually([&] { return pool.sleepingWorkers.load() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool.sleepingWorkers.load(), 0);
    std::atomic<int> sum{0};
    auto body = [&](int index, int) { sum.fetch_add(index + 1); };  // alive until the wait
    pool.parallelForAsync(100, body);
    pool.waitForCompletion();
    EXPECT_EQ(sum.load(), 5050);
  }
  // The last hold gone, every worker goes to sleep.
  EXPECT_TRUE(eventually([&] { return pool.sleepingWorkers.load() == pool.numThreads(); }));
  std::atomic<int> after{0};
  pool.parallelFor(10, [&](int, int) { after.fetch_add(1); });
  EXPECT_EQ(after.load(), 10);
}

// The first frame of an editor decodes its pictures for tens of milliseconds inside a hold: the
// workers, and the caller waiting for a long loop, watch for a while, then sleep, and a loop (or
// a new hold) gets them going again.
TEST(ThreadPoolConcurrency, KeepAwakeWatchesOnlyForAWhile) {
  const int online = onlineProcessorCount();
  if (online < 2) GTEST_SKIP() << "one processor: a pool may not keep awake";
  ThreadPool pool(online - 1, 0, 0);
  ASSERT_TRUE(pool.keepsAwake());
  pool.maxWatchNs = 2 * 1000 * 1000;
  ThreadPool::KeepAwake awake(pool);
  std::atomic<int> runs{0};
  pool.parallelFor(12, [&](int, int) { runs.fetch_add(1); });
  // A long serial step of the caller: the workers go to sleep though the hold lives.
  EXPECT_TRUE(eventually([&] { return pool.sleepingWorkers.load() == pool.numThreads(); }));
  pool.parallelFor(12, [&](int, int) { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 24);
  // A loop longer than the watch: the caller sleeps too and is woken at its end.
  std::atomic<bool> release{false};
  auto slow = [&](int, int) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  };
  pool.parallelForAsync(pool.numThreads(), slow);
  bool callerSlept = false;
  std::thread releaser([&] {
    // Until the caller has given up watching.
    callerSlept = eventually([&] { return pool.callerSleeping.load(); });
    release = true;
  });
  pool.waitForCompletion();
  releaser.join();
  EXPECT_TRUE(callerSlept);
  // Asleep again, the workers get up for a new hold.
  ASSERT_TRUE(eventually([&] { return pool.sleepingWorkers.load() == pool.numThreads(); }));
  pool.maxWatchNs = int64_t(60) * 1000 * 1000 * 1000;
  ThreadPool::KeepAwake again(pool);
  EXPECT_TRUE(eventually([&] { return pool.sleepingWorkers.load() == 0; }));
}

// A frame too small to be worth a hand-over: every iteration on the calling thread, in order,
// as worker 0, with the workers left asleep; after the hold the loops go to the workers again.
TEST(ThreadPoolConcurrency, RunHereKeepsTheLoopsOnTheCallingThread) {
  ThreadPool pool(3, 0, 0);
  ASSERT_TRUE(eventually([&] { return pool.sleepingWorkers.load() == pool.numThreads(); }));
  const std::thread::id caller = std::this_thread::get_id();
  {
    ThreadPool::RunHere here(pool);
    EXPECT_TRUE(pool.runsHere());
    for (int count : {2, 7, 40}) {
      SCOPED_TRACE(count);
      std::vector<int> order;
      bool elsewhere = false, otherWorker = false;
      pool.parallelFor(count, [&](int index, int worker) {
        order.push_back(index);
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        otherWorker = otherWorker || worker != 0;
      });
      ASSERT_EQ(order.size(), size_t(count));
      for (int i = 0; i < count; ++i) EXPECT_EQ(order[size_t(i)], i);
      EXPECT_FALSE(elsewhere);
      EXPECT_FALSE(otherWorker);
      EXPECT_EQ(pool.sleepingWorkers.load(), pool.numThreads());
    }
  }
  EXPECT_FALSE(pool.runsHere());
  // Without the hold the workers take part again. An index waits (until 20 s from now at most,
  // for all of them together) until a second thread has joined, so a worker has to take the
  // other indices however late the system lets it run: on two busy processors the caller alone
  // could otherwise finish the loop first.
  std::mutex mutex;
  std::condition_variable joined;
  std::set<std::thread::id> threads;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pool.parallelFor(64, [&](int, int) {
    std::unique_lock<std::mutex> hold(mutex);
    threads.insert(std::this_thread::get_id());
    joined.notify_all();
    joined.wait_until(hold, deadline, [&] { return threads.size() > 1; });
  });
  EXPECT_GT(threads.size(), 1u);
}

TEST(ThreadPoolConcurrency, KeepAwakeDoesNothingWithoutASpareProcessor) {
  ThreadPool pool(onlineProcessorCount(), 0, 0);
  EXPECT_FALSE(pool.keepsAwake());
  ThreadPool::KeepAwake awake(pool);
  EXPECT_EQ(pool.awakeHolds.load(), 0);
  pool.parallelFor(8, [](int, int) {});
  EXPECT_TRUE(eventually([&] { return pool.sleepingWorkers.load() == pool.numThreads(); }));
}

TEST(UncheckedMutexConcurrency, CreationRaceLeavesOneMutex) {
  int64_t liveBefore = UncheckedMutex::liveSystemMutexCount();
  for (int round = 0; round < 50; ++round) {
    UncheckedMutex mutex;
    std::atomic<int> ready{0};
    void* seen[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < 4) {
        }
        mutex.lazyThreadSafeInitialization();
        seen[t] = mutex.handle.load();
      });
    }
    for (auto& thread : threads) thread.join();
    for (void* handle : seen) ASSERT_EQ(handle, seen[0]);
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(UncheckedMutex::liveSystemMutexCount(), liveBefore + 1);
    mutex.destroy();
    mutex.destroy();  // harmless
    EXPECT_EQ(UncheckedMutex::liveSystemMutexCount(), liveBefore);
  }
}

TEST(UncheckedMutexConcurrency, RecursiveAndExclusive) {
  UncheckedMutex mutex;
  mutex.lazyThreadSafeInitialization();
  mutex.lock();
  mutex.lock();  // the holder may lock again
  EXPECT_TRUE(mutex.tryLock());
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = mutex.tryLock(); }).join();
  EXPECT_FALSE(otherGotIt);
  mutex.unlock();
  mutex.unlock();
  mutex.unlock();
  std::thread([&] {
    otherGotIt = mutex.tryLock();
    if (otherGotIt) mutex.unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);

  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        ScopedLock hold(mutex);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 4000);
}

TEST(UncheckedMutexDeath, LockBeforeCreationIsFatal) {
  UncheckedMutex mutex;
  EXPECT_DEATH(mutex.lock(), "fatal");
}

}  // namespace
}  // namespace zorbel
