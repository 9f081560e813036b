// quelt.pitchshift: the phase integration of the phase-gradient shifter: for one slot, channel
// and frame, the phase of every output bin. Weak bins take a random phase; the others are fixed
// in order of confidence from a heap (quelt.binheap), each continuing its own phase, keeping the
// input phase (an onset) or taking the phase of a fixed neighbour.
#include "quelt/pitchshift.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quelt/pitchshift_common.h"
#include "quelt/pitchshift_kernels.h"

namespace quelt {

using namespace shifting;

const float expectedGainChangeFromUncorrelatedSinudoids[9] = {1.0f,     1.0f,    1.27369f, 1.57448f, 1.79809f,
                                                              2.00619f, 2.19247f, 2.36517f, 2.525f};

inline void PitchShifter::updateVerticalPriorUp(int32_t bin, float weight, Complex phasor) {
  const int32_t n = bin + 1;
  if (n >= numBins) return;
  const float key = heap.keyOfBin[n];
  if (!(key < 4.3962827f * weight)) return;
  const Candidate& cand = candidates[n];
  const float f1 = 0.676f * weight < cand.horizontalWeight ? upwardFactor[n] : 1.0f;
  const float f2 = 0.0239f * weight < cand.verticalWeight ? phasor.re * 0.352137f + 1.0f : 1.0f;
  const float k = f1 * weight * f2;
  if (k > key) {
    heap.keyOfBin[n] = k;
    heap.originOfBin[n] = BinOrigin{kDirectionFromBelow, weight * decayAtSource[n]};
    heap.increaseKey(n, k);
  }
}

inline void PitchShifter::updateVerticalPriorDown(int32_t bin, float weight, Complex phasor) {
  const int32_t n = bin - 1;
  if (n < 0) return;
  const float key = heap.keyOfBin[n];
  if (!(key < 4.3962827f * weight)) return;
  const Candidate& cand = candidates[n];
  const float f1 = 0.676f * weight < cand.horizontalWeight
                       ? (phasor.re * cand.phasor.re + phasor.im * cand.phasor.im) * 0.268714f + tables.downwardBias[n]
                       : 1.0f;
  const float f2 = 0.0239f * weight < cand.verticalWeight ? phasor.re * 0.352137f + 1.0f : 1.0f;
  const float k = f1 * weight * f2;
  if (k > key) {
    heap.keyOfBin[n] = k;
    heap.originOfBin[n] = BinOrigin{kDirectionFromAbove, weight * decayAtSource[n]};
    heap.increaseKey(n, k);
  }
}

namespace {

// Corrections within about a semitone lock the lobes of the peaks below this (computePhasors).
constexpr double kLockedLobesHz = 1000.0;
constexpr int32_t kLockedLobeBins = static_cast<int32_t>(kLockedLobesHz / PitchShifter::kGridHz);

// The least weight a fixed bin passes on to a neighbour (decayFloor): for upward ratios, per bin
// of the source for downward ones, and at most kDecayFloorSmall for corrections within about a
// semitone (|1 - 1 / ratio| up to 0.06, as for the lobes locked below kLockedLobesHz).
constexpr float kDecayFloorUp = 0.65f;
constexpr float kDecayFloorDown = 0.45f;
constexpr float kDecayFloorSmall = 0.5f;

// The table's decay falls to 0.15 per bin below about 1 kHz, so that the phase of one partial
// does not reach across the valley to the next; but the lobe of a partial spans a dozen bins and
// more (the frame padded about seven times), and with that little passed on, its outer bins fixed
// their own phase from their past and beat against the peak: a steady tone of 110 to 660 Hz
// shifted by -5, +1 or +12 semitones came out 0.4 to 1.5 dB low on average, dipping by 2 to 3.6
// dB (above 1.2 kHz within 0.05), a sung vowel on E3 to E4 up to 1.4 dB low at -1 semitone and 2
// dB at +24. Downward a ratio packs 1 / ratio of the source's bins into one output bin, and so
// the floor per output bin is kDecayFloorDown^(1 / ratio): partials two octaves down lie 14 bins
// apart, and a fixed floor of 0.3 already let the phases run across (E3 two octaves down -0.8
// dB). Upward the lobes and the valleys widen alike, and the floor stays; but a low voice
// corrected by a quarter tone took phases across its partials' valleys at 0.65 (the partials of
// a G2 landed 17 to 26 cents off), and below 0.65 a steady vowel shifted an octave up at 44.1 kHz
// came out 4 to 7 dB less periodic than at 48 kHz.
float decayFloor(float ratio) {
  const float floor = ratio < 1.0f ? std::pow(kDecayFloorDown, 1.0f / ratio) : kDecayFloorUp;
  return std::fabs(1.0f - 1.0f / ratio) <= 0.06f ? std::min(floor, kDecayFloorSmall) : floor;
}

// The first local maximum of power at or after bin i (n when there is none): a bin above the one
// below it (bin 0 has none) and not below the one above it (bin n - 1 has none).
int32_t nextPeak(const float* power, int32_t i, int32_t n) {
  if (i == 0) {
    if (n == 1 || power[0] >= power[1]) return 0;
    i = 1;
  }
#if QUELT_SSE
  for (; i + 4 < n; i += 4) {
    const __m128 p = _mm_loadu_ps(power + i);
    const int32_t peaks = _mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(p, _mm_loadu_ps(power + i - 1)),
                                                     _mm_cmpge_ps(p, _mm_loadu_ps(power + i + 1))));
    if (peaks != 0) return i + __builtin_ctz(static_cast<unsigned>(peaks));
  }
#endif
  for (; i < n; ++i) {
    if (power[i] > power[i - 1] && (i == n - 1 || power[i] >= power[i + 1])) return i;
  }
  return n;
}

