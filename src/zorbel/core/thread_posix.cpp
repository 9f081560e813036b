#include <pthread.h>
#include <unistd.h>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"
#include "zorbel/core/thread.h"

namespace zorbel {

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a worker record keeps the thread in a uintptr_t");

namespace {

constexpr size_t kCacheLine = 64;

void* posixThreadEntryPoint(void* start) {
  runThreadStartRecord(*static_cast<ThreadStartRecord*>(start));
  return nullptr;
}

pthread_cond_t* createCondition() {
  auto* condition = static_cast<pthread_cond_t*>(alignedReallocImpl(nullptr, sizeof(pthread_cond_t), kCacheLine));
  ZB_CHECK(pthread_cond_init(condition, nullptr) == 0);
  return condition;
}

void destroyCondition(void* condition) {
  ZB_CHECK(pthread_cond_destroy(static_cast<pthread_cond_t*>(condition)) == 0);
  freeAligned(condition, kCacheLine);
}

pthread_cond_t* cond(void* condition) { return static_cast<pthread_cond_t*>(condition); }

// The system mutex behind an UncheckedMutex, for waiting on a condition with it.
pthread_mutex_t* mutexOf(UncheckedMutex& mutex) { return static_cast<pthread_mutex_t*>(mutex.handle.load()); }

void runWorker(void* pool, int workerIndex) { static_cast<ThreadPool*>(pool)->workerThreadFunc(workerIndex); }

}  // namespace

int onlineProcessorCount() {
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  return processors < 1 ? 1 : static_cast<int>(processors);
}

ThreadPool::ThreadPool(int numThreads, int maxThreads, size_t stackSize) {
  workLock.lazyThreadSafeInitialization();
  workCondition = createCondition();
  completionLock.lazyThreadSafeInitialization();
  completionCondition = createCondition();

  threadCount = threadPoolWorkerCount(numThreads, maxThreads, numThreads == 0 ? onlineProcessorCount() : 0);
  threads = allocateZeroedArray<WorkerRecord>(threadCount);
  for (int i = 0; i < threadCount; ++i) {
    WorkerRecord& worker = threads[i];
    worker.start = createObject<ThreadStartRecord>();
    worker.start->delegateContext = this;
    worker.start->delegateFunction = runWorker;
    worker.start->argument = i;
    worker.stackSize = stackSize;

    pthread_attr_t attributes;
    ZB_CHECK(pthread_attr_init(&attributes) == 0);
    if (stackSize != 0) ZB_CHECK(pthread_attr_setstacksize(&attributes, stackSize) == 0);
    pthread_t thread;
    ZB_CHECK(pthread_create(&thread, &attributes, posixThreadEntryPoint, worker.start) == 0);
    ZB_CHECK(pthread_attr_destroy(&attributes) == 0);
    worker.systemThread = static_cast<uintptr_t>(thread);
  }
}

ThreadPool::~ThreadPool() {
  if (threadCount > 0) {
    workLock.lock();
    shutdown = true;
    workLock.unlock();
    notifyPoolCondition(workCondition, true);
    for (int i = 0; i < threadCount; ++i) {
      ZB_CHECK(pthread_join(static_cast<pthread_t>(threads[i].systemThread), nullptr) == 0);
      destroyObject(threads[i].start);
    }
    freeBytes(threads);
    threads = nullptr;
    threadCount = 0;
  }
  workLock.destroy();
  completionLock.destroy();
  destroyCondition(workCondition);
  destroyCondition(completionCondition);
  workCondition = nullptr;
  completionCondition = nullptr;
}

void waitOnPoolCondition(void* condition, UncheckedMutex& mutex) {
  ZB_CHECK(pthread_cond_wait(cond(condition), mutexOf(mutex)) == 0);
}

void notifyPoolCondition(void* condition, bool all) {
  ZB_CHECK((all ? pthread_cond_broadcast(cond(condition)) : pthread_cond_signal(cond(condition))) == 0);
}

}  // namespace zorbel
