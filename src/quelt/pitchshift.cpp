#include "quelt/pitchshift.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "quelt/pitchshift_kernels.h"
#include "quelt/pitchshift_lanes.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUELT_SSE 1
#endif

namespace quelt {

const float expectedGainChangeFromUncorrelatedSinudoids[9] = {1.0f,     1.0f,    1.27369f, 1.57448f, 1.79809f,
                                                              2.00619f, 2.19247f, 2.36517f, 2.525f};

namespace {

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

int32_t roundUp8(int32_t n) { return (n + 7) & ~7; }

constexpr float kLargestExact = 16777216.0f;  // 2^24: larger floats are whole numbers

// int(x + 0.5) (truncating) where that is defined; beyond 2^24 x is already whole.
float roundHalfUp(float x) {
  return (x > -1.0e9f && x < kLargestExact) ? static_cast<float>(static_cast<int32_t>(x + 0.5f)) : x;
}

// A ratio that is not a positive finite number shifts nothing (it would leave non-finite phases
// behind that the horizontal continuation carries on for good).
float usableRatio(float r) { return (r > 0.0f && r <= std::numeric_limits<float>::max()) ? r : 1.0f; }

// Clamps a float to the range an int32 conversion handles; NaN maps to `high`.
float clampForIndex(float x, float high) { return x < high ? (x > -1.0f ? x : -1.0f) : high; }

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
  static F select(F mask, F a, F b) { return quelt::select(mask, a, b); }
  static F absMask() { return quelt::absMask(); }
  static F signBits() { return quelt::signBits(); }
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// Free per-bin stages

void computeComplexArg_simd(const Complex* values, float* output, int32_t count) {
  const int32_t blocks = count & ~7;
  int32_t start = 0;
#if QUELT_SSE
  for (; start < blocks; start += 4) {
    __m128 a, b;
    loadComplex4(values + start, a, b);
    _mm_storeu_ps(output + start, complexArg4(a, b));
  }
#endif
  for (int32_t i = start; i < blocks; ++i) {
    const float a = values[i].re;
    const float b = values[i].im;
    const bool steep = std::fabs(a) < std::fabs(b);
    const float num = steep ? a : b;
    const float den = steep ? b : a;
    // den is the larger magnitude: it is 0 only for a zero value, whose argument is that of +-0
    const float q = den != 0.0f ? num / den : 0.0f;
    const float m = q * q;
    const float p =
        q * (0.99997723f + m * (-0.33262348f + m * (0.19354346f + m * (-0.11643287f + m * (0.05265332f - 0.0117212f * m)))));
    float r = steep ? std::copysign(kPiF * 0.5f, q) - p : p;
    if (std::signbit(a)) r += std::copysign(kPiF, b);
    output[i] = r;
  }
  for (int32_t i = blocks; i < count; ++i) output[i] = std::atan2(values[i].im, values[i].re);
}

void computeCOGCost(const Complex* x, int32_t frameLength, int32_t synthesisLength, int32_t fftSize, int32_t n,
                    float* cost, Complex* z) {
  computeCOGCost(x, frameLength, synthesisLength, fftSize, n, cost, z, pitchkernels::wideAvailable());
}

void computeCOGCost(const Complex* x, int32_t frameLength, int32_t synthesisLength, int32_t fftSize, int32_t n,
                    float* cost, Complex* z, bool wide) {
  if (n <= 0) return;
  // Phase slope across bins -> time offset of the bin's energy from the frame origin.
  const float s = static_cast<float>(-fftSize / (4.0 * kPi * kPi * frameLength));
  const float d = static_cast<float>(synthesisLength) / static_cast<float>(frameLength) * 0.00145068f - 0.01094604f;
  const float invPositive = 1.0f / 0.011932f;
  const float invNegative = 1.0f / d;
  // z = X[k + 1] / X[k - 1] for k = 1 .. n - 2, stored at index k - 1
  const int32_t inner = n - 2;
  int32_t done = 0;  // bins 1 .. done are finished
#if QUELT_SSE
  // Blocks of eight z values take the polynomial argument (see computeComplexArg_simd): those
  // bins go through z, its argument and the cost in one pass.
  {
    const int32_t blocks = inner > 0 ? inner & ~7 : 0;
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    if (wide) pitchkernels::cogCostWide(x, blocks, pitchkernels::CostConstants{s, invPositive, invNegative}, cost);
    for (int32_t j = wide ? blocks : 0; j < blocks; j += 4) {
      __m128 loRe, loIm, hiRe, hiIm;
      loadComplex4(x + j, loRe, loIm);
      loadComplex4(x + j + 2, hiRe, hiIm);
      const __m128 p = _mm_add_ps(_mm_mul_ps(loRe, loRe), _mm_mul_ps(loIm, loIm));
      const __m128 silent = _mm_cmpeq_ps(p, zero);
      const __m128 inv = _mm_div_ps(one, p);
      const __m128 zRe = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(hiRe, loRe), _mm_mul_ps(hiIm, loIm)), inv);
      const __m128 zIm = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(hiIm, loRe), _mm_mul_ps(hiRe, loIm)), inv);
      const __m128 arg = complexArg4(select(silent, one, zRe), _mm_andnot_ps(silent, zIm));
      const __m128 xs = _mm_mul_ps(arg, _mm_set1_ps(s));
      const __m128 e = select(_mm_cmpge_ps(xs, zero), _mm_mul_ps(xs, _mm_set1_ps(invPositive)),
                              _mm_mul_ps(xs, _mm_set1_ps(invNegative)));
      const __m128 e2 = _mm_mul_ps(e, e);
      _mm_storeu_ps(cost + 1 + j,
                    _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(18.832676f), e2), e2), _mm_set1_ps(0.32501656f)));
    }
    done = blocks;
  }
#endif
  for (int32_t k = done + 1; k <= inner; ++k) {
    const Complex lo = x[k - 1];
    const Complex hi = x[k + 1];
    const float p = lo.re * lo.re + lo.im * lo.im;
    if (p == 0.0f) {
      z[k - 1] = Complex{1.0f, 0.0f};
    } else {
      const float inv = 1.0f / p;
      z[k - 1] = Complex{(hi.re * lo.re + hi.im * lo.im) * inv, (hi.im * lo.re - hi.re * lo.im) * inv};
    }
  }
  // done is a multiple of eight: the rest splits into blocks and a tail as the whole would.
  if (inner > done) computeComplexArg_simd(z + done, cost + 1 + done, inner - done);
  for (int32_t k = done + 1; k <= inner; ++k) {
    const float xs = cost[k] * s;
    const float e = xs >= 0.0f ? xs * invPositive : xs * invNegative;
    const float e2 = e * e;
    cost[k] = 18.832676f * e2 * e2 - 0.32501656f;
  }
  cost[0] = 0.0f;
  if (n > 1) cost[n - 1] = 0.405f;
}

// What the transientness lanes of a smoothing need: each lane's source is the channel's
// time-centroid cost read at the output bin's source position, and its smoothed value is finished
// into 1 - cost x scale x gain.
struct TransientInputs {
  const float* binShift[kMaxStftChannels] = {};
  const float* cost[kMaxStftChannels] = {};
  const float* scale = nullptr;
  float gain = 1.0f;  // from the transient scale in dB
};

namespace {

// The cost at output bin i's source position. Source positions are never negative for a positive
// ratio; beyond 2^24 a float has no fraction left, so clamping there changes nothing but keeps
// the conversion defined.
inline float transientSourceCost(int32_t i, int32_t n, const float* binShift, const float* cost) {
  float srcc = static_cast<float>(i) - binShift[i];
  if (!(srcc >= 0.0f)) srcc = 0.0f;
  if (srcc > kLargestExact) srcc = kLargestExact;
  const int32_t m = static_cast<int32_t>(srcc);
  const float t = srcc - static_cast<float>(m);
  const int32_t m0 = m < n - 1 ? m : n - 1;
  const int32_t m1 = m + 1 < n - 1 ? m + 1 : n - 1;
  return (1.0f - t) * cost[m0] + t * cost[m1];
}

// Fixed ends, then 1 - cost x scale: near 1 and above for energy arriving now, strongly negative
// for energy centred far from the frame origin.
inline float transientFinish(int32_t k, int32_t n, float smoothed, const TransientInputs& in) {
  const float r = k == n - 1 ? 1000.0f : (k == 0 ? 0.0f : smoothed);
  return 1.0f - r * in.scale[k] * in.gain;
}

// Zero-phase two-pole smoothing across bins, forward then backward, of K arrays at once, array c
// with the coefficients a[c]. The recursions of the arrays are independent: side by side their
// latencies overlap (stereo runs both channels in one pass, and the first voice's transientness
// runs beside the spectral envelope). The last T arrays are transientness: the forward pass reads
// their sources where it needs them and the backward pass finishes them, work that fills the
// time each step waits for the one before.
template <int K, int T>
void smoothAcrossBins(float* const* r, const float* const* a, int32_t n, const TransientInputs& in) {
  constexpr int P = K - T;
  auto source = [&](int c, int32_t k) {
    return c < P ? r[c][k] : transientSourceCost(k, n, in.binShift[c - P], in.cost[c - P]);
  };
  float y1[K], y2[K];
  for (int c = 0; c < K; ++c) {
    const float x = source(c, 0);
    if (c >= P) r[c][0] = x;
    y1[c] = y2[c] = x;
  }
  for (int32_t k = 1; k < n; ++k) {
    for (int c = 0; c < K; ++c) {
      const float ak = a[c][k];
      y1[c] += ak * (source(c, k) - y1[c]);
      y2[c] += ak * (y1[c] - y2[c]);
      r[c][k] = y2[c];
    }
  }
  for (int c = 0; c < K; ++c) y1[c] = y2[c] = r[c][n - 1];
  for (int32_t k = n - 1; k >= 0; --k) {
    for (int c = 0; c < K; ++c) {
      const float ak = a[c][k];
      y1[c] += ak * (r[c][k] - y1[c]);
      y2[c] += ak * (y1[c] - y2[c]);
      r[c][k] = c < P ? y2[c] : transientFinish(k, n, y2[c], in);
    }
  }
}

// Smooths count (1..4) arrays side by side, the last transientLanes (at most 2) of them
// transientness.
void smoothArrays(float* const* r, const float* const* a, int32_t count, int32_t transientLanes, int32_t n,
                  const TransientInputs& in) {
  switch (count * 4 + transientLanes) {
    case 1 * 4 + 0: smoothAcrossBins<1, 0>(r, a, n, in); break;
    case 1 * 4 + 1: smoothAcrossBins<1, 1>(r, a, n, in); break;
    case 2 * 4 + 0: smoothAcrossBins<2, 0>(r, a, n, in); break;
    case 2 * 4 + 1: smoothAcrossBins<2, 1>(r, a, n, in); break;
    case 2 * 4 + 2: smoothAcrossBins<2, 2>(r, a, n, in); break;
    case 3 * 4 + 0: smoothAcrossBins<3, 0>(r, a, n, in); break;
    case 3 * 4 + 1: smoothAcrossBins<3, 1>(r, a, n, in); break;
    case 3 * 4 + 2: smoothAcrossBins<3, 2>(r, a, n, in); break;
    case 4 * 4 + 0: smoothAcrossBins<4, 0>(r, a, n, in); break;
    case 4 * 4 + 1: smoothAcrossBins<4, 1>(r, a, n, in); break;
    default: smoothAcrossBins<4, 2>(r, a, n, in); break;
  }
}

}  // namespace

