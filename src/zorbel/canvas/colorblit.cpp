/*
 * Fills rows of the rasterizer's deltas with one colour. Each doBlit entry point casts its user
 * data back to a ColorBlit and runs color_blit for its winding rule. color_blit builds a
 * ColorPainter and hands it to blit::walkRow. walkRow calls run for stretches of equal coverage
 * and group for four-pixel groups beside edges, which carry one coverage value per pixel.
 */
#include "zorbel/canvas/colorblit.h"

#include <algorithm>

#include "zorbel/canvas/blitrow.h"

namespace zorbel {

namespace {

template <WindingRule rule>
struct ColorPainter {
  uint32_t color;
  // The colour's alpha byte, taken from bits 24 to 31 of color by color_blit.
  uint32_t alpha;

  void run(uint32_t* dest, int xa, int xb, int32_t s) const {
    const uint32_t coverage = blit::runCoverage<rule>(s);
    // Coverage of at most 255 out of 65535 leaves the pixels unchanged.
    if (coverage <= 255) return;
    // Only an opaque colour at full coverage may overwrite pixels without blending.
    if (alpha == 255 && coverage >= 65281) {
      std::fill(dest + xa, dest + xb, color);
      return;
    }
    blit::blendRun(dest + xa, xb - xa, color, blit::blendFactor(coverage, alpha));
  }
  void group(uint32_t* dest, int x, const uint32_t coverage[4], int first, int count) const {
    const uint32_t colors[4] = {color, color, color, color};
    uint32_t factors[4];
    for (int i = 0; i < 4; ++i) factors[i] = blit::blendFactor(coverage[i], alpha);
    // Groups that start at their first pixel use the plain blend; the others use the variant given
    // the first pixel's offset.
    if (first == 0) {
      blit::blendPixels(dest + x, colors, factors, count);
    } else {
      blit::blendPixelsFrom(dest + x, colors, factors, first, count);
    }
  }
};

}  // namespace

template <WindingRule rule>
void ColorBlit::color_blit(uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1, int xStart, int xLimit,
                           int32_t carry, int) {
  // The row index y is ignored because a single colour is the same on every row.
  ColorPainter<rule> painter{color, color >> 24};
  blit::walkRow<rule>(painter, destRow, deltas, mask, x0, x1, xStart, xLimit, carry);
}

void doBlit_ColorBlit_NonZero(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                              int xStart, int xLimit, int32_t carry, int y) {
  static_cast<ColorBlit*>(userData)->color_blit<WindingRule::NonZero>(destRow, deltas, mask, x0, x1, xStart, xLimit,
                                                                      carry, y);
}

void doBlit_ColorBlit_EvenOdd(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                              int xStart, int xLimit, int32_t carry, int y) {
  static_cast<ColorBlit*>(userData)->color_blit<WindingRule::EvenOdd>(destRow, deltas, mask, x0, x1, xStart, xLimit,
                                                                      carry, y);
}

}  // namespace zorbel
