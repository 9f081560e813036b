// vokrin.engine.retuner: the pitch-correction core of the voice chain.
//
// Once per block it turns the detector's pitch track into one pitch-shift ratio per sample: the
// ratio that moves the detected pitch to a target note (a held MIDI note, or the nearest allowed
// note of the scale with hysteresis and snap limits), blended by the correction amount and
// multiplied by a constant transposition. The ratio is recomputed on every second sample, held
// over groups of 16, smoothed by a one-pole, and then drives one of the two pitch engines over
// the channels in place:
//   0 "Quarn1"  the phase-gradient shifter (quelt), called per pair of samples;
//   1 "Vokrin3" the peak-locked phase vocoder, first settings, ratio low-passed at 465 Hz;
//   2 "Vokrin2" the phase vocoder with the second settings.
// The faster engine is padded with a delay so that every engine leaves the retuner
// engineLatency samples late (1074 at 44.1 and 48 kHz), and the pitch and quality tracks are
// delayed so that the editor's display lines up with the audio.
//
// A plain structure embedded by value in VokrinClient; audio thread only, no locks.
#pragma once

#include <cstdint>

#include "orvane/dsp/iir.h"
#include "quelt/pitchshift.h"
#include "vokrin/engine/laroche.h"
#include "zorbel/core/vec.h"
#include "zorbel/dsp/delayline.h"

namespace vokrin {

// The values of the "Pitch Engine" parameter. Any other value behaves as Quarn1.
enum class PitchEngine : int32_t { Quarn1 = 0, Vokrin3 = 1, Vokrin2 = 2 };

struct Retuner {
  struct Result {
    float detectedPitch = 0.0f;   // Hz, the block's last sample
    float correctedPitch = 0.0f;  // Hz, detected x the ratio applied
    float quality = 0.0f;         // voicing quality 0..1
  };

  // Everything nextBuffer takes besides the audio and the tracks.
  struct Settings {
    PitchEngine engine = PitchEngine::Vokrin3;
    float correctionAmount = 1.0f;  // 0..1; 0 leaves the detected pitch alone
    float shiftRatio = 1.0f;        // constant transposition
    float smoothingTime = 0.005f;   // seconds, the ratio smoother's time constant
    float snapMin = 0.0f;           // semitones: closer than this to the target is left alone
    float snapMax = 8.0f;           // semitones: farther than this from every note is left alone
    float inertia = 0.2f;           // 0..1 strength of the snap hysteresis
    int32_t vocoderOffset = 0;      // handed to the phase vocoder as its analysis offset
    const bool* allowedNotes = nullptr;  // 12 pitch classes, C = 0
    const float* noteBends = nullptr;    // 12 offsets in semitones added to targets of a class
    float referenceOffset = 0.0f;   // 12 log2(reference / 440)
    float formantAmount = 0.0f;     // 0..1
    float formantShift = 0.0f;      // semitones
    bool linkChannels = true;
  };