void computeTransientness(int32_t n, const float* binShift, const float* cost, const float* smoothing,
                          const float* scale, float transientScaleDb, float* r) {
  if (n <= 0) return;
  TransientInputs in;
  in.binShift[0] = binShift;
  in.cost[0] = cost;
  in.scale = scale;
  in.gain = std::exp(transientScaleDb * kDbToLog);
  float* arrays[1] = {r};
  const float* coefficients[1] = {smoothing};
  smoothAcrossBins<1, 1>(arrays, coefficients, n, in);
}

// ---------------------------------------------------------------------------------------------
// PitchShifter

PitchShifter::~PitchShifter() { zorbel::freeBytes(randomPhasors); }

int32_t PitchShifter::latencyFor(float rate) { return sizesFor(rate, QualitySettings{}).maxLatency - 1; }

PitchShifter::Sizes PitchShifter::sizesFor(float rate, const QualitySettings& q) {
  Sizes z{};
  z.frameLength = static_cast<int32_t>(0.048 * rate + 0.5);
  if (z.frameLength & 1) ++z.frameLength;
  // At least 64/9 frame lengths, the zero-padding 48 kHz gets (16384 for 2304): with 3.69 frames
  // alone, the rates whose 3.69 frames land just above a power of two (44.1 and 88.2 kHz) got
  // little more than half of it, too coarse a spectrum for resampling low voices (a 110 Hz vowel
  // shifted down came out without a periodic frame).
  const int32_t asked = static_cast<int32_t>(z.frameLength * static_cast<double>(q.fftOversampling) * 3.69 + 1.0);
  const int32_t want = std::max(asked, static_cast<int32_t>((static_cast<int64_t>(z.frameLength) * 64 + 8) / 9));
  z.fftSize = 1;
  while (z.fftSize < want) z.fftSize <<= 1;
  // The frame then fills 9/64 of that FFT, as at 48 kHz, where that lengthens it by at most a
  // tenth (the 44.1 kHz family: 52.2 ms): the per-bin rules of the phase integration (peak
  // isolation between neighbouring bins, the decay of vertical offers per bin) are tuned to the
  // main lobe's width in bins at 48 kHz, and a lobe 9 % wider (2118 samples in 16384) left a
  // vowel shifted up an octave noticeably less periodic at 44.1 kHz than at 48 kHz. Rates just
  // above a power of two keep their 48 ms frame (filling it would nearly double it). The
  // latency does not follow the frame.
  const int32_t filling = static_cast<int32_t>(static_cast<int64_t>(z.fftSize) * 9 / 64) & ~1;
  if (asked < want && filling > z.frameLength && filling <= z.frameLength + z.frameLength / 10) z.frameLength = filling;
  z.minSynthesisLength = static_cast<int32_t>(0.0048 * rate + 0.5) & ~1;
  z.maxLatency = std::min(z.frameLength, static_cast<int32_t>(0.0174 * rate + 0.5) & ~1);
  const int32_t c = std::clamp(q.overlapFactor, 1, 8);
  const int32_t step = 2 * c;
  const int32_t w = static_cast<int32_t>(rate * static_cast<double>(q.synthesisSeconds) + 0.5);
  int32_t len = (w + step - 1) / step * step;
  while (len > z.maxLatency) len -= step;
  while (len < z.minSynthesisLength) len += step;
  z.synthesisLength = len;
  z.hop = len / c;
  const double top = static_cast<double>(z.fftSize) * q.maxFrequency / rate;
  z.numBins = std::min(z.fftSize / 2 + 1, top < 2.0 ? 2 : static_cast<int32_t>(std::min(top, 1e9)));
  return z;
}

void PitchShifter::initialize(float rate, int32_t channels, int32_t frames, int32_t slots) {
  ZB_CHECK(slots >= 1 && slots <= kMaxVoices);
  voiceSlots = slots;
  ZB_CHECK(rate > 0.0f && channels >= 1 && channels <= kMaxStftChannels && frames >= 1);
  sampleRate = rate;
  numChannels = channels;
  maxFrames = frames;
  if (randomPhasors == nullptr) randomPhasors = zorbel::allocateArray<Complex>(kRandomPhasorCount);
  // Linear congruential generator; two draws per entry: magnitude of the angle, then its sign.
  uint32_t s = 287583u;
  for (int32_t i = 0; i < kRandomPhasorCount; ++i) {
    s = s * 1664525u + 1013904223u;
    const uint32_t u1 = s;
    s = s * 1664525u + 1013904223u;
    const uint32_t u2 = s;
    const float a = static_cast<float>(u1) * 2.32831e-10f;
    const float magnitude = static_cast<float>(a * 3.1170882842215937);
    const float angle = static_cast<float>(u2) * 2.32831e-10f > 0.5f ? magnitude : -magnitude;
    randomPhasors[i] = Complex{std::cos(angle), std::sin(angle)};
  }
  randomSeed = 137;
  wideKernels = pitchkernels::wideAvailable();
  previousParity = 0;
  parity = 1;
  hopSize = -1;
}

void PitchShifter::layout(zorbel::MergedAllocation& m) {
  const size_t n = static_cast<size_t>(numBins);
  for (int32_t slot = 0; slot < voiceSlots; ++slot) {
    for (int32_t c = 0; c < numChannels; ++c) {
      m.allocArray(phaseState[slot][c], n, 16);
      m.allocArray(magnitudeHistory[slot][c][0], n + 1, 16);
      m.allocArray(magnitudeHistory[slot][c][1], n + 1, 16);
    }
  }
  for (int32_t c = 0; c < numChannels; ++c) {
    m.allocArray(resampledSpectrum[c], n, 16);
    m.allocArray(linkedSpectrum[c], n, 16);
    m.allocArray(analysisSpectrum[c], n, 16);
    m.allocArray(cogCost[c], n, 16);
    m.allocArray(binShift[c], n, 16);
    m.allocArray(envelope[c], n, 16);
  }
  m.allocArray(candidates, n, 16);
  m.allocArray(decayAtSource, n, 16);
  m.allocArray(upwardFactor, n, 16);
  m.allocArray(transientness, static_cast<size_t>(roundUp8(numBins)) * numChannels, 32);
  m.allocArray(binGain, n, 16);
  m.allocArray(scratch, 2 * n, 16);
  m.allocArray(tables.binNote, n, 16);
  m.allocArray(tables.horizontalWeight, n, 16);
  m.allocArray(tables.propagationDecay, n, 16);
  m.allocArray(tables.downwardBias, n, 16);
  m.allocArray(tables.transientScale, static_cast<size_t>(roundUp8(numBins)), 32);
  m.allocArray(tables.transientSmoothing, n, 16);
  m.allocArray(tables.resetWeight, n, 16);
  m.allocArray(tables.formantWeight, n, 16);
  m.allocArray(tables.envelopeSpread, n, 16);
  m.allocArray(tables.envelopeSmoothing, n, 16);
  // heap arrays packed behind
  float* keys = nullptr;
  int32_t* slotBins = nullptr;
  float* slotKeys = nullptr;
  BinOrigin* origins = nullptr;
  int32_t* positions = nullptr;
  m.allocArray(keys, n, 4);
  m.allocArray(slotBins, static_cast<size_t>(BinMaxHeap::capacityFor(numBins)), 4);
  // The children of slot s start at slot 8s - 6: with slot 2 on a 32-byte boundary every group
  // of eight children sits in one cache line.
  m.allocArray(slotKeys, static_cast<size_t>(BinMaxHeap::slotKeyCountFor(numBins)) + 6, 32);
  slotKeys += 6;
  m.allocArray(origins, n, 4);
  m.allocArray(positions, n, 4);
  int32_t* bestChildren = nullptr;
  m.allocArray(bestChildren, static_cast<size_t>(BinMaxHeap::bestChildCountFor(numBins)), 4);
  heap.attach(keys, slotBins, slotKeys, origins, positions, bestChildren, numBins);
}

