// vokrin.engine.periodcheck: which period of the input counts as the voice's.
//
// The pitch detector's estimators and their vote find periods in the band-passed signal; this unit
// looks at the input itself (its DC taken out) and decides which of them is a voice's. It keeps
// the input's recent history and measures how well it repeats itself at a lag (its normalised
// correlation one period back). With that it
// - judges which period of the detector's votes is the voice's: the vote's own, a multiple of it
//   (the estimators follow a strong harmonic) or a fraction (they pass over pulses), the longest
//   at which the input repeats itself nearly as well as at the best unless the partials only it
//   explains, against a half or a third of it, stand out of the noise hardly or not clearly; and
//   holds the voice's period so judged against the moments where one or another repeats itself
//   better by chance;
// - checks the votes: a vote is a reading only where the input repeats itself at the voice's
//   period it gives;
// - scans the input over every period from 40 to 1568 Hz, for whether a voice is there at all and
//   at what period;
// - searches for a voice that nothing reads, whatever sounded before it: where the input repeats
//   itself at one period for a while and no reading comes, it tells the detector to tune its
//   band-pass there, or, where nothing has fired at all, to start afresh there; through the fixed
//   band-pass, which cannot be tuned, it reads the voice found itself while no vote does.
#pragma once

#include <complex>
#include <cstdint>

#include "zorbel/dsp/delayline.h"
#include "zorbel/fft/fft.h"

namespace vokrin {

struct PeriodCheck {
  static constexpr float kMinPeriod = 0.0006377551f;  // s: 1568 Hz
  static constexpr float kMaxPeriod = 0.025f;         // s: 40 Hz
  // A vote of a quality over this is a reading where the check passes (see checkReadings).
  static constexpr float kReadingQuality = 0.2f;
  // The voice's period may be a vote's times 2 .. kMostMultiple, or the vote's divided by 2 .. 3,
  // or by kMostDivisor where the vote lies at that multiple of the period the band-pass is tuned
  // to (see judge).
  static constexpr int kMostMultiple = 3;
  static constexpr int kMostDivisor = 4;
  static constexpr int kJudgedSlots = kMostDivisor - 1 + kMostMultiple;

  // What a scan of the input over every period (40 to 1568 Hz, on a coarse grid) found.
  struct Scan {
    float strength = 0.0f;  // the largest normalised correlation
    float period = 0.0f;    // s: the voice's among those correlating nearly as well, at least kPeriodic (0: none)
    float energy = 0.0f;    // mean square of the window scanned
  };

  // The input's correlation with itself near a lag (samples): the best of the lag and some reach
  // either side, and where a parabola through the three places its peak.
  struct Peak {
    float lag, correlation;
  };

  // What the search asks of the detector after a chunk (see trackVoice).
  struct Found {
    enum class Action { None, TuneTo, StartAfresh };
    Action action = Action::None;
    float pitch = 0.0f;  // Hz: where the voice was found
  };

  float sampleRate = 0.0f;
  static constexpr int kLinePoints = 384;      // a multiple of 16 and 3: see lineSpectrum
  mutable zorbel::RFFT<float> lineFft;         // kLinePoints / 3: the spectrum ownPartials measures
  std::complex<float> lineTurns[kLinePoints];  // e^(-2 pi i k / kLinePoints)
  float lineWindow[kLinePoints];               // Hann

