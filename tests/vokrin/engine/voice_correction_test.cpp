// Sung phrases through "Hard Tune" land on the note nearest to what was sung: voices with natural
// jitter and shimmer, breath noise, low and high voices, glides, short notes with short gaps,
// consonant bursts and notes that wobble across halfway to the next note, each with two seeds a
// rate on the tracking engines (Quarn1, Vokrin3) at 44.1 and 48 kHz, mono and stereo; steady low
// notes from silence; and tones fading in just short of halfway between two notes, on all three
// engines. The output is judged by the note meter, an estimator of its own, over each note's held
// part (150 ms after its start to 50 ms before its end). What sounds in the rests (a noise floor,
// a breath) passes with the correction of the note before at most, and a note after a noisy rest
// begins as soon as after a silent one. A note after another sound (a high tone or note, a burst
// far above full scale, loud noise, a low note), generated or recorded, lands within 0.3 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "voice_support.h"
#include "wav.h"

using voicetest::Case;
using voicetest::CaseResult;

namespace {

const char* const kEngineNames[3] = {"Quarn1 (0)", "Vokrin3 (0.5)", "Vokrin2 (1.0)"};

struct KindLimit {
  const char* kind;
  double share;  // of held frames within 10 cents of the note, over the phrase
  bool medians;  // and every note's median within 5 cents
  // Instead, a voice that wobbles across halfway between two notes: the share over all the kind's
  // phrases, no flip (the output leaving the note it was on for the neighbour) on a note sung up to
  // 40 cents off, and flips on at most 1 in 20 notes sung 40 to 48 cents off.
  bool wobbles = false;
};

const KindLimit kKindLimits[] = {
    {"jitter", 0.90, true},    {"jitter1", 0.75, false},      {"breath30", 0.90, true},        {"breath20", 0.85, true},
    {"breath10", 0.60, false}, {"low", 0.90, false},          {"legato", 0.90, true},          {"staccato", 0.88, true},
    {"burst", 0.90, true},     {"sweep0", 0.90, true},        {"sweep05", 0.90, true},         {"sweep1", 0.75, false},
    {"high", 0.95, true},      {"wobble", 0.92, false, true}, {"wobble20", 0.90, false, true},
};

std::string notesOf(const CaseResult& r) {
  std::string s;
  char line[160];
  for (const voicetest::NoteResult& n : r.notes) {
    std::snprintf(line, sizeof line,
                  "\n  note %d sung %+.1f cents: %3.0f %% within, median %+.1f cents, settled in %.0f ms", n.note.note,
                  n.note.cents, 100.0 * n.reading.share, n.reading.medianCents, 1000.0 * n.reading.settleSeconds);
    s += line;
  }
  return s;
}

class SungPhrase : public testing::TestWithParam<KindLimit> {};

TEST_P(SungPhrase, LandsOnTheNearestNotes) {
  const KindLimit& limit = GetParam();
  const zbtest::PhraseKind* kind = zbtest::findPhraseKind(limit.kind);
  ASSERT_NE(kind, nullptr);
  std::vector<Case> cases;  // those of one phrase next to each other, engine by engine
#if defined(ZB_ASAN)
  // Some ten times slower under the sanitizers: one phrase per kind, engine and rate by turns.
  // Engine, rate, seed and channels by turns, chosen from the kind's name.
  const int turn = int(limit.kind[0]) + int(limit.kind[1]);
  cases.push_back({kind, turn % 2, turn / 2 % 2 ? 48000 : 44100, uint32_t(1 + turn % 4), 1 + turn / 4 % 2});
#else
  for (int rate : {44100, 48000}) {
    for (uint32_t seed : {1u, 2u}) {
      for (int engine : {0, 1}) {
        // Other phrases at each rate; mono and stereo by turns.
        cases.push_back({kind, engine, rate, rate == 44100 ? seed : seed + 2, 1 + int((seed + uint32_t(engine)) % 2)});
      }
    }
  }
#endif
  zbtest::Phrase phrase;
  int frames = 0, within = 0, nearHalfway = 0, nearHalfwayFlips = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (i == 0 || c.seed != cases[i - 1].seed || c.rate != cases[i - 1].rate) phrase = voicetest::phraseOf(c);
    const CaseResult r =
        voicetest::measurePhrase(phrase, voicetest::correctVoice(phrase.samples, c.rate, c.engine, c.channels), c.rate);
    SCOPED_TRACE(testing::Message() << kind->name << " (" << kind->description << "), " << kEngineNames[c.engine]
                                    << ", " << c.rate << " Hz, seed " << c.seed << ", " << c.channels << " channel(s)");
    if (limit.wobbles) {
      frames += r.frames;
      within += r.within;
      for (const voicetest::NoteResult& n : r.notes) {
        if (std::fabs(n.note.cents) <= 40.0) {
          EXPECT_FALSE(n.reading.flipped)
              << "note " << n.note.note << " sung " << n.note.cents << " cents flipped" << notesOf(r);
        } else {
          ++nearHalfway;
          nearHalfwayFlips += n.reading.flipped ? 1 : 0;
        }
      }
      continue;
    }
    EXPECT_GE(r.share(), limit.share) << 100.0 * r.share() << " % within 10 cents" << notesOf(r);
    if (!limit.medians) continue;
    for (const voicetest::NoteResult& n : r.notes) {
      EXPECT_LE(std::fabs(n.reading.medianCents), 5.0)
          << "note " << n.note.note << " sung " << n.note.cents << " cents: median " << n.reading.medianCents
          << " cents, " << 100.0 * n.reading.share << " % within";
    }
  }
  if (limit.wobbles) {
    EXPECT_GE(within, limit.share * frames) << 100.0 * within / std::max(frames, 1) << " % within 10 cents";
    EXPECT_LE(20 * nearHalfwayFlips, nearHalfway)
        << nearHalfwayFlips << " of " << nearHalfway << " notes sung 40 to 48 cents off flipped";
  }
}

// Short notes with short rests: the note after a rest is sung afresh. The vowel's ringing through a
// rest (once read as a voice at its first formant's pitch) neither starts the next note's estimate
// nor keeps the note before held: two phrases where a note came out a semitone off for its whole
// length.
TEST(StaccatoPhrase, EveryNoteAfterARestLandsOnItsNote) {
  std::vector<Case> cases;
  const zbtest::PhraseKind* kind = zbtest::findPhraseKind("staccato");
#if defined(ZB_ASAN)
  cases.push_back({kind, 0, 44100, 63u, 1});
#else
  for (uint32_t seed : {57u, 63u}) {
    for (int rate : {44100, 48000}) {
      for (int engine : {0, 1}) cases.push_back({kind, engine, rate, seed, 1});
    }
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << kEngineNames[c.engine] << ", " << c.rate << " Hz, seed " << c.seed);
    const CaseResult r = voicetest::runCase(c);
    for (const voicetest::NoteResult& n : r.notes) {
      EXPECT_LE(std::fabs(n.reading.medianCents), 5.0)
          << "note " << n.note.note << " sung " << n.note.cents << " cents" << notesOf(r);
    }
  }
}

