#include "vokrin/engine/periodcheck.h"

#include <algorithm>
#include <complex>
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
// It starts afresh again every kSearchScans scans until a reading comes: once started afresh, the
// period found counted as what the detector follows, and the search stopped for good. Through the
// fixed band-pass, the chunks without a reading meanwhile read the voice at the period found (and
// after it, where the input repeats itself clearly near it): its estimators may never agree on a
// low voice whose first harmonics lie under the band-pass's corner.
//
// The period found is the voice's, as the judge takes it (see kOwnPartials), among the peaks of
// the scan's correlation from kPeakFloor up after the dip that follows lag 0; one shorter than the
// shortest period read (by more than a semitone, kBelowShortest) is a sound above the range, and
// no period.
constexpr int32_t kSearchScans = 3;
constexpr float kSearchDrift = 0.1f;
constexpr float kSearchFall = 0.1f;  // of the energy: 10 dB
constexpr float kSearchReach = 0.25f;
constexpr float kPeakFloor = 0.25f;
constexpr float kBelowShortest = 0.944f;
constexpr int kMostCandidates = 8;
// The fixed band-pass (a high-pass at 103.6 Hz) reads voices from about A2 up: a lower voice found
// far from what its estimators follow is no reason to start them afresh (over and over, they read
// such a voice less often than they did).
constexpr float kFixedLowest = 100.0f;  // Hz
// Which of the periods at which a voice repeats itself is its own. A voice repeats itself at every
// multiple of its period too, and one whose second or third harmonic sits on its first formant
// (an "e" on B3, its 494 Hz harmonic on a 530 Hz formant, 14 dB above the fundamental) repeats
// itself nearly as well at a half or a third of it: 0.8 to 0.94, where it repeats itself at its
// own period by 0.95 to 1; a rough or breathy voice's noise lowers both alike (a rough G#4, 0.88
// at its period, 0.84 at half of it). Correlations cannot tell such a voice from one at the
// shorter period (an allowance on them read rough, breathy and reverberant vowels an octave high
// for whole notes); what tells them apart is what only the longer period explains: its partials
// that are none of the shorter's (the odd multiples of 1 / longer for half of it, those not
// divisible by 3 for a third; see ownPartials), measured on the spectrum over kLineCycles of the
// longer period (fewer where the history holds less), from its first partial up to kLineTop, as
// their median level above the noise floor halfway between its partials (a mean went with the one
// partial a glide or a note's onset swept over): a partial counts up to kLineMost above the floor
// (a formant below the fundamental, an "i"'s or a high voice's first, rings with the voice's
// jitter at about one partial of the longer). For the judge, only the partials beside which the
// shorter's stand kLineVisible above the floor count, where at least kLeastLines do (where the
// shorter's sink into a breath's noise, so do the longer's; the votes' check counts them all,
// as the one or two partials left read a breathy voice's ringing as the longer's). The floor is
// at least kLineDepth of the input's power per bin (a steady voice leaves next to nothing between
// its partials).
//
// So the judge takes the longest of its candidates at which the input repeats itself nearly as well
// as at the best (within kMostBelow, and at least kPeriodic), unless a half or a third of it is the
// voice's: the input repeats itself there nearly as well too, and the longer's own partials stand
// less than kNoPartials above the floor, or less than kOwnPartials while the input repeats itself
// at the fraction about as well as at the longer (within kAboutAsWell: a voice at the fraction
// repeats itself over the longer lag a little less, with its jitter; a rough voice's shimmer leaves
// its weak fundamental a few dB over the floor now and then). Where each is, the shortest. But where
// the longer is the vote's own period, a fraction is the voice's so only where its own partials
// stand out of the floor at least as far as the longer's: where neither does, the spectrum says
// nothing and the estimators' vote holds (a rough voice's jitter smears its partials above 1 kHz into
// the floor, a breath's noise fills it: a rough "e" on C4, its fundamental weak, was read an octave
// high over most of its first half-second, a breathy "o" on D4 for 20 ms at a time, where the
// longer's own partials stood 1 to 7 dB above the floor and the fraction's lower).
//
// Over kLineCycles periods the floor halfway between the longer's partials lies where the window's
// main lobe ends, and a partial that moves within the window spills into it: a rough voice's jitter
// (2 % from one period to the next) raised it by up to 20 dB over some of the windows of an "e" on
// C4, its second harmonic on its first formant 17 dB above its fundamental; its own partials and
// the fraction's then stood -4 to 5 dB out of it alike, and the judge took half its period, an
// octave high, for up to 0.3 s in 7 of 31 such notes. So where the fraction's partials stand less
// than kOwnPartials out of the floor too, the longer's own are measured again over kFineCycles
// periods, whose floor lies clear of the main lobes, and the longer stands where they stand
// kOwnPartials out of it there. Only within kFineSpan: over longer spans another line's partials
// under a low voice settle onto the longer's lines (a bass line 10 to 18 dB under the voice came
// out an octave off in 14 more notes of 1620 over all the history holds, 62 ms, and in 2 more over
// 40 ms).
//
// And where none of the longer's own partials stands out of the floor at all (their median under
// kNoneAtAll: the empty lines of a clean mix read 0 dB) and its first is no voice's partial (less
// than kFirstPartial above the floor), a half or a third of it is the voice's wherever the input
// repeats itself there a little (at least kRepeatsALittle), however much better it does at the
// longer, where either
// - the input repeats itself clearly at the longer (kClearlyPeriodic) and at least kPeriodic at the
//   fraction, whose own partials stand out of the floor (kNoPartials): a voice under another
//   sound's partials a fifth above it (a D4 under the reverberation of the A4 sung before it
//   repeats itself by 0.98 at the period the two share, and by -0.5 to 0.8 at its own; the D4 was
//   read an octave low for a third of a second). Where the fraction's partials sink into the floor
//   too, the spectrum says nothing and the longer stands: a G4 under the reverberation of the D#4
//   sung before it, whose partials fill the floor between the G4's, holds its own as little as
//   its octave does (-3.8 to -2.8 dB against -2.2 to -1.1), and repeats itself by 0.95 to 0.96 at
//   its period and by 0.51 to 0.61 at half of it; it was read an octave high for a third of a
//   second; or
// - the fraction's own partials stand clear of the floor (their median kShorterClear above it): a
//   voice over a formant ringing about half its pitch (an "i" on C5 or D#5, its first formant near
//   270 Hz, rough or reverberant: the noise the formant rings with, as loud as the voice at times,
//   made the input repeat itself by 0.8 to 0.9 at twice its period and by 0.3 to 0.7 at its own; it
//   was read an octave low for a tenth to a third of a second at a time).
// So too wherever the longer's own partials lie kDeepUnder or more under the floor, in the valleys
// between the fraction's, whatever its first: a voice under another sound a tritone above it (a
// D#4 under the reverberation of the A4 sung before it, whose partials fill the floor between the
// D#4's, repeats itself by 0.88 to 0.93 at twice its period and by 0.38 to 0.54 at its own, where
// the longer's own partials lie 9 to 12 dB under the floor; it was read an octave low for a tenth
// of a second at a time).
// By these last two only (never as nearly as good), a quarter of the longer is the voice's too: a
// voice under another sound a major third above it repeats itself best at four times its period,
// five of the other's (a D#5 or C#5 under the reverberation of the G5 or F5 sung before it, by 0.99
// at four times its period and by 0.70 at its own, the longer's own partials 4 dB under the floor;
// it was read two octaves low for up to 0.14 s).
// (A glide smears a voice's own partials into the floor over the spectrum's few periods too, and its
// own with them, and the input repeats itself less than clearly there: the glide of a legato step
// to a C4, judged at half its period, landed 45 ms after its end. A formant's ringing, a broad
// band, stands less than kFirstPartial above the floor at the longer's first partial in most
// judgments (-24 to 17 dB; 19 and 22 dB now and then, read an octave low still); a voice's first
// partial stands 19 to 36 dB above it: a high voice's whose odd harmonics above it sink into the
// floor, "wobble" on C#5, was judged at half its period where only the median counted. Such a
// voice's odd partials sink to the floor, not under it; between the partials of a voice at the
// fraction, the longer's lie in the valleys, -6 to -30 dB under the floor beside the voice's
// partials' skirts: a reverberant "i" on C5 whose ringing stood 19 dB above the floor at the
// longer's first partial, its others 12 dB under it, was judged at twice its period, hence the
// last exception.)
//
// The votes' check reads a vote at a fraction of its period (the voice judged last lies there)
// where the input repeats itself there (at least kPeriodic) and the vote's own partials stand less
// than kOwnPartials above the floor, or where the input repeats itself there a little and the
// vote's partials say the fraction's, as the last two above (else the ringing's votes were read at
// twice the voice's period); measured at the vote's fraction, or else at the voice's period as
// judged and its multiple (the votes scatter by up to kVoteReach: a vote 4 % off twice the voice's
// period found the input repeating itself 4 % off the voice's by under kRepeatsALittle, and its
// lines between the voice's partials, and was read an octave low).
//
// Set on the voice generator's vowels E2 to A5 with jitter, shimmer, breath, reverberation, another
// line under them and a tone or noise before, and on recordings of rough voices and legato steps.
// What it trades away: a voice over another sound an octave or a fifth below it (a bass line
// ringing on) is read at the period both share.
//
// The judgment (see judge) measures, over kJudgeWindow, the vote's period (the best of it and
// kLagReach either side: the estimators' periods scatter by a few percent), a half and a third of
// it (a quarter where the vote lies at 4 times the period the band-pass is tuned to: the estimators
// pass over pulses of a breathy, rough or reverberant voice) and twice and three times it (they
// follow the pulses of a strong harmonic). Over a 10 ms window, the jitter of a voice made one
// period or two repeat themselves far better than the other now and then (0.73 against 0.98 for a
// few milliseconds; an "i" on E5, its first formant ringing below its fundamental, even for tens
// of milliseconds), and a breathy voice's noise moved them by up to 0.3. So the voice's period, once
// judged, holds: a vote at it, or at a multiple or a fraction of it (within kVoteReach), is read at
// it, and it is judged again every kJudgeInterval; an octave or a twelfth from it (within
// kJudgeReach) is the voice's only once kJudgedInARow judgments in a row, kPendingInterval apart,
// find it there. A vote elsewhere (a new note) is judged as soon as kPendingInterval has passed since
// the last judgment. A new voice is judged every kPendingInterval until it settles, and until then
// an octave or a twelfth from it counts at once: the first windows hold what came before it too
// (loud noise before an "e" on C4 made half its period look about as good as its own for 40 ms; an
// "i" on B4 after noise was held an octave high for 0.12 s, the tail of a legato step's glide an
// octave high for 80 ms). It settles once its judgments have agreed for kSettleTime. Without
// readings for kVoiceMemory, the voice judged is forgotten; a judgment that finds one is a reading
// of it.
//
// Where the period judged repeats itself less than kClearlyPeriodic, the input may repeat itself
// far better at some other period: the estimators follow a harmonic that is no multiple the judge
// looks at (the fifth of a D3 "ah" on its 730 Hz formant, after a high note left the band-pass
// there; the fourth of a C3 "e" that the fixed band-pass lets through). Measured against the
// strongest periodicity of the input after the dip that follows lag 0 (as the scan finds it), a
// period that does not repeat itself nearly as well (within kMostBelow) is not the voice's: the
// scan's period is, unless it is two to four times (kDeepestFraction) the period judged and its
// partials say that fraction is the voice's (partialsSayTheFraction, over all its lines): a voice
// under the reverberation of the note before it, a minor third below, repeated itself by 0.86 to
// 0.97 at three times its period and by 0.74 at its own, the longer's own partials 4 to 8 dB under
// the floor; it was read a twelfth low for up to 0.3 s (and a D#5 under a G5's, a major third above
// it, two octaves low for 0.16 s, the scan's period four times its own). Nor is a candidate the
// voice's where the judge found a fraction of it the voice's: where no candidate's fraction is a
// candidate of its own nearly as good (its peak measured a little off the vote's), that fraction is
// the judgment.
constexpr float kAboutAsWell = 0.03f;
constexpr float kMostBelow = 0.15f;
constexpr float kJudgeWindow = 0.02f;      // s
constexpr float kJudgeInterval = 0.08f;    // s
constexpr float kPendingInterval = 0.02f;  // s
constexpr float kJudgeReach = 0.08f;
constexpr float kVoteReach = 0.12f;
constexpr int kJudgedInARow = 3;
constexpr float kVoiceMemory = 0.05f;  // s
constexpr float kSettleTime = 0.06f;   // s
constexpr float kClearlyPeriodic = 0.9f;
constexpr float kLagReach = 0.015f;
constexpr int kAnyDivisor = 3;
constexpr int kDeepestFraction = 4;
constexpr int kMostSteps = 2;
constexpr int kLineCycles = 4;
constexpr int kFineCycles = 8;
constexpr float kFineSpan = 0.032f;  // s
constexpr float kLineTop = 3000.0f;  // Hz
constexpr float kLineDepth = 1e-4f;
constexpr float kOwnPartials = 8.0f;   // dB
constexpr float kNoPartials = 3.0f;    // dB
constexpr float kNoneAtAll = 0.5f;     // dB
constexpr float kShorterClear = 10.0f;  // dB
constexpr float kFirstPartial = 18.0f;  // dB
constexpr float kDeepUnder = -6.0f;     // dB
constexpr float kRepeatsALittle = 0.25f;
constexpr float kLineMost = 20.0f;     // dB
constexpr float kLineVisible = 10.0f;  // a power ratio: 10 dB
constexpr int kLeastLines = 3;

