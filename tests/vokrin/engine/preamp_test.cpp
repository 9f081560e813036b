#include "vokrin/engine/preamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects_test_support.h"
#include "support/signals.h"

namespace {

using vokrin::Preamp;
using vokrin::PreampEmulation;
using vokrintest::Channels;

// sin(sqrt(π / 2)): the largest value the saturation can give.
const double kSaturationPeak = std::sin(1.2533141373155);

class PreampTest : public vokrintest::GuardedEffectTest {
 protected:
  PreampEmulation preamp;

  // Runs `blocks` blocks of `frames`, filling each with fill(channels, absolute sample index).
  template <class Fill>
  void run(Channels& ch, int frames, int blocks, Preamp model, double mix, Fill fill) {
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < frames; ++i) fill(ch, b * frames + i, i);
      preamp.nextBuffer(ch.get(), frames, model, mix);
    }
  }
};

TEST(SaturationSine, WithinOneUlpOverTheClampedRange) {
  // The saturation's sine replaces the library's: over the whole range the clamp lets through
  // (|y| <= sqrt(pi / 2)) it stays within one unit in the last place of the true sine, here the
  // extended-precision library sine. Every table point and the seams between them are covered
  // by a dense grid.
  const vokrin::SaturationSine sine;
  const double top = 1.2533141373155;
  double worst = 0.0;
  for (int i = 0; i <= 2000000; ++i) {
    const double y = -top + 2.0 * top * (i / 2000000.0);
    const long double exact = std::sin(static_cast<long double>(y));
    if (exact == 0.0L) {
      ASSERT_EQ(sine(y), 0.0);
      continue;
    }
    const double ulp = std::ldexp(1.0, std::ilogb(static_cast<double>(exact)) - 52);
    worst = std::max(worst, static_cast<double>(std::fabs(static_cast<long double>(sine(y)) - exact)) / ulp);
  }
  EXPECT_LT(worst, 1.0);
  EXPECT_TRUE(std::signbit(sine(-0.0)));
  EXPECT_TRUE(std::isnan(sine(NAN)));
}

TEST_F(PreampTest, SaturationBoundsTheOutputAndTheLimiterStepsByItsLimit) {
  // Model 2 at 44100 Hz runs without band limits, so the output (mix fully in) is the limiter's.
  preamp.initialize(44100.0f, 1);
  Channels ch(1, 512);
  // A slow tone of any level: the limiter stays idle and the saturation caps the output.
  double peak = 0.0;
  run(ch, 512, 200, Preamp::model2, 1.0, [&](Channels& c, int n, int i) { c.at(0, i) = 100.0 * std::sin(n * 0.01); });
  for (double v : ch.data[0]) peak = std::max(peak, std::fabs(v));
  EXPECT_LE(peak, kSaturationPeak + 1e-9);
  EXPECT_GT(peak, 0.95);

  // Loud noise: whenever the output leaves the saturation range, the limiter acted and the
  // output is its previous state plus or minus the model's limit 0.84934656.
  vokrintest::Noise noise;
  Channels one(1, 1);
  int limited = 0;
  for (int n = 0; n < 20000; ++n) {
    double previous = preamp.slewStates[0][0];
    one.at(0, 0) = noise.next(20.0);
    preamp.nextBuffer(one.get(), 1, Preamp::model2, 1.0);
    double out = one.at(0, 0);
    if (std::fabs(out) > kSaturationPeak + 1e-9) {
      ++limited;
      ASSERT_NEAR(std::fabs(out - previous), 0.84934656, 1e-9) << n;
    }
  }
  EXPECT_GT(limited, 0);
}

