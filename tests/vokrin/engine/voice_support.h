#pragma once
// Sung phrases through VokrinClient with "Hard Tune", measured note by note by the independent
// meter (zbaudio::NoteMeter): shared by the voice correction table test and vokrin-voicereport.
#include <cstdint>
#include <string>
#include <vector>

#include "notemeter.h"
#include "support/draw.h"
#include "support/voice.h"

namespace voicetest {

constexpr int kHardTune = 2;  // factory preset

// The "Pitch Engine" parameter's values (Quarn1, Vokrin3, Vokrin2) as a host's normalized 0, 0.5, 1.
double engineNormalized(int engine);

struct Case {
  const zbtest::PhraseKind* kind = nullptr;
  int engine = 1;  // the parameter's index
  int rate = 48000;
  uint32_t seed = 1;
  int channels = 1;
};

struct NoteResult {
  zbtest::PhraseNote note;
  zbaudio::NoteReading reading;
};

// How far a rest's sound (a noise floor, a breath) comes out transposed: the shift of the output's
// spectrum against the input's on a logarithmic frequency axis (the edges of a noise band), over
// the rest from 60 ms after the note before has ended (its voice has left every engine's windows)
// to 30 ms before the next one begins. A measure that does not follow a voice's harmonics: noise
// moved by a ratio moves its band by that ratio.
struct RestReading {
  zbtest::Rest rest;
  bool measured = false;  // the input holds sound through the rest, over at least a 43 ms frame
  double shift = 0.0;     // semitones, the output's spectrum against the input's
  double before = 0.0;    // semitones: the correction of the note before (0 before the first note)
};

struct CaseResult {
  std::vector<NoteResult> notes;
  std::vector<RestReading> rests;
  int frames = 0, within = 0;  // held frames over every note
  double share() const { return frames > 0 ? double(within) / frames : 0.0; }
};

// The voice through "Hard Tune" with the given engine, on every channel (a second channel is the
// voice as a second microphone takes it: 0.25 ms later, 1 dB quieter), in blocks of `block`
// frames. Returns the last channel with the plug-in's latency taken off, as long as the voice.
std::vector<float> correctVoice(const std::vector<float>& voice, int rate, int engine, int channels, int block = 512);

// The same with "MIDI In Enabled" and `note` held from the first frame, in blocks of 256 frames.
std::vector<float> correctVoiceToNote(const std::vector<float>& voice, int rate, int engine, int channels, int note);

// A MIDI note pressed (on) or released at a frame of the voice.
struct MidiEvent {
  size_t frame = 0;
  int note = 60;
  bool on = true;
};

// The voice through factory preset `preset` with "MIDI In Enabled" and the notes played as
// `events` say (in order of frame), in blocks of 256 frames; otherwise as correctVoice.
std::vector<float> correctVoiceToNotes(const std::vector<float>& voice, int rate, int engine, int channels,
                                       const std::vector<MidiEvent>& events, int preset = kHardTune);

// The MIDI notes of a singer's guide track for a phrase: each note pressed where it begins (the
// first from the first frame) and released where it ends or its glide to the next begins.
std::vector<MidiEvent> guideNotes(const zbtest::Phrase& phrase);

// How soon a voice brought to a new MIDI note at `from` (where the glide to it ends, or a legato
// step's note is pressed) sits on it: the note meter over 50 ms frames, a frame every 5 ms from
// `from` on, the pitch taken at the note's harmonic nearest to it (as readNoteOctave); the time
// from `from` to the first frame from which every frame for kSettleHold is within 10 cents (that
// frame starting up to `from` + 0.3 s; frames up to `to`). The 0.3 s (or the span to `to`) if none
// is. (Where the voice itself moves off the note later, in its own vibrato or a dip, the output
// follows it as it should: the step had landed.)
constexpr double kSettleHold = 0.1;  // s
double stepSettleSeconds(const std::vector<float>& output, size_t from, size_t to, int rate, int note);

// How a voice brought to a MIDI note sits on it, in its octave, over [from, to) of the output:
// - the note meter's pitch every 10 ms, taken at the harmonic of the note nearest to it (the meter
//   locks on a voice's second or third harmonic where that stands well above the fundamental): the
//   median cents and the share of frames within 10 cents;
// - the output's spectrum about the note's harmonics (up to 2.5 kHz): belowDb, the power half and a
//   third of the way between them (a voice an octave or a twelfth below the note), and oddDb, the
//   power at its odd harmonics (a voice an octave above has none), each against the power at all;
//   and worstOddDb, oddDb of the frame that has least at the odd harmonics (a voice an octave above
//   for a moment).
struct NoteOctave {
  double medianCents = 0.0, share = 0.0, belowDb = 0.0, oddDb = 0.0, worstOddDb = 0.0;
  // The share of frames whose pitch, as the meter reads it, lies 600 cents or more from the note
  // (an octave or a twelfth off, or the meter on a harmonic).
  double offShare = 0.0;
  std::vector<bool> within;  // per frame (10 ms apart): read within 10 cents of the note
};
// `note` may be fractional: a voice's own pitch, to measure an input as an output is measured.
NoteOctave readNoteOctave(const std::vector<float>& output, size_t from, size_t to, int rate, double note);
// Of the frames in which `input` is read within 10 cents of its pitch, the share in which `output`
// (read over the same span) is read within 10 cents of its note; `output`'s own share where there
// are none.
double shareWhereTheInputIsRead(const NoteOctave& output, const NoteOctave& input);

// Every note and rest of the phrase read on `output` (lined up with the phrase).
CaseResult measurePhrase(const zbtest::Phrase& phrase, const std::vector<float>& output, int rate);

// The rests alone.
std::vector<RestReading> readRests(const zbtest::Phrase& phrase, const std::vector<float>& output, int rate);

// How the pitch detector alone reads the voice (the engine's detector on the plug-in's mono mix of
// `channels` channels as correctVoice makes them), every millisecond of each note's held part,
// against the sung pitch (the source's frequency over the 10 ms before): within 20 cents, an
// octave or two off (100 cents about 1200 or 2400, up or down), a twelfth off (about 1902), or
// otherwise; and the
// median of the frames read (add pools the counts alone).
struct DetectorReading {
  int frames = 0, within = 0, octave = 0, twelfth = 0;
  double medianCents = 0.0;  // of the frames read, signed
  void add(const DetectorReading& other) {
    frames += other.frames;
    within += other.within;
    octave += other.octave;
    twelfth += other.twelfth;
  }
};
DetectorReading readDetector(const zbtest::Phrase& phrase, int rate, int engine, int channels, int block = 512);
// The same note by note.
std::vector<DetectorReading> readDetectorByNote(const zbtest::Phrase& phrase, int rate, int engine, int channels,
                                                int block = 512);

zbtest::Phrase phraseOf(const Case& c);
// The reports' own stream of draws, apart from the voice generator's.
zbtest::Draw reportDraw(uint64_t seed);
// A phrase of vokrin-octavereport's kind `kind` (0 clean, 1 rough, 2 breathy, 3 reverberant,
// 4 doubled, 5 bleed), `seed`: its notes, and the samples with whatever the kind adds under them.
zbtest::Phrase octavePhrase(int kind, int rate, uint32_t seed);
CaseResult runCase(const Case& c);

// The reports' command lines: "a,b,c" split at the commas (empty parts dropped), and seeds given
// as "1,4,7" or "1-5" or a mix.
std::vector<std::string> split(const std::string& s);
std::vector<uint32_t> seedsOf(const std::string& s);
// The value at fraction p (0..1) of the sorted values, by the nearest rank (0 for none).
double percentile(std::vector<double> v, double p);

}  // namespace voicetest