// Bins from .. to - 1 join the lobe of the peak: its shift, and no more transientness than it.
inline void joinLobe(float* shift, float* transient, int32_t from, int32_t to, int32_t peak) {
  const float s = shift[peak], t = transient[peak];
  for (int32_t k = from; k < to; ++k) {
    shift[k] = s;
    transient[k] = transient[k] < t ? transient[k] : t;
  }
}

}  // namespace

void PitchShifter::lockLobesToPeaks(const float* power, float* shift, float* transient, int32_t n, int32_t upTo) {
  // Every bin belongs to the local maximum it reaches by climbing; between two maxima the lowest
  // bin is the border (it and the bins above it go with the upper peak). One pass: the peaks are
  // found four bins at a time, each valley between two is searched once, each bin written once.
  // It ends at the border below the first peak at or above upTo.
  // A bin is no more an onset than its lobe's peak: where a lobe dips between its peak and the
  // next (a partial gliding through a vibrato, its lobe widened and notched), the phase runs
  // steeply across the dip and its time centroid reads far off the frame's, at times as an
  // onset; the dip then kept its input phase and handed it on to the peak, whose phase jumped
  // against the frame before (a C4 "a" with 60 cents of vibrato shifted an octave up dipped by 3
  // to 6 dB for 10 to 20 ms twice a cycle, -0.7 dB on the whole; at an onset the peak's own
  // transientness is as high).
  int32_t previous = nextPeak(power, 0, n);
  if (previous >= upTo || previous >= n) return;
  joinLobe(shift, transient, 0, previous, previous);
  for (int32_t i = nextPeak(power, previous + 1, n); i < n; i = nextPeak(power, i + 1, n)) {
    int32_t border = previous + 1;
    for (int32_t k = previous + 2; k < i; ++k) border = power[k] < power[border] ? k : border;
    joinLobe(shift, transient, previous + 1, border, previous);
    if (i >= upTo) return;
    joinLobe(shift, transient, border, i, i);
    previous = i;
  }
  joinLobe(shift, transient, previous + 1, n, previous);
}

