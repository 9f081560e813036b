// quelt.pitchshift: the grid the per-bin work runs on, where it is not the FFT's own (rates other
// than 48 kHz times a power of two, 44.1 kHz among them): each channel's spectrum is read onto it
// by the resampling, and a voice's result is written back onto the FFT's bins.
//
// Reading: the FFT is padded less there (44.1 kHz: a 2118-sample frame in 8192 bins, 3.9 bins per
// frame bin against 7.1 on the grid), and a frame's spectrum turns fast across bins: its samples
// lie from N - L before the frame's peak to L after it (N the frame, L half the synthesis
// length), so its phase turns by 2 pi x 1000 / 8192 per bin about their centre. Linear
// interpolation between such bins errs by -35 dB, which a vowel shifted up an octave hears (its
// HNR 5 to 14 dB short of 48 kHz's). So the bins are first turned back by that centre's phase
// ramp (centring: the frame as if its samples lay about time 0), read there with four-point
// Lagrange interpolation (-57 dB), and the ramp put back at the point read.
//
// Writing: only the synthesis window's C samples about the frame's peak survive the inverse
// transform, so the grid's result is read at the FFT's bins linearly: that weighs those samples
// by sinc^2 of at most C / 2 over the grid's length (flat to 0.01 dB) and folds nothing into
// them from a transform of fftSize samples.
//
// The time-centroid cost stays on the FFT's bins (the analysis needs no grid: its phase slope
// gives the same time at any spacing) and the transientness reads it at the grid bins' source
// positions. The spectral envelope, whose per-bin smoothing is tuned to the grid, reads the
// grid from the centred analysis.
#include "quelt/pitchshift.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quelt/pitchshift_common.h"
#include "quelt/pitchshift_kernels.h"