// The judge's candidates, shortest first: the vote's period divided by kMostDivisor .. 2 (slots up
// to kVoteSlot), itself, times 2 .. kMostMultiple.
constexpr int kVoteSlot = PeriodCheck::kMostDivisor - 1;
static_assert(PeriodCheck::kJudgedSlots == kVoteSlot + PeriodCheck::kMostMultiple);
float slotScale(int slot) {
  return slot < kVoteSlot ? 1.0f / float(PeriodCheck::kMostDivisor - slot) : float(slot - kVoteSlot + 1);
}

// While the readings go on, the verdict is renewed every kCheckInterval, and at once when the
// period read moves by more than kLagTolerance (about 17 cents: the readings of a voice mostly move
// by less from one to the next, while a vote on noise lies anywhere).
constexpr float kCheckInterval = 0.0025f;  // s
constexpr float kLagTolerance = 0.01f;

}  // namespace

void PeriodCheck::initialize(float rate, int32_t newUnconfirmedLimit) {
  sampleRate = rate;
  lineFft.initialize(kLinePoints / 3);
  for (int k = 0; k < kLinePoints; ++k) {
    const double angle = -6.283185307179586 * double(k) / double(kLinePoints);
    lineTurns[k] = {float(std::cos(angle)), float(std::sin(angle))};
    lineWindow[k] = 0.5f - 0.5f * std::cos(6.2831853f * (float(k) + 0.5f) / float(kLinePoints));
  }
  unconfirmedLimit = newUnconfirmedLimit;
  // The longest window and lag (the window is at least a period), and the sample the interpolation
  // reads beyond them.
  const double longest = double(std::max(kJudgeWindow, kMaxPeriod)) + double(kMaxPeriod) * (1.0 + double(kLagReach));
  // (And kLineCycles of the longest period, or as many as fit: see ownPartials.)
  const double longestBeyond = 2.5 * double(kMaxPeriod) * (1.0 + double(kLagReach));
  history.initialize(rate > 0.0f ? int32_t(std::ceil(std::max(longest, longestBeyond) * double(rate))) + 4 : 0);
  clear();
}

