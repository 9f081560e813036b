#include "zorbel/core/alloc.h"

#include <cstdio>
#include <cstring>

namespace zorbel {

namespace detail {
thread_local uint64_t allocationCounter = 0;
}

uint64_t threadAllocationCount() { return detail::allocationCounter; }

void fatalOutOfMemory(size_t requestedBytes) {
  // No debugLogf: it is fine, but this path must not depend on anything that could allocate.
  std::fprintf(stderr, "zorbel: out of memory (%zu bytes requested)\n", requestedBytes);
  std::fflush(stderr);
  std::abort();
}

void touchPages(void* block, size_t bytes) {
  if (block == nullptr || bytes == 0) return;
  // The smallest page size of the systems we run on. Consecutive touches 4096 bytes apart fall
  // in consecutive pages, whatever the start's alignment; the last byte takes the last page.
  constexpr size_t kPageBytes = 4096;
  volatile unsigned char* p = static_cast<unsigned char*>(block);
  for (size_t i = 0; i < bytes; i += kPageBytes) p[i] = p[i];
  p[bytes - 1] = p[bytes - 1];
}

namespace {

// The hidden header of an aligned block: [size asked for][raw pointer][block...]
constexpr size_t kHeaderBytes = 16;

void* newAlignedBlock(size_t size, size_t alignment) {
  // size + alignment + 15 bytes leave room to round the start down to the alignment while
  // keeping at least 16 header bytes in front of it and `size` bytes after it.
  size_t slack = alignment + (kHeaderBytes - 1);
  if (size > SIZE_MAX - slack) fatalOutOfMemory(SIZE_MAX);
  void* raw = detail::mallocLarge(size + slack);
  if (raw == nullptr) fatalOutOfMemory(size + slack);
  detail::countAllocation();
  uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + slack) & ~uintptr_t(alignment - 1);
  auto* block = reinterpret_cast<unsigned char*>(start);
  touchPages(block, size);
  uint64_t storedSize = size;
  std::memcpy(block - 8, &raw, sizeof(raw));
  std::memcpy(block - 16, &storedSize, sizeof(storedSize));
  return block;
}

void* rawPointerOf(const void* block) {
  void* raw;
  std::memcpy(&raw, static_cast<const unsigned char*>(block) - 8, sizeof(raw));
  return raw;
}

}  // namespace

size_t alignedBlockStoredSize(const void* block) {
  uint64_t size;
  std::memcpy(&size, static_cast<const unsigned char*>(block) - 16, sizeof(size));
  return static_cast<size_t>(size);
}

void* alignedReallocImpl(void* block, size_t size, size_t alignment) {
  if (alignment == 1) {
    if (size == 0) return std::realloc(block, size);
    detail::countAllocation();
    void* resized = std::realloc(block, size);
    touchPages(resized, size);
    return resized;
  }
  if (block == nullptr) return newAlignedBlock(size, alignment);

  size_t old = alignedBlockStoredSize(block);
  size_t slack = alignment + (kHeaderBytes - 1);
  if (size > SIZE_MAX - slack) fatalOutOfMemory(SIZE_MAX);
  size_t oldSpan = old + slack;
  size_t newSpan = size + slack;
  // Keep the block while it fits and stays at least a quarter used, so shrinking requests do
  // not allocate. Its stored size stays the old one: it measures what the block can hold.
  bool lessThanQuarterUsed = newSpan <= SIZE_MAX / 4 && oldSpan >= 4 * newSpan;
  if (!lessThanQuarterUsed && newSpan <= oldSpan) return block;

  void* fresh = newAlignedBlock(size, alignment);
  std::memcpy(fresh, block, old < size ? old : size);
  std::free(rawPointerOf(block));
  return fresh;
}

void freeAligned(void* block, size_t alignment) {
  if (block == nullptr) return;
  if (alignment == 1) {
    std::free(block);
  } else {
    std::free(rawPointerOf(block));
  }
}

void* allocateBytes(size_t size) {
  void* block = detail::mallocLarge(size == 0 ? 1 : size);
  if (block == nullptr) fatalOutOfMemory(size);
  detail::countAllocation();
  touchPages(block, size);
  return block;
}

void* allocateZeroedBytes(size_t count, size_t elementSize) {
  size_t bytes = checkedArrayBytes(count, elementSize);
  void* block = bytes < kLargeBlockBytes ? std::calloc(bytes == 0 ? 1 : bytes, 1) : detail::mallocLarge(bytes);
  if (block == nullptr) fatalOutOfMemory(bytes);
  // The C allocator knows fresh pages to be zero and leaves them unwritten: written here.
  if (bytes >= kLargeBlockBytes)
    std::memset(block, 0, bytes);
  else
    touchPages(block, bytes);
  detail::countAllocation();
  return block;
}

void* reallocateBytes(void* block, size_t size) {
  void* grown = std::realloc(block, size == 0 ? 1 : size);
  if (grown == nullptr) fatalOutOfMemory(size);
  detail::countAllocation();
  touchPages(grown, size == 0 ? 1 : size);
  return grown;
}

}  // namespace zorbel
