// The row walk and the blend formulas shared by the canvas blitters (colorblit, linearblit,
// ellipticalblit). Internal to zorbel.canvas.
//
// Coverage arrives as the running sum s of the row's carry and the rasterizer's deltas (32768 per
// fully covered pixel, signed by winding direction) and becomes a 16-bit coverage:
//  - over a run of groups without deltas (constant s): NonZero min(2|s|, 65535); EvenOdd 2f with
//    f = the low 16 bits of s folded (f XOR f >> 15, 0 to 32767);
//  - per pixel inside a group with deltas: NonZero 2 * min(|s|, 32767); EvenOdd as above.
// So a fully covered pixel has 65535 in a run and 65534 next to an edge.
//
// Two blends, kept apart on purpose (they differ for most inputs, the run blend 1 or 2 lower,
// and each is what the pixels drawn so far were made with):
//  - run blend (solid colour over a run): new = (old * (65535 - A) >> 16) + (colour * A >> 16),
//    saturated at 255;
//  - pixel blend (every pixel of a group, and gradient runs):
//    new = old + (colour * A >> 16) - (old * A >> 16), saturated to 0-255;
// with A = (coverage * colour alpha * 256) >> 16 (alpha 255 maps full coverage to 65280 or
// 65278). All four channels move, alpha included: the destination alpha moves towards the fill's.
// The products reach 65535 * 255 * 256, so they are computed in unsigned 32-bit arithmetic.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// Both blends work on four pixels at once with SSE2 (the x86-64 baseline): each pixel's four
// channels in 16-bit lanes, two pixels per register. _mm_mulhi_epu16 is exactly (x * A) >> 16,
// and packing to bytes saturates at 255, so the results are the formulas' own bytes.
inline __m128i factorLanes(uint32_t a0, uint32_t a1) {
  const auto f0 = int16_t(uint16_t(a0)), f1 = int16_t(uint16_t(a1));
  return _mm_set_epi16(f1, f1, f1, f1, f0, f0, f0, f0);
}

// Pixel blend of count (1 to 4) pixels, each with its own colour and factor.
inline void blendPixels(uint32_t* dest, const uint32_t colors[4], const uint32_t factors[4], int count) {
  alignas(16) uint32_t part[4] = {0, 0, 0, 0};
  const bool whole = count == 4;
  if (!whole) std::memcpy(part, dest, size_t(count) * 4);
  const __m128i d = whole ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest))
                          : _mm_load_si128(reinterpret_cast<const __m128i*>(part));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors));
  const __m128i zero = _mm_setzero_si128();
  auto blend = [](__m128i d16, __m128i c16, __m128i a16) {
    // old - (old * A >> 16) never goes below 0; adding (colour * A >> 16) stays below 510.
    return _mm_adds_epu16(_mm_sub_epi16(d16, _mm_mulhi_epu16(d16, a16)), _mm_mulhi_epu16(c16, a16));
  };
  const __m128i lo = blend(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(c, zero), factorLanes(factors[0], factors[1]));
  const __m128i hi = blend(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(c, zero), factorLanes(factors[2], factors[3]));
  const __m128i out = _mm_packus_epi16(lo, hi);
  if (whole) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), out);
  } else {
    _mm_store_si128(reinterpret_cast<__m128i*>(part), out);
    std::memcpy(dest, part, size_t(count) * 4);
  }
}

// The same for the pixels first to count - 1 of a group (0 < first < count <= 4): the group
// where a clip starts. The pixels before first are neither read nor written.
inline void blendPixelsFrom(uint32_t* dest, const uint32_t colors[4], const uint32_t factors[4], int first,
                            int count) {
  alignas(16) uint32_t part[4] = {0, 0, 0, 0};
  std::memcpy(part + first, dest + first, size_t(count - first) * 4);
  blendPixels(part, colors, factors, 4);
  std::memcpy(dest + first, part + first, size_t(count - first) * 4);
}

