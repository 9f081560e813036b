// zorbel.gui.boxlist: the lists of areas to redraw, made of integer rectangles.
//
// Elements report what must be redrawn by adding rectangles to a DirtyRectList of their context
// (any thread: widgets on the window thread, parameter listeners on host threads); the editor
// root pulls the lists once per frame, makes its own lists disjoint with removeOverlappingAreas
// and cuts the areas to composite into tiles with tileAreas.
//
// A box with min >= max on either axis covers no pixel: every operation here treats such a box,
// also an inverted one (a negative width), as empty and never lists it or a piece of it. Box
// itself comes from the window library's zorbel/window/box.h; including this header names it too.
#pragma once

#include <cstdint>
#include <span>

#include "zorbel/core/sync.h"
#include "zorbel/core/vec.h"
#include "zorbel/window/box.h"

namespace zorbel {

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
