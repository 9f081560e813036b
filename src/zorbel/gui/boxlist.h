// zorbel.gui.boxlist: integer rectangles.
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
};

inline bool operator==(const Box& a, const Box& b) {
  return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
}
inline bool operator!=(const Box& a, const Box& b) { return !(a == b); }

}  // namespace zorbel