// What sounds between the notes (a noise floor 10 to 30 dB under the voice, a breath filling the
// rest, seconds of noise before the first note) is not the voice: it passes with the correction of
// the note before at most (nothing before the first), on every engine, at 44.1 to 96 kHz, mono and
// stereo. Measured as the shift of the noise band's spectrum, which follows no harmonics. (A pitch
// read in the noise, or held from the note's fading end, was what the note's correction was
// measured against: the noise came out up to an octave and a half off.)
TEST(RestsBetweenNotes, PassWithTheCorrectionOfTheNoteBeforeAtMost) {
  struct RestCase {
    const char* kind;
    int engine;
    int rate;
    int channels;
    uint32_t seed;
  };
#if defined(ZB_ASAN)
  const RestCase cases[] = {{"floor20", 0, 48000, 1, 1}, {"restbreath", 1, 44100, 2, 2}};
#else
  const RestCase cases[] = {
      {"floor10", 0, 44100, 1, 1},    {"floor20", 1, 48000, 2, 2},    {"floor30", 2, 96000, 1, 3},
      {"restbreath", 0, 96000, 2, 4}, {"restbreath", 1, 44100, 1, 5}, {"restbreath", 2, 48000, 1, 6},
      {"floorlead", 0, 48000, 1, 7},  {"floorlead", 2, 44100, 2, 8},  {"floorvowel", 1, 96000, 1, 9},
  };
#endif
  for (const RestCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << ", " << kEngineNames[c.engine] << ", " << c.rate << " Hz, "
                                    << c.channels << " channel(s), seed " << c.seed);
    const zbtest::Phrase phrase = zbtest::singPhrase(zbtest::findPhraseKind(c.kind)->options(c.rate, c.seed));
    const std::vector<voicetest::RestReading> rests =
        voicetest::readRests(phrase, voicetest::correctVoice(phrase.samples, c.rate, c.engine, c.channels), c.rate);
    int measured = 0;
    for (const voicetest::RestReading& r : rests) {
      if (!r.measured) continue;
      ++measured;
      EXPECT_LE(std::fabs(r.shift), std::fabs(r.before) + 0.25)
          << "rest " << double(r.rest.start) / c.rate << " to " << double(r.rest.end) / c.rate << " s moved " << r.shift
          << " semitones; the note before was corrected by " << r.before;
    }
    EXPECT_GE(measured, 3);
  }
}

// A note after a rest filled with noise begins from its own pitch, as soon as it does after a
// silent rest: the same phrases, with and without a noise floor 20 dB under the voice. (Through
// the noise, the pitch detector's band-pass was moved by the noise and slid down an octave every
// 40 ms; the next note, a G5, was then read at a subharmonic for a fifth of a second.) Quarn1 and
// Vokrin3; Vokrin2 is not made to correct voices from G5 up.
TEST(NoteAfterARest, BeginsAsSoonAsAfterASilentRest) {
  struct OnsetCase {
    uint32_t seed;
    int rate;
    int engine;
  };
#if defined(ZB_ASAN)
  const OnsetCase cases[] = {{10, 48000, 0}};
#else
  const OnsetCase cases[] = {{10, 44100, 0}, {10, 48000, 1}, {10, 96000, 0}, {14, 44100, 1}, {14, 48000, 0}};
#endif
  for (const OnsetCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.rate << " Hz, " << kEngineNames[c.engine]);
    zbtest::PhraseOptions o = zbtest::findPhraseKind("floorvowel")->options(c.rate, c.seed);
    const zbtest::Phrase noisy = zbtest::singPhrase(o);
    o.floorDb = 0.0;
    const zbtest::Phrase silent = zbtest::singPhrase(o);
    const CaseResult afterNoise =
        voicetest::measurePhrase(noisy, voicetest::correctVoice(noisy.samples, c.rate, c.engine, 1), c.rate);
    const CaseResult afterSilence =
        voicetest::measurePhrase(silent, voicetest::correctVoice(silent.samples, c.rate, c.engine, 1), c.rate);
    for (size_t k = 1; k < afterNoise.notes.size(); ++k) {
      const zbaudio::NoteReading& n = afterNoise.notes[k].reading;
      const zbaudio::NoteReading& s = afterSilence.notes[k].reading;
      SCOPED_TRACE(testing::Message() << "note " << afterNoise.notes[k].note.note << " sung "
                                      << afterNoise.notes[k].note.cents << " cents");
      EXPECT_LE(n.settleSeconds, s.settleSeconds + 0.05) << "after silence " << 1000 * s.settleSeconds << " ms";
      EXPECT_LE(std::fabs(n.medianCents), 5.0);
    }
  }
}

// Whatever sounded before, the voice that sounds now is read: a note from E2 to A5 sung 35 to 42
// cents off lands within 10 cents within 0.3 s of its start (of the end of a burst), after a
// steady tone of 1 to 3 kHz, a high note with a vibrato or a falling end, bursts up to a million
// times full scale, loud noise or a low note, with a rest or none, at 16 to 192 kHz, on each
// engine (Vokrin2 over A2 to G5), mono and stereo. (What the sound left in the pitch detector held
// it off the voice: a band-pass tuned to a 1.5 kHz tone let a low voice's fundamental through no
// more, for good; the level and thresholds of a burst held every pulse of the voice under them
// for seconds.)
TEST(NoteAfterAnotherSound, LandsWithinThreeTenthsOfASecond) {
  using zbtest::BeforeKind;
  using zbtest::BeforeSound;
  auto tone = [](double hz, double seconds, double rest) {
    BeforeSound b;
    b.kind = BeforeKind::Tone;
    b.hz = hz;
    b.seconds = seconds;
    b.restSeconds = rest;
    return b;
  };
  auto sung = [&](double hz, double seconds, double rest, double fallCents) {
    BeforeSound b = tone(hz, seconds, rest);
    b.vibratoCents = 50.0;
    b.fallCents = fallCents;
    b.fallSeconds = 0.05;
    b.fallDb = 30.0;
    return b;
  };
  auto noise = [](BeforeKind kind, double peak, double seconds) {
    BeforeSound b;
    b.kind = kind;
    b.peak = peak;
    b.seconds = seconds;
    return b;
  };
  struct AfterCase {
    const char* before;
    BeforeSound sound;
    int note;
    double cents;
    zbtest::VoiceSource source;
    int rate, engine, channels;
  };
  using zbtest::VoiceSource;
  const AfterCase cases[] = {
      {"a 1.5 kHz tone", tone(1500.0, 1.0, 0.0), 51, 40, VoiceSource::Pure, 48000, 1, 1},
      {"a sung C6 with a vibrato, then 0.5 s of silence", sung(1046.5, 0.5, 0.5, 0.0), 50, 40, VoiceSource::Pure, 44100,
       0, 1},
      {"a 1.2 kHz tone", tone(1200.0, 0.8, 0.0), 40, 38, VoiceSource::Bright, 16000, 0, 2},
      {"an E5 whose end falls 300 cents, then 0.7 s of silence", sung(673.9, 0.9, 0.7, 300.0), 45, 35,
       VoiceSource::Vowel, 48000, 1, 2},
      {"a B5 whose end falls 200 cents", sung(988.0, 0.6, 0.0, 200.0), 58, 42, VoiceSource::Vowel, 96000, 0, 1},
      {"a 3 kHz tone", tone(3000.0, 0.6, 0.1), 81, -36, VoiceSource::Vowel, 48000, 1, 1},
      {"a burst at 100 times full scale", noise(BeforeKind::Burst, 100.0, 0.1), 57, 38, VoiceSource::Vowel, 44100, 2,
       1},
      {"a burst at 10,000 times full scale", noise(BeforeKind::Burst, 1e4, 0.1), 67, -40, VoiceSource::Vowel, 96000, 0,
       2},
      {"a burst at 1,000,000 times full scale", noise(BeforeKind::Burst, 1e6, 0.1), 60, 37, VoiceSource::Vowel, 192000,
       1, 1},
      {"a burst at 1,000,000 times full scale", noise(BeforeKind::Burst, 1e6, 0.05), 64, -39, VoiceSource::Vowel, 22050,
       2, 1},
      {"loud pink noise", noise(BeforeKind::Noise, 1.0, 0.5), 66, -38, VoiceSource::Vowel, 44100, 1, 1},
      {"a sung E2", sung(82.4, 0.6, 0.2, 0.0), 81, 36, VoiceSource::Vowel, 48000, 0, 1},
  };
  for (const AfterCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << ", then " << c.note << (c.cents > 0 ? "+" : "") << c.cents
                                    << " cents, " << kEngineNames[c.engine] << ", " << c.rate << " Hz, " << c.channels
                                    << " channel(s)");
    zbtest::PhraseOptions o;
    o.sampleRate = c.rate;
    o.jitter = 0.005;
    o.source = c.source;
    o.vowel = int(zbtest::Vowel::A);
    o.peak = 0.25f;
    o.sung = {{c.note, c.cents, 1.5}};
    o.before = c.sound;
    const zbtest::Phrase p = zbtest::singPhrase(o);
    const CaseResult r =
        voicetest::measurePhrase(p, voicetest::correctVoice(p.samples, c.rate, c.engine, c.channels), c.rate);
    const zbaudio::NoteReading& n = r.notes[0].reading;
    EXPECT_LE(n.settleSeconds, 0.3) << 100.0 * n.share << " % within 10 cents, median " << n.medianCents;
    EXPECT_LE(std::fabs(n.medianCents), 5.0);
  }
}