void PeriodCheck::clear() {
  const float rate = sampleRate;
  for (float& v : history.buffer) v = 0.0f;
  blockerIn = blockerOut = 0.0f;
  blockerCoefficient = float(std::exp(-2.0 * 3.14159265358979 * 30.0 / double(rate)));
  periodicWindow = std::max(1, int32_t(std::lround(double(kPeriodicWindow) * double(rate))));
  checkInterval = std::max(8, int32_t(kCheckInterval * rate));
  judgeInterval = std::max(8, int32_t(kJudgeInterval * rate));
  pendingInterval = std::max(8, int32_t(kPendingInterval * rate));
  judgeWindow = std::max(1, int32_t(std::lround(double(kJudgeWindow) * double(rate))));
  passed = 0;
  checkedScale = 1.0f;
  readPeriod = 0.0f;
  voicePeriod = pendingPeriod = 0.0f;
  farMultiple = 0.0f;
  pendingCount = 0;
  unreadVoiceSamples = 0;
  voiceMemory = std::max(8, int32_t(kVoiceMemory * rate));
  settleTime = std::max(8, int32_t(kSettleTime * rate));
  voiceAge = settleTime;
  sinceJudged = judgeInterval;
  unconfirmedSamples = 0;
  voicePresent = true;
  scanInterval = std::max(8, int32_t(kScanInterval * rate));
  sinceScan = scanInterval;
  searchRun = quietScans = 0;
  searchPeriod = searchEnergy = 0.0f;
  restarted = false;
  followingFound = foundReadLast = false;
  foundPeriod = lastReading = 0.0f;
  sinceFoundCheck = 0;
  checkedLag = 0.0f;
  sinceCheck = 0;
}

