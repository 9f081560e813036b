#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imbra/internals/types.h"

namespace imbra {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kLarge = kHugePage / 4 * 3;

}  // namespace

void adviseHugePages(void* block, size_t bytes) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  if (bytes < kHugePage || start > UINTPTR_MAX - bytes) return;
  const uintptr_t first = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  const uintptr_t end = (start + bytes) & ~uintptr_t(kHugePage - 1);
  // Only a hint: where the system has no huge pages for this memory it says no, and nothing changes.
  if (first < end) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void* allocateLarge(size_t bytes) {
  if (bytes < kLarge || bytes > SIZE_MAX - kHugePage) return std::malloc(bytes);
  // Starting on a huge page; a last huge page that is three quarters used or more is taken whole
  // (a 1614 x 1276 plane of bytes is a little less than 2 MB), a less used one stays in small
  // pages. free() takes the block like any other.
  const size_t tail = bytes % kHugePage;
  const size_t span = tail >= kLarge ? bytes - tail + kHugePage : bytes;
  void* block = nullptr;
  if (posix_memalign(&block, kHugePage, span) != 0) return nullptr;
  adviseHugePages(block, span);
  return block;
}

void* allocateZeroedLarge(size_t bytes) {
  if (bytes < kLarge) return std::calloc(bytes, 1);
  void* block = allocateLarge(bytes);
  if (block) std::memset(block, 0, bytes);
  return block;
}

}  // namespace imbra
