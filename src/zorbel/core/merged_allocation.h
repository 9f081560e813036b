// zorbel.core.alloc: one aligned block carved into many arrays.
//
// A DSP object writes one `layout` routine that requests all its arrays in a fixed order. The
// routine runs twice: first to measure (the cursor is a byte offset and the pointers it hands out
// are not used), then, after one 32-byte aligned block has been (re)allocated, to carve (the
// cursor is an address). Because the block is 32-byte aligned and every alignment asked for is at
// most 32, each array lands at the offset measured.
//
//     void layout(MergedAllocation& m) { m.allocArray(spectrum, bins, 16); m.allocArray(window, n, 32); }
//     merged.allocate([&](MergedAllocation& m) { layout(m); });
//
// Not thread-safe: one owner at a time. allocate may allocate; the block is kept from one call to
// the next while it fits and stays at least a quarter used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorbel/core/alloc.h"

namespace zorbel {

struct MergedAllocation {
  static constexpr size_t blockAlignment = 32;

  void* base = nullptr;
  uintptr_t cursor = 0;

  MergedAllocation() = default;
  MergedAllocation(const MergedAllocation&) = delete;
  MergedAllocation& operator=(const MergedAllocation&) = delete;
  ~MergedAllocation() { release(); }

  // One array request: count elements of T at `alignment` bytes (a power of two, at most 32;
  // 1 means none).
  template <class T>
  void allocArray(T*& array, size_t count, size_t alignment = 1) {
    array = static_cast<T*>(take(checkedArrayBytes(count, sizeof(T)), alignment));
  }

  void* take(size_t bytes, size_t alignment) {
    cursor = (cursor + (alignment - 1)) & ~uintptr_t(alignment - 1);
    void* start = reinterpret_cast<void*>(cursor);
    cursor += bytes;
    return start;
  }

  // Measures, sizes the block and carves. A layout that asks for nothing releases the block and
  // leaves base null (its arrays are then null as well).
  template <class Layout>
  void allocate(Layout&& layout) {
    cursor = 0;
    layout(*this);
    size_t total = cursor;
    if (total > 0) {
      base = alignedReallocImpl(base, total, blockAlignment);
    } else {
      release();
    }
    cursor = reinterpret_cast<uintptr_t>(base);
    layout(*this);
  }

  void release() {
    freeAligned(base, blockAlignment);
    base = nullptr;
    cursor = 0;
  }
};

}  // namespace zorbel
