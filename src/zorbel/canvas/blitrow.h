// The row walk and the blend formulas shared by the canvas blitters (colorblit, linearblit,
// ellipticalblit). Internal to zorbel.canvas.
//
// Coverage arrives as the running sum s of the rasterizer's deltas (32768 per fully covered
// pixel, signed by winding direction) and becomes a 16-bit coverage:
//  - over a run of groups without deltas (constant s): NonZero min(2|s|, 65535); EvenOdd 2f with
//    f = the low 16 bits of s folded (f XOR f >> 15, 0 to 32767);
//  - per pixel inside a group with deltas: NonZero 2 * min(|s|, 32767); EvenOdd as above.
// So a fully covered pixel has 65535 in a run and 65534 next to an edge.
//
// Two blends, kept apart on purpose (they differ by 1 for most inputs, and each is what the
// pixels drawn so far were made with):
//  - run blend (solid colour over a run): new = (old * (65535 - A) >> 16) + (colour * A >> 16),
//    saturated at 255;
//  - pixel blend (every pixel of a group, and gradient runs):
//    new = old + (colour * A >> 16) - (old * A >> 16), saturated to 0-255;
// with A = (coverage * colour alpha * 256) >> 16 (alpha 255 maps full coverage to 65280 or
// 65278). All four channels move, alpha included: the destination alpha moves towards the fill's.
// The products reach 65535 * 255 * 256, so they are computed in unsigned 32-bit arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>

#include "zorbel/canvas/rasterizer.h"

namespace zorbel::blit {

inline uint32_t magnitude(int32_t s) { return s < 0 ? 0u - uint32_t(s) : uint32_t(s); }

inline uint32_t evenOddCoverage(int32_t s) {
  int32_t f = int16_t(uint16_t(uint32_t(s)));
  f ^= f >> 15;
  return uint32_t(f) * 2u;
}

template <WindingRule rule>
inline uint32_t runCoverage(int32_t s) {
  if constexpr (rule == WindingRule::NonZero) return uint32_t(std::min<uint64_t>(2u * uint64_t(magnitude(s)), 65535u));
  else return evenOddCoverage(s);
}

template <WindingRule rule>
inline uint32_t pixelCoverage(int32_t s) {
  if constexpr (rule == WindingRule::NonZero) return std::min(magnitude(s), 32767u) * 2u;
  else return evenOddCoverage(s);
}

inline uint32_t blendFactor(uint32_t coverage, uint32_t alpha) { return (coverage * alpha * 256u) >> 16; }

inline uint32_t blendPixel(uint32_t old, uint32_t color, uint32_t coverage) {
  const uint32_t a = blendFactor(coverage, color >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t o = (old >> shift) & 255u;
    const uint32_t c = (color >> shift) & 255u;
    const uint32_t n = o + ((c * a) >> 16) - ((o * a) >> 16);  // never below 0: (o * a) >> 16 <= o
    out |= std::min(n, 255u) << shift;
  }
  return out;
}

inline uint32_t blendRun(uint32_t old, uint32_t color, uint32_t a) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t o = (old >> shift) & 255u;
    const uint32_t c = (color >> shift) & 255u;
    const uint32_t n = ((o * (65535u - a)) >> 16) + ((c * a) >> 16);
    out |= std::min(n, 255u) << shift;
  }
  return out;
}

// The first group at or after g whose mask bit is set, or gEnd.
inline int nextMarkedGroup(const uint64_t* mask, int g, int gEnd) {
  while (g < gEnd) {
    const uint64_t bits = mask[g >> 6] >> (g & 63);
    if (bits != 0) return std::min(g + __builtin_ctzll(bits), gEnd);
    g = (g | 63) + 1;
  }
  return gEnd;
}

inline bool groupHasDeltas(const int32_t* deltas, int g) {
  const int32_t* d = deltas + 4 * g;
  return (d[0] | d[1] | d[2] | d[3]) != 0;
}

// Walks one row from x0 to x1 (multiples of 4) and hands the painter the runs of constant
// coverage (run(dest, xa, xb, s), xa < xb <= xLimit) and the pixels of the groups with deltas
// (pixel(dest, x, coverage), x < xLimit). Every delta of a visited group is zeroed, also those
// at or past xLimit.
template <WindingRule rule, class Painter>
inline void walkRow(Painter& painter, uint32_t* dest, int32_t* deltas, const uint64_t* mask, int x0, int x1,
                    int xLimit) {
  int g = x0 >> 2;
  const int gEnd = x1 >> 2;
  int32_t s = 0;
  while (g < gEnd) {
    const int marked = nextMarkedGroup(mask, g, gEnd);
    const int runEnd = std::min(marked * 4, xLimit);
    if (g * 4 < runEnd && s != 0) painter.run(dest, g * 4, runEnd, s);
    g = marked;
    while (g < gEnd) {
      const int x = g * 4;
      for (int i = 0; i < 4; ++i) {
        s += deltas[x + i];
        deltas[x + i] = 0;
        if (x + i < xLimit) painter.pixel(dest, x + i, pixelCoverage<rule>(s));
      }
      ++g;
      if (g >= gEnd || !groupHasDeltas(deltas, g)) break;
    }
  }
}

// Table index of a gradient position: its integer part within [0, 255], clamped while still a
// float (NaN gives 0), so no out-of-range value reaches the conversion.
inline int gradientIndex(float t) { return t > 0.0f ? (t < 255.0f ? int(t) : 255) : 0; }

// Gradient fills: a run is skipped only when its coverage is 0; every other pixel, in runs and
// groups alike, gets the pixel blend with its own table colour. position(x) is the pixel's
// table position on the row being painted.
template <WindingRule rule, class Position>
struct GradientPainter {
  const uint32_t* lut;
  Position position;

  void run(uint32_t* dest, int xa, int xb, int32_t s) const {
    const uint32_t coverage = runCoverage<rule>(s);
    if (coverage == 0) return;
    for (int x = xa; x < xb; ++x) dest[x] = blendPixel(dest[x], lut[gradientIndex(position(x))], coverage);
  }
  void pixel(uint32_t* dest, int x, uint32_t coverage) const {
    if (coverage != 0) dest[x] = blendPixel(dest[x], lut[gradientIndex(position(x))], coverage);
  }
};

}  // namespace zorbel::blit