void PitchShifter::setupSTFT(int32_t frameLength, int32_t newFftSize) {
  fftSize = newFftSize;
  numBins = sizesFor(sampleRate, quality).numBins;
  stft.initialize(numChannels, maxFrames, frameLength, fftSize, minSynthesisLength, maxLatency, kSegmentMargin, true,
                  voiceSlots);
  merged.allocate([this](zorbel::MergedAllocation& m) { layout(m); });
  forgetSpectra();
  setupFrameLength = frameLength;
  setupMaxFrames = maxFrames;
  setupNumChannels = numChannels;
  setupRate = sampleRate;
  frameMinusLatency = frameLength - maxLatency;
}

void PitchShifter::configure(const QualitySettings& q) {
  quality = q;
  quality.overlapFactor = std::clamp(q.overlapFactor, 1, 8);
  // The retuner calls every two samples with the same settings: the sizes are worked out again
  // only when the settings change.
  const QualitySettings& k = sizedQuality;
  const bool sameSizes = sizedRate == sampleRate && k.overlapFactor == quality.overlapFactor &&
                         k.synthesisSeconds == quality.synthesisSeconds &&
                         k.fftOversampling == quality.fftOversampling &&
                         k.maxFrequency == quality.maxFrequency;
  if (!sameSizes) {
    sizes = sizesFor(sampleRate, quality);
    sizedQuality = quality;
    sizedRate = sampleRate;
  }
  const Sizes z = sizes;
  minSynthesisLength = z.minSynthesisLength;
  maxLatency = z.maxLatency;
  bool setup = false;
  // Rates whose frame fills the same FFT share frame and FFT sizes (44.1 and 48 kHz): a new rate
  // still sets up afresh, for its latency (the STFT's segment length) and its tables.
  if (z.frameLength != setupFrameLength || z.fftSize != fftSize || maxFrames != setupMaxFrames ||
      numChannels != setupNumChannels || sampleRate != setupRate) {
    setupSTFT(z.frameLength, z.fftSize);
    setup = true;
  }
  synthesisLength = z.synthesisLength;
  overlapFactor = quality.overlapFactor;
  if (setup || z.hop != hopSize) {
    hopSize = z.hop;
    computeConstantTables(sampleRate, fftSize, numBins, hopSize, tables);
    computeConstantTablesForEstimation(numBins, sampleRate / static_cast<float>(fftSize), tables);
  }
  envelopeReach = static_cast<int32_t>(kEnvelopeReachHz * static_cast<float>(fftSize) / sampleRate + 0.5f);
}

void PitchShifter::prepare(const QualitySettings& q) {
  ZB_CHECK(numChannels >= 1 && numChannels <= kMaxStftChannels);
  configure(q);
  stft.setWindowParameters(overlapFactor, 0, synthesisLength);
  clear();
}

void PitchShifter::clear() {
  if (setupFrameLength < 0) return;  // nothing set up yet: nothing held
  stft.clear();
  previousParity = 0;
  parity = 1;
  randomSeed = 137;
  phaseAdvanceHop = -1;
  forgetSpectra();
}

void PitchShifter::forgetSpectra() {
  const size_t n = static_cast<size_t>(numBins);
  for (int32_t c = 0; c < numChannels; ++c) std::fill_n(envelope[c], n, kFloor);
  envelopeAtFloor = true;
  envelopeBounded = true;
  // Per-slot state is cleared when a voice first uses the slot (resetSlot): most callers use one
  // slot, and this may run on the audio thread.
  for (bool& ready : slotReady) ready = false;
  channelsShared = numChannels == 2;
}

void PitchShifter::nextBuffer(const float* const* inputs, int32_t frames, const VoiceInfo* voices, int32_t numVoices,
                              float channelLink, const QualitySettings& q, LevelProbe* probe) {
  ZB_CHECK(numVoices >= 0 && numVoices <= voiceSlots);
  ZB_CHECK(numChannels >= 1 && numChannels <= kMaxStftChannels);
  configure(q);

  STFTProcessor<float>::VoiceInfo slots[kMaxVoices];
  for (int32_t v = 0; v < numVoices; ++v) {
    ZB_CHECK(voices[v].outputIndex >= 0 && voices[v].outputIndex < voiceSlots);
    slots[v].outputIndex = voices[v].outputIndex;
  }
  frameVoices = voices;
  frameVoiceCount = numVoices;
  frameChannelLink = channelLink;
  frameProbe = probe;
  stft.nextBuffer(inputs, slots, numVoices, frames, 0, synthesisLength, overlapFactor,
                  StftFrameCallback{&PitchShifter::frameCallback, this});
  if (probe != nullptr) probe->done = !probe->request;
  frameVoices = nullptr;
  frameProbe = nullptr;
}

void PitchShifter::frameCallback(void* context, Complex* const* const* spectra, int32_t sampleIndex) {
  static_cast<PitchShifter*>(context)->processFrame(spectra, sampleIndex);
}

namespace {

// A0 = (1 - l/2) X0 + (l/2) X1, A1 = (l/2) X0 + (1 - l/2) X1 (a1 may be null: at l = 1 the two
// are the same). wide: four bins at a time first (AVX2).
void linkChannels(const Complex* x0, const Complex* x1, Complex* a0, Complex* a1, int32_t n, float link, bool wide) {
  const float other = link * 0.5f;
  const float own = 1.0f - other;
  const float* p = &x0[0].re;
  const float* q = &x1[0].re;
  float* r0 = &a0[0].re;
  int32_t k = wide ? pitchkernels::linkWide(x0, x1, a0, a1, n, own, other) : 0;
#if QUELT_SSE
  const __m128 ownv = _mm_set1_ps(own);
  const __m128 otherv = _mm_set1_ps(other);
  if (a1 == nullptr) {
    for (; 2 * k + 4 <= 2 * n; k += 2) {
      const __m128 pv = _mm_loadu_ps(p + 2 * k), qv = _mm_loadu_ps(q + 2 * k);
      _mm_storeu_ps(r0 + 2 * k, _mm_add_ps(_mm_mul_ps(ownv, pv), _mm_mul_ps(otherv, qv)));
    }
  } else {
    float* r1 = &a1[0].re;
    for (; 2 * k + 4 <= 2 * n; k += 2) {
      const __m128 pv = _mm_loadu_ps(p + 2 * k), qv = _mm_loadu_ps(q + 2 * k);
      _mm_storeu_ps(r0 + 2 * k, _mm_add_ps(_mm_mul_ps(ownv, pv), _mm_mul_ps(otherv, qv)));
      _mm_storeu_ps(r1 + 2 * k, _mm_add_ps(_mm_mul_ps(otherv, pv), _mm_mul_ps(ownv, qv)));
    }
  }
#endif
  for (; k < n; ++k) {
    const Complex pk = x0[k], qk = x1[k];
    a0[k] = Complex{own * pk.re + other * qk.re, own * pk.im + other * qk.im};
    if (a1 != nullptr) a1[k] = Complex{other * pk.re + own * qk.re, other * pk.im + own * qk.im};
  }
}

}  // namespace

void PitchShifter::processFrame(Complex* const* const* spectra, int32_t sampleIndex) {
  // Without a voice there is nothing to shift; every slot stays silent.
  if (frameVoiceCount <= 0 || spectra[0] == nullptr) return;
  previousParity = parity;
  parity = 1 - parity;
  const int32_t n = numBins;

  // Fully linked channels with equal ratios have the same analysis, and while their per-slot
  // state has been the same since setup, the same phases too: channel 0 then stands for both.
  // (A new hop reaches the first channel's phase advance one call later than the second's.)
  bool shared = channelsShared && shareLinkedChannels && frameChannelLink == 1.0f &&
                (phaseAdvanceHop < 0 || phaseAdvanceHop == hopSize);
  for (int32_t v = 0; shared && v < frameVoiceCount; ++v) {
    shared = usableRatio(frameVoices[v].pitchRatio[0]) == usableRatio(frameVoices[v].pitchRatio[1]);
  }
  if (channelsShared && !shared) separateChannels();
  analysedChannels = shared ? 1 : numChannels;

  Complex* const* input = spectra[0];
  if (numChannels == 1) {
    std::memcpy(analysisSpectrum[0], input[0], sizeof(Complex) * n);
  } else {
    linkChannels(input[0], input[1], analysisSpectrum[0], shared ? nullptr : analysisSpectrum[1], n, frameChannelLink,
                 wideKernels);
  }

  for (int32_t c = 0; c < analysedChannels; ++c) {
    computeCOGCost(analysisSpectrum[c], setupFrameLength, synthesisLength, fftSize, n, cogCost[c],
                   reinterpret_cast<Complex*>(scratch), wideKernels);
  }

  bool formants = false;
  for (int32_t v = 0; v < frameVoiceCount; ++v) formants = formants || !(frameVoices[v].formantRatio == 1.0f);
  if (formants) {
    // The first voice's transientness needs only its bin shifts and the costs: its smoothing
    // across bins runs beside the envelope's.
    sourceShifts(frameVoices[0]);
    estimateSpectralEnvelopes(true);
  } else if (!envelopeAtFloor) {
    for (int32_t c = 0; c < numChannels; ++c) std::fill_n(envelope[c], n, kFloor);
    envelopeAtFloor = true;
    envelopeBounded = true;
  }

  for (int32_t v = 0; v < frameVoiceCount; ++v) accumulatePitchedVoice(spectra[v], frameVoices[v], formants && v == 0);

  const int32_t half = fftSize / 2;
  for (int32_t v = 0; v < frameVoiceCount; ++v) {
    const VoiceInfo& voice = frameVoices[v];
    if (voice.lowGainDb == 0.0f && voice.midGainDb == 0.0f && voice.highGainDb == 0.0f) continue;
    const float gains[3] = {std::exp(voice.lowGainDb * kDbToLog), std::exp(voice.midGainDb * kDbToLog),
                            std::exp(voice.highGainDb * kDbToLog)};
    auto edge = [&](float hz) {
      const float b = clampForIndex(static_cast<float>(fftSize) * hz / sampleRate, static_cast<float>(half + 1));
      return std::clamp(static_cast<int32_t>(b), 0, half + 1);
    };
    const int32_t b1 = edge(voice.lowCrossover);
    const int32_t b2 = edge(voice.highCrossover);
    const int32_t bounds[4] = {0, b1, b2, half + 1};
    for (int32_t c = 0; c < numChannels; ++c) {
      Complex* x = spectra[v][c];
      for (int32_t band = 0; band < 3; ++band) {
        for (int32_t k = bounds[band]; k < bounds[band + 1]; ++k) {
          x[k].re *= gains[band];
          x[k].im *= gains[band];
        }
      }
    }
  }

  for (int32_t v = 0; v < frameVoiceCount; ++v) {
    for (int32_t c = 0; c < numChannels; ++c) {
      spectra[v][c][0].im = 0.0f;
      spectra[v][c][half].im = 0.0f;
    }
  }

  LevelProbe* probe = frameProbe;
  if (probe != nullptr && probe->request && probe->trigger <= sampleIndex + maxLatency) {
    probe->request = false;
    const int32_t voice = std::clamp(probe->voice, 0, frameVoiceCount - 1);
    const Complex* x = spectra[voice][0];
    for (int32_t i = 0; probe->out != nullptr && i < probe->points; ++i) {
      const float f = probe->points > 1 ? probe->lowHz + (probe->highHz - probe->lowHz) * static_cast<float>(i) /
                                                             static_cast<float>(probe->points - 1)
                                        : probe->lowHz;
      const float b = clampForIndex(static_cast<float>(fftSize) * f / sampleRate, static_cast<float>(half + 1));
      const int32_t bin = static_cast<int32_t>(b);
      if (bin >= 0 && bin <= half) {
        probe->out[i] = 20.0f * std::log10(std::sqrt(x[bin].re * x[bin].re + x[bin].im * x[bin].im + kFloor));
      } else {
        probe->out[i] = -140.0f;
      }
    }
  }
}

