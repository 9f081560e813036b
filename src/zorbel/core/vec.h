// zorbel.core.vec: the growable array of the program.
//
// Growth rule (shared by every growable array, also those written out by hand): when n elements
// must be held and the array is full, the capacity becomes 3·n while n elements take at most
// 4096 bytes, else n + n/2 + n/8. Small arrays reach their working size in few steps; large ones
// grow by about 62.5 % to waste less memory.
//
// clearKeepingCapacity keeps the block, so arrays emptied every audio block never allocate again.
// Not thread-safe: one owner and thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "zorbel/core/alloc.h"

namespace zorbel {

// Capacity after growing an array of elementSize-byte elements that must hold n.
constexpr size_t vecGrownCapacity(size_t n, size_t elementSize) {
  if (n <= 4096 / elementSize) return 3 * n;
  return n + n / 2 + n / 8;
}

template <class T>
class Vec {
 public:
  size_t length = 0;
  T* data = nullptr;
  size_t capacity = 0;
  size_t alignment = 1;  // 1: the plain C allocator; else a power of two for alignedReallocImpl

  Vec() = default;
  explicit Vec(size_t blockAlignment) : alignment(blockAlignment) {}
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  Vec(Vec&& other) noexcept
      : length(other.length), data(other.data), capacity(other.capacity), alignment(other.alignment) {
    other.length = 0;
    other.data = nullptr;
    other.capacity = 0;
  }
  Vec& operator=(Vec&& other) noexcept {
    if (this != &other) {
      destroy();
      length = std::exchange(other.length, 0);
      data = std::exchange(other.data, nullptr);
      capacity = std::exchange(other.capacity, 0);
      alignment = other.alignment;
    }
    return *this;
  }
  ~Vec() { destroy(); }

  // [audio-thread] safe once the capacity suffices; else may allocate (growth rule above).
  void append(const T& value) {
    if (length + 1 > capacity) {
      // value may live inside this array: copy it before the block moves
      T copy(value);
      setCapacity(vecGrownCapacity(length + 1, sizeof(T)));
      ::new (data + length) T(std::move(copy));
    } else {
      ::new (data + length) T(value);
    }
    ++length;
  }
  void append(T&& value) {
    if (length + 1 > capacity) {
      T moved(std::move(value));
      setCapacity(vecGrownCapacity(length + 1, sizeof(T)));
      ::new (data + length) T(std::move(moved));
    } else {
      ::new (data + length) T(std::move(value));
    }
    ++length;
  }

  // Room for at least `count` elements; grows to exactly `count`. may allocate
  void reserve(size_t count) {
    if (count > capacity) setCapacity(count);
  }

  // Sets the length; new elements are value-initialised (zero for plain data). may allocate
  void resize(size_t count) {
    reserve(count);
    for (size_t i = length; i < count; ++i) ::new (data + i) T();
    destroyRange(count, length);
    length = count;
  }

  void removeLast() {
    --length;
    data[length].~T();
  }

  void clearKeepingCapacity() {
    destroyRange(0, length);
    length = 0;
  }

  // Frees the block; the array is empty with no capacity afterwards.
  void destroy() {
    destroyRange(0, length);
    freeAligned(data, alignment);
    data = nullptr;
    length = 0;
    capacity = 0;
  }

  T& operator[](size_t i) { return data[i]; }
  const T& operator[](size_t i) const { return data[i]; }
  T* begin() { return data; }
  T* end() { return data + length; }
  const T* begin() const { return data; }
  const T* end() const { return data + length; }
  size_t size() const { return length; }
  bool empty() const { return length == 0; }
  T& back() { return data[length - 1]; }
  std::span<T> view() { return {data, length}; }
  std::span<const T> view() const { return {data, length}; }

 private:
  void destroyRange(size_t from, size_t to) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (size_t i = from; i < to; ++i) data[i].~T();
    }
  }

  void setCapacity(size_t count) {
    size_t bytes = checkedArrayBytes(count, sizeof(T));
    // Over-aligned element types need an aligned block even when none was asked for.
    if (data == nullptr && alignof(T) > alignof(std::max_align_t) && alignment < alignof(T)) alignment = alignof(T);
    if constexpr (std::is_trivially_copyable_v<T>) {
      void* grown = alignedReallocImpl(data, bytes, alignment);
      // A failed plain reallocation is out of memory like every other allocation.
      if (grown == nullptr && bytes != 0) fatalOutOfMemory(bytes);
      data = static_cast<T*>(grown);
    } else {
      T* fresh = static_cast<T*>(alignedReallocImpl(nullptr, bytes, alignment));
      if (fresh == nullptr && bytes != 0) fatalOutOfMemory(bytes);
      for (size_t i = 0; i < length; ++i) {
        ::new (fresh + i) T(std::move(data[i]));
        data[i].~T();
      }
      freeAligned(data, alignment);
      data = fresh;
    }
    capacity = count;
  }
};

}  // namespace zorbel
