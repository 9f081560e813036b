#include "vokrin/engine/roughpitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/signals.h"
#include "support/voice.h"

namespace {

using vokrin::GoldRabiner;
using vokrin::PitchDetectionEngine;
using vokrin::RoughPitch;

struct Track {
  std::vector<float> pitch, quality, reading, latency;
};

Track run(RoughPitch& detector, const std::vector<float>& input, int block, PitchDetectionEngine engine) {
  Track t;
  t.pitch.resize(input.size());
  t.quality.resize(input.size());
  t.reading.resize(input.size());
  t.latency.resize(input.size());
  for (size_t start = 0; start < input.size(); start += size_t(block)) {
    const int n = int(std::min(input.size() - start, size_t(block)));
    detector.nextBuffer(input.data() + start, t.pitch.data() + start, t.quality.data() + start,
                        t.reading.data() + start, t.latency.data() + start, n, engine);
  }
  // The quality track rises with the readings at once and falls slowly: never below them.
  for (size_t i = 0; i < input.size(); ++i) EXPECT_GE(t.quality[i], t.reading[i]) << i;
  return t;
}

// Tones and vowels across the voice range, 100 ms after the onset: the tracking detector is
// within 2 % with full quality. The listed cases are where the detector, as designed, does worse:
// at 80 Hz the adaptive band-pass (which starts from a 143 Hz estimate) has not settled after
// eight periods, and a vowel whose second or third harmonic sits on a formant gives two peaks
// per period, whose alternation jitters the period estimate by up to 4 %.
TEST(RoughPitch, TracksTonesAndVowelsFrom80To800Hz) {
  struct Exception {
    double sampleRate, f0;
    int vowel;
    double tolerance, settleSeconds;
  };
  const Exception exceptions[] = {
      {44100, 80, 0, 0.02, 0.12},  {44100, 80, 2, 0.02, 0.12}, {44100, 80, 4, 0.02, 0.12},
      {48000, 80, 0, 0.02, 0.12},  {48000, 80, 2, 0.02, 0.12}, {48000, 80, 4, 0.02, 0.12},
      {44100, 330, 0, 0.04, 0.1},  {48000, 330, 0, 0.04, 0.1}, {48000, 165, 2, 0.035, 0.1},
  };
  for (double sr : {44100.0, 48000.0}) {
    for (double f0 : {80.0, 110.0, 165.0, 220.0, 330.0, 440.0, 620.0, 800.0}) {
      for (int vowel = -1; vowel < 5; ++vowel) {  // -1: the plain harmonic tone
        SCOPED_TRACE(testing::Message() << sr << " Hz, f0 " << f0 << ", vowel " << vowel);
        double tolerance = 0.02, settle = 0.1;
        for (const Exception& e : exceptions) {
          if (e.sampleRate == sr && e.f0 == f0 && e.vowel == vowel) {
            tolerance = e.tolerance;
            settle = e.settleSeconds;
          }
        }
        const int frames = int(sr * 0.3);
        std::vector<float> x = vowel < 0 ? zbtest::harmonicTone(sr, f0, frames)
                                         : zbtest::sourceFilterVowel(sr, f0, frames, zbtest::Vowel(vowel)).samples;
        RoughPitch detector;
        detector.initialize(float(sr), 512);
        Track t = run(detector, x, 512, PitchDetectionEngine::Tracking);
        double worst = 0.0, lowestQuality = 1.0;
        for (size_t i = size_t(settle * sr); i < x.size(); ++i) {
          worst = std::max(worst, std::fabs(t.pitch[i] / f0 - 1.0));
          lowestQuality = std::min(lowestQuality, double(t.quality[i]));
        }
        EXPECT_LE(worst, tolerance);
        EXPECT_GE(lowestQuality, 0.99);
        // The latency track reports the detector's delay at the detected pitch, in samples.
        EXPECT_NEAR(t.latency.back(), GoldRabiner::estimateLatencySecsFromPitch(float(f0)) * sr, 0.03 * t.latency.back());
      }
    }
  }
}

TEST(RoughPitch, SungVoiceWithVibratoIsFollowed) {
  const double sr = 48000.0;
  zbtest::SungVoiceOptions options;
  options.vowel = zbtest::Vowel::O;
  zbtest::VoiceSignal voice = zbtest::sungVoice(sr, 220.0, int(sr * 0.6), options);
  RoughPitch detector;
  detector.initialize(float(sr), 256);
  Track t = run(detector, voice.samples, 256, PitchDetectionEngine::Tracking);
  for (size_t i = size_t(0.1 * sr); i < voice.samples.size(); ++i) {
    // The track describes the input one detector latency earlier.
    const size_t source = i - size_t(t.latency[i]);
    ASSERT_NEAR(t.pitch[i] / voice.f0[source], 1.0, 0.02) << i;
  }
}

TEST(RoughPitch, HoldsThreeHundredHertzUntilVoiced) {
  RoughPitch detector;
  detector.initialize(44100.0f, 128);
  std::vector<float> silence(4096, 0.0f);
  Track t = run(detector, silence, 128, PitchDetectionEngine::Tracking);
  for (size_t i = 0; i < silence.size(); ++i) {
    ASSERT_EQ(t.pitch[i], 300.0f);
    ASSERT_EQ(t.quality[i], 0.0f);
  }
}

TEST(RoughPitch, FixedEngineJumpsWhereTheTrackingEngineGlides) {
  const double sr = 44100.0;
  std::vector<float> x = zbtest::harmonicTone(sr, 220.0, 8820);
  for (PitchDetectionEngine engine : {PitchDetectionEngine::FixedBandPass, PitchDetectionEngine::Tracking}) {
    SCOPED_TRACE(int(engine));
    RoughPitch detector;
    detector.initialize(float(sr), 512);
    Track t = run(detector, x, 512, engine);
    size_t first = 0;
    while (first < x.size() && t.pitch[first] == 300.0f) ++first;
    ASSERT_LT(first, x.size()) << "the pitch leaves 300 Hz";
    if (engine == PitchDetectionEngine::FixedBandPass) {
      // Unsmoothed: the first accepted period is reported at once and held.
      for (size_t i = first; i < first + 8; ++i) ASSERT_EQ(t.pitch[i], t.pitch[first]) << i;
      for (float l : t.latency) ASSERT_EQ(l, 0.0096f);
    } else {
      // Smoothed: a glide from 300 Hz toward the first accepted period.
      for (size_t i = first; i < first + 4; ++i) ASSERT_LT(t.pitch[i + 1], t.pitch[i]) << i;
    }
    EXPECT_NEAR(t.pitch.back(), 220.0f, 0.02f * 220.0f);
  }
}

TEST(RoughPitch, PeriodsLongerThan25MillisecondsReport40Hz) {
  // A 36 Hz sine through the fixed band-pass, growing by a tenth each period so that every
  // estimator follows it (the two that measure how peaks change included): its agreed period of
  // 27.8 ms is clamped to 25 ms.
  const double sr = 44100.0;
  std::vector<float> x = zbtest::harmonicTone(sr, 36.0, 22050, 1);
  for (size_t i = 0; i < x.size(); ++i) x[i] *= float(std::exp(36.0 * std::log(1.1) * (double(i) / sr - 0.5)));
  RoughPitch detector;
  detector.initialize(float(sr), 512);
  Track t = run(detector, x, 512, PitchDetectionEngine::FixedBandPass);
  for (float p : t.pitch) ASSERT_GE(p, 40.0f);
  EXPECT_EQ(t.pitch.back(), 40.0f);
}

// A detector state that turns non-finite (a filter section, an estimator's threshold, the
// estimate that steers the band-pass) is cleared at the end of the block: the pitch track stays
// finite and follows the voice again, here a tone that moved from 220 to 330 Hz meanwhile.
TEST(RoughPitch, ANonFiniteDetectorStateIsClearedAndTheVoiceFollowedAgain) {
  struct Fault {
    const char* name;
    PitchDetectionEngine engine;
    void (*poke)(GoldRabiner& d);
  };
  const Fault faults[] = {
      {"adaptive section", PitchDetectionEngine::Tracking, [](GoldRabiner& d) { d.adaptive[3].y1 = NAN; }},
      {"threshold", PitchDetectionEngine::Tracking, [](GoldRabiner& d) { d.lanes.threshold[0] = INFINITY; }},
      {"pitch estimate", PitchDetectionEngine::Tracking, [](GoldRabiner& d) { d.pitchEstimate = NAN; }},
      {"fixed section", PitchDetectionEngine::FixedBandPass, [](GoldRabiner& d) { d.lowPassState[1].y1 = -INFINITY; }},
      {"last peak", PitchDetectionEngine::FixedBandPass, [](GoldRabiner& d) { d.lastPeak = INFINITY; }},
  };
  const double sr = 44100.0;
  const std::vector<float> before = zbtest::harmonicTone(sr, 220.0, 8192);
  const std::vector<float> after = zbtest::harmonicTone(sr, 330.0, 22016);
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    RoughPitch detector;
    detector.initialize(float(sr), 512);
    run(detector, before, 512, f.engine);
    f.poke(detector.detector);
    const Track t = run(detector, after, 512, f.engine);
    for (size_t i = 0; i < after.size(); ++i) {
      ASSERT_TRUE(std::isfinite(t.pitch[i]) && std::isfinite(t.quality[i]) && std::isfinite(t.latency[i])) << i;
    }
    EXPECT_NEAR(t.pitch.back(), 330.0f, 0.01f * 330.0f);
    EXPECT_GT(t.quality.back(), 0.9f);
  }
}

