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

// shift[i] = i - (i / ratio pulled 5 % towards the nearest bin) for i = 0 .. (n & ~7) - 1 (see
// PitchShifter::sourceShifts). Returns the first bin not done. Call only where wideAvailable()
// holds. [audio-thread]
int32_t sourceShiftsWide(float* shift, float ratio, int32_t n);

// out[k] = the time-centroid cost read at bin k's source position (k - binShift[k]) x step on its
// costBins bins (clamped to 0 .. 2^24, interpolated between its two neighbours, both clamped to
// costBins - 1) for k = 0 .. (n & ~7) - 1. Returns the first bin not done. Call only where
// wideAvailable() holds. [audio-thread]
int32_t transientSourcesWide(const float* binShift, const float* cost, int32_t n, int32_t costBins, float step,
                             float* out);

// out[i] = gain[i] x phase[i] x y[i] (complex) for i = 0 .. (n & ~7) - 1 (see
// PitchShifter::applyPhasors). Returns the first bin not done. Call only where wideAvailable()
// holds. [audio-thread]
int32_t applyPhasorsWide(const float* gain, const Complex* phase, const Complex* y, Complex* out, int32_t n);

// out[k] = x[k] x ramp[k] (complex) for k = 0 .. (n & ~3) - 1 (see PitchShifter::centre).
// Returns the first bin not done. Call only where wideAvailable() holds. [audio-thread]
int32_t centreWide(const Complex* x, const Complex* ramp, Complex* out, int32_t n);

// out[k] = the grid g read linearly at k x inverse (between grid bins m and m + 1, m at most
// lastPair) for k = 0 .. (n & ~7) - 1 (see PitchShifter::writeFromGrid). Returns the first bin
// not done. Call only where wideAvailable() holds. [audio-thread]
int32_t writeFromGridWide(const Complex* g, float inverse, int32_t lastPair, Complex* out, int32_t n);

// a0[k] = own x0[k] + other x1[k] and, unless a1 is null, a1[k] = other x0[k] + own x1[k] for
// k = 0 .. (n & ~3) - 1 (see linkChannels). Returns the first bin not done. Call only where
// wideAvailable() holds. [audio-thread]
int32_t linkWide(const Complex* x0, const Complex* x1, Complex* a0, Complex* a1, int32_t n, float own, float other);

// power[i] = |x[i]|^2 + floor for i = 0 .. (n & ~7) - 1. Returns the first bin not done. Call
// only where wideAvailable() holds. [audio-thread]
int32_t powerWide(const Complex* x, float floor, float* power, int32_t n);

// y[i] *= h[i] (a real factor on a complex bin) for i = 0 .. (n & ~7) - 1. Returns the first bin
// not done. Call only where wideAvailable() holds. [audio-thread]
int32_t scaleBinsWide(const float* h, Complex* y, int32_t n);

// The weak-bin pass of the phase integration (see PitchShifter::computePhasors) over groups of
// eight bins none of whose significant bins is a peak.
struct WeakBinPass {
  const float* current;  // magnitudes, read at i - 1 .. i + 8
  float threshold;       // bins at or below are weak
  bool refinePeaks;      // local maxima count as peaks too
  float randomGain;
  const Complex* randomPhasors;  // table of randomCount (a power of two) phasors
  uint32_t randomCount;
  float* keys;     // out: +infinity for weak bins, 0 for the others
  float* binGain;  // out: randomGain
  Complex* phase;  // out: weak bins' random phasors, in bin order
};

// Groups of eight from first (a multiple of eight, at least 8) while first + 9 <= n and no
// significant bin of the group is a peak; seed advances by the random phasors drawn. Returns the
// first bin not done. Call only where wideAvailable() holds. [audio-thread]
int32_t weakBinsWide(const WeakBinPass& p, int32_t first, int32_t n, uint32_t& seed);

// The spectral envelope's first steps (see PitchShifter::estimateSpectralEnvelopes): the tilted
// power p[k] = (0.73 k x[k])^2 + floor for k = 0 .. (n & ~7) - 1, and the spread
// ec[k] = max(spread[k] p[k - 1], p[k], spread[k] p[k + 1]) from k = 1 while eight bins are left
// before n - 1. Each returns the first bin not done. Call only where wideAvailable() holds.
// [audio-thread]
int32_t tiltedPowerWide(const Complex* x, float floor, float* p, int32_t n);
int32_t spreadPeaksWide(const float* p, const float* spread, float* ec, int32_t n);

