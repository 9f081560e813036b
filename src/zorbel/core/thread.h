// zorbel.core.thread: the thread start routine and ThreadPool.
//
// ThreadPool is a fixed set of worker threads that run the iterations of one parallel loop at a
// time; the editor uses a pool of at most three workers to draw and composite. Iterations are
// handed out one at a time in increasing index order to whichever worker asks first. Every
// failing system call (thread, mutex or condition creation, wait, signal, join) ends the process.
//
// A frame of the editor runs a dozen loops in a row, most of them a fraction of a millisecond
// long, and waking a sleeping thread costs tens of microseconds (more in a virtual machine). So
// the iterations are claimed without a lock (one atomic word holds the count and the next
// index), a worker that runs out of work looks for the next loop a few times before it sleeps,
// and the caller looks for the end of its loop a few times before it sleeps. An idle pool
// sleeps: it spins only right after a loop.
//
// Lock order: a worker never holds workLock and completionLock together; parallelForAsync and the
// workers take workLock (only to wake or to go to sleep), waitForCompletion and the worker that
// finishes a loop take completionLock (only when the caller sleeps).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "zorbel/core/delegate.h"
#include "zorbel/core/sync.h"

namespace zorbel {

// What a new thread runs: the plain function with its user data when either is set, else the
// delegate (context, function) with its argument.
struct ThreadStartRecord {
  void (*function)(void* userData) = nullptr;
  void* userData = nullptr;
  void* delegateContext = nullptr;
  void (*delegateFunction)(void* context, int argument) = nullptr;
  int argument = 0;
};

// Runs a start record; the system thread entry of every thread the program starts.
void runThreadStartRecord(const ThreadStartRecord& record);

// Workers for a pool: numThreads, or the online processors when numThreads is 0, limited to
// maxThreads when that is not 0; always at least one.
int threadPoolWorkerCount(int numThreads, int maxThreads, int onlineProcessors);

// One pause in a spin loop: lets the other hardware thread of the core run. [any thread]
void cpuRelax();
// Gives the processor to another ready thread, if any (sched_yield, SwitchToThread): for a wait
// that spins longer than a few pauses on a machine that may have more threads than processors.
// [any thread]
void yieldToOtherThreads();
// Sleeps about `microseconds` (Windows: whole milliseconds, at least one). [any thread] blocks
void sleepMicroseconds(int microseconds);

// Processors currently online (at least 1). [any thread]
int onlineProcessorCount();

// What each platform supplies the pool (thread_posix.cpp, thread_win32.cpp): its condition
// variables (pthread condition variables; on Windows two semaphores and a critical section), each
// in a 64-byte aligned block of its own, and its worker threads. The caller of wait holds mutex.
// Every failure ends the process.
void* createPoolCondition();
void destroyPoolCondition(void* condition);
void waitOnPoolCondition(void* condition, UncheckedMutex& mutex);
void notifyPoolCondition(void* condition, bool all);
// Starts a thread running `start` (a stackSize of 0 keeps the system's default); returns the
// system's thread, which joinPoolThread waits for and lets go of.
uintptr_t startPoolThread(ThreadStartRecord* start, size_t stackSize);
void joinPoolThread(uintptr_t thread);

using ParallelBody = FunctionRef<void(int index, int threadIndex)>;

class ThreadPool {
 public:
  struct WorkerRecord {
    uintptr_t systemThread;
    ThreadStartRecord* start;
    size_t stackSize;
  };

  // Starts the workers (see threadPoolWorkerCount); a stackSize of 0 keeps the system's default.
  // The editor passes (0, 3, 0). may allocate
  ThreadPool(int numThreads, int maxThreads, size_t stackSize);
  // Finishes pending work, ends and joins the workers.
  virtual ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs body(index, workerIndex) for index 0..count-1 and returns when all finished; count 1
  // (or any count under a RunHere) runs on the calling thread without any lock, with worker
  // index 0. One caller at a time per pool; the
  // body must be safe to run concurrently for different indices. locks: workLock, completionLock
  virtual void parallelFor(int count, ParallelBody body);
  // Hands out the iterations and returns at once; body must stay alive until waitForCompletion.
  virtual void parallelForAsync(int count, ParallelBody body);
  // Waits for the iterations of the last parallelForAsync; returns at once without one.
  virtual void waitForCompletion();
  virtual int numThreads();

