// zorbel.canvas.colorblit: filling with one colour.
//
// A run of fully covered pixels under an opaque colour is a plain store; other runs use the run
// blend and the pixels next to edges the pixel blend (blitrow.h gives both formulas). Runs whose
// coverage is at most 255 of 65535 are left alone.
#pragma once

#include <cstdint>

#include "zorbel/canvas/rasterizer.h"

namespace zorbel {

struct ColorBlit {
  uint32_t color;  // packed RGBA, red in the low byte

  template <WindingRule rule>
  void color_blit(uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1, int xStart, int xLimit,
                  int32_t carry, int y);
};

// Blitter.doBlit for ColorBlit data. [any thread]: the caller's canvas only
void doBlit_ColorBlit_NonZero(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                              int xStart, int xLimit, int32_t carry, int y);
void doBlit_ColorBlit_EvenOdd(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                              int xStart, int xLimit, int32_t carry, int y);

}  // namespace zorbel
