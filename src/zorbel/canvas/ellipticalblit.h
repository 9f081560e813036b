// zorbel.canvas.ellipticalblit: filling with an elliptical gradient.
//
// With u = (x - x0) * xStep1 + (y - y0) * yStep1 and v = (x - x0) * xStep2 + (y - y0) * yStep2
// (the pixel's position along the two axes), the table position is sqrt(u^2 + v^2): 0 at the
// centre, 256 on the ellipse through the axis ends, the last colour beyond it.
#pragma once

#include <cstdint>

#include "zorbel/canvas/gradient.h"
#include "zorbel/canvas/rasterizer.h"

namespace zorbel {

struct EllipticalBlit {
  Gradient* gradient;
  float x0, y0;
  float xStep1, yStep1;  // first axis
  float xStep2, yStep2;  // second axis

  template <WindingRule rule>
  void color_blit(uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1, int xStart, int xLimit,
                  int32_t carry, int y);
};

void doBlit_EllipticalBlit_NonZero(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                                   int xStart, int xLimit, int32_t carry, int y);
void doBlit_EllipticalBlit_EvenOdd(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                                   int xStart, int xLimit, int32_t carry, int y);

}  // namespace zorbel
