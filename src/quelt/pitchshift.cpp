// quelt.pitchshift: the frame loop of the phase-gradient shifter. nextBuffer hands the STFT
// frame (quelt.stft) the voices; every analysis frame then runs the stages in order: the channels'
// analysis and link, their time-centroid costs, the spectral envelope (pitchshift_envelope.cpp),
// and per voice the resampling by its pitch ratio (pitchshift_resample.cpp), the formant
// correction, the magnitudes, the transientness (pitchshift_transient.cpp) and the phase
// integration (pitchshift_phase.cpp); then the three-band gains and the level probe. Sizes and
// set-up: pitchshift_setup.cpp.
#include "quelt/pitchshift.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quelt/pitchshift_common.h"
#include "quelt/pitchshift_kernels.h"
#include "zorbel/core/check.h"

namespace quelt {

using namespace shifting;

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

  analyseChannels(spectra[0]);

  // The envelope serves the formant correction only: at formant ratio 1 or amount 0 nothing reads
  // it (its factors are all 1), and it rests at the floor, set again every frame (a fill, where
  // the estimate is a dozen passes), so that whatever it held is gone. A voice whose amount turns
  // from 0 finds it there, and the first frame's estimate scales every value alike, which the
  // correction's factors (a ratio of two envelope readings) do not see.
  bool formants = false;
  for (int32_t v = 0; v < frameVoiceCount; ++v) {
    formants = formants || (!(frameVoices[v].formantRatio == 1.0f) && !(frameVoices[v].formantAmount == 0.0f));
  }
  if (formants) {
    // Where regridded the envelope is estimated on the grid, read from the centred analysis: a
    // stereo link of the centred channels (centring commutes with the link).
    if (regridded && numChannels == 2) {
      linkChannels(centredInput[0], centredInput[1], centredAnalysis[0], analysedChannels > 1 ? centredAnalysis[1] : nullptr,
                   fftSize / 2 + 4, frameChannelLink, wideKernels);
    }
    // The first voice's transientness needs only its bin shifts and the costs: its smoothing
    // across bins runs beside the envelope's.
    sourceShifts(frameVoices[0]);
    estimateSpectralEnvelopes(true);
  } else {
    for (int32_t c = 0; c < numChannels; ++c) std::fill_n(envelope[c], n, kFloor);
    envelopeBounded = true;
  }

  for (int32_t v = 0; v < frameVoiceCount; ++v) accumulatePitchedVoice(spectra[v], frameVoices[v], formants && v == 0);

  applyBandGains(spectra);
  const int32_t half = fftSize / 2;
  for (int32_t v = 0; v < frameVoiceCount; ++v) {
    for (int32_t c = 0; c < numChannels; ++c) {
      spectra[v][c][0].im = 0.0f;
      spectra[v][c][half].im = 0.0f;
    }
  }
  readLevelProbe(spectra, sampleIndex);
}

void PitchShifter::analyseChannels(Complex* const* input) {
  // The analysis runs on the FFT's bins (pitchshift_grid.cpp): numBins of them where they are
  // the grid.
  const int32_t n = analysisBins;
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
  // Each channel's own bins, centred, for the resampling onto the grid (every channel resamples
  // its own, also when it shares channel 0's analysis).
  if (regridded) {
    const int32_t bins = centredBinsRead();
    for (int32_t c = 0; c < numChannels; ++c) centre(input[c], centredInput[c], bins);
  }
}

void PitchShifter::applyBandGains(Complex* const* const* spectra) const {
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
}

void PitchShifter::readLevelProbe(Complex* const* const* spectra, int32_t sampleIndex) const {
  const int32_t half = fftSize / 2;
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

void PitchShifter::accumulatePitchedVoice(Complex* const* voiceSpectra, const VoiceInfo& voice,
                                          bool transientnessReady) {
  const int32_t n = numBins;
  // Every voice's input is the same: the STFT's copy, or where regridded its centred bins.
  const Complex* const* sources = regridded ? centredInput : voiceSpectra;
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
    resampleLinked(sources, ratios[0], shiftGain(ratios[0]),
                   corrected ? nullptr : magnitudeHistory[slot][0][parity]);
    if (corrected) {
      formantFactors(0, voice);
      for (int32_t c = 0; c < numChannels; ++c) applyFormantFactors(c);
    }
  } else {
    for (int32_t c = 0; c < numChannels; ++c) {
      const float ratio = ratios[c];
      resampleFrame(sources[c], c, ratio, shiftGain(ratio));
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

}  // namespace quelt