void PitchShifter::computePhasors(int32_t slot, int32_t channel, uint32_t& seed, float ratio, const float* current,
                                  const float* previous, Complex* output) {
  PhasorFrame f;
  f.phase = phaseState[slot][channel];
  f.shift = binShift[channel];
  f.linked = linkedView[channel];
  f.current = current;
  f.previous = previous;
  // 1. significance threshold relative to the louder of this and the previous frame
  f.threshold = significanceThreshold(peakHold[slot][channel], current);
  // 2. phase advance per bin of frequency shift over one hop
  const int32_t hop = phaseAdvanceHop < 0 ? hopSize : phaseAdvanceHop;
  phaseAdvanceHop = hopSize;
  f.w = static_cast<float>(2.0 * kPi * hop / gridSize);
  // 3. transientness (prepared for every channel by prepareTransientness)
  f.transient = transientnessOf(channel);
  f.ratio = ratio;
  f.decayFloor = decayFloor(ratio);
  heap.clear();

  // 4a. weak bins take a random phase; local power maxima refine their frequency shift
  // A peak bin's shift i - src' is that of its bin centre; a tone between bins needs the shift of
  // its true frequency, (i + m) (1 - 1/ratio) for a peak offset m. At ratio 1 nothing changes.
  f.shiftPerBin = 1.0f - 1.0f / ratio;
  f.refinePeaks = f.shiftPerBin != 0.0f && std::isfinite(f.shiftPerBin);
  markWeakBinsAndPeaks(f, seed);

  // 4a'. The bins of a peak's lobe advance with the peak's shift. A lobe spans many bins (the
  // frame is padded about seven times and the resampling widens the lobe by the ratio), while
  // the vertical offers die out within a few bins, so bins inside a lobe fix their own phase
  // horizontally; with the shift of their bin centres they would turn at rates up to half a lobe
  // x |1 - 1/ratio| off the tone's and beat against the peak (a sine shifted up an octave came
  // out with its level swinging between 0.3 and 2 times at about 12 Hz).
  // Corrections within about a semitone (|1 - 1/ratio| up to 0.06) beat at a few Hz at most
  // over a lobe, but the lobe's whole tone still turns at the rate of the one bin the heap fixes
  // horizontally, and that is the bin with the highest key on the lobe's flat top (its few top
  // bins lie within a tenth of a dB of each other), often a bin beside the peak: with its own
  // centre's shift and the resampling's pull it turns up to about a tenth of a hertz off the
  // tone, which put a low voice's fundamental 1.4 to 1.9 cents off its target (E2 + 31 cents
  // corrected to E2). Those lobes are locked up to kLockedLobesHz; above it the same tenth of a
  // hertz is under 0.2 cents, and the bins keep their own shifts: locking every lobe of the
  // spectrum would cost about 5 % more per block.
  if (f.refinePeaks) {
    lockLobesToPeaks(current, f.shift, transientnessOf(channel), numBins,
                     std::fabs(f.shiftPerBin) > 0.06f ? numBins : kLockedLobeBins);
  }

  // 4b-f. candidates of the significant bins, in the heap in bin order
  makeCandidates(f);
  // 5-6. fix bins in order of confidence, propagating phases to the neighbours
  fixPhasesInOrderOfConfidence(f.phase);
  // 7. output = gain x phasor x resampled input
  applyPhasors(slot, channel, resampledSpectrum[channel], output);
}

float PitchShifter::significanceThreshold(float& held, const float* current) const {
  const int32_t n = numBins;
  float peak = 0.0f;
  int32_t i0 = 0;
#if QUELT_SSE
  {
    // lane by lane the scalar rule (maxps keeps the first operand only when it is larger, so NaN
    // magnitudes are passed over as below); the largest of the lanes is the same maximum
    __m128 peaks = _mm_setzero_ps();
    for (; i0 + 4 <= n; i0 += 4) peaks = _mm_max_ps(_mm_loadu_ps(current + i0), peaks);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peaks);
    for (float l : lanes) peak = l > peak ? l : peak;
  }
#endif
  for (int32_t i = i0; i < n; ++i) peak = current[i] > peak ? current[i] : peak;
  const float threshold = std::max(held, peak) * quality.significanceLevel * 0.01f;
  held = peak;
  return threshold;
}

