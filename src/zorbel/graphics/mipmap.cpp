#include "zorbel/graphics/mipmap.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

#include <cstring>
#define ZB_MIPMAP_SSE 1
#endif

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

namespace {

#if ZB_MIPMAP_SSE
// The RGBA box and cubic filters, two destination pixels per step in 16-bit lanes. Integer
// arithmetic throughout: the bytes are those of the scalar filters, which handle the pixels
// these do not reach (an odd last pixel, the clamped edges of the cubic filter).

__m128i widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
__m128i widenHigh(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

void boxRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel, Box updateRect) {
  const Box r = mipmap_detail::clipToLevel(thisLevel, updateRect);
  const __m128i two = _mm_set1_epi16(2);
  for (int32_t y = r.minY; y < r.maxY; ++y) {
    const auto* a = reinterpret_cast<const uint8_t*>(previousLevel.row(2 * y));
    const auto* b = reinterpret_cast<const uint8_t*>(previousLevel.row(2 * y + 1));
    auto* d = reinterpret_cast<uint8_t*>(thisLevel.row(y));
    int32_t x = r.minX;
    for (; x + 2 <= r.maxX; x += 2) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * x));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * x));
      const __m128i left = _mm_add_epi16(widen(va), widen(vb));        // source pixels 0, 1
      const __m128i right = _mm_add_epi16(widenHigh(va), widenHigh(vb));  // source pixels 2, 3
      __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
      sum = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 4 * x), _mm_packus_epi16(sum, sum));
    }
    if (x < r.maxX) mipmap_detail::boxScalar(thisLevel, previousLevel, Box{x, y, r.maxX, y + 1});
  }
}

void cubicRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel, Box updateRect) {
  const Box r = mipmap_detail::clipToLevel(thisLevel, updateRect);
  const int32_t lastX = previousLevel.width - 1, lastY = previousLevel.height - 1;
  const __m128i three = _mm_set1_epi16(3), half = _mm_set1_epi16(32);
  // Pairs (x, x + 1) whose columns 2x - 1 ... 2x + 4 need no clamping.
  const int32_t firstPair = 1;
  auto pairFits = [&](int32_t x) { return x >= firstPair && 2 * x + 4 <= lastX; };
  for (int32_t y = r.minY; y < r.maxY; ++y) {
    const uint8_t* rows[4] = {reinterpret_cast<const uint8_t*>(previousLevel.row(2 * y - 1 < 0 ? 0 : 2 * y - 1)),
                              reinterpret_cast<const uint8_t*>(previousLevel.row(2 * y)),
                              reinterpret_cast<const uint8_t*>(previousLevel.row(2 * y + 1)),
                              reinterpret_cast<const uint8_t*>(previousLevel.row(2 * y + 2 > lastY ? lastY : 2 * y + 2))};
    auto* d = reinterpret_cast<uint8_t*>(thisLevel.row(y));
    // Column sums r0 + 3 r1 + 3 r2 + r3 of the 16-bit lanes loaded by `load` (at most 2040).
    auto columnSums = [&](auto load) {
      const __m128i outer = _mm_add_epi16(load(rows[0]), load(rows[3]));
      const __m128i inner = _mm_add_epi16(load(rows[1]), load(rows[2]));
      return _mm_add_epi16(outer, _mm_mullo_epi16(inner, three));
    };
    int32_t x = r.minX;
    while (x < r.maxX) {
      if (x + 2 > r.maxX || !pairFits(x)) {
        mipmap_detail::cubicScalar(thisLevel, previousLevel, Box{x, y, x + 1, y + 1});
        ++x;
        continue;
      }
      const size_t start = size_t(2 * x - 1) * 4;  // column 2x - 1
      const __m128i c01 = columnSums([&](const uint8_t* p) {  // columns 2x - 1, 2x
        return widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + start)));
      });
      const __m128i c23 = columnSums([&](const uint8_t* p) {  // columns 2x + 1, 2x + 2
        return widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + start + 8)));
      });
      const __m128i c45 = columnSums([&](const uint8_t* p) {  // columns 2x + 3, 2x + 4
        return widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + start + 16)));
      });
      // Lane halves: destination x uses columns 2x - 1 ... 2x + 2, destination x + 1 uses 2x + 1 ... 2x + 4.
      const __m128i p = _mm_unpacklo_epi64(c01, c23), q = _mm_unpackhi_epi64(c01, c23);
      const __m128i s = _mm_unpacklo_epi64(c23, c45), t = _mm_unpackhi_epi64(c23, c45);
      __m128i sum = _mm_add_epi16(_mm_add_epi16(p, t), _mm_mullo_epi16(_mm_add_epi16(q, s), three));
      sum = _mm_srli_epi16(_mm_add_epi16(sum, half), 6);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 4 * x), _mm_packus_epi16(sum, sum));
      x += 2;
    }
  }
}

