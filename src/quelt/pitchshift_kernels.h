// quelt.pitchshift internals: per-bin loops of the phase-gradient shifter in a second, wider form
// chosen at run time.
//
// Both forms perform the same operations on every value in the same order, without fused
// multiply-adds; only the number of bins per instruction differs, so they return the same bits.
#pragma once

#include <cstdint>

#include "quelt/stft.h"

namespace quelt::pitchkernels {

// Whether this processor and operating system run the eight-float (AVX2) form. [any thread]
bool wideAvailable();

// Constants of the time-centroid cost (see computeCOGCost).
struct CostConstants {
  float slope;        // -fftSize / (4 pi^2 frameLength)
  float invPositive;  // 1 / 0.011932
  float invNegative;  // 1 / the synthesis length's divisor of negative offsets
};

// cost[1 + j] for j = 0 .. blocks - 1 (a multiple of eight) from the spectrum x, with the
// polynomial argument. Call only where wideAvailable() holds. [audio-thread]
void cogCostWide(const Complex* x, int32_t blocks, const CostConstants& k, float* cost);

// One resampling pass of count (1 or 2) spectra by one ratio (see PitchShifter::resampleChannels).
struct Resampling {
  const Complex* const* x;  // count input spectra
  Complex* const* y;        // count resampled spectra
  float* shift;             // bin shifts i - source position
  float ratio;
  float gain;
  int32_t half;             // fftSize / 2: input bins 0 .. half
  Complex* link;            // null, or where the channels' link goes (count 2 with magnitudes)
  float* magnitudes;        // null, or the link's power + floor
  float own, other;         // link weights
  float floor;              // added to every power
};

// Bins first, first + 1, .. eight at a time while all eight sources lie inside the spectrum
// (source position below half + 1, both neighbours within 0 .. half) and eight bins are left
// before n. Returns the first bin not done. Call only where wideAvailable() holds. [audio-thread]
int32_t resampleWide(const Resampling& r, int32_t count, int32_t first, int32_t n);

}  // namespace quelt::pitchkernels