float PeriodCheck::periodicity(float lag, int32_t window) const {
  const int32_t longest = history.half - 2;
  if (longest < 2 || !(lag >= 1.0f)) return 0.0f;
  lag = std::min(lag, float(longest / 2));
  const int32_t k = int32_t(lag);
  const float f = lag - float(k);
  const int32_t w = std::min(std::max(window, k + 1), longest - k);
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
  // (The adaptive band-pass, tuned to a voice found so, reads it so only until a vote comes: its
  // estimators follow the voice from there. The period read last holds until the vote is read.)
  if (tunedPitch > 0.0f && period > 0.0f) followingFound = false;
  sinceCheck = std::min(sinceCheck + n, checkInterval);
  sinceJudged = std::min(sinceJudged + n, judgeInterval);
  voiceAge = std::min(voiceAge + n, settleTime);
  if (period > 0.0f) {
    const float lag = period * sampleRate;
    if (sinceCheck >= checkInterval || !(std::fabs(lag - checkedLag) <= kLagTolerance * lag)) {
      // Which period of the vote's is the voice's: where the vote lies at the voice's period judged
      // last, or at a multiple or a divisor of it, that period. It is judged anew every
      // judgeInterval (pendingInterval while a change waits), and where the vote lies elsewhere, as
      // soon as pendingInterval has passed since the last judgment.
      float known = voiceRelation(lag);
      // (A fraction of the vote is the voice's only where the input repeats itself there and holds
      // none of the vote's own partials: the voice judged last may be another sound's, a tone's
      // that a voice follows at once.)
      if (known > 0.0f && (known * lag < kMinPeriod * sampleRate || known * lag > kMaxPeriod * sampleRate ||
                           (known < 1.0f && !fractionIsTheVoices(known * lag, lag) &&
                            !fractionIsTheVoices(voicePeriod, std::round(1.0f / known) * voicePeriod)))) {
        known = 0.0f;
      }
      // (A vote at none of those periods, while the input still repeats itself clearly at the
      // voice's, is read at the voice's: the estimators fire between its pulses, on the pulses of
      // the harmonics on its first formant, an "a" on D3 through the fixed band-pass after loud
      // noise for most of a second, and a voice below the fixed band-pass's reach for good.)
      if (known == 0.0f && voicePeriod > lag && voicePeriod <= kMaxPeriod * sampleRate &&
          periodicity(voicePeriod, periodicWindow) >= kClearlyPeriodic) {
        known = voicePeriod / lag;
      }
      const bool settled = known > 0.0f && pendingCount == 0 && voiceAge >= settleTime;
      const Judgment pick =
          sinceJudged >= (settled ? judgeInterval : pendingInterval) ? judge(lag, tunedPitch) : Judgment{-1.0f, 0.0f};
      if (pick.scale >= 0.0f) {
        adopt(lag, pick);
        sinceJudged = 0;
      } else {
        checkedScale = known > 0.0f ? known : 1.0f;
      }
      // The readings are those votes where the input repeats itself at the period read. A multiple
      // of the votes' period would multiply their scatter too (a few percent, from the estimators
      // that follow a harmonic): the period read is where the input repeats itself best near it.
      float r;
      if (checkedScale > 1.0f) {
        const float at = checkedScale * lag;
        Peak peak = climbNear(at, periodicWindow);
        // (Or near the voice's period as judged, where the input repeats itself better there: the
        // votes related to it scatter by up to kVoteReach, the multiple of one 10 % off lies
        // beyond the steps, near a peak of some other lag.)
        if (voicePeriod > 0.0f && !(std::fabs(at - voicePeriod) <= kLagReach * voicePeriod)) {
          const Peak held = climbNear(voicePeriod, periodicWindow);
          if (held.correlation > peak.correlation) peak = held;
        }
        r = peak.correlation;
        readPeriod = peak.lag / sampleRate;
      } else {
        r = periodicity(checkedScale > 0.0f ? checkedScale * lag : lag, periodicWindow);
      }
      passed = r >= kPeriodic ? std::min(passed + 1, kPassesToRead) : 0;
      checkedLag = lag;
      sinceCheck = 0;
    }
    if (passed >= kPassesToRead && checkedScale > 0.0f) {
      // (The samples before the vote hold the period held before it: after a voice found and read
      // so, that one, not the last vote's scaled to this one's relation.)
      int first = 0;
      while (foundReadLast && first < n && periods[first] != period) ++first;
      scalePeriods(periods, n);
      for (int j = 0; j < first && j < n; ++j) periods[j] = foundPeriod;
      holdWeakVotes(periods, quality, first, n, checkedScale > 1.0f ? readPeriod : checkedScale * period);
      if (n > 0) lastReading = periods[n - 1];
      unreadVoiceSamples = 0;
      foundReadLast = false;
      return true;
    }
  }
  // (A voice the search found, which no vote reads: read where the input repeats itself clearly
  // near its period, as long as it does, at the lag where it repeats itself best, placed by a
  // parabola through lags a sample apart: through lags 1.5 % apart, as the climb places it, the
  // readings of held E2s to B2s within 20 cents were 0.4 % fewer.)
  if (followingFound) {
    sinceFoundCheck = std::min(sinceFoundCheck + n, checkInterval);
    if (sinceFoundCheck >= checkInterval) {
      sinceFoundCheck = 0;
      Peak peak{0.0f, 0.0f};
      if (voicePeriod > 0.0f) {
        // (Within a sample of where it was, mostly; farther, climbed to and placed there.)
        peak = peakNear(voicePeriod, 1.0f, periodicWindow);
        if (!(std::fabs(peak.lag - voicePeriod) < 1.0f)) {
          peak = peakNear(climbNear(voicePeriod, periodicWindow).lag, 1.0f, periodicWindow, true);
        }
      }
      followingFound = peak.correlation >= kClearlyPeriodic && peak.lag >= kMinPeriod * sampleRate &&
                       peak.lag <= kMaxPeriod * sampleRate;
      if (followingFound) {
        voicePeriod = peak.lag;
        foundPeriod = peak.lag / sampleRate;
      }
    }
    if (followingFound) {
      for (int j = 0; j < n; ++j) {
        periods[j] = foundPeriod;
        quality[j] = 1.0f;
      }
      lastReading = foundPeriod;
      unreadVoiceSamples = 0;
      foundReadLast = true;
      return true;
    }
  }
  scalePeriods(periods, n, true);
  // (After a voice found and read so, the period held is the one read last, as after a vote: the
  // quality is smoothed after this, and the vote held from before it would be read meanwhile.)
  if (foundReadLast) {
    for (int j = 0; j < n; ++j) periods[j] = foundPeriod;
  } else if (lastReading > 0.0f) {
    holdWeakVotes(periods, quality, 0, n, lastReading);
  }
  // Without readings for a while, the voice judged is gone.
  if ((unreadVoiceSamples += n) > voiceMemory) voicePeriod = 0.0f;
  for (int j = 0; j < n; ++j) {
    if (quality[j] > kReadingQuality) quality[j] = 0.0f;
  }
  return false;
}

void PeriodCheck::holdWeakVotes(float* periods, const float* quality, int from, int n, float read) {
  // The detector's quality is smoothed over a millisecond after this: a vote too weak to be a
  // reading itself (at most kReadingQuality) just after a reading counts as one there, at its own
  // period, and holds until the next vote is read. Where that lies off the period read (beyond
  // kVoteReach: an estimator's second harmonic, a rough "e" on C4's on its first formant), the
  // period read holds instead; one near it is the voice moving on (a legato step's glide).
  for (int j = from; j < n; ++j) {
    if (quality[j] <= kReadingQuality && !(std::fabs(periods[j] - read) <= kVoteReach * read)) periods[j] = read;
  }
}

void PeriodCheck::scalePeriods(float* periods, int n, bool held) const {
  // Every period of the chunk, the votes and the last vote held between them, is the voice's as
  // judged: the quality track is smoothed after this, and a period whose smoothed quality still
  // counts would otherwise be read at the vote's.
  if (checkedScale > 1.0f) {
    for (int j = 0; j < n; ++j) periods[j] = readPeriod;
  } else if (checkedScale > 0.0f && checkedScale != 1.0f) {
    // (In a chunk without a vote, a period the estimators hold that lies at the voice as read, not
    // at the vote checked last, is the voice's as it stands: they came back to the voice's own
    // period between votes, and a reverberant "i" on C5, its votes at twice its period read at the
    // voice, came out an octave high for 18 ms.)
    const float voice = checkedScale * checkedLag;
    for (int j = 0; j < n; ++j) {
      const float at = periods[j] * sampleRate;
      if (held && std::fabs(at - voice) <= kVoteReach * voice &&
          !(std::fabs(at - checkedLag) <= kVoteReach * checkedLag)) {
        continue;
      }
      periods[j] *= checkedScale;
    }
  }
}