// Run blend of count pixels with one colour and one factor.
inline void blendRun(uint32_t* dest, int count, uint32_t color, uint32_t a) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep = _mm_set1_epi16(int16_t(uint16_t(65535u - a)));
  const __m128i colorTerm =
      _mm_mulhi_epu16(_mm_unpacklo_epi8(_mm_set1_epi32(int32_t(color)), zero), _mm_set1_epi16(int16_t(uint16_t(a))));
  auto blend4 = [&](__m128i d) {
    const __m128i lo = _mm_adds_epu16(_mm_mulhi_epu16(_mm_unpacklo_epi8(d, zero), keep), colorTerm);
    const __m128i hi = _mm_adds_epu16(_mm_mulhi_epu16(_mm_unpackhi_epi8(d, zero), keep), colorTerm);
    return _mm_packus_epi16(lo, hi);
  };
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    auto* p = reinterpret_cast<__m128i*>(dest + i);
    _mm_storeu_si128(p, blend4(_mm_loadu_si128(p)));
  }
  if (i < count) {
    alignas(16) uint32_t part[4] = {0, 0, 0, 0};
    std::memcpy(part, dest + i, size_t(count - i) * 4);
    _mm_store_si128(reinterpret_cast<__m128i*>(part), blend4(_mm_load_si128(reinterpret_cast<const __m128i*>(part))));
    std::memcpy(dest + i, part, size_t(count - i) * 4);
  }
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

// The coverages of the four pixels of group g, from the running sum s, which moves past them;
// their deltas are zeroed.
template <WindingRule rule>
inline void groupCoverage(int32_t* deltas, int g, int32_t& s, uint32_t coverage[4]) {
  const int x = g * 4;
  for (int i = 0; i < 4; ++i) {
    s += deltas[x + i];
    deltas[x + i] = 0;
    coverage[i] = pixelCoverage<rule>(s);
  }
}

// Walks one row from x0 to x1 (multiples of 4), the running sum starting at carry, and hands
// the painter the runs of constant coverage (run(dest, xa, xb, s): xStart <= xa < xb <= xLimit)
// and the groups with deltas (group(dest, x, coverage[4], first, count): x a multiple of 4, the
// pixels x + first to x + count - 1 lie within [xStart, xLimit); first is 0 but in the group
// where the clip starts). A group is visited when its mask bit is set or it holds deltas: an
// edge marks the group of its first column, so the deltas it leaves in the next group are
// reached from the group before, and in the first group they can only come from an edge left of
// x0. Every delta of a visited group is zeroed, also those outside [xStart, xLimit).
template <WindingRule rule, class Painter>
inline void walkRow(Painter& painter, uint32_t* dest, int32_t* deltas, const uint64_t* mask, int x0, int x1, int xStart,
                    int xLimit, int32_t carry) {
  int g = x0 >> 2;
  const int gEnd = x1 >> 2;
  int32_t s = carry;
  bool visitNext = g < gEnd && groupHasDeltas(deltas, g);
  if (xStart > x0 && g < gEnd) {
    // The group the clip starts in, painted from xStart; the walk goes on with whole groups.
    const int count = std::min(4, xLimit - x0);
    if (visitNext || ((mask[g >> 6] >> (g & 63)) & 1) != 0) {
      uint32_t coverage[4];
      groupCoverage<rule>(deltas, g, s, coverage);
      if (xStart - x0 < count && (coverage[0] | coverage[1] | coverage[2] | coverage[3]) != 0)
        painter.group(dest, x0, coverage, xStart - x0, count);
      visitNext = g + 1 < gEnd && groupHasDeltas(deltas, g + 1);
    } else {
      if (xStart < x0 + count && s != 0) painter.run(dest, xStart, x0 + count, s);
      visitNext = false;
    }
    ++g;
  }
  while (g < gEnd) {
    const int marked = visitNext ? g : nextMarkedGroup(mask, g, gEnd);
    const int runEnd = std::min(marked * 4, xLimit);
    if (g * 4 < runEnd && s != 0) painter.run(dest, g * 4, runEnd, s);
    g = marked;
    while (g < gEnd) {
      const int x = g * 4;
      uint32_t coverage[4];
      groupCoverage<rule>(deltas, g, s, coverage);
      const int count = std::min(4, xLimit - x);
      if (count > 0 && (coverage[0] | coverage[1] | coverage[2] | coverage[3]) != 0)
        painter.group(dest, x, coverage, 0, count);
      ++g;
      if (g >= gEnd || !groupHasDeltas(deltas, g)) break;
    }
    visitNext = false;
  }
}