// A note after another sound that the estimators, tuned to it by the search, do not vote on at
// first is read where the search found it until a vote comes (the tracking engines). A B2 "ah" 42
// cents sharp after a steady tone (the voice report's "aftertone", seed 1) settled in 0.19 to
// 0.2 s; it settles within 0.1 s. A reverberant D3 0.19 s after a B2 (the octave report's
// reverberant phrase, seed 10: the room's tail dying in 2.7 s, 2.2 dB under the voice), the MIDI
// notes held: the B2's tail rang on 24 Hz from the D3 through the band-pass, the search tuned it
// to the D3 0.12 s in, and no vote came for 0.17 s more; the B2's reading was held for most of the
// note, which came out 290 cents sharp. It comes out on its note (read from 0.3 s in still).
TEST(NoteAfterAnotherSound, AVoiceTheSearchFindsIsReadUntilAVoteComes) {
  for (int rate : {44100, 48000}) {
    for (int engine : {0, 1}) {
      SCOPED_TRACE(testing::Message() << kEngineNames[engine] << ", " << rate << " Hz");
      const zbtest::Phrase tone = voicetest::phraseOf({zbtest::findPhraseKind("aftertone"), engine, rate, 1, 1});
      const CaseResult after = voicetest::measurePhrase(tone, voicetest::correctVoice(tone.samples, rate, engine, 1), rate);
      EXPECT_LE(after.notes.back().reading.settleSeconds, 0.1) << "the B2 after a tone";

      const zbtest::Phrase p = voicetest::octavePhrase(3, rate, 10);  // reverberant
      ASSERT_EQ(p.notes.size(), 6u);
      const zbtest::PhraseNote& n = p.notes[4];
      ASSERT_EQ(n.note, 50);
      const std::vector<float> out = voicetest::correctVoiceToNotes(p.samples, rate, engine, 1, voicetest::guideNotes(p));
      const voicetest::NoteOctave r =
          voicetest::readNoteOctave(out, n.start + size_t(0.15 * rate), n.end - size_t(0.05 * rate), rate, n.note);
      EXPECT_LE(std::fabs(r.medianCents), 10.0) << "the reverberant D3 after a B2, " << 100.0 * r.share << " % within";
    }
  }
}

// Three recordings of a note after something else, made by a generator outside the project: an
// A2 35 cents sharp after an E5 whose end fell 300 cents while it faded, and 0.7 s of silence
// (the A2 came out 84 cents sharp for its whole length); a reverberant D#5 45 cents sharp after a
// breath floor 50 dB under it, whose first votes fall on a multiple of its period (left 45 cents
// sharp for a second); a breathy G#5 25 cents sharp 0.2 s after a C5 25 cents flat, whose votes
// fall on a third of its pitch (it took the C5's correction, 50 cents sharp throughout). Each
// lands; the G#5, which repeats itself over three periods about as well as over one (the meter
// reads a third or a half of its pitch in one frame of seven), at least keeps to its note rather
// than to the C5's correction.
TEST(NoteAfterAnotherSound, RecordedNotesLand) {
  struct Recording {
    const char* file;
    double from, to;  // s: the note
    int note;
    int engines;  // the first 1, 2 or 3 engines
    double settle, median, share;
  };
  const Recording recordings[] = {
      {"a2-after-falling-e5-48k.wav", 1.95, 2.85, 45, 3, 0.3, 5.0, 0.9},
      {"reverb-after-roomtone-44k.wav", 0.30, 1.80, 75, 3, 0.3, 5.0, 0.9},
      {"breathy-gs5-after-c5-44k.wav", 1.73, 3.09, 80, 2, 10.0, 10.0, 0.3},
  };
  for (const Recording& c : recordings) {
    zbaudio::Wav w;
    std::string error;
    ASSERT_TRUE(zbaudio::readWav(std::string(VOKRIN_VOICES_DIR) + "/" + c.file, w, error)) << error;
    ASSERT_EQ(w.channels, 1);
    for (int engine = 0; engine < c.engines; ++engine) {
      SCOPED_TRACE(testing::Message() << c.file << ", " << kEngineNames[engine]);
      const std::vector<float> out = voicetest::correctVoice(w.samples, w.sampleRate, engine, 1);
      zbaudio::NoteMeter meter(w.sampleRate);
      const zbaudio::NoteReading r = zbaudio::readNote(
          meter, out.data(), out.size(), {size_t(c.from * w.sampleRate), size_t(c.to * w.sampleRate), c.note});
      EXPECT_LE(r.settleSeconds, c.settle);
      EXPECT_LE(std::fabs(r.medianCents), c.median);
      EXPECT_GE(r.share, c.share);
    }
  }
}

// With a MIDI note held, the voice lands on that note in its octave: the meter's pitch (taken at
// the note's harmonic nearest to it) within 10 cents, in `share` of the frames at least; no power
// half or a third of the way between the note's harmonics (a voice an octave or a twelfth below
// it), its odd harmonics there (an octave above has none). Where `input` is given (the same
// measure of the voice as sung, about its own pitch), a voice whose roughness, breath or room
// fills the spectrum between its harmonics may hold 3 dB more there than the input does, and its
// odd harmonics may lie 10 dB further down than the input's; and in no 0.1 s frame may they lie
// more than 10 dB further down than in the input's weakest.
void expectOnTheNoteInItsOctave(const voicetest::NoteOctave& r, const voicetest::NoteOctave* input = nullptr,
                                double share = 0.8) {
  const double below = input ? std::max(-17.0, input->belowDb + 3.0) : -17.0;
  const double odd = input ? std::min(-25.0, input->oddDb - 10.0) : -25.0;
  EXPECT_LE(std::fabs(r.medianCents), 10.0) << 100.0 * r.share << " % within 10 cents";
  EXPECT_GE(r.share, share) << "median " << r.medianCents << " cents";
  EXPECT_LE(r.belowDb, below) << "the voice lies an octave or a twelfth below the note";
  EXPECT_GE(r.oddDb, odd) << "the voice lies an octave above the note";
  if (input) {
    EXPECT_GE(r.worstOddDb, input->worstOddDb - 10.0) << "the voice lies an octave above the note for a moment";
  }
}