namespace quelt {

using namespace shifting;
using pitchkernels::kCosSeries;
using pitchkernels::kSinSeries;

void PitchShifter::buildCentring() {
  // The frame's samples lie from -(N - L) to L - 1 about the transform's time 0: their centre
  // is at c = (2L - 1 - N) / 2 samples, a phase of 2 pi c k / fftSize at bin k.
  const double centre = (static_cast<double>(synthesisLength) - 1.0 - static_cast<double>(setupFrameLength)) / 2.0;
  const double angle = 2.0 * kPi * centre / static_cast<double>(fftSize);
  centringAngle = static_cast<float>(angle);
  const int32_t half = fftSize / 2;
  for (int32_t k = -1; k <= half + 2; ++k) {
    const double a = angle * static_cast<double>(k);
    centring[k + 1] = Complex{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
}

void PitchShifter::centre(const Complex* x, Complex* out, int32_t bins) const {
  const int32_t half = fftSize / 2;
  // Bins beyond either end continue a real signal's spectrum: bin -k is bin k's conjugate, and
  // so is bin half + k of bin half - k.
  auto turned = [&](int32_t k, Complex v) {
    const Complex r = centring[k + 1];
    out[k + 1] = Complex{v.re * r.re - v.im * r.im, v.re * r.im + v.im * r.re};
  };
  turned(-1, Complex{x[1].re, -x[1].im});
  const int32_t inside = std::min(bins, half + 1);  // bins 0 .. inside - 1
  int32_t k = wideKernels ? pitchkernels::centreWide(x, centring + 1, out + 1, inside) : 0;
#if QUELT_SSE
  const __m128 signs = _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f);
  for (; k + 2 <= inside; k += 2) {
    // {re, im} of two bins: re r.re - im r.im, re r.im + im r.re, the products in that order
    const __m128 v = _mm_loadu_ps(&x[k].re);
    const __m128 r = _mm_loadu_ps(&centring[k + 1].re);
    const __m128 rRe = _mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 rIm = _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
    _mm_storeu_ps(&out[k + 1].re, _mm_add_ps(_mm_mul_ps(v, rRe), _mm_mul_ps(_mm_mul_ps(swapped, rIm), signs)));
  }
#endif
  for (; k < inside; ++k) turned(k, x[k]);
  if (bins < half + 3) return;
  turned(half + 1, Complex{x[half - 1].re, -x[half - 1].im});
  turned(half + 2, Complex{x[half - 2].re, -x[half - 2].im});
}

int32_t PitchShifter::centredBinsRead() const {
  // A voice shifted down reads up to the top, and so does the envelope (the grid at ratio 1);
  // above that the highest source is that of the last grid bin at the lowest ratio (pulled at
  // most 0.025 bins towards its neighbour), read with the three bins after it. The margin of a
  // bin covers the rounding of the float positions.
  const int32_t all = fftSize / 2 + 3;
  float lowest = std::numeric_limits<float>::max();
  for (int32_t v = 0; v < frameVoiceCount; ++v) {
    const VoiceInfo& voice = frameVoices[v];
    if (!(voice.formantRatio == 1.0f) && !(voice.formantAmount == 0.0f)) return all;
    for (int32_t c = 0; c < numChannels; ++c) lowest = std::min(lowest, usableRatio(voice.pitchRatio[c]));
  }
  if (!(lowest > 1.0f)) return all;
  const double top = (static_cast<double>(numBins - 1) / static_cast<double>(lowest) + 1.0) * gridStep + 1.0;
  return std::min(all, static_cast<int32_t>(top) + 4);
}

namespace {

constexpr float kSixth = 1.0f / 6.0f;

// e^(i angle q) for q = m + t (0 <= t < 1): the ramp's conjugate at m (ramp[m] = e^(-i angle m))
// times e^(i angle t) by its series (|angle t| < 0.86). The vector loops do the same operations in
// the same order.
inline Complex rotationAt(const Complex* ramp, int32_t m, float t, float angle) {
  const float x = angle * t;
  const float x2 = x * x;
  const float sp = kSinSeries[0] + x2 * (kSinSeries[1] + x2 * (kSinSeries[2] + x2 * kSinSeries[3]));
  const float s = x + (x * x2) * sp;
  const float cp = kCosSeries[1] + x2 * (kCosSeries[2] + x2 * kCosSeries[3]);
  const float c = 1.0f + x2 * (kCosSeries[0] + x2 * cp);
  const Complex e = ramp[m];
  return Complex{e.re * c + e.im * s, e.re * s - e.im * c};
}

// The centred spectrum read at FFT position q (0 <= q < half + 1) by four-point Lagrange
// interpolation, turned back by the centring at q and scaled by gain. x: the centred bins from
// -1 on. The vector loops do the same operations in the same order.
inline Complex centredAt(const Complex* x, const Complex* ramp, float q, float angle, float gain) {
  const int32_t m = static_cast<int32_t>(q);
  const float t = q - static_cast<float>(m);
  const float a = t + 1.0f, b = t - 1.0f, c = t - 2.0f;
  const float tb = t * b, ab = a * b, at = a * t;
  const float w0 = tb * c * -kSixth;
  const float w1 = ab * c * 0.5f;
  const float w2 = at * c * -0.5f;
  const float w3 = at * b * kSixth;
  const Complex* p = x + m;
  const float re = w0 * p[0].re + w1 * p[1].re + w2 * p[2].re + w3 * p[3].re;
  const float im = w0 * p[0].im + w1 * p[1].im + w2 * p[2].im + w3 * p[3].im;
  const Complex r = rotationAt(ramp, m, t, angle);
  return Complex{(re * r.re - im * r.im) * gain, (re * r.im + im * r.re) * gain};
}

}  // namespace

template <int count>
void PitchShifter::resampleCentredOf(const Complex* const* x, Complex* const* y, float* shift, float ratio, float gain,
                                     Complex* link, float* magnitudes) {
  const int32_t n = numBins;
  const float limit = static_cast<float>(fftSize / 2 + 1);
  const float step = gridStep;
  const float angle = -centringAngle;
  const Complex* ramp = centring + 1;  // from FFT bin 0
  const float other = frameChannelLink * 0.5f;
  const float own = 1.0f - other;
  // One bin: its source position on the grid, i / ratio pulled 5 % towards the nearest grid bin,
  // read at that position on the FFT's bins (sources at or beyond half + 1 read 0), the link of
  // the channels and its power, as resampleChannelsOf does on the FFT's own grid.
  auto bin = [&](int32_t i) {
    const float fi = static_cast<float>(i);
    const float src = fi / ratio;
    const float srcp = src + (roundHalfUp(src) - src) * 0.05f;
    shift[i] = fi - srcp;
    const float q = srcp * step;
    for (int32_t c = 0; c < count; ++c) y[c][i] = q < limit ? centredAt(x[c], ramp, q, angle, gain) : Complex{0.0f, 0.0f};
    if (magnitudes == nullptr) return;
    Complex li = y[0][i];
    if (count == 2 && link != nullptr) {
      li = Complex{own * y[0][i].re + other * y[count - 1][i].re, own * y[0][i].im + other * y[count - 1][i].im};
      link[i] = li;
    }
    magnitudes[i] = li.re * li.re + li.im * li.im + kFloor;
  };
  int32_t i = 0;
  if (wideKernels) {
    const pitchkernels::CentredResampling r{x,    y,    shift, ratio, gain,  step,  angle,
                                            ramp, limit, link,  magnitudes, own, other, kFloor};
    i = pitchkernels::resampleCentredWide(r, count, 0, n);
  }
#if QUELT_SSE
  {
    const __m128 ratiov = _mm_set1_ps(ratio);
    const __m128 gainv = _mm_set1_ps(gain);
    const __m128 stepv = _mm_set1_ps(step);
    const __m128 anglev = _mm_set1_ps(angle);
    const __m128 limitv = _mm_set1_ps(limit);
    const __m128 one = _mm_set1_ps(1.0f);
    alignas(16) int32_t m4[4];
    for (; i + 4 <= n; i += 4) {
      const __m128 fi = binIndices(i);
      const __m128 srcp = sourcePosition4(fi, ratiov);
      const __m128 q = _mm_mul_ps(srcp, stepv);
      if (_mm_movemask_ps(_mm_cmplt_ps(q, limitv)) != 15) {
        for (int32_t k = i; k < i + 4; ++k) bin(k);
        continue;
      }
      _mm_storeu_ps(shift + i, _mm_sub_ps(fi, srcp));
      const __m128i m = _mm_cvttps_epi32(q);
      const __m128 t = _mm_sub_ps(q, _mm_cvtepi32_ps(m));
      const __m128 a = _mm_add_ps(t, one), b = _mm_sub_ps(t, one), c2 = _mm_sub_ps(t, _mm_set1_ps(2.0f));
      const __m128 tb = _mm_mul_ps(t, b), ab = _mm_mul_ps(a, b), at = _mm_mul_ps(a, t);
      const __m128 w0 = _mm_mul_ps(_mm_mul_ps(tb, c2), _mm_set1_ps(-kSixth));
      const __m128 w1 = _mm_mul_ps(_mm_mul_ps(ab, c2), _mm_set1_ps(0.5f));
      const __m128 w2 = _mm_mul_ps(_mm_mul_ps(at, c2), _mm_set1_ps(-0.5f));
      const __m128 w3 = _mm_mul_ps(_mm_mul_ps(at, b), _mm_set1_ps(kSixth));
      _mm_store_si128(reinterpret_cast<__m128i*>(m4), m);
      // rotationAt, lane by lane
      const __m128 xa = _mm_mul_ps(anglev, t);
      const __m128 x2 = _mm_mul_ps(xa, xa);
      const __m128 sp = _mm_add_ps(
          _mm_set1_ps(kSinSeries[0]),
          _mm_mul_ps(x2, _mm_add_ps(_mm_set1_ps(kSinSeries[1]),
                                    _mm_mul_ps(x2, _mm_add_ps(_mm_set1_ps(kSinSeries[2]),
                                                              _mm_mul_ps(x2, _mm_set1_ps(kSinSeries[3])))))));
      const __m128 s = _mm_add_ps(xa, _mm_mul_ps(_mm_mul_ps(xa, x2), sp));
      const __m128 cp = _mm_add_ps(_mm_set1_ps(kCosSeries[1]),
                                   _mm_mul_ps(x2, _mm_add_ps(_mm_set1_ps(kCosSeries[2]), _mm_mul_ps(x2, _mm_set1_ps(kCosSeries[3])))));
      const __m128 cc = _mm_add_ps(one, _mm_mul_ps(x2, _mm_add_ps(_mm_set1_ps(kCosSeries[0]), _mm_mul_ps(x2, cp))));
      const __m128 er = _mm_setr_ps(ramp[m4[0]].re, ramp[m4[1]].re, ramp[m4[2]].re, ramp[m4[3]].re);
      const __m128 ei = _mm_setr_ps(ramp[m4[0]].im, ramp[m4[1]].im, ramp[m4[2]].im, ramp[m4[3]].im);
      const __m128 co = _mm_add_ps(_mm_mul_ps(er, cc), _mm_mul_ps(ei, s));
      const __m128 sn = _mm_sub_ps(_mm_mul_ps(er, s), _mm_mul_ps(ei, cc));
      __m128 re[count], im[count];
      for (int32_t ch = 0; ch < count; ++ch) {
        const Complex* xc = x[ch];
        // per bin {x0, x1} and {x2, x3} as {re, im, re, im} rows, turned into columns
        __m128 p0 = _mm_loadu_ps(&xc[m4[0]].re), p1 = _mm_loadu_ps(&xc[m4[1]].re);
        __m128 p2 = _mm_loadu_ps(&xc[m4[2]].re), p3 = _mm_loadu_ps(&xc[m4[3]].re);
        __m128 q0 = _mm_loadu_ps(&xc[m4[0] + 2].re), q1 = _mm_loadu_ps(&xc[m4[1] + 2].re);
        __m128 q2 = _mm_loadu_ps(&xc[m4[2] + 2].re), q3 = _mm_loadu_ps(&xc[m4[3] + 2].re);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
        const __m128 sRe = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, p0), _mm_mul_ps(w1, p2)), _mm_mul_ps(w2, q0)), _mm_mul_ps(w3, q2));
        const __m128 sIm = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, p1), _mm_mul_ps(w1, p3)), _mm_mul_ps(w2, q1)), _mm_mul_ps(w3, q3));
        re[ch] = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(sRe, co), _mm_mul_ps(sIm, sn)), gainv);
        im[ch] = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(sRe, sn), _mm_mul_ps(sIm, co)), gainv);
        storeComplex4(y[ch] + i, re[ch], im[ch]);
      }
      if (magnitudes != nullptr)
        storeLinkAndMagnitudes4(re, im, count, link, _mm_set1_ps(own), _mm_set1_ps(other), magnitudes, i);
    }
  }
