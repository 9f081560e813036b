#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "zorbel/core/alloc.h"

namespace zorbel {

void adviseHugePages(void* block, size_t bytes) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  if (bytes < kHugePageBytes || start > UINTPTR_MAX - bytes) return;
  const uintptr_t first = (start + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
  const uintptr_t end = (start + bytes) & ~uintptr_t(kHugePageBytes - 1);
  // Only a hint: where the system has no huge pages for this memory it says no, and nothing changes.
  if (first < end) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void* detail::mallocLarge(size_t bytes) {
  if (bytes < kLargeBlockBytes || bytes > SIZE_MAX - kHugePageBytes) return std::malloc(bytes);
  // A last huge page that is three quarters used or more is taken whole (a 1614 x 1276 map of
  // bytes, or an 807 x 638 one of RGBA, is a little less than 2 MB); a less used one stays in
  // small pages.
  const size_t tail = bytes % kHugePageBytes;
  const size_t span = tail >= kLargeBlockBytes ? bytes - tail + kHugePageBytes : bytes;
  void* block = nullptr;
  if (posix_memalign(&block, kHugePageBytes, span) != 0) return nullptr;
  adviseHugePages(block, span);
  return block;
}

}  // namespace zorbel