PeriodCheck::Found PeriodCheck::trackVoice(bool confirmed, bool quiet, float heardPitch, bool fixedBandPass, int n) {
  if (confirmed) {
    restarted = false;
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
  // (After a fresh start, the search goes on until a reading comes: what the detector follows is
  // then the period found, and the voice may still fire nothing.)
  const bool far = restarted || !(std::fabs(std::log2(found / heardPitch)) <= kSearchReach);
  if (quietScans >= kSearchScans || far || fixedBandPass) {
    // The period found is the voice's as judged, whatever the estimators do next: while they still
    // follow something else (or, through the fixed band-pass, a voice below its reach), their votes
    // are read there (see checkReadings). Where no vote is read, the voice is read there itself:
    // through the fixed band-pass, near what they follow too, as its estimators may never agree on
    // it (an "o" on A2, its fundamental and second harmonic under the band-pass's corner, the
    // estimators on its fourth and fifth harmonics, one of six on its period, no vote over 0.2 for
    // the whole note), and nothing else would read it, after a tone or after nothing; through the
    // adaptive band-pass, until a vote comes, as its estimators, tuned to the voice, may give none
    // for a while (a reverberant D3 after a B2, whose tail rang on 24 Hz from it, none for 0.17 s,
    // the B2's reading held meanwhile; a B2 "ah" after a tone settled in 0.2 s, now 0.08).
    voicePeriod = period * sampleRate;
    voiceAge = pendingCount = unreadVoiceSamples = 0;
    farMultiple = 0.0f;
    followingFound = true;
    sinceFoundCheck = checkInterval;
  }
  if (quietScans >= kSearchScans || (far && fixedBandPass && found >= kFixedLowest)) {
    // Nothing fired through those scans, or the fixed band-pass passes a voice far from what the
    // estimators follow: the detector starts afresh there.
    unconfirmedSamples = 0;
    searchRun = 0;
    passed = 0;
    voicePresent = true;
    quietScans = 0;
    restarted = true;
    return {Found::Action::StartAfresh, found};
  }
  if (far && !fixedBandPass) {
    // The estimators fire and follow what the band-pass passes: tuned to the voice, they follow
    // the voice, their periods measured afresh (those measured on what it passed before would
    // scatter the first readings).
    unconfirmedSamples = 0;
    searchRun = 0;
    return {Found::Action::TuneTo, found};
  }
  return {};
}

float PeriodCheck::relation(float a, float b, float reach) {
  const float ratio = a / b;
  if (std::fabs(ratio - 1.0f) <= reach) return 1.0f;
  for (int k = 2; k <= std::max(kMostMultiple, kMostDivisor); ++k) {
    if (k <= kMostMultiple && std::fabs(ratio / float(k) - 1.0f) <= reach) return float(k);
    if (k <= kMostDivisor && std::fabs(ratio * float(k) - 1.0f) <= reach) return 1.0f / float(k);
  }
  return 0.0f;
}

float PeriodCheck::voiceRelation(float lag) const {
  if (!(voicePeriod > 0.0f)) return 0.0f;
  const float known = relation(voicePeriod, lag, kVoteReach);
  if (known == 0.0f && farMultiple > 0.0f && std::fabs(voicePeriod / (farMultiple * lag) - 1.0f) <= kVoteReach) {
    return farMultiple;
  }
  return known;
}

void PeriodCheck::adopt(float lag, Judgment pick) {
  if (!(pick.scale > 0.0f)) {
    checkedScale = 0.0f;
    pendingCount = 0;
    return;
  }
  // The voice's period an octave or a twelfth (a multiple or a divisor) from the last judged: the
  // change counts once kJudgedInARow judgments in a row find it, meanwhile the votes are read at the
  // last. The same period, or one that is none of those (another note), counts at once.
  float change = voicePeriod > 0.0f ? relation(pick.period, voicePeriod, kJudgeReach) : 0.0f;
  // (Where the input no longer repeats itself at the period judged last, that voice is gone, a
  // tone's or the note's before: a period related to it is a new voice's. An "i" on C5 after a
  // 1.5 kHz tone lies near three of the tone's periods. Not where the period judged is twice or
  // three times the last and holds none of its own partials: that is the voice still, under a
  // formant's ringing that repeats itself better over the longer period for a moment; a
  // reverberant "i" on C5 was read an octave low for 0.1 s where one judgment found it so.)
  if (change != 1.0f && change > 0.0f && !(periodicity(voicePeriod, judgeWindow) >= kPeriodic) &&
      !holdsOnlyTheVoice(pick.period, change)) {
    change = 0.0f;
  }
  // (Nor is a young voice held: its first judgments saw what came before it in their window, the
  // glide's tail of a legato step or the noise before an onset, and the next one mends them.)
  if (change != 1.0f && change > 0.0f && voiceAge >= settleTime) {
    pendingCount =
        pendingPeriod > 0.0f && relation(pick.period, pendingPeriod, kJudgeReach) == 1.0f ? pendingCount + 1 : 1;
    pendingPeriod = pick.period;
    if (pendingCount < kJudgedInARow) {
      checkedScale = voiceRelation(lag);
      return;
    }
  }
  // (A new voice is young: its first judgments saw what came before it in their window. It
  // settles once they have agreed for settleTime.)
  if (change != 1.0f) voiceAge = 0;
  voicePeriod = pick.period;
  unreadVoiceSamples = 0;
  checkedScale = pick.scale;
  const float multiple = std::round(pick.scale);
  farMultiple =
      multiple > float(kMostMultiple) && std::fabs(pick.scale / multiple - 1.0f) <= kVoteReach ? multiple : 0.0f;
  pendingCount = 0;
}

PeriodCheck::Judgment PeriodCheck::judge(float lag, float tunedPitch) const {
  // The vote's own period first, refined to where the input repeats itself best near it (the votes
  // scatter by a few percent around it); its divisors and multiples are taken of that, the
  // candidates shortest first.
  const int most = tunedPitch > 0.0f ? std::min(kMostDivisor, int(lag * tunedPitch / sampleRate + 0.5f)) : 1;
  Peak candidates[kJudgedSlots];
  bool valid[kJudgedSlots];
  const int vote = kVoteSlot;
  candidates[vote] = climbNear(lag, judgeWindow);
  valid[vote] = true;
  // A vote the input does not repeat itself at, even nearby, lies too far from any period of the
  // input (the estimators' first periods of a low voice scatter by several percent, where its
  // correlation swings from peak to trough): nothing is judged of it.
  if (!(candidates[vote].correlation >= kPeriodic)) return {-1.0f, 0.0f};
  for (int slot = 0; slot < kJudgedSlots; ++slot) {
    if (slot == vote) continue;
    const float at = slotScale(slot) * candidates[vote].lag;
    valid[slot] = slot < vote ? kMostDivisor - slot <= std::max(most, kAnyDivisor) && at >= kMinPeriod * sampleRate
                              : at <= kMaxPeriod * sampleRate;
    if (!valid[slot]) continue;
    candidates[slot] = peakNear(at, kLagReach * at, judgeWindow);
  }
  // The voice's period (see kOwnPartials): the longest of the periods at which the input repeats
  // itself nearly as well as at the best, unless a half or a third of it is the voice's; where
  // each is, the shortest of them.
  float best = candidates[vote].correlation;
  for (int slot = 0; slot < kJudgedSlots; ++slot) {
    if (valid[slot]) best = std::max(best, candidates[slot].correlation);
  }
  const float nearlyAsWell = std::max(kPeriodic, best - kMostBelow);
  int pick = -1;
  // (Where no candidate is the voice's, the shortest fraction of one found the voice's: it is no
  // candidate of its own nearly as good where its peak lies a little off the vote's.)
  Judgment judged{0.0f, 0.0f};
  float repeats = 0.0f;
  for (int slot = kJudgedSlots - 1; slot >= 0 && pick < 0; --slot) {
    if (!valid[slot] || !(candidates[slot].correlation >= nearlyAsWell)) continue;
    const Fraction f = voicesFraction(candidates[slot], nearlyAsWell, candidates, valid, slot == vote);
    if (f.beneath) return {slotScale(slot) / float(f.m), f.at.lag};
    if (f.m == 0) {
      pick = slot;
    } else {
      judged = {slotScale(slot) / float(f.m), f.at.lag};
      repeats = f.at.correlation;
    }
  }
  for (int slot = 0; slot < kJudgedSlots && pick < 0 && !(judged.period > 0.0f); ++slot) {
    if (valid[slot] && candidates[slot].correlation >= nearlyAsWell) pick = slot;
  }
  if (pick >= 0) {
    judged = {slotScale(pick), candidates[pick].lag};
    repeats = candidates[pick].correlation;
  }
  return repeats < kClearlyPeriodic ? elsewhere(candidates[vote].lag, repeats, judged) : judged;
}

PeriodCheck::Fraction PeriodCheck::voicesFraction(Peak longer, float nearlyAsWell, const Peak* candidates,
                                                  const bool* valid, bool voted) const {
  Lines lines;
  bool measured = false;
  const bool clearly = longer.correlation >= kClearlyPeriodic;
  Fraction beneath;
  for (int m = 2; m <= kDeepestFraction; ++m) {
    const float fraction = longer.lag / float(m);
    if (fraction < kMinPeriod * sampleRate) continue;
    // (Measured as one of the judge's candidates where it is one.)
    Peak at{fraction, -1.0f};
    for (int slot = 0; slot < kJudgedSlots; ++slot) {
      if (valid[slot] && std::fabs(candidates[slot].lag - fraction) <= kLagReach * fraction) at = candidates[slot];
    }
    if (at.correlation < -0.5f) at = peakNear(fraction, kLagReach * fraction, judgeWindow);
    const bool nearly = m < kDeepestFraction && at.correlation >= nearlyAsWell;
    if (!nearly && !(beneath.m == 0 && at.correlation >= kRepeatsALittle)) continue;
    if (!measured && !lineSpectrum(longer.lag, lines)) break;
    measured = true;
    const Partials p = partialsOf(lines, m, true);
    // (Where the estimators voted for the longer, the fraction's partials must stand out of the
    // floor at least as well as the longer's own: where neither does, the spectrum says nothing.
    // Where the fraction's stand less than kOwnPartials out of it too, the longer stands if its own
    // do over kFineCycles of it: see ownPartialsStandOutFinely.)
    if (nearly && shorterIsTheVoices(p.own, at.correlation, longer.correlation) && !(voted && p.shorter < p.own) &&
        !(p.shorter < kOwnPartials && ownPartialsStandOutFinely(longer.lag, m))) {
      return {m, at, false};
    }
    if (beneath.m == 0 &&
        ((holdsNoneOfItsOwn(p) && p.shorter >= kNoPartials && clearly && at.correlation >= kPeriodic) ||
         partialsSayTheFraction(p))) {
      beneath = {m, at, true};
    }
  }
  return beneath;
}

bool PeriodCheck::ownPartialsStandOutFinely(float longer, int m) const {
  Lines fine;
  return lineSpectrum(longer, fine, true) && partialsOf(fine, m, true).own >= kOwnPartials;
}

bool PeriodCheck::holdsNoneOfItsOwn(const Partials& p) { return p.own < kNoneAtAll && p.first < kFirstPartial; }

bool PeriodCheck::partialsSayTheFraction(const Partials& p) {
  return (holdsNoneOfItsOwn(p) && p.shorter >= kShorterClear) || p.own < kDeepUnder;
}

bool PeriodCheck::shorterIsTheVoices(float own, float shorter, float longer) {
  return own < kNoPartials || (own < kOwnPartials && shorter >= longer - kAboutAsWell);
}

bool PeriodCheck::fractionIsTheVoices(float shorter, float longer) const {
  const float r = periodicity(shorter, periodicWindow);
  if (!(r >= kRepeatsALittle)) return false;
  Partials p;
  if (!allPartialsOf(longer, int(std::lround(longer / shorter)), p)) return r >= kPeriodic;
  return (r >= kPeriodic && p.own < kOwnPartials) || partialsSayTheFraction(p);
}

bool PeriodCheck::holdsOnlyTheVoice(float longer, float multiple) const {
  Partials p;
  return (multiple == 2.0f || multiple == 3.0f) && allPartialsOf(longer, int(multiple), p) && p.own < kNoneAtAll;
}

float PeriodCheck::ownPartials(float shorter, float longer) const {
  Partials p;
  return allPartialsOf(longer, int(std::lround(longer / shorter)), p) ? p.own : 0.0f;
}

bool PeriodCheck::allPartialsOf(float longer, int m, Partials& p) const {
  Lines lines;
  if (!lineSpectrum(longer, lines)) return false;
  p = partialsOf(lines, m, false);
  return true;
}

bool PeriodCheck::lineSpectrum(float longer, Lines& out, bool fine) const {
  // The input's spectrum over a few longer periods (kLineCycles, or as many as the history
  // holds; Hann window; resampled to kLinePoints, each point the mean of the input over its span):
  // the power at the partials of the longer period up to kLineTop that are none of the shorter's
  // (odd multiples of 1 / longer for twice the shorter, those not divisible by 3 for three times),
  // against the power halfway between partials of the longer either side of each (the noise
  // floor there, a formant's ringing included). A voice at the longer period has its partials
  // there well above the floor; a voice at the shorter has only noise there.
  //
  // kLinePoints holds a whole number of the shorter period (for a half, a third and a quarter, over
  // two or four longer periods): its harmonics above the grid's Nyquist frequency fold back onto
  // its own partials, which are not measured, never onto the longer's own (a grid of 256 points
  // folded the upper harmonics of an "ah" on A3 onto a third of the lines of three times its
  // period, 8 dB over the floor where they hold nothing). The grid's spectrum comes of three
  // transforms of every third point, joined at each bin.
  const int32_t capacity = history.half - 4;
  int cycles = kLineCycles;
  if (fine) {
    if (!(float(kFineCycles) * longer <= std::min(float(capacity), kFineSpan * sampleRate))) return false;
    cycles = kFineCycles;
  }
  while (cycles > 2 && float(cycles) * longer > float(capacity)) cycles -= 2;
  const float span = float(cycles) * longer;
  if (!(span <= float(capacity)) || lineFft.size() != kLinePoints / 3) return false;
  out.cycles = cycles;
  out.longer = longer;
  const int32_t n = int32_t(span) + 2;
  const float* x = history.run(n, 0);  // oldest first
  // The input's integral up to u samples into x, read forward.
  float integral = 0.0f;
  int32_t cursor = 0;
  auto integralTo = [&](float u) {
    const int32_t k = int32_t(u);
    while (cursor < k) integral += x[cursor++];
    return integral + (u - float(k)) * x[k];
  };
  constexpr int kThird = kLinePoints / 3;
  const float h = span / float(kLinePoints);
  float grid[3][kThird];
  float u = float(n - 1) - span;
  float before = integralTo(u);
  for (int i = 0; i < kLinePoints; ++i) {
    const float after = integralTo(u + h);
    grid[i % 3][i / 3] = lineWindow[i] * (after - before);
    before = after;
    u += h;
  }
  std::complex<float> parts[3][kThird / 2 + 1];
  for (int r = 0; r < 3; ++r) lineFft.forwardTransform(grid[r], parts[r]);
  // Bin k of the whole grid: the three parts' bins k (mod kThird), each turned by its offset.
  for (int k = 0; k <= kLinePoints / 2; ++k) {
    std::complex<float> sum = 0.0f;
    const int j = k % kThird;
    for (int r = 0; r < 3; ++r) {
      const std::complex<float> part = j <= kThird / 2 ? parts[r][j] : std::conj(parts[r][kThird - j]);
      sum += part * lineTurns[(r * k) % kLinePoints];
    }
    out.power[k] = std::norm(sum);
  }
  // (A floor under the floor: partials kLineDepth under the input's power per bin are none, nor
  // is what the window leaves of a steady voice's own partials between them.)
  float total = 0.0f;
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k <= kThird / 2; ++k) {
      total += (k == 0 || k == kThird / 2 ? 1.0f : 2.0f) * std::norm(parts[r][k]);
    }
  }
  total *= 1.5f;  // the whole grid's bins 1 .. kLinePoints / 2 - 1 hold about 3 / 2 of what its parts do
  out.least = kLineDepth * total / float(kLinePoints / 2) + 1e-30f;
  return true;
}

