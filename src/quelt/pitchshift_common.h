// quelt.pitchshift internals: what the stage files of the phase-gradient shifter share (its
// constants, scalar helpers and four-float vector helpers). Included by those files only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "quelt/pitchshift_lanes.h"
#include "quelt/stft.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUELT_SSE 1
#endif

namespace quelt {

// What the transientness lanes of a smoothing need: each lane's source is the channel's
// time-centroid cost read at the output bin's source position, and its smoothed value is finished
// into 1 - cost x scale x gain. The cost lies on the FFT's bins: costBins of them, step per grid
// bin (1 where the FFT's bins are the grid).
struct TransientInputs {
  const float* binShift[kMaxStftChannels] = {};
  const float* cost[kMaxStftChannels] = {};
  int32_t costBins = 0;  // 0: as many as the grid bins smoothed
  float step = 1.0f;
  const float* scale = nullptr;
  float gain = 1.0f;  // from the transient scale in dB
  bool wide = false;  // the sources eight bins at a time (pitchkernels::wideAvailable())
};

namespace shifting {

constexpr float kPiF = 3.14159265358979323846f;
constexpr double kPi = 3.14159265358979323846;
constexpr float kFloor = 1e-14f;                  // power floor of every magnitude and envelope
// Envelope values up to this keep the formant factor's arithmetic finite (no overflow in
// 2.951056 e or 1.951056 e + env).
constexpr float kEnvelopeBound = 1e30f;
// Half the widest harmonic spacing of a voice: the envelope bridges valleys up to twice this wide.
constexpr float kEnvelopeReachHz = 250.0f;
constexpr float kDbToLog = 0.115129255f;          // ln(10) / 20
constexpr int32_t kRandomPhasorCount = 512;       // power of two: the counter is masked
constexpr float kResetGain = 1.34125f;            // level of bins whose input phase is kept
constexpr int32_t kSegmentMargin = 6;

inline int32_t roundUp8(int32_t n) { return (n + 7) & ~7; }

constexpr float kLargestExact = 16777216.0f;  // 2^24: larger floats are whole numbers

// int(x + 0.5) (truncating) where that is defined; beyond 2^24 x is already whole.
inline float roundHalfUp(float x) {
  return (x > -1.0e9f && x < kLargestExact) ? static_cast<float>(static_cast<int32_t>(x + 0.5f)) : x;
}

// A ratio that is not a positive finite number shifts nothing (it would leave non-finite phases
// behind that the horizontal continuation carries on for good).
inline float usableRatio(float r) { return (r > 0.0f && r <= std::numeric_limits<float>::max()) ? r : 1.0f; }

// Clamps a float to the range an int32 conversion handles; NaN maps to `high`.
inline float clampForIndex(float x, float high) { return x < high ? (x > -1.0f ? x : -1.0f) : high; }

// Single-precision sine and cosine of one angle with a Cody-Waite reduction to [-pi/4, pi/4] and
// minimax polynomials (error about 1e-7 for the angles of a frame, up to a few hundred radians).
inline void sinCos(float x, float& s, float& c) {
  // Angles this large only come from absurd pitch ratios (below 1/1000); no rotation then.
  x = std::fabs(x) < 1.0e6f ? x : 0.0f;
  const float invHalfPi = 0.636619772367581343f;
  // Round to the nearest quarter turn by adding 1.5 * 2^23: the sum's last mantissa bits hold the
  // rounded value (exact below 2^22), with no call and no float-to-int conversion.
  const float shifter = 12582912.0f;
  const float shifted = x * invHalfPi + shifter;
  const float q = shifted - shifter;
  uint32_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  // pi/2 split into three parts so that q * part is exact for |q| < 2^12
  float r = x - q * 1.5703125f;
  r -= q * 4.837512969970703125e-4f;
  r -= q * 7.54978995489188216e-8f;
  const float r2 = r * r;
  const float sp = r + r * r2 * (-1.6666654611e-1f + r2 * (8.3321608736e-3f + r2 * -1.9515295891e-4f));
  const float cp = 1.0f - 0.5f * r2 + r2 * r2 * (4.166664568298827e-2f + r2 * (-1.388731625493765e-3f + r2 * 2.443315711809948e-5f));
  const uint32_t quadrant = bits & 3u;
  const float sv = (quadrant & 1u) ? cp : sp;
  const float cv = (quadrant & 1u) ? sp : cp;
  s = (quadrant & 2u) ? -sv : sv;
  c = ((quadrant + 1u) & 2u) ? -cv : cv;
}

#if QUELT_SSE
// The vector loops below do the scalar code's operations in the same order, lane by lane, so that
// their results are the same to the bit; selects stand in for the branches.

inline __m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline __m128i selectInt(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128 signBits() { return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u))); }
inline __m128 absMask() { return _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)); }
// Bins i .. i + 3 as floats.
inline __m128 binIndices(int32_t i) {
  return _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(i), _mm_setr_epi32(0, 1, 2, 3)));
}
// Real and imaginary parts of four consecutive complex values.
inline void loadComplex4(const Complex* p, __m128& re, __m128& im) {
  const __m128 a = _mm_loadu_ps(&p[0].re);
  const __m128 b = _mm_loadu_ps(&p[2].re);
  re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
inline void storeComplex4(Complex* p, __m128 re, __m128 im) {
  _mm_storeu_ps(&p[0].re, _mm_unpacklo_ps(re, im));
  _mm_storeu_ps(&p[2].re, _mm_unpackhi_ps(re, im));
}
// The end of a read of bins i .. i + 3 into `count` channels (re, im): with two channels and a link
// spectrum, own x the first plus other x the second is stored there; the magnitudes (power plus the
// floor) are those of the linked spectrum, or of the first channel.
inline void storeLinkAndMagnitudes4(const __m128* re, const __m128* im, int count, Complex* link, __m128 ownv,
                                    __m128 otherv, float* magnitudes, int32_t i) {
  __m128 lRe = re[0], lIm = im[0];
  if (count == 2 && link != nullptr) {
    lRe = _mm_add_ps(_mm_mul_ps(ownv, re[0]), _mm_mul_ps(otherv, re[count - 1]));
    lIm = _mm_add_ps(_mm_mul_ps(ownv, im[0]), _mm_mul_ps(otherv, im[count - 1]));
    storeComplex4(link + i, lRe, lIm);
  }
  _mm_storeu_ps(magnitudes + i,
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(lRe, lRe), _mm_mul_ps(lIm, lIm)), _mm_set1_ps(kFloor)));
}