// Alpha coverage, four destination pixels at a time: one float vector per channel, a lane per
// destination pixel, then (for the pixels left over) one pixel with its four channels in the
// four lanes. Either way each value goes through the same single-precision operations in the
// same order as in the scalar filter, so the bytes are the same.
void alphaCoverageRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel, Box updateRect) {
  const Box r = mipmap_detail::clipToLevel(thisLevel, updateRect);
  const __m128 k = _mm_set1_ps(0.003921569f);
  const __m128 quarter = _mm_set1_ps(0.25f), scale = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  const __m128 alphaLane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  auto term = [&](const RGBA* pixel) {
    int32_t bits;
    std::memcpy(&bits, pixel, 4);
    const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), _mm_setzero_si128()),
                                            _mm_setzero_si128());
    const __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(wide), k);
    const __m128 alpha = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 colour = _mm_mul_ps(_mm_mul_ps(v, v), alpha);
    return _mm_or_ps(_mm_andnot_ps(alphaLane, colour), _mm_and_ps(alphaLane, alpha));
  };
  const __m128i byteMask = _mm_set1_epi32(0xFF);
  // Channel `shift / 8` of four packed pixels, as floats times 1/255.
  auto channel = [&](__m128i pixels, int shift) {
    const __m128i bytes = shift == 24 ? _mm_srli_epi32(pixels, 24) : _mm_and_si128(_mm_srli_epi32(pixels, shift), byteMask);
    return _mm_mul_ps(_mm_cvtepi32_ps(bytes), k);
  };
  // The left (even) or right (odd) source pixels of four destination pixels, from 8 in a row.
  auto split = [](const RGBA* row, int shuffle) {
    const __m128 lo = _mm_loadu_ps(reinterpret_cast<const float*>(row));
    const __m128 hi = _mm_loadu_ps(reinterpret_cast<const float*>(row + 4));
    return _mm_castps_si128(shuffle == 0 ? _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))
                                         : _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
  };
  for (int32_t y = r.minY; y < r.maxY; ++y) {
    const RGBA* a = previousLevel.row(2 * y);
    const RGBA* b = previousLevel.row(2 * y + 1);
    RGBA* d = thisLevel.row(y);
    int32_t x = r.minX;
    for (; x + 4 <= r.maxX; x += 4) {
      // In the scalar order: top left, top right, bottom left, bottom right.
      const __m128i sources[4] = {split(a + 2 * x, 0), split(a + 2 * x, 1), split(b + 2 * x, 0), split(b + 2 * x, 1)};
      __m128 alpha[4];
      for (int i = 0; i < 4; ++i) alpha[i] = channel(sources[i], 24);
      __m128i packed = _mm_setzero_si128();
      for (int c = 0; c < 4; ++c) {
        __m128 sum = _mm_setzero_ps();
        for (int i = 0; i < 4; ++i) {
          if (c == 3) {
            sum = _mm_add_ps(sum, alpha[i]);
          } else {
            const __m128 v = channel(sources[i], 8 * c);
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(v, v), alpha[i]));
          }
        }
        const __m128 value = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(quarter, sum), scale), half);
        // At most trunc(0.25 * 4.0000004 * 255 + 0.5) = 255: no lane spills into the next byte.
        packed = _mm_or_si128(packed, _mm_slli_epi32(_mm_cvttps_epi32(value), 8 * c));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), packed);
    }
    for (; x < r.maxX; ++x) {
      __m128 sum = _mm_add_ps(_mm_setzero_ps(), term(a + 2 * x));
      sum = _mm_add_ps(sum, term(a + 2 * x + 1));
      sum = _mm_add_ps(sum, term(b + 2 * x));
      sum = _mm_add_ps(sum, term(b + 2 * x + 1));
      const __m128 value = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(quarter, sum), scale), half);
      const __m128i bytes = _mm_cvttps_epi32(value);
      const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(bytes, bytes), _mm_setzero_si128()));
      std::memcpy(d + x, &packed, 4);
    }
  }
}
#endif

}  // namespace

void generateLevelBoxRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel, Box updateRect) {
#if ZB_MIPMAP_SSE
  boxRGBA(thisLevel, previousLevel, updateRect);
#else
  mipmap_detail::boxScalar(thisLevel, previousLevel, updateRect);
#endif
}

void generateLevelBoxAlphaCovIntoPremulRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel,
                                            Box updateRect) {
#if ZB_MIPMAP_SSE
  alphaCoverageRGBA(thisLevel, previousLevel, updateRect);
#else
  mipmap_detail::boxAlphaCovIntoPremulScalar(thisLevel, previousLevel, updateRect);
#endif
}

void generateLevelCubicRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel, Box updateRect) {
#if ZB_MIPMAP_SSE
  cubicRGBA(thisLevel, previousLevel, updateRect);
#else
  mipmap_detail::cubicScalar(thisLevel, previousLevel, updateRect);
#endif
}

void generateLevelCubicL16(OwnedImage<L16>& thisLevel, const OwnedImage<L16>& previousLevel, Box updateRect) {
  mipmap_detail::cubicScalar(thisLevel, previousLevel, updateRect);
}

template class Mipmap<RGBA>;
template class Mipmap<L16>;
template class Mipmap<RGBA16>;

}  // namespace zorbel