  float sampleRate = 0.0f;
  int32_t numChannels = 0;
  int32_t maxFrames = 0;
  LarochePhaseVocoder vocoder;
  quelt::PitchShifter shifter;
  zorbel::Vec<float> ratios;  // maxFrames ratios of the current block
  // Samples seen since initialize; its parity picks the samples that recompute the ratio. 64-bit
  // so that a session of any length never overflows it.
  int64_t sampleCounter = 0;
  float heldRatio = 1.0f;
  float smoothedRatio = 1.0f;
  float smoothingCoeff = 0.0f;
  zorbel::SimpleDelay qualityDisplayDelay;
  zorbel::SimpleDelay pitchDisplayDelay;
  zorbel::SimpleDelay compensationDelay;
  orvane::IIRFilter<2> ratioFilter;  // Bessel low-pass of the ratio track, engine 1 only
  int32_t vocoderWindowLength = 0;   // 1024, 2048 or 4096
  int32_t lastSnappedNote = -1;
  int32_t holdCount = 0;  // consecutive snap decisions for lastSnappedNote
  // The note a decision is made on is not the momentary reading but an estimate of the voice's
  // note: a singer's pitch jitters from one period to the next by a few tenths of a percent (some
  // 10 to 20 cents), and a voice held 45 cents off its note would otherwise be pulled back and
  // forth between the two notes around it. `fastNote` is a one-pole over kFastPeriods periods of
  // the measured readings (those of a reading quality of at least kVoicedQuality); `slowNote` is
  // their mean since it last started, until that spans kSlowPeriods periods, then a one-pole of
  // that many periods. The slow estimate starts again from the fast one over the first
  // kOnsetPeriods of a voice (whose first readings drift while the detector finds it) and
  // whenever the two part by more than kRestartRange (the voice moved on). A reading more than
  // kOutlierRange from the fast estimate (a slip of the detector, or a jump of the voice) stays
  // out of both until it has lasted kOutlierSeconds; meanwhile, and while nothing is measured,
  // the voice is corrected from the fast estimate. Otherwise the ratio takes the voice to the
  // target from its momentary pitch, and the snap decides on the slow estimate.
  //
  // Only decisions on a voice that is being measured and has settled build the hysteresis (or
  // move it to another note): every bucket of the last kSettleBuckets (about a millisecond each)
  // has measured readings, the slow estimate spans at least kMaturePeriods periods, and the two
  // estimates lie within kSettleRange semitones of each other (a voice still gliding leaves the
  // fast one ahead of the slow one; jitter moves both alike). A voice still finding its pitch (an
  // onset, a scoop, the readings right after a dropout), or a pitch held while nothing is
  // measured, is corrected with the hysteresis as it stands. When the quality track falls below
  // kVoicedQuality (unvoiced sound, or silence for longer than a breath) the hysteresis is
  // released and the estimate starts again: the held pitch keeps its note, and the voice that
  // comes back goes to the note nearest to its estimate and is held anew once it settles and has
  // been measured for kFirstHoldPeriods periods (a note sung 45 cents off with jitter needs that
  // long before its estimate is reliably on its own side of halfway).
  //
  // The hysteresis keeps a note against a voice that bends or swings away from it; a voice that
  // settles on the other side of the held note from where it was held (each at least kCrossRange
  // semitones from it) has gone through that note to another one, as in a legato phrase, and is
  // let go: the decision is made afresh, without the hold.
  //
  // The long estimate is the mean of the measured readings, each weighted by the periods it
  // covers, since the voice came (after its first kOnsetPeriods) or since the slow estimate left
  // it by more than kLongRange (the voice went to another note). Jitter scatters the slow
  // estimate by several cents (12 periods of a voice with 1 % jitter, about 5), enough to carry a
  // note sung 40 cents off across halfway: once it spans kLongPeriods periods, the long estimate
  // decides the snap instead wherever a note is chosen without the hold's say, or before it has
  // any: while the hold is released, over the first kMaxHoldCount decisions of the hold built
  // then, and on the decisions of a voice that has not settled.
  static constexpr int kSettleBuckets = 10;
  static constexpr float kSettleRange = 0.03f;
  static constexpr float kVoicedQuality = 0.5f;
  static constexpr float kSlowPeriods = 12.0f;
  static constexpr float kFastPeriods = 3.0f;
  static constexpr float kMaturePeriods = 16.0f;
  static constexpr float kOnsetPeriods = 4.0f;
  static constexpr float kRestartRange = 0.06f;
  static constexpr float kOutlierRange = 1.0f;
  static constexpr float kOutlierSeconds = 0.02f;
  static constexpr float kFirstHoldPeriods = 64.0f;
  static constexpr float kCrossRange = 0.1f;
  static constexpr float kLongPeriods = 32.0f;
  static constexpr float kLongRange = 0.25f;
  bool settleBuckets[kSettleBuckets] = {};  // the bucket has a measured reading
  int32_t settleBucket = 0;       // the current bucket
  int32_t settleBucketLength = 1;  // samples
  int64_t settleBucketEnd = 0;     // sample count at which the current bucket ends
  bool settleWindowFull = false;   // every bucket but the current one has a measured reading
  bool holdReleased = false;       // the voice went since the hysteresis was last built
  float slowNote = 0.0f, fastNote = 0.0f;  // fractional MIDI notes
  float estimatePeriods = 0.0f;  // periods the slow estimate spans; 0 while there is none
  float voicePeriods = 0.0f;     // periods measured since the voice came
  int32_t estimateReadings = 0;  // measured decisions since the voice came (saturating)
  int32_t slowReadings = 0;      // measured decisions since the slow estimate started again
  int32_t outlierSamples = 0;    // samples the readings have been far from the estimate
  double longSum = 0.0;          // the long estimate's sum of note x periods
  double longPeriods = 0.0;      // periods the long estimate spans
  bool firstHoldYoung = false;   // the hold was built since the voice came, kMaxHoldCount decisions ago at most
  float anchorNote = 0.0f;  // the slow estimate at the last decision that built the hold
  bool anchored = false;    // anchorNote belongs to the voice sounding now
  int32_t vocoderLatency = 0;
  int32_t shifterLatency = 0;
  int32_t engineLatency = 0;
  int32_t currentCompensation = -1;
  int32_t currentEngine = -1;
  // Snap candidates of the current block: for every note n, n + reference offset + its class's
  // bend, and whether its class is allowed (all bits set) or not (0); built once per block, then
  // read by each decision four notes at a time. Three entries of padding, never allowed.
  static constexpr int kNoteTable = 128 + 3;
  float notePosition[kNoteTable] = {};
  int32_t noteAllowed[kNoteTable] = {};
  // The last scan over the table and what decided it: a decision with the same detected note,
  // bonus and held note finds the same choice. Valid only while the table stands (cleared
  // whenever it is built).
  struct ScanMemo {
    bool valid = false;
    float detectedNote = 0.0f, bonus = 0.0f;
    int32_t held = -1, choice = -1;
  } scanMemo;

