#include "zorbel/canvas/colorblit.h"

#include "zorbel/canvas/blitrow.h"

namespace zorbel {

namespace {

template <WindingRule rule>
struct ColorPainter {
  uint32_t color;
  uint32_t alpha;

  void run(uint32_t* dest, int xa, int xb, int32_t s) const {
    const uint32_t coverage = blit::runCoverage<rule>(s);
    if (coverage <= 255) return;
    if (alpha == 255 && coverage >= 65281) {
      for (int x = xa; x < xb; ++x) dest[x] = color;
      return;
    }
    const uint32_t a = blit::blendFactor(coverage, alpha);
    for (int x = xa; x < xb; ++x) dest[x] = blit::blendRun(dest[x], color, a);
  }
  void pixel(uint32_t* dest, int x, uint32_t coverage) const {
    if (coverage != 0) dest[x] = blit::blendPixel(dest[x], color, coverage);
  }
};

}  // namespace

template <WindingRule rule>
void ColorBlit::color_blit(uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1, int xLimit, int) {
  ColorPainter<rule> painter{color, color >> 24};
  blit::walkRow<rule>(painter, destRow, deltas, mask, x0, x1, xLimit);
}

void doBlit_ColorBlit_NonZero(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                              int xLimit, int y) {
  static_cast<ColorBlit*>(userData)->color_blit<WindingRule::NonZero>(destRow, deltas, mask, x0, x1, xLimit, y);
}

void doBlit_ColorBlit_EvenOdd(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                              int xLimit, int y) {
  static_cast<ColorBlit*>(userData)->color_blit<WindingRule::EvenOdd>(destRow, deltas, mask, x0, x1, xLimit, y);
}

}  // namespace zorbel