  // The input with its DC taken out (a first-order high-pass at 30 Hz), kept for the longest
  // window and period; the verdict on the last votes checked, the lag (samples) it was checked at
  // and the samples since then.
  zorbel::Delayline<float> history;
  float blockerIn = 0.0f, blockerOut = 0.0f, blockerCoefficient = 0.0f;
  int32_t periodicWindow = 1;  // samples: the shortest window
  int32_t checkInterval = 1;   // samples between checks while the readings go on
  int32_t passed = 0;          // checks in a row that the input passed on (up to the two a reading needs)
  float checkedLag = 0.0f;
  int32_t sinceCheck = 0;
  // Which multiple of the votes' period (or fraction of it) is the voice's: the votes are read at
  // their period times checkedScale (0: they are no readings; with a multiple, at readPeriod, where
  // the input repeats itself best near it). It is judged (see judge) over judgeWindow samples,
  // every judgeInterval samples, or pendingInterval. The voice's period (samples) as judged, 0 for
  // none (none judged, or no reading for voiceMemory samples); a period an octave or a twelfth from
  // it that the last pendingCount judgments found.
  float checkedScale = 1.0f;
  float readPeriod = 0.0f;  // s
  float lastReading = 0.0f;  // s: the period read last, 0 for none
  float voicePeriod = 0.0f;
  // The multiple of the votes' period the scan found the voice's beyond kMostMultiple (the
  // estimators follow a fourth harmonic on a low "o"), held with the voice as the others are; 0
  // for none.
  float farMultiple = 0.0f;
  float pendingPeriod = 0.0f;
  int32_t pendingCount = 0;
  int32_t unreadVoiceSamples = 0, voiceMemory = 1;
  // Samples since the voice's period was judged anew (a new voice, or its octave while young): it
  // is held against an octave or a twelfth once voiceAge reaches settleTime.
  int32_t voiceAge = 0, settleTime = 1;
  int32_t judgeInterval = 1, pendingInterval = 1;
  int32_t judgeWindow = 1;
  int32_t sinceJudged = 0;
  // Samples (while not quiet) since the last reading of agreeing quality, counted up to
  // unconfirmedLimit + 1, and whether a voice is there: a reading says so, and without one the
  // strongest periodicity of the input, looked for every scanInterval samples.
  int32_t unconfirmedSamples = 0;
  int32_t unconfirmedLimit = 1;
  bool voicePresent = true;
  int32_t scanInterval = 1, sinceScan = 0;
  // The search for a voice nothing reads: scans in a row that found the input repeating itself at
  // about the same period without fading, and the period and energy of the last.
  int32_t searchRun = 0;
  int32_t quietScans = 0;  // scans in a row that found the detector quiet
  float searchPeriod = 0.0f, searchEnergy = 0.0f;
  bool restarted = false;  // the search started the detector afresh, and no reading has come since
  // The search found a voice that the votes may never read (through the fixed band-pass, a low "o"
  // whose estimators follow its harmonics) or read only a while later (through the adaptive one,
  // until a vote comes): the chunks without a reading read it at foundPeriod (s), where the input
  // repeats itself clearly near voicePeriod, checked every checkInterval; and whether the last
  // reading was such a one (the chunks after it hold foundPeriod).
  bool followingFound = false;
  bool foundReadLast = false;
  float foundPeriod = 0.0f;
  int32_t sinceFoundCheck = 0;

  // Sizes the history for `rate` and clears everything; unconfirmedSamples counts up to a little
  // past `unconfirmedLimit` samples. may allocate
  void initialize(float rate, int32_t unconfirmedLimit);
  // Back to the state initialize leaves. No allocation. [audio-thread]
  void clear();

  // The next n input samples, their DC taken out, into the history. [audio-thread]
  void feed(const float* input, int n);

