// zorbel.gui.boxlist: integer rectangles and the lists of areas to redraw.
//
// Elements report what must be redrawn by adding rectangles to a DirtyRectList of their context
// (any thread: widgets on the window thread, parameter listeners on host threads); the editor
// root pulls the lists once per frame, makes its own lists disjoint with removeOverlappingAreas
// and cuts the areas to composite into tiles with tileAreas.
//
// A box with min >= max on either axis covers no pixel: every operation here treats such a box,
// also an inverted one (a negative width), as empty and never lists it or a piece of it.
#pragma once

#include <cstdint>
#include <span>

#include "zorbel/core/sync.h"
#include "zorbel/core/vec.h"

namespace zorbel {

// A rectangle in pixels, max exclusive. Empty when it covers no pixel (min >= max on either axis).
struct Box {
  int32_t minX = 0;
  int32_t minY = 0;
  int32_t maxX = 0;
  int32_t maxY = 0;

  int32_t width() const { return maxX - minX; }
  int32_t height() const { return maxY - minY; }
  bool empty() const { return minX >= maxX || minY >= maxY; }

  // The intersection used throughout the editor: this box when it is empty, else `other` when
  // that is empty, else the common part (max of the minima, min of the maxima), each maximum
  // raised to its minimum where it would fall below it, so the result is empty, not inverted.
  Box intersection(const Box& other) const {
    if (empty()) return *this;
    if (other.empty()) return other;
    Box r{minX > other.minX ? minX : other.minX, minY > other.minY ? minY : other.minY,
          maxX < other.maxX ? maxX : other.maxX, maxY < other.maxY ? maxY : other.maxY};
    if (r.maxX < r.minX) r.maxX = r.minX;
    if (r.maxY < r.minY) r.maxY = r.minY;
    return r;
  }

  // Whether every pixel of `inner` lies in this box (by the coordinates, as the list algorithms
  // compare them).
  bool contains(const Box& inner) const {
    return minX <= inner.minX && inner.maxX <= maxX && minY <= inner.minY && inner.maxY <= maxY;
  }

  Box translated(int32_t dx, int32_t dy) const { return Box{minX + dx, minY + dy, maxX + dx, maxY + dy}; }
};

inline bool operator==(const Box& a, const Box& b) {
  return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
}
inline bool operator!=(const Box& a, const Box& b) { return !(a == b); }

// A list of pairwise disjoint, non-empty rectangles that grows as areas are added, under its own
// lock. Adding an area never lists a pixel twice: an area already covered is dropped, listed
// rectangles it covers are removed and those it overlaps are cut around it. The list keeps its
// capacity, so adding and pulling stop allocating once it has grown.
class DirtyRectList {
 public:
  // Creates the mutex. may allocate
  DirtyRectList();
  DirtyRectList(const DirtyRectList&) = delete;
  DirtyRectList& operator=(const DirtyRectList&) = delete;

  // Adds an area; an empty one is ignored without taking the lock. [any thread] locks: mutex.
  // may allocate (until the list has grown)
  void addRect(Box rect);

  // Appends every listed rectangle, in order, to `into` and empties the list. Pulling into a
  // list that is being iterated elsewhere is the caller's business. [any thread] locks: mutex.
  // may allocate (`into` grows)
  void pullAllRectangles(Vec<Box>& into);

  Vec<Box> rects;  // guarded by mutex
  UncheckedMutex mutex;
};

// Appends to `filtered` pairwise disjoint, non-empty rectangles whose union is the union of the
// non-empty rectangles of `boxes`. `boxes` is the work list: pieces are appended to it and
// rectangles moved inside it, so it is left changed. may allocate
void removeOverlappingAreas(Vec<Box>& boxes, Vec<Box>& filtered);

// Appends to `tiles` every area cut into tiles of at most maxWidth x maxHeight: row by row from
// the top, left to right in a row. Empty areas give nothing. maxWidth and maxHeight must be
// positive (debug builds end the process otherwise; release builds append nothing). may allocate
void tileAreas(std::span<const Box> areas, int maxWidth, int maxHeight, Vec<Box>& tiles);

}  // namespace zorbel