namespace {

// out[i] = the largest (Max) or smallest value of in over [i - r, i + r] clipped to [0, n), in
// three passes whatever r: running extremes forward (g) and backward (h) inside blocks of
// 2r + 1 bins, of which every window spans at most two. in may be g or h only if out is not.
template <bool Max>
void runningExtreme(const float* __restrict in, float* __restrict out, int32_t n, int32_t r, float* __restrict g,
                    float* __restrict h) {
  const auto pick = [](float a, float b) { return Max ? std::max(a, b) : std::min(a, b); };
  const int32_t length = 2 * r + 1;
  for (int32_t start = 0; start < n; start += length) {
    const int32_t end = std::min(start + length, n);
    g[start] = in[start];
    for (int32_t i = start + 1; i < end; ++i) g[i] = pick(g[i - 1], in[i]);
    h[end - 1] = in[end - 1];
    for (int32_t i = end - 2; i >= start; --i) h[i] = pick(h[i + 1], in[i]);
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t lo = std::max(i - r, 0);
    const int32_t hi = std::min(i + r, n - 1);
    // In one block the window starts at the block (or at 0) or ends at the top bin.
    if (lo / length != hi / length) {
      out[i] = pick(h[lo], g[hi]);
    } else {
      out[i] = lo % length == 0 ? g[hi] : h[lo];
    }
  }
}

}  // namespace

void PitchShifter::estimateSpectralEnvelopes(bool withTransientness) {
  const int32_t n = numBins;
  const float* spread = tables.envelopeSpread;
  float* p = scratch;
  // The linked spectra are free until the voices are accumulated: they hold the estimates.
  float* e[kMaxStftChannels] = {};
  for (int32_t c = 0; c < analysedChannels; ++c) {
    e[c] = reinterpret_cast<float*>(linkedSpectrum[c]);
    const Complex* x = analysisSpectrum[c];
    // Power with a +6 dB/octave tilt, so that the envelope follows the formants rather than the
    // falling slope of the voice source.
    for (int32_t k = wideKernels ? pitchkernels::tiltedPowerWide(x, kFloor, p, n) : 0; k < n; ++k) {
      const float w = 0.73f * static_cast<float>(k);
      const float re = w * x[k].re;
      const float im = w * x[k].im;
      p[k] = re * re + im * im + kFloor;
    }
    // each bin takes the largest of itself and its neighbours scaled by the spread
    float* ec = e[c];
    if (n == 1) {
      ec[0] = std::max(0.0f, p[0]);
    } else {
      ec[0] = std::max(std::max(0.0f, p[0]), spread[0] * p[1]);
      for (int32_t k = wideKernels ? pitchkernels::spreadPeaksWide(p, spread, ec, n) : 1; k < n - 1; ++k) {
        ec[k] = std::max(std::max(spread[k] * p[k - 1], p[k]), spread[k] * p[k + 1]);
      }
      ec[n - 1] = std::max(spread[n - 1] * p[n - 2], p[n - 1]);
    }
    // A closing (largest, then smallest, over the reach on either side) fills the valleys
    // between a voice's harmonics, up to the lower of the two peaks around each, and keeps every
    // wider shape, a formant's included. Without it the envelope follows each harmonic, and the
    // formant correction, reading it between harmonics, cuts holes between them.
    if (envelopeReach > 0) {
      float* dilated = ec + n;  // the linked spectrum's second half of floats
      runningExtreme<true>(ec, dilated, n, envelopeReach, p, scratch + n);
      runningExtreme<false>(dilated, ec, n, envelopeReach, p, scratch + n);
    }
  }
  float* lanes[2 * kMaxStftChannels] = {};
  const float* coefficients[2 * kMaxStftChannels] = {};
  int32_t count = 0;
  for (int32_t c = 0; c < analysedChannels; ++c, ++count) {
    lanes[count] = e[c];
    coefficients[count] = tables.envelopeSmoothing;
  }
  const int32_t transientLanes = withTransientness ? analysedChannels : 0;
  for (int32_t c = 0; c < transientLanes; ++c, ++count) {
    lanes[count] = transientnessOf(c);
    coefficients[count] = tables.transientSmoothing;
  }
  smoothArrays(lanes, coefficients, count, transientLanes, n, transientInputs());
  // 80 ms smoothing over frames
  const float frameRate = sampleRate / static_cast<float>(hopSize);
  const float g = static_cast<float>(1.0 - std::exp(-1.0 / (frameRate * 0.080325)));
  // The formant factor is exactly 1 at amount 0 as long as the envelope keeps its arithmetic
  // finite: a bound on its values lets the correction be skipped then.
  bool bounded = true;
  for (int32_t c = 0; c < analysedChannels; ++c) {
    float* env = envelope[c];
    const float* ec = e[c];
    int32_t k = 0;
#if QUELT_SSE
    const __m128 gv = _mm_set1_ps(g);
    __m128 outside = _mm_setzero_ps();
    for (; k + 4 <= n; k += 4) {
      const __m128 old = _mm_loadu_ps(env + k);
      const __m128 now = _mm_add_ps(old, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(ec + k), old), gv));
      _mm_storeu_ps(env + k, now);
      outside = _mm_or_ps(outside, _mm_cmpnle_ps(now, _mm_set1_ps(kEnvelopeBound)));
    }
    bounded = bounded && _mm_movemask_ps(outside) == 0;
#endif
    for (; k < n; ++k) {
      env[k] = env[k] + (ec[k] - env[k]) * g;
      bounded = bounded && env[k] <= kEnvelopeBound;
    }
  }
  envelopeBounded = bounded;
  envelopeAtFloor = false;
}

void PitchShifter::prepareTransientness() {
  float* r[kMaxStftChannels] = {};
  const float* coefficients[kMaxStftChannels] = {};
  for (int32_t c = 0; c < analysedChannels; ++c) {
    r[c] = transientnessOf(c);
    coefficients[c] = tables.transientSmoothing;
  }
  smoothArrays(r, coefficients, analysedChannels, analysedChannels, numBins, transientInputs());
}

TransientInputs PitchShifter::transientInputs() const {
  TransientInputs in;
  for (int32_t c = 0; c < analysedChannels; ++c) {
    in.binShift[c] = binShift[c];
    in.cost[c] = cogCost[c];
  }
  in.scale = tables.transientScale;
  in.gain = std::exp(quality.transientScaleDb * kDbToLog);
  return in;
}

void PitchShifter::sourceShifts(const VoiceInfo& voice) {
  const int32_t n = numBins;
  for (int32_t c = 0; c < analysedChannels; ++c) {
    const float ratio = usableRatio(voice.pitchRatio[c]);
    float* shift = binShift[c];
    int32_t i = wideKernels ? pitchkernels::sourceShiftsWide(shift, ratio, n) : 0;
#if QUELT_SSE
    const __m128 ratiov = _mm_set1_ps(ratio);
    for (; i + 4 <= n; i += 4) {
      const __m128 fi = binIndices(i);
      _mm_storeu_ps(shift + i, _mm_sub_ps(fi, sourcePosition4(fi, ratiov)));
    }
#endif
    for (; i < n; ++i) {
      const float fi = static_cast<float>(i);
      const float src = fi / ratio;
      shift[i] = fi - (src + (roundHalfUp(src) - src) * 0.05f);
    }
  }
}

void PitchShifter::resampleFrame(const Complex* x, int32_t channel, float ratio, float gain) {
  resampleChannels(&x, &resampledSpectrum[channel], 1, binShift[channel], ratio, gain, nullptr, nullptr);
}

