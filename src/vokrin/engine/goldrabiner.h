// vokrin.engine.goldrabiner: time-domain pitch detector of the parallel-processing kind.
//
// The mono input is band-passed (two high-pass and three low-pass sections). Each peak and valley
// of the band-passed signal yields six amplitude measurements: m1 the peak, m2 peak minus the
// previous valley, m3 peak minus the previous peak, m4 the negated valley, m5 the previous peak
// minus the valley, m6 the previous valley minus the valley. Six simple period estimators turn
// these pulse trains into period estimates (each fires when its measurement beats a decaying
// threshold after a blanking time), and a coincidence vote among the current and two past
// estimates of those that follow the voice rates how well they agree (the quality, 0 to 1); the
// period reported is the mean of the estimators that agree with the winner.
//
// A vote is a reading only where the input repeats itself at the period voted: the estimators
// also agree now and then on the peaks of noise (a noise floor, a breath between notes) and on the
// ringing of a vowel's formant at a harmonic of a low voice, neither of which is the voice's
// period (see PeriodCheck). Where no voice is there at all (without readings, the input repeats
// itself at no period), nothing moves the adaptive band-pass, as in silence.
//
// Whatever sounded before, a voice nothing reads is looked for over the whole range: where the
// input repeats itself at one period for a while and no reading comes, the band-pass is moved
// there, and where nothing fires at all the estimators start afresh; the fixed band-pass, which
// does not move, reads the voice so found at its period while no vote does. A vote at a multiple
// of the period the band-pass is tuned to is read at that period where the input repeats itself
// there nearly as well. Those rules, which decide what period counts, are PeriodCheck's.
//
// With adaptive filters the band-pass follows the detected pitch: its cutoffs are recomputed
// every 8 samples from the pitch estimate and the coefficients glide toward them per sample.
// Every corner, fixed or adaptive, stays at or below 0.45 of the sample rate (above Nyquist a
// section's poles leave the unit circle), and a state that turns non-finite all the same is
// cleared at the end of the block.
#pragma once

#include <cmath>
#include <cstdint>

#include "orvane/dsp/iir.h"
#include "orvane/dsp/interpbiquad.h"
#include "vokrin/engine/periodcheck.h"
#include "zorbel/core/vec.h"

namespace vokrin {

struct GoldRabiner {
  struct Settings {
    bool adaptiveFilters = false;
    bool tightTuning = false;
    bool computeLatency = false;
  };

  enum class State : int32_t { Undecided = 0, Rising = 1, Falling = 2 };

  // Tuning of the estimators: set A with tightTuning, set B without.
  struct Tuning {
    float longestPeriod;   // s, caps the period used for decay and blanking
    float decayFactor;     // threshold time constant = decayFactor x period
    float blankingFactor;  // blanking time = blankingFactor x period
    float windowFraction;  // coincidence window = windowFraction x period
  };

  // One period estimator: its last three periods and whether it has fired. Its per-sample state
  // lives in EstimatorLanes, beside that of the other five.
  //
  // An interval runs from one firing to the next, each timed to the vertex of the parabola
  // through the three samples around its peak or valley (whole samples alone would be 49 cents
  // apart at 16 kHz for an A4). `period`, `previousPeriod` and `olderPeriod` blend every interval
  // since initialize and time the estimator's threshold and blanking. `measured` holds the
  // periods that vote (newest first), of which `known` are valid: they blend only the intervals
  // since the last mark. The first firing, the first after the detector went quiet (see
  // kQuietFactor), and one after a gap (an interval longer than kGapFactor times the longest of
  // the last three blended periods: a dropout, or pulses the estimator missed), mark the time: the
  // interval from initialize, or across the gap, is no period.
  struct PPE {
    float period = 0.007f;  // s
    float timeStep = 0.0f;  // 1 / sampleRate
    float sampleRate = 0.0f;
    float previousPeriod = 0.007f;
    float olderPeriod = 0.007f;
    bool hasFired = false;
    bool marked = false;       // its next firing measures a period (else it only marks the time)
    float measured[3] = {};    // s
    int32_t known = 0;         // 0..3 valid entries of measured
    float firedOffset = 0.0f;  // s from the sample it fired on to the vertex of its last pulse

    void initialize(float rate);
  };

