// The unit that decides which period of the input counts as the voice's.
#include "vokrin/engine/periodcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/signals.h"

namespace {

using vokrin::PeriodCheck;

// White noise: a linear congruential generator's states, times `scale` (1 / 2^31 for a peak of 1).
std::vector<float> whiteNoise(int frames, uint32_t seed, float scale) {
  std::vector<float> noise(static_cast<size_t>(frames));
  uint32_t state = seed;
  for (float& v : noise) v = float(int32_t(state = state * 1664525u + 1013904223u)) * scale;
  return noise;
}

// A formant's ringing: white noise through a two-pole resonance at `hz`, `width` Hz wide, scaled to
// `gain` times the energy of `voice` (as long as it).
std::vector<float> formantRinging(const std::vector<float>& voice, float rate, double hz, double width, float gain) {
  const std::vector<float> noise = whiteNoise(int(voice.size()), 9, 4.6566e-10f);
  std::vector<float> ring(voice.size());
  const double radius = std::exp(-M_PI * width / rate), turn = 2.0 * radius * std::cos(2.0 * M_PI * hz / rate);
  double y1 = 0.0, y2 = 0.0, voiceEnergy = 0.0, ringEnergy = 0.0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const double y = noise[i] + turn * y1 - radius * radius * y2;
    y2 = y1;
    y1 = y;
    ring[i] = float(y);
    voiceEnergy += double(voice[i]) * voice[i];
    ringEnergy += y * y;
  }
  const float scale = gain * float(std::sqrt(voiceEnergy / ringEnergy));
  for (float& v : ring) v *= scale;
  return ring;
}

// The scan that finds a voice nothing reads, over the whole range: a tone, a harmonic tone and a
// vowel from 41 to 1500 Hz at 16 to 192 kHz are found within 2 % of their period (neither at a
// multiple of it, where they repeat themselves too, nor at a formant's period; a high voice's
// period falls between the steps of the scan's coarse grid); a tone above the range, noise and
// silence have none.
TEST(PeriodCheck, TheScanFindsTheVoicesPeriodOverTheWholeRange) {
  auto scan = [](const std::vector<float>& x, double rate) {
    PeriodCheck check;
    check.initialize(float(rate), 1);
    check.feed(x.data(), int(x.size()));
    return check.scanPeriods();
  };
  for (double rate : {16000.0, 44100.0, 96000.0, 192000.0}) {
    const int frames = int(0.1 * rate);
    for (double f0 : {41.0, 82.4, 110.0, 220.0, 440.0, 830.6, 1046.5, 1500.0}) {
      for (int source = 0; source < 3; ++source) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << f0 << " Hz, "
                                        << (source == 0   ? "tone"
                                            : source == 1 ? "harmonic tone"
                                                          : "vowel"));
        const std::vector<float> x = source == 2 ? zbtest::sourceFilterVowel(rate, f0, frames).samples
                                                 : zbtest::harmonicTone(rate, f0, frames, source == 0 ? 1 : 8);
        const PeriodCheck::Scan s = scan(x, rate);
        EXPECT_NEAR(s.period * f0, 1.0, 0.02);
      }
    }
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    EXPECT_EQ(scan(zbtest::harmonicTone(rate, 2500.0, frames, 1), rate).period, 0.0f) << "a tone above the range";
    EXPECT_EQ(scan(whiteNoise(frames, 1, 2e-10f), rate).period, 0.0f) << "noise";
    EXPECT_EQ(scan(std::vector<float>(size_t(frames), 0.0f), rate).period, 0.0f) << "silence";
  }
}

