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

// The candidate pass of the phase integration (see PitchShifter::computePhasors): per bin whose
// key is not +infinity, its candidate, decay at the source bin, upward factor, origin and key, and
// its heap entry appended in bin order.
struct CandidatePass {
  float* keys;                   // in: +infinity for weak bins; out: every bin's key (weak: +inf)
  const float* shift;            // bin shifts
  const Complex* phase;          // the previous phases
  const float* current;          // magnitudes of this frame and the previous one
  const float* previous;
  const float* transient;        // transientness
  const float* horizontalWeight; // tables
  const float* propagationDecay;
  const float* resetWeight;
  float* candidates;             // four floats per bin: phasor re, im, horizontal and vertical weight
  float* decayAtSource;
  float* upwardFactor;
  int32_t* origins;              // two values per bin: direction, weight passed on (as float bits)
  int32_t* slotBins;             // heap entries, appended from count on
  float* slotKeys;
  float w;                       // phase advance per bin of shift
  float top;                     // numBins - 1
  int32_t bins;                  // numBins (entries of the tables)
  float horizontalBias;
};

// Bins first .. end - 1, eight at a time ((end - first) a multiple of eight); count: the heap's
// entry count, advanced by the entries appended. Call only where wideAvailable() holds.
// [audio-thread]
void candidatesWide(const CandidatePass& p, int32_t first, int32_t end, int32_t& count);

}  // namespace quelt::pitchkernels
