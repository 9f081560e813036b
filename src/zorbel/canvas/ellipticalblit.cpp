/*
 * Paints one row with an elliptical gradient. The doBlit entry points cast their user data to
 * EllipticalBlit and choose the winding rule. color_blit then computes each pixel's table position
 * as the length of (u, v), four columns at a time, and passes those positions to a
 * blit::GradientPainter that walkRow drives across the row.
 */
#include "zorbel/canvas/ellipticalblit.h"

#include "zorbel/canvas/blitrow.h"

namespace zorbel {

template <WindingRule rule>
void EllipticalBlit::color_blit(uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1, int xStart,
                                int xLimit, int32_t carry, int y) {
  // The terms dy * yStep1 and dy * yStep2 are fixed for the row, so only the column term changes
  // per pixel. For example, with x0 = y0 = 0, xStep1 = yStep2 = 1 and the other steps 0, pixel (3,
  // 4) gets sqrt(9 + 16) = 5.
  const float dy = float(y) - this->y0;
  const __m128 u0 = _mm_set1_ps(dy * yStep1);
  const __m128 v0 = _mm_set1_ps(dy * yStep2);
  const __m128 origin = _mm_set1_ps(this->x0);
  const __m128 stepU = _mm_set1_ps(xStep1);
  const __m128 stepV = _mm_set1_ps(xStep2);
  auto positions = [=](int x) {
    const __m128 dx = _mm_sub_ps(blit::fourColumns(x), origin);
    const __m128 u = _mm_add_ps(_mm_mul_ps(dx, stepU), u0);
    const __m128 v = _mm_add_ps(_mm_mul_ps(dx, stepV), v0);
    return _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(u, u), _mm_mul_ps(v, v)));
  };
  // getLookup rebuilds the table here if the stops changed, so stops added after fillStyle still
  // apply.
  blit::GradientPainter<rule, decltype(positions)> painter{gradient->getLookup().data(), positions};
  blit::walkRow<rule>(painter, destRow, deltas, mask, x0, x1, xStart, xLimit, carry);
}

void doBlit_EllipticalBlit_NonZero(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                                   int xStart, int xLimit, int32_t carry, int y) {
  static_cast<EllipticalBlit*>(userData)->color_blit<WindingRule::NonZero>(destRow, deltas, mask, x0, x1, xStart,
                                                                           xLimit, carry, y);
}

void doBlit_EllipticalBlit_EvenOdd(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                                   int xStart, int xLimit, int32_t carry, int y) {
  static_cast<EllipticalBlit*>(userData)->color_blit<WindingRule::EvenOdd>(destRow, deltas, mask, x0, x1, xStart,
                                                                           xLimit, carry, y);
}

}  // namespace zorbel