TEST_F(PreampTest, BandLimitsRunAt48kHzButNotAt44_1kHz) {
  // Model 2's band limit is 23011 Hz: above half of 44100 Hz (f = 0.522, skipped), below half of
  // 48000 Hz (f = 0.479, run). The bilinear low-pass has its zero at half the sample rate, so a
  // tone just below it passes only when the filters are skipped.
  struct Case {
    float rate;
    double f;
    bool filtered;
  } cases[] = {{44100.0f, 23011.0 / 44100.0, false}, {48000.0f, 23011.0 / 48000.0, true}};
  const double w = 2.0 * M_PI * 0.497;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    preamp.initialize(c.rate, 1);
    Channels ch(1, 512);
    run(ch, 512, 200, Preamp::model2, 1.0, [&](Channels& b, int n, int i) { b.at(0, i) = 0.1 * std::cos(w * n); });
    EXPECT_NEAR(preamp.preFilter.f, c.f, 1e-12);
    double re = 0.0, im = 0.0;
    for (int i = 0; i < 512; ++i) {
      re += ch.at(0, i) * std::cos(w * i);
      im += ch.at(0, i) * std::sin(w * i);
    }
    double amplitude = 2.0 / 512.0 * std::hypot(re, im);
    if (c.filtered) {
      EXPECT_LT(amplitude, 0.01);
    } else {
      EXPECT_GT(amplitude, 0.1);
    }
  }
}

TEST_F(PreampTest, SilentInputIsReplacedByTinyNoise) {
  preamp.initialize(44100.0f, 1);
  Channels ch(1, 512);
  double peak = 0.0;
  bool nonZero = false;
  run(ch, 512, 50, Preamp::model2, 1.0, [&](Channels& c, int, int i) {
    if (i == 0)
      for (double v : c.data[0]) {
        peak = std::max(peak, std::fabs(v));
        nonZero = nonZero || v != 0.0;
      }
    c.at(0, i) = 0.0;
  });
  // The stages see seed × 1.18e-17 (at most about 5e-8) instead of exact zeros.
  EXPECT_TRUE(nonZero);
  EXPECT_LT(peak, 1e-7);
}

TEST_F(PreampTest, StereoChannelsKeepSeparateMemories) {
  // At 48000 Hz both filters run; each stereo channel must equal the same signal run alone.
  auto left = [](int n) { return 0.7 * std::sin(n * 0.05) + 0.2; };
  auto right = [](int n) { return 0.4 * std::sin(n * 0.31 + 1.0) - 0.5; };
  PreampEmulation stereo, monoLeft, monoRight;
  stereo.initialize(48000.0f, 2);
  monoLeft.initialize(48000.0f, 1);
  monoRight.initialize(48000.0f, 1);
  Channels s(2, 256), l(1, 256), r(1, 256);
  for (int b = 0; b < 20; ++b) {
    for (int i = 0; i < 256; ++i) {
      s.at(0, i) = l.at(0, i) = left(b * 256 + i);
      s.at(1, i) = r.at(0, i) = right(b * 256 + i);
    }
    stereo.nextBuffer(s.get(), 256, Preamp::model2, 1.0);
    monoLeft.nextBuffer(l.get(), 256, Preamp::model2, 1.0);
    monoRight.nextBuffer(r.get(), 256, Preamp::model2, 1.0);
    ASSERT_EQ(s.data[0], l.data[0]) << b;
    ASSERT_EQ(s.data[1], r.data[0]) << b;
  }
}

TEST_F(PreampTest, SwitchingOffFadesOutThenClearsTheState) {
  preamp.initialize(44100.0f, 1);
  Channels ch(1, 512);
  auto tone = [](Channels& c, int n, int i) { c.at(0, i) = 0.5 * std::sin(n * 0.02); };
  run(ch, 512, 20, Preamp::model2, 1.0, tone);
  EXPECT_GT(preamp.mixSmoothed, 0.99);
  // About 1 s after switching off the 50 ms fade has fallen below 1e-9 and the preamp bypasses.
  run(ch, 512, 100, Preamp::model2, 0.0, tone);
  EXPECT_EQ(preamp.mixSmoothed, 0.0);
  EXPECT_EQ(preamp.slewStates[0][0], 0.0);
  EXPECT_EQ(preamp.couplingStates[1][0], 0.0);
  EXPECT_FALSE(preamp.useFirstSet);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(ch.at(0, i), 0.5 * std::sin((99 * 512 + i) * 0.02));
}

TEST_F(PreampTest, ChannelCountIsLimitedToTheStateItHolds) {
  // Per-channel state exists for two channels; a larger count must not index past it.
  preamp.initialize(44100.0f, 3);
  EXPECT_EQ(preamp.numChannels, 2);
  Channels ch(2, 64);
  std::vector<double> third(64, 0.25);
  double* ptrs[3] = {ch.ptrs[0], ch.ptrs[1], third.data()};
  ch.fill(0.25);
  preamp.nextBuffer(ptrs, 64, Preamp::model2, 1.0);
  EXPECT_EQ(third, std::vector<double>(64, 0.25));
  EXPECT_NE(ch.at(1, 63), 0.25);
}