PeriodCheck::Partials PeriodCheck::partialsOf(const Lines& lines, int m, bool onlyVisible) const {
  const int cycles = lines.cycles;
  if (m < 2 || kLinePoints % (cycles * m) != 0) return {};
  const float* power = lines.power;
  const int half = cycles / 2;
  const int most = std::min((kLinePoints / 2 - cycles - half) / cycles, int(kLineTop * lines.longer / sampleRate));
  const float least = lines.least;
  // (Each counts up to kLineMost: a formant below the fundamental, an "i"'s or a high voice's
  // first, rings with the voice's jitter at about one partial of the longer.)
  float levels[kLinePoints / 4], visible[kLinePoints / 4], shorters[kLinePoints / 4];
  int count = 0, seen = 0, shorter = 0;
  Partials out;
  for (int k = 1; k <= std::max(most, 1); ++k) {
    // (The floor from the four points halfway between partials nearest the line: from two, one
    // bin of noise each, it scattered by some 5 dB.)
    const int line = k * cycles;
    const float floor = line - cycles - half > 0 ? 0.25f * (power[line - cycles - half] + power[line - half] +
                                                            power[line + half] + power[line + cycles + half])
                                                 : 0.5f * (power[line - half] + power[line + half]);
    const float level = std::min(10.0f * std::log10((power[line] + least) / (floor + least)), kLineMost);
    if (k % m == 0) {
      shorters[shorter++] = level;
      continue;
    }
    if (k == 1) out.first = level;
    levels[count++] = level;
    // (Only where the shorter's partials either side stand out of the floor: where they sink into
    // the noise, a breath's or a formant's, so would the longer's.)
    const int below = k - k % m, above = below + m;
    const float shared = std::max(below > 0 ? power[below * cycles] : 0.0f,
                                  above * cycles <= kLinePoints / 2 ? power[above * cycles] : 0.0f);
    if (shared >= kLineVisible * (floor + least)) visible[seen++] = level;
  }
  // (Over kLeastLines at least: the one or two partials left beside a breathy voice's lowest ones
  // read a formant's or the breath's own ringing as the longer's.)
  float* chosen = onlyVisible && seen >= kLeastLines ? visible : levels;
  if (chosen == visible) count = seen;
  out.own = median(chosen, count);
  out.shorter = median(shorters, shorter);
  return out;
}