void PitchShifter::resampleLinked(const Complex* const* x, float ratio, float gain, float* magnitudes) {
  resampleChannels(x, resampledSpectrum, numChannels, binShift[0], ratio, gain,
                   numChannels == 2 && magnitudes != nullptr ? linkedSpectrum[0] : nullptr, magnitudes);
}

void PitchShifter::resampleChannels(const Complex* const* x, Complex* const* y, int32_t count, float* shift,
                                    float ratio, float gain, Complex* link, float* magnitudes) {
  if (count == 2) {
    resampleChannelsOf<2>(x, y, shift, ratio, gain, link, magnitudes);
  } else {
    resampleChannelsOf<1>(x, y, shift, ratio, gain, nullptr, magnitudes);
  }
}

template <int count>
void PitchShifter::resampleChannelsOf(const Complex* const* x, Complex* const* y, float* shift, float ratio, float gain,
                                      Complex* link, float* magnitudes) {
  const int32_t n = numBins;
  const int32_t half = fftSize / 2;
  const float limit = static_cast<float>(half + 1);
  const float other = frameChannelLink * 0.5f;
  const float own = 1.0f - other;
  // One bin: its source position i / ratio pulled 5 % towards the nearest bin, the interpolated
  // spectra (bins above half read as 0, so a source at or beyond half + 1 gives 0), their link
  // (linkChannels) and its power.
  auto bin = [&](int32_t i) {
    const float fi = static_cast<float>(i);
    const float src = fi / ratio;
    const float srcp = src + (roundHalfUp(src) - src) * 0.05f;
    shift[i] = fi - srcp;
    for (int32_t c = 0; c < count; ++c) {
      if (!(srcp < limit)) {
        y[c][i] = Complex{0.0f, 0.0f};
        continue;
      }
      const float sc = srcp > -2.0f ? srcp : -2.0f;
      const int32_t m = static_cast<int32_t>(sc);
      const float t = sc - static_cast<float>(m);
      const Complex a = (m >= 0 && m <= half) ? x[c][m] : Complex{0.0f, 0.0f};
      const Complex b = (m + 1 >= 0 && m + 1 <= half) ? x[c][m + 1] : Complex{0.0f, 0.0f};
      y[c][i] = Complex{((1.0f - t) * a.re + t * b.re) * gain, ((1.0f - t) * a.im + t * b.im) * gain};
    }
    if (magnitudes == nullptr) return;
    Complex li = y[0][i];
    if (count == 2 && link != nullptr) {
      li = Complex{own * y[0][i].re + other * y[count - 1][i].re, own * y[0][i].im + other * y[count - 1][i].im};
      link[i] = li;
    }
    magnitudes[i] = li.re * li.re + li.im * li.im + kFloor;
  };
  int32_t i = 0;
#if QUELT_SSE
  {
    // Four bins at a time; a group whose sources all lie inside the spectrum reads each bin's two
    // neighbours with one load, the others go bin by bin.
    const __m128 ratiov = _mm_set1_ps(ratio);
    const __m128 gainv = _mm_set1_ps(gain);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 ownv = _mm_set1_ps(own);
    const __m128 otherv = _mm_set1_ps(other);
    const __m128i lastPair = _mm_set1_epi32(half);  // m + 1 <= half
    alignas(16) int32_t m4[4];
    if (wideKernels) {
      const pitchkernels::Resampling r{x, y, shift, ratio, gain, half, link, magnitudes, own, other, kFloor};
      i = pitchkernels::resampleWide(r, count, 0, n);
    }
    for (; i + 4 <= n; i += 4) {
      const __m128 fi = binIndices(i);
      const __m128 srcp = sourcePosition4(fi, ratiov);
      const __m128 sc = select(_mm_cmpgt_ps(srcp, _mm_set1_ps(-2.0f)), srcp, _mm_set1_ps(-2.0f));
      const __m128i m = _mm_cvttps_epi32(sc);
      const __m128i inside = _mm_and_si128(
          _mm_castps_si128(_mm_cmplt_ps(srcp, _mm_set1_ps(limit))),
          _mm_andnot_si128(_mm_cmplt_epi32(m, _mm_setzero_si128()), _mm_cmplt_epi32(m, lastPair)));
      if (_mm_movemask_ps(_mm_castsi128_ps(inside)) != 15) {
        for (int32_t k = i; k < i + 4; ++k) bin(k);
        continue;
      }
      _mm_storeu_ps(shift + i, _mm_sub_ps(fi, srcp));
      const __m128 t = _mm_sub_ps(sc, _mm_cvtepi32_ps(m));
      const __m128 u = _mm_sub_ps(one, t);
      _mm_store_si128(reinterpret_cast<__m128i*>(m4), m);
      __m128 re[count], im[count];
      for (int32_t c = 0; c < count; ++c) {
        // rows {a.re, a.im, b.re, b.im} of the four bins, turned into columns
        const Complex* xc = x[c];
        __m128 aRe = _mm_loadu_ps(&xc[m4[0]].re);
        __m128 aIm = _mm_loadu_ps(&xc[m4[1]].re);
        __m128 bRe = _mm_loadu_ps(&xc[m4[2]].re);
        __m128 bIm = _mm_loadu_ps(&xc[m4[3]].re);
        _MM_TRANSPOSE4_PS(aRe, aIm, bRe, bIm);
        re[c] = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(u, aRe), _mm_mul_ps(t, bRe)), gainv);
        im[c] = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(u, aIm), _mm_mul_ps(t, bIm)), gainv);
        storeComplex4(y[c] + i, re[c], im[c]);
      }
      if (magnitudes == nullptr) continue;
      __m128 lRe = re[0], lIm = im[0];
      if (count == 2 && link != nullptr) {
        lRe = _mm_add_ps(_mm_mul_ps(ownv, re[0]), _mm_mul_ps(otherv, re[count - 1]));
        lIm = _mm_add_ps(_mm_mul_ps(ownv, im[0]), _mm_mul_ps(otherv, im[count - 1]));
        storeComplex4(link + i, lRe, lIm);
      }
      _mm_storeu_ps(magnitudes + i,
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(lRe, lRe), _mm_mul_ps(lIm, lIm)), _mm_set1_ps(kFloor)));
    }
  }
#endif
  for (; i < n; ++i) bin(i);
  if (magnitudes != nullptr) magnitudes[n] = 0.0f;
}

bool PitchShifter::formantCorrected(const VoiceInfo& voice) const {
  // At amount 0 the factor is exactly 1 (1 - 0 + 0 x a finite blend).
  if (voice.formantRatio == 1.0f || (voice.formantAmount == 0.0f && envelopeBounded)) return false;
  // The resampling has moved the envelope with the pitch already: a formant ratio equal to the
  // pitch ratio of every channel asks for nothing more (every factor would be 1, as long as the
  // envelope keeps the arithmetic finite; a broken one goes through and is seen downstream).
  if (!envelopeBounded) return true;
  for (int32_t c = 0; c < numChannels; ++c) {
    if (!(voice.formantRatio == usableRatio(voice.pitchRatio[c]))) return true;
  }
  return false;
}

namespace {

// The envelope read at j / ratio for every bin j < n, interpolated linearly between its two
// neighbours; -1 where j / ratio has no upper neighbour. Two passes: the positions (divisions),
// then the envelope read there (a gather).
void envelopeAt(const float* __restrict env, int32_t n, float ratio, float* __restrict out) {
  const float top = static_cast<float>(n - 1);
  for (int32_t j = 0; j < n; ++j) out[j] = static_cast<float>(j) / ratio;
  int32_t done = 0;
#if QUELT_SSE
  const int32_t quads = n & ~3;
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 topv = _mm_set1_ps(top);
  alignas(16) int32_t m4[4];
  for (; done < quads; done += 4) {
    const __m128 q = _mm_loadu_ps(out + done);
    const __m128 valid = _mm_and_ps(_mm_cmpge_ps(q, zero), _mm_cmplt_ps(q, topv));
    // lanes outside read bin 0 and are replaced by -1
    const __m128i m = _mm_and_si128(_mm_castps_si128(valid), _mm_cvttps_epi32(q));
    _mm_store_si128(reinterpret_cast<__m128i*>(m4), m);
    const __m128 f = _mm_sub_ps(q, _mm_cvtepi32_ps(m));
    const __m128 lo = _mm_setr_ps(env[m4[0]], env[m4[1]], env[m4[2]], env[m4[3]]);
    const __m128 hi = _mm_setr_ps(env[m4[0] + 1], env[m4[1] + 1], env[m4[2] + 1], env[m4[3] + 1]);
    const __m128 e = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, f), lo), _mm_mul_ps(f, hi));
    _mm_storeu_ps(out + done, select(valid, e, _mm_set1_ps(-1.0f)));
  }
#endif
  for (int32_t j = done; j < n; ++j) {
    const float q = out[j];
    if (!(q >= 0.0f && q < top)) {
      out[j] = -1.0f;
      continue;
    }
    const int32_t m = static_cast<int32_t>(q);
    const float f = q - static_cast<float>(m);
    out[j] = (1.0f - f) * env[m] + f * env[m + 1];
  }
}

}  // namespace

