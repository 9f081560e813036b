#include "zorbel/canvas/ellipticalblit.h"

#include <cmath>

#include "zorbel/canvas/blitrow.h"

namespace zorbel {

template <WindingRule rule>
void EllipticalBlit::color_blit(uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1, int xLimit,
                                int y) {
  const float dy = float(y) - this->y0;
  const float u0 = dy * yStep1;
  const float v0 = dy * yStep2;
  const float originX = this->x0;
  const float stepU = xStep1;
  const float stepV = xStep2;
  auto position = [=](int x) {
    const float dx = float(x) - originX;
    const float u = dx * stepU + u0;
    const float v = dx * stepV + v0;
    return std::sqrt(u * u + v * v);
  };
  blit::GradientPainter<rule, decltype(position)> painter{gradient->getLookup().data(), position};
  blit::walkRow<rule>(painter, destRow, deltas, mask, x0, x1, xLimit);
}

void doBlit_EllipticalBlit_NonZero(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0,
                                   int x1, int xLimit, int y) {
  static_cast<EllipticalBlit*>(userData)->color_blit<WindingRule::NonZero>(destRow, deltas, mask, x0, x1, xLimit, y);
}

void doBlit_EllipticalBlit_EvenOdd(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0,
                                   int x1, int xLimit, int y) {
  static_cast<EllipticalBlit*>(userData)->color_blit<WindingRule::EvenOdd>(destRow, deltas, mask, x0, x1, xLimit, y);
}

}  // namespace zorbel
