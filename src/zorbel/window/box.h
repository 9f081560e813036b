// zorbel.window.box: Box, the integer rectangle in pixels.
//
// The window interfaces report dirty areas with it, the drawing primitives, images and mipmaps
// take their areas in it, and the GUI core builds its lists of areas to redraw from it
// (zorbel/gui/boxlist.h). It lives here, in the lowest library that uses it.
#pragma once

#include <cstdint>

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

}  // namespace zorbel
