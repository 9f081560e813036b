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
#include <limits>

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
  // The note a decision is made on is not the momentary reading but an estimate of where the
  // voice sits: a singer's pitch jitters from one period to the next (some 10 to 20 cents), swings
  // in a vibrato and wanders by a few cents either way, and a voice held 45 cents off its note
  // would otherwise be pulled back and forth between the two notes around it. Three estimates
  // follow the measured readings (those of a reading quality of at least kVoicedQuality):
  //  - the fast one, a one-pole over kFastPeriods periods: where the voice is now. A reading more
  //    than kOutlierRange from it (a slip of the detector, or a jump of the voice) stays out of
  //    every estimate until it has lasted kOutlierSeconds (at once where it lies at a MIDI note
  //    pressed since, and the estimate does not: a legato step to the guide's next note); then the
  //    voice has jumped, and every estimate starts again from there. During a slip, and while
  //    nothing is measured of a voice that the quality track still holds, the voice is corrected
  //    from the fast estimate.
  //  - the medium one, a one-pole of kMediumSeconds: the voice with its vibrato mostly averaged
  //    out.
  //  - the long one, the mean of the readings (each weighted by the periods it covers) over the
  //    stretch of voice since the note began (after its first kOnsetPeriods, whose readings drift
  //    while the detector finds the voice): the note's centre, whatever the jitter, vibrato or
  //    wobble. When the medium estimate leaves it by more than kRestartRange the voice has moved
  //    (a glide, a bend, a legato step): a new stretch begins, and the long estimate starts again
  //    from the readings that follow.
  // Every decision is made on the long estimate (on the fast one over a voice's first periods). It
  // counts for the hold (builds it, or moves it to another note) only while the voice is settled:
  // the long estimate spans kMaturePeriods and the medium one lies within kSettleRange of it (a
  // voice on the move leaves the medium estimate behind it). A decision on a voice that is not
  // settled finds its target with the hold as it stands.
  //
  // The hold is the snap's hysteresis (the Inertia) with one limit: within the stretch of voice in
  // which it was chosen, a note is held against the long estimate by at most kStretchHold. That
  // estimate only grows more reliable while the voice stays put, and a note chosen early on the
  // wrong side of halfway (the first readings of a voice that wobbles slowly) is undone as it
  // does; a voice that wanders across halfway now and then moves it by a few cents at most, and
  // keeps its note. Against a voice that moves away from its note (a new stretch), the whole hold.
  // A voice whose long estimate settles on the other side of its held note from where it was held
  // (each at least kCrossRange from it) has gone through that note to another one, as in a legato
  // phrase, and is let go: the decision is made afresh, without the hold.
  //
  // A note begins when the voice comes after being gone for kNewNoteSeconds (the quality track
  // below kVoicedQuality: it lets go over some 66 ms, so a detector that loses a voice for a
  // moment leaves it there): the estimates start again from its first reading, wherever that
  // lies, and the hold is released. While the voice is gone, what sounds (a breath, a noise floor)
  // keeps the correction of the note before: the target against the estimate it was decided on,
  // not against the pitch the detector holds. Once the input has fallen to a rest (kRestDrop under
  // the note's level) and the voice has been gone for a new note's wait, that note has ended: the
  // transposition alone, so that a next note still unread keeps its own pitch rather than the
  // correction decided on another one. Before any voice, the transposition alone. A voice back
  // after a shorter gap (a dropout, the short breath between staccato notes, or kBreathSeconds with
  // nothing measured while the quality track still holds the voice) is the same note, hold and
  // all, if it comes back on the side of halfway it left, or nearest to its held note; back nearer
  // another note, it is a new note. That is known once its readings since the gap span
  // kReturnPeriods (after the first kOnsetPeriods); meanwhile the hold stands. A voice that comes
  // back from a gap more than kOutlierRange from where it was sings a new note: the hold is
  // released once that has lasted kOutlierSeconds.
  static constexpr float kVoicedQuality = 0.5f;
  static constexpr float kFastPeriods = 3.0f;
  static constexpr float kMediumSeconds = 0.08f;
  static constexpr float kOnsetPeriods = 4.0f;
  static constexpr float kRestartRange = 0.35f;
  static constexpr float kMaturePeriods = 16.0f;
  static constexpr float kSettleRange = 0.2f;
  static constexpr float kOutlierRange = 1.0f;
  static constexpr float kOutlierSeconds = 0.02f;
  static constexpr float kStretchHold = 0.05f;
  static constexpr float kCrossRange = 0.1f;
  static constexpr float kNewNoteSeconds = 0.1f;
  static constexpr float kReturnPeriods = 16.0f;
  static constexpr float kBreathSeconds = 0.04f;
  // A rest: while the voice is gone, the input falls kRestDrop (of the mean square: 20 dB) under
  // the level the note had, measured over kLevelSeconds.
  static constexpr float kRestDrop = 0.01f;
  static constexpr float kLevelSeconds = 0.01f;
  // The voice's estimates and the state of its note; clear() starts them afresh.
  struct VoiceEstimate {
    bool heard = false;          // the estimates hold a measured reading of this voice
    float periods = 0.0f;        // periods measured since the note began or the voice jumped
    float fastNote = 0.0f, mediumNote = 0.0f;  // fractional MIDI notes
    double longSum = 0.0;        // the long estimate's sum of note x periods
    double longPeriods = 0.0;    // periods it spans
    bool returning = false;      // back from a gap, not yet known to be the same note
    float returnFrom = 0.0f;     // the long estimate when it came back
    double returnPeriods = 0.0;  // periods since then
    double returnSum = 0.0, returnCounted = 0.0;  // its readings after the first kOnsetPeriods, as longSum
    int32_t goneSamples = std::numeric_limits<int32_t>::max();  // samples the voice has been gone for
    int32_t lostSamples = 0;     // samples nothing has been measured for (saturating)
    bool slipped = false;        // since then, the readings lay far from the voice for a moment
    int32_t outlierSamples = 0;  // samples the readings have lain far from the fast estimate
    int32_t stretch = 0;         // stretches of voice so far
    int32_t holdStretch = -1;    // the stretch in which the held note was chosen
    float anchorNote = 0.0f;     // the long estimate at the last decision that counted for the hold
    bool anchored = false;       // anchorNote belongs to the note held now
    int32_t guideNote = 0;       // the MIDI note held when the voice was last read where it is
    float noteLevel = 0.0f;      // the input's largest level while its note was heard
    bool rested = false;         // since the voice went, the input has fallen to a rest
    float longNote() const { return float(longSum / longPeriods); }
  } estimate;
  float mediumCoeff = 0.0f;  // the medium estimate's one-pole coefficient per decision
  // The input's level (the mean square over kLevelSeconds of the first and last channels' mean,
  // what the detector hears), which tells a rest from a voice that sounds on unread.
  float inputLevel = 0.0f;
  float levelCoeff = 0.0f;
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
  // computeSnappedNote over the table of buildNoteTable, with the hysteresis's bonus at most
  // maxBonus. An untrusted decision finds its target with the hysteresis as it stands and leaves
  // it so. heardNote is what a decision that snaps to no note returns (the detected note itself
  // unless the decision was made on an estimate).
  float snapWithTable(float detectedNote, float inertiaStep, float maxBonus, float referenceOffset, float snapMin,
                      float snapMax, int midiNote, const float* noteBends, bool trusted, float heardNote);
  // The estimates after one decision's reading (a fractional MIDI note, and its pitch in Hz),
  // measured or not, of a voice the quality track holds or not; sets whether the reading is an
  // outlier and returns whether the voice is settled. Begins notes as the voice comes and goes.
  // `guideNote` is the MIDI note held (0 for none), at `guidePosition` (a fractional MIDI note).
  bool estimateVoice(float note, float pitch, bool measured, bool voiced, float referenceOffset, float snapMax,
                     int guideNote, float guidePosition, bool& outlier);
  // Every estimate starts again, in a new stretch of voice.
  void restartEstimates();
  void releaseHold();
  // The note snapWithTable chooses (-1 for none) for a detected note, a bonus for the held note
  // and snapMax, from the table.
  int scanNotes(float detectedNote, float bonus, float referenceOffset, float snapMax) const;
  // Clears the engine it moves to and sets up the display delays; allocates nothing.
  void selectEngine(PitchEngine engine);
  void runShifter(float* const* channels, int frames, const Settings& settings);
};

}  // namespace vokrin