// One resampling pass of count (1 or 2) spectra by one ratio (see PitchShifter::resampleChannels).
struct Resampling {
  const Complex* const* x;  // count input spectra
  Complex* const* y;        // count resampled spectra
  float* shift;             // bin shifts i - source position
  float ratio;
  float gain;
  int32_t half;       // fftSize / 2: input bins 0 .. half
  Complex* link;      // null, or where the channels' link goes (count 2 with magnitudes)
  float* magnitudes;  // null, or the link's power + floor
  float own, other;   // link weights
  float floor;        // added to every power
};

// Bins first, first + 1, .. eight at a time while all eight sources lie inside the spectrum
// (source position below half + 1, both neighbours within 0 .. half) and eight bins are left
// before n. Returns the first bin not done. Call only where wideAvailable() holds. [audio-thread]
int32_t resampleWide(const Resampling& r, int32_t count, int32_t first, int32_t n);

// One resampling pass where the grid is read from the FFT's bins (see
// PitchShifter::resampleCentredOf): sources at grid positions, read on the centred FFT bins.
struct CentredResampling {
  const Complex* const* x;  // count centred spectra: FFT bins -1 .. half + 2
  Complex* const* y;        // count resampled spectra (grid bins)
  float* shift;             // bin shifts i - source position (grid bins)
  float ratio;
  float gain;
  float step;         // FFT bins per grid bin
  float angle;        // minus the centring's phase per FFT bin
  const Complex* ramp;  // the centring's phasor per FFT bin from 0 (e^(-i angle k))
  float limit;        // half + 1: sources at or beyond read 0
  Complex* link;      // null, or where the channels' link goes (count 2 with magnitudes)
  float* magnitudes;  // null, or the link's power + floor
  float own, other;   // link weights
  float floor;        // added to every power
};

// Taylor coefficients of sin x / x - 1 over x^2 (x^2 .. x^8 terms) and of cos x - 1 (x^2 .. x^8):
// both err below 1e-7 for |x| < 0.86, the most the centring turns over one FFT bin at any rate
// (pi x frame / FFT, the FFT at least 3.69 frames).
inline constexpr float kSinSeries[4] = {-1.0f / 6.0f, 1.0f / 120.0f, -1.0f / 5040.0f, 1.0f / 362880.0f};
inline constexpr float kCosSeries[4] = {-0.5f, 1.0f / 24.0f, -1.0f / 720.0f, 1.0f / 40320.0f};

// Bins first, first + 1, .. eight at a time while all eight sources lie below the limit and
// eight bins are left before n. Returns the first bin not done. Call only where wideAvailable()
// holds. [audio-thread]
int32_t resampleCentredWide(const CentredResampling& r, int32_t count, int32_t first, int32_t n);

// The candidate pass of the phase integration (see PitchShifter::computePhasors): per bin whose
// key is not +infinity, its candidate, decay at the source bin, upward factor, origin and key, and
// its heap entry appended in bin order.
struct CandidatePass {
  float* keys;           // in: +infinity for weak bins; out: every bin's key (weak: +inf)
  const float* shift;    // bin shifts
  const Complex* phase;  // the previous phases
  const float* current;  // magnitudes of this frame and the previous one
  const float* previous;
  const float* transient;         // transientness
  const float* horizontalWeight;  // tables
  const float* propagationDecay;
  const float* resetWeight;
  float* candidates;  // four floats per bin: phasor re, im, horizontal and vertical weight
  float* decayAtSource;
  float* upwardFactor;
  int32_t* origins;   // two values per bin: direction, weight passed on (as float bits)
  int32_t* slotBins;  // heap entries, appended from count on
  float* slotKeys;
  float w;       // phase advance per bin of shift
  float top;     // numBins - 1
  int32_t bins;  // numBins (entries of the tables)
  float horizontalBias;
  float decayFloor;  // the least decay taken from propagationDecay
};

// Bins first .. end - 1, eight at a time ((end - first) a multiple of eight); count: the heap's
// entry count, advanced by the entries appended. Call only where wideAvailable() holds.
// [audio-thread]
void candidatesWide(const CandidatePass& p, int32_t first, int32_t end, int32_t& count);

}  // namespace quelt::pitchkernels
