#include "zorbel/core/threadcheck.h"

#include "zorbel/core/log.h"

namespace zorbel {

namespace {

std::atomic<uint64_t> failures{0};
// A wrong thread tends to repeat a call many times a second: the log shows the first ones.
constexpr uint64_t kLoggedFailures = 8;

const char* roleName(ThreadRole role) { return role == ThreadRole::Audio ? "audio thread" : "host UI thread"; }

}  // namespace

uintptr_t currentThreadToken() {
  // The address of a thread-local object differs between threads that are alive at once.
  static thread_local char marker;
  return reinterpret_cast<uintptr_t>(&marker);
}

void ThreadRoles::record(ThreadRole role) { threads[size_t(role)].store(currentThreadToken(), std::memory_order_relaxed); }

bool ThreadRoles::isCurrent(ThreadRole role) const {
  uintptr_t recorded = threads[size_t(role)].load(std::memory_order_relaxed);
  return recorded == 0 || recorded == currentThreadToken();
}

void ThreadRoles::expect(ThreadRole role, const char* what) const {
  if (isCurrent(role)) return;
  uint64_t n = failures.fetch_add(1, std::memory_order_relaxed);
  if (n < kLoggedFailures) debugLogf("thread check: %s called outside the %s", what, roleName(role));
}

uint64_t threadCheckFailures() { return failures.load(std::memory_order_relaxed); }

}  // namespace zorbel
