// zorbel.graphics.draw: the small rasterising routines with which widgets paint their colour
// (RGBA) and depth (L16) maps: anti-aliased rectangles with fractional edges, plain rectangle
// fills, soft discs, ring sectors and linear depth gradients.
//
// Coordinates are pixels, pixel (x, y) covering [x, x + 1) x [y, y + 1); rectangles may be
// given with their corners in any order. Every routine clips to its image (it writes nothing
// outside the view) and blends with integer arithmetic:
//   RGBA, each channel including alpha: out = ((src * a + dst * (255 - a)) * 32897) >> 23
//         (the same as dividing by 255, rounded down), a in 0..255;
//   L16:  out = (src * a + dst * (65535 - a)) / 65535, a in 0..65535 (unsigned arithmetic: the
//         product reaches 4294836225).
// A coverage c (0 to 1, already multiplied by the routine's global alpha) becomes
// a = trunc(c * 255 + 0.5) or trunc(c * 65535 + 0.5), clamped to the range, so an alpha a little
// above 1 paints fully. Zero opacity leaves a pixel as it was and full opacity writes the
// colour; how runs are written does not change any result.
//
// A call with a coordinate, radius, angle or alpha that is not finite draws nothing. Finite
// coordinates beyond +-2^24 pixels are clamped there (further than any image reaches).
//
// The routines are templates over the colour type; the instances that exist are those listed
// with each one. They keep no state: [any thread], each call on its own view.
#pragma once

#include <cstdint>
#include <span>

#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"
#include "zorbel/window/box.h"

namespace zorbel {

// The blend rules above for one pixel.
inline RGBA blendPixel(RGBA dst, RGBA src, uint32_t alpha) {
  const uint32_t inverse = 255 - alpha;
  auto channel = [&](uint32_t s, uint32_t d) { return uint8_t(((s * alpha + d * inverse) * 32897u) >> 23); };
  return RGBA{channel(src.r, dst.r), channel(src.g, dst.g), channel(src.b, dst.b), channel(src.a, dst.a)};
}
inline L16 blendPixel(L16 dst, L16 src, uint32_t alpha) {
  return L16{uint16_t((uint32_t(src.l) * alpha + uint32_t(dst.l) * (65535u - alpha)) / 65535u)};
}

// Anti-aliased rectangle [x1, x2) x [y1, y2) with fractional edges: interior pixels take the
// colour at globalAlpha, edge pixels at their coverage times globalAlpha; a rectangle whose
// left and right edges fall in one pixel column blends that column twice (once per edge), and
// the same for rows. globalAlpha 0 draws nothing. Instances: RGBA, L16.
template <class T>
void aaFillRectFloat(const ImageRef<T>& image, float x1, float y1, float x2, float y2, T color, float globalAlpha);

// Uniform blend of the integer rectangle [x1, x2) x [y1, y2) at alpha (1 writes the colour,
// 0 draws nothing). Instance: L16.
template <class T>
void fillRectFloat(const ImageRef<T>& image, int x1, int y1, int x2, int y2, T color, float alpha);

// Writes the colour to every pixel of [x1, x2) x [y1, y2). Instances: L16, RGBA.
template <class T>
void aaFillRect(const ImageRef<T>& image, int x1, int y1, int x2, int y2, T color);

// Soft disc around (cx, cy) over the pixels' corner points at distance d: alpha inside r1;
// between r1 and r2 the weight 1 - s^curvature with s = (d^2 - r1^2) / (r2^2 - r1^2); nothing
// from r2 on (with r1 = r2 only the inner disc). Instances: L16 with curvature 1.0 and 1.2.
template <float curvature, class T>
void aaSoftDisc(const ImageRef<T>& image, float cx, float cy, float r1, float r2, T color, float globalAlpha);

// Anti-aliased ring sector between radii r1 < r2 and angles a0 to a1 (radians, 0 pointing right,
// growing clockwise on screen; a1 below a0 wraps by 2 pi; equal angles draw nothing), measured
// at the pixels' corner points. Instance: RGBA.
template <class T>
void aaFillSector(const ImageRef<T>& image, float cx, float cy, float r1, float r2, float a0, float a1, T color);

// One sector of aaFillSectors.
template <class T>
struct RingSector {
  float a0, a1;
  T color;
};
// aaFillSector for each of (at most kMaxRingSectors) sectors of the same ring in turn, with the
// same bytes, but in one walk over the ring: each pixel's distance and angle are worked out once.
// A sector with an angle that is not finite is skipped. Instance: RGBA.
inline constexpr size_t kMaxRingSectors = 8;
template <class T>
void aaFillSectors(const ImageRef<T>& image, float cx, float cy, float r1, float r2,
                   std::span<const RingSector<T>> sectors);

// Linear gradient over a rectangle: row y (column x) of the rectangle gets
// (c1 * m + c0 * (65535 - m)) / 65535 with m = round(t * 65535), t = (y - top) / (bottom - top)
// of the whole rectangle, so the first row is c0 and the last stops short of c1.
// Instances: L16.
template <class T>
void verticalSlope(const ImageRef<T>& image, Box rect, T c0, T c1);
template <class T>
void horizontalSlope(const ImageRef<T>& image, Box rect, T c0, T c1);

}  // namespace zorbel