  // The per-sample state of the six estimators side by side, lane k for estimator k, so that one
  // vector step advances all of them (lanes 6 and 7 never fire: their measurement and threshold
  // stay 0). Per sample: elapsed += timeStep, threshold *= decay; an estimator fires when its
  // measurement m > threshold and not elapsed < blanking.
  struct EstimatorLanes {
    alignas(16) float elapsed[8];  // s since it last fired
    alignas(16) float threshold[8];
    alignas(16) float decay[8];     // per-sample threshold factor
    alignas(16) float blanking[8];  // s
  };

  // 1 ms smoother of the quality track.
  struct Smoother {
    float state = 0.0f;
    float coefficient = 0.0f;
    float sampleRate = 0.0f;
  };

  static constexpr float kMinPeriod = PeriodCheck::kMinPeriod;  // s: 1568 Hz
  static constexpr float kMaxPeriod = PeriodCheck::kMaxPeriod;  // s: 40 Hz
  // An interval longer than this many periods is a gap, not a period (see PPE).
  static constexpr float kGapFactor = 2.2f;
  // An estimator that has not fired for this many of its periods (or of the period reported, while
  // there is a reading) has stopped following the voice: it no longer votes.
  static constexpr float kStaleFactor = 2.5f;
  // While a voice sounds, some estimator fires every period. When none has fired for this many
  // periods (the one reported, or the longest that an estimator firing lately follows), the
  // period held is no reading: the quality is 0, and every estimator marks the time afresh.
  static constexpr float kQuietFactor = 1.5f;

  Settings settings;
  State peakState = State::Undecided;
  float previousSample = 0.0f;
  float olderSample = 0.0f;  // the sample before previousSample
  float lastPeak = 0.0f;
  float lastValley = 0.0f;
  float lastPeriod = 0.007f;
  float lastQuality = 0.0f;
  float sampleRate = 0.0f;
  uint32_t quietCountdown = 0;  // samples until the held period is no reading (see kQuietFactor)

  // Fixed band-pass: 103.6 Hz high-pass twice, 750 Hz low-pass three times (Q = 1/sqrt 2).
  orvane::BiquadCoefficients highPass;
  orvane::BiquadState highPassState[2];
  orvane::BiquadCoefficients lowPass;
  orvane::BiquadState lowPassState[3];
  // Adaptive band-pass: high, high, low, low, low.
  orvane::InterpolatedBiquad adaptive[5];

  PPE estimators[6];
  EstimatorLanes lanes;
  // Estimators 1, 2, 4 and 5 have each fired since initialize: those whose measurements (a peak,
  // a valley, and the swings between them) come with every pulse. Estimators 3 and 6 measure how
  // one peak (valley) differs from the last, which a steady voice may never give.
  bool pulseEstimatorsFired = false;
  Smoother qualitySmoother;
  alignas(16) float candidates[36];        // six rows of six; column k belongs to estimator k
  zorbel::Vec<float> filtered;             // maxFrames samples: the band-passed block
  float pitchEstimate = 1000.0f / 7.0f;    // Hz; steers the adaptive band-pass
  float lowPassEstimate = 1000.0f / 7.0f;  // Hz; steers the adaptive low-pass (see kLowPassDrop)
  float lowPassSlideStep = 1.0f;           // lowPassEstimate's factor per 8 samples while it slides
  bool quiet = true;                       // nothing has fired for a while (see kQuietFactor)
  // Prominent peaks of the band-passed voice (see kEscapeFactor): counted over escapeWindowSamples,
  // with the running level of the swings they are measured against.
  int32_t escapePeaks = 0, escapeSamples = 0, escapeWindowSamples = 1;
  float swingLevel = 0.0f;
  // The voice's level: the largest peak or valley (in magnitude) of the band-passed signal lately,
  // falling by kTailRelease per second (see kTailFloor).
  float voiceLevel = 0.0f;
  // The last window passed the escape's test (see kUnheardEnergy).
  bool escapeArmed = false;
  float escapeInput = 0.0f, escapePassed = 0.0f;  // energy into and out of the band-pass meanwhile
  // Samples of voice (not quiet) since the estimators last agreed on a reading (see
  // kUnreadSeconds), counted up to a little past unreadLimit, and whether they have since the
  // detector woke.
  int32_t unreadSamples = 0;
  int32_t unreadLimit = 1;
  int32_t readingWindow = 1;  // samples after a reading during which the voice counts as read
  bool voiceRead = false;

