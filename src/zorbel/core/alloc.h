// zorbel.core.alloc: the one road to the C allocator.
//
// Every object and buffer of the plug-in comes from the C allocator and is released explicitly.
// A failed allocation is fatal: the process ends with an out-of-memory message. We never install
// a new-handler or replace operator new, because a plug-in shares its process with the host.
//
// Every block is handed out backed by memory: the layer writes to each of its pages before it
// returns it (keeping what the block holds). A system maps fresh memory page by page on its first
// write, a page fault each time; DSP buffers are sized where the host prepares processing, and
// would otherwise pay those faults in the first blocks the audio thread runs (several hundred of
// them for the pitch engines at high rates, more than a block's worth of time).
//
// Allocation probe: every allocation made through this layer (aligned blocks, plain C-allocator
// arrays, objects, Vec growth; a plain realloc counts whenever it is asked for a non-zero size,
// since it may move the block) adds one to a per-thread counter, so a test can prove that a warm
// audio path allocates nothing:
//     uint64_t before = threadAllocationCount(); process(...); EXPECT_EQ(threadAllocationCount(), before);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace zorbel {

// Ends the process with an out-of-memory message. [any thread]
[[noreturn]] void fatalOutOfMemory(size_t requestedBytes);

// Number of allocations made through this layer by the calling thread since it started. [any thread]
uint64_t threadAllocationCount();

namespace detail {
extern thread_local uint64_t allocationCounter;
inline void countAllocation() { ++allocationCounter; }
}  // namespace detail

// Resizes a block made by this function (or null) to `size` bytes at `alignment` (a power of two).
//  - alignment 1: exactly realloc(block, size); a failure returns null and leaves `block` alive.
//  - otherwise an aligned block with a hidden header: the 8 bytes before the block hold the raw
//    pointer, the 8 bytes before those the size asked for. An existing block is kept (same
//    pointer, header unchanged) while the new size fits and the block stays at least a quarter
//    used; else a new block is made, min(old, size) bytes are copied and the old one freed.
//    Failure is fatal. [any thread] may allocate
void* alignedReallocImpl(void* block, size_t size, size_t alignment);

// Writes every page of [block, block + bytes) back with the value it holds, so that the system
// maps them all now, not at their first use. Null or 0 bytes: nothing. [any thread]
void touchPages(void* block, size_t bytes);

// Frees a block of alignedReallocImpl made with the same alignment; null is ignored. [any thread]
void freeAligned(void* block, size_t alignment);

// Size recorded in the header of an aligned block (alignment other than 1).
size_t alignedBlockStoredSize(const void* block);

// Large blocks (1.5 MB and more: pictures, maps, frame buffers) start on a huge page and ask the
// system to back them with huge pages before anything touches them, so a 1614 x 1276 map costs a
// few page faults instead of one for every 4 KB (tens of milliseconds per map, more in a virtual
// machine). Systems without huge pages for anonymous memory give small pages as before; the
// blocks are C-allocator blocks all the same (free() releases them).
inline constexpr size_t kHugePageBytes = size_t(2) << 20;
inline constexpr size_t kLargeBlockBytes = kHugePageBytes / 4 * 3;
// Advises the whole huge pages inside [block, block + bytes); nothing for less. [any thread]
void adviseHugePages(void* block, size_t bytes);
namespace detail {
// malloc, starting a block of kLargeBlockBytes or more on a huge page and advising it; null on
// failure. [any thread] may allocate
void* mallocLarge(size_t bytes);
}  // namespace detail

// Plain C-allocator buffers that count in the probe. A failed request is fatal (a request of
// 0 bytes asks for 1, so the result is never null). Release them with freeBytes. may allocate
void* allocateBytes(size_t size);
void* allocateZeroedBytes(size_t count, size_t elementSize);
void* reallocateBytes(void* block, size_t size);
inline void freeBytes(void* block) { std::free(block); }

// Multiplies count by the element size, ending the process when the product overflows.
inline size_t checkedArrayBytes(size_t count, size_t elementSize) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, elementSize, &bytes)) fatalOutOfMemory(SIZE_MAX);
  return bytes;
}

// Uninitialised / zero-filled arrays of trivially constructible elements.
template <class T>
T* allocateArray(size_t count) {
  return static_cast<T*>(allocateBytes(checkedArrayBytes(count, sizeof(T))));
}
template <class T>
T* allocateZeroedArray(size_t count) {
  return static_cast<T*>(allocateZeroedBytes(count, sizeof(T)));
}

// Allocates an object with the C allocator and constructs it in place. Failure is fatal.
// may allocate
template <class T, class... Args>
T* createObject(Args&&... args) {
  static_assert(alignof(T) <= alignof(std::max_align_t),
                "over-aligned objects would need an aligned block; hold such data in a MergedAllocation");
  void* memory = allocateBytes(sizeof(T));
  return ::new (memory) T(std::forward<Args>(args)...);
}

// Runs the destructor chain and frees the memory. An object held through one of its interfaces
// is first converted back to the start of the whole object (needs a virtual destructor).
// Null is ignored.
template <class T>
void destroyObject(T* object) {
  if (object == nullptr) return;
  void* whole = object;
  if constexpr (std::is_polymorphic_v<T>) whole = dynamic_cast<void*>(object);
  object->~T();
  std::free(whole);
}

struct ObjectDeleter {
  template <class T>
  void operator()(T* object) const {
    destroyObject(object);
  }
};

// Owning pointer of an object made with createObject.
template <class T>
using Owned = std::unique_ptr<T, ObjectDeleter>;

template <class T, class... Args>
Owned<T> makeOwned(Args&&... args) {
  return Owned<T>(createObject<T>(std::forward<Args>(args)...));
}

}  // namespace zorbel
