#include "zorbel/graphics/mipmap.h"

namespace zorbel {

namespace mipmap_detail {

void boxAlphaCovIntoPremulScalar(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel,
                                 Box updateRect) {
  // In single precision, with 1/255 as this constant, so that every build gives the same bytes.
  constexpr float k = 0.003921569f;
  const Box r = clipToLevel(thisLevel, updateRect);
  for (int32_t y = r.minY; y < r.maxY; ++y) {
    const RGBA* a = previousLevel.row(2 * y);
    const RGBA* b = previousLevel.row(2 * y + 1);
    RGBA* d = thisLevel.row(y);
    for (int32_t x = r.minX; x < r.maxX; ++x) {
      const RGBA p[4] = {a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]};
      float sr = 0, sg = 0, sb = 0, sa = 0;
      for (const RGBA& q : p) {
        const float alpha = float(q.a) * k;
        const float cr = float(q.r) * k, cg = float(q.g) * k, cb = float(q.b) * k;
        sr += cr * cr * alpha;
        sg += cg * cg * alpha;
        sb += cb * cb * alpha;
        sa += alpha;
      }
      auto toByte = [](float sum) { return uint8_t(std::trunc(0.25f * sum * 255.0f + 0.5f)); };
      d[x] = RGBA{toByte(sr), toByte(sg), toByte(sb), toByte(sa)};
    }
  }
}

}  // namespace mipmap_detail

void generateLevelBoxRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel, Box updateRect) {
  mipmap_detail::boxScalar(thisLevel, previousLevel, updateRect);
}

void generateLevelBoxAlphaCovIntoPremulRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel,
                                            Box updateRect) {
  mipmap_detail::boxAlphaCovIntoPremulScalar(thisLevel, previousLevel, updateRect);
}

void generateLevelCubicRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel, Box updateRect) {
  mipmap_detail::cubicScalar(thisLevel, previousLevel, updateRect);
}

void generateLevelCubicL16(OwnedImage<L16>& thisLevel, const OwnedImage<L16>& previousLevel, Box updateRect) {
  mipmap_detail::cubicScalar(thisLevel, previousLevel, updateRect);
}

template class Mipmap<RGBA>;
template class Mipmap<L16>;
template class Mipmap<RGBA16>;

}  // namespace zorbel
