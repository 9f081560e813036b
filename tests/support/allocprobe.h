#pragma once
// Counts the allocations the calling thread makes through the allocation layer while it lives:
//
//     warmUp();
//     zbtest::AllocationProbe probe;
//     client.process(...);
//     EXPECT_EQ(probe.allocations(), 0u);
//
// Only this thread's allocations count (the layer keeps a per-thread counter), so worker
// threads and the test framework's own bookkeeping on other threads do not disturb it.
#include <cstdint>

#include "zorbel/core/alloc.h"

namespace zbtest {

class AllocationProbe {
 public:
  AllocationProbe() : start(zorbel::threadAllocationCount()) {}
  uint64_t allocations() const { return zorbel::threadAllocationCount() - start; }
  void restart() { start = zorbel::threadAllocationCount(); }

 private:
  uint64_t start;
};

}  // namespace zbtest