// A voice at 110 Hz whose even harmonics stand 15 dB over its odd ones (a strong second harmonic
// on the first formant), under white noise: it repeats itself at half its period nearly as well as
// at its own (0.95 against 0.99 with the louder noise), and the scan takes its own period, which
// alone explains its odd partials; without them (a voice at 220 Hz), half of it. (Choosing by
// correlations alone, the scan took half its period under the louder noise.)
TEST(PeriodCheck, TheScanTakesThePeriodWhoseOwnPartialsAreThere) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    const int frames = int(0.1 * rate);
    const std::vector<float> even = zbtest::harmonicTone(rate, 220.0, frames, 12, 0.5f);
    const std::vector<float> all = zbtest::harmonicTone(rate, 110.0, frames, 24, 0.5f);
    const std::vector<float> noise = whiteNoise(frames, 11, 4.6566e-10f);
    for (float noiseGain : {0.0f, 0.02f, 0.04f}) {
      for (float oddGain : {0.0f, 0.18f}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, noise " << noiseGain << ", odd partials " << oddGain);
        std::vector<float> x(static_cast<size_t>(frames));
        for (size_t i = 0; i < x.size(); ++i) x[i] = even[i] + oddGain * all[i] + noiseGain * noise[i];
        PeriodCheck check;
        check.initialize(rate, 1);
        check.feed(x.data(), frames);
        const float f0 = oddGain > 0.0f ? 110.0f : 220.0f;
        EXPECT_NEAR(check.scanPeriods().period * f0, 1.0f, 0.02f);
      }
    }
  }
}

// A voice judged at four times the votes' period (the estimators follow a low "o"'s fourth
// harmonic) is held there as an octave is: while a judgment that finds the voice elsewhere waits,
// the votes at its fourth harmonic still read it; a voice judged at the votes' own period lets the
// far multiple go.
TEST(PeriodCheck, AVoiceAtAFarMultipleOfTheVotesIsHeld) {
  PeriodCheck check;
  check.initialize(48000.0f, 1);
  const float voice = 320.0f;  // samples: 150 Hz
  const std::vector<float> x = zbtest::harmonicTone(48000.0, 150.0, 4800, 8);
  check.feed(x.data(), int(x.size()));
  check.adopt(voice / 4, {4.0f, voice});
  check.voiceAge = check.settleTime;  // settled
  EXPECT_EQ(check.voiceRelation(voice / 4 * 1.01f), 4.0f);
  EXPECT_EQ(check.voiceRelation(voice / 2), 2.0f);
  EXPECT_EQ(check.voiceRelation(voice / 5), 0.0f);
  check.adopt(voice / 4, {0.5f, voice / 2});  // an octave up, not yet judged in a row
  EXPECT_EQ(check.checkedScale, 4.0f);
  EXPECT_EQ(check.voicePeriod, voice);
  check.adopt(200.0f, {1.0f, 200.0f});  // another note at the votes' own period
  EXPECT_EQ(check.voiceRelation(50.0f), 0.0f);
  check.clear();
  EXPECT_EQ(check.voiceRelation(voice / 4), 0.0f);
}