void PitchShifter::markWeakBinsAndPeaks(const PhasorFrame& f, uint32_t& seed) {
  const int32_t n = numBins;
  Complex* phase = f.phase;
  const float* current = f.current;
  const float threshold = f.threshold;
  const bool refinePeaks = f.refinePeaks;
  // Weak bins with random phases add up without correlation across the overlapping frames; their
  // gain restores the level they would have had (4 / 1.57448 at overlap 4).
  const int32_t c = overlapFactor;
  const float randomGain = static_cast<float>(c) / expectedGainChangeFromUncorrelatedSinudoids[c - 1];
  const float infinity = std::numeric_limits<float>::infinity();
  float* keys = heap.keyOfBin;
  const pitchkernels::WeakBinPass weakPass{current, threshold, refinePeaks, randomGain, randomPhasors,
                                           static_cast<uint32_t>(kRandomPhasorCount), keys, binGain, phase};
  for (int32_t i = 0; i < n; ++i) {
    // Eight bins at a time as below, up to the first group that needs more; that group goes four
    // or one at a time.
    if (wideKernels && (i & 7) == 0 && i > 0) {
      i = pitchkernels::weakBinsWide(weakPass, i, n, seed);
      if (i >= n) break;
    }
#if QUELT_SSE
    // Four bins at a time where none of the significant ones is a peak: the keys are set (weak
    // bins +infinity, the others 0), the weak bins draw their random phasors in bin order, and
    // every bin takes the random-phase gain (a significant bin's gain is set again when the
    // heap fixes it).
    if (i > 0 && i + 5 <= n && (i & 3) == 0) {
      const __m128 cur = _mm_loadu_ps(current + i);
      const __m128 below = _mm_loadu_ps(current + i - 1);
      const __m128 above = _mm_loadu_ps(current + i + 1);
      const __m128 weak = _mm_cmple_ps(cur, _mm_set1_ps(threshold));
      const __m128 ratioToPeak = _mm_set1_ps(2.7556f);
      const __m128 isolated = _mm_and_ps(_mm_cmpgt_ps(cur, _mm_mul_ps(ratioToPeak, below)),
                                         _mm_cmpgt_ps(cur, _mm_mul_ps(ratioToPeak, above)));
      const __m128 localMax = _mm_and_ps(_mm_cmpgt_ps(cur, below), _mm_cmpge_ps(cur, above));
      const __m128 peaks = refinePeaks ? _mm_or_ps(isolated, localMax) : isolated;
      if (_mm_movemask_ps(_mm_andnot_ps(weak, peaks)) == 0) {
        const int32_t weakLanes = _mm_movemask_ps(weak);
        _mm_storeu_ps(keys + i, _mm_and_ps(weak, _mm_set1_ps(infinity)));
        _mm_storeu_ps(binGain + i, _mm_set1_ps(randomGain));
        const uint32_t at = seed & (kRandomPhasorCount - 1);
        if (weakLanes == 15 && at + 4 <= static_cast<uint32_t>(kRandomPhasorCount)) {
          _mm_storeu_ps(&phase[i].re, _mm_loadu_ps(&randomPhasors[at].re));
          _mm_storeu_ps(&phase[i + 2].re, _mm_loadu_ps(&randomPhasors[at + 2].re));
          seed += 4;
        } else {
          for (int32_t l = 0; l < 4; ++l) {
            if ((weakLanes >> l) & 1) phase[i + l] = randomPhasors[seed++ & (kRandomPhasorCount - 1)];
          }
        }
        i += 3;
        continue;
      }
    }
#endif
    if (current[i] <= threshold) {
      keys[i] = infinity;
      phase[i] = randomPhasors[seed & (kRandomPhasorCount - 1)];
      ++seed;
      binGain[i] = randomGain;
      continue;
    }
    keys[i] = 0.0f;  // significant; the key follows below
    refinePeakShift(f, i);
  }
}

