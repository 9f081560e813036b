// zorbel.canvas.linearblit: filling with a linear gradient.
//
// The table position of pixel (x, y) (its top-left corner) is
// t = (x - x0) * xStep + (y - y0) * yStep: 0 at the start point, 256 at the end point; beyond
// the ends the end colours continue. Every covered pixel uses the pixel blend with its own
// table colour (blitrow.h).
#pragma once

#include <cstdint>

#include "zorbel/canvas/gradient.h"
#include "zorbel/canvas/rasterizer.h"

namespace zorbel {

struct LinearBlit {
  Gradient* gradient;
  float x0, y0;
  float xStep, yStep;

  template <WindingRule rule>
  void linear_blit(uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1, int xStart, int xLimit,
                   int32_t carry, int y);
};

void doBlit_LinearBlit_NonZero(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                               int xStart, int xLimit, int32_t carry, int y);
void doBlit_LinearBlit_EvenOdd(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                               int xStart, int xLimit, int32_t carry, int y);

}  // namespace zorbel
