#include "vokrin/engine/vocalchorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "effects_test_support.h"

namespace {

using vokrin::VocalChorus;
using vokrintest::Channels;

constexpr double kFullCompensation = 0.7413102413009175;  // -2.6 dB

class VocalChorusTest : public vokrintest::GuardedEffectTest {
 protected:
  VocalChorus chorus;
};

TEST_F(VocalChorusTest, NeverSwitchedOnIsTransparentAndStill) {
  chorus.initialize(44100.0f, 2);
  Channels ch(2, 512);
  vokrintest::Noise noise;
  for (int b = 0; b < 10; ++b) {
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 512; ++i) ch.at(c, i) = noise.next(0.5);
    Channels original = ch;
    chorus.nextBuffer(ch.get(), 512, 0.0);
    ASSERT_EQ(ch.data[0], original.data[0]);
    ASSERT_EQ(ch.data[1], original.data[1]);
  }
  EXPECT_EQ(chorus.lfo1.phasorCos, 1.0);
  EXPECT_EQ(chorus.lfo1.phasorSin, 0.0);
  EXPECT_EQ(chorus.lfo2.phasorSin, 0.0);
  EXPECT_EQ(chorus.gainSmoothed, 1.0);
}

TEST_F(VocalChorusTest, LfoRatesMeasure0_5865And0_3430Hz) {
  constexpr float rate = 44100.0f;
  chorus.initialize(rate, 2);
  Channels ch(2, 441);
  // Unwrapped phase of each LFO over 10 s, read every 10 ms (well under half a turn).
  double phase1 = 0.0, phase2 = 0.0;
  double last1 = 0.0, last2 = 0.0;
  for (int b = 0; b < 1000; ++b) {
    ch.fill(0.1);
    chorus.nextBuffer(ch.get(), 441, 1.0);
    double now1 = std::atan2(chorus.lfo1.phasorSin, chorus.lfo1.phasorCos);
    double now2 = std::atan2(chorus.lfo2.phasorSin, chorus.lfo2.phasorCos);
    phase1 += std::remainder(now1 - last1, 2.0 * M_PI);
    phase2 += std::remainder(now2 - last2, 2.0 * M_PI);
    last1 = now1;
    last2 = now2;
    // Renormalised every 32 samples: the phasors stay unit vectors.
    ASSERT_NEAR(std::hypot(chorus.lfo1.phasorCos, chorus.lfo1.phasorSin), 1.0, 1e-12);
  }
  EXPECT_NEAR(phase1 / (2.0 * M_PI * 10.0), 0.5865, 5e-5);
  EXPECT_NEAR(phase2 / (2.0 * M_PI * 10.0), 0.3430, 5e-5);
}

TEST_F(VocalChorusTest, LongestDelayFitsTheHistoryAtEveryRate) {
  // At switch-on both LFOs are at phase 0, where the delays are longest: 9.29 ms for channel 0
  // and 11.66 ms for channel 1. An impulse fed at that moment shows up in the voice after that
  // delay, and the line must still hold it.
  struct Case {
    float rate;
    int capacity;
  } cases[] = {{22050.0f, 259}, {44100.0f, 516}, {48000.0f, 561}, {96000.0f, 1121}, {192000.0f, 2241}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    for (int channel : {0, 1}) {
      SCOPED_TRACE(channel);
      chorus.initialize(c.rate, 2);
      EXPECT_EQ(chorus.lines[0].capacity, c.capacity);
      const int frames = c.capacity + 64;
      Channels ch(2, frames);
      ch.at(channel, 0) = 1.0;
      chorus.nextBuffer(ch.get(), frames, 1.0);
      // The first output after the impulse itself that is not exactly zero: the voice arriving.
      int first = -1;
      for (int i = 1; i < frames && first < 0; ++i)
        if (ch.at(channel, i) != 0.0) first = i;
      const double expected = (channel == 0 ? 0.009291396 : 0.01166216) * c.rate;
      EXPECT_NEAR(first, expected, 1.5);
      EXPECT_LT(first, c.capacity);
      // The voice is subtracted from the other channel, slightly louder: 0.372096 against 0.35112.
      const int other = 1 - channel;
      for (int i = 1; i < frames; ++i)
        ASSERT_NEAR(ch.at(other, i), -(0.372096 / 0.35112) * ch.at(channel, i), 1e-12) << i;
    }
  }
  chorus.initialize(44100.0f, 1);
  EXPECT_EQ(chorus.lines[0].mask, 1023);
}