// A period an octave or a twelfth from the voice judged last counts once judgments in a row find
// it, while the input still repeats itself at the last and that voice has settled; where it no
// longer does (the tone before a voice has ended: an "i" on C5 lies near three periods of a
// 1.5 kHz tone), or where the voice is young (its first judgments saw what came before it: the
// noise before an onset, a legato step's glide), at once. But not twice the period of a voice that
// a formant's ringing at half its pitch hides for a moment (it repeats itself better over twice
// its period, not at all over its own): that longer period holds none of its own partials.
TEST(PeriodCheck, AVoiceRelatedToOneThatIsGoneOrYoungCountsAtOnce) {
  const float rate = 44100.0f;
  const float voice = rate / 515.0f;
  const std::vector<float> x = zbtest::harmonicTone(rate, 515.0, int(0.1 * rate), 8);
  std::vector<float> hidden = zbtest::harmonicTone(rate, 515.0, int(0.1 * rate), 8, 0.5f);
  const std::vector<float> ring = formantRinging(hidden, rate, 257.5, 30.0, 1.5f);
  for (size_t i = 0; i < hidden.size(); ++i) hidden[i] += ring[i];
  struct Case {
    const std::vector<float>& input;
    float before, judged;
    bool settled;
    float expected;
    const char* what;
  };
  const Case cases[] = {
      {x, rate / 1500.0f, voice, true, voice, "the tone's period is gone"},
      {x, 2.0f * voice, voice, true, 2.0f * voice, "the input still repeats itself at twice the period"},
      {x, 2.0f * voice, voice, false, voice, "a young voice is not held"},
      {hidden, voice, 2.0f * voice, true, voice, "the voice under a formant's ringing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeriodCheck check;
    check.initialize(rate, 1);
    check.feed(c.input.data(), int(c.input.size()));
    check.adopt(c.before, {1.0f, c.before});
    if (c.settled) check.voiceAge = check.settleTime;
    // (The ringing hides the voice: it repeats itself less than a voice does over its period.)
    if (&c.input == &hidden) {
      ASSERT_LT(check.periodicity(voice, check.judgeWindow), 0.5f);
    }
    check.adopt(c.judged, {1.0f, c.judged});
    EXPECT_EQ(check.voicePeriod, c.expected);
  }
}

// Votes at twice the voice's period are read at the voice (times a half). In a chunk without a
// vote, the periods the estimators hold are scaled so too, but not those that lie at the voice
// already: they came back to it between votes, and a reverberant "i" on C5 came out an octave high
// for 18 ms.
TEST(PeriodCheck, APeriodHeldAtTheVoiceIsNotScaledAgain) {
  PeriodCheck check;
  check.initialize(48000.0f, 1);
  check.checkedLag = 192.0f;  // a vote at 250 Hz
  check.checkedScale = 0.5f;  // read at 500 Hz
  const float vote = 192.0f / 48000.0f, voice = 96.0f / 48000.0f;
  float periods[4] = {vote, vote * 1.03f, voice, voice * 0.98f}, quality[4] = {};
  check.checkReadings(0.0f, 0.0f, periods, quality, 4);
  EXPECT_FLOAT_EQ(periods[0], 0.5f * vote);
  EXPECT_FLOAT_EQ(periods[1], 0.5f * vote * 1.03f);
  EXPECT_FLOAT_EQ(periods[2], voice);
  EXPECT_FLOAT_EQ(periods[3], voice * 0.98f);
}

// The detector's quality is smoothed after the check: a vote too weak to be a reading just after
// one would be read at its own period. Where that lies off the period read (an estimator's second
// harmonic: a rough "e" on C4 came out an octave high for 8 ms at a time), in a chunk that holds a
// reading or in the chunks without one after it, the period read holds; a weak vote near it (the
// voice moving on) and a vote strong enough to be checked itself stay as they are.
TEST(PeriodCheck, AVoteTooWeakToBeReadOffThePeriodReadHoldsIt) {
  const float rate = 48000.0f;
  const float voice = 1.0f / 250.0f, half = 0.5f * voice;  // s
  const std::vector<float> x = zbtest::harmonicTone(rate, 250.0, int(0.1 * rate), 8);
  PeriodCheck check;
  check.initialize(rate, 1);
  check.feed(x.data(), int(x.size()));
  float periods[8], quality[8];
  bool read = false;
  for (int chunk = 0; chunk < 40 && !read; ++chunk) {  // (a check every 2.5 ms)
    std::fill(periods, periods + 8, voice);
    std::fill(quality, quality + 8, 0.9f);
    read = check.checkReadings(voice, 0.0f, periods, quality, 8);
  }
  ASSERT_TRUE(read);
  ASSERT_FLOAT_EQ(check.checkedScale, 1.0f);
  {
    SCOPED_TRACE("a chunk that holds a reading");
    const float weak = 0.16f;
    float p[8] = {voice, voice, voice, voice, half, half * 1.01f, voice * 1.03f, half};
    float q[8] = {0.9f, 0.9f, 0.9f, 0.9f, weak, weak, weak, weak};
    ASSERT_TRUE(check.checkReadings(voice, 0.0f, p, q, 8));
    const float expected[8] = {voice, voice, voice, voice, voice, voice, voice * 1.03f, voice};
    for (int j = 0; j < 8; ++j) EXPECT_FLOAT_EQ(p[j], expected[j]) << j;
  }
  {
    SCOPED_TRACE("a chunk without a vote after it");
    float p[4] = {half, voice * 0.98f, half, half}, q[4] = {0.16f, 0.16f, 0.6f, 0.0f};
    ASSERT_FALSE(check.checkReadings(0.0f, 0.0f, p, q, 4));
    const float expected[4] = {voice, voice * 0.98f, half, voice};
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(p[j], expected[j]) << j;
  }
}

// Which octave (or twelfth) is the voice's: the partials that only the longer period has, against
// the noise between them. A voice at 220 Hz, clean or 20 to 34 dB over white noise, has none at
// 110 or 73.3 Hz; a voice at 110 Hz whose odd harmonics lie 15 dB under its even ones (its second
// on its first formant), clean or 34 dB over the noise, has them well above it, though it repeats
// itself at half its period nearly as well as at its own. (Its partials average over the first
// 3 kHz: 20 dB over the noise, where its upper odd harmonics sink into it, they stand only 5 to
// 10 dB above the floor.) Nor do a bright voice's harmonics far above 3 kHz count as the longer's.
TEST(PeriodCheck, OnlyTheLongerPeriodsOwnPartialsMakeItTheVoices) {
  for (float rate : {44100.0f, 96000.0f}) {
    const int frames = int(0.1 * rate);
    const std::vector<float> noise = whiteNoise(frames, 7, 4.6566e-10f);
    const std::vector<float> high = zbtest::harmonicTone(rate, 220.0, frames, 12, 0.5f);
    const std::vector<float> low = zbtest::harmonicTone(rate, 110.0, frames, 24, 0.5f);
    const std::vector<float> bright = zbtest::harmonicTone(rate, 220.0, frames, 40, 0.5f);
    auto partials = [&](float noiseGain, float oddGain, float shorter, float longer, bool isBright = false) {
      std::vector<float> x(static_cast<size_t>(frames));
      for (size_t i = 0; i < x.size(); ++i) {
        x[i] = (isBright ? bright[i] : high[i]) + oddGain * low[i] + noiseGain * noise[i];
      }
      PeriodCheck check;
      check.initialize(rate, 1);
      check.feed(x.data(), frames);
      return check.ownPartials(shorter * rate, longer * rate);
    };
    const float p = 1.0f / 220.0f;
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    // (White noise: its rms some 20 or 34 dB under the tone's.)
    for (float noiseGain : {0.0f, 0.01f, 0.05f}) {
      EXPECT_LT(partials(noiseGain, 0.0f, p, 2.0f * p), 3.0f) << "noise " << noiseGain;
      EXPECT_LT(partials(noiseGain, 0.0f, p, 3.0f * p), 3.0f) << "noise " << noiseGain;
      EXPECT_LT(partials(noiseGain, 0.0f, p, 2.0f * p, true), 3.0f) << "bright, noise " << noiseGain;
      EXPECT_LT(partials(noiseGain, 0.0f, p, 3.0f * p, true), 3.0f) << "bright, noise " << noiseGain;
    }
    for (float noiseGain : {0.0f, 0.01f}) {
      EXPECT_GT(partials(noiseGain, 0.18f, p, 2.0f * p), 12.0f) << "noise " << noiseGain;
    }
  }
}

// The judge on a voice under another sound's partials: a D4 (294 Hz) under a tone a fifth above it
// (441 Hz, some 6 dB under it) repeats itself far better at the period the two share (147 Hz) than
// at its own, and none of the shared period's own partials sounds but the tone's: the voice is
// judged at its own period. A voice at 147 Hz whose odd harmonics lie 15 dB under its even ones
// repeats itself nearly as well at half its period too: its own partials are there, and it is
// judged at 147 Hz.
TEST(PeriodCheck, AVoiceUnderATonesPartialsIsJudgedAtItsOwnPeriod) {
  struct Case {
    const char* other;
    double otherHz;
    float gain;
    double judgedHz;
  } cases[] = {
      {"a tone a fifth above", 441.0, 0.5f, 294.0},
      {"its odd harmonics 15 dB under its even ones", 147.0, 0.18f, 147.0},
  };
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    const int frames = int(0.1 * rate);
    const std::vector<float> voice = zbtest::harmonicTone(rate, 294.0, frames, 12, 0.5f);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.other << ", " << rate << " Hz");
      const std::vector<float> other = zbtest::harmonicTone(rate, c.otherHz, frames, 24, 0.5f);
      std::vector<float> x(voice);
      for (size_t i = 0; i < x.size(); ++i) x[i] += c.gain * other[i];
      PeriodCheck check;
      check.initialize(rate, 1);
      check.feed(x.data(), frames);
      const PeriodCheck::Judgment j = check.judge(rate / 147.0f, 0.0f);
      ASSERT_GT(j.period, 0.0f);
      EXPECT_NEAR(rate / j.period, c.judgedHz, 0.02 * c.judgedHz);
    }
  }
}

