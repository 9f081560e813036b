// zorbel.fft: the eight-float kernel set (AVX2), chosen at run time where the processor has it.
//
// Only this file is compiled for AVX2, and only below the target switch; everything it builds
// there has internal linkage, so no AVX2 code can stand in for a baseline function. Every
// standard header is included above the switch for the same reason. The target has no FMA:
// products and sums are rounded one by one exactly as in the four-float set, and the two sets
// return the same bits.
#include <cstdint>

#include "zorbel/fft/fft_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#define ZB_FFT_EIGHT_WIDE 1
#include <immintrin.h>
#endif

namespace zorbel::fftkernels {

Width bestWidth() {
#if ZB_FFT_EIGHT_WIDE
  // GCC's check also requires the operating system to save the wide registers; it reads flags
  // filled in once when the library is loaded.
  return __builtin_cpu_supports("avx2") ? Width::eight : Width::four;
#else
  return Width::four;
#endif
}

}  // namespace zorbel::fftkernels

#if ZB_FFT_EIGHT_WIDE

#pragma GCC push_options
#pragma GCC target("avx2")

#include "zorbel/fft/fft_passes.h"

namespace {

struct Eight {
  using T = __m256;
  static constexpr int kLanes = 8;
  static T load(const float* p) { return _mm256_loadu_ps(p); }
  static T loadu(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, T v) { _mm256_storeu_ps(p, v); }
  static void storeu(float* p, T v) { _mm256_storeu_ps(p, v); }
  static T splat(float x) { return _mm256_set1_ps(x); }
  static T add(T a, T b) { return _mm256_add_ps(a, b); }
  static T sub(T a, T b) { return _mm256_sub_ps(a, b); }
  static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T reverse(T v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
  static void deinterleave(const float* p, T& even, T& odd) {
    T a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    T lo = _mm256_permute2f128_ps(a, b, 0x20);  // p[0..3], p[8..11]
    T hi = _mm256_permute2f128_ps(a, b, 0x31);  // p[4..7], p[12..15]
    even = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    odd = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void interleave(float* p, T a, T b) {
    T lo = _mm256_unpacklo_ps(a, b);  // a0 b0 a1 b1 | a4 b4 a5 b5
    T hi = _mm256_unpackhi_ps(a, b);  // a2 b2 a3 b3 | a6 b6 a7 b7
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  // 4 x 4 transposes inside each half: c_j holds elements 4 j .. 4 j + 3 (low half) and
  // 16 + 4 j .. 16 + 4 j + 3 (high half) of the output run.
  static void transposeStore(float* p, T r0, T r1, T r2, T r3) {
    T t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    T t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    T c0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    T c1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    T c2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    T c3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(c0, c1, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(c2, c3, 0x20));
    _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(c0, c1, 0x31));
    _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(c2, c3, 0x31));
  }
  static T splatPair(float a, float b) { return _mm256_setr_m128(_mm_set1_ps(a), _mm_set1_ps(b)); }
  // Low halves of r0..r3 to low[0 .. 15], high halves to high[0 .. 15].
  static void storeHalves(float* low, float* high, T r0, T r1, T r2, T r3) {
    _mm256_storeu_ps(low, _mm256_permute2f128_ps(r0, r1, 0x20));
    _mm256_storeu_ps(low + 8, _mm256_permute2f128_ps(r2, r3, 0x20));
    _mm256_storeu_ps(high, _mm256_permute2f128_ps(r0, r1, 0x31));
    _mm256_storeu_ps(high + 8, _mm256_permute2f128_ps(r2, r3, 0x31));
  }
};

}  // namespace

namespace zorbel::fftkernels {

void forwardEight(const RealPlan& plan, const float* timeData, float* bins, float* work) {
  fftpasses::forwardReal<Eight>(plan, timeData, bins, work);
}

void inverseEight(const RealPlan& plan, const float* bins, float* timeData, int count, float* work) {
  fftpasses::inverseReal<Eight>(plan, bins, timeData, count, work);
}

}  // namespace zorbel::fftkernels

#pragma GCC pop_options

#else

namespace zorbel::fftkernels {

// Never chosen (bestWidth says four); present so that every build links.
void forwardEight(const RealPlan& plan, const float* timeData, float* bins, float* work) {
  forwardFour(plan, timeData, bins, work);
}

void inverseEight(const RealPlan& plan, const float* bins, float* timeData, int count, float* work) {
  inverseFour(plan, bins, timeData, count, work);
}

}  // namespace zorbel::fftkernels

#endif
