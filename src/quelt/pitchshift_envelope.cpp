// quelt.pitchshift: the spectral envelope of each channel (tilted power, peak spreading, the
// closing that bridges the valleys between harmonics, smoothing across bins and over frames) and
// the formant correction it drives.
#include "quelt/pitchshift.h"

#include <algorithm>
#include <cmath>

#include "quelt/pitchshift_common.h"
#include "quelt/pitchshift_kernels.h"

namespace quelt {

using namespace shifting;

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
  auto edge = [&](int32_t i) {
    const int32_t lo = std::max(i - r, 0);
    const int32_t hi = std::min(i + r, n - 1);
    // In one block the window starts at the block (or at 0) or ends at the top bin.
    if (lo / length != hi / length) {
      out[i] = pick(h[lo], g[hi]);
    } else {
      out[i] = lo % length == 0 ? g[hi] : h[lo];
    }
  };
  // A whole window spans exactly one block's length: it starts a block (where h and g hold the
  // same extreme) or straddles two, and either way is pick(h[i - r], g[i + r]).
  const int32_t inner = std::min(r, n);
  const int32_t innerEnd = std::max(inner, n - r);
  for (int32_t i = 0; i < inner; ++i) edge(i);
  int32_t i = inner;
#if QUELT_SSE
  // pick(a, b) is maxps(b, a) or minps(b, a), NaN and signed zeros included
  for (; i + 4 <= innerEnd; i += 4) {
    const __m128 a = _mm_loadu_ps(h + i - r);
    const __m128 b = _mm_loadu_ps(g + i + r);
    _mm_storeu_ps(out + i, Max ? _mm_max_ps(b, a) : _mm_min_ps(b, a));
  }
#endif
  for (; i < innerEnd; ++i) out[i] = pick(h[i - r], g[i + r]);
  for (i = innerEnd; i < n; ++i) edge(i);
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
    if (regridded) {
      // The analysis read onto the grid (its power is all the estimate needs; the resampled
      // spectrum is free until the voices are accumulated, the scratch takes the zero shifts).
      const Complex* centred = numChannels == 2 ? centredAnalysis[c] : centredInput[0];
      resampleCentredOf<1>(&centred, &resampledSpectrum[c], p, 1.0f, 1.0f, nullptr, nullptr);
      x = resampledSpectrum[c];
    }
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

}  // namespace quelt
