#pragma once
// Counts the minor page faults of the calling thread while it lives: memory the system maps on
// its first touch. A block handed out by the allocation layer must be mapped already, so the code
// that later fills it (the audio thread) takes no fault:
//
//     zbtest::takeLargeBlocksFromTheSystem();
//     void* block = allocate...;
//     zbtest::PageFaultProbe probe;
//     std::memset(block, 1, bytes);
//     EXPECT_LE(probe.faults(), 2);
//
// Only Linux counts them per thread; elsewhere available() is false and the tests skip.
#include <cstdint>

#if defined(__linux__)
#include <malloc.h>
#include <sys/resource.h>
#endif

namespace zbtest {

class PageFaultProbe {
 public:
  PageFaultProbe() : start(now()) {}
  static bool available() { return now() >= 0; }
  int64_t faults() const { return now() - start; }

 private:
  static int64_t now() {
#if defined(__linux__)
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
    return int64_t(usage.ru_minflt);
#else
    return -1;
#endif
  }
  int64_t start;
};

// From now on the C library takes every block of 128 KB or more straight from the system, as
// for the first instance of a process, instead of handing out pages an earlier test touched
// (its threshold otherwise rises to the largest block freed so far).
inline void takeLargeBlocksFromTheSystem() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace zbtest
