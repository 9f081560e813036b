#include "vokrin/engine/periodcheck.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VOKRIN_PERIOD_SSE 1
#endif

namespace vokrin {

namespace {

// A vote of a quality over kReadingQuality is a reading (the pitch moves to it) only where the
// input, over a window of at least kPeriodicWindow and a period, correlates with itself one period
// back by at least kPeriodic. A voice does by 0.7 to 1 (its jitter and shimmer, breath noise 10 dB
// under it) from a few milliseconds after its onset. Noise does by 0.4 at most: the estimators
// agree now and then on the peaks of a noise floor or of a breath between notes, and such a
// reading held the pitch of the voice there; the correction of the note before, measured against
// it, transposed the noise by up to an octave, and the next note began from it. Nor does a low
// voice one of its harmonics back: the ringing of an open vowel's first formant (the sixth
// harmonic of an A#2 "ah") gave agreeing votes for seconds, which now leave the voice unconfirmed,
// so that the detector's band-pass slides down to the voice.
constexpr float kPeriodic = 0.5f;
constexpr float kPeriodicWindow = 0.01f;  // s
// A vote is a reading from the second check in a row that the input passes on: a voice passes
// every check, one after the other (2.5 ms apart, or at each vote while the period read moves at
// its onset), noise now and then one, at the period of one vote.
constexpr int32_t kPassesToRead = 2;
// Whether a voice is there at all, when no reading has come for kScanInterval: the strongest
// periodicity of the input at any period, at least kPeriodic, looked for every kScanInterval on
// a grid of about kScanRate over a window of kScanWindow (long enough that noise, looked at every
// lag, stays well under kPeriodic).
constexpr float kScanInterval = 0.02f;  // s
constexpr double kScanRate = 6000.0;    // Hz
constexpr float kScanWindow = 0.02f;    // s
// The way back to a voice that nothing reads, whatever sounded before it. What a sound leaves in
// the detector could hold it off the next voice for good: the band-pass where a high tone or note
// steered it (a low voice after a 1.5 kHz tone passes only its weak harmonics above 1.2 kHz, the
// estimators never agree on them, and the quiet state they toggle restarted the wait for the
// slide), where a note's falling end or the votes on a multiple of a voice's period left it, or the
// level and the thresholds of a burst far above full scale (the floor held every pulse of the voice
// for seconds). So while no reading is confirmed, the input is scanned every kScanInterval over
// every period, whether the band-passed signal is quiet or not; where it repeats itself (at least
// kPeriodic) at the same period (within kSearchDrift) for kSearchScans scans in a row, without
// fading by more than kSearchFall from one to the next (a vowel's formants ringing on after its
// note fall by 35 to 50 dB in a scan's time, and repeat themselves all the while), a voice is
// there. When the band-pass is tuned more than kSearchReach (octaves) away from it, it moves
// there; the estimators fire and follow what it passes. When nothing has fired through those
// scans, the detector starts afresh there: the estimators start over, and the thresholds and the
// level of whatever came before are forgotten. (Started afresh at every onset that the scans
// catch quiet, the estimators fired on every ripple and read a harmonic for a fifth of a second.)
//
// The period found is the shortest whose correlation comes within kPickFraction of the best one's
// (a voice repeats itself at every multiple of its period too), or reaches kRepeats: a breathy
// voice whose pulses vary over three periods repeats itself there a little better than over one,
// which is still its pitch. Candidates are the peaks of the scan's correlation from kPeakFloor up
// after the dip that follows lag 0; a first one shorter than the shortest period read (by more
// than a semitone, kBelowShortest) is a sound above the range, and no period.
constexpr int32_t kSearchScans = 3;
constexpr float kSearchDrift = 0.1f;
constexpr float kSearchFall = 0.1f;  // of the energy: 10 dB
constexpr float kSearchReach = 0.25f;
constexpr float kPickFraction = 0.9f;
constexpr float kRepeats = 0.8f;
constexpr float kPeakFloor = 0.25f;
constexpr float kBelowShortest = 0.944f;
constexpr int kMostCandidates = 8;
// A vote at about k times the period the band-pass is tuned to (k up to kMostDivisor) is checked
// at a k-th of its period too, at the best of that and kSubLagReach either side: the estimators'
// period need not lie on the input's own (see checkReadings).
constexpr int kMostDivisor = 4;
constexpr float kSubLagReach = 0.015f;
// While the readings go on, the verdict is renewed every kCheckInterval, and at once when the
// period read moves by more than kLagTolerance (about 17 cents: the readings of a voice mostly move
// by less from one to the next, while a vote on noise lies anywhere).
constexpr float kCheckInterval = 0.0025f;  // s
constexpr float kLagTolerance = 0.01f;

}  // namespace

void PeriodCheck::initialize(float rate, int32_t newUnconfirmedLimit) {
  sampleRate = rate;
  unconfirmedLimit = newUnconfirmedLimit;
  // The periodicity check's window and lag, each up to the longest period, and the sample the
  // interpolation reads beyond them.
  history.initialize(rate > 0.0f ? int32_t(std::ceil(2.0 * double(kMaxPeriod) * double(rate))) + 4 : 0);
  clear();
}

void PeriodCheck::clear() {
  const float rate = sampleRate;
  for (float& v : history.buffer) v = 0.0f;
  blockerIn = blockerOut = 0.0f;
  blockerCoefficient = float(std::exp(-2.0 * 3.14159265358979 * 30.0 / double(rate)));
  periodicWindow = std::max(1, int32_t(std::lround(double(kPeriodicWindow) * double(rate))));
  checkInterval = std::max(8, int32_t(kCheckInterval * rate));
  passed = 0;
  checkedDivisor = 1;
  unconfirmedSamples = 0;
  voicePresent = true;
  scanInterval = std::max(8, int32_t(kScanInterval * rate));
  sinceScan = scanInterval;
  searchRun = quietScans = 0;
  searchPeriod = searchEnergy = 0.0f;
  checkedLag = 0.0f;
  sinceCheck = 0;
}

float PeriodCheck::periodicity(float lag) const {
  const int32_t longest = history.half - 2;
  if (longest < 2 || !(lag >= 1.0f)) return 0.0f;
  lag = std::min(lag, float(longest / 2));
  const int32_t k = int32_t(lag);
  const float f = lag - float(k);
  const int32_t w = std::min(std::max(periodicWindow, k + 1), longest - k);
  const float* x = history.run(w, 0);
  const float* y0 = history.run(w, k);
  const float* y1 = history.run(w, k + 1);
  // y: x delayed by lag, linearly interpolated between the delays k and k + 1.
  float sxy = 0.0f, sxx = 0.0f, syy = 0.0f;
  int32_t j = 0;
#if VOKRIN_PERIOD_SSE
  const __m128 a = _mm_set1_ps(1.0f - f), b = _mm_set1_ps(f);
  __m128 xy = _mm_setzero_ps(), xx = xy, yy = xy;
  for (; j + 4 <= w; j += 4) {
    const __m128 xv = _mm_loadu_ps(x + j);
    const __m128 yv = _mm_add_ps(_mm_mul_ps(a, _mm_loadu_ps(y0 + j)), _mm_mul_ps(b, _mm_loadu_ps(y1 + j)));
    xy = _mm_add_ps(xy, _mm_mul_ps(xv, yv));
    xx = _mm_add_ps(xx, _mm_mul_ps(xv, xv));
    yy = _mm_add_ps(yy, _mm_mul_ps(yv, yv));
  }
  alignas(16) float sums[3][4];
  _mm_store_ps(sums[0], xy);
  _mm_store_ps(sums[1], xx);
  _mm_store_ps(sums[2], yy);
  sxy = (sums[0][0] + sums[0][1]) + (sums[0][2] + sums[0][3]);
  sxx = (sums[1][0] + sums[1][1]) + (sums[1][2] + sums[1][3]);
  syy = (sums[2][0] + sums[2][1]) + (sums[2][2] + sums[2][3]);
#endif
  for (; j < w; ++j) {
    const float yv = (1.0f - f) * y0[j] + f * y1[j];
    sxy += x[j] * yv;
    sxx += x[j] * x[j];
    syy += yv * yv;
  }
  const float norm = std::sqrt(sxx * syy);
  return norm > 0.0f ? sxy / norm : 0.0f;
}

void PeriodCheck::feed(const float* input, int n) {
  float in = blockerIn, y = blockerOut;
  const float c = blockerCoefficient;
  float* buffer = history.buffer.data;
  const int32_t half = history.half, mask = history.mask;
  int32_t at = history.index;
  if (half == 0) return;
  for (int j = 0; j < n; ++j) {
    y = c * (y + input[j] - in);
    in = input[j];
    at = (at + 1) & mask;
    buffer[at] = buffer[at + half] = y;
  }
  history.index = at;
  blockerIn = in;
  blockerOut = y;
}

bool PeriodCheck::checkReadings(float period, float tunedPitch, float* periods, float* quality, int n) {
  sinceCheck = std::min(sinceCheck + n, checkInterval);
  if (period > 0.0f) {
    const float lag = period * sampleRate;
    if (sinceCheck >= checkInterval || !(std::fabs(lag - checkedLag) <= kLagTolerance * lag)) {
      float r = periodicity(lag);
      checkedDivisor = 1;
      // A vote at a multiple of the period the band-pass is tuned to: the estimators passed over
      // pulses of the voice (a breathy or rough voice, whose pulses differ from one period to the
      // next, or one with a slight pattern over three periods). Where the input repeats itself at
      // the shorter period nearly as well, that is the voice's period.
      if (tunedPitch > 0.0f) {
        const int most = std::min(kMostDivisor, int(lag * tunedPitch / sampleRate + 0.5f));
        for (int k = most; k >= 2; --k) {
          if (lag < float(k) * kMinPeriod * sampleRate) continue;
          const float at = lag / float(k);
          const float shorter = peakNear(at, kSubLagReach * at).correlation;
          if (shorter >= std::max(kPeriodic, std::min(kPickFraction * r, kRepeats))) {
            checkedDivisor = k;
            r = shorter;
            break;
          }
        }
      }
      passed = r >= kPeriodic ? std::min(passed + 1, kPassesToRead) : 0;
      checkedLag = lag;
      sinceCheck = 0;
    }
    if (passed >= kPassesToRead) {
      if (checkedDivisor > 1) {
        for (int j = 0; j < n; ++j) {
          if (quality[j] > kReadingQuality) periods[j] /= float(checkedDivisor);
        }
      }
      return true;
    }
  }
  for (int j = 0; j < n; ++j) {
    if (quality[j] > kReadingQuality) quality[j] = 0.0f;
  }
  return false;
}

PeriodCheck::Found PeriodCheck::trackVoice(bool confirmed, bool quiet, float tunedPitch, int n) {
  if (confirmed) {
    unconfirmedSamples = 0;
    voicePresent = true;
    sinceScan = scanInterval;
    searchRun = quietScans = 0;
    return {};
  }
  // (What wakes the detector from quiet is taken for a voice, as at the start.)
  if (quiet) {
    unconfirmedSamples = 0;
    voicePresent = true;
  } else {
    unconfirmedSamples = std::min(unconfirmedSamples + n, unconfirmedLimit + 1);
  }
  if ((sinceScan += n) < scanInterval) return {};
  // A voice that wakes the detector is looked for once it has gone unconfirmed for a scan's time.
  if (!quiet && unconfirmedSamples < scanInterval) return {};
  sinceScan = 0;
  const Scan scan = scanPeriods();
  if (!quiet) voicePresent = scan.strength >= kPeriodic;
  const bool periodic = scan.period > 0.0f;
  const float period = scan.period;
  const bool same = periodic && searchRun > 0 && std::fabs(period - searchPeriod) <= kSearchDrift * searchPeriod &&
                    scan.energy >= kSearchFall * searchEnergy;
  searchRun = !periodic ? 0 : same ? searchRun + 1 : 1;
  quietScans = quiet ? quietScans + 1 : 0;
  searchPeriod = period;
  searchEnergy = scan.energy;
  if (searchRun < kSearchScans) return {};
  const float found = 1.0f / period;
  const bool far = tunedPitch > 0.0f && !(std::fabs(std::log2(found / tunedPitch)) <= kSearchReach);
  if (quietScans >= kSearchScans) {
    // Nothing fired through those scans: the detector starts afresh there.
    unconfirmedSamples = 0;
    searchRun = 0;
    passed = 0;
    voicePresent = true;
    quietScans = 0;
    return {Found::Action::StartAfresh, found};
  }
  if (far) {
    // The estimators fire and follow what the band-pass passes: tuned to the voice, they follow
    // the voice, their periods measured afresh (those measured on what it passed before would
    // scatter the first readings).
    unconfirmedSamples = 0;
    searchRun = 0;
    return {Found::Action::TuneTo, found};
  }
  return {};
}

PeriodCheck::Peak PeriodCheck::peakNear(float lag, float reach) const {
  const float a = periodicity(lag - reach), b = periodicity(lag), c = periodicity(lag + reach);
  const float curvature = a - 2.0f * b + c;
  Peak p{lag, std::max(b, std::max(a, c))};
  if (curvature < 0.0f) p.lag += reach * std::clamp(0.5f * (a - c) / curvature, -1.0f, 1.0f);
  return p;
}

PeriodCheck::Scan PeriodCheck::scanPeriods() const {
  // On a grid of about kScanRate (every step-th sample of the input, without a low-pass first:
  // what folds down is noise to this measure), every lag from the shortest period to the longest
  // against a window of kScanWindow: the normalised correlation.
  Scan result;
  const int32_t step = std::max(1, int32_t(std::lround(double(sampleRate) / kScanRate)));
  const int32_t window = std::max(1, int32_t(kScanWindow * sampleRate) / step);
  const int32_t shortest = std::max(1, int32_t(std::ceil(kMinPeriod * sampleRate / float(step))));
  int32_t longest = int32_t(kMaxPeriod * sampleRate) / step;
  longest = std::min(longest, (history.half - 1) / step - window - 1);
  constexpr int32_t kMost = 512;
  if (longest < shortest || window + longest + 1 > kMost) return result;
  // d[i]: the input i steps back from the newest sample; energy[i]: the sum of d^2 over [0, i).
  float d[kMost];
  float energy[kMost + 1];
  float r[kMost + 1];
  r[0] = 1.0f;
  const int32_t count = window + longest + 1;
  const float* newest = history.run(1, 0);
  energy[0] = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    d[i] = newest[-i * step];
    energy[i + 1] = energy[i] + d[i] * d[i];
  }
  const float xx = energy[window];
  result.energy = xx / float(window);
  // Silence (or next to nothing in float) repeats itself at every period.
  if (!(xx > 1e-20f)) return result;
  // From the first lag on: a period is a peak after the dip that follows lag 0 (a low voice's
  // waveform correlates well over the first steps, and a tone above the range peaks below the
  // shortest period).
  float best = 0.0f;
  for (int32_t lag = 1; lag <= longest + 1; ++lag) {
    const float* y = d + lag;
    float xy = 0.0f;
    int32_t i = 0;
#if VOKRIN_PERIOD_SSE
    __m128 sum = _mm_setzero_ps();
    for (; i + 4 <= window; i += 4) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(d + i), _mm_loadu_ps(y + i)));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
    xy = _mm_cvtss_f32(sum);
