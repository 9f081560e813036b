// timSort: a stable merge sort that allocates only through the program's own allocator. The
// editor orders its elements by z-order with it each time the draw lists are rebuilt, the font
// rasterizer the edges of a glyph outline.
//
// Runs of at least minrun (32..64) elements are found or made with binary insertion, kept on a
// stack of 64 runs whose lengths shrink faster than Fibonacci numbers, and merged through a
// scratch Vec that the caller keeps between calls (grown when needed, never shrunk). Arrays under
// 64 elements are sorted by binary insertion without touching the scratch. No galloping mode.
// comparison(a, b) returns < 0, 0 or > 0; equal elements keep their order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "zorbel/core/vec.h"

namespace zorbel {

// Shortest run length for an array of n elements: n's top 6 bits, plus one when any lower bit
// is set, so that n / minrun is a power of two or just below one.
constexpr size_t timSortMinRun(size_t n) {
  int bits = 64 - std::countl_zero(static_cast<uint64_t>(n));
  int shift = bits - 6 > 0 ? bits - 6 : 0;
  size_t lowMask = (size_t(1) << shift) - 1;
  return (n >> shift) + ((n & lowMask) != 0 ? 1 : 0);
}

struct tim_sort_run_t {
  size_t start;
  size_t length;
};

namespace detail {

template <class T, class Compare>
size_t binaryInsertionFind(const T* a, const T& x, size_t size, Compare& compare) {
  if (compare(x, a[0]) < 0) return 0;
  // First position whose element is greater than x: just after the last one not greater.
  size_t low = 0;
  size_t high = size;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (compare(a[middle], x) > 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

// Extends the sorted prefix a[0..start) to a[0..size).
template <class T, class Compare>
void binaryInsertionSortFrom(T* a, size_t start, size_t size, Compare& compare) {
  for (size_t i = start < 1 ? 1 : start; i < size; ++i) {
    if (compare(a[i - 1], a[i]) <= 0) continue;
    T x = a[i];
    size_t location = binaryInsertionFind(a, x, i, compare);
    std::memmove(static_cast<void*>(a + location + 1), a + location, (i - location) * sizeof(T));
    a[location] = x;
  }
}

// Length of the run starting at curr; a strictly descending run is reversed in place. The scan
// stops before the last element of the array.
template <class T, class Compare>
size_t countRun(T* a, size_t curr, size_t size, Compare& compare) {
  if (size - curr == 1) return 1;
  if (curr >= size - 2) {
    if (compare(a[size - 2], a[size - 1]) > 0) std::swap(a[size - 2], a[size - 1]);
    return 2;
  }
  size_t next = curr + 2;
  if (compare(a[curr], a[curr + 1]) <= 0) {
    while (next != size - 1 && compare(a[next - 1], a[next]) <= 0) ++next;
    return next - curr;
  }
  while (next != size - 1 && compare(a[next - 1], a[next]) > 0) ++next;
  for (size_t i = curr, j = next - 1; i < j; ++i, --j) std::swap(a[i], a[j]);
  return next - curr;
}

template <class T, class Compare>
void mergeRuns(T* a, const tim_sort_run_t* stack, size_t top, Vec<T>& scratch, Compare& compare) {
  const size_t lowerLength = stack[top - 2].length;
  const size_t upperLength = stack[top - 1].length;
  const size_t start = stack[top - 2].start;
  const size_t middle = start + lowerLength;
  const size_t end = middle + upperLength;
  const size_t smaller = lowerLength < upperLength ? lowerLength : upperLength;
  scratch.reserve(smaller);
  T* storage = scratch.data;

  if (lowerLength < upperLength) {
    // Forwards: ties take the lower run first.
    std::memcpy(static_cast<void*>(storage), a + start, lowerLength * sizeof(T));
    size_t i = 0, j = middle, k = start;
    while (i < lowerLength && j < end) {
      if (compare(storage[i], a[j]) > 0) {
        a[k++] = a[j++];
      } else {
        a[k++] = storage[i++];
      }
    }
    while (i < lowerLength) a[k++] = storage[i++];
  } else {
    // Backwards: ties keep the upper run's element last.
    std::memcpy(static_cast<void*>(storage), a + middle, upperLength * sizeof(T));
    size_t i = middle, j = upperLength, k = end;
    while (i > start && j > 0) {
      if (compare(a[i - 1], storage[j - 1]) > 0) {
        a[--k] = a[--i];
      } else {
        a[--k] = storage[--j];
      }
    }
    while (j > 0) a[--k] = storage[--j];
  }
}

inline bool runStackHoldsInvariant(const tim_sort_run_t* stack, size_t top) {
  if (top < 2) return true;
  if (top == 2) return stack[0].length > stack[1].length;
  size_t a = stack[top - 3].length, b = stack[top - 2].length, c = stack[top - 1].length;
  return b > c && a > b + c;
}

// Merges runs until the stack shrinks fast enough again; returns the new stack height.
template <class T, class Compare>
size_t collapseRuns(T* a, tim_sort_run_t* stack, size_t top, size_t size, Vec<T>& scratch, Compare& compare) {
  while (top > 1) {
    if (top == 2) {
      if (stack[0].length + stack[1].length == size || stack[0].length <= stack[1].length) {
        mergeRuns(a, stack, 2, scratch, compare);
        stack[0].length += stack[1].length;
        --top;
      }
      break;
    }
    size_t b = stack[top - 3].length, c = stack[top - 2].length, d = stack[top - 1].length;
    bool abc = top >= 4 && stack[top - 4].length <= b + c;
    bool bcd = b <= c + d || abc;
    bool cd = c <= d;
    if (!bcd && !cd) break;
    if (bcd && !cd) {
      mergeRuns(a, stack, top - 1, scratch, compare);  // B and C
      stack[top - 3].length += c;
      stack[top - 2] = stack[top - 1];
    } else {
      mergeRuns(a, stack, top, scratch, compare);  // C and D
      stack[top - 2].length += d;
    }
    --top;
  }
  return top;
}

}  // namespace detail

// Sorts array in place, ascending and stable. may allocate (the scratch grows when a merge
// needs more room than it has).
template <class T, class Compare>
void timSort(std::type_identity_t<std::span<T>> array, Vec<T>& scratch, Compare&& comparison) {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved as plain data");
  T* a = array.data();
  const size_t size = array.size();
  if (size < 2) return;
  if (size < 64) {
    detail::binaryInsertionSortFrom(a, 1, size, comparison);
    return;
  }

  const size_t minrun = timSortMinRun(size);
  tim_sort_run_t stack[64];
  size_t top = 0;
  size_t curr = 0;
  for (;;) {
    if (!detail::runStackHoldsInvariant(stack, top)) {
      top = detail::collapseRuns(a, stack, top, size, scratch, comparison);
      continue;
    }
    size_t length = detail::countRun(a, curr, size, comparison);
    size_t run = size - curr < minrun ? size - curr : minrun;
    if (run > length) {
      detail::binaryInsertionSortFrom(a + curr, length, run, comparison);
      length = run;
    }
    stack[top].start = curr;
    stack[top].length = length;
    ++top;
    curr += length;
    if (curr == size) {
      while (top > 1) {
        detail::mergeRuns(a, stack, top, scratch, comparison);
        stack[top - 2].length += stack[top - 1].length;
        --top;
      }
      return;
    }
  }
}

}  // namespace zorbel