void PitchShifter::refinePeakShift(const PhasorFrame& f, int32_t i) const {
  const int32_t n = numBins;
  const float* current = f.current;
  const Complex* linked = f.linked;
  float* shift = f.shift;
  const float ratio = f.ratio;
  const bool refinePeaks = f.refinePeaks;
  const float shiftPerBin = f.shiftPerBin;
  // A peak's shift is that of a tone's frequency: its source position without the pull towards
  // the nearest bin that the resampling uses to keep peaks sharp (the pull would move a tone by
  // up to a fortieth of a bin: over a cent for a low voice corrected by a quarter tone).
  auto unpulled = [&] {
    const float src = static_cast<float>(i) / ratio;
    shift[i] += (roundHalfUp(src) - src) * 0.05f;
  };
  if (i > 0 && i < n - 1 && current[i] > 2.7556f * current[i - 1] && current[i] > 2.7556f * current[i + 1]) {
    unpulled();
    // Quadratic-free peak interpolation from the neighbours' projections on the peak bin.
    const Complex y = linked[i];
    const float p = y.re * y.re + y.im * y.im;
    const float alpha = (linked[i - 1].re * y.re + linked[i - 1].im * y.im) / p;
    const float beta = (linked[i + 1].re * y.re + linked[i + 1].im * y.im) / p;
    const float u1 = alpha / (1.0f - alpha);
    const float u2 = beta / (beta - 1.0f);
    auto g = [](float v) {
      return 0.25f * std::log(3.0f * v * v + 6.0f * v + 1.0f) -
             0.102062f * std::log((v + 0.18350342f) / (v + 1.8164966f));
    };
    shift[i] -= ((u1 + u2) * 0.5f + g(u2 * u2) - g(u1 * u1)) * (1.0f - 1.0f / ratio);
  } else if (refinePeaks && i > 0 && i < n - 1 && current[i] > current[i - 1] && current[i] >= current[i + 1]) {
    unpulled();
    // A peak too wide for the interpolation above (this window's main lobe spans several
    // bins, so a lone tone never is that prominent): the vertex of the parabola through the
    // three log powers, m = (a - c) / (2 (a - 2b + c)), lies in (-0.5, 0.5] because b > a, b >= c.
    const float a = std::log(current[i - 1]);
    const float b = std::log(current[i]);
    const float cc = std::log(current[i + 1]);
    const float denominator = a - 2.0f * b + cc;
    if (denominator < 0.0f) shift[i] += 0.5f * (a - cc) / denominator * shiftPerBin;
  }
}