enum class Before { Nothing, HighNote, Tone, Noise, KiloTone };
const char* const kBefore[] = {"nothing", "an A4 on \"o\"", "a 1.5 kHz tone", "loud noise", "a loud 1 kHz tone"};
const char* const kVowels[] = {"a", "e", "i", "o", "u"};

// How the voice of a row of the table is sung.
enum class Voice {
  Clean,
  Rough,        // jitter `amount` %, shimmer 15-20 % (about 1.5 dB)
  Breathy,      // breath noise `amount` dB below the voice
  Reverberant,  // in a room whose reverberation dies 60 dB in `amount` s, 3 dB below the direct sound
  Legato,       // the note reached by a glide of 60-120 ms from a note `amount` semitones away (0.6 s)
};
const char* const kVoices[] = {"", "rough ", "breathy ", "reverberant ", "legato "};

struct HeldRow {
  zbtest::Vowel vowel;
  zbtest::VoiceSource source;
  int note;
  double cents;
  Before before;
  int rate, engine, channels;
  uint32_t seed;
  Voice voice = Voice::Clean;
  double amount = 0.0;
  double share = 0.8;  // of the held frames within 10 cents of the note at least (rough voices: none)
};

std::string describe(const HeldRow& c) {
  std::ostringstream s;
  s << kVoices[int(c.voice)] << kVowels[int(c.vowel)]
    << (c.source == zbtest::VoiceSource::Resonant ? " (its first formant's harmonic strong)" : "") << " on note "
    << c.note << (c.cents >= 0 ? " +" : " ") << c.cents << " cents";
  switch (c.voice) {
    case Voice::Clean:
      break;
    case Voice::Rough:
      s << " (jitter " << c.amount << " %)";
      break;
    case Voice::Breathy:
      s << " (breath " << c.amount << " dB below)";
      break;
    case Voice::Reverberant:
      s << " (RT60 " << c.amount << " s)";
      break;
    case Voice::Legato:
      s << " (a step of " << c.amount << " semitones)";
      break;
  }
  s << " after " << kBefore[int(c.before)] << ", " << kEngineNames[c.engine] << ", " << c.rate << " Hz, " << c.channels
    << " channel(s), seed " << c.seed;
  return s.str();
}

zbtest::PhraseOptions heldOptions(const HeldRow& c) {
  using zbtest::Vowel;
  zbtest::PhraseOptions o;
  o.sampleRate = c.rate;
  o.seed = c.seed;
  o.source = c.source;
  o.vowel = int(c.vowel);
  o.sung = {{c.note, c.cents, 1.5}};
  switch (c.before) {
    case Before::Nothing:
      break;
    case Before::HighNote:
      o.vowel = -1;
      o.sung = {{69, 29.0, 1.0, int(Vowel::O)}, {c.note, c.cents, 1.2, int(c.vowel)}};
      o.minRest = o.maxRest = 0.15;
      break;
    case Before::Tone:
    case Before::KiloTone:
      o.before.kind = zbtest::BeforeKind::Tone;
      o.before.hz = c.before == Before::Tone ? 1500.0 : 1000.0;
      o.before.seconds = 1.0;
      o.before.peak = 0.5;
      break;
    case Before::Noise:
      o.before.kind = zbtest::BeforeKind::Noise;
      o.before.seconds = 0.5;
      o.before.peak = 0.7;
      break;
  }
  switch (c.voice) {
    case Voice::Clean:
      break;
    case Voice::Rough:
      o.jitter = c.amount / 100.0;
      o.minShimmer = 0.15;
      o.maxShimmer = 0.2;
      break;
    case Voice::Breathy:
      o.breathDb = c.amount;
      break;
    case Voice::Reverberant:
      o.reverbSeconds = c.amount;
      o.reverbDb = 3.0;
      break;
    case Voice::Legato:
      // From a note sung up to 40 cents off in a vowel of its own.
      o.vowel = -1;
      o.sung = {{c.note - int(c.amount), double(int(c.seed * 37 % 81) - 40), 0.6, int(c.seed % 5)},
                {c.note, c.cents, 0.9, int(c.vowel)}};
      o.minGlide = 0.06;
      o.maxGlide = 0.12;
      break;
  }
  return o;
}

// What a row's phrase gives through "Hard Tune" with its notes played on MIDI as a guide track
// does (the row's note held from the first frame, a legato step's note pressed where its glide
// ends): the last note's held part (150 ms in to 50 ms before its end) on the note; for a legato
// step, how soon the output sits on the new note (stepSettleSeconds) and its octave over the 150 ms
// from 40 ms after the glide's end; and the pitch detector alone on the phrase.
struct HeldFigures {
  voicetest::NoteOctave held, start, input;
  bool misread = false;  // the meter reads the voice as sung an octave low
  double settle = 0.0;
  voicetest::DetectorReading detector;
};

HeldFigures measureHeldRow(const HeldRow& c) {
  const zbtest::Phrase p = zbtest::singPhrase(heldOptions(c));
  const zbtest::PhraseNote& n = p.notes.back();
  std::vector<voicetest::MidiEvent> events = {{0, c.note, true}};
  if (c.voice == Voice::Legato) events = voicetest::guideNotes(p);
  const std::vector<float> out = voicetest::correctVoiceToNotes(p.samples, c.rate, c.engine, c.channels, events);
  HeldFigures f;
  f.held =
      voicetest::readNoteOctave(out, n.start + size_t(0.15 * c.rate), n.end - size_t(0.05 * c.rate), c.rate, c.note);
  if (c.voice == Voice::Legato) {
    f.settle = voicetest::stepSettleSeconds(out, n.start, n.end - size_t(0.05 * c.rate), c.rate, c.note);
    f.start = voicetest::readNoteOctave(out, n.start + size_t(0.04 * c.rate), n.start + size_t(0.19 * c.rate), c.rate,
                                        c.note);
  }
  f.input = voicetest::readNoteOctave(p.samples, n.start + size_t(0.15 * c.rate), n.end - size_t(0.05 * c.rate), c.rate,
                                      c.note + c.cents / 100.0);
  // Where the meter reads the voice as sung an octave low itself (an "i" on C5 or D#5 whose first
  // formant, rough or reverberant, rings at about half its pitch: it repeats itself better over
  // twice its period), its pitch, and the output's, are read about the octave below, where the
  // meter's harmonic nearest the pitch takes in both: the output's octave is what its spectrum
  // shows (belowDb, oddDb).
  f.misread = f.input.medianCents <= -600.0;
  if (f.misread) {
    const auto aboutTheOctaveBelow = [&](voicetest::NoteOctave& o, const std::vector<float>& x, double note) {
      const voicetest::NoteOctave below = voicetest::readNoteOctave(x, n.start + size_t(0.15 * c.rate),
                                                                    n.end - size_t(0.05 * c.rate), c.rate, note - 12.0);
      o.medianCents = below.medianCents;
      o.share = below.share;
    };
    aboutTheOctaveBelow(f.held, out, c.note);
    aboutTheOctaveBelow(f.input, p.samples, c.note + c.cents / 100.0);
  }
  f.detector = voicetest::readDetector(p, c.rate, c.engine, c.channels);
  return f;
}

