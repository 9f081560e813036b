#include "zorbel/core/thread.h"

#include <chrono>

#include "zorbel/core/alloc.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
#endif

// The pool is the same on every platform; thread_posix.cpp and thread_win32.cpp supply thread
// creation and the condition variables it waits on.

namespace zorbel {

void cpuRelax() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
  _mm_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

namespace {

void runWorker(void* pool, int workerIndex) { static_cast<ThreadPool*>(pool)->workerThreadFunc(workerIndex); }

}  // namespace

void runThreadStartRecord(const ThreadStartRecord& record) {
  if (record.function != nullptr || record.userData != nullptr) {
    record.function(record.userData);
  } else {
    record.delegateFunction(record.delegateContext, record.argument);
  }
}

int threadPoolWorkerCount(int numThreads, int maxThreads, int onlineProcessors) {
  int n = numThreads != 0 ? numThreads : onlineProcessors;
  if (maxThreads != 0 && n > maxThreads) n = maxThreads;
  // A pool without workers would wait forever in parallelFor.
  return n < 1 ? 1 : n;
}

ThreadPool::ThreadPool(int numThreads, int maxThreads, size_t stackSize) {
  workLock.lazyThreadSafeInitialization();
  workCondition = createPoolCondition();
  completionLock.lazyThreadSafeInitialization();
  completionCondition = createPoolCondition();

  const int online = onlineProcessorCount();
  threadCount = threadPoolWorkerCount(numThreads, maxThreads, numThreads == 0 ? online : 0);
  awakeAllowed = threadCount < online;
  threads = allocateZeroedArray<WorkerRecord>(threadCount);
  for (int i = 0; i < threadCount; ++i) {
    WorkerRecord& worker = threads[i];
    worker.start = createObject<ThreadStartRecord>();
    worker.start->delegateContext = this;
    worker.start->delegateFunction = runWorker;
    worker.start->argument = i;
    worker.stackSize = stackSize;
    worker.systemThread = startPoolThread(worker.start, stackSize);
  }
}

ThreadPool::~ThreadPool() {
  if (threadCount > 0) {
    workLock.lock();
    shutdown.store(true, std::memory_order_seq_cst);
    workLock.unlock();
    notifyPoolCondition(workCondition, true);
    for (int i = 0; i < threadCount; ++i) {
      joinPoolThread(threads[i].systemThread);
      destroyObject(threads[i].start);
    }
    freeBytes(threads);
    threads = nullptr;
    threadCount = 0;
  }
  destroyPoolCondition(workCondition);
  destroyPoolCondition(completionCondition);
  workCondition = nullptr;
  completionCondition = nullptr;
  workLock.destroy();
  completionLock.destroy();
}

int ThreadPool::numThreads() { return threadCount; }

namespace {

// Looks at `condition` a few times, a pause apart (a microsecond or two in all); true as soon as
// it holds. Watching a fixed 50 us in the workers and 100 us in the caller after every loop cost
// about 2.5 % of a core in the small frames of an editor whose meters move with the audio; a
// frame keeps its workers awake for exactly its own length instead (KeepAwake).
constexpr int kSpinLooks = 32;

bool holdsSoon(FunctionRef<bool()> condition) {
  for (int i = 0; i < kSpinLooks; ++i) {
    if (condition()) return true;
    cpuRelax();
  }
  return condition();
}

// Looks at `condition` a pause apart while `watching` holds, for at most `limit`; true as soon
// as the condition holds.
bool holdsWithin(FunctionRef<bool()> condition, FunctionRef<bool()> watching, std::chrono::nanoseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (int i = 1; watching(); ++i) {
    if (condition()) return true;
    cpuRelax();
    // The clock every 64 looks: a few microseconds apart.
    if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  return condition();
}

}  // namespace

void ThreadPool::parallelFor(int count, ParallelBody body) {
  if (count == 1) {
    body(0, 0);
    return;
  }
  if (runsHere()) {
    for (int i = 0; i < count; ++i) body(i, 0);
    return;
  }
  parallelForAsync(count, body);
  waitForCompletion();
}

void ThreadPool::parallelForAsync(int count, ParallelBody body) {
  if (count <= 0) return;
  work = body;
  taskCount = count;
  completedCount.store(0, std::memory_order_relaxed);
  tasks.store(uint64_t(uint32_t(count)) << 32, std::memory_order_seq_cst);
  workPending = true;
  // A worker going to sleep counts itself before its last look at `tasks`, under workLock: either
  // it sees this loop, or it is counted here and waits on the condition by the time the lock is
  // ours.
  if (sleepingWorkers.load(std::memory_order_seq_cst) > 0) {
    workLock.lock();
    workLock.unlock();
    // Fewer iterations than workers wake only as many workers as there are iterations.
    if (count < threadCount) {
      for (int i = 0; i < count; ++i) notifyPoolCondition(workCondition, false);
    } else {
      notifyPoolCondition(workCondition, true);
    }
  }
}

ThreadPool::KeepAwake::KeepAwake(ThreadPool& pool) : pool(pool.awakeAllowed ? &pool : nullptr) {
  if (this->pool == nullptr) return;
  this->pool->awakeHolds.fetch_add(1, std::memory_order_seq_cst);
  this->pool->awakeStarts.fetch_add(1, std::memory_order_seq_cst);
  // Sleeping workers get up now, while the caller does its first serial step, and then watch.
  if (this->pool->sleepingWorkers.load(std::memory_order_seq_cst) > 0) {
    this->pool->workLock.lock();
    this->pool->workLock.unlock();
    notifyPoolCondition(this->pool->workCondition, true);
  }
}

ThreadPool::KeepAwake::~KeepAwake() {
  if (pool != nullptr) pool->awakeHolds.fetch_sub(1, std::memory_order_seq_cst);
}

ThreadPool::RunHere::RunHere(ThreadPool& pool) : pool(pool) {
  pool.runHereHolds.fetch_add(1, std::memory_order_relaxed);
}

ThreadPool::RunHere::~RunHere() { pool.runHereHolds.fetch_sub(1, std::memory_order_relaxed); }

std::chrono::nanoseconds ThreadPool::watchLimit() const {
  return std::chrono::nanoseconds(maxWatchNs.load(std::memory_order_relaxed));
}

void ThreadPool::waitForCompletion() {
  if (!workPending) return;
  const int total = taskCount;
  auto done = [&] { return completedCount.load(std::memory_order_acquire) >= total; };
  // Kept awake, the workers are running the loop: the caller watches it end (for a while).
  const bool ended = holdsWithin(
      done, [&] { return awakeHolds.load(std::memory_order_relaxed) > 0; }, watchLimit());
  if (!ended && !holdsSoon(done)) {
    completionLock.lock();
    callerSleeping.store(true, std::memory_order_seq_cst);
    while (completedCount.load(std::memory_order_seq_cst) < total)
      waitOnPoolCondition(completionCondition, completionLock);
    callerSleeping.store(false, std::memory_order_relaxed);
    completionLock.unlock();
  }
  workPending = false;
}

void ThreadPool::runAvailable(int workerIndex) {
  for (;;) {
    uint64_t seen = tasks.load(std::memory_order_acquire);
    if (uint32_t(seen) >= uint32_t(seen >> 32)) return;
    // A claim is a real one whenever the index it returns is below the count it returns, even
    // when a new loop was published since the load above.
    const uint64_t claimed = tasks.fetch_add(1, std::memory_order_acq_rel);
    const int index = int(uint32_t(claimed));
    const int total = int(uint32_t(claimed >> 32));
    if (index >= total) continue;
    work(index, workerIndex);
    if (completedCount.fetch_add(1, std::memory_order_seq_cst) + 1 == total) {
      // Only the last iteration can release the caller, and only a sleeping one needs a signal.
      if (callerSleeping.load(std::memory_order_seq_cst)) {
        completionLock.lock();
        completionLock.unlock();
        notifyPoolCondition(completionCondition, false);
      }
    }
  }
}

void ThreadPool::waitForWork() {
  auto hasWork = [&] {
    const uint64_t t = tasks.load(std::memory_order_seq_cst);
    return uint32_t(t) < uint32_t(t >> 32) || shutdown.load(std::memory_order_seq_cst);
  };
  // A hold made after this look wakes the worker to watch again.
  const int starts = awakeStarts.load(std::memory_order_seq_cst);
  if (holdsSoon(hasWork)) return;
  if (holdsWithin(
          hasWork, [&] { return awakeHolds.load(std::memory_order_relaxed) > 0; }, watchLimit()))
    return;
  workLock.lock();
  sleepingWorkers.fetch_add(1, std::memory_order_seq_cst);
  // Kept awake by a new hold (see KeepAwake), a worker gets up and watches even when the loop it
  // was woken for has no iteration left for it.
  while (!hasWork() && awakeStarts.load(std::memory_order_seq_cst) == starts)
    waitOnPoolCondition(workCondition, workLock);
  sleepingWorkers.fetch_sub(1, std::memory_order_seq_cst);
  workLock.unlock();
}

void ThreadPool::workerThreadFunc(int workerIndex) {
  for (;;) {
    // A stopping pool still runs the iterations it was given before its workers end.
    runAvailable(workerIndex);
    if (shutdown.load(std::memory_order_seq_cst)) return;
    waitForWork();
  }
}

}  // namespace zorbel
