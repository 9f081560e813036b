// vokrin.laroche: the eight-float (AVX2) form of the region move, chosen at run time where the
// processor has it.
//
// Only this file is compiled for AVX2, and only below the target switch; what it builds there has
// internal linkage or is the one kernel, so no AVX2 code stands in for a baseline function. Every
// header is included above the switch for the same reason. The target has no FMA: products and
// sums are rounded one by one exactly as in the four-float form in laroche.cpp.
#include "vokrin/engine/laroche_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#define VOKRIN_LAROCHE_WIDE 1
#include <immintrin.h>
#endif

namespace vokrin::larochekernels {

bool wideAvailable() {
#if VOKRIN_LAROCHE_WIDE
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace vokrin::larochekernels

#if VOKRIN_LAROCHE_WIDE

#pragma GCC push_options
#pragma GCC target("avx2")

namespace vokrin::larochekernels {

int rotateAndMoveWide(float* xf, float* yf, int k, int end, int n, float gr, float gi, float keep, float f,
                      float* last) {
  if (k + 4 > end) return k;
  const __m256 vr = _mm256_set1_ps(gr);
  const __m256 vi = _mm256_set1_ps(gi);
  const __m256 vk = _mm256_set1_ps(keep);
  const __m256 vf = _mm256_set1_ps(f);
  // (re gr + -(im gi), im gr + re gi) for four bins
  const __m256 negateReal = _mm256_castsi256_ps(_mm256_setr_epi32(int(0x80000000u), 0, int(0x80000000u), 0,
                                                                  int(0x80000000u), 0, int(0x80000000u), 0));
  // The rotated bin k - 1 in the last bin position: the f share of target k below.
  __m256 previous = _mm256_setr_ps(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, last[0], last[1]);
  for (; k + 4 <= end; k += 4) {
    const __m256 v = _mm256_loadu_ps(xf + 2 * k);
    const __m256 swapped = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
    const __m256 rotated = _mm256_add_ps(_mm256_mul_ps(v, vr), _mm256_xor_ps(_mm256_mul_ps(swapped, vi), negateReal));
    _mm256_storeu_ps(xf + 2 * k, rotated);
    // bins k - 1 .. k + 2: the last of the previous four, then the first three of these
    const __m256 straddle = _mm256_permute2f128_ps(previous, rotated, 0x21);
    const __m256 below =
        _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(rotated), _mm256_castps_si256(straddle), 8));
    float* target = yf + 2 * (k + n);
    const __m256 sum = _mm256_add_ps(_mm256_loadu_ps(target), _mm256_mul_ps(vk, rotated));
    _mm256_storeu_ps(target, _mm256_add_ps(sum, _mm256_mul_ps(vf, below)));
    previous = rotated;
  }
  const __m128 top = _mm256_extractf128_ps(previous, 1);
  last[0] = _mm_cvtss_f32(_mm_shuffle_ps(top, top, _MM_SHUFFLE(2, 2, 2, 2)));
  last[1] = _mm_cvtss_f32(_mm_shuffle_ps(top, top, _MM_SHUFFLE(3, 3, 3, 3)));
  return k;
}

}  // namespace vokrin::larochekernels

#pragma GCC pop_options

#else

namespace vokrin::larochekernels {

int rotateAndMoveWide(float*, float*, int k, int, int, float, float, float, float, float*) { return k; }

}  // namespace vokrin::larochekernels

#endif
