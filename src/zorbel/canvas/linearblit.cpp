/*
 * Paints one row with a linear gradient. The doBlit entry points cast their user data to
 * LinearBlit and choose the winding rule. linear_blit evaluates t = (x - x0) * xStep + (y - y0) *
 * yStep four columns at a time and passes those positions to a blit::GradientPainter that walkRow
 * drives across the row.
 */
#include "zorbel/canvas/linearblit.h"

#include "zorbel/canvas/blitrow.h"

namespace zorbel {

template <WindingRule rule>
void LinearBlit::linear_blit(uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1, int xStart, int xLimit,
                             int32_t carry, int y) {
  // Stops added after fillStyle but before fill count: the table is looked up per row.
  const __m128 origin = _mm_set1_ps(this->x0);
  const __m128 step = _mm_set1_ps(xStep);
  // The row term is fixed for the whole row. For example, with x0 = y0 = 0, xStep = 2.56 and yStep
  // = 0, column 50 lands at table position 128.
  const __m128 rowPart = _mm_set1_ps((float(y) - this->y0) * yStep);
  // The lambda captures the four-lane constants by value, so each call only adds the column term.
  auto positions = [=](int x) {
    return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(blit::fourColumns(x), origin), step), rowPart);
  };
  blit::GradientPainter<rule, decltype(positions)> painter{gradient->getLookup().data(), positions};
  blit::walkRow<rule>(painter, destRow, deltas, mask, x0, x1, xStart, xLimit, carry);
}

void doBlit_LinearBlit_NonZero(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                               int xStart, int xLimit, int32_t carry, int y) {
  static_cast<LinearBlit*>(userData)->linear_blit<WindingRule::NonZero>(destRow, deltas, mask, x0, x1, xStart, xLimit,
                                                                        carry, y);
}

void doBlit_LinearBlit_EvenOdd(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                               int xStart, int xLimit, int32_t carry, int y) {
  static_cast<LinearBlit*>(userData)->linear_blit<WindingRule::EvenOdd>(destRow, deltas, mask, x0, x1, xStart, xLimit,
                                                                        carry, y);
}

}  // namespace zorbel