// Table indices of four gradient positions: their integer parts within [0, 255], clamped while
// still floats (max returns its second operand for NaN, so NaN gives 0), so no out-of-range
// value reaches the conversion.
inline void gradientIndices(__m128 t, int32_t out[4]) {
  const __m128 clamped = _mm_min_ps(_mm_max_ps(t, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(clamped));
}

// The x of four pixels from x, as floats.
inline __m128 fourColumns(int x) {
  return _mm_add_ps(_mm_set1_ps(float(x)), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
}

// The pixel blend of four whole pixels, each with its own colour, the factors made in the
// lanes: blendFactor(coverage, alpha) is (coverage * (alpha << 8)) >> 16, which is
// _mm_mulhi_epu16 of the coverage and the alpha moved up a byte (both fit 16 bits). cover01 and
// cover23 hold the coverages of pixels 0, 1 and 2, 3 in the lanes of their channels.
inline void blendFourPixels(uint32_t* dest, __m128i colors, __m128i cover01, __m128i cover23) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest));
  auto blend = [](__m128i d16, __m128i c16, __m128i cover) {
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c16, 0xFF), 0xFF);
    const __m128i a16 = _mm_mulhi_epu16(cover, _mm_slli_epi16(alpha, 8));
    return _mm_adds_epu16(_mm_sub_epi16(d16, _mm_mulhi_epu16(d16, a16)), _mm_mulhi_epu16(c16, a16));
  };
  const __m128i lo = blend(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(colors, zero), cover01);
  const __m128i hi = blend(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(colors, zero), cover23);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), _mm_packus_epi16(lo, hi));
}

// Gradient fills: a run is skipped only when its coverage is 0; every other pixel, in runs and
// groups alike, gets the pixel blend with its own table colour. positions(x) gives the table
// positions of pixels x to x + 3 on the row being painted.
template <WindingRule rule, class Positions>
struct GradientPainter {
  const uint32_t* lut;
  Positions positions;

  __m128i colorsAt(int x) const {
    int32_t index[4];
    gradientIndices(positions(x), index);
    return _mm_set_epi32(int32_t(lut[index[3]]), int32_t(lut[index[2]]), int32_t(lut[index[1]]),
                         int32_t(lut[index[0]]));
  }
  void group(uint32_t* dest, int x, const uint32_t coverage[4], int first, int count) const {
    if (first == 0 && count == 4) {
      // Each coverage (below 65536) into the four lanes of its pixel's channels.
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage));
      const __m128i c01 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpacklo_epi32(c, c), 0x00), 0x00);
      const __m128i c23 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpackhi_epi32(c, c), 0x00), 0x00);
      blendFourPixels(dest + x, colorsAt(x), c01, c23);
      return;
    }
    alignas(16) uint32_t colors[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(colors), colorsAt(x));
    uint32_t factors[4];
    for (int i = 0; i < 4; ++i) factors[i] = blendFactor(coverage[i], colors[i] >> 24);
    if (first == 0) {
      blendPixels(dest + x, colors, factors, count);
    } else {
      blendPixelsFrom(dest + x, colors, factors, first, count);
    }
  }
  void run(uint32_t* dest, int xa, int xb, int32_t s) const {
    const uint32_t c = runCoverage<rule>(s);
    if (c == 0) return;
    const __m128i cover = _mm_set1_epi16(int16_t(uint16_t(c)));
    int x = xa;
    for (; x + 4 <= xb; x += 4) blendFourPixels(dest + x, colorsAt(x), cover, cover);
    if (x < xb) {
      const uint32_t coverage[4] = {c, c, c, c};
      group(dest, x, coverage, 0, xb - x);
    }
  }
};

}  // namespace zorbel::blit
