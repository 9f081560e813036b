// The retuner: note snapping, the ratio track, latencies and engine switching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "quelt/pitchshift.h"
#include "vokrin/engine/main.h"
#include "vokrin/engine/retuner.h"
#include "support/allocprobe.h"
#include "zorbel/core/alloc.h"

using vokrin::PitchEngine;
using vokrin::Retuner;

namespace {

struct RetunerHolder {
  Retuner* r = zorbel::createObject<Retuner>();
  ~RetunerHolder() { zorbel::destroyObject(r); }
  Retuner* operator->() { return r; }
  Retuner& operator*() { return *r; }
};

const bool kAllNotes[12] = {true, true, true, true, true, true, true, true, true, true, true, true};
const bool kCMajor[12] = {true, false, true, false, true, true, false, true, false, true, false, true};
const bool kNoNotes[12] = {};
const float kNoBends[12] = {};

float hzOfNote(float note) { return 440.0f * std::exp2((note - 69.0f) / 12.0f); }

}  // namespace

TEST(Retuner, SnapDecisions) {
  float bends[12] = {};
  bends[0] = 0.3f;  // C is bent up by 30 cents
  struct Case {
    const char* name;
    float detected, referenceOffset, snapMin, snapMax;
    int midiNote;
    const bool* allowed;
    float expected;
    int expectedLast, expectedHold;
  };
  const Case cases[] = {
      {"nearest allowed note", 61.3f, 0.0f, 0.0f, 8.0f, 0, kAllNotes, 61.0f, 61, 1},
      {"only scale notes", 61.3f, 0.0f, 0.0f, 8.0f, 0, kCMajor, 62.0f, 62, 1},
      {"bend moves the target", 59.9f, 0.0f, 0.0f, 8.0f, 0, kCMajor, 60.3f, 60, 1},
      {"reference offset", 69.2f, 0.25f, 0.0f, 8.0f, 0, kAllNotes, 69.25f, 69, 1},
      {"forced note beats scale and limit", 50.0f, 0.1f, 0.0f, 0.5f, 61, kCMajor, 61.1f, -1, 0},
      {"forced note takes its class bend", 50.0f, 0.0f, 0.0f, 8.0f, 72, kNoNotes, 72.3f, -1, 0},
      {"beyond snap max: left alone", 61.45f, 0.0f, 0.0f, 0.4f, 0, kAllNotes, 61.45f, -1, 0},
      {"no allowed candidate", 61.3f, 0.0f, 0.0f, 8.0f, 0, kNoNotes, 61.3f, -1, 0},
      {"within snap min: left alone but counted", 61.1f, 0.0f, 0.2f, 8.0f, 0, kAllNotes, 61.1f, 61, 1},
      {"equal distance: lower note", 61.5f, 0.0f, 0.0f, 8.0f, 0, kAllNotes, 61.0f, 61, 1},
      {"top of the MIDI range", 130.0f, 0.0f, 0.0f, 8.0f, 0, kAllNotes, 127.0f, 127, 1},
      {"far outside the note range", 5000.0f, 0.0f, 0.0f, 8.0f, 0, kAllNotes, 5000.0f, -1, 0},
      {"minus infinity (pitch 0)", -INFINITY, 0.0f, 0.0f, 8.0f, 0, kAllNotes, -INFINITY, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetunerHolder r;
    const float* b = c.allowed == kCMajor || c.midiNote == 72 ? bends : kNoBends;
    const float t = r->computeSnappedNote(c.detected, 0.0f, c.referenceOffset, c.snapMin, c.snapMax, c.midiNote,
                                          c.allowed, b);
    if (std::isinf(c.expected)) {
      EXPECT_EQ(t, c.expected);
    } else {
      EXPECT_NEAR(t, c.expected, 1e-5f);
    }
    EXPECT_EQ(r->lastSnappedNote, c.expectedLast);
    EXPECT_EQ(r->holdCount, c.expectedHold);
  }
}

// With inertia the held note keeps winning until a nearer note is closer by more than the
// bonus min(holdCount, 300) x inertiaStep; a pitch beyond every limit clears the hysteresis.
TEST(Retuner, InertiaHoldsTheNote) {
  RetunerHolder r;
  const float step = 0.0015f * std::pow(20.0f, 1.0f) - 0.0015f;  // inertia 1: 0.0285
  for (int k = 0; k < 400; ++k) r->computeSnappedNote(60.0f, step, 0.0f, 0.0f, 8.0f, 0, kAllNotes, kNoBends);
  EXPECT_EQ(r->holdCount, 400);
  // Bonus saturates at 300 x 0.0285 = 8.55 semitones: 61.4 is 1.4 from 60, 0.4 from 61 — held.
  EXPECT_EQ(r->computeSnappedNote(61.4f, step, 0.0f, 0.0f, 8.0f, 0, kAllNotes, kNoBends), 60.0f);
  EXPECT_EQ(r->lastSnappedNote, 60);
  // Without inertia the nearer note takes over and the count restarts.
  EXPECT_EQ(r->computeSnappedNote(61.4f, 0.0f, 0.0f, 0.0f, 8.0f, 0, kAllNotes, kNoBends), 61.0f);
  EXPECT_EQ(r->holdCount, 1);
  // Too far from everything: detected pitch, hysteresis cleared.
  EXPECT_EQ(r->computeSnappedNote(61.4f, step, 0.0f, 0.0f, 0.1f, 0, kAllNotes, kNoBends), 61.4f);
  EXPECT_EQ(r->lastSnappedNote, -1);
  EXPECT_EQ(r->holdCount, 0);
}

TEST(Retuner, LatenciesMatchTheClientAndTheShifter) {
  struct Case {
    float rate;
    int window, vocoder, shifter, engine, compensation0, compensation12, display0, display2;
  };
  const Case cases[] = {
      {44100.0f, 1024, 1074, 765, 1074, 309, 0, 735, 1074},
      {48000.0f, 1024, 1074, 833, 1074, 241, 0, 705, 1074},
      {96000.0f, 2048, 2148, 1669, 2148, 479, 0, 1409, 2148},
      // Rates where 17.4 ms ends in half a sample: the shifter's figure rounds down there.
      {52500.0f, 2048, 2148, 911, 2148, 1237, 0, 1744, 2148},
      {192500.0f, 4096, 4296, 3347, 4296, 949, 0, 2814, 4296},
      // Above about 247 kHz the shifter's latency decides.
      {248477.0f, 4096, 4296, 4321, 4321, 0, 25, 2408, 4321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    RetunerHolder r;
    r->initialize(c.rate, 512, 2);
    EXPECT_EQ(r->vocoderWindowLength, c.window);
    EXPECT_EQ(r->vocoderLatency, c.vocoder);
    EXPECT_EQ(r->shifterLatency, c.shifter);
    EXPECT_EQ(r->engineLatency, c.engine);
    EXPECT_EQ(r->vocoder.latencySamples(), c.vocoder);
    EXPECT_EQ(quelt::PitchShifter::latencyFor(c.rate), c.shifter);
    vokrin::VokrinClient* client = zorbel::createObject<vokrin::VokrinClient>();
    EXPECT_EQ(client->latencySamples(c.rate), c.engine);
    zorbel::destroyObject(client);
    EXPECT_EQ(r->compensationFor(PitchEngine::Quarn1), c.compensation0);
    EXPECT_EQ(r->compensationFor(PitchEngine::Vokrin3), c.compensation12);
    EXPECT_EQ(r->compensationFor(PitchEngine::Vokrin2), c.compensation12);
    EXPECT_EQ(r->displayDelayFor(PitchEngine::Quarn1), c.display0);
    EXPECT_EQ(r->displayDelayFor(PitchEngine::Vokrin3), c.display0);
    EXPECT_EQ(r->displayDelayFor(PitchEngine::Vokrin2), c.display2);
  }
}

// The ratio track: correction toward the snapped note, the transposition, the odd samples that
// repeat the held ratio across blocks and the groups of 16.
TEST(Retuner, RatioTrack) {
  RetunerHolder r;
  r->initialize(44100.0f, 64, 1);
  std::vector<float> audio(64, 0.0f), pitch(64), quality(64, 1.0f);
  std::vector<int32_t> notes(32, 0);
  float* channels[1] = {audio.data()};
  Retuner::Settings s;
  s.engine = PitchEngine::Vokrin2;
  s.smoothingTime = 0.0f;  // no smoothing: the ratios are the raw ones
  s.inertia = 0.0f;
  s.allowedNotes = kAllNotes;
  s.noteBends = kNoBends;
  s.shiftRatio = 2.0f;
  s.correctionAmount = 0.5f;
  const float detected = hzOfNote(69.3f);

  // (The retuner delays both tracks in place: each block fills them anew.)
  auto runBlock = [&](int frames, float hz) {
    std::fill(pitch.begin(), pitch.end(), hz);
    std::fill(quality.begin(), quality.end(), 1.0f);
    return r->nextBuffer(channels, frames, s, pitch.data(), quality.data(), notes.data());
  };
  // Half-way from 69.3 to 69, an octave up.
  const float expected = (440.0f / detected * 0.5f + 0.5f) * 2.0f;
  const Retuner::Result result = runBlock(64, detected);
  for (int i = 0; i < 64; ++i) ASSERT_NEAR(r->ratios[size_t(i)], expected, 1e-5f);
  EXPECT_NEAR(result.detectedPitch, detected, 1e-3f);
  EXPECT_NEAR(result.correctedPitch, detected * expected, 1e-2f);
  EXPECT_EQ(result.quality, 1.0f);

  // A block of 15 samples keeps the ratio of its first sample; after an odd count the next block
  // starts on an odd sample and repeats the previous ratio, whatever its own pitch says. (The
  // voice moves by less than a semitone: a reading farther from it is taken for a slip of the
  // detector, and the voice is corrected from where it was.)
  runBlock(15, hzOfNote(69.6f));
  const float first = r->ratios[0];
  for (int i = 1; i < 15; ++i) EXPECT_EQ(r->ratios[size_t(i)], first);
  runBlock(20, hzOfNote(68.8f));
  EXPECT_EQ(r->ratios[0], first);
  EXPECT_NE(r->ratios[16], first);

  // A forced MIDI note is the target.
  std::fill(notes.begin(), notes.end(), 72);
  s.correctionAmount = 1.0f;
  s.shiftRatio = 1.0f;
  runBlock(64, detected);
  EXPECT_NEAR(r->ratios[32], hzOfNote(72.0f) / detected, 1e-4f);

  // Correction 0: every ratio is the transposition and the snap state stays as it was.
  std::fill(notes.begin(), notes.end(), 0);
  runBlock(64, detected);
  const int last = r->lastSnappedNote, hold = r->holdCount;
  s.correctionAmount = 0.0f;
  s.shiftRatio = 0.75f;
  runBlock(64, hzOfNote(50.0f));
  for (int i = 16; i < 64; ++i) EXPECT_EQ(r->ratios[size_t(i)], 0.75f);
  EXPECT_EQ(r->lastSnappedNote, last);
  EXPECT_EQ(r->holdCount, hold);

  // A pitch that is not a positive number cannot be corrected: it gets the transposition alone.
  s.correctionAmount = 1.0f;
  for (float bad : {0.0f, -5.0f, NAN, INFINITY}) {
    runBlock(64, bad);
    for (int i = 16; i < 64; ++i) EXPECT_EQ(r->ratios[size_t(i)], 0.75f) << bad;
  }
}

// Between notes the voice is gone, and what sounds meanwhile (a breath, a noise floor) is not it:
// before the first note it keeps the transposition alone, after a note the correction that note
// had, whatever pitch the detector holds meanwhile (the last, fading periods of the note, or a
// reading of the noise). Taken against that pitch, the correction of the note moved the noise by
// as much as the two lay apart. Once the input has fallen to a rest and the voice has been gone
// for as long as a new note waits for, the note has ended: the transposition alone, so that a
// next note that goes unread keeps its own pitch rather than the correction of this one. A voice
// that sounds on unread, its level kept, keeps the note's correction.
TEST(Retuner, TheVoiceGoneItsNoteKeepsItsCorrectionUntilARest) {
  for (bool rest : {false, true}) {
    for (PitchEngine engine : {PitchEngine::Quarn1, PitchEngine::Vokrin3, PitchEngine::Vokrin2}) {
      SCOPED_TRACE(testing::Message() << "engine " << int(engine) << (rest ? ", a rest" : ", the voice sounds on"));
      RetunerHolder r;
      r->initialize(48000.0f, 256, 1);
      std::vector<float> audio(256), pitch(256), quality(256);
      std::vector<int32_t> notes(128, 0);
      float* channels[1] = {audio.data()};
      Retuner::Settings s;
      s.engine = engine;
      s.smoothingTime = 0.001f;
      s.allowedNotes = kAllNotes;
      s.noteBends = kNoBends;
      s.shiftRatio = std::exp2(2.0f / 12.0f);  // a whole tone up
      // The semitones the block's last ratio moves by, less the transposition, for a block of
      // input at `level` (a 440 Hz sine; the engines shift it in place).
      int64_t at = 0;
      auto block = [&](float note, float q, float level) {
        for (float& v : audio) v = level * float(std::sin(2.0 * M_PI * 440.0 * double(at++) / 48000.0));
        std::fill(pitch.begin(), pitch.end(), hzOfNote(note));
        std::fill(quality.begin(), quality.end(), q);
        r->nextBuffer(channels, 256, s, pitch.data(), quality.data(), notes.data(), quality.data());
        return 12.0f * std::log2(r->ratios[255] / s.shiftRatio);
      };
      // Before any voice: the detector holds its 300 Hz with no quality (from the ratio 1 of the
      // start, the smoother reaches the transposition within the first blocks).
      for (int i = 0; i < 20; ++i) {
        const float moved = block(62.37f, 0.0f, 0.01f);
        if (i >= 4) {
          EXPECT_NEAR(moved, 0.0f, 1e-4f);
        }
      }
      // A note 35 cents sharp of A4, then gone for a second while the held pitch lies elsewhere:
      // 0.1 s of 5.3 ms blocks after the voice went, a new note's wait.
      for (int i = 0; i < 100; ++i) block(69.35f, 1.0f, 0.3f);
      EXPECT_NEAR(block(69.35f, 1.0f, 0.3f), -0.35f, 0.01f);
      // (The 0.1 s end within the 19th block; the smoother moves on over the 20th.)
      int gone = 0;
      for (float held : {68.1f, 66.4f, 72.8f}) {
        for (int i = 0; i < 60; ++i, ++gone) {
          const float moved = block(held, 0.0f, rest ? 1e-4f : 0.3f);
          if (rest && (gone == 18 || gone == 19)) continue;
          EXPECT_NEAR(moved, rest && gone >= 20 ? 0.0f : -0.35f, 0.01f) << "held " << held << ", block " << gone;
        }
      }
    }
  }
}

// A step to the guide's next MIDI note whose first reading lies semitones from where the voice was
// last read. With the new note pressed, that reading is the voice, corrected from at once, and so
// it is after 30 ms unread with the new note pressed while the note before still read, for 12 ms
// (its ringing in a room), even where the new note is read only for 8 ms and then goes unread
// again; with the same note still held, a reading that far off is a slip of the detector, and the
// voice is corrected from where it was until the reading has lasted 20 ms. (Taken for a slip, a
// legato F#3 to C#4 whose glide's end went unread came out 2.4 semitones sharp for 20 ms, and an
// E3 after a reverberant C#3, read twice and then unread for a quarter of a second, took the C#3's
// correction, 3.3 semitones up, all that while.)
TEST(Retuner, AReadingAtANewlyPressedNoteIsNoSlip) {
  enum class Step { Pressed, PressedWhileTheNoteBeforeRang, SameNoteHeld };
  for (Step step : {Step::Pressed, Step::PressedWhileTheNoteBeforeRang, Step::SameNoteHeld}) {
    SCOPED_TRACE(step == Step::Pressed                         ? "the new note pressed"
                 : step == Step::PressedWhileTheNoteBeforeRang ? "the new note pressed while the note before rang"
                                                               : "the same note held");
    RetunerHolder r;
    r->initialize(48000.0f, 32, 1);
    std::vector<float> audio(32, 0.0f), pitch(32), quality(32, 1.0f), reading(32);
    std::vector<int32_t> notes(16);
    float* channels[1] = {audio.data()};
    Retuner::Settings s;
    s.engine = PitchEngine::Quarn1;
    s.smoothingTime = 0.001f;
    s.allowedNotes = kAllNotes;
    s.noteBends = kNoBends;
    // The semitones the block's last ratio moves by, for a block of 32 samples (0.67 ms) read at
    // `note` (or not read) with `midi` held.
    auto block = [&](float note, bool read, int midi) {
      std::fill(pitch.begin(), pitch.end(), hzOfNote(note));
      std::fill(reading.begin(), reading.end(), read ? 1.0f : 0.0f);
      std::fill(notes.begin(), notes.end(), midi);
      r->nextBuffer(channels, 32, s, pitch.data(), quality.data(), notes.data(), reading.data());
      return 12.0f * std::log2(r->ratios[31]);
    };
    // A note read 60 cents sharp of its held A#3 for 0.2 s, then 30 ms unread (the glide's end).
    for (int i = 0; i < 300; ++i) block(58.6f, true, 58);
    EXPECT_NEAR(block(58.6f, true, 58), -0.6f, 0.01f);
    const int midi = step == Step::SameNoteHeld ? 58 : 61;
    if (step == Step::PressedWhileTheNoteBeforeRang) {
      for (int i = 0; i < 18; ++i) block(58.6f, true, midi);
    }
    for (int i = 0; i < 45; ++i) block(58.6f, false, step == Step::Pressed ? 0 : midi);
    // The new note read 30 cents flat of C#4, 2.1 semitones from the last reading.
    for (int i = 0; i < 36; ++i) {
      const bool read = step != Step::PressedWhileTheNoteBeforeRang || i < 12;
      const float moved = block(60.7f, read, midi);
      if (step != Step::SameNoteHeld && i >= 8) {
        EXPECT_NEAR(moved, 0.3f, 0.01f) << "block " << i;
      }
      if (step == Step::SameNoteHeld && i < 24) {
        EXPECT_NEAR(moved, -0.6f, 0.01f) << "block " << i;
      }
    }
  }
}

// An impulse at ratio 1 leaves every engine engineLatency samples late; the compensation and the
// display delays follow each engine switch.
TEST(Retuner, EveryEngineHasTheSameLatency) {
  RetunerHolder r;
  r->initialize(44100.0f, 256, 1);
  Retuner::Settings s;
  s.correctionAmount = 0.0f;
  s.allowedNotes = kAllNotes;
  s.noteBends = kNoBends;
  for (PitchEngine e : {PitchEngine::Quarn1, PitchEngine::Vokrin3, PitchEngine::Vokrin2, PitchEngine::Quarn1}) {
    SCOPED_TRACE(int(e));
    s.engine = e;
    std::vector<float> signal(6144, 0.0f), pitch(256, 220.0f), quality(256, 0.0f);
    std::vector<int32_t> notes(128, 0);
    signal[2000] = 1.0f;
    for (int done = 0; done < 6144; done += 256) {
      float* ch[1] = {signal.data() + done};
      std::fill(pitch.begin(), pitch.end(), 220.0f);
      r->nextBuffer(ch, 256, s, pitch.data(), quality.data(), notes.data());
    }
    size_t peak = 0;
    for (size_t i = 0; i < signal.size(); ++i)
      if (std::fabs(signal[i]) > std::fabs(signal[peak])) peak = i;
    EXPECT_EQ(peak, 2000u + 1074u);
    EXPECT_EQ(r->currentCompensation, r->compensationFor(e));
    EXPECT_EQ(r->pitchDisplayDelay.delay, r->displayDelayFor(e));
  }
}

// Switching back to an engine must not replay what it held from its last use: after loud audio
// on one engine, a stretch on the other and a switch back, silence in gives silence out.
TEST(Retuner, SwitchingEngineClearsItsStaleAudio) {
  for (auto [from, other] : {std::pair{PitchEngine::Quarn1, PitchEngine::Vokrin2},
                             std::pair{PitchEngine::Vokrin3, PitchEngine::Quarn1}}) {
    SCOPED_TRACE(int(from));
    RetunerHolder r;
    r->initialize(44100.0f, 256, 2);
    Retuner::Settings s;
    s.correctionAmount = 0.0f;
    s.allowedNotes = kAllNotes;
    s.noteBends = kNoBends;
    std::vector<float> a(256), b(256), pitch(256), quality(256, 0.0f);
    std::vector<int32_t> notes(128, 0);
    float* ch[2] = {a.data(), b.data()};
    auto block = [&](PitchEngine e, bool loud, uint32_t& seed) {
      s.engine = e;
      for (int i = 0; i < 256; ++i) {
        seed = seed * 1664525u + 1013904223u;
        a[size_t(i)] = b[size_t(i)] = loud ? float(int32_t(seed)) * 2.3e-10f : 0.0f;
      }
      std::fill(pitch.begin(), pitch.end(), 220.0f);
      r->nextBuffer(ch, 256, s, pitch.data(), quality.data(), notes.data());
      float peak = 0.0f;
      for (int i = 0; i < 256; ++i) peak = std::max({peak, std::fabs(a[size_t(i)]), std::fabs(b[size_t(i)])});
      return peak;
    };
    uint32_t seed = 1;
    for (int k = 0; k < 20; ++k) block(from, true, seed);
    // The other engine drains its own (empty) history with silence.
    for (int k = 0; k < 20; ++k) EXPECT_LT(block(other, false, seed), 1e-6f);
    float back = 0.0f;
    for (int k = 0; k < 20; ++k) back = std::max(back, block(from, false, seed));
    EXPECT_LT(back, 1e-6f);
  }
}

// initialize (the client's reset) clears every engine: loud audio before it never comes out after.
TEST(Retuner, InitializeForgetsThePreviousAudio) {
  for (PitchEngine e : {PitchEngine::Quarn1, PitchEngine::Vokrin3, PitchEngine::Vokrin2}) {
    SCOPED_TRACE(int(e));
    RetunerHolder r;
    Retuner::Settings s;
    s.engine = e;
    s.correctionAmount = 0.0f;
    s.allowedNotes = kAllNotes;
    s.noteBends = kNoBends;
    std::vector<float> a(256), pitch(256), quality(256, 0.0f);
    std::vector<int32_t> notes(128, 0);
    float* ch[1] = {a.data()};
    r->initialize(44100.0f, 256, 1);
    uint32_t seed = 7;
    for (int k = 0; k < 10; ++k) {
      for (float& v : a) v = float(int32_t(seed = seed * 1664525u + 1013904223u)) * 2.3e-10f;
      std::fill(pitch.begin(), pitch.end(), 220.0f);
      r->nextBuffer(ch, 256, s, pitch.data(), quality.data(), notes.data());
    }
    r->initialize(44100.0f, 256, 1);
    float peak = 0.0f;
    for (int k = 0; k < 20; ++k) {
      std::fill(a.begin(), a.end(), 0.0f);
      std::fill(pitch.begin(), pitch.end(), 220.0f);
      r->nextBuffer(ch, 256, s, pitch.data(), quality.data(), notes.data());
      for (float v : a) peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LT(peak, 1e-6f);
  }
}

// clear (the recovery from a non-finite output, on the audio thread) brings a retuner that has run
// back to a freshly initialized one, to the bit, on every engine and allocating nothing: the
// engines, the delays, the ratio track and the note decisions all start afresh.
TEST(Retuner, ClearMatchesAFreshRetunerWithoutAllocating) {
  for (PitchEngine e : {PitchEngine::Quarn1, PitchEngine::Vokrin3, PitchEngine::Vokrin2}) {
    SCOPED_TRACE(int(e));
    Retuner::Settings s;
    s.engine = e;
    s.allowedNotes = kCMajor;
    s.noteBends = kNoBends;
    s.formantAmount = 0.5f;
    struct Run {
      RetunerHolder r;
      std::vector<float> a = std::vector<float>(256), b = std::vector<float>(256), pitch = std::vector<float>(256),
                         quality = std::vector<float>(256);
      std::vector<int32_t> notes = std::vector<int32_t>(128, 0);
      // A voice of hz whose quality comes and goes every 7 blocks unless held voiced, so that
      // the note decisions engage and let go.
      void block(const Retuner::Settings& s, int k, float hz, bool alwaysVoiced = false, int frames = 256) {
        for (int i = 0; i < frames; ++i) {
          const double t = double(k * 256 + i) / 44100.0;
          a[size_t(i)] = float(0.3 * std::sin(2.0 * M_PI * hz * t) + 0.1 * std::sin(4.0 * M_PI * hz * t));
          b[size_t(i)] = 0.8f * a[size_t(i)];
          pitch[size_t(i)] = hz;
          quality[size_t(i)] = alwaysVoiced || (k / 7) % 2 == 0 ? 0.9f : 0.2f;
        }
        float* ch[2] = {a.data(), b.data()};
        r->nextBuffer(ch, frames, s, pitch.data(), quality.data(), notes.data());
      }
    } used, fresh;
    used.r->initialize(44100.0f, 256, 2);
    fresh.r->initialize(44100.0f, 256, 2);
    // Another voice, held to the end, over an odd number of samples (the sample count's parity
    // matters to the ratio track): a note, an estimate and a ratio that a fresh retuner lacks.
    for (int k = 0; k < 30; ++k) used.block(s, k + 1000, 311.3f, true, k == 29 ? 255 : 256);
    {
      zbtest::AllocationProbe probe;
      used.r->clear();
      EXPECT_EQ(probe.allocations(), 0u);
    }
    for (int k = 0; k < 40; ++k) {
      used.block(s, k, 223.9f);
      fresh.block(s, k, 223.9f);
      ASSERT_EQ(used.a, fresh.a) << k;
      ASSERT_EQ(used.b, fresh.b) << k;
      ASSERT_EQ(used.pitch, fresh.pitch) << k;
      ASSERT_EQ(used.quality, fresh.quality) << k;
    }
  }
}