// The four-float operations of the lane helpers (pitchshift_lanes.h).
struct Four {
  using F = __m128;
  using I = __m128i;
  static F splat(float x) { return _mm_set1_ps(x); }
  static I splatInt(int x) { return _mm_set1_epi32(x); }
  static F add(F a, F b) { return _mm_add_ps(a, b); }
  static F sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F div(F a, F b) { return _mm_div_ps(a, b); }
  static F and_(F a, F b) { return _mm_and_ps(a, b); }
  static F or_(F a, F b) { return _mm_or_ps(a, b); }
  static F xor_(F a, F b) { return _mm_xor_ps(a, b); }
  static F lt(F a, F b) { return _mm_cmplt_ps(a, b); }
  static F gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
  static F neq(F a, F b) { return _mm_cmpneq_ps(a, b); }
  static F select(F mask, F a, F b) { return shifting::select(mask, a, b); }
  static F absMask() { return shifting::absMask(); }
  static F signBits() { return shifting::signBits(); }
  static I bits(F a) { return _mm_castps_si128(a); }
  static F floats(I a) { return _mm_castsi128_ps(a); }
  static I intAnd(I a, I b) { return _mm_and_si128(a, b); }
  static I intAdd(I a, I b) { return _mm_add_epi32(a, b); }
  static I intEq(I a, I b) { return _mm_cmpeq_epi32(a, b); }
  static I shiftLeft30(I a) { return _mm_slli_epi32(a, 30); }
  static I signFill(I a) { return _mm_srai_epi32(a, 31); }
  static I truncate(F a) { return _mm_cvttps_epi32(a); }
  static F toFloat(I a) { return _mm_cvtepi32_ps(a); }
};

inline void sinCos4(__m128 x, __m128& s, __m128& c) { lanes::sinCos<Four>(x, s, c); }
inline __m128 sourcePosition4(__m128 fi, __m128 ratio) { return lanes::sourcePosition<Four>(fi, ratio); }
inline __m128 complexArg4(__m128 a, __m128 b) { return lanes::complexArg<Four>(a, b); }
#endif

// Zero-phase two-pole smoothing across bins of count (1..4) arrays side by side, array c with the
// coefficients a[c]; the last transientLanes (at most 2) of them are transientness, whose sources
// the smoothing reads and finishes itself (see pitchshift_transient.cpp). [audio-thread]
void smoothArrays(float* const* r, const float* const* a, int32_t count, int32_t transientLanes, int32_t n,
                  const TransientInputs& in);

}  // namespace shifting
}  // namespace quelt