TEST_F(VocalChorusTest, SwitchOnStartsFromTheFedHistoryAndGlidesTheGain) {
  constexpr float rate = 44100.0f;
  chorus.initialize(rate, 1);
  Channels ch(1, 512);
  auto tone = [&](int block) {
    for (int i = 0; i < 512; ++i) ch.at(0, i) = 0.5 * std::sin(2.0 * M_PI * 2000.0 / rate * (block * 512 + i));
  };
  for (int b = 0; b < 10; ++b) {
    tone(b);
    chorus.nextBuffer(ch.get(), 512, 0.0);
  }
  tone(10);
  Channels input = ch;
  chorus.nextBuffer(ch.get(), 512, 1.0);
  // The voice is there from the first sample (history fed while bypassed), and the level
  // compensation starts at 1 and glides toward -2.6 dB with 50 ms instead of jumping.
  const double c = 1.0 - std::exp(-1.0 / (0.05 * rate));
  const double firstGain = 1.0 + (kFullCompensation - 1.0) * c;
  EXPECT_GT(std::fabs(ch.at(0, 0) - input.at(0, 0) * firstGain), 1e-3);
  Channels more(1, 2205 - 512);
  chorus.nextBuffer(more.get(), 2205 - 512, 1.0);
  EXPECT_NEAR(chorus.gainSmoothed, kFullCompensation + (1.0 - kFullCompensation) * std::exp(-1.0), 1e-3);
  for (int b = 11; b < 100; ++b) {
    tone(b);
    chorus.nextBuffer(ch.get(), 512, 1.0);
  }
  EXPECT_NEAR(chorus.gainSmoothed, kFullCompensation, 1e-6);

  // Switched off: the gain returns to 1, then the chorus bypasses and the audio is untouched.
  for (int b = 100; b < 200; ++b) {
    tone(b);
    chorus.nextBuffer(ch.get(), 512, 0.0);
  }
  tone(200);
  Channels last = ch;
  chorus.nextBuffer(ch.get(), 512, 0.0);
  EXPECT_EQ(chorus.gainSmoothed, 1.0);
  EXPECT_EQ(ch.data[0], last.data[0]);
}

TEST_F(VocalChorusTest, SampleCounterRunsPast31BitsAndWraps) {
  // About 13.5 hours of activity at 44.1 kHz pass 2^31 samples, 27 hours wrap 32 bits. Both
  // boundaries are multiples of 32, so the LFO is renormalised on that very sample.
  struct Case {
    uint32_t start;
    uint32_t after4;
  } cases[] = {{0x7FFFFFFCu, 0x80000000u}, {0xFFFFFFFCu, 0u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    chorus.initialize(44100.0f, 1);
    chorus.sampleCount = c.start;
    chorus.lfo1.phasorCos *= 1.5;  // a phasor off the unit circle, as drift would leave it
    Channels ch(1, 4);
    chorus.nextBuffer(ch.get(), 4, 1.0);
    EXPECT_EQ(chorus.sampleCount, c.after4);
    EXPECT_NEAR(std::hypot(chorus.lfo1.phasorCos, chorus.lfo1.phasorSin), 1.0, 1e-15);
    // Between multiples of 32 nothing is renormalised.
    chorus.lfo1.phasorCos *= 1.5;
    chorus.lfo1.phasorSin *= 1.5;
    chorus.nextBuffer(ch.get(), 4, 1.0);
    EXPECT_EQ(chorus.sampleCount, c.after4 + 4u);
    EXPECT_NEAR(std::hypot(chorus.lfo1.phasorCos, chorus.lfo1.phasorSin), 1.5, 1e-6);
  }
}

TEST_F(VocalChorusTest, ChannelCountIsLimitedToTheStateItHolds) {
  chorus.initialize(44100.0f, 3);
  EXPECT_EQ(chorus.numChannels, 2);
  chorus.initialize(44100.0f, 0);
  EXPECT_EQ(chorus.numChannels, 1);
}

}  // namespace