bool PitchShifter::formantFactors(int32_t channel, const VoiceInfo& voice) {
  const int32_t n = numBins;
  if (!formantCorrected(voice)) return false;
  // Formant correction. The resampled bin j carries the input envelope from j / r (r the pitch
  // ratio); the target is the envelope from j / d (d the formant ratio). Each bin is scaled by
  // the ratio of the two, softened (G saturates at 2.95 / 1.95) and blended by the amount and
  // the formant weight. Bins where either position has no upper neighbour are left alone. The
  // factors replace the target envelope in the scratch.
  const float* __restrict w = tables.formantWeight;
  const float amount = voice.formantAmount;
  float* __restrict target = scratch;
  float* __restrict carried = scratch + n;
  envelopeAt(envelope[channel], n, voice.formantRatio, target);
  envelopeAt(envelope[channel], n, usableRatio(voice.pitchRatio[channel]), carried);
  int32_t done = 0;
#if QUELT_SSE
  {
    const int32_t quads = n & ~3;
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 amountv = _mm_set1_ps(amount);
    const __m128 keep = _mm_set1_ps(1.0f - amount);
    for (; done < quads; done += 4) {
      const __m128 e = _mm_loadu_ps(target + done);
      const __m128 c = _mm_loadu_ps(carried + done);
      const __m128 g = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(2.951056f), e), _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.951056f), e), c));
      const __m128 wj = _mm_loadu_ps(w + done);
      const __m128 blended =
          _mm_add_ps(keep, _mm_mul_ps(amountv, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, wj), _mm_sub_ps(one, g)), g)));
      const __m128 outside = _mm_or_ps(_mm_cmplt_ps(e, zero), _mm_cmplt_ps(c, zero));
      _mm_storeu_ps(target + done, select(outside, one, blended));
    }
  }
#endif
  for (int32_t j = done; j < n; ++j) {
    const float e = target[j];
    const float c = carried[j];
    const float g = 2.951056f * e / (1.951056f * e + c);
    const float blended = 1.0f - amount + amount * ((1.0f - w[j]) * (1.0f - g) + g);
    target[j] = e < 0.0f || c < 0.0f ? 1.0f : blended;
  }
  return true;
}

void PitchShifter::applyFormantFactors(int32_t channel) {
  const int32_t n = numBins;
  const float* __restrict h = scratch;
  float* __restrict y = &resampledSpectrum[channel][0].re;
  int32_t j = wideKernels ? pitchkernels::scaleBinsWide(h, resampledSpectrum[channel], n) : 0;
#if QUELT_SSE
  for (; j + 4 <= n; j += 4) {
    const __m128 hv = _mm_loadu_ps(h + j);
    _mm_storeu_ps(y + 2 * j, _mm_mul_ps(_mm_loadu_ps(y + 2 * j), _mm_unpacklo_ps(hv, hv)));
    _mm_storeu_ps(y + 2 * j + 4, _mm_mul_ps(_mm_loadu_ps(y + 2 * j + 4), _mm_unpackhi_ps(hv, hv)));
  }
#endif
  for (; j < n; ++j) {
    y[2 * j] *= h[j];
    y[2 * j + 1] *= h[j];
  }
}

void PitchShifter::resetSlot(int32_t slot) {
  const size_t n = static_cast<size_t>(numBins);
  for (int32_t c = 0; c < numChannels; ++c) {
    peakHold[slot][c] = kFloor;
    for (int32_t h = 0; h < 2; ++h) {
      std::fill_n(magnitudeHistory[slot][c][h], n, kFloor);
      magnitudeHistory[slot][c][h][n] = 0.0f;
    }
    std::fill_n(phaseState[slot][c], n, Complex{1.0f, 0.0f});
  }
  slotReady[slot] = true;
}

void PitchShifter::separateChannels() {
  // Channel 1 continues from channel 0's state, as if it had been computed all along.
  const size_t n = static_cast<size_t>(numBins);
  for (int32_t slot = 0; slot < voiceSlots; ++slot) {
    if (!slotReady[slot]) continue;
    std::memcpy(phaseState[slot][1], phaseState[slot][0], n * sizeof(Complex));
    for (int32_t h = 0; h < 2; ++h) {
      std::memcpy(magnitudeHistory[slot][1][h], magnitudeHistory[slot][0][h], (n + 1) * sizeof(float));
    }
    peakHold[slot][1] = peakHold[slot][0];
  }
  std::memcpy(envelope[1], envelope[0], n * sizeof(float));
  channelsShared = false;
}

void PitchShifter::accumulatePitchedVoice(Complex* const* voiceSpectra, const VoiceInfo& voice,
                                          bool transientnessReady) {
  const int32_t n = numBins;
  const int32_t slot = voice.outputIndex;
  if (!slotReady[slot]) resetSlot(slot);
  // analysedChannels is 1 for channels that share channel 0's analysis and phases; each channel
  // still resamples its own spectrum, and takes the phases in its output.
  const int32_t analysed = analysedChannels;
  float ratios[kMaxStftChannels] = {1.0f, 1.0f};
  for (int32_t c = 0; c < numChannels; ++c) ratios[c] = usableRatio(voice.pitchRatio[c]);
  const bool corrected = formantCorrected(voice);
  if (analysed == 1) {
    // One ratio for every channel: one pass resamples them all and, without a formant
    // correction between, also links them and measures the link.
    const float gain = std::exp(std::log(ratios[0]) * 1.442695f * quality.octaveGainDb * kDbToLog);
    resampleLinked(voiceSpectra, ratios[0], gain, corrected ? nullptr : magnitudeHistory[slot][0][parity]);
    if (corrected) {
      formantFactors(0, voice);
      for (int32_t c = 0; c < numChannels; ++c) applyFormantFactors(c);
    }
  } else {
    for (int32_t c = 0; c < numChannels; ++c) {
      const float ratio = ratios[c];
      const float gain = std::exp(std::log(ratio) * 1.442695f * quality.octaveGainDb * kDbToLog);
      resampleFrame(voiceSpectra[c], c, ratio, gain);
      if (formantFactors(c, voice)) applyFormantFactors(c);
    }
  }
  // A single channel is its own link.
  linkedView[0] = numChannels == 1 ? resampledSpectrum[0] : linkedSpectrum[0];
  linkedView[1] = linkedSpectrum[1];
  if (analysed > 1 || corrected) {
    if (numChannels == 2) {
      linkChannels(resampledSpectrum[0], resampledSpectrum[1], linkedSpectrum[0],
                   analysed > 1 ? linkedSpectrum[1] : nullptr, n, frameChannelLink, wideKernels);
    }
    for (int32_t c = 0; c < analysed; ++c) {
      float* __restrict cur = magnitudeHistory[slot][c][parity];
      const Complex* __restrict l = linkedView[c];
      int32_t i = wideKernels ? pitchkernels::powerWide(l, kFloor, cur, n) : 0;
#if QUELT_SSE
      for (; i + 4 <= n; i += 4) {
        __m128 re, im;
        loadComplex4(l + i, re, im);
        _mm_storeu_ps(cur + i, _mm_add_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)), _mm_set1_ps(kFloor)));
      }
#endif
      for (; i < n; ++i) cur[i] = l[i].re * l[i].re + l[i].im * l[i].im + kFloor;
      cur[n] = 0.0f;
    }
  }
  // Each channel's transientness reads its bin shifts before its peaks refine them.
  if (!transientnessReady) prepareTransientness();
  // Both channels draw the same random phasors for their weak bins.
  uint32_t seed = randomSeed;
  for (int32_t c = 0; c < analysed; ++c) {
    seed = randomSeed;
    computePhasors(slot, c, seed, ratios[c], magnitudeHistory[slot][c][parity],
                   magnitudeHistory[slot][c][previousParity], voiceSpectra[c]);
  }
  for (int32_t c = analysed; c < numChannels; ++c) applyPhasors(slot, 0, resampledSpectrum[c], voiceSpectra[c]);
  randomSeed = seed;
}

inline void PitchShifter::updateVerticalPriorUp(int32_t bin, float weight, Complex phasor) {
  const int32_t n = bin + 1;
  if (n >= numBins) return;
  const float key = heap.keyOfBin[n];
  if (!(key < 4.3962827f * weight)) return;
  const Candidate& cand = candidates[n];
  const float f1 = 0.676f * weight < cand.horizontalWeight ? upwardFactor[n] : 1.0f;
  const float f2 = 0.0239f * weight < cand.verticalWeight ? phasor.re * 0.352137f + 1.0f : 1.0f;
  const float k = f1 * weight * f2;
  if (k > key) {
    heap.keyOfBin[n] = k;
    heap.originOfBin[n] = BinOrigin{kDirectionFromBelow, weight * decayAtSource[n]};
    heap.increaseKey(n, k);
  }
}

inline void PitchShifter::updateVerticalPriorDown(int32_t bin, float weight, Complex phasor) {
  const int32_t n = bin - 1;
  if (n < 0) return;
  const float key = heap.keyOfBin[n];
  if (!(key < 4.3962827f * weight)) return;
  const Candidate& cand = candidates[n];
  const float f1 = 0.676f * weight < cand.horizontalWeight
                       ? (phasor.re * cand.phasor.re + phasor.im * cand.phasor.im) * 0.268714f + tables.downwardBias[n]
                       : 1.0f;
  const float f2 = 0.0239f * weight < cand.verticalWeight ? phasor.re * 0.352137f + 1.0f : 1.0f;
  const float k = f1 * weight * f2;
  if (k > key) {
    heap.keyOfBin[n] = k;
    heap.originOfBin[n] = BinOrigin{kDirectionFromAbove, weight * decayAtSource[n]};
    heap.increaseKey(n, k);
  }
}

void PitchShifter::lockLobesToPeaks(const float* power, float* shift, int32_t n) {
  // Every bin belongs to the local maximum it reaches by climbing; between two maxima the lowest
  // bin is the border (it and the bins above it go with the upper peak).
  auto isPeak = [&](int32_t i) {
    return (i == 0 || power[i] > power[i - 1]) && (i == n - 1 || power[i] >= power[i + 1]);
  };
  int32_t previous = -1;  // last peak assigned so far
  for (int32_t i = 0; i < n; ++i) {
    if (!isPeak(i)) continue;
    int32_t border = 0;
    if (previous >= 0) {
      border = previous + 1;
      for (int32_t k = previous + 2; k < i; ++k) border = power[k] < power[border] ? k : border;
      for (int32_t k = previous + 1; k < border; ++k) shift[k] = shift[previous];
    }
    for (int32_t k = border; k < i; ++k) shift[k] = shift[i];
    previous = i;
  }
  for (int32_t k = previous + 1; previous >= 0 && k < n; ++k) shift[k] = shift[previous];
}