#endif
    for (; i < window; ++i) xy += d[i] * y[i];
    const float yy = energy[window + lag] - energy[lag];
    const float norm = std::sqrt(xx * yy);
    r[lag] = norm > 0.0f ? xy / norm : 0.0f;
    if (lag >= shortest && lag <= longest) best = std::max(best, r[lag]);
  }
  result.strength = best;
  if (!(best >= kPeriodic)) return result;
  // The period: the shortest peak whose correlation, measured on every sample, comes within
  // kPickFraction of the best one's (or reaches kRepeats). On the grid alone, a high voice's peak
  // falls between two steps (a G#5 at 44.1 kHz lies 7.5 steps long), where a rich voice correlates
  // much less than at a multiple of its period that meets the grid; so every peak on the grid from
  // kPeakFloor up is a candidate, each measured on every sample at the lag its parabola places it
  // and half a step either side.
  auto placed = [&](int32_t lag) {
    const float curvature = r[lag - 1] - 2.0f * r[lag] + r[lag + 1];
    float at = float(lag);
    if (curvature < 0.0f) at += std::clamp(0.5f * (r[lag - 1] - r[lag + 1]) / curvature, -0.5f, 0.5f);
    return at * float(step);
  };
  const float half = 0.5f * float(step);
  int32_t bestLag = shortest;
  for (int32_t lag = shortest; lag <= longest; ++lag) {
    if (r[lag] == best) bestLag = lag;
  }
  const Peak bestPeak = peakNear(placed(bestLag), half);
  const float least = std::max(kPeriodic, std::min(kPickFraction * bestPeak.correlation, kRepeats));
  int32_t lag = 1;
  while (lag <= longest && r[lag] >= kPeakFloor) ++lag;
  // (At most kMostCandidates are measured: a buzz rich in harmonics peaks at dozens of lags.)
  int candidates = 0;
  for (; lag <= bestLag; ++lag) {
    if (lag < bestLag && (r[lag] < kPeakFloor || r[lag + 1] > r[lag] || r[lag - 1] > r[lag])) continue;
    if (lag < bestLag && ++candidates > kMostCandidates) lag = bestLag;
    const Peak p = lag < bestLag ? peakNear(placed(lag), half) : bestPeak;
    if (lag < bestLag && p.correlation < least) continue;
    // (A period a little shorter than the shortest read, within a semitone, is the shortest.)
    if (p.lag >= kBelowShortest * kMinPeriod * sampleRate) result.period = std::max(p.lag / sampleRate, kMinPeriod);
    break;
  }
  return result;
}

bool PeriodCheck::isFinite() const { return std::isfinite(blockerOut); }

}  // namespace vokrin