  // How well the input's last `window` samples (or a period, if longer) match those `lag` samples
  // earlier: their normalised correlation, 1 for a waveform that repeats itself exactly, about 0
  // for noise. [audio-thread]
  float periodicity(float lag, int32_t window) const;
  // The best correlation near `lag`, within `reach` either side: measured at lag and either side,
  // and at the top of the parabola through the three where `measureTop` (else the parabola's top);
  // where the three have no top between them, at the better end. [audio-thread]
  Peak peakNear(float lag, float reach, int32_t window, bool measureTop = false) const;
  // Whether the input holds the partials of a `longer` period (samples) that a `shorter` one, a
  // half or a third of it, has not (the odd multiples of 1 / longer, or those not divisible by 3):
  // how far they stand above the noise floor halfway between the longer's partials, in dB (their
  // median), over a few longer periods. A voice at the longer period has them well above it (its
  // fundamental, its odd harmonics); a voice at the shorter has none, however much noise, jitter
  // or a formant's ringing it carries. [audio-thread]
  float ownPartials(float shorter, float longer) const;
  // Whether a vote at `longer` samples is read at `shorter`, a half or a third of it (the voice
  // judged last lies there): see kShorterClear. [audio-thread]
  bool fractionIsTheVoices(float shorter, float longer) const;
  // Whether a period `longer` (samples), `multiple` (2 or 3) times the voice's judged last, holds
  // none of its own partials (see kNoneAtAll), only the voice's. [audio-thread]
  bool holdsOnlyTheVoice(float longer, float multiple) const;
  // The peak near `lag` (kLagReach either side), followed up to kMostSteps reaches beyond where it
  // lies at the edge. [audio-thread]
  Peak climbNear(float lag, int32_t window) const;
  // What a judgment found: the factor to the vote's period (1, a multiple, or a fraction; 0 where
  // none of them is the voice's; -1 where nothing could be judged of the vote) and the voice's
  // period (samples) as the input's correlation places it.
  struct Judgment {
    float scale, period;
  };
  // Which period is the voice's of those at which a vote at `lag` (samples) says it repeats itself:
  // the vote's, a multiple of it, or a fraction (by 4 where it lies at 4 times the period the
  // band-pass is tuned to, `tunedPitch`): the longest of them the input repeats itself nearly as
  // well at, unless a fraction of it is the voice's (voicesFraction). [audio-thread]
  Judgment judge(float lag, float tunedPitch) const;
  // Which multiple (or fraction) of a vote at `lag` samples the voice's period as judged is: the
  // relation's, or the multiple beyond them the last judgment found; 0 for none, or no voice
  // judged. [audio-thread]
  float voiceRelation(float lag) const;
  // What a judgment at the vote's `lag` changes: checkedScale, and the voice's period. [audio-thread]
  void adopt(float lag, Judgment pick);
  // a / b where that is 1, or 2 .. kMostMultiple or 1 / (2 .. kMostDivisor), within `reach` (a
  // fraction); 0 otherwise.
  static float relation(float a, float b, float reach);
  // The input's period, as a scan over the whole range finds it in its last 20 ms. [audio-thread]
  Scan scanPeriods() const;

  // Checks the votes of a chunk of n results (a quality over kReadingQuality), `period` that of
  // its last voiced one (0 for none): the chunk's periods become the voice's period as judged from
  // the vote's, and unless the input repeats itself at that (the second check in a row it passes),
  // they are no readings (quality 0). A chunk without one reads the voice the search found, where
  // it still sounds (see followingFound). Returns whether the chunk holds a reading. `tunedPitch`
  // (Hz) is where the adaptive band-pass is tuned, 0 for the fixed one. [audio-thread]
  bool checkReadings(float period, float tunedPitch, float* periods, float* quality, int n);
  // After a chunk of n samples, of which a reading of agreeing quality or not (`confirmed`), with
  // the detector quiet or not, `heardPitch` (Hz) what it follows (where its adaptive band-pass is
  // tuned, or the fixed band-pass's last period): the samples without a reading, whether a voice is
  // there, and the search for a voice that nothing reads. Returns what the detector is to do: tune
  // its band-pass to a voice found far from what it follows (this unit's search then starts over),
  // or start afresh there (where nothing fired, or the fixed band-pass leaves nothing to tune).
  // [audio-thread]
  Found trackVoice(bool confirmed, bool quiet, float heardPitch, bool fixedBandPass, int n);

  // The history's filter state is finite.
  bool isFinite() const;