// When a note ends, the vowel's formants ring on for tens of milliseconds, 30 to 100 dB down. That
// ringing is no voice: through the short rests between staccato notes nothing is read from some
// 40 ms after the note on (the phrases where the ringing of a 570 Hz formant was read through a
// 70 ms rest, and the next note estimated from it), while the notes themselves are read; and a
// note 30 dB softer than the last, after a rest, is read as soon as a loud one would be.
TEST(RoughPitch, AVowelRingingOnAfterItsNoteIsNoReading) {
  for (double sr : {44100.0, 48000.0}) {
    for (uint32_t seed : {57u, 63u}) {
      SCOPED_TRACE(testing::Message() << sr << " Hz, staccato seed " << seed);
      const zbtest::Phrase phrase = zbtest::singPhrase(zbtest::findPhraseKind("staccato")->options(sr, seed));
      RoughPitch detector;
      detector.initialize(float(sr), 512);
      const Track t = run(detector, phrase.samples, 512, PitchDetectionEngine::Tracking);
      for (size_t k = 0; k + 1 < phrase.notes.size(); ++k) {
        const zbtest::PhraseNote& note = phrase.notes[k];
        size_t read = 0;
        for (size_t i = note.start + size_t(0.1 * sr); i < note.end; ++i) read += t.reading[i] >= 0.5f ? 1 : 0;
        EXPECT_GE(double(read), 0.95 * double(note.end - note.start - size_t(0.1 * sr))) << "note " << k;
        for (size_t i = note.end + size_t(0.04 * sr); i < phrase.notes[k + 1].start; ++i) {
          ASSERT_LT(t.reading[i], 0.01f) << "rest after note " << k << ", " << double(i - note.end) / sr
                                         << " s after its end";
        }
      }
    }
  }
  const double sr = 48000.0;
  std::vector<float> x = zbtest::sourceFilterVowel(sr, 330.0, int(0.5 * sr)).samples;
  const size_t softStart = x.size() + size_t(0.1 * sr);
  x.resize(softStart, 0.0f);
  for (float v : zbtest::sourceFilterVowel(sr, 220.0, int(0.3 * sr)).samples) x.push_back(v * 0.0316f);
  RoughPitch loud, soft;
  loud.initialize(float(sr), 512);
  soft.initialize(float(sr), 512);
  const Track afterLoud = run(loud, x, 512, PitchDetectionEngine::Tracking);
  const Track alone =
      run(soft, std::vector<float>(x.begin() + ptrdiff_t(softStart), x.end()), 512, PitchDetectionEngine::Tracking);
  auto firstRead = [](const std::vector<float>& reading, size_t from) {
    while (from < reading.size() && reading[from] < 0.5f) ++from;
    return from;
  };
  const size_t softRead = firstRead(afterLoud.reading, softStart) - softStart;
  EXPECT_LE(softRead, firstRead(alone.reading, 0) + size_t(0.005 * sr));
  EXPECT_NEAR(afterLoud.pitch.back(), 220.0f, 0.01f * 220.0f);
}