// The judge on a voice over a formant's ringing half its pitch, and on one whose fundamental is its
// only odd partial. A voice at 500 Hz (an "i" on B4 to D#5, its first formant near 250 Hz) over
// noise ringing in a 60 Hz band about 250 Hz, 3 dB under the voice, repeats itself far better at
// twice its period (0.75 to 0.88) than at its own (0.50 to 0.54), and was judged and read an octave
// low; the longer period's own partials are none but that one broad band, the shorter's stand
// clear of the floor: both the judge and the votes' check take the voice at 500 Hz. A clean voice at
// 250 Hz whose only odd partial is its fundamental (a sine peaking at 0.3 of its other harmonics'
// peak) repeats itself by 0.59 at half its period and clearly at its own, the median of its own
// partials on the floor: the judge read it an octave high; its fundamental is a partial standing
// clear of the floor, not a formant's ringing, and it is judged at 250 Hz.
TEST(PeriodCheck, AVoiceOverAFormantsRingingIsJudgedAtItsOwnPeriod) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    const int frames = int(0.1 * rate);
    // The ringing: 60 Hz wide, 3 dB under the voice.
    const std::vector<float> voice = zbtest::harmonicTone(rate, 500.0, frames, 8, 0.5f);
    const std::vector<float> ring = formantRinging(voice, rate, 250.0, 60.0, 0.7f);
    const std::vector<float> first = zbtest::harmonicTone(rate, 250.0, frames, 1, 0.5f);
    struct Case {
      const char* what;
      const std::vector<float>& under;
      float gain;
      double judgedHz;
    } cases[] = {
        {"a voice at 500 Hz over a formant's ringing at 250 Hz", ring, 1.0f, 500.0},
        {"a voice at 250 Hz whose only odd partial is its fundamental", first, 0.3f, 250.0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << rate << " Hz");
      std::vector<float> x(voice);
      for (size_t i = 0; i < x.size(); ++i) x[i] += c.gain * c.under[i];
      PeriodCheck check;
      check.initialize(rate, 1);
      check.feed(x.data(), frames);
      const PeriodCheck::Judgment j = check.judge(rate / 250.0f, 0.0f);
      ASSERT_GT(j.period, 0.0f);
      EXPECT_NEAR(rate / j.period, c.judgedHz, 0.02 * c.judgedHz);
      if (c.judgedHz == 500.0) {
        EXPECT_TRUE(check.fractionIsTheVoices(rate / 500.0f, rate / 250.0f));
      }
    }
  }
}

// The search for a voice nothing reads: where it started the detector afresh on a voice (an "o" on
// A2 after a 1.5 kHz tone, through the fixed band-pass) and still no reading comes, it goes on
// starting it afresh there, though the detector now follows that very period; a reading ends it.
TEST(PeriodCheck, TheSearchGoesOnUntilAReadingComes) {
  const float rate = 48000.0f;
  const std::vector<float> x = zbtest::harmonicTone(rate, 110.0, int(0.6 * rate), 8);
  PeriodCheck check;
  check.initialize(rate, int(0.05 * rate));
  float heard = 1442.0f;
  int restarts = 0, afterReading = 0;
  for (size_t at = 0; at + 8 <= x.size(); at += 8) {
    check.feed(x.data() + at, 8);
    const bool reading = at >= size_t(0.4 * rate);
    const PeriodCheck::Found found = check.trackVoice(reading, false, heard, true, 8);
    if (found.action != PeriodCheck::Found::Action::StartAfresh) continue;
    EXPECT_NEAR(found.pitch, 110.0f, 2.0f);
    heard = found.pitch;
    ++(reading ? afterReading : restarts);
  }
  EXPECT_GE(restarts, 2);
  EXPECT_EQ(afterReading, 0);
}

}  // namespace
