#include "zorbel/core/thread.h"

#include "zorbel/core/alloc.h"

// The pool is the same on every platform; thread_posix.cpp and thread_win32.cpp supply thread
// creation and the condition variables it waits on.

namespace zorbel {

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

  threadCount = threadPoolWorkerCount(numThreads, maxThreads, numThreads == 0 ? onlineProcessorCount() : 0);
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
    shutdown = true;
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

void ThreadPool::parallelFor(int count, ParallelBody body) {
  if (count == 1) {
    body(0, 0);
    return;
  }
  parallelForAsync(count, body);
  waitForCompletion();
}

void ThreadPool::parallelForAsync(int count, ParallelBody body) {
  if (count <= 0) return;
  workLock.lock();
  work = body;
  taskCount = count;
  nextTask = 0;
  completedCount = 0;
  workLock.unlock();
  // Fewer iterations than workers wake only as many workers as there are iterations.
  if (count < threadCount) {
    for (int i = 0; i < count; ++i) notifyPoolCondition(workCondition, false);
  } else {
    notifyPoolCondition(workCondition, true);
  }
  workPending = 1;
}

void ThreadPool::waitForCompletion() {
  if (workPending == 0) return;
  completionLock.lock();
  while (completedCount < taskCount) waitOnPoolCondition(completionCondition, completionLock);
  workPending = 0;
  completionLock.unlock();
}

void ThreadPool::workerThreadFunc(int workerIndex) {
  workLock.lock();
  for (;;) {
    // A stopping pool still runs the iterations it was given before its workers end.
    if (nextTask < taskCount) {
      int index = nextTask;
      nextTask = index + 1;
      int total = taskCount;
      ParallelBody body = work;
      workLock.unlock();

      body(index, workerIndex);

      completionLock.lock();
      ++completedCount;
      // Only the last iteration can release the waiter: waking it for every one would cost a
      // context switch per iteration.
      bool finished = completedCount >= total;
      completionLock.unlock();
      if (finished) notifyPoolCondition(completionCondition, false);
      workLock.lock();
    } else if (shutdown) {
      workLock.unlock();
      return;
    } else {
      waitOnPoolCondition(workCondition, workLock);
    }
  }
}

}  // namespace zorbel