void PitchShifter::computePhasors(int32_t slot, int32_t channel, uint32_t& seed, float ratio, const float* current,
                                  const float* previous, Complex* output) {
  const int32_t n = numBins;
  Complex* phase = phaseState[slot][channel];
  float* shift = binShift[channel];
  const Complex* linked = linkedView[channel];

  // 1. significance threshold relative to the louder of this and the previous frame
  float peak = 0.0f;
  int32_t i0 = 0;
#if QUELT_SSE
  {
    // lane by lane the scalar rule (maxps keeps the first operand only when it is larger, so NaN
    // magnitudes are passed over as below); the largest of the lanes is the same maximum
    __m128 peaks = _mm_setzero_ps();
    for (; i0 + 4 <= n; i0 += 4) peaks = _mm_max_ps(_mm_loadu_ps(current + i0), peaks);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peaks);
    for (float l : lanes) peak = l > peak ? l : peak;
  }
#endif
  for (int32_t i = i0; i < n; ++i) peak = current[i] > peak ? current[i] : peak;
  float& held = peakHold[slot][channel];
  const float threshold = std::max(held, peak) * quality.significanceLevel * 0.01f;
  held = peak;

  // 2. phase advance per bin of frequency shift over one hop
  const int32_t hop = phaseAdvanceHop < 0 ? hopSize : phaseAdvanceHop;
  phaseAdvanceHop = hopSize;
  const float w = static_cast<float>(2.0 * kPi * hop / fftSize);

  // 3. transientness (prepared for every channel by prepareTransientness)
  const float* transient = transientnessOf(channel);
  heap.clear();

  // 4a. weak bins take a random phase; local power maxima refine their frequency shift
  // Weak bins with random phases add up without correlation across the overlapping frames; their
  // gain restores the level they would have had (4 / 1.57448 at overlap 4).
  const int32_t c = overlapFactor;
  const float randomGain = static_cast<float>(c) / expectedGainChangeFromUncorrelatedSinudoids[c - 1];
  const float infinity = std::numeric_limits<float>::infinity();
  // A peak bin's shift i - src' is that of its bin centre; a tone between bins needs the shift of
  // its true frequency, (i + m) (1 - 1/ratio) for a peak offset m. At ratio 1 nothing changes.
  const float shiftPerBin = 1.0f - 1.0f / ratio;
  const bool refinePeaks = shiftPerBin != 0.0f && std::isfinite(shiftPerBin);
  float* keys = heap.keyOfBin;
  const pitchkernels::WeakBinPass weakPass{current, threshold, refinePeaks, randomGain, randomPhasors,
                                           static_cast<uint32_t>(kRandomPhasorCount), keys, binGain, phase};
  for (int32_t i = 0; i < n; ++i) {
    // Eight bins at a time as below, up to the first group that needs more; that group goes four
    // or one at a time.
    if (wideKernels && (i & 7) == 0 && i > 0) {
      i = pitchkernels::weakBinsWide(weakPass, i, n, seed);
      if (i >= n) break;
    }
#if QUELT_SSE
    // Four bins at a time where none of the significant ones is a peak: the keys are set (weak
    // bins +infinity, the others 0), the weak bins draw their random phasors in bin order, and
    // every bin takes the random-phase gain (a significant bin's gain is set again when the
    // heap fixes it).
    if (i > 0 && i + 5 <= n && (i & 3) == 0) {
      const __m128 cur = _mm_loadu_ps(current + i);
      const __m128 below = _mm_loadu_ps(current + i - 1);
      const __m128 above = _mm_loadu_ps(current + i + 1);
      const __m128 weak = _mm_cmple_ps(cur, _mm_set1_ps(threshold));
      const __m128 ratioToPeak = _mm_set1_ps(2.7556f);
      const __m128 isolated = _mm_and_ps(_mm_cmpgt_ps(cur, _mm_mul_ps(ratioToPeak, below)),
                                         _mm_cmpgt_ps(cur, _mm_mul_ps(ratioToPeak, above)));
      const __m128 localMax = _mm_and_ps(_mm_cmpgt_ps(cur, below), _mm_cmpge_ps(cur, above));
      const __m128 peaks = refinePeaks ? _mm_or_ps(isolated, localMax) : isolated;
      if (_mm_movemask_ps(_mm_andnot_ps(weak, peaks)) == 0) {
        const int32_t weakLanes = _mm_movemask_ps(weak);
        _mm_storeu_ps(keys + i, _mm_and_ps(weak, _mm_set1_ps(infinity)));
        _mm_storeu_ps(binGain + i, _mm_set1_ps(randomGain));
        const uint32_t at = seed & (kRandomPhasorCount - 1);
        if (weakLanes == 15 && at + 4 <= static_cast<uint32_t>(kRandomPhasorCount)) {
          _mm_storeu_ps(&phase[i].re, _mm_loadu_ps(&randomPhasors[at].re));
          _mm_storeu_ps(&phase[i + 2].re, _mm_loadu_ps(&randomPhasors[at + 2].re));
          seed += 4;
        } else {
          for (int32_t l = 0; l < 4; ++l) {
            if ((weakLanes >> l) & 1) phase[i + l] = randomPhasors[seed++ & (kRandomPhasorCount - 1)];
          }
        }
        i += 3;
        continue;
      }
    }
#endif
    if (current[i] <= threshold) {
      keys[i] = infinity;
      phase[i] = randomPhasors[seed & (kRandomPhasorCount - 1)];
      ++seed;
      binGain[i] = randomGain;
      continue;
    }
    keys[i] = 0.0f;  // significant; the key follows below
    // A peak's shift is that of a tone's frequency: its source position without the pull towards
    // the nearest bin that the resampling uses to keep peaks sharp (the pull would move a tone by
    // up to a fortieth of a bin: over a cent for a low voice corrected by a quarter tone).
    auto unpulled = [&] {
      const float src = static_cast<float>(i) / ratio;
      shift[i] += (roundHalfUp(src) - src) * 0.05f;
    };
    if (i > 0 && i < n - 1 && current[i] > 2.7556f * current[i - 1] && current[i] > 2.7556f * current[i + 1]) {
      unpulled();
      // Quadratic-free peak interpolation from the neighbours' projections on the peak bin.
      const Complex y = linked[i];
      const float p = y.re * y.re + y.im * y.im;
      const float alpha = (linked[i - 1].re * y.re + linked[i - 1].im * y.im) / p;
      const float beta = (linked[i + 1].re * y.re + linked[i + 1].im * y.im) / p;
      const float u1 = alpha / (1.0f - alpha);
      const float u2 = beta / (beta - 1.0f);
      auto g = [](float v) {
        return 0.25f * std::log(3.0f * v * v + 6.0f * v + 1.0f) -
               0.102062f * std::log((v + 0.18350342f) / (v + 1.8164966f));
      };
      shift[i] -= ((u1 + u2) * 0.5f + g(u2 * u2) - g(u1 * u1)) * (1.0f - 1.0f / ratio);
    } else if (refinePeaks && i > 0 && i < n - 1 && current[i] > current[i - 1] && current[i] >= current[i + 1]) {
      unpulled();
      // A peak too wide for the interpolation above (this window's main lobe spans several
      // bins, so a lone tone never is that prominent): the vertex of the parabola through the
      // three log powers, m = (a - c) / (2 (a - 2b + c)), lies in (-0.5, 0.5] because b > a, b >= c.
      const float a = std::log(current[i - 1]);
      const float b = std::log(current[i]);
      const float cc = std::log(current[i + 1]);
      const float denominator = a - 2.0f * b + cc;
      if (denominator < 0.0f) shift[i] += 0.5f * (a - cc) / denominator * shiftPerBin;
    }
  }

  // 4a'. The bins of a peak's lobe advance with the peak's shift. A lobe spans many bins (the
  // frame is padded about seven times and the resampling widens the lobe by the ratio), while
  // the vertical offers die out within a few bins, so bins inside a lobe fix their own phase
  // horizontally; with the shift of their bin centres they would turn at rates up to half a lobe
  // x |1 - 1/ratio| off the tone's and beat against the peak (a sine shifted up an octave came
  // out with its level swinging between 0.3 and 2 times at about 12 Hz). Corrections within
  // about a semitone (|1 - 1/ratio| up to 0.06) beat at a few Hz at most over a lobe and keep
  // the bins' own shifts, on which their tuning to a fraction of a cent rests.
  if (refinePeaks && std::fabs(shiftPerBin) > 0.06f) lockLobesToPeaks(current, shift, n);

  // 4b-f. candidates of the significant bins
  const float horizontalBias = std::exp(quality.horizontalBiasDb * kDbToLog);
  const float top = static_cast<float>(n - 1);
  int32_t first = 0;  // bins below are done
