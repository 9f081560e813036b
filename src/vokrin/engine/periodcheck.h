// vokrin.engine.periodcheck: which period of the input counts as the voice's.
//
// The pitch detector's estimators and their vote find periods in the band-passed signal; this unit
// looks at the input itself (its DC taken out) and decides which of them is a voice's. It keeps
// the input's recent history and measures how well it repeats itself at a lag (its normalised
// correlation one period back). With that it
// - checks the detector's votes: a vote is a reading only where the input repeats itself at its
//   period, and a vote at a multiple of the period the band-pass is tuned to is read at the
//   shorter period where the input repeats itself there nearly as well;
// - scans the input over every period from 40 to 1568 Hz, for whether a voice is there at all and
//   at what period;
// - searches for a voice that nothing reads, whatever sounded before it: where the input repeats
//   itself at one period for a while and no reading comes, it tells the detector to tune its
//   band-pass there, or, where nothing has fired at all, to start afresh there.
#pragma once

#include <cstdint>

#include "zorbel/dsp/delayline.h"

namespace vokrin {

struct PeriodCheck {
  static constexpr float kMinPeriod = 0.0006377551f;  // s: 1568 Hz
  static constexpr float kMaxPeriod = 0.025f;         // s: 40 Hz
  // A vote of a quality over this is a reading where the check passes (see checkReadings).
  static constexpr float kReadingQuality = 0.2f;

  // What a scan of the input over every period (40 to 1568 Hz, on a coarse grid) found.
  struct Scan {
    float strength = 0.0f;  // the largest normalised correlation
    float period = 0.0f;    // s: the shortest correlating nearly as well, at least kPeriodic (0: none)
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

  // The input with its DC taken out (a first-order high-pass at 30 Hz), kept for the longest
  // window and period; the verdict on the last votes checked, the lag (samples) it was checked at
  // and the samples since then.
  zorbel::Delayline<float> history;
  float blockerIn = 0.0f, blockerOut = 0.0f, blockerCoefficient = 0.0f;
  int32_t periodicWindow = 1;  // samples: the shortest window
  int32_t checkInterval = 1;   // samples between checks while the readings go on
  int32_t passed = 0;          // checks in a row that the input passed on (up to the two a reading needs)
  float checkedLag = 0.0f;
  int32_t checkedDivisor = 1;  // the votes checked are read at their period divided by this
  int32_t sinceCheck = 0;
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

  // Sizes the history for `rate` and clears everything; unconfirmedSamples counts up to a little
  // past `unconfirmedLimit` samples. may allocate
  void initialize(float rate, int32_t unconfirmedLimit);
  // Back to the state initialize leaves. No allocation. [audio-thread]
  void clear();

  // The next n input samples, their DC taken out, into the history. [audio-thread]
  void feed(const float* input, int n);

  // How well the input's last samples (a window of at least a period) match those `lag` samples
  // earlier: their normalised correlation, 1 for a waveform that repeats itself exactly, about 0
  // for noise. [audio-thread]
  float periodicity(float lag) const;
  // The best correlation near `lag`, within `reach` either side. [audio-thread]
  Peak peakNear(float lag, float reach) const;
  // The input's period, as a scan over the whole range finds it in its last 20 ms. [audio-thread]
  Scan scanPeriods() const;

  // Checks the votes of a chunk of n results (a quality over kReadingQuality), `period` that of
  // its last voiced one (0 for none): unless the input repeats itself at it (the second check in a
  // row it passes), they are no readings (quality 0). Returns whether they are.
  // `tunedPitch` (Hz) is where the adaptive band-pass is tuned, 0 for the fixed one: a vote at a
  // multiple of its period is checked at the shorter period too, and where the input repeats
  // itself there nearly as well, the chunk's readings (in `periods`) are that period.
  // [audio-thread]
  bool checkReadings(float period, float tunedPitch, float* periods, float* quality, int n);
  // After a chunk of n samples, of which a reading of agreeing quality or not (`confirmed`), with
  // the detector quiet or not and its band-pass tuned to `tunedPitch` (0: fixed): the samples
  // without a reading, whether a voice is there, and the search for a voice that nothing reads.
  // Returns what the detector is to do: tune its band-pass to a voice found far from it (this
  // unit's search then starts over), or start afresh there. [audio-thread]
  Found trackVoice(bool confirmed, bool quiet, float tunedPitch, int n);

  // The history's filter state is finite.
  bool isFinite() const;
};

}  // namespace vokrin
