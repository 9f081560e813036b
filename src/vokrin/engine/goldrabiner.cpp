#include "vokrin/engine/goldrabiner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VOKRIN_VOTE_SSE 1
#endif

namespace vokrin {

namespace {

constexpr GoldRabiner::Tuning kTightTuning{0.0146f, 1.47125f, 0.2701f, 0.025f};
constexpr GoldRabiner::Tuning kLooseTuning{0.01f, 1.375f, 0.37f, 0.03f};
constexpr double kButterworthQ = 0.70710678118654752;

// Candidates within K coincidence windows count toward an estimate; a wider window costs a
// larger bias, and longer periods pay 352 per second so that the vote leans toward the shorter
// of two agreeing periods (an octave below agrees with every second pulse).
constexpr float kWindowBias[4] = {2.0f, 3.0f, 6.0f, 8.0f};
constexpr float kPeriodPenalty = 352.0f;
// An estimator is steady when its last periods lie within this fraction of the newest (about 26
// cents: a vibrato moves a few cents a period, a stray pulse tens).
constexpr float kSteadySpread = 0.015f;
// The reported period averages the agreeing periods within this fraction of their median (about
// 9 cents).
constexpr float kNearMedian = 0.005f;
// The adaptive band-pass is steered anew when the pitch moves by more than this fraction (about 5
// cents).
constexpr float kSteeringStep = 0.003f;
// Estimators 3 and 6 measure how much a peak (valley) differs from the last one. On a steady
// voice that is nothing but rounding and sampling noise, on which their decaying thresholds would
// fire them at random (every second pulse, say, voting for an octave below); they fire only on a
// change of at least this fraction of the swing between peak and valley.
constexpr float kChangeFloor = 0.02f;
// The estimators' decay and blanking are timed by no period shorter than this, or than the
// voice's (see fire).
constexpr float kShortestTiming = 0.004f;
// The adaptive low-pass stays at least this far above the pitch estimate (from 686 Hz up; below,
// its corner is where it was). Its ceiling (891 Hz once pulled toward 750) put the corner on the
// fundamental of a high voice: on an A5 it passed the side bands that jitter and shimmer spread
// below the fundamental and cut those above, which moved the peaks by several percent of a period.
// A corner much higher lets the second harmonic of a vowel through and scatters the peaks again
// (at 1.5 times the pitch, readings on E5 scattered a tenth more; at low sample rates D5 biased).
constexpr double kLowPassLead = 1.3;
// The adaptive high-pass stays within this many hertz below the pitch estimate (from about 430 Hz
// up; below, its corner is where it was). Pulled toward 103.6 Hz, it sat at 207 Hz under an A5 and
// let through what jitter and shimmer spread below the fundamental: the readings of jittered high
// voices, stereo ones most, slipped off the note for a good part of some notes.
constexpr double kHighPassReach = 300.0;
// The low-pass is steered by an estimate of its own (lowPassEstimate). It follows the pitch
// estimate at once, except when that falls below 1 / kLowPassDrop of it (an octave slip of the
// detector, or a new voice far below): then it slides down an octave per kLowPassSlide seconds of
// voice, so that a slip does not close the low-pass over the fundamental and keep the detector
// where it slipped.
constexpr float kLowPassDrop = 1.5f;
constexpr float kLowPassSlide = 0.04f;
// Escape from a low-pass closed below the voice (a high voice from the start's 143 Hz estimate,
// or after a slip to a subharmonic): the prominent peaks (a swing above kProminentSwing of the
// recent swings) of the band-passed voice are counted over kEscapeWindow seconds. A rate above
// kEscapeFactor times the low-pass corner, while the band-pass lets less than kEscapeEnergy of the
// input's energy through, lifts lowPassEstimate to that rate. (A low vowel passes most of its
// energy, and its harmonics around the first formant ring with as many peaks.)
//
// While the voice is read (a vote of kReadQuality, below, within the last kMaxPeriod), a swing
// is prominent only from kReadProminentSwing of the recent ones on. The low-pass of a low voice
// read at its pitch passes its first two or three harmonics, and an open vowel whose fundamental
// lies well under its first formant ("ah" sung low) passes little of its energy; counted from a
// quarter of the recent swings on, the swings of those harmonics and the ripples of the
// formant's ringing made a rate just above 1.5 times the corner now and then, and the escape
// sent the low-pass up to the formant in the middle of a steady note: an F#2 read between -30
// and +77 cents, an A3 at 22.05 kHz 1 to 4 cents sharp. Under a high voice read at a
// subharmonic, the low-pass leaves a near sine, every swing as large as the last, which counts
// either way. Without a reading (the voice's onset, a slip), every swing from a quarter on
// counts: a high voice starting under the start's low-pass shows its rate only in the first
// windows, while its swings grow.
constexpr float kProminentSwing = 0.25f;
constexpr float kReadProminentSwing = 0.5f;
constexpr float kEscapeWindow = 0.01f;
constexpr float kEscapeFactor = 1.5f;
constexpr float kEscapeEnergy = 0.1f;
// Without a reading, a window passes the escape on its own only while the band-pass lets less
// than kUnheardEnergy of the input's energy through (nothing of the voice lies in it: a high voice
// or a consonant above it, 0 to 0.07 % at their onsets); otherwise it waits for a second window
// in a row. A low "ah" whose fundamental lies well under its first formant passes that
// fundamental (0.3 to 0.8 %), but at its onset the band-pass's low sections have not built it up
// yet, and the first window holds little but the formant's ringing: a C3 at 48 kHz counted 700
// peaks a second there (400 and 500 in the next windows) against a corner of 395 Hz, and the
// escape sent the low-pass to the formant, whose ringing the estimators then agreed on once a
// period for the whole note (+67 cents).
constexpr float kUnheardEnergy = 0.001f;
// While a voice sounds (see kScanInterval) and no reading steers the band-pass for this long (the
// estimators fire, but their periods do not agree, or the input does not repeat itself at the
// period they agree on: see kPeriodic), the pitch estimate slides down an octave per kLowPassSlide
// seconds, no lower than the lowest pitch read (40 Hz). A band-pass tuned above a low voice whose
// fundamental is weak (steered by a reading of a harmonic, or still at the start's 143 Hz under
// an E2 "ah") passes several pulses a period at uneven intervals, which the estimators never
// agree on, so no reading would ever retune it; tuned at or below the voice, it passes the
// fundamental and its first harmonics, and the estimators agree at once. (Shorter waits also
// lowered the band-pass under high voices still being found at their onset.)
//
// Only a vote of at least kReadQuality (half the estimators agreeing) counts as reading the
// voice, and while the band-pass slides only such a vote, a reading, steers it back: the ringing
// of the first formant of a low "ah" (an A#2 at 48 kHz read near 658 Hz, some 5.5 times its
// pitch) gives weak votes now and then, which would otherwise hold the band-pass on the formant
// for good.
constexpr float kUnreadSeconds = 0.1f;
constexpr float kReadQuality = 0.5f;
// Every band-pass corner stays at or below this fraction of the sample rate: a section tuned
// above Nyquist is unstable (the high-pass can reach 1268 Hz and the low-pass 2038 Hz; the fixed
// low-pass is at 750 Hz), which at rates of 4 kHz and below made the band-pass's state
// non-finite for good.
constexpr double kCornerLimit = 0.45;
// A peak or valley whose size (its magnitude and its swing from the last valley or peak) lies under
// kTailFloor of the voice's level is no pulse of a voice: nothing fires on it, and once nothing has
// fired for a period of the voice read, the detector goes quiet (see silentForAPeriod). The
// estimators' thresholds only decay, so without a floor they fire on whatever rings on after a
// note ends: a vowel's first formant keeps ringing for tens of milliseconds, 30 to 100 dB down, at
// its own frequency (570 Hz after a B4), the estimators agreed on it, and the detector reported a
// voice at that pitch with full quality through a 70 ms rest, from which the next note was then
// estimated (a semitone off for half a second). A note that ends falls through the floor some 10 to
// 20 ms after its fade begins. The level falls by kTailRelease per second: a note more than 40 dB
// softer than the one before is read once the level has come down to it.
constexpr float kTailFloor = 0.01f;    // -40 dB
constexpr float kTailRelease = 20.0f;  // dB per second

float fixedSection(float x, const orvane::BiquadCoefficients& c, orvane::BiquadState& s) {
  const double in = x;
  const double y = c.b0 * in + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
  s.x2 = s.x1;
  s.x1 = in;
  s.y2 = s.y1;
  s.y1 = y;
  return float(y);
}

// Number of the 36 candidates within `reach` of p: the comparison masks (all ones, i.e. -1, where
// true) summed lane by lane, then across the lanes.
#if VOKRIN_VOTE_SSE
inline int countWithin(const __m128* distance, float reach) {
  const __m128 r = _mm_set1_ps(reach);
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 9; ++i) sum = _mm_sub_epi32(sum, _mm_castps_si128(_mm_cmple_ps(distance[i], r)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(sum);
}
#else
inline int countWithin(const float* distance, float reach) {
  int count = 0;
  for (int i = 0; i < 36; ++i) count += distance[i] <= reach ? 1 : 0;
  return count;
}
#endif

// Sum of squares of a chunk of at most 8 samples.
inline float chunkEnergy(const float* x, int n) {
#if VOKRIN_VOTE_SSE
  if (n == 8) {
    const __m128 a = _mm_loadu_ps(x);
    const __m128 b = _mm_loadu_ps(x + 4);
    __m128 sum = _mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
    return _mm_cvtss_f32(sum);
  }
#endif
  float sum = 0.0f;
  for (int j = 0; j < n; ++j) sum += x[j] * x[j];
  return sum;
}

}  // namespace

void GoldRabiner::PPE::initialize(float rate) {
  period = 0.007f;
  timeStep = 1.0f / rate;
  sampleRate = rate;
  previousPeriod = 0.007f;
  olderPeriod = 0.007f;
  hasFired = false;
  marked = false;
  measured[0] = measured[1] = measured[2] = 0.0f;
  known = 0;
  firedOffset = 0.0f;
}

void GoldRabiner::fire(int k, float m, float offset, const Tuning& tuning) {
  PPE& e = estimators[k];
  lanes.threshold[k] = m;
  const float interval = lanes.elapsed[k] + (offset - e.firedOffset);
  // A gap is an interval much longer than any of the estimator's last three periods (which follow
  // every interval: they also span the alternating intervals of two pulses in a period).
  const bool gap = interval > kGapFactor * std::max(e.period, std::max(e.previousPeriod, e.olderPeriod));
  // The estimator's own period, which times its threshold decay and blanking, blends every
  // interval from the 7 ms it starts with: it comes down from the long first interval, and its
  // long blanking meanwhile passes over the smaller pulses inside a period.
  e.olderPeriod = e.previousPeriod;
  e.previousPeriod = e.period;
  e.period = 0.25f * e.period + 0.75f * interval;
  // The periods that vote blend only intervals measured since the last mark. The first firing,
  // the first after the detector went quiet and one after a gap mark the time: an interval from
  // initialize, or across a dropout, is no period.
  // An interval that ends within two blanking times of a blanking at its longest (the
  // estimator's own period still at its cap: at the start, after a slip) spans that blanking
  // rather than a period of the voice: it only marks the time too.
  const bool afterLongBlanking =
      interval < 2.0f * lanes.blanking[k] && lanes.blanking[k] >= tuning.longestPeriod * tuning.blankingFactor * 0.999f;
  if (!e.marked || gap || afterLongBlanking) {
    e.known = 0;
    e.marked = true;
  } else {
    e.measured[2] = e.measured[1];
    e.measured[1] = e.measured[0];
    e.measured[0] = e.known == 0 ? interval : 0.25f * e.measured[1] + 0.75f * interval;
    e.known = std::min(e.known + 1, 3);
  }
  lanes.elapsed[k] = 0.0f;
  e.firedOffset = offset;
  // Decay and blanking follow the estimator's period, though not below 4 ms (an estimator that
  // fires on the harmonics of a low voice would otherwise quicken and keep firing on them) unless
  // the voice's own period is shorter: with 4 ms, a threshold still holds 83 % of the last pulse
  // one A5 period later and blanks 98 % of that period, so a pulse a little smaller or earlier than
  // the last is missed and the estimator reads an octave low.
  const float h = std::min(tuning.longestPeriod, std::max(std::min(kShortestTiming, lastPeriod), e.period));
  lanes.decay[k] = float(std::exp(-1.0 / (double(tuning.decayFactor) * double(h) * double(e.sampleRate))));
  lanes.blanking[k] = h * tuning.blankingFactor;
  e.hasFired = true;
  pulseEstimatorsFired =
      estimators[0].hasFired && estimators[1].hasFired && estimators[3].hasFired && estimators[4].hasFired;
}

// A peak or valley under the floor with nothing fired for a whole period of the voice read is a
// note's end (a small ripple of a voice's waveform lies between pulses that fire every period):
// the detector goes quiet at once rather than after a period and a half of the longest period an
// estimator follows (some follow two or three of the voice's), so that a short rest between two
// notes reads as one.
bool GoldRabiner::silentForAPeriod() const {
  float sinceFired = lanes.elapsed[0];
  for (int k = 1; k < 6; ++k) sinceFired = std::min(sinceFired, lanes.elapsed[k]);
  return sinceFired >= lastPeriod;
}

// nextSample2's work, inlined into the block loops (a call per sample costs as much as the
// estimators' steps).
__attribute__((always_inline)) inline bool GoldRabiner::detectSample(float x, float& period, float& quality) {
  // Measurements 1-3 in lanes 0-2 at a peak, 4-6 in lanes 3-5 at a valley.
  alignas(16) float m[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const float p = previousSample;
  const float o = olderSample;
  switch (peakState) {
    case State::Rising:
      if (p > x) {
        m[0] = p;
        m[1] = p - lastValley;
        m[2] = p - lastPeak;
        if (!(m[2] > kChangeFloor * (p - lastValley))) m[2] = -INFINITY;
        const float swing = p - lastValley;
        const bool read = voiceRead && unreadSamples <= readingWindow;
        if (swing > (read ? kReadProminentSwing : kProminentSwing) * swingLevel) ++escapePeaks;
        swingLevel += (swing - swingLevel) * 0.125f;
        voiceLevel = std::max(voiceLevel, std::fabs(p));
        if (!(std::max(std::fabs(p), swing) >= kTailFloor * voiceLevel)) {
          m[0] = m[1] = m[2] = -INFINITY;
          if (silentForAPeriod()) quietCountdown = 1;
        }
        lastPeak = p;
        peakState = State::Falling;
      }
      break;
    case State::Falling:
      if (x > p) {
        m[3] = -p;
        m[4] = lastPeak - p;
        m[5] = lastValley - p;
        if (!(m[5] > kChangeFloor * (lastPeak - p))) m[5] = -INFINITY;
        voiceLevel = std::max(voiceLevel, std::fabs(p));
        if (!(std::max(std::fabs(p), lastPeak - p) >= kTailFloor * voiceLevel)) {
          m[3] = m[4] = m[5] = -INFINITY;
          if (silentForAPeriod()) quietCountdown = 1;
        }
        lastValley = p;
        peakState = State::Rising;
      }
      break;
    case State::Undecided:
      if (x != p) peakState = p > x ? State::Falling : State::Rising;
      break;
  }
  olderSample = p;
  previousSample = x;

  const Tuning& tuning = settings.tightTuning ? kTightTuning : kLooseTuning;
  unsigned fired = 0;
#if VOKRIN_VOTE_SSE
  const __m128 step = _mm_set1_ps(estimators[0].timeStep);
  for (int h = 0; h < 8; h += 4) {
    const __m128 elapsed = _mm_add_ps(_mm_load_ps(lanes.elapsed + h), step);
    const __m128 threshold = _mm_mul_ps(_mm_load_ps(lanes.threshold + h), _mm_load_ps(lanes.decay + h));
    _mm_store_ps(lanes.elapsed + h, elapsed);
    _mm_store_ps(lanes.threshold + h, threshold);
    const __m128 mv = _mm_load_ps(m + h);
    // m > threshold and not elapsed < blanking (a NaN elapsed does not blank, as in the scalar rule)
    const __m128 fires =
        _mm_and_ps(_mm_cmpgt_ps(mv, threshold), _mm_cmpnlt_ps(elapsed, _mm_load_ps(lanes.blanking + h)));
    fired |= unsigned(_mm_movemask_ps(fires)) << h;
  }
#else
  for (int k = 0; k < 6; ++k) {
    lanes.elapsed[k] += estimators[k].timeStep;
    lanes.threshold[k] *= lanes.decay[k];
    if (m[k] > lanes.threshold[k] && !(lanes.elapsed[k] < lanes.blanking[k])) fired |= 1u << k;
  }
#endif
  fired &= 63u;
  if (fired != 0) {
    // The pulse's vertex: the parabola through the samples around the peak or valley at p,
    // which lies one sample back.
    const float curvature = o - 2.0f * p + x;
    const float vertex = curvature != 0.0f ? std::clamp(0.5f * (o - x) / curvature, -0.5f, 0.5f) : 0.0f;
    const float offset = (vertex - 1.0f) * estimators[0].timeStep;
    for (unsigned f = fired; f != 0; f &= f - 1) {
      const int k = __builtin_ctz(f);
      fire(k, m[k], offset, tuning);
    }
    vote(lastPeriod, lastQuality);
    // Nothing firing for longer than a period and a half from now on, the held period is no
    // reading: the quality goes to 0 when the count runs out (and the unsigned count wraps round
    // after). The period is the longest that an estimator firing in the last 25 ms follows, or the
    // one reported if longer: a voice may start below the last one, or be read at a harmonic while
    // some estimators follow the whole period.
    float longest = lastPeriod;
    for (int k = 0; k < 6; ++k) {
      if (lanes.elapsed[k] < kMaxPeriod) longest = std::max(longest, std::min(estimators[k].period, kMaxPeriod));
    }
    quietCountdown = uint32_t(kQuietFactor * longest * sampleRate) + 1u;
    quiet = false;
  } else if (--quietCountdown == 0) {
    goQuiet();
  }
  period = lastPeriod;
  quality = lastQuality;
  return pulseEstimatorsFired;
}

void GoldRabiner::goQuiet() {
  // Quiet (a dropout, a rest): every estimator's next firing marks the time afresh, for the
  // interval back to its last one spans the quiet stretch.
  lastQuality = 0.0f;
  for (PPE& e : estimators) e.marked = false;
  quiet = true;
  restartEscapeCount();
  escapeArmed = false;
  unreadSamples = 0;
  voiceRead = false;
  swingLevel = 0.0f;
}

void GoldRabiner::tuneTo(float pitch) {
  if (settings.adaptiveFilters) pitchEstimate = lowPassEstimate = pitch;
  goQuiet();
}

void GoldRabiner::follow(const PeriodCheck::Found& found) {
  switch (found.action) {
    case PeriodCheck::Found::Action::None:
      break;
    case PeriodCheck::Found::Action::TuneTo:
      tuneTo(found.pitch);
      break;
    case PeriodCheck::Found::Action::StartAfresh:
      startAfresh(found.pitch);
      break;
  }
}

void GoldRabiner::startAfresh(float pitch) {
  tuneTo(pitch);
  quietCountdown = 0;
  // The thresholds of what came before (up to a burst's peaks) would decay for a third of a
  // second before the voice's pulses could fire them, and its level would hold them under the
  // floor for as long as the two lie apart, at 20 dB a second.
  for (int k = 0; k < 6; ++k) lanes.threshold[k] = 0.0f;
  voiceLevel = 0.0f;
  // The period held is the one found: held from a high tone (2 ms), every pause of a low voice
  // between its pulses would count as the end of a note (see silentForAPeriod), and the estimators
  // would start over at every one of them.
  lastPeriod = std::clamp(1.0f / pitch, kMinPeriod, kMaxPeriod);
}

void GoldRabiner::initialize(float rate, int maxFrames) {
  sampleRate = rate;
  settings = Settings{};
  filtered.clearKeepingCapacity();
  filtered.resize(size_t(maxFrames > 0 ? maxFrames : 0));
  periodCheck.initialize(rate, std::max(1, int(kUnreadSeconds * rate)));
  clear();
}

void GoldRabiner::clear() {
  const float rate = sampleRate;
  const double limit = kCornerLimit * double(rate);
  highPass = orvane::cookbookHighPass(std::min(103.6, limit), kButterworthQ, rate);
  lowPass = orvane::cookbookLowPass(std::min(750.0, limit), kButterworthQ, rate);
  for (orvane::BiquadState& s : highPassState) s = {};
  for (orvane::BiquadState& s : lowPassState) s = {};
  for (PPE& e : estimators) e.initialize(rate);
  pulseEstimatorsFired = false;
  const float decay = float(std::exp(-1.0 / (0.009625 * double(rate))));
  for (int k = 0; k < 8; ++k) {
    lanes.elapsed[k] = 0.0f;
    lanes.threshold[k] = 0.0f;
    lanes.decay[k] = k < 6 ? decay : 0.0f;
    lanes.blanking[k] = 0.00259f;
  }
  qualitySmoother.state = 0.0f;
  qualitySmoother.coefficient = float(1.0 - std::exp(-1.0 / (double(rate) * 0.001)));
  qualitySmoother.sampleRate = rate;
  std::memset(candidates, 0, sizeof(candidates));
  pitchEstimate = 1000.0f / 7.0f;
  lastQuality = 0.0f;
  lastPeriod = 0.007f;
  peakState = State::Undecided;
  previousSample = 0.0f;
  olderSample = 0.0f;
  lastPeak = 0.0f;
  lastValley = 0.0f;
  quietCountdown = 0;
  quiet = true;
  lowPassEstimate = pitchEstimate;
  lowPassSlideStep = std::exp2(-8.0f / (kLowPassSlide * rate));
  restartEscapeCount();
  escapeWindowSamples = std::max(1, int(kEscapeWindow * rate));
  unreadSamples = 0;
  unreadLimit = std::max(1, int(kUnreadSeconds * rate));
  escapeArmed = false;
  readingWindow = std::max(1, int(kMaxPeriod * rate));
  voiceRead = false;
  swingLevel = 0.0f;
  voiceLevel = 0.0f;
  for (orvane::InterpolatedBiquad& section : adaptive) section.initialize(rate, 2.048e-5);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  targetHighCutoff = targetLowCutoff = latencyEstimate = nan;
  highTarget = lowTarget = orvane::BiquadCoefficients{};
  latencySamples = 0.0f;
  glideSettled[0] = glideSettled[1] = false;
  periodCheck.clear();
}

void GoldRabiner::restartEscapeCount() {
  escapePeaks = escapeSamples = 0;
  escapeInput = escapePassed = 0.0f;
}

bool GoldRabiner::stateIsFinite() const {
  // A sum of zero times each value is zero unless some value is infinite or NaN.
  double zero = 0.0;
  for (const orvane::InterpolatedBiquad& b : adaptive) zero += 0.0 * (b.x1 + b.x2 + b.y1 + b.y2);
  for (const orvane::BiquadState& b : highPassState) zero += 0.0 * (b.x1 + b.x2 + b.y1 + b.y2);
  for (const orvane::BiquadState& b : lowPassState) zero += 0.0 * (b.x1 + b.x2 + b.y1 + b.y2);
  float values = previousSample + olderSample + lastPeak + lastValley + swingLevel + voiceLevel + lastPeriod +
                 lastQuality + pitchEstimate + lowPassEstimate + qualitySmoother.state;
  for (int k = 0; k < 6; ++k) {
    const PPE& e = estimators[k];
    values += lanes.threshold[k] + lanes.elapsed[k] + e.period + e.measured[0] + e.measured[1] + e.measured[2];
  }
  zero += 0.0 * double(values);
  return zero == 0.0 && periodCheck.isFinite();
}

void GoldRabiner::nextBuffer(const float* input, bool* voiced, float* periods, float* quality, float* latency,
                             int frames, Settings newSettings) {
  run(input, voiced, periods, quality, latency, frames, newSettings, true);
}

void GoldRabiner::nextBufferUnsmoothed(const float* input, bool* voiced, float* periods, float* quality, float* latency,
                                       int frames, Settings newSettings) {
  run(input, voiced, periods, quality, latency, frames, newSettings, false);
}

void GoldRabiner::run(const float* input, bool* voiced, float* periods, float* quality, float* latency, int frames,
                      Settings newSettings, bool smooth) {
  settings = newSettings;
  const int capacity = int(filtered.size());
  if (capacity == 0) {
    // Never sized: nothing can be measured; report the held period as unvoiced.
    for (int i = 0; i < frames; ++i) {
      voiced[i] = false;
      periods[i] = lastPeriod;
      quality[i] = 0.0f;
    }
    return;
  }
  for (int done = 0; done < frames; done += capacity) {
    const int piece = std::min(capacity, frames - done);
    processPiece(input + done, voiced + done, periods + done, quality + done, latency ? latency + done : nullptr, piece,
                 smooth);
  }
}

void GoldRabiner::processPiece(const float* input, bool* voiced, float* periods, float* quality, float* latency,
                               int frames, bool smooth) {
  float* out = filtered.data;
  std::memcpy(out, input, size_t(frames) * sizeof(float));
  if (settings.adaptiveFilters) {
    for (int start = 0; start < frames; start += 8) {
      const int n = std::min(8, frames - start);
      const double f = pitchEstimate;
      double h = std::clamp(f * 0.3625, 48.91, 266.505);
      h = h + (103.6 - h) * 0.522;
      h = std::max(h, f - kHighPassReach);
      if (pitchEstimate * kLowPassDrop >= lowPassEstimate) {
        lowPassEstimate = pitchEstimate;
      } else if (!quiet) {
        lowPassEstimate *= n == 8 ? lowPassSlideStep : std::exp2(-float(n) / (kLowPassSlide * sampleRate));
      }
      const double fl = lowPassEstimate;
      double l = std::clamp(fl * 1.9345392, 69.66, 938.4);
      l = l + (750.0 - l) * 0.25;
      l = std::max(l, fl * kLowPassLead);
      const double limit = kCornerLimit * double(sampleRate);
      h = std::min(h, limit);
      l = std::min(l, limit);
      if ((escapeSamples += n) >= escapeWindowSamples) {
        const float rate = float(escapePeaks) * sampleRate / float(escapeSamples);
        const bool unheard = !quiet && rate > kEscapeFactor * float(l) && escapePassed < kEscapeEnergy * escapeInput;
        const bool read = voiceRead && unreadSamples <= readingWindow;
        const bool confirmed = unheard && (read || escapeArmed || escapePassed < kUnheardEnergy * escapeInput);
        escapeArmed = unheard;
        if (confirmed) {
          // (No higher than the highest pitch read: noise peaks must not lift it past Nyquist.)
          lowPassEstimate = std::max(lowPassEstimate, std::min(rate, 1.0f / kMinPeriod));
        }
        restartEscapeCount();
      }
      // The targets change only with the cutoffs, which stay put while the estimate does or while
      // it is clamped (the low-pass, up to 686 Hz).
      if (float(h) != targetHighCutoff) {
        targetHighCutoff = float(h);
        highTarget = orvane::cookbookHighPass(targetHighCutoff, kButterworthQ, sampleRate);
        glideSettled[0] = false;
      }
      if (float(l) != targetLowCutoff) {
        targetLowCutoff = float(l);
        lowTarget = orvane::cookbookLowPass(targetLowCutoff, kButterworthQ, sampleRate);
        glideSettled[1] = false;
      }
      escapeInput += chunkEnergy(out + start, n);
      runAdaptiveSections(out + start, n);
      escapePassed += chunkEnergy(out + start, n);
      // The votes (accepted: the chunk's last over kReadingQuality; agreed: one of at least
      // kReadQuality) look for the voice; the periodicity check leaves of them the readings of it.
      int accepted = -1;
      bool agreed = false;
      for (int j = start; j < start + n; ++j) {
        voiced[j] = detectSample(out[j], periods[j], quality[j]);
        if (voiced[j] && quality[j] > PeriodCheck::kReadingQuality) accepted = j;
        agreed |= voiced[j] && quality[j] >= kReadQuality;
      }
      periodCheck.feed(input + start, n);
      const bool read = periodCheck.checkReadings(accepted >= 0 ? periods[accepted] : 0.0f, pitchEstimate,
                                                  periods + start, quality + start, n);
      const int reading = read ? accepted : -1;
      const bool confirmed = read && agreed;
      follow(periodCheck.trackVoice(confirmed, quiet, pitchEstimate, false, n));
      // Only one period a chunk steers the band-pass: one division per chunk. While it looks for
      // the voice, every vote steers it, a reading or not (at the onset of a high voice, a vote
      // between the voice's subharmonics lifts it toward the voice). Long unconfirmed (see
      // kUnreadSeconds), it slides down, and only readings steer it back. Where no voice is
      // there, nothing moves it: the peaks of noise steered it anywhere and it slid down
      // through the noise floor between two notes, so that the next note began far from it and
      // was read late, or at a subharmonic.
      const bool longUnconfirmed = periodCheck.unconfirmedSamples > unreadLimit;
      int steering = -1;
      if (periodCheck.voicePresent) {
        if (longUnconfirmed) {
          if (confirmed) steering = reading;
        } else if (agreed || unreadSamples <= unreadLimit) {
          steering = accepted;
        }
      }
      // The band-pass follows the pitch to within a few cents: the readings move by fractions of
      // a cent from one to the next (each averages the estimators that agree), and a filter
      // retuned for every one of them would glide its coefficients all the time.
      if (steering >= 0) {
        const float estimate = 1.0f / periods[steering];
        if (!(std::fabs(estimate - pitchEstimate) <= kSteeringStep * pitchEstimate)) pitchEstimate = estimate;
      }
      if (agreed) {
        unreadSamples = 0;
        voiceRead = true;
      } else if (!quiet && unreadSamples <= unreadLimit) {
        unreadSamples += n;
      }
      if (!quiet && periodCheck.voicePresent && longUnconfirmed && !confirmed) {
        const float step = n == 8 ? lowPassSlideStep : std::exp2(-float(n) / (kLowPassSlide * sampleRate));
        pitchEstimate = std::max(pitchEstimate * step, 1.0f / kMaxPeriod);
      }
      if (settings.computeLatency && latency != nullptr) {
        if (pitchEstimate != latencyEstimate) {
          latencyEstimate = pitchEstimate;
          latencySamples = estimateLatencySecsFromPitch(pitchEstimate) * sampleRate;
        }
        for (int j = start; j < start + n; ++j) latency[j] = latencySamples;
      }
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      float x = out[i];
      x = fixedSection(x, highPass, highPassState[0]);
      x = fixedSection(x, highPass, highPassState[1]);
      x = fixedSection(x, lowPass, lowPassState[0]);
      x = fixedSection(x, lowPass, lowPassState[1]);
      out[i] = fixedSection(x, lowPass, lowPassState[2]);
    }
    for (int start = 0; start < frames; start += 8) {
      const int n = std::min(8, frames - start);
      int accepted = -1;
      bool agreed = false;
      for (int j = start; j < start + n; ++j) {
        voiced[j] = detectSample(out[j], periods[j], quality[j]);
        if (voiced[j] && quality[j] > PeriodCheck::kReadingQuality) accepted = j;
        agreed |= voiced[j] && quality[j] >= kReadQuality;
      }
      periodCheck.feed(input + start, n);
      // (With the fixed band-pass, no tuned period to read votes at a multiple of.)
      const bool read = periodCheck.checkReadings(accepted >= 0 ? periods[accepted] : 0.0f, 0.0f, periods + start,
                                                  quality + start, n);
      // (No band-pass to move: where the search finds a voice far from what the detector heard
      // last, the estimators measure their periods afresh, as they do where nothing fires on it.)
      follow(periodCheck.trackVoice(read && agreed, quiet, 1.0f / lastPeriod, true, n));
    }
  }
  voiceLevel *= std::exp2(-float(frames) * (kTailRelease / 6.0206f) / sampleRate);
  // A state that turned non-finite would hold the detector where it is for good.
  if (!stateIsFinite()) clear();
  if (!smooth) return;
  // 1 ms smoothing of the quality track.
  float state = qualitySmoother.state;
  const float c = qualitySmoother.coefficient;
  for (int j = 0; j < frames; ++j) quality[j] = state = smoothQuality(state, quality[j], c);
  qualitySmoother.state = state;
}

// Sections 0 and 1 always receive the same high-pass targets and sections 2 to 4 the same
// low-pass targets, from the same start and with the same glide, so their coefficients are always
// equal: one glide per group serves all of them. Should the groups ever disagree (they cannot
// through this class), each section glides on its own as before.
void GoldRabiner::runAdaptiveSections(float* chunk, int n) {
  orvane::InterpolatedBiquad* s = adaptive;
  auto same = [](const orvane::InterpolatedBiquad& a, const orvane::InterpolatedBiquad& b) {
    return a.primed == b.primed && a.glide == b.glide && a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 &&
           a.a2 == b.a2;
  };
  if (!same(s[0], s[1]) || !same(s[2], s[3]) || !same(s[2], s[4]) || s[0].glide != s[2].glide) {
    glideSettled[0] = glideSettled[1] = false;
    s[0].process(chunk, n, highTarget);
    s[1].process(chunk, n, highTarget);
    s[2].process(chunk, n, lowTarget);
    s[3].process(chunk, n, lowTarget);
    s[4].process(chunk, n, lowTarget);
    return;
  }
  if (!s[0].primed) {
    glideSettled[0] = glideSettled[1] = false;
    orvane::BiquadCoefficients* groups[2] = {&highTarget, &lowTarget};
    for (int k = 0; k < 5; ++k) {
      const orvane::BiquadCoefficients& t = *groups[k < 2 ? 0 : 1];
      s[k].primed = true;
      s[k].b0 = t.b0;
      s[k].b1 = t.b1;
      s[k].b2 = t.b2;
      s[k].a1 = t.a1;
      s[k].a2 = t.a2;
    }
  }
  const double g = s[0].glide;
  const orvane::BiquadCoefficients ht = highTarget, lt = lowTarget;
  orvane::BiquadCoefficients hc{s[0].b0, s[0].b1, s[0].b2, s[0].a1, s[0].a2};
  orvane::BiquadCoefficients lc{s[2].b0, s[2].b1, s[2].b2, s[2].a1, s[2].a2};
  // The glide of every sample first (it does not depend on the signal), then each section over
  // the whole chunk: a section's next sample waits only for its own last output and for the
  // section before, so the sections overlap instead of one sample's cascade holding up the next.
  // Each section rounds its output to the sample type, as it would on its own pass.
  // A glide step is a fixed function of the coefficients and the target: once a step leaves a
  // group's coefficients bit for bit as they were, every later one toward the same target does
  // too, and the group keeps them without stepping.
  constexpr int kChunk = 8;
  // Plain values (no member initializers): the array is filled before it is read, and clearing
  // it first would cost as much as a glide step.
  struct Coefficients {
    double b0, b1, b2, a1, a2;
  };
  Coefficients glided[2][kChunk];
  bool& highSettled = glideSettled[0];
  bool& lowSettled = glideSettled[1];
  auto step = [g](orvane::BiquadCoefficients& c, const orvane::BiquadCoefficients& t) {
    const orvane::BiquadCoefficients before = c;
    c.b0 += (t.b0 - c.b0) * g;
    c.b1 += (t.b1 - c.b1) * g;
    c.b2 += (t.b2 - c.b2) * g;
    c.a1 += (t.a1 - c.a1) * g;
    c.a2 += (t.a2 - c.a2) * g;
    return std::memcmp(&before, &c, sizeof(c)) == 0;
  };
  // Each section over m samples of x with coefficientsOf(section, sample).
  auto runSections = [s](float* x, int m, auto coefficientsOf) {
    for (int k = 0; k < 5; ++k) {
      orvane::InterpolatedBiquad& b = s[k];
      double x1 = b.x1, x2 = b.x2, y1 = b.y1, y2 = b.y2;
      for (int i = 0; i < m; ++i) {
        const auto& c = coefficientsOf(k, i);
        const double in = double(x[i]);
        const double y = c.b0 * in + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        x[i] = float(y);
      }
      b.x1 = x1;
      b.x2 = x2;
      b.y1 = y1;
      b.y2 = y2;
    }
  };
  for (int start = 0; start < n; start += kChunk) {
    const int m = std::min(kChunk, n - start);
    float* x = chunk + start;
    if (highSettled && lowSettled) {
      // Settled: every sample of the chunk has the same coefficients.
      runSections(x, m, [&](int k, int) -> const orvane::BiquadCoefficients& { return k < 2 ? hc : lc; });
      continue;
    }
    for (int i = 0; i < m; ++i) {
      if (!highSettled) highSettled = step(hc, ht);
      if (!lowSettled) lowSettled = step(lc, lt);
      glided[0][i] = Coefficients{hc.b0, hc.b1, hc.b2, hc.a1, hc.a2};
      glided[1][i] = Coefficients{lc.b0, lc.b1, lc.b2, lc.a1, lc.a2};
    }
    runSections(x, m, [&](int k, int i) -> const Coefficients& { return glided[k < 2 ? 0 : 1][i]; });
  }
  for (int k = 0; k < 5; ++k) {
    const orvane::BiquadCoefficients& c = k < 2 ? hc : lc;
    s[k].b0 = c.b0;
    s[k].b1 = c.b1;
    s[k].b2 = c.b2;
    s[k].a1 = c.a1;
    s[k].a2 = c.a2;
  }
}

bool GoldRabiner::nextSample2(float x, float& period, float& quality) { return detectSample(x, period, quality); }

void GoldRabiner::vote(float& period, float& quality) {
  // Only estimators that follow the voice vote: those with a measured period that have fired
  // within a few periods, their own or the last reported one, whichever is shorter (an estimator
  // that fires on every second pulse keeps voting, but one that stopped while the voice went on
  // does not keep its old periods in the vote). The reported period counts only while it is a
  // reading (the quality of the last vote is not 0): held from a voice long gone (a 1.5 kHz tone,
  // say), it would leave only the estimators that fired within a few of its short periods to
  // vote on a lower voice, too few to agree, and no reading would ever replace it. Periods not
  // measured yet take a value that matches nothing.
  constexpr float kNone = -1.0f;
  const float reported = quality > 0.0f ? period : kMaxPeriod;
  bool live[6];
  for (int k = 0; k < 6; ++k) {
    const PPE& e = estimators[k];
    live[k] = e.known > 0 && !(lanes.elapsed[k] > kStaleFactor * std::min(e.measured[0], reported));
    const int known = live[k] ? e.known : 0;
    const float* q = e.measured;
    candidates[k] = known >= 1 ? q[0] : kNone;
    candidates[6 + k] = known >= 2 ? q[1] : kNone;
    candidates[12 + k] = known >= 3 ? q[2] : kNone;
    candidates[18 + k] = known >= 2 ? q[0] + q[1] : kNone;
    candidates[24 + k] = known >= 3 ? q[1] + q[2] : kNone;
    candidates[30 + k] = known >= 3 ? q[0] + q[1] + q[2] : kNone;
  }
  const float fraction = settings.tightTuning ? kTightTuning.windowFraction : kLooseTuning.windowFraction;
  // The score of a period: the best of its four windows, and which window gave it.
  auto scoreOf = [&](float p, int& window) {
#if VOKRIN_VOTE_SSE
    __m128 distance[9];
    const __m128 pv = _mm_set1_ps(p);
    const __m128 signMask = _mm_set1_ps(-0.0f);
    for (int i = 0; i < 9; ++i) distance[i] = _mm_andnot_ps(signMask, _mm_sub_ps(_mm_load_ps(candidates + 4 * i), pv));
#else
    float distance[36];
    for (int i = 0; i < 36; ++i) distance[i] = std::fabs(candidates[i] - p);
#endif
    const float v = fraction * p;
    float score = -1e30f;
    for (int k = 0; k < 4; ++k) {
      const float s = float(countWithin(distance, float(k + 1) * v)) - kWindowBias[k] - kPeriodPenalty * p;
      if (s > score) {
        score = s;
        window = k + 1;
      }
    }
    return score;
  };
  float p = 0.0f;
  float best = 0.0f;
  int bestWindow = 1;  // the winner's best score counts candidates within bestWindow x its window
  bool found = false;
  bool pairWon = false;
  for (int j = 0; j < 6; ++j) {
    if (!live[j]) continue;
    int window = 1;
    const float score = scoreOf(estimators[j].measured[0], window);
    if (!found || score > best) {
      found = true;
      best = score;
      p = estimators[j].measured[0];
      bestWindow = window;
    }
  }
  // No estimator's period gets even half the quality: the period may be one that the estimators
  // split in two (a vowel with a strong second or third harmonic gives two pulses a period, at
  // uneven intervals, which no blanking passes over). The sum of two successive periods of an
  // estimator then wins if the others agree with it in full.
  if (found && best < 4.0f) {
    for (int j = 0; j < 6; ++j) {
      if (!live[j] || estimators[j].known < 2) continue;
      int window = 1;
      const float pair = estimators[j].measured[0] + estimators[j].measured[1];
      const float score = scoreOf(pair, window);
      if (score >= 5.0f && score > best) {
        best = score;
        p = pair;
        bestWindow = window;
        pairWon = true;
      }
    }
  }
  // No estimator follows the voice, or they do not agree: no reading, and the period stays.
  quality = !found ? 0.0f : (std::min(5.0f, std::max(3.0f, best)) - 3.0f) * 0.5f;
  if (quality == 0.0f) return;
  // The period comes from the estimators that agree with the winner (within the window that
  // gave it its score; when a sum won, each with its period or with the sum of its last two):
  // the mean of those near their median. Each estimator is unbiased but scattered, and the winner
  // alone is biased: of several that agree, the period penalty makes the shortest win, and a stray
  // estimator just outside the cluster can win with the cluster's votes in its wider window.
  // Estimators whose own last periods disagree (one that fires on some pulses and not on others,
  // blending intervals of different lengths) are left out when steadier ones agree.
  const float reach = float(bestWindow) * fraction * p;
  float steady[6], other[6];
  int steadyCount = 0, otherCount = 0;
  for (int k = 0; k < 6; ++k) {
    const PPE& e = estimators[k];
    if (!live[k]) continue;
    const float* m = e.measured;
    float q = m[0], low = q, high = q;
    if (std::fabs(q - p) <= reach) {
      for (int i = 1; i < e.known; ++i) {
        low = std::min(low, m[i]);
        high = std::max(high, m[i]);
      }
    } else if (pairWon && e.known >= 2 && std::fabs(m[0] + m[1] - p) <= reach) {
      q = low = high = m[0] + m[1];
      if (e.known == 3) {
        low = std::min(q, m[1] + m[2]);
        high = std::max(q, m[1] + m[2]);
      }
    } else {
      continue;
    }
    const bool isSteady = high - low <= kSteadySpread * q;
    float* into = isSteady ? steady : other;
    int& n = isSteady ? steadyCount : otherCount;
    int i = n++;
    for (; i > 0 && into[i - 1] > q; --i) into[i] = into[i - 1];
    into[i] = q;
  }
  const float* agreeing = steadyCount > 0 ? steady : other;
  const int n = steadyCount > 0 ? steadyCount : otherCount;
  const float median = (n & 1) != 0 ? agreeing[n / 2] : 0.5f * (agreeing[n / 2 - 1] + agreeing[n / 2]);
  float sum = 0.0f;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(agreeing[i] - median) <= kNearMedian * median) {
      sum += agreeing[i];
      ++count;
    }
  }
  period = std::clamp(count > 0 ? sum / float(count) : median, kMinPeriod, kMaxPeriod);
}

float GoldRabiner::estimateLatencySecsFromPitch(float pitch) {
  static constexpr float kAnchorHz[6] = {40.0f, 80.0f, 160.0f, 320.0f, 640.0f, 1280.0f};
  static constexpr float kStart[5] = {0.01536f, 0.010944f, 0.007872f, 0.00576f, 0.004416f};
  static constexpr float kRatio[5] = {0.7125f, 0.71929824f, 0.7317073f, 0.76666665f, 1.7391304f};
  if (!(pitch > 0.0f)) pitch = 40.0f;
  auto note = [](float hz) { return 12.0f * std::log2(hz / 440.0f) + 69.0f; };
  const float n = note(pitch);
  for (int s = 0; s < 5; ++s) {
    const float lower = note(kAnchorHz[s]);
    const float upper = note(kAnchorHz[s + 1]);
    if (n < upper) return kStart[s] * std::pow(kRatio[s], (n - lower) / (upper - lower));
  }
  return 0.00768f;
}

}  // namespace vokrin
