#include "zorbel/canvas/linearblit.h"

#include "zorbel/canvas/blitrow.h"

namespace zorbel {

template <WindingRule rule>
void LinearBlit::linear_blit(uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1, int xLimit,
                             int y) {
  // Stops added after fillStyle but before fill count: the table is looked up per row.
  const float rowPart = (float(y) - this->y0) * yStep;
  const float originX = this->x0;
  const float stepX = xStep;
  auto position = [=](int x) { return (float(x) - originX) * stepX + rowPart; };
  blit::GradientPainter<rule, decltype(position)> painter{gradient->getLookup().data(), position};
  blit::walkRow<rule>(painter, destRow, deltas, mask, x0, x1, xLimit);
}

void doBlit_LinearBlit_NonZero(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                               int xLimit, int y) {
  static_cast<LinearBlit*>(userData)->linear_blit<WindingRule::NonZero>(destRow, deltas, mask, x0, x1, xLimit, y);
}

void doBlit_LinearBlit_EvenOdd(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                               int xLimit, int y) {
  static_cast<LinearBlit*>(userData)->linear_blit<WindingRule::EvenOdd>(destRow, deltas, mask, x0, x1, xLimit, y);
}

}  // namespace zorbel