void expectHeldRow(const HeldRow& c) {
  SCOPED_TRACE(describe(c));
  const HeldFigures f = measureHeldRow(c);
  // A rough voice's own jitter moves its pitch by more than 10 cents from one frame to the next,
  // whatever the correction does: its median is asserted, not the share. Nor is the output judged
  // in the frames in which the meter does not read the voice as sung within 10 cents of its own
  // pitch: the share is of the others (under the A4's reverberation the meter reads a D#4 an octave
  // low, at the period the two share, over the first quarter of a second of its held part, the
  // output as much as the input; where the output was asked as large a share of every frame as the
  // input gave, a frame read by chance in that stretch decided). Nor is a share asked of a voice
  // the meter reads an octave low: over twice the period it follows the formant's ringing as much
  // as the voice, and the correction moves the one and not the other (a reverberant "i" on C5 as
  // sung reads 98 % of its frames within 10 cents so, median +0.8 cents; corrected 37 cents up,
  // 60 %, median +8).
  const bool medianOnly = c.voice == Voice::Rough || f.misread;
  voicetest::NoteOctave held = f.held;
  held.share = voicetest::shareWhereTheInputIsRead(f.held, f.input);
  expectOnTheNoteInItsOctave(held, &f.input, medianOnly ? 0.0 : c.share);
  if (c.voice == Voice::Legato) {
    SCOPED_TRACE("the step");
    EXPECT_LE(f.settle, 0.04) << "on the new note " << 1000.0 * f.settle << " ms after the glide's end";
    EXPECT_LE(f.start.belowDb, std::max(-17.0, f.input.belowDb + 3.0))
        << "the new note lies an octave or a twelfth below it at first";
    EXPECT_GE(f.start.oddDb, std::min(-25.0, f.input.oddDb - 10.0)) << "the new note lies an octave above it at first";
  }
  const voicetest::DetectorReading& d = f.detector;
  EXPECT_LE(100 * (d.octave + d.twelfth), d.frames)
      << "readings an octave off: " << d.octave << ", a twelfth off: " << d.twelfth << " of " << d.frames;
  EXPECT_LE(std::fabs(d.medianCents), 5.0) << 100.0 * d.within / std::max(d.frames, 1) << " % within 20 cents";
}