  // While one is alive, workers between loops and the caller waiting for one watch instead of
  // sleeping: for a run of loops with short serial steps between them (an editor frame), where
  // waking sleeping threads for each loop costs more than the loops' own gaps. Only where the
  // system has a processor beyond the workers (keepsAwake), so that watching workers never
  // take the processor the caller's serial steps need; otherwise it does nothing. A worker (or
  // the caller) that has watched a millisecond without a loop (or the loop's end) sleeps all the
  // same, so a long serial step costs the pool little; a new hold wakes the workers again. When
  // the last one ends, the workers go to sleep at their next look. It must end before its pool.
  // [any thread] never blocks
  class KeepAwake {
   public:
    explicit KeepAwake(ThreadPool& pool);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

   private:
    ThreadPool* pool;
  };
  bool keepsAwake() const { return awakeAllowed; }

  // While one is alive, parallelFor runs every iteration on its calling thread, in index order,
  // with worker index 0, and the workers are left asleep: for a run of loops too small to be
  // worth a hand-over (an editor frame that redraws a moving meter), where waking a worker and
  // waiting for it costs more processor time than the iterations it would take. Made and ended
  // by the pool's one caller, around its own loops. [the pool's caller] never blocks
  class RunHere {
   public:
    explicit RunHere(ThreadPool& pool);
    ~RunHere();
    RunHere(const RunHere&) = delete;
    RunHere& operator=(const RunHere&) = delete;

   private:
    ThreadPool& pool;
  };
  bool runsHere() const { return runHereHolds.load(std::memory_order_relaxed) > 0; }

  // Worker loop; the start record of each worker calls it with the worker's index.
  void workerThreadFunc(int workerIndex);

  WorkerRecord* threads = nullptr;
  int threadCount = 0;
  bool awakeAllowed = false;  // fewer workers than online processors
  UncheckedMutex workLock;
  void* workCondition = nullptr;  // system condition variable, 64-byte aligned block of its own
  UncheckedMutex completionLock;
  void* completionCondition = nullptr;
  // The loop being run: written by the caller before it publishes the loop in `tasks`, read by a
  // worker only after it claimed an iteration (so never while the caller rewrites it: the
  // caller waits for every claimed iteration first).
  ParallelBody work;
  // The loop's iteration count in the high 32 bits, the next unclaimed index in the low 32 bits
  // (it may run past the count by a few failed claims).
  // (Padding keeps the words the workers write apart from each other and from the rest.)
  char padBeforeTasks[64] = {};
  std::atomic<uint64_t> tasks{0};
  char padBeforeCompleted[64] = {};
  std::atomic<int> completedCount{0};
  char padAfterCompleted[64] = {};
  std::atomic<int> sleepingWorkers{0};
  std::atomic<bool> callerSleeping{false};
  std::atomic<bool> shutdown{false};
  std::atomic<int> awakeHolds{0};   // see KeepAwake
  std::atomic<int> awakeStarts{0};  // holds made so far (wrapping)
  // Kept awake, a worker watches for the next loop, and the caller for the end of its loop, at
  // most this long before it sleeps all the same: a frame's gaps between loops are far shorter,
  // but a long serial step (the first frame decodes and resamples its pictures for tens of
  // milliseconds, more on a busy machine) would otherwise cost every worker a processor, and
  // take it from the threads doing the work, for its whole length. In nanoseconds.
  std::atomic<int64_t> maxWatchNs{1000000};
  std::atomic<int> runHereHolds{0};  // see RunHere
  int taskCount = 0;                 // of the pending loop (caller's own)
  bool workPending = false;

 private:
  // Claims and runs iterations while there are any; returns when none is left.
  void runAvailable(int workerIndex);
  // maxWatchNs as a duration.
  std::chrono::nanoseconds watchLimit() const;
  // Waits (watching, then sleeping) until a loop has unclaimed iterations or the pool stops.
  void waitForWork();
};

}  // namespace zorbel
