#include "zorbel/gui/boxlist.h"

#include "zorbel/core/check.h"

namespace zorbel {

namespace {

// Appends the parts of r outside i (i non-empty, inside r): the band above i, the pieces left
// and right of it, the band below, each only when it covers a pixel.
void appendPiecesAround(const Box& r, const Box& i, Vec<Box>& into) {
  const Box top{r.minX, r.minY, r.maxX, i.minY};
  const Box left{r.minX, i.minY, i.minX, i.maxY};
  const Box right{i.maxX, i.minY, r.maxX, i.maxY};
  const Box bottom{r.minX, i.maxY, r.maxX, r.maxY};
  if (!top.empty()) into.append(top);
  if (!left.empty()) into.append(left);
  if (!right.empty()) into.append(right);
  if (!bottom.empty()) into.append(bottom);
}

// Removes element i by moving the last one into its place.
void removeSwappingLast(Vec<Box>& list, size_t i) {
  list[i] = list[list.length - 1];
  list.removeLast();
}

}  // namespace

DirtyRectList::DirtyRectList() { mutex.lazyThreadSafeInitialization(); }

void DirtyRectList::addRect(Box rect) {
  if (rect.empty()) return;
  ScopedLock lock(mutex);
  size_t i = 0;
  while (i < rects.length) {
    const Box r = rects[i];
    if (r.contains(rect)) return;  // already covered: nothing to add
    if (rect.contains(r)) {
      removeSwappingLast(rects, i);
      continue;  // slot i holds another rectangle now
    }
    const Box common = r.intersection(rect);
    if (common.empty()) {
      ++i;
      continue;
    }
    // Cut r around the new area. The pieces lie outside rect, so the walk passes over them.
    removeSwappingLast(rects, i);
    appendPiecesAround(r, common, rects);
  }
  rects.append(rect);
}

void DirtyRectList::pullAllRectangles(Vec<Box>& into) {
  ScopedLock lock(mutex);
  for (const Box& r : rects) into.append(r);
  rects.clearKeepingCapacity();
}

void removeOverlappingAreas(Vec<Box>& boxes, Vec<Box>& filtered) {
  size_t i = 0;
  while (i < boxes.length) {
    const Box a = boxes[i];
    ++i;
    if (a.empty()) continue;
    // The first later box that overlaps a; later boxes inside a are dropped on the way.
    bool overlapped = false;
    Box b;
    size_t j = i;
    while (j < boxes.length) {
      b = boxes[j];
      if (a.intersection(b).empty()) {
        ++j;
        continue;
      }
      if (a.contains(b)) {
        removeSwappingLast(boxes, j);
        continue;
      }
      overlapped = true;
      break;
    }
    if (!overlapped) {
      filtered.append(a);
    } else if (!b.contains(a)) {
      // Only the parts of a outside b remain to be placed; b comes later.
      appendPiecesAround(a, a.intersection(b), boxes);
    }
  }
}

void tileAreas(std::span<const Box> areas, int maxWidth, int maxHeight, Vec<Box>& tiles) {
  ZB_ASSERT(maxWidth > 0 && maxHeight > 0);
  if (maxWidth <= 0 || maxHeight <= 0) return;
  for (const Box& area : areas) {
    if (area.empty()) continue;
    const int64_t w = int64_t(area.maxX) - area.minX;
    const int64_t h = int64_t(area.maxY) - area.minY;
    const int64_t columns = (w + maxWidth - 1) / maxWidth;
    const int64_t rows = (h + maxHeight - 1) / maxHeight;
    for (int64_t r = 0; r < rows; ++r) {
      const int64_t y0 = r * maxHeight, y1 = (r + 1) * maxHeight < h ? (r + 1) * maxHeight : h;
      for (int64_t c = 0; c < columns; ++c) {
        const int64_t x0 = c * maxWidth, x1 = (c + 1) * maxWidth < w ? (c + 1) * maxWidth : w;
        tiles.append(Box{int32_t(area.minX + x0), int32_t(area.minY + y0), int32_t(area.minX + x1),
                         int32_t(area.minY + y1)});
      }
    }
  }
}

}  // namespace zorbel