// Whatever came before, a quiet note comes out as from a preamp that heard silence instead: the
// coupling stage must not run away on huge input, and the limiter must not keep ringing at half
// the sample rate on its own momentum after a loud high tone. A tenth of a second after the
// disturbance the note is within 1 % of full scale already: a huge input charges the coupling
// stage no further than a voice at +40 dB, and the saturation leaves its rail as soon (charged by
// 1e4 it stayed there for about a tenth of a second).
TEST_F(PreampTest, RecoversFromHugeInputAndLoudHighTones) {
  struct Disturbance {
    const char* name;
    bool square;
    double hz;  // a tone's frequency; 0 for half the sample rate
    float amplitude;
    double seconds;
  };
  const Disturbance disturbances[] = {
      {"square 100 Hz 1e4", true, 100.0, 1e4f, 1.0},    {"tone 100 Hz", false, 100.0, 1.0f, 0.5},
      {"tone 1 kHz", false, 1000.0, 1.0f, 0.5},         {"tone 5 kHz -10 dB", false, 5000.0, 0.316f, 0.5},
      {"tone 12 kHz -6 dB", false, 12000.0, 0.5f, 0.5}, {"tone 12 kHz", false, 12000.0, 1.0f, 0.5},
      {"tone 15 kHz -10 dB", false, 15000.0, 0.316f, 0.5}, {"tone 15 kHz 1e4", false, 15000.0, 1e4f, 0.5},
      {"tone 20 kHz -10 dB", false, 20000.0, 0.316f, 0.5}, {"tone Nyquist", false, 0.0, 1.0f, 0.5},
      {"tone Nyquist -10 dB", false, 0.0, 0.316f, 0.5},
  };
  const int block = 256;
  for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 192000.0}) {
    const std::vector<float> note = zbtest::cosineTone(rate, 220.0, int(0.6 * rate), 0.05f);
    for (const Disturbance& d : disturbances) {
      const double hz = d.hz == 0.0 ? rate * 0.5 : d.hz;
      if (hz > rate * 0.5) continue;
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << d.name);
      const int loud = int(d.seconds * rate);
      std::vector<float> disturbed = d.square ? zbtest::squareWave(rate, hz, loud, d.amplitude)
                                              : zbtest::cosineTone(rate, hz, loud, d.amplitude);
      std::vector<float> silent(size_t(loud), 0.0f);
      disturbed.insert(disturbed.end(), note.begin(), note.end());
      silent.insert(silent.end(), note.begin(), note.end());

      PreampEmulation fresh;
      preamp.initialize(float(rate), 1);
      fresh.initialize(float(rate), 1);
      Channels a(1, block), b(1, block);
      double worst = 0.0, early = 0.0;
      for (int start = 0; start + block <= int(disturbed.size()); start += block) {
        for (int i = 0; i < block; ++i) {
          a.at(0, i) = disturbed[size_t(start + i)];
          b.at(0, i) = silent[size_t(start + i)];
        }
        preamp.nextBuffer(a.get(), block, Preamp::model2, 1.0);
        fresh.nextBuffer(b.get(), block, Preamp::model2, 1.0);
        for (int i = 0; i < block; ++i) {
          ASSERT_TRUE(std::isfinite(a.at(0, i))) << start + i;
          const double error = std::fabs(a.at(0, i) - b.at(0, i));
          if (start + i >= loud + int(0.1 * rate)) early = std::max(early, error);
          if (start + i >= loud + int(0.5 * rate)) worst = std::max(worst, error);
        }
      }
      EXPECT_LT(early, 0.01);
      EXPECT_LT(worst, 1e-6);
    }
  }
}

TEST(PreampDeathTest, UnknownModelEndsTheProcess) {
  PreampEmulation preamp;
  preamp.initialize(44100.0f, 1);
  double sample = 0.1;
  double* ch[1] = {&sample};
  EXPECT_DEATH(preamp.nextBuffer(ch, 1, static_cast<Preamp>(5), 1.0), "");
}

}  // namespace