void PitchShifter::makeCandidates(const PhasorFrame& f) {
  const int32_t n = numBins;
  const float* shift = f.shift;
  const Complex* phase = f.phase;
  const float* current = f.current;
  const float* previous = f.previous;
  const float* transient = f.transient;
  const float w = f.w;
  float* keys = heap.keyOfBin;
  const float infinity = std::numeric_limits<float>::infinity();
  const float horizontalBias = std::exp(quality.horizontalBiasDb * kDbToLog);
  const float top = static_cast<float>(n - 1);
  int32_t first = 0;  // bins below are done
#if QUELT_SSE
  {
    const int32_t quads = n & ~3;
    const __m128 wv = _mm_set1_ps(w);
    // Candidates and keys of four bins at a time, skipping groups of four weak bins. Weak bins
    // among significant ones get candidates, origins and source bins too (nothing reads them);
    // their keys stay infinite and only significant bins enter the heap, in bin order.
    const __m128 inf = _mm_set1_ps(infinity);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 topv = _mm_set1_ps(top);
    const __m128 biasv = _mm_set1_ps(horizontalBias);
    const __m128 floorv = _mm_set1_ps(f.decayFloor);
    int32_t* const slotBins = heap.slotBins;
    float* const slotKeys = heap.slotKeys;
    int32_t count = heap.count;
    alignas(16) int32_t src4[4];
    alignas(16) float key4[4];
    int32_t i = 0;
    if (wideKernels) {
      const pitchkernels::CandidatePass pass{keys,
                                             shift,
                                             phase,
                                             current,
                                             previous,
                                             transient,
                                             tables.horizontalWeight,
                                             tables.propagationDecay,
                                             tables.resetWeight,
                                             &candidates[0].phasor.re,
                                             decayAtSource,
                                             upwardFactor,
                                             &heap.originOfBin[0].direction,
                                             slotBins,
                                             slotKeys,
                                             w,
                                             top,
                                             n,
                                             horizontalBias,
                                             f.decayFloor};
      i = n & ~7;
      pitchkernels::candidatesWide(pass, 0, i, count);
    }
    for (; i < quads; i += 4) {
      const __m128 significant = _mm_cmpneq_ps(_mm_loadu_ps(keys + i), inf);
      const int32_t lanes = _mm_movemask_ps(significant);
      if (lanes == 0) continue;
      __m128 sn, co;
      sinCos4(_mm_mul_ps(_mm_loadu_ps(shift + i), wv), sn, co);
      __m128 phRe, phIm;
      loadComplex4(phase + i, phRe, phIm);
      const __m128 candRe = _mm_sub_ps(_mm_mul_ps(phRe, co), _mm_mul_ps(phIm, sn));
      const __m128 candIm = _mm_add_ps(_mm_mul_ps(phRe, sn), _mm_mul_ps(phIm, co));
      // clampForIndex(i + 0.5 - shift, top), then 0 below 0
      const __m128 x = _mm_sub_ps(_mm_add_ps(binIndices(i), _mm_set1_ps(0.5f)), _mm_loadu_ps(shift + i));
      const __m128 clamped =
          select(_mm_cmplt_ps(x, topv), select(_mm_cmpgt_ps(x, _mm_set1_ps(-1.0f)), x, _mm_set1_ps(-1.0f)), topv);
      const __m128i src = _mm_andnot_si128(_mm_castps_si128(_mm_cmplt_ps(clamped, zero)), _mm_cvttps_epi32(clamped));
      _mm_store_si128(reinterpret_cast<__m128i*>(src4), src);
      const float* hw = tables.horizontalWeight;
      const float* dt = tables.propagationDecay;
      const __m128 weightAtSource = _mm_setr_ps(hw[src4[0]], hw[src4[1]], hw[src4[2]], hw[src4[3]]);
      const __m128 decayv = _mm_max_ps(_mm_setr_ps(dt[src4[0]], dt[src4[1]], dt[src4[2]], dt[src4[3]]), floorv);
      _mm_storeu_ps(decayAtSource + i, decayv);
      _mm_storeu_ps(upwardFactor + i,
                    _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(candRe, candRe), _mm_mul_ps(candIm, candIm)),
                                          _mm_set1_ps(0.268714f)),
                               one));
      const __m128 h = _mm_mul_ps(_mm_mul_ps(weightAtSource, _mm_loadu_ps(previous + i)), biasv);
      __m128 v = _mm_mul_ps(_mm_loadu_ps(current + i), _mm_loadu_ps(transient + i));
      const __m128 reset = _mm_and_ps(_mm_cmpeq_ps(phRe, one), _mm_cmpeq_ps(phIm, zero));
      v = select(reset, _mm_mul_ps(v, _mm_loadu_ps(tables.resetWeight + i)), v);
      // Candidate = {phasor re, phasor im, horizontal weight, vertical weight}
      __m128 c0 = candRe, c1 = candIm, c2 = h, c3 = v;
      _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
      _mm_storeu_ps(&candidates[i].phasor.re, c0);
      _mm_storeu_ps(&candidates[i + 1].phasor.re, c1);
      _mm_storeu_ps(&candidates[i + 2].phasor.re, c2);
      _mm_storeu_ps(&candidates[i + 3].phasor.re, c3);
      const __m128 f = _mm_sub_ps(one, _mm_mul_ps(_mm_set1_ps(0.42934319f), candRe));
      const __m128 coupling = _mm_set1_ps(0.019f);
      const __m128 hp = _mm_mul_ps(h, select(_mm_cmpgt_ps(v, _mm_mul_ps(coupling, h)), f, one));
      const __m128 vp = _mm_mul_ps(v, select(_mm_cmpgt_ps(h, _mm_mul_ps(coupling, v)), f, one));
      const __m128 horizontal = _mm_cmple_ps(vp, hp);
      const __m128 key = select(horizontal, hp, vp);
      // BinOrigin = {direction, weight passed on}: horizontal 0, reset 1 (maxps(cur, h) is
      // std::max(h, cur) also for NaN and signed zeros)
      const __m128 direction = _mm_castsi128_ps(
          _mm_andnot_si128(_mm_castps_si128(horizontal), _mm_set1_epi32(kDirectionReset)));
      const __m128 cur = _mm_loadu_ps(current + i);
      const __m128 weight = select(horizontal, _mm_mul_ps(_mm_max_ps(cur, h), decayv),
                                   _mm_mul_ps(_mm_mul_ps(cur, _mm_loadu_ps(transient + i)), decayv));
      _mm_storeu_ps(reinterpret_cast<float*>(heap.originOfBin + i), _mm_unpacklo_ps(direction, weight));
      _mm_storeu_ps(reinterpret_cast<float*>(heap.originOfBin + i + 2), _mm_unpackhi_ps(direction, weight));
      _mm_storeu_ps(keys + i, select(significant, key, inf));
      if (lanes == 15) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slotBins + count),
                         _mm_add_epi32(_mm_set1_epi32(i), _mm_setr_epi32(0, 1, 2, 3)));
        _mm_storeu_ps(slotKeys + count, key);
        count += 4;
        continue;
      }
      _mm_store_ps(key4, key);
      for (int32_t l = 0; l < 4; ++l) {
        // appendRaw without a branch: the slot is overwritten unless the bin is significant
        slotBins[count] = i + l;
        slotKeys[count] = key4[l];
        count += (lanes >> l) & 1;
      }
    }
    heap.count = count;
    first = quads;
  }
