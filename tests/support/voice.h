#pragma once
// A singer's phrase for judging pitch correction on material closer to a voice than a steady tone:
// a source whose harmonics fall at 6 dB per octave, through the formants of a vowel that stay put
// while the pitch moves; every glottal period has its own length (jitter) and amplitude (shimmer);
// the pitch drifts slowly by a couple of cents; notes are held 20 to 46 cents off a note. Options
// add breath noise, a noise floor or breaths in the rests, consonant bursts before the notes,
// glides between notes (legato), short notes with short gaps (staccato), a slow fade-in and a
// wobble of each note about its pitch. Everything is drawn from one seed, so a phrase is the same
// on every machine; each note reports where it lies and the note nearest to what was sung, and the
// phrase where its rests lie.
#include <cstdint>
#include <string>
#include <vector>

#include "support/signals.h"

namespace zbtest {

enum class VoiceSource {
  Vowel,   // harmonics at 1/k through the vowel's formants
  Bright,  // harmonics at 1/k, no formants
  Pure,    // the fundamental alone
  // An open "ah" with a weak fundamental: harmonic k at k^-0.6 times the sum of the resonance
  // curves 1 / (1 + ((k f0 - F) / B)^2) of four formants (F = 730, 1090, 2440, 3400 Hz, B = 90,
  // 110, 170, 250 Hz). A bass's fundamental lies some 20 dB under its harmonics near 700 Hz.
  OpenAh,
  // A vowel as many voices sing it, the harmonic on its first formant well above the fundamental:
  // harmonic k at 1/k times 0.02 plus the resonance curves 1 / (1 + ((k f0 - F) / B)^2) of the
  // vowel's formants (its first three, and 3400 Hz, B = 250 Hz), weighed 1, 0.3, 0.2 and 0.1. An
  // "e" sung on B3 has its fundamental 15 dB under its second harmonic (on the 530 Hz formant), its
  // third and fourth 21 and 30 dB under it; on F3, its third harmonic stands out so.
  Resonant,
};

// VoiceSource::OpenAh's and VoiceSource::Resonant's weights of a harmonic at hz, relative to the
// 1/k of the other sources (Resonant's for a vowel).
double openAhWeight(double hz, int k);
double resonantWeight(double hz, Vowel vowel);

struct PhraseNote {
  size_t start = 0, end = 0;  // samples: the note's voice, burst and glides not included
  int note = 0;               // MIDI: the note nearest to what was sung
  double cents = 0.0;         // how far off it was sung (before the drift; with a wobble, its median)
  Vowel vowel = Vowel::A;
};

// A stretch without voice: before the first note, between two notes (with the burst before the
// second, if any) or after the last.
struct Rest {
  size_t start = 0, end = 0;  // samples
};

struct Phrase {
  std::vector<float> samples;
  std::vector<float> f0;  // Hz per sample: the source's frequency, jitter and drift included
  std::vector<PhraseNote> notes;
  std::vector<Rest> rests;  // in order; none between notes joined by a glide
};

struct SungPitch {
  int note;        // MIDI
  double cents;    // -49 .. 49
  double seconds;  // held length
  int vowel = -1;  // a Vowel for this note; -1: as PhraseOptions::vowel says
};

// What sounds before the first note (in the lead, from kBeforeStart): what the pitch detector hears
// before the voice it is to read.
enum class BeforeKind {
  None,
  // A harmonic tone or a sung note: harmonics at 1/k with soft bumps near 700 and 1200 Hz, with a
  // vibrato, and an end that may fall in pitch while it fades.
  Tone,
  Noise,  // pink noise, 100-8000 Hz
  Burst,  // white noise over the whole band: a feedback spike, a gain set wrong on a float bus
};

struct BeforeSound {
  BeforeKind kind = BeforeKind::None;
  double hz = 0.0;       // Tone: its fundamental
  double seconds = 0.0;  // its length, its fall included
  double peak = 0.5;     // its peak amplitude, 1 full scale (a burst may lie far above)
  double vibratoCents = 0.0, vibratoHz = 5.5;
  // Tone: over its last fallSeconds the pitch falls by fallCents and the level by fallDb.
  double fallCents = 0.0, fallSeconds = 0.05, fallDb = 0.0;
  double restSeconds = 0.0;  // silence (or the noise floor) between its end and the first note
};
constexpr double kBeforeStart = 0.05;  // s

struct PhraseOptions {
  double sampleRate = 48000.0;
  uint32_t seed = 1;
  int notes = 5;
  int lowestNote = 55, highestNote = 76;    // G3 .. E5
  double minCents = 20.0, maxCents = 46.0;  // drawn magnitude; the sign is drawn too
  double minSeconds = 1.0, maxSeconds = 3.0;
  double minRest = 0.2, maxRest = 0.4;          // silence between notes
  double minGlide = 0.0, maxGlide = 0.0;        // above zero: legato, notes joined by glides of this length
  double jitter = 0.0075;                       // standard deviation of the relative period deviation
  double minShimmer = 0.05, maxShimmer = 0.08;  // standard deviation of the per-period amplitude
  double driftCents = 2.0;                      // peak of the slow drift
  // Above zero: each note swings slowly about where it is sung, by a sine of this peak (cents,
  // drawn per note) at minWobbleHz..maxWobbleHz; a note then names the note nearest its median.
  double minWobble = 0.0, maxWobble = 0.0;
  double minWobbleHz = 0.3, maxWobbleHz = 3.0;
  double breathDb = 0.0;                 // above zero: band noise this far below the voice
  // Above zero: a noise floor this far below the voice under the whole phrase, rests included (a
  // room, a preamp's hiss): band noise 300-7000 Hz falling 3 dB per octave.
  double floorDb = 0.0;
  // Above zero: a breath this far below the voice fills each rest between notes (300-5000 Hz noise,
  // rising over the first fifth of the rest and falling over the last).
  double restBreathDb = 0.0;
  bool bursts = false;                   // 40-100 ms of 1.2-9 kHz noise, 3-10 dB below the voice, before each note
  double fadeIn = 0.02, fadeOut = 0.02;  // s: raised-cosine onset and release of each note
  VoiceSource source = VoiceSource::Vowel;
  int vowel = -1;  // a Vowel to keep for every note; -1 draws one per note
  double leadSeconds = 0.2, tailSeconds = 0.3;
  float peak = 0.5f;
  std::vector<SungPitch> sung;  // when given, these notes instead of drawn ones
  // A sound before the first note: the lead is then kBeforeStart, the sound and its rest. It is
  // added at its own peak after the phrase has been brought to `peak`.
  BeforeSound before;
  // Above zero: the voice (its breath and bursts with it) sung in a room whose reverberation dies
  // 60 dB in this many seconds, reverbDb below the direct sound in energy (negative: above it).
  // A feedback delay network of eight lines of 30 to 82 ms, damped above 4 kHz.
  double reverbSeconds = 0.0, reverbDb = 0.0;
  // A second take of the same line: non-zero draws the source's own variation (jitter, shimmer,
  // drift, phases of the harmonics) from this seed, the notes, rests, glides and vowels still from
  // `seed`; the source is sung detuneCents off throughout.
  uint32_t voiceSeed = 0;
  double detuneCents = 0.0;
};

Phrase singPhrase(const PhraseOptions& options);

// The kinds of material the correction is judged on, each a set of options with the seed deciding
// notes, offsets, lengths, vowels and shimmer.
struct PhraseKind {
  const char* name;
  const char* description;
  PhraseOptions (*options)(double sampleRate, uint32_t seed);
};
const std::vector<PhraseKind>& phraseKinds();
const PhraseKind* findPhraseKind(const std::string& name);

}  // namespace zbtest