  // The adaptive band-pass targets and the latency of the last chunk, with the cutoffs and the
  // estimate they were computed for: a chunk whose inputs are the same reuses them (NaN keys after
  // initialize match nothing).
  float targetHighCutoff = 0.0f, targetLowCutoff = 0.0f;
  orvane::BiquadCoefficients highTarget, lowTarget;
  float latencyEstimate = 0.0f;
  float latencySamples = 0.0f;
  // Per group (high, low): the shared glide has reached the point where a step toward the current
  // target no longer changes a bit of the coefficients, so every later step would leave them as
  // they are. Cleared whenever the group's target is set.
  bool glideSettled[2] = {false, false};

  // Which period of the input counts as the voice's: the check of the votes, the scans, and the
  // search for a voice that nothing reads.
  PeriodCheck periodCheck;

  // Clears everything and sizes the block buffer. may allocate
  void initialize(float rate, int maxFrames);
  // Back to the state initialize leaves, for the same rate, block buffer and settings. No
  // allocation. [audio-thread]
  void clear();

  // Per input sample: voiced flag, period (s) and the 1 ms-smoothed quality; with computeLatency
  // and adaptive filters, the latency in samples for the current pitch estimate. Blocks longer
  // than maxFrames are processed in pieces. No allocation. [audio-thread]
  void nextBuffer(const float* input, bool* voiced, float* periods, float* quality, float* latency, int frames,
                  Settings newSettings);
  // The same with the quality as voted, before the 1 ms smoothing: the caller passes each value
  // through smoothQuality in order (in a loop of its own, where the smoother's chain of
  // dependent steps overlaps the caller's). [audio-thread]
  void nextBufferUnsmoothed(const float* input, bool* voiced, float* periods, float* quality, float* latency,
                            int frames, Settings newSettings);

  // One step of the 1 ms quality smoother from `state`: the new state, which is the smoothed value.
  static float smoothQuality(float state, float quality, float coefficient) {
    const float d = quality - state;
    if (d != 0.0f) state = std::fabs(d) < 1e-10f ? quality : state + d * coefficient;
    return state;
  }

  // One band-passed sample through the measurements, the estimators and the vote. Returns
  // whether the detector is voiced (pulseEstimatorsFired). [audio-thread]
  bool nextSample2(float sample, float& period, float& quality);

  // Delay of the detector at a pitch, in seconds: a piecewise geometric curve through
  // 15.36 ms at 40 Hz, 10.944 at 80, 7.872 at 160, 5.76 at 320, 4.416 at 640 and 7.68 ms from
  // 1280 Hz on (extrapolated below 40 Hz; a pitch that is not positive counts as 40 Hz).
  static float estimateLatencySecsFromPitch(float pitch);

 private:
  void run(const float* input, bool* voiced, float* periods, float* quality, float* latency, int frames,
           Settings newSettings, bool smooth);
  void processPiece(const float* input, bool* voiced, float* periods, float* quality, float* latency, int frames,
                    bool smooth);
  // The five adaptive sections over one chunk in a single pass (see the definition).
  void runAdaptiveSections(float* chunk, int n);
  void vote(float& period, float& quality);
  bool detectSample(float sample, float& period, float& quality);
  // Estimator k fires on measurement m, its pulse's vertex `offset` seconds from now (negative):
  // new period, threshold, decay and blanking.
  void fire(int k, float m, float offset, const Tuning& tuning);
  // The prominent peaks and the energies counted toward the escape start again from nothing.
  void restartEscapeCount();
  // Nothing has fired for a while: the next firings start the count afresh.
  void goQuiet();
  // The band-pass tuned to a voice found at `pitch` (Hz) by the search, the estimators measuring
  // their periods afresh.
  void tuneTo(float pitch);
  // The same, and the thresholds and the level of what came before forgotten.
  void startAfresh(float pitch);
  // What the search asks after a chunk.
  void follow(const PeriodCheck::Found& found);
  // No estimator has fired for the period reported (see kTailFloor).
  bool silentForAPeriod() const;
  // Every filter state, estimator and estimate is finite.
  bool stateIsFinite() const;
};

}  // namespace vokrin
