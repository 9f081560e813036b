// quelt.pitchshift: the time-centroid cost of each analysis bin and the per-bin transientness the
// phase integration weighs resets with; the zero-phase smoothing across bins that finishes the
// transientness and the spectral envelope.
#include "quelt/pitchshift.h"

#include <cmath>

#include "quelt/pitchshift_common.h"
#include "quelt/pitchshift_kernels.h"

namespace quelt {

using namespace shifting;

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

namespace {

// The cost at output bin i's source position, read on the cost's own bins: costBins of them,
// step per output bin (1 where the FFT's bins are the grid; the product is then exact). Source
// positions are never negative for a positive ratio; beyond 2^24 a float has no fraction left, so
// clamping there changes nothing but keeps the conversion defined.
inline float transientSourceCost(int32_t i, int32_t costBins, float step, const float* binShift, const float* cost) {
  float srcc = (static_cast<float>(i) - binShift[i]) * step;
  if (!(srcc >= 0.0f)) srcc = 0.0f;
  if (srcc > kLargestExact) srcc = kLargestExact;
  const int32_t m = static_cast<int32_t>(srcc);
  const float t = srcc - static_cast<float>(m);
  const int32_t m0 = m < costBins - 1 ? m : costBins - 1;
  const int32_t m1 = m + 1 < costBins - 1 ? m + 1 : costBins - 1;
  return (1.0f - t) * cost[m0] + t * cost[m1];
}

// out[k] = the cost at bin k's source position, for k = 0 .. n - 1 (costBins 0: n).
void transientSources(int32_t n, const float* binShift, const float* cost, float* out, bool wide, int32_t costBins,
                      float step) {
  const int32_t bins = costBins > 0 ? costBins : n;
  int32_t k = wide ? pitchkernels::transientSourcesWide(binShift, cost, n, bins, step, out) : 0;
#if QUELT_SSE
  // lane by lane transientSourceCost
  const __m128 zero = _mm_setzero_ps();
  const __m128 largest = _mm_set1_ps(kLargestExact);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 stepv = _mm_set1_ps(step);
  const __m128i top = _mm_set1_epi32(bins - 1);
  alignas(16) int32_t m0[4], m1[4];
  for (; k + 4 <= n; k += 4) {
    __m128 srcc = _mm_mul_ps(_mm_sub_ps(binIndices(k), _mm_loadu_ps(binShift + k)), stepv);
    srcc = select(_mm_cmpge_ps(srcc, zero), srcc, zero);
    srcc = select(_mm_cmpgt_ps(srcc, largest), largest, srcc);
    const __m128i m = _mm_cvttps_epi32(srcc);
    const __m128 t = _mm_sub_ps(srcc, _mm_cvtepi32_ps(m));
    const __m128i next = _mm_add_epi32(m, _mm_set1_epi32(1));
    _mm_store_si128(reinterpret_cast<__m128i*>(m0), selectInt(_mm_cmplt_epi32(m, top), m, top));
    _mm_store_si128(reinterpret_cast<__m128i*>(m1), selectInt(_mm_cmplt_epi32(next, top), next, top));
    const __m128 lo = _mm_setr_ps(cost[m0[0]], cost[m0[1]], cost[m0[2]], cost[m0[3]]);
    const __m128 hi = _mm_setr_ps(cost[m1[0]], cost[m1[1]], cost[m1[2]], cost[m1[3]]);
    _mm_storeu_ps(out + k, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, t), lo), _mm_mul_ps(t, hi)));
  }
#endif
  for (; k < n; ++k) out[k] = transientSourceCost(k, bins, step, binShift, cost);
}

// The top end fixed, then 1 - cost x scale: near 1 and above for energy arriving now, strongly
// negative for energy centred far from the frame origin; the DC bin 0.
void finishTransientness(int32_t n, const float* scale, float gain, float* r) {
  r[n - 1] = 1000.0f;
  int32_t k = 0;
#if QUELT_SSE
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 gainv = _mm_set1_ps(gain);
  for (; k + 4 <= n; k += 4) {
    _mm_storeu_ps(r + k, _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(r + k), _mm_loadu_ps(scale + k)), gainv)));
  }
#endif
  for (; k < n; ++k) r[k] = 1.0f - r[k] * scale[k] * gain;
  // The DC bin holds no onset of its own, only the tails of the lowest partials' lobes: with the
  // transientness of an onset it kept its input phase in every frame, and handed that on to the
  // bins above it up to the lowest partial's main lobe, whose lower side lobes then came out
  // unshifted (an E2 corrected by a quarter tone carried a copy of itself at its sung pitch
  // 23 dB under it, a C2 17 dB). It continues its phase or takes its neighbour's.
  r[0] = 0.0f;
}

// Zero-phase two-pole smoothing across bins, forward then backward, of K arrays at once, array c
// with the coefficients a[c]. The recursions of the arrays are independent: side by side their
// latencies overlap (stereo runs both channels in one pass, and the first voice's transientness
// runs beside the spectral envelope). The last T arrays are transientness: their sources are
// read into them first, and they are finished after.
template <int K, int T>
void smoothAcrossBins(float* const* r, const float* const* a, int32_t n, const TransientInputs& in) {
  constexpr int P = K - T;
  for (int c = P; c < K; ++c) transientSources(n, in.binShift[c - P], in.cost[c - P], r[c], in.wide, in.costBins, in.step);
  float y1[K], y2[K];
  for (int c = 0; c < K; ++c) y1[c] = y2[c] = r[c][0];
  // y += a (x - y) as y (1 - a) + a x: the product with the input and 1 - a are off the chain
  // from one bin to the next, which waits for a multiplication and an addition only.
  auto step = [&](int32_t k) {
    for (int c = 0; c < K; ++c) {
      const float ak = a[c][k];
      const float keep = 1.0f - ak;
      y1[c] = y1[c] * keep + ak * r[c][k];
      y2[c] = y2[c] * keep + ak * y1[c];
      r[c][k] = y2[c];
    }
  };
  for (int32_t k = 1; k < n; ++k) step(k);
  for (int c = 0; c < K; ++c) y1[c] = y2[c] = r[c][n - 1];
  for (int32_t k = n - 1; k >= 0; --k) step(k);
  for (int c = P; c < K; ++c) finishTransientness(n, in.scale, in.gain, r[c]);
}

}  // namespace

namespace shifting {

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

}  // namespace shifting

void computeTransientness(int32_t n, const float* binShift, const float* cost, const float* smoothing,
                          const float* scale, float transientScaleDb, float* r) {
  if (n <= 0) return;
  TransientInputs in;
  in.binShift[0] = binShift;
  in.cost[0] = cost;
  in.scale = scale;
  in.gain = std::exp(transientScaleDb * kDbToLog);
  in.wide = pitchkernels::wideAvailable();
  float* arrays[1] = {r};
  const float* coefficients[1] = {smoothing};
  smoothAcrossBins<1, 1>(arrays, coefficients, n, in);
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
  in.wide = wideKernels;
  in.costBins = analysisBins;
  in.step = gridStep;
  return in;
}

}  // namespace quelt