#if QUELT_SSE
  {
    const int32_t quads = n & ~3;
    const __m128 wv = _mm_set1_ps(w);
    // Candidates and keys of four bins at a time, skipping groups of four weak bins. Weak bins
    // among significant ones get candidates, origins and source bins too (nothing reads them);
    // their keys stay infinite and only significant bins enter the heap, in bin order.
    const __m128 inf = _mm_set1_ps(infinity);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 topv = _mm_set1_ps(top);
    const __m128 biasv = _mm_set1_ps(horizontalBias);
    int32_t* const slotBins = heap.slotBins;
    float* const slotKeys = heap.slotKeys;
    int32_t count = heap.count;
    alignas(16) int32_t src4[4];
    alignas(16) float key4[4];
    int32_t i = 0;
    if (wideKernels) {
      const pitchkernels::CandidatePass pass{keys,
                                             shift,
                                             phase,
                                             current,
                                             previous,
                                             transient,
                                             tables.horizontalWeight,
                                             tables.propagationDecay,
                                             tables.resetWeight,
                                             &candidates[0].phasor.re,
                                             decayAtSource,
                                             upwardFactor,
                                             &heap.originOfBin[0].direction,
                                             slotBins,
                                             slotKeys,
                                             w,
                                             top,
                                             n,
                                             horizontalBias};
      i = n & ~7;
      pitchkernels::candidatesWide(pass, 0, i, count);
    }
    for (; i < quads; i += 4) {
      const __m128 significant = _mm_cmpneq_ps(_mm_loadu_ps(keys + i), inf);
      const int32_t lanes = _mm_movemask_ps(significant);
      if (lanes == 0) continue;
      __m128 sn, co;
      sinCos4(_mm_mul_ps(_mm_loadu_ps(shift + i), wv), sn, co);
      __m128 phRe, phIm;
      loadComplex4(phase + i, phRe, phIm);
      const __m128 candRe = _mm_sub_ps(_mm_mul_ps(phRe, co), _mm_mul_ps(phIm, sn));
      const __m128 candIm = _mm_add_ps(_mm_mul_ps(phRe, sn), _mm_mul_ps(phIm, co));
      // clampForIndex(i + 0.5 - shift, top), then 0 below 0
      const __m128 x = _mm_sub_ps(_mm_add_ps(binIndices(i), _mm_set1_ps(0.5f)), _mm_loadu_ps(shift + i));
      const __m128 clamped =
          select(_mm_cmplt_ps(x, topv), select(_mm_cmpgt_ps(x, _mm_set1_ps(-1.0f)), x, _mm_set1_ps(-1.0f)), topv);
      const __m128i src = _mm_andnot_si128(_mm_castps_si128(_mm_cmplt_ps(clamped, zero)), _mm_cvttps_epi32(clamped));
      _mm_store_si128(reinterpret_cast<__m128i*>(src4), src);
      const float* hw = tables.horizontalWeight;
      const float* dt = tables.propagationDecay;
      const __m128 weightAtSource = _mm_setr_ps(hw[src4[0]], hw[src4[1]], hw[src4[2]], hw[src4[3]]);
      const __m128 decayv = _mm_setr_ps(dt[src4[0]], dt[src4[1]], dt[src4[2]], dt[src4[3]]);
      _mm_storeu_ps(decayAtSource + i, decayv);
      _mm_storeu_ps(upwardFactor + i,
                    _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(candRe, candRe), _mm_mul_ps(candIm, candIm)),
                                          _mm_set1_ps(0.268714f)),
                               one));
      const __m128 h = _mm_mul_ps(_mm_mul_ps(weightAtSource, _mm_loadu_ps(previous + i)), biasv);
      __m128 v = _mm_mul_ps(_mm_loadu_ps(current + i), _mm_loadu_ps(transient + i));
      const __m128 reset = _mm_and_ps(_mm_cmpeq_ps(phRe, one), _mm_cmpeq_ps(phIm, zero));
      v = select(reset, _mm_mul_ps(v, _mm_loadu_ps(tables.resetWeight + i)), v);
      // Candidate = {phasor re, phasor im, horizontal weight, vertical weight}
      __m128 c0 = candRe, c1 = candIm, c2 = h, c3 = v;
      _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
      _mm_storeu_ps(&candidates[i].phasor.re, c0);
      _mm_storeu_ps(&candidates[i + 1].phasor.re, c1);
      _mm_storeu_ps(&candidates[i + 2].phasor.re, c2);
      _mm_storeu_ps(&candidates[i + 3].phasor.re, c3);
      const __m128 f = _mm_sub_ps(one, _mm_mul_ps(_mm_set1_ps(0.42934319f), candRe));
      const __m128 coupling = _mm_set1_ps(0.019f);
      const __m128 hp = _mm_mul_ps(h, select(_mm_cmpgt_ps(v, _mm_mul_ps(coupling, h)), f, one));
      const __m128 vp = _mm_mul_ps(v, select(_mm_cmpgt_ps(h, _mm_mul_ps(coupling, v)), f, one));
      const __m128 horizontal = _mm_cmple_ps(vp, hp);
      const __m128 key = select(horizontal, hp, vp);
      // BinOrigin = {direction, weight passed on}: horizontal 0, reset 1 (maxps(cur, h) is
      // std::max(h, cur) also for NaN and signed zeros)
      const __m128 direction = _mm_castsi128_ps(
          _mm_andnot_si128(_mm_castps_si128(horizontal), _mm_set1_epi32(kDirectionReset)));
      const __m128 cur = _mm_loadu_ps(current + i);
      const __m128 weight = select(horizontal, _mm_mul_ps(_mm_max_ps(cur, h), decayv),
                                   _mm_mul_ps(_mm_mul_ps(cur, _mm_loadu_ps(transient + i)), decayv));
      _mm_storeu_ps(reinterpret_cast<float*>(heap.originOfBin + i), _mm_unpacklo_ps(direction, weight));
      _mm_storeu_ps(reinterpret_cast<float*>(heap.originOfBin + i + 2), _mm_unpackhi_ps(direction, weight));
      _mm_storeu_ps(keys + i, select(significant, key, inf));
      if (lanes == 15) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slotBins + count),
                         _mm_add_epi32(_mm_set1_epi32(i), _mm_setr_epi32(0, 1, 2, 3)));
        _mm_storeu_ps(slotKeys + count, key);
        count += 4;
        continue;
      }
      _mm_store_ps(key4, key);
      for (int32_t l = 0; l < 4; ++l) {
        // appendRaw without a branch: the slot is overwritten unless the bin is significant
        slotBins[count] = i + l;
        slotKeys[count] = key4[l];
        count += (lanes >> l) & 1;
      }
    }
    heap.count = count;
    first = quads;
  }
#endif
  for (int32_t i = first; i < n; ++i) {
    if (keys[i] == infinity) continue;
    float s, co;
    sinCos(shift[i] * w, s, co);
    const Complex ph = phase[i];
    const Complex cand{ph.re * co - ph.im * s, ph.re * s + ph.im * co};
    const float srcf = clampForIndex(static_cast<float>(i) + 0.5f - shift[i], top);
    const int32_t src = srcf < 0.0f ? 0 : static_cast<int32_t>(srcf);
    const float d = tables.propagationDecay[src];
    decayAtSource[i] = d;
    upwardFactor[i] = (cand.re * cand.re + cand.im * cand.im) * 0.268714f + 1.0f;
    const float h = tables.horizontalWeight[src] * previous[i] * horizontalBias;
    float v = current[i] * transient[i];
    if (ph.re == 1.0f && ph.im == 0.0f) v *= tables.resetWeight[i];
    candidates[i] = Candidate{cand, h, v};
    const float f = 1.0f - 0.42934319f * cand.re;
    const float hp = h * (v > 0.019f * h ? f : 1.0f);
    const float vp = v * (h > 0.019f * v ? f : 1.0f);
    float key;
    if (vp <= hp) {
      key = hp;
      heap.originOfBin[i] = BinOrigin{kDirectionHorizontal, std::max(h, current[i]) * d};
    } else {
      key = vp;
      heap.originOfBin[i] = BinOrigin{kDirectionReset, current[i] * transient[i] * d};
    }
    keys[i] = key;
    heap.appendRaw(i, key);
  }

  // 5-6. fix bins in order of confidence, propagating phases to the neighbours. Each origin
  // carries the weight its bin passes on once fixed (the decay at its source bin applied), worked
  // out when the candidate is made: the pops wait for no table lookups.
  heap.heapifywholeHeapRaw();
  while (!heap.empty()) {
    const int32_t b = heap.topBin();
    const BinOrigin origin = heap.originOfBin[b];
    heap.popMax();
    const float weight = origin.weight;
    switch (origin.direction) {
      case kDirectionHorizontal: {
        const Complex ph = candidates[b].phasor;
        phase[b] = ph;
        binGain[b] = 1.0f;
        updateVerticalPriorUp(b, weight, ph);
        updateVerticalPriorDown(b, weight, ph);
        break;
      }
      case kDirectionReset: {
        const Complex ph{1.0f, 0.0f};
        phase[b] = ph;
        binGain[b] = kResetGain;
        updateVerticalPriorUp(b, weight, ph);
        updateVerticalPriorDown(b, weight, ph);
        break;
      }
      case kDirectionFromBelow: {
        const Complex ph = phase[b - 1];
        phase[b] = ph;
        binGain[b] = 1.0f;
        updateVerticalPriorUp(b, weight, ph);
        break;
      }
      default: {  // from above
        const Complex ph = phase[b + 1];
        phase[b] = ph;
        binGain[b] = 1.0f;
        updateVerticalPriorDown(b, weight, ph);
        break;
      }
    }
  }

  // 7. output = gain x phasor x resampled input
  applyPhasors(slot, channel, resampledSpectrum[channel], output);
}

void PitchShifter::applyPhasors(int32_t slot, int32_t channel, const Complex* resampled, Complex* output) const {
  const int32_t n = numBins;
  const Complex* __restrict y = resampled;
  const float* __restrict g = binGain;
  const Complex* __restrict ph = phaseState[slot][channel];
  Complex* __restrict out = output;
  for (int32_t i = wideKernels ? pitchkernels::applyPhasorsWide(g, ph, y, out, n) : 0; i < n; ++i) {
    const float pr = g[i] * ph[i].re, pi = g[i] * ph[i].im;
    out[i] = Complex{pr * y[i].re - pi * y[i].im, pr * y[i].im + pi * y[i].re};
  }
}

}  // namespace quelt
