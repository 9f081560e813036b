// quelt.pitchshift: the resampling of a voice's spectrum by its pitch ratio along the frequency
// axis, with each bin's shift from its source position, and the gain that keeps its level.
#include "quelt/pitchshift.h"

#include <algorithm>
#include <cmath>

#include "quelt/pitchshift_common.h"
#include "quelt/pitchshift_kernels.h"

namespace quelt {

using namespace shifting;

namespace {

// w (n samples) at frame position p, linear between samples; 0 outside the frame. At a whole p
// it is w[p] exactly.
double windowAt(const float* w, int32_t n, double p) {
  if (!(p >= 0.0) || p > static_cast<double>(n - 1)) return 0.0;
  const int32_t m = static_cast<int32_t>(p);
  const double t = p - static_cast<double>(m);
  return m + 1 < n ? w[m] + t * (static_cast<double>(w[m + 1]) - w[m]) : w[m];
}

}  // namespace

double PitchShifter::resamplingLevel(const float* a, const float* s, int32_t n, int32_t synthesis, double ratio) {
  // Time 0 of the transform is frame position n - C/2, the synthesis part runs from -C/2 to
  // C/2 - 1 about it, the analysis window from -(n - C/2).
  const int32_t half = synthesis / 2;
  const int32_t origin = n - half;
  double analysed = 0.0;
  for (int32_t t = -half; t < half; ++t) analysed += static_cast<double>(a[origin + t]) * s[origin + t];
  double resampled = 0.0;
  if (ratio >= 1.0) {
    // r sum s(t) a(r t) = sum over u = r t of s(u / r) a(u), one term per analysis sample: the
    // compressed grain is read on the analysis window's own samples. The synthesis window is 0
    // below t = -C/2 (u = -C/2 x r); at ratio 1 the terms are those of `analysed`, in its order.
    const double first = std::max(static_cast<double>(-origin), std::floor(-half * ratio));
    for (int32_t u = static_cast<int32_t>(first); u < half; ++u) {
      resampled += static_cast<double>(a[origin + u]) * windowAt(s, n, origin + u / ratio);
    }
  } else {
    // The grain stretched: the analysis window read between its samples, under each synthesis one.
    for (int32_t t = -half; t < half; ++t) {
      resampled += static_cast<double>(s[origin + t]) * windowAt(a, n, origin + ratio * t);
    }
    resampled *= ratio;
  }
  return analysed > 0.0 ? resampled / analysed : 1.0;
}

void PitchShifter::buildCompensation() {
  // The windows the STFT will use (its nextBuffer finds them in place).
  stft.setWindowParameters(overlapFactor, 0, synthesisLength);
  const int32_t points = 2 * kCompensationOctaves * kCompensationSteps + 1;
  for (int32_t k = 0; k < points; ++k) {
    const double octaves = static_cast<double>(k - kCompensationOctaves * kCompensationSteps) / kCompensationSteps;
    const double level = resamplingLevel(stft.analysisWindow.data, stft.synthesisWindow.data, setupFrameLength,
                                         synthesisLength, std::exp2(octaves));
    compensation[k] = level > 0.0 ? static_cast<float>(-std::log(level)) : 0.0f;
  }
  compensationSynthesis = synthesisLength;
}

float PitchShifter::levelCompensation(float ratio) const {
  // Linear in the log of the gain between the table's points: the level's curve over log2(ratio)
  // bends slowly: about 6 dB per octave two octaves down, 4.5 at ratio 1, 3.3 two octaves up.
  // Ratios beyond two octaves down take the gain at two octaves (see kCompensationOctaves). Up,
  // the gain falls by 6 dB an octave beyond: what lay in the lowest 1 / ratio of the band is
  // stretched over all of it (its power times the ratio, 3 dB an octave) and the steady partial's
  // level still rose about 2.5 dB an octave (held at two octaves, a sung A4 came out +1.2, +2.0
  // and +3.9 dB at 2.5, 3 and 4 octaves up, peaks three times the input's).
  const float top = static_cast<float>(1 << kCompensationOctaves);
  const float beyond = ratio > top ? top / ratio : 1.0f;
  const int32_t last = 2 * kCompensationOctaves * kCompensationSteps;
  const float x = std::clamp(std::log2(ratio) * static_cast<float>(kCompensationSteps) +
                                 static_cast<float>(kCompensationOctaves * kCompensationSteps),
                             0.0f, static_cast<float>(last));
  const int32_t k = std::min(static_cast<int32_t>(x), last - 1);
  const float t = x - static_cast<float>(k);
  return std::exp(compensation[k] + t * (compensation[k + 1] - compensation[k])) * beyond;
}

float PitchShifter::shiftGain(float ratio) const {
  return std::exp(std::log(ratio) * 1.442695f * quality.octaveGainDb * kDbToLog) * levelCompensation(ratio);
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
  if (regridded) {
    // x: the channels' centred FFT bins (pitchshift_grid.cpp)
    if (count == 2) {
      resampleCentredOf<2>(x, y, shift, ratio, gain, link, magnitudes);
    } else {
      resampleCentredOf<1>(x, y, shift, ratio, gain, nullptr, magnitudes);
    }
    return;
  }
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
      if (magnitudes != nullptr) storeLinkAndMagnitudes4(re, im, count, link, ownv, otherv, magnitudes, i);
    }
  }
#endif
  for (; i < n; ++i) bin(i);
  if (magnitudes != nullptr) magnitudes[n] = 0.0f;
}

}  // namespace quelt