#endif
  for (; i < n; ++i) bin(i);
  if (magnitudes != nullptr) magnitudes[n] = 0.0f;
}

template void PitchShifter::resampleCentredOf<1>(const Complex* const*, Complex* const*, float*, float, float,
                                                 Complex*, float*);
template void PitchShifter::resampleCentredOf<2>(const Complex* const*, Complex* const*, float*, float, float,
                                                 Complex*, float*);

void PitchShifter::writeFromGrid(const Complex* g, Complex* out) const {
  const float inverse = static_cast<float>(gridSize / static_cast<double>(fftSize));
  const int32_t lastPair = numBins - 2;
  // FFT bin k reads the grid at k x gridSize / fftSize, between two grid bins (the last pair at
  // the top).
  auto bin = [&](int32_t k) {
    const float pos = static_cast<float>(k) * inverse;
    int32_t m = static_cast<int32_t>(pos);
    m = m < lastPair ? m : lastPair;
    const float t = pos - static_cast<float>(m);
    const float u = 1.0f - t;
    out[k] = Complex{u * g[m].re + t * g[m + 1].re, u * g[m].im + t * g[m + 1].im};
  };
  int32_t k = wideKernels ? pitchkernels::writeFromGridWide(g, inverse, lastPair, out, outputBins) : 0;
#if QUELT_SSE
  const __m128 inversev = _mm_set1_ps(inverse);
  const __m128i last = _mm_set1_epi32(lastPair);
  const __m128 one = _mm_set1_ps(1.0f);
  alignas(16) int32_t m4[4];
  for (; k + 4 <= outputBins; k += 4) {
    const __m128 pos = _mm_mul_ps(binIndices(k), inversev);
    __m128i m = _mm_cvttps_epi32(pos);
    m = selectInt(_mm_cmplt_epi32(m, last), m, last);
    const __m128 t = _mm_sub_ps(pos, _mm_cvtepi32_ps(m));
    const __m128 u = _mm_sub_ps(one, t);
    _mm_store_si128(reinterpret_cast<__m128i*>(m4), m);
    __m128 r0 = _mm_loadu_ps(&g[m4[0]].re), r1 = _mm_loadu_ps(&g[m4[1]].re);
    __m128 r2 = _mm_loadu_ps(&g[m4[2]].re), r3 = _mm_loadu_ps(&g[m4[3]].re);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // a.re, a.im, b.re, b.im
    storeComplex4(out + k, _mm_add_ps(_mm_mul_ps(u, r0), _mm_mul_ps(t, r2)),
                  _mm_add_ps(_mm_mul_ps(u, r1), _mm_mul_ps(t, r3)));
  }
#endif
  for (; k < outputBins; ++k) bin(k);
}

}  // namespace quelt
