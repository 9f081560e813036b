/*
 * The POSIX side of the pool in thread.h: starting and joining threads, the pool's condition
 * variables, sleeping, yielding and counting processors. Each started thread enters through
 * posixThreadEntryPoint, which runs the ThreadStartRecord it was given. Conditions are waited on
 * with the pthread mutex behind an UncheckedMutex. Every failing pthread call fails a ZB_CHECK.
 */
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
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

pthread_cond_t* cond(void* condition) { return static_cast<pthread_cond_t*>(condition); }

// The system mutex behind an UncheckedMutex, for waiting on a condition with it.
pthread_mutex_t* mutexOf(UncheckedMutex& mutex) { return static_cast<pthread_mutex_t*>(mutex.handle.load()); }

}  // namespace

void yieldToOtherThreads() { sched_yield(); }

void sleepMicroseconds(int microseconds) {
  // Splits into whole seconds and nanoseconds: 2,500,000 gives 2 s and 500,000,000 ns.
  timespec pause{microseconds / 1000000, long(microseconds % 1000000) * 1000};
  // On an interruption, nanosleep writes the time still left into pause, so the loop sleeps only
  // the remainder.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

int onlineProcessorCount() {
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell; that becomes 1.
  return processors < 1 ? 1 : static_cast<int>(processors);
}

uintptr_t startPoolThread(ThreadStartRecord* start, size_t stackSize) {
  pthread_attr_t attributes;
  ZB_CHECK(pthread_attr_init(&attributes) == 0);
  if (stackSize != 0) ZB_CHECK(pthread_attr_setstacksize(&attributes, stackSize) == 0);
  pthread_t thread;
  ZB_CHECK(pthread_create(&thread, &attributes, posixThreadEntryPoint, start) == 0);
  ZB_CHECK(pthread_attr_destroy(&attributes) == 0);
  return static_cast<uintptr_t>(thread);
}

void joinPoolThread(uintptr_t thread) { ZB_CHECK(pthread_join(static_cast<pthread_t>(thread), nullptr) == 0); }

void* createPoolCondition() {
  // A 64-byte aligned block of its own, so the condition shares no cache line with other data.
  auto* condition = static_cast<pthread_cond_t*>(alignedReallocImpl(nullptr, sizeof(pthread_cond_t), kCacheLine));
  ZB_CHECK(pthread_cond_init(condition, nullptr) == 0);
  return condition;
}

void destroyPoolCondition(void* condition) {
  ZB_CHECK(pthread_cond_destroy(static_cast<pthread_cond_t*>(condition)) == 0);
  freeAligned(condition, kCacheLine);
}

void waitOnPoolCondition(void* condition, UncheckedMutex& mutex) {
  // The wait releases the mutex while asleep and takes it back before returning, and it may wake
  // without a notification, so callers recheck.
  ZB_CHECK(pthread_cond_wait(cond(condition), mutexOf(mutex)) == 0);
}

void notifyPoolCondition(void* condition, bool all) {
  ZB_CHECK((all ? pthread_cond_broadcast(cond(condition)) : pthread_cond_signal(cond(condition))) == 0);
}

}  // namespace zorbel