// With a MIDI note held, the voice lands on that note in its octave, within 10 cents, whatever its
// vowel and whatever came before it (nothing, a high note, a steady tone, loud noise), on every
// engine (Vokrin2 from A2), at 16 to 96 kHz, mono and stereo; and the pitch detector reads the
// sung pitch, not an octave, two or a twelfth from it. Most rows are vowels whose second or third
// harmonic sits on the first formant, well above the fundamental ("e" on B3 to D4 and on E3 and F3,
// "a" on F4 and G4, "o" on D4): they repeat themselves nearly as well at a half or a third of their
// period, which the detector read as theirs, and the held note then came out an octave or a
// twelfth below it. The Vokrin2 rows after a steady tone: an A#2 was never read. The "o" on D3
// after a high note: the estimators follow its fourth harmonic, and between the judgments that
// found it the detector read it two octaves high for a third of a second. The "a" on D3 on Vokrin2
// after noise: the estimators fired between its pulses, on its first formant's, for most of a
// second, and nothing read it. Then rough, breathy and reverberant voices, an "i" on B4 or C5
// after loud noise, an A2 on Vokrin2 after a 1.5 kHz tone, and legato steps of 1 to 7 semitones
// either way with the MIDI note changing where the glide ends: on the new note within 10 cents
// within 40 ms of the glide's end, in its octave. Every row is judged against the voice as sung
// (expectOnTheNoteInItsOctave), the rough ones by the median alone.
using zbtest::VoiceSource;
using zbtest::Vowel;
const HeldRow kHeldRows[] = {
      {Vowel::E, VoiceSource::Resonant, 59, 23, Before::Nothing, 48000, 0, 1, 1},
      {Vowel::E, VoiceSource::Resonant, 59, 28, Before::HighNote, 44100, 1, 1, 2},
      {Vowel::E, VoiceSource::Resonant, 60, -5, Before::Noise, 44100, 0, 2, 2},
      {Vowel::E, VoiceSource::Resonant, 60, 10, Before::Nothing, 48000, 2, 1, 4},
      {Vowel::E, VoiceSource::Resonant, 62, -20, Before::HighNote, 96000, 0, 1, 5},
      {Vowel::E, VoiceSource::Resonant, 53, -22, Before::HighNote, 96000, 1, 1, 6},
      {Vowel::E, VoiceSource::Resonant, 52, 9, Before::HighNote, 48000, 1, 2, 7},
      {Vowel::O, VoiceSource::Resonant, 62, -26, Before::Tone, 48000, 0, 1, 8},
      {Vowel::A, VoiceSource::Resonant, 65, -10, Before::Tone, 44100, 1, 1, 9},
      {Vowel::A, VoiceSource::Resonant, 67, 2, Before::Tone, 96000, 0, 2, 10},
      {Vowel::E, VoiceSource::Vowel, 60, 12, Before::Tone, 48000, 0, 1, 11},
      {Vowel::E, VoiceSource::Vowel, 60, 11, Before::HighNote, 48000, 1, 1, 1},
      {Vowel::A, VoiceSource::Vowel, 59, 0, Before::Tone, 44100, 0, 1, 8},
      {Vowel::A, VoiceSource::Vowel, 46, -40, Before::KiloTone, 16000, 2, 1, 14},
      {Vowel::A, VoiceSource::Vowel, 46, -40, Before::KiloTone, 96000, 2, 2, 2},
      {Vowel::O, VoiceSource::Vowel, 50, 19, Before::HighNote, 48000, 1, 1, 3},
      {Vowel::A, VoiceSource::Vowel, 50, 13, Before::Noise, 44100, 2, 1, 445},
      // Guards: a low "ah", a high "i" after noise, an "u", a D3 on Vokrin2 after a high note.
      {Vowel::A, VoiceSource::Vowel, 40, 31, Before::Nothing, 44100, 0, 1, 16},
      {Vowel::I, VoiceSource::Vowel, 81, -20, Before::Noise, 48000, 1, 2, 17},
      {Vowel::U, VoiceSource::Resonant, 55, 20, Before::Nothing, 96000, 1, 1, 18},
      {Vowel::O, VoiceSource::Vowel, 50, 25, Before::HighNote, 44100, 2, 1, 19},
      // Rough voices (jitter 2-3 %, shimmer 15-20 %): they repeat themselves less well at their
      // period, about as well at half of it, and were read an octave high for the whole note (an
      // "i" on D#5, its first formant ringing at about half its pitch, an octave low at times). The
      // "e" on C4 after the A4: its jitter spilled its partials into the floor between them, where
      // its own and its octave's stood out alike, and it was read an octave high for 0.1 to 0.3 s
      // after its onset on every engine at every rate (in 4 to 9 of 31 draws).
      {Vowel::E, VoiceSource::Resonant, 61, 36, Before::Nothing, 48000, 0, 1, 13, Voice::Rough, 2.0, 0.8},
      {Vowel::E, VoiceSource::Resonant, 60, 27, Before::HighNote, 96000, 1, 1, 33, Voice::Rough, 2.0},
      {Vowel::E, VoiceSource::Resonant, 60, 27, Before::HighNote, 44100, 0, 1, 107, Voice::Rough, 2.0},
      {Vowel::E, VoiceSource::Resonant, 60, 27, Before::HighNote, 48000, 2, 1, 123, Voice::Rough, 2.0},
      {Vowel::E, VoiceSource::Resonant, 60, 44, Before::Nothing, 44100, 2, 1, 213, Voice::Rough, 3.0, 0.8},
      {Vowel::I, VoiceSource::Vowel, 75, -25, Before::Noise, 96000, 1, 1, 217, Voice::Rough, 2.5, 0.8},
      // Breathy voices (breath 6-10 dB below the voice): read an octave or a twelfth high.
      {Vowel::E, VoiceSource::Resonant, 52, 22, Before::HighNote, 48000, 1, 1, 79, Voice::Breathy, 7.0, 0.8},
      {Vowel::O, VoiceSource::Resonant, 62, -12, Before::Nothing, 96000, 2, 1, 166, Voice::Breathy, 10.0, 0.8},
      {Vowel::O, VoiceSource::Resonant, 62, 19, Before::HighNote, 96000, 0, 1, 237, Voice::Breathy, 6.0, 0.8},
      // Reverberant voices (RT60 1.5-3 s), most with the A4's reverberation under them: a D4 or
      // D#4, a fifth below the A4, was read an octave low (at the period the two share) while the
      // A4's reverberation lasted; an "i" on C5, its first formant ringing at about half its pitch,
      // an octave low at times.
      {Vowel::I, VoiceSource::Vowel, 62, 10, Before::HighNote, 48000, 0, 1, 8, Voice::Reverberant, 3.0, 0.8},
      {Vowel::U, VoiceSource::Vowel, 63, 7, Before::HighNote, 44100, 2, 1, 57, Voice::Reverberant, 3.0, 0.8},
      {Vowel::O, VoiceSource::Vowel, 63, -37, Before::HighNote, 44100, 1, 1, 162, Voice::Reverberant, 2.0, 0.8},
      {Vowel::I, VoiceSource::Vowel, 72, -37, Before::Nothing, 96000, 0, 1, 88, Voice::Reverberant, 1.5, 0.8},
      // An "i" on B4 or C5 after loud noise: read an octave high for 50-140 ms after its first
      // reading (the first judgment after the noise dropped, a wrong second one held).
      {Vowel::I, VoiceSource::Vowel, 71, 36, Before::Noise, 44100, 1, 1, 7},
      {Vowel::I, VoiceSource::Vowel, 72, 13, Before::Noise, 48000, 1, 1, 43},
      {Vowel::I, VoiceSource::Vowel, 71, 25, Before::Noise, 44100, 0, 1, 27},
      // Vokrin2, an "o" on A2 or B2 after a 1.5 kHz tone: never read (through the fixed band-pass
      // its estimators gave no vote over 0.2 on it, after nothing either). Vokrin2 puts this B2
      // within 10 cents in some 70 % of its frames after nothing too: the share asked of it is that.
      {Vowel::O, VoiceSource::Vowel, 45, 43, Before::Tone, 48000, 2, 1, 5},
      {Vowel::O, VoiceSource::Vowel, 47, 28, Before::Tone, 44100, 2, 1, 11, Voice::Clean, 0.0, 0.6},
      // Legato steps of 1 to 7 semitones either way, the MIDI note changing where the glide ends:
      // the new voice's settling restarted through the glide's tail (the new note reached 65-300 ms
      // after it) or took its half period (an octave below the held note at first); on Vokrin3 the
      // vocoder shifted each frame by the ratio of the audio 8 to 10 ms before it, which left the
      // voice's quick pitch moves in (a 50 ms frame or another more than 10 cents off the new note
      // 60 to 250 ms after the glide's end). Landed: on the new note for 0.1 s (stepSettleSeconds);
      // the voice's own dips later (the "i" on D3, some 30 cents 0.2 s after the glide) are followed.
      {Vowel::U, VoiceSource::Vowel, 74, 43, Before::Nothing, 44100, 1, 1, 22, Voice::Legato, 1},
      {Vowel::A, VoiceSource::Vowel, 52, -1, Before::Nothing, 48000, 1, 1, 168, Voice::Legato, -1},
      {Vowel::I, VoiceSource::Vowel, 50, 22, Before::Nothing, 44100, 1, 1, 147, Voice::Legato, 2, 0.8},
      {Vowel::A, VoiceSource::Vowel, 62, 19, Before::Nothing, 44100, 1, 1, 229, Voice::Legato, -2},
      {Vowel::O, VoiceSource::Vowel, 56, 14, Before::Nothing, 96000, 1, 1, 80, Voice::Legato, 3},
      {Vowel::U, VoiceSource::Vowel, 54, -30, Before::Nothing, 48000, 1, 1, 227, Voice::Legato, -3},
      {Vowel::A, VoiceSource::Resonant, 59, -3, Before::Nothing, 48000, 0, 1, 112, Voice::Legato, 4},
      {Vowel::A, VoiceSource::Vowel, 51, -22, Before::Nothing, 44100, 1, 1, 121, Voice::Legato, -4},
      {Vowel::I, VoiceSource::Vowel, 54, 5, Before::Nothing, 44100, 1, 1, 194, Voice::Legato, 5},
      {Vowel::A, VoiceSource::Resonant, 57, 19, Before::Nothing, 48000, 0, 1, 88, Voice::Legato, -5},
      {Vowel::E, VoiceSource::Vowel, 54, 43, Before::Nothing, 44100, 1, 1, 99, Voice::Legato, 6},
      {Vowel::E, VoiceSource::Vowel, 48, -2, Before::Nothing, 96000, 1, 1, 84, Voice::Legato, -6},
      {Vowel::E, VoiceSource::Resonant, 54, -26, Before::Nothing, 96000, 1, 1, 137, Voice::Legato, 7},
      {Vowel::E, VoiceSource::Resonant, 59, -27, Before::Nothing, 48000, 1, 1, 64, Voice::Legato, -7},
};

TEST(MidiNoteHeld, TheVoiceLandsOnTheNoteInItsOctave) {
  int row = 0;
  for (const HeldRow& c : kHeldRows) {
    ++row;
#if defined(ZB_ASAN)
    // Some ten times slower under the sanitizers: every third row.
    if (row % 3 != 1) continue;
#endif
    expectHeldRow(c);
  }
}

// A voice under the reverberation of another note: the pitch detector reads it in its octave,
// though the mix repeats itself far better over two to four times its period, whose own partials
// lie deep under the floor between the voice's; nor an octave high where the other note's partials
// fill the floor between the voice's and its octave's alike: notes of the octave report's
// reverberant phrases, each under the reverberation of the note sung before it. (The reverberant
// "u" on D#4 under the A4's reverberation, a tritone above it, read an octave low for a tenth of a
// second at a time, is a row of the table above.)
struct NoteUnderReverberation {
  const char* what;
  int rate;
  uint32_t seed;
  int engine;
  size_t note;  // its index in the phrase
  int midi, before;
};
const NoteUnderReverberation kNotesUnderReverberation[] = {
    // A minor third above the note before: taken a twelfth low where the judge passed over three
    // times its period for its third but the scan found the mix repeating itself better there
    // (0.86 to 0.97 against 0.74), and held there, for up to 0.3 s.
    {"the reverberant D#4 after a C4, Vokrin2 (1.0)", 48000, 2, 2, 5, 63, 60},
    // A major third below the note before: the mix repeated itself by 0.99 at four times its period
    // (five of the G5's) and by 0.70 at its own, and the judge took four times it (two octaves low
    // for 0.14 s); or, where the vote's period repeated itself less than clearly, the scan did (0.16 s).
    {"the reverberant D#5 after a G5, Quarn1 (0)", 44100, 20, 0, 4, 75, 79},
    {"the reverberant D#5 (+31 cents) after a G5, Quarn1 (0)", 44100, 21, 0, 4, 75, 79},
    // A major third above the note before, whose partials filled the floor between its own and its
    // octave's alike: the judge took its octave, which repeated itself by 0.51 to 0.61 against 0.95
    // at its period, as the longer held none of its own partials (an octave high for 0.33 s).
    {"the reverberant G4 after a D#4, Quarn1 (0)", 48000, 13, 0, 2, 67, 63},
    // A minor third above the note before: the mix repeated itself by 0.94 over twice its period
    // and by 0.72 over its own, and the search, which nothing read, found twice it (an octave low
    // for 50 ms).
    {"the reverberant D4 (-43 cents) after a B3, Vokrin2 (1.0)", 96000, 30, 2, 4, 62, 59},
};