 private:
  // The input's spectrum over `cycles` periods of `longer` (samples) as lineSpectrum takes it: its
  // power per bin, and the least power a partial counts above.
  struct Lines {
    float power[kLinePoints / 2 + 1];  // per bin, up to the grid's Nyquist frequency
    int cycles = 2;
    float longer = 0.0f, least = 0.0f;
  };
  // Takes `lines` of the input over a few `longer` periods (samples); false where the history is
  // too short for two. Where `fine`, over kFineCycles of them, false where they span more than
  // kFineSpan or the history holds less.
  bool lineSpectrum(float longer, Lines& lines, bool fine = false) const;
  // What `lines` hold of a period `m` (2 to 4) times shorter than theirs, in dB above the floor:
  // `own`, what ownPartials measures (where `onlyVisible`, over the partials beside which the
  // shorter's stand out of the floor alone); `shorter`, the median of the shorter's partials;
  // `first`, the longer's first partial.
  struct Partials {
    float own = 0.0f, shorter = 0.0f, first = 0.0f;
  };
  Partials partialsOf(const Lines& lines, int m, bool onlyVisible) const;
  // partialsOf over all the lines of the input over a few `longer` periods (samples); false where
  // they cannot be taken (see lineSpectrum).
  bool allPartialsOf(float longer, int m, Partials& p) const;
  // The median of `count` levels (reordered); 0 for none.
  static float median(float* levels, int count);
  // Whether the own partials of `longer` (samples), as against a period `m` times shorter, stand
  // kOwnPartials out of the floor over kFineCycles of it (see lineSpectrum).
  bool ownPartialsStandOutFinely(float longer, int m) const;
  // Whether none of the longer period's own partials stands out of the floor at all and its first
  // is no voice's partial (see kNoneAtAll).
  static bool holdsNoneOfItsOwn(const Partials& p);
  // Whether the partials say a fraction of the longer period is the voice's where the input
  // repeats itself there only a little: the longer holds none of its own and the fraction's stand
  // clear of the floor, or the longer's lie deep under it (see kNoneAtAll).
  static bool partialsSayTheFraction(const Partials& p);
  // Which half, third or quarter of `longer` (a candidate of the judge's) is the voice's period
  // rather than it, m (2 to 4) and the peak there; m = 0 for none. Where the input repeats itself
  // at a half or a third at least `nearlyAsWell`, the fraction is the voice's where the partials
  // only the longer has stand out of the noise hardly at all, or not clearly while the input
  // repeats itself about as well at the fraction (see kOwnPartials): the judge passes over the
  // longer. Where the input repeats itself at a fraction a little, it is the voice's where the
  // longer holds none of those partials (holdsNoneOfItsOwn) while the input repeats itself clearly
  // at the longer and the fraction's own stand out of the floor, or where the partials say so
  // (partialsSayTheFraction; see kNoneAtAll): `beneath`, the judgment itself (a quarter only so).
  // Where the estimators `voted` for the longer, a fraction repeating itself nearly as well is the
  // voice's only where its own partials stand out of the floor at least as far as the longer's.
  // (`candidates`: the judge's, `valid` where measured.)
  struct Fraction {
    int m = 0;
    Peak at{0.0f, 0.0f};
    bool beneath = false;
  };
  Fraction voicesFraction(Peak longer, float nearlyAsWell, const Peak* candidates, const bool* valid, bool voted) const;
  // The verdict on a period a half or a third of a longer one, where the input repeats itself by
  // `shorter` and `longer` at them and the longer's own partials stand `own` dB above the floor
  // (partialsOf, only the visible ones): the shorter is the voice's.
  static bool shorterIsTheVoices(float own, float shorter, float longer);
  // The scan's grid and what it measured: every step-th sample of the input, a window of `window`
  // steps, lags from `shortest` to `longest` steps; the window's mean square (energy per step), the
  // largest correlation from shortest to longest, the first lag after the dip that follows lag 0
  // (where periods begin: a low voice's waveform correlates well over the first steps) and the
  // largest correlation from there.
  static constexpr int32_t kGridLags = 512;
  struct Grid {
    int32_t step = 1, window = 1, shortest = 1, longest = 0, dip = 1;
    float energy = 0.0f, best = 0.0f, periodBest = 0.0f;
    bool measured = false;  // false: too short a history, or silence
  };
  // The normalised correlation of the grid at every lag from 0 to longest + 1 into r (room for
  // kGridLags + 1 values).
  Grid scanGrid(float* r) const;
  // The chunk's n periods as the voice's: readPeriod where checkedScale is a multiple, else times
  // checkedScale; where `held` (a chunk without a vote), a period at the voice as read stays.
  void scalePeriods(float* periods, int n, bool held = false) const;
  // The votes of periods[from .. n) too weak to be readings that lie off `read` (s) become it.
  static void holdWeakVotes(float* periods, const float* quality, int from, int n, float read);
  // The scan's period in a grid it measured (r: its correlations).
  Scan periodOf(const Grid& g, const float* r) const;
  // The judge's pick repeats itself by `judged`, less than clearly: where the input repeats itself
  // far better after the dip that follows lag 0, the voice's period is the one the scan finds there
  // (the estimators follow a harmonic that is no multiple the judge looks at), as a factor to the
  // vote's period `lag` (samples), or none (scale 0); unless the scan's is two to four times the
  // pick's period and its partials say the pick (partialsSayTheFraction): then the pick.
  Judgment elsewhere(float lag, float judged, Judgment pick) const;
};

}  // namespace vokrin
