// quelt.pitchshift: the resampling of a voice's spectrum by its pitch ratio along the frequency
// axis, with each bin's shift from its source position.
#include "quelt/pitchshift.h"

#include "quelt/pitchshift_common.h"
#include "quelt/pitchshift_kernels.h"

namespace quelt {

using namespace shifting;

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