float PeriodCheck::median(float* levels, int count) {
  if (count == 0) return 0.0f;
  std::nth_element(levels, levels + count / 2, levels + count);
  const float upper = levels[count / 2];
  return count % 2 == 1 ? upper : 0.5f * (upper + *std::max_element(levels, levels + count / 2));
}

PeriodCheck::Peak PeriodCheck::climbNear(float lag, int32_t window) const {
  Peak p = peakNear(lag, kLagReach * lag, window);
  // (Where the peak lies beyond the reach, a step or two toward it: a multiple of a vote a few
  // percent off would miss the input's peak there.)
  for (int step = 0; step < kMostSteps && std::fabs(p.lag - lag) >= 0.99f * kLagReach * lag; ++step) {
    lag = p.lag;
    p = peakNear(lag, kLagReach * lag, window);
  }
  return p;
}

PeriodCheck::Peak PeriodCheck::peakNear(float lag, float reach, int32_t window, bool measureTop) const {
  const float a = periodicity(lag - reach, window), b = periodicity(lag, window), c = periodicity(lag + reach, window);
  const float curvature = a - 2.0f * b + c;
  Peak p{lag, std::max(b, std::max(a, c))};
  if (!(curvature < 0.0f)) {
    // No peak between them: the input repeats itself best at the better end.
    if (a > b && a >= c) p.lag = lag - reach;
    if (c > b && c > a) p.lag = lag + reach;
  } else {
    // Where the parabola through the three places the peak, and its height there: between them,
    // the peak of a voice rich in harmonics stands well above all three. Measured there, where the
    // three lie far apart for the peak's width.
    const float x = std::clamp(0.5f * (a - c) / curvature, -1.0f, 1.0f);
    p.lag += reach * x;
    if (x != 0.0f && std::fabs(x) < 1.0f) {
      p.correlation = std::max(p.correlation, measureTop ? periodicity(p.lag, window) : b - 0.25f * (a - c) * x);
    }
  }
  return p;
}