TEST(MidiNoteHeld, TheDetectorReadsAVoiceUnderAnotherNotesReverberationInItsOctave) {
  for (const NoteUnderReverberation& c : kNotesUnderReverberation) {
    SCOPED_TRACE(testing::Message() << c.what << ", " << c.rate << " Hz, seed " << c.seed);
    const zbtest::Phrase p = voicetest::octavePhrase(3, c.rate, c.seed);
    ASSERT_GT(p.notes.size(), c.note);
    ASSERT_EQ(p.notes[c.note].note, c.midi);
    ASSERT_EQ(p.notes[c.note - 1].note, c.before);
    const voicetest::DetectorReading d = voicetest::readDetectorByNote(p, c.rate, c.engine, 1)[c.note];
    EXPECT_LE(100 * (d.octave + d.twelfth), d.frames)
        << "readings an octave off: " << d.octave << ", a twelfth off: " << d.twelfth << " of " << d.frames;
  }
}

// Three recordings from a generator of glottal pulses through four formants (not the project's
// own): an A4 on "o", 0.15 s of rest, then a B3 on "e" (48 kHz), an E4 on "a"
// (44.1 kHz) or a C#4 on "o" (48 kHz), that note held on MIDI from the first frame. They came out
// an octave below it (the C#4 also 66 cents flat). Then five more, each note played on MIDI as the
// recording's notes say:
// - a rough G#4 on "a" (jitter 2 %, shimmer 1.5 dB) 29 cents flat after a D#5, G#4 held: it came
//   out 1194 cents below the note, three quarters of it an octave or more off;
// - an "i" on B4 36 cents sharp after 0.5 s of loud noise, B4 held: an octave above the note for
//   0.12 s after its first reading;
// - an "o" on A2 43 cents sharp after a 1.5 kHz tone, A2 held: on Vokrin2 never read, the output
//   some 16 semitones below the note, garbled; it lands within 0.3 s;
// - a B3 on "a", an 80 ms glide, then a D#4 on "e" with a vibrato ("Default"), the D#4 pressed
//   where the glide ends: reached 76-86 ms after it, 120-130 cents sharp until then; within 30 ms;
// - an F#3 on "i", a glide, then a C#4 on "o" ("Default"): an octave below the held C#4 for 40-50
//   ms after the glide; in its octave throughout.
TEST(MidiNoteHeld, RecordedVoicesLandInTheirOctave) {
  using voicetest::MidiEvent;
  struct Recording {
    const char* file;
    int note;
    double from = 1.75, to = 2.5;        // s: the held part judged
    std::vector<MidiEvent> events = {};  // none: `note` held from the first frame
    int preset = voicetest::kHardTune;
    double sungCents = 0.0;  // above 0: the judged part as sung, for its roughness or breath
    double share = 0.8;
    double noteStart = 0.0, settle = 0.0;  // above 0: on the note within `settle` s of noteStart
    double stepSettle = 0.0;               // above 0: a legato step's note, pressed at `events`' last
    int asanEngine = -1;                   // under the sanitizers, this engine alone (-1: every engine)
  };
  // The legato recordings' notes ("Default", factory preset 0).
  const std::vector<MidiEvent> b3ToDs4 = {{15434, 59, true}, {38997, 59, false}, {42534, 63, true}};
  const std::vector<MidiEvent> fs3ToCs4 = {
      {15434, 54, true}, {39690, 54, false}, {43218, 61, true}, {70560, 61, false}};
  const Recording recordings[] = {
      {"b3-e-after-a4-48k.wav", 59},
      {"e4-a-after-a4-44k.wav", 64},
      {"cs4-o-after-a4-48k.wav", 61},
      {"rough-gs4-a-after-ds5-44k.wav", 68, 1.80, 2.76, {}, voicetest::kHardTune, -29.0, 0.0, 0.0, 0.0, 0.0, 1},
      {"b4-i-after-noise-44k.wav", 71, 0.70, 2.0, {}, voicetest::kHardTune, 36.0, 0.8, 0.0, 0.0, 0.0, 0},
      {"a2-o-after-tone-48k.wav", 45, 1.35, 2.5, {}, voicetest::kHardTune, 43.0, 0.8, 1.05, 0.3, 0.0, 2},
      {"legato-b3-a-to-ds4-e-44k.wav", 63, 0.99, 1.45, b3ToDs4, 0, -44.5, 0.8, 0.0, 0.0, 0.03, 1},
      {"legato-fs3-i-to-cs4-o-44k.wav", 61, 0.98, 1.55, fs3ToCs4, 0, -30.0, 0.8, 0.0, 0.0, 0.04, 0},
  };
  for (const Recording& c : recordings) {
    zbaudio::Wav w;
    std::string error;
    ASSERT_TRUE(zbaudio::readWav(std::string(VOKRIN_VOICES_DIR) + "/" + c.file, w, error)) << error;
    ASSERT_EQ(w.channels, 1);
    const int rate = w.sampleRate;
    const size_t from = size_t(c.from * rate), to = size_t(c.to * rate);
    std::vector<MidiEvent> events = c.events;
    if (events.empty()) events = {{0, c.note, true}};
    for (int engine = 0; engine < 3; ++engine) {
#if defined(ZB_ASAN)
      // Some ten times slower under the sanitizers.
      if (c.asanEngine >= 0 && engine != c.asanEngine) continue;
#endif
      SCOPED_TRACE(testing::Message() << c.file << ", " << kEngineNames[engine]);
      const std::vector<float> out = voicetest::correctVoiceToNotes(w.samples, rate, engine, 1, events, c.preset);
      const voicetest::NoteOctave r = voicetest::readNoteOctave(out, from, to, rate, c.note);
      // The input about its own pitch.
      auto sung = [&](size_t a, size_t b) {
        return voicetest::readNoteOctave(w.samples, a, b, rate, c.note + c.sungCents / 100.0);
      };
      const voicetest::NoteOctave input = sung(from, to);
      if (c.sungCents == 0.0) {
        expectOnTheNoteInItsOctave(r);
      } else {
        expectOnTheNoteInItsOctave(r, &input, c.share);
      }
      if (c.settle > 0.0) {
        zbaudio::NoteMeter meter(rate);
        const zbaudio::NoteReading n =
            zbaudio::readNote(meter, out.data(), out.size(), {size_t(c.noteStart * rate), to, c.note});
        EXPECT_LE(n.settleSeconds, c.settle) << "on the note " << n.settleSeconds << " s after its start";
      }
      if (c.stepSettle > 0.0) {
        const size_t at = events.back().on ? events.back().frame : events[events.size() - 2].frame;
        const double settle = voicetest::stepSettleSeconds(out, at, to, rate, c.note);
        EXPECT_LE(settle, c.stepSettle) << "on the new note " << 1000.0 * settle << " ms after the glide's end";
        // These voices are clean, nothing between their harmonics (-33 and -41 dB): the output may
        // hold 10 dB more there, no more, over the note and from 40 ms after the glide's end.
        const size_t startFrom = at + size_t(0.04 * rate), startTo = at + size_t(0.19 * rate);
        const voicetest::NoteOctave start = voicetest::readNoteOctave(out, startFrom, startTo, rate, c.note);
        EXPECT_LE(r.belowDb, input.belowDb + 10.0) << "the new note lies an octave or a twelfth below it for a while";
        EXPECT_LE(start.belowDb, sung(startFrom, startTo).belowDb + 10.0)
            << "the new note lies an octave or a twelfth below it at first";
        EXPECT_GE(start.oddDb, -25.0) << "the new note lies an octave above it at first";
      }
    }
  }
}

