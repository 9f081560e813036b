#include "orvane/gui/channelmixer.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane {

using namespace zorbel;

UIChannelMixer::UIChannelMixer(UIContext* context) : UIElement(context, flagRaw) {}

void UIChannelMixer::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) {
  if (!enabled) return;
  for (const Box& r : dirtyRects) applyColorMatrix(rawMap.cropImageRef(r.minX, r.minY, r.maxX, r.maxY));
}

void UIChannelMixer::applyColorMatrix(ImageRef<RGBA> image) {
  if (image.w <= 0 || image.h <= 0) return;
  // The matrix is read once per image: the pixels' bytes may alias it as far as the compiler
  // knows, and a reload per pixel costs more than the mixing.
  float m[12];
  for (int i = 0; i < 12; ++i) m[i] = matrix[i];
  // Held in [0, 255]; a sum that is not a number fails the first test and becomes 0.
  auto channel = [](float v) {
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return uint8_t(int32_t(v + 0.5f));
  };
#if defined(__SSE2__)
  // Four pixels at a time, with the same products and sums in the same order as one at a time
  // (maxps answers its second operand, 0, for a sum that is not a number).
  const __m128 m0 = _mm_set1_ps(m[0]), m1 = _mm_set1_ps(m[1]), m2 = _mm_set1_ps(m[2]);
  const __m128 m3 = _mm_set1_ps(m[3]), m4 = _mm_set1_ps(m[4]), m5 = _mm_set1_ps(m[5]);
  const __m128 m6 = _mm_set1_ps(m[6]), m7 = _mm_set1_ps(m[7]), m8 = _mm_set1_ps(m[8]);
  const __m128 o0 = _mm_set1_ps(m[9]), o1 = _mm_set1_ps(m[10]), o2 = _mm_set1_ps(m[11]);
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  const __m128i byte = _mm_set1_epi32(0xFF), alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  auto toByte = [&](__m128 v) { return _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(_mm_max_ps(v, zero), top), half)); };
#endif
  for (int y = 0; y < image.h; ++y) {
    RGBA* row = image.row(y);
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= image.w; x += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      const __m128 r = _mm_cvtepi32_ps(_mm_and_si128(p, byte));
      const __m128 g = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 8), byte));
      const __m128 b = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 16), byte));
      auto mix = [&](__m128 a, __m128 c, __m128 d, __m128 o) {
        return toByte(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, r), _mm_mul_ps(c, g)), _mm_mul_ps(d, b)), o));
      };
      const __m128i out = _mm_or_si128(
          _mm_or_si128(mix(m0, m1, m2, o0), _mm_slli_epi32(mix(m3, m4, m5, o1), 8)),
          _mm_or_si128(_mm_slli_epi32(mix(m6, m7, m8, o2), 16), _mm_and_si128(p, alpha)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), out);
    }
#endif
    for (; x < image.w; ++x) {
      const RGBA p = row[x];
      const float r = p.r, g = p.g, b = p.b;
      row[x] = RGBA{channel(m[0] * r + m[1] * g + m[2] * b + m[9]), channel(m[3] * r + m[4] * g + m[5] * b + m[10]),
                    channel(m[6] * r + m[7] * g + m[8] * b + m[11]), p.a};
    }
  }
}

}  // namespace orvane