// Noise is no voice: between notes (a noise floor 10 to 30 dB under the voice, a breath), and for
// seconds before the first, neither detector reads a pitch in it (the estimators agree now and
// then on noise peaks; held, such a pitch was what the correction of the note before was measured
// against, and the noise came out transposed by up to an octave). Each note over the floor is
// read.
TEST(RoughPitch, NoiseBetweenNotesIsNoReading) {
  struct Case {
    const char* kind;
    double sampleRate;
    uint32_t seed;
  };
  const Case cases[] = {{"floor10", 44100, 1}, {"floor20", 48000, 2}, {"floor30", 96000, 3},
                        {"restbreath", 44100, 4}, {"restbreath", 96000, 5}, {"floorlead", 48000, 6}};
  for (const Case& c : cases) {
    for (PitchDetectionEngine engine : {PitchDetectionEngine::Tracking, PitchDetectionEngine::FixedBandPass}) {
      SCOPED_TRACE(testing::Message() << c.kind << ", " << c.sampleRate << " Hz, seed " << c.seed << ", engine "
                                      << int(engine));
      const double sr = c.sampleRate;
      const zbtest::Phrase phrase = zbtest::singPhrase(zbtest::findPhraseKind(c.kind)->options(sr, c.seed));
      RoughPitch detector;
      detector.initialize(float(sr), 512);
      const Track t = run(detector, phrase.samples, 512, engine);
      for (const zbtest::Rest& rest : phrase.rests) {
        // From 40 ms after the note before (its last periods are read as it fades).
        const size_t from = rest.start + (rest.start > 0 ? size_t(0.04 * sr) : 0);
        size_t read = 0;
        for (size_t i = from; i < rest.end; ++i) read += t.reading[i] > 0.2f ? 1 : 0;
        EXPECT_EQ(read, 0u) << "rest " << rest.start / sr << " to " << rest.end / sr << " s";
      }
      if (engine != PitchDetectionEngine::Tracking) continue;
      for (const zbtest::PhraseNote& note : phrase.notes) {
        size_t read = 0;
        for (size_t i = note.start + size_t(0.1 * sr); i < note.end; ++i) read += t.reading[i] >= 0.5f ? 1 : 0;
        EXPECT_GE(double(read), 0.95 * double(note.end - note.start - size_t(0.1 * sr)));
      }
    }
  }
}

TEST(RoughPitch, UnknownEngineNeverUpdatesThePitchAndUninitialisedHolds) {
  const double sr = 44100.0;
  std::vector<float> x = zbtest::harmonicTone(sr, 200.0, 8820);
  RoughPitch detector;
  detector.initialize(float(sr), 256);
  Track t = run(detector, x, 256, static_cast<PitchDetectionEngine>(2));
  for (float p : t.pitch) ASSERT_EQ(p, 300.0f);
  for (float l : t.latency) ASSERT_EQ(l, 0.0096f);

  RoughPitch never;
  Track held = run(never, x, 256, PitchDetectionEngine::Tracking);
  for (size_t i = 0; i < x.size(); ++i) {
    ASSERT_EQ(held.pitch[i], 300.0f);
    ASSERT_EQ(held.quality[i], 0.0f);
    ASSERT_EQ(held.latency[i], 0.0f);
  }
}

}  // namespace