// gtest prints a parameter by its kind's name.
void PrintTo(const KindLimit& limit, std::ostream* os) { *os << limit.kind; }

INSTANTIATE_TEST_SUITE_P(Kinds, SungPhrase, testing::ValuesIn(kKindLimits),
                         [](const testing::TestParamInfo<KindLimit>& info) { return std::string(info.param.kind); });

// One steady note from silence, 4 s, far off its note, E2 to C3: an open vowel (whose fundamental
// is weak beside the harmonics of its first formant) and a bright tone (harmonics at 1/k) land
// within a cent once settled (from 1 s on); so does the open "ah" of a bass, whose fundamental
// lies some 20 dB under its harmonics near 700 Hz, at both rates.
void expectSteadyLowNotesWithinACent(int engine) {
  const double kCents[] = {31, -27, 38, -35};
  // The "ah" from 26 to 38 cents off, E2 + 31, F2 - 27, F#2 + 38, G2 - 35, G#2 + 26 and on.
  const double kAhCents[] = {31, -27, 38, -35, 26, -33, 29, -38, 34};
#if defined(ZB_ASAN)
  const int kNotes[] = {40, 43};
#else
  const int kNotes[] = {40, 41, 42, 43, 44, 45, 46, 47, 48};
#endif
  auto expectWithinACent = [&](zbtest::VoiceSource source, int note, double cents, int rate, int channels,
                               uint32_t seed = 0) {
    static const char* const kSources[] = {"vowel a", "bright tone", "pure tone", "open ah"};
    SCOPED_TRACE(testing::Message() << kEngineNames[engine] << ", " << rate << " Hz, note " << note << " sung " << cents
                                    << " cents, " << kSources[int(source)] << ", " << channels << " channel(s), seed "
                                    << seed);
    zbtest::PhraseOptions o;
    o.sampleRate = rate;
    o.jitter = o.minShimmer = o.maxShimmer = o.driftCents = 0.0;
    o.source = source;
    o.vowel = int(zbtest::Vowel::A);
    if (seed != 0) {
      // The seed draws the phases of the harmonics after a vowel, as the phrase kinds do (the
      // open "ah" has its own formants and leaves the vowel unused).
      o.seed = seed;
      o.vowel = -1;
    }
    o.leadSeconds = 0.05;
    o.sung = {{note, cents, 4.0}};
    const zbtest::Phrase p = zbtest::singPhrase(o);
    const std::vector<float> out = voicetest::correctVoice(p.samples, rate, engine, channels);
    zbaudio::NoteMeter meter(rate);
    const zbtest::PhraseNote& n = p.notes[0];
    const zbaudio::NoteReading r =
        zbaudio::readNote(meter, out.data(), out.size(), {n.start + size_t(0.85 * rate), n.end, n.note});
    EXPECT_NEAR(r.medianCents, 0.0, 1.0) << 100.0 * r.share << " % within 10 cents";
  };
  int run = engine * int(std::size(kNotes));
  for (int note : kNotes) {
    // Each engine takes every note, as the vowel and the bright tone by turns (the other engine
    // the other one).
    const bool vowel = (note + engine) % 2 == 0;
    expectWithinACent(vowel ? zbtest::VoiceSource::Vowel : zbtest::VoiceSource::Bright, note,
                      kCents[(note + run / 2) % 4], run % 2 ? 48000 : 44100, 1 + (run / 3) % 2);
    ++run;
#if defined(ZB_ASAN)
    const int ahRates[] = {note % 2 ? 48000 : 44100};
#else
    const int ahRates[] = {44100, 48000};
#endif
    for (int rate : ahRates) expectWithinACent(zbtest::VoiceSource::OpenAh, note, kAhCents[note - 40], rate, 1);
  }
  // The "ah" with other phases of its harmonics (the seed draws them): at the onset of these the
  // band-passed voice rings with its first formant, before the fundamental has built up.
  struct Phased {
    int note;
    double cents;
    int rate;
    uint32_t seed;
  };
#if defined(ZB_ASAN)
  const Phased kPhased[] = {{48, 34, 48000, 9}};
#else
  const Phased kPhased[] = {{48, 34, 48000, 9}, {45, -33, 48000, 24}};
#endif
  for (const Phased& c : kPhased) expectWithinACent(zbtest::VoiceSource::OpenAh, c.note, c.cents, c.rate, 1, c.seed);
}

TEST(SteadyLowNote, LandsWithinACentOnQuarn1) { expectSteadyLowNotesWithinACent(0); }

TEST(SteadyLowNote, LandsWithinACentOnVokrin3) { expectSteadyLowNotesWithinACent(1); }

// A pure tone held 44 to 46 cents above B3, D4 or E4, from silence with fade-ins of 0 to 50 ms,
// takes the nearest note (the one below) on every engine.
TEST(FadingInTone, TakesTheNearestNote) {
#if defined(ZB_ASAN)
  // One note per engine and fade under the sanitizers, the notes by turns.
  const int kRates[] = {48000};
  const double kFades[] = {0.0, 0.02};
  constexpr int kPerRun = 1;
#else
  const int kRates[] = {48000, 96000};
  const double kFades[] = {0.0, 0.005, 0.02, 0.05};
  constexpr int kPerRun = 3;
#endif
  const int kNotes[] = {59, 62, 64};
  int run = 0;
  for (int engine : {0, 1, 2}) {
    for (int rate : kRates) {
      for (double fade : kFades) {
        for (int k = 0; k < kPerRun; ++k) {
          const int note = kNotes[(run + k) % 3];
          zbtest::PhraseOptions o;
          o.sampleRate = rate;
          o.jitter = o.minShimmer = o.maxShimmer = o.driftCents = 0.0;
          o.source = zbtest::VoiceSource::Pure;
          o.leadSeconds = 0.05;
          o.fadeIn = fade;
          o.sung = {{note, 44.0 + run % 3, 1.2}};
          const int channels = 1 + run % 2;
          ++run;
          SCOPED_TRACE(testing::Message()
                       << kEngineNames[engine] << ", " << rate << " Hz, note " << note << " +" << o.sung[0].cents
                       << " cents, " << 1000 * fade << " ms fade-in, " << channels << " channel(s)");
          const zbtest::Phrase p = zbtest::singPhrase(o);
          const std::vector<float> out = voicetest::correctVoice(p.samples, rate, engine, channels);
          zbaudio::NoteMeter meter(rate);
          const zbtest::PhraseNote& n = p.notes[0];
          const zbaudio::NoteReading r =
              zbaudio::readNote(meter, out.data(), out.size(), {n.start + size_t(0.45 * rate), n.end, n.note});
          EXPECT_NEAR(r.medianCents, 0.0, 1.0) << 100.0 * r.share << " % within 10 cents";
        }
      }
    }
  }
}

}  // namespace
