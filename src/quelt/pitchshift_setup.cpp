// quelt.pitchshift: the shifter's set-up: its sizes per sample rate and quality, the random
// phasors, the per-bin arrays in one aligned block, and what prepare and clear bring back.
#include "quelt/pitchshift.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quelt/pitchshift_common.h"
#include "quelt/pitchshift_kernels.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"

namespace quelt {

using namespace shifting;


PitchShifter::~PitchShifter() { zorbel::freeBytes(randomPhasors); }

int32_t PitchShifter::latencyFor(float rate) { return sizesFor(rate, QualitySettings{}).maxLatency - 1; }

PitchShifter::Sizes PitchShifter::sizesFor(float rate, const QualitySettings& q) {
  Sizes z{};
  z.frameLength = static_cast<int32_t>(0.048 * rate + 0.5);
  if (z.frameLength & 1) ++z.frameLength;
  const int32_t asked = static_cast<int32_t>(z.frameLength * static_cast<double>(q.fftOversampling) * 3.69 + 1.0);
  z.fftSize = 1;
  while (z.fftSize < asked) z.fftSize <<= 1;
  // The per-bin work runs on 48 kHz's bins at every rate (a 48 ms frame's main lobe then spans as
  // many bins as there, on the same hertz): the rules and tables of the phase integration are
  // tuned to that lobe. At 48 kHz and its multiples and fractions by powers of two this is the
  // FFT's own grid. Elsewhere the FFT's bins are coarser or finer: 44.1 kHz's 8192 give 5.4 Hz,
  // and processed as they were they smeared low voices (a 110 Hz vowel shifted down came out
  // with no periodic frame); padded to 16384 (2.7 Hz) they left a lobe 9 % wider in bins than the
  // rules expect (a vowel an octave up noticeably less periodic than at 48 kHz), and a frame
  // lengthened to fill them smeared vibrato.
  z.gridSize = static_cast<double>(rate) * q.fftOversampling / kGridHz;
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
  // Grid bins up to maxFrequency, but never the top 24th of the band, which 48 kHz leaves above
  // 23 kHz: at 44.1 kHz the bins from 21.1 kHz up pass through as they came in (nothing of a
  // voice to shift there, and little that converters' filters let through).
  const double top = std::min(z.gridSize * q.maxFrequency / rate, z.gridSize * (23.0 / 48.0));
  const int32_t gridHalf = static_cast<int32_t>(std::min(z.gridSize / 2.0, 1e9));
  z.numBins = std::min(gridHalf + 1, top < 2.0 ? 2 : static_cast<int32_t>(std::min(top, 1e9)));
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
  // The analysis runs on the FFT's bins: where they are finer than the grid, more of them.
  const size_t analysed = std::max(n, static_cast<size_t>(analysisBins));
  for (int32_t c = 0; c < numChannels; ++c) {
    m.allocArray(resampledSpectrum[c], n, 16);
    m.allocArray(linkedSpectrum[c], n, 16);
    m.allocArray(analysisSpectrum[c], analysed, 16);
    m.allocArray(cogCost[c], analysed, 16);
    m.allocArray(binShift[c], n, 16);
    m.allocArray(envelope[c], n, 16);
  }
  if (regridded) {
    // the FFT's bins from -1 to half + 2: the interpolation's guard bins on either side
    const size_t centred = static_cast<size_t>(fftSize / 2 + 4);
    m.allocArray(centring, centred, 16);
    for (int32_t c = 0; c < numChannels; ++c) {
      m.allocArray(centredInput[c], centred, 16);
      if (numChannels == 2) m.allocArray(centredAnalysis[c], centred, 16);
    }
    m.allocArray(gridOutput, n, 16);
  }
  m.allocArray(candidates, n, 16);
  m.allocArray(decayAtSource, n, 16);
  m.allocArray(upwardFactor, n, 16);
  m.allocArray(transientness, static_cast<size_t>(roundUp8(numBins)) * numChannels, 32);
  m.allocArray(binGain, n, 16);
  m.allocArray(scratch, 2 * analysed, 16);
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
  const Sizes z = sizesFor(sampleRate, quality);
  numBins = z.numBins;
  gridSize = z.gridSize;
  regridded = gridSize != static_cast<double>(fftSize);
  gridStep = static_cast<float>(static_cast<double>(fftSize) / gridSize);
  const int32_t half = fftSize / 2;
  if (regridded) {
    // The analysis reaches every FFT bin a grid bin up to numBins - 1 reads; the output is
    // written to every FFT bin that lies below the last grid bin.
    const double top = static_cast<double>(numBins - 1) * (static_cast<double>(fftSize) / gridSize);
    analysisBins = std::min(half + 1, static_cast<int32_t>(std::ceil(top)) + 1);
    outputBins = std::min(half + 1, static_cast<int32_t>(std::floor(top)) + 1);
  } else {
    analysisBins = numBins;
    outputBins = numBins;
  }
  for (int32_t c = 0; c < kMaxStftChannels; ++c) centredInput[c] = centredAnalysis[c] = nullptr;
  centring = nullptr;
  gridOutput = nullptr;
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
  if (z.frameLength != setupFrameLength || z.fftSize != fftSize || z.gridSize != gridSize || maxFrames != setupMaxFrames ||
      numChannels != setupNumChannels || sampleRate != setupRate) {
    setupSTFT(z.frameLength, z.fftSize);
    setup = true;
  }
  synthesisLength = z.synthesisLength;
  overlapFactor = quality.overlapFactor;
  if (setup || z.hop != hopSize) {
    hopSize = z.hop;
    computeConstantTables(sampleRate, static_cast<float>(gridSize), numBins, hopSize, tables);
    computeConstantTablesForEstimation(numBins, static_cast<float>(sampleRate / gridSize), tables);
    if (regridded) buildCentring();
  }
  // The level the resampling is to keep depends on the windows: frame and synthesis length.
  if (setup || synthesisLength != compensationSynthesis) buildCompensation();
  envelopeReach = static_cast<int32_t>(kEnvelopeReachHz * static_cast<float>(gridSize) / sampleRate + 0.5f);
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
  envelopeBounded = true;
  // Per-slot state is cleared when a voice first uses the slot (resetSlot): most callers use one
  // slot, and this may run on the audio thread.
  for (bool& ready : slotReady) ready = false;
  channelsShared = numChannels == 2;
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

}  // namespace quelt