PeriodCheck::Grid PeriodCheck::scanGrid(float* r) const {
  // On a grid of about kScanRate (every step-th sample of the input, without a low-pass first:
  // what folds down is noise to this measure), every lag from the shortest period to the longest
  // against a window of kScanWindow: the normalised correlation.
  Grid g;
  g.step = std::max(1, int32_t(std::lround(double(sampleRate) / kScanRate)));
  g.window = std::max(1, int32_t(kScanWindow * sampleRate) / g.step);
  g.shortest = std::max(1, int32_t(std::ceil(kMinPeriod * sampleRate / float(g.step))));
  g.longest = std::min(int32_t(kMaxPeriod * sampleRate) / g.step, (history.half - 1) / g.step - g.window - 1);
  if (g.longest < g.shortest || g.window + g.longest + 1 > kGridLags) return g;
  // d[i]: the input i steps back from the newest sample; energy[i]: the sum of d^2 over [0, i).
  float d[kGridLags];
  float energy[kGridLags + 1];
  r[0] = 1.0f;
  const int32_t count = g.window + g.longest + 1;
  const float* newest = history.run(1, 0);
  energy[0] = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    d[i] = newest[-i * g.step];
    energy[i + 1] = energy[i] + d[i] * d[i];
  }
  const float xx = energy[g.window];
  g.energy = xx / float(g.window);
  // Silence (or next to nothing in float) repeats itself at every period.
  if (!(xx > 1e-20f)) return g;
  g.measured = true;
  // From the first lag on: a period is a peak after the dip that follows lag 0 (a low voice's
  // waveform correlates well over the first steps, and a tone above the range peaks below the
  // shortest period).
  for (int32_t lag = 1; lag <= g.longest + 1; ++lag) {
    const float* y = d + lag;
    float xy = 0.0f;
    int32_t i = 0;
#if VOKRIN_PERIOD_SSE
    __m128 sum = _mm_setzero_ps();
    for (; i + 4 <= g.window; i += 4) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(d + i), _mm_loadu_ps(y + i)));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
    xy = _mm_cvtss_f32(sum);
#endif
    for (; i < g.window; ++i) xy += d[i] * y[i];
    const float yy = energy[g.window + lag] - energy[lag];
    const float norm = std::sqrt(xx * yy);
    r[lag] = norm > 0.0f ? xy / norm : 0.0f;
    if (lag >= g.shortest && lag <= g.longest) g.best = std::max(g.best, r[lag]);
  }
  int32_t lag = 1;
  while (lag <= g.longest && r[lag] >= kPeakFloor) ++lag;
  g.dip = lag;
  for (lag = std::max(lag, g.shortest); lag <= g.longest; ++lag) g.periodBest = std::max(g.periodBest, r[lag]);
  return g;
}

PeriodCheck::Judgment PeriodCheck::elsewhere(float lag, float judged, Judgment pick) const {
  float r[kGridLags + 1];
  const Grid g = scanGrid(r);
  if (!g.measured || judged >= g.periodBest - kMostBelow) return pick;
  const float period = periodOf(g, r).period * sampleRate;
  if (!(period > 0.0f)) return {0.0f, 0.0f};
  // (Not where the scan's period is two to four times the pick's and its partials say the pick:
  // another sound's ringing under the voice repeats itself over the longer.)
  const float m = std::round(period / pick.period);
  Partials p;
  if (m >= 2.0f && m <= float(kDeepestFraction) && std::fabs(period / (m * pick.period) - 1.0f) <= kJudgeReach &&
      allPartialsOf(period, int(m), p) && partialsSayTheFraction(p)) {
    return pick;
  }
  return {period / lag, period};
}

PeriodCheck::Scan PeriodCheck::scanPeriods() const {
  float r[kGridLags + 1];
  const Grid g = scanGrid(r);
  return periodOf(g, r);
}

PeriodCheck::Scan PeriodCheck::periodOf(const Grid& g, const float* r) const {
  Scan result;
  result.energy = g.energy;
  if (!g.measured) return result;
  const float best = g.best;
  const int32_t step = g.step, shortest = g.shortest, longest = g.longest;
  result.strength = best;
  if (!(best >= kPeriodic)) return result;
  // The period: the voice's (as the judge takes it) among the peaks of the grid after the dip. On
  // the grid alone, a high voice's peak falls between two steps (a G#5 at 44.1 kHz lies 7.5 steps
  // long), where a rich voice correlates much less than at a multiple of its period that meets the
  // grid; so the peaks on the grid from kPeakFloor up are measured on every sample, at the lag
  // their parabola places them and half a step either side, shortest first, until one comes
  // nearly as well as the best one (within kMostBelow, and at least kPeriodic). From there, twice
  // or three times it is the voice's where the input repeats itself nearly as well there too and
  // a half or a third of it is not the voice's (see kOwnPartials), up to the best one. And a half
  // or a third of that is, where its partials say so (partialsSayTheFraction), as the judge takes
  // it, and the input repeats itself there at least kPeriodic: under the reverberation of the note
  // before it, a voice repeats itself better over twice its period (a D4 after a B3 by 0.94,
  // against 0.72 over its own), and the search read it an octave low for 50 ms. (Not
  // kRepeatsALittle, as the judge has it among the vote's multiples: over the whole range, a half
  // of three times the voice's period, which holds none of the longer's partials either, repeats
  // itself that little too.)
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
  // (The best one before the dip is the waveform's own slope, a tone above the range: no period.)
  if (bestLag < g.dip) return result;
  const Peak bestPeak = peakNear(placed(bestLag), half, periodicWindow, true);
  const float nearlyAsWell = std::max(kPeriodic, bestPeak.correlation - kMostBelow);
  Peak pick = bestPeak;
  // (At most kMostCandidates are measured: a buzz rich in harmonics peaks at dozens of lags.)
  int candidates = 0;
  for (int32_t lag = g.dip; lag < bestLag && candidates < kMostCandidates; ++lag) {
    if (r[lag] < kPeakFloor || r[lag + 1] > r[lag] || r[lag - 1] > r[lag]) continue;
    ++candidates;
    const Peak p = peakNear(placed(lag), half, periodicWindow, true);
    if (p.correlation >= nearlyAsWell) {
      pick = p;
      break;
    }
  }
  const float longestPick = (1.0f + kLagReach) * bestPeak.lag;
  for (bool moved = true; moved;) {
    moved = false;
    for (int m = 2; m <= 3 && !moved; ++m) {
      const float at = float(m) * pick.lag;
      if (at > longestPick) break;
      const Peak longer = peakNear(at, kLagReach * at, periodicWindow, true);
      Lines lines;
      if (longer.correlation >= nearlyAsWell && longer.lag <= longestPick && lineSpectrum(longer.lag, lines) &&
          !shorterIsTheVoices(partialsOf(lines, m, true).own, pick.correlation, longer.correlation)) {
        pick = longer;
        moved = true;
      }
    }
  }
  Lines lines;
  bool measured = false;
  for (int m = 2; m <= 3; ++m) {
    const float fraction = pick.lag / float(m);
    if (fraction < kMinPeriod * sampleRate) break;
    const Peak at = peakNear(fraction, kLagReach * fraction, periodicWindow, true);
    if (!(at.correlation >= kPeriodic)) continue;
    if (!measured && !lineSpectrum(pick.lag, lines)) break;
    measured = true;
    if (partialsSayTheFraction(partialsOf(lines, m, true))) {
      pick = at;
      break;
    }
  }
  // (A period a little shorter than the shortest read, within a semitone, is the shortest.)
  if (pick.lag >= kBelowShortest * kMinPeriod * sampleRate) result.period = std::max(pick.lag / sampleRate, kMinPeriod);
  return result;
}

bool PeriodCheck::isFinite() const { return std::isfinite(blockerOut); }

}  // namespace vokrin