#endif
  for (int32_t i = first; i < n; ++i) {
    if (keys[i] == infinity) continue;
    float s, co;
    sinCos(shift[i] * w, s, co);
    const Complex ph = phase[i];
    const Complex cand{ph.re * co - ph.im * s, ph.re * s + ph.im * co};
    const float srcf = clampForIndex(static_cast<float>(i) + 0.5f - shift[i], top);
    const int32_t src = srcf < 0.0f ? 0 : static_cast<int32_t>(srcf);
    const float d = std::max(tables.propagationDecay[src], f.decayFloor);
    decayAtSource[i] = d;
    upwardFactor[i] = (cand.re * cand.re + cand.im * cand.im) * 0.268714f + 1.0f;
    const float h = tables.horizontalWeight[src] * previous[i] * horizontalBias;
    float v = current[i] * transient[i];
    if (ph.re == 1.0f && ph.im == 0.0f) v *= tables.resetWeight[i];
    candidates[i] = Candidate{cand, h, v};
    const float f = 1.0f - 0.42934319f * cand.re;
    const float hp = h * (v > 0.019f * h ? f : 1.0f);
    const float vp = v * (h > 0.019f * v ? f : 1.0f);
    float key;
    if (vp <= hp) {
      key = hp;
      heap.originOfBin[i] = BinOrigin{kDirectionHorizontal, std::max(h, current[i]) * d};
    } else {
      key = vp;
      heap.originOfBin[i] = BinOrigin{kDirectionReset, current[i] * transient[i] * d};
    }
    keys[i] = key;
    heap.appendRaw(i, key);
  }
}

void PitchShifter::fixPhasesInOrderOfConfidence(Complex* phase) {
  // Each origin carries the weight its bin passes on once fixed (the decay at its source bin
  // applied), worked out when the candidate is made: the pops wait for no table lookups.
  heap.heapifywholeHeapRaw();
  while (!heap.empty()) {
    const int32_t b = heap.topBin();
    const BinOrigin origin = heap.originOfBin[b];
    heap.popMax();
    const float weight = origin.weight;
    switch (origin.direction) {
      case kDirectionHorizontal: {
        const Complex ph = candidates[b].phasor;
        phase[b] = ph;
        binGain[b] = 1.0f;
        updateVerticalPriorUp(b, weight, ph);
        updateVerticalPriorDown(b, weight, ph);
        break;
      }
      case kDirectionReset: {
        const Complex ph{1.0f, 0.0f};
        phase[b] = ph;
        binGain[b] = kResetGain;
        updateVerticalPriorUp(b, weight, ph);
        updateVerticalPriorDown(b, weight, ph);
        break;
      }
      case kDirectionFromBelow: {
        const Complex ph = phase[b - 1];
        phase[b] = ph;
        binGain[b] = 1.0f;
        updateVerticalPriorUp(b, weight, ph);
        break;
      }
      default: {  // from above
        const Complex ph = phase[b + 1];
        phase[b] = ph;
        binGain[b] = 1.0f;
        updateVerticalPriorDown(b, weight, ph);
        break;
      }
    }
  }
}

void PitchShifter::applyPhasors(int32_t slot, int32_t channel, const Complex* resampled, Complex* output) const {
  const int32_t n = numBins;
  const Complex* __restrict y = resampled;
  const float* __restrict g = binGain;
  const Complex* __restrict ph = phaseState[slot][channel];
  // Where regridded the result is made on the grid and then written onto the FFT's bins.
  Complex* __restrict out = regridded ? gridOutput : output;
  for (int32_t i = wideKernels ? pitchkernels::applyPhasorsWide(g, ph, y, out, n) : 0; i < n; ++i) {
    const float pr = g[i] * ph[i].re, pi = g[i] * ph[i].im;
    out[i] = Complex{pr * y[i].re - pi * y[i].im, pr * y[i].im + pi * y[i].re};
  }
  if (regridded) writeFromGrid(gridOutput, output);
}

}  // namespace quelt