  // Sizes both engines (the shifter's frame included), the ratio buffer and the delays for every
  // engine, designs the ratio filter and clears every state. may allocate
  void initialize(float sampleRate, int maxFrames, int numChannels);

  // Back to the state initialize leaves, within the sizes, tables and memory it set up: both
  // engines, the delays, the ratio track and the note decisions start afresh. [audio-thread]
  // no allocation
  void clear();

  // Corrects frames (1..maxFrames) samples of numChannels channels in place. pitchTrack (Hz) is
  // rewritten to the output pitch and, like qualityTrack, delayed to line up with the audio;
  // midiNotes holds one note per pair of samples, 0 for none. readingQuality, when not null, is
  // the quality of the detector's readings before the quality track's release (see RoughPitch):
  // only samples where it is at least kVoicedQuality count as measured; null takes qualityTrack.
  // [audio-thread] no allocation: an engine switch clears the engine it moves to and sets up the
  // delays within the sizes initialize gave them
  Result nextBuffer(float* const* channels, int frames, const Settings& settings, float* pitchTrack,
                    float* qualityTrack, const int32_t* midiNotes, const float* readingQuality = nullptr);

  // The target note (fractional MIDI note) for a detected note; updates the hysteresis.
  // [audio-thread]
  float computeSnappedNote(float detectedNote, float inertiaStep, float referenceOffset, float snapMin, float snapMax,
                           int midiNote, const bool* allowedNotes, const float* noteBends);

  // The compensation delay that gives engine e the common latency.
  int32_t compensationFor(PitchEngine engine) const;
  // The display delay of the pitch and quality tracks for engine e.
  int32_t displayDelayFor(PitchEngine engine) const;

  // Latencies at a rate, as initialize computes them.
  static int32_t vocoderWindowLengthFor(float sampleRate);
  static int32_t vocoderLatencyFor(float sampleRate);
  static int32_t shifterLatencyFor(float sampleRate);

 private:
  void buildNoteTable(float referenceOffset, const bool* allowedNotes, const float* noteBends);
  // computeSnappedNote over the table of buildNoteTable. An untrusted decision finds its target
  // with the hysteresis as it stands and leaves it so.
  // heardNote is what a decision that snaps to no note returns (the detected note itself unless
  // the decision was made on an estimate).
  float snapWithTable(float detectedNote, float inertiaStep, float referenceOffset, float snapMin, float snapMax,
                      int midiNote, const float* noteBends, bool trusted, float heardNote);
  // Moves the settle buckets on to the one that holds sample `counter` (at or past the current
  // bucket's end), emptying those it passes.
  void advanceSettleBuckets(int64_t counter);
  // The note snapWithTable chooses (-1 for none) for a detected note, a bonus for the held note
  // and snapMax, from the table.
  int scanNotes(float detectedNote, float bonus, float referenceOffset, float snapMax) const;
  // Clears the engine it moves to and sets up the display delays; allocates nothing.
  void selectEngine(PitchEngine engine);
  void runShifter(float* const* channels, int frames, const Settings& settings);
};

}  // namespace vokrin
