#include "vokrin/engine/vocalcomp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects_test_support.h"
#include "testvoice.h"

namespace {

using vokrin::VocalComp;
using vokrintest::Channels;
using vokrintest::fromDb;
using vokrintest::toDb;

// The compressor as first written: both gain curves by chains of square roots, one stage after
// the other, the detector in its own units. The fast form must stay within a tiny tolerance of it.
struct ReferenceComp {
  double gain1 = 1.0, gain2Fast = 1.0, gain2Slow = 1.0, envelope1 = 0.0, envelope2 = 0.0;
  double makeupSmoothed = 1.0, wetSmoothed = 0.0;
  std::vector<double> appliedGains, gains;
  double attack1, release1, attack2, release2Fast, release2Slow, wetCoefficient;
  int numChannels;

  ReferenceComp(float rate, int maxFrames, int channels)
      : appliedGains(size_t(maxFrames)), gains(size_t(maxFrames), 1.0), numChannels(channels) {
    auto c = [](double seconds, double r) { return 1.0 - std::exp(-1.0 / (seconds * r)); };
    const double rate8 = double(8.0f * rate);
    attack1 = c(0.00452, rate8);
    release1 = c(0.045, rate8);
    attack2 = c(0.002028, rate8);
    release2Fast = c(0.067536, rate8);
    release2Slow = c(1.04468, rate8);
    wetCoefficient = c(0.05, double(rate));
  }

  static double inverse(float db) {
    float c = std::exp(db * 0.115129254758358f);
    if (!(c >= FLT_MIN)) c = FLT_MIN;
    return 1.0 / double(c);
  }

  void nextBuffer(double** channels, int frames, float thresholdDb, double makeup, double wet) {
    if (wet == 0.0 && wetSmoothed < 1e-7) {
      wetSmoothed = 0.0;
      gain1 = gain2Fast = gain2Slow = 1.0;
      envelope1 = envelope2 = 0.0;
      std::fill(gains.begin(), gains.end(), 1.0);
      makeupSmoothed = 1.0;
      return;
    }
    const double k1 = inverse(thresholdDb), k2 = inverse(thresholdDb - 7.26f);
    const double tiny = 2.2250738585072014e-308;
    for (int i = 0; i < frames; ++i) {
      const double d = numChannels == 1 ? channels[0][i] : (channels[0][i] + channels[1][i]) * 0.5;
      const double x = std::fabs(d);
      for (int step = 0; step < 8; ++step) {
        envelope1 += (x * gain1 - envelope1) * attack1;
        const double v = k1 * envelope1;
        double t = 1.0;
        if (v >= 1.0) {
          const double w = v + tiny, r2 = std::sqrt(w), r4 = std::sqrt(r2), r8 = std::sqrt(r4);
          const double r16 = std::sqrt(r8), r32 = std::sqrt(r16);
          t = r32 / (r2 * r4 * r8 * r16);
        }
        const double m = std::min(std::max(VocalComp::stage1Floor, t), gain1);
        gain1 = m + (1.0 - m) * release1;
      }
      const double x2 = x * gain1;
      double G = 0.710875 * gain2Fast + 0.289125 * gain2Slow;
      for (int step = 0; step < 8; ++step) {
        envelope2 += (x2 * G - envelope2) * attack2;
        const double v = k2 * envelope2;
        double t = 1.0;
        if (v >= 1.0) {
          const double w = v + tiny, r2 = std::sqrt(w), r4 = std::sqrt(r2), r8 = std::sqrt(r4);
          t = std::sqrt(r8) / (r2 * r4 * r8);
        }
        const double mf = std::min(std::max(VocalComp::stage2FastFloor, t), gain2Fast);
        const double ms = std::min(t, gain2Slow);
        gain2Fast = mf + (1.0 - mf) * release2Fast;
        gain2Slow = ms + (1.0 - ms) * release2Slow;
        G = 0.710875 * gain2Fast + 0.289125 * gain2Slow;
      }
      makeupSmoothed += (makeup - makeupSmoothed) * wetCoefficient;
      wetSmoothed += (wet - wetSmoothed) * wetCoefficient;
      const double g = gain1 * G;
      appliedGains[size_t(i)] = wetSmoothed * (makeupSmoothed * g) + (1.0 - wetSmoothed);
      gains[size_t(i)] = wetSmoothed * g + (1.0 - wetSmoothed);
    }
    for (int c = 0; c < numChannels; ++c)
      for (int i = 0; i < frames; ++i) channels[c][i] *= appliedGains[size_t(i)];
  }
};

// Distance of two floats in units in the last place.
int64_t ulpDistance(float a, float b) {
  auto ordered = [](float f) {
    int32_t i;
    std::memcpy(&i, &f, sizeof i);
    return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
  };
  return std::llabs(ordered(a) - ordered(b));
}

class VocalCompTest : public vokrintest::GuardedEffectTest {
 protected:
  VocalComp comp;
};

// Gain (without make-up) after a square tone of the given level, approached by a slow 30 dB rise
// so that the gains settle from above as a steady tone would, then held for 1.5 s.
double steadyGainDb(VocalComp& comp, float rate, double levelDb, float thresholdDb) {
  constexpr int block = 256;
  comp.initialize(rate, block, 1);
  Channels ch(1, block);
  const int rise = static_cast<int>(rate);
  const int total = rise + static_cast<int>(1.5 * rate);
  const int period = static_cast<int>(rate / 100.0f);
  for (int start = 0; start < total; start += block) {
    for (int i = 0; i < block; ++i) {
      int n = start + i;
      double db = n < rise ? levelDb - 30.0 * (1.0 - static_cast<double>(n) / rise) : levelDb;
      ch.at(0, i) = ((n / (period / 2)) % 2 ? -1.0 : 1.0) * fromDb(db);
    }
    comp.nextBuffer(ch.get(), block, thresholdDb, 1.0, 1.0);
  }
  return toDb(comp.gains[block - 1]);
}

// Runs the compressor and the reference over the same stereo signal in blocks of varying size and
// returns the largest relative difference of their gains (per sample, and the stage gains after
// each block); every float output must match to one ulp.
double compareWithReference(const std::vector<float>& left, const std::vector<float>& right, float rate,
                            float thresholdDb, double makeup, double wet) {
  constexpr int maxBlock = 512;
  VocalComp comp;
  comp.initialize(rate, maxBlock, 2);
  ReferenceComp ref(rate, maxBlock, 2);
  Channels fast(2, maxBlock), slow(2, maxBlock);
  const int blockSizes[] = {512, 31, 1, 200, 512, 7};
  double worst = 0.0;
  auto relative = [](double a, double b) { return std::fabs(a - b) / std::fabs(b); };
  size_t done = 0;
  for (int b = 0; done < left.size(); ++b) {
    const int n = int(std::min<size_t>(size_t(blockSizes[b % 6]), left.size() - done));
    for (int i = 0; i < n; ++i) {
      fast.at(0, i) = slow.at(0, i) = left[done + size_t(i)];
      fast.at(1, i) = slow.at(1, i) = right[done + size_t(i)];
    }
    comp.nextBuffer(fast.get(), n, thresholdDb, makeup, wet);
    ref.nextBuffer(slow.get(), n, thresholdDb, makeup, wet);
    for (int i = 0; i < n; ++i) {
      worst = std::max(worst, relative(comp.gains[size_t(i)], ref.gains[size_t(i)]));
      worst = std::max(worst, relative(comp.appliedGains[size_t(i)], ref.appliedGains[size_t(i)]));
      for (int c = 0; c < 2; ++c) {
        if (ulpDistance(float(fast.at(c, i)), float(slow.at(c, i))) > 1) {
          ADD_FAILURE() << "sample " << done + size_t(i) << " channel " << c << ": " << fast.at(c, i) << " vs "
                        << slow.at(c, i);
          return worst;
        }
      }
    }
    worst = std::max({worst, relative(comp.gain1, ref.gain1), relative(comp.gain2Fast, ref.gain2Fast),
                      relative(comp.gain2Slow, ref.gain2Slow)});
    done += size_t(n);
  }
  return worst;
}

TEST_F(VocalCompTest, FastGainsStayWithinToleranceOfTheSquareRootForm) {
  constexpr float rate = 48000.0f;
  zbaudio::TestVoiceOptions options;
  options.sampleRate = int(rate);
  const std::vector<float> voice = zbaudio::makeSungVoice(zbaudio::demoPhrase(), options);
  std::vector<float> other(voice.size());
  for (size_t i = 0; i < voice.size(); ++i) other[i] = 0.6f * voice[(i + 113) % voice.size()];
  // A step from silence to full scale and back: the floors, the slow part and the release.
  std::vector<float> step(size_t(2.5 * rate), 0.0f);
  for (size_t i = size_t(0.2 * rate); i < size_t(1.2 * rate); ++i) step[i] = (i / 40) % 2 ? 1.0f : -1.0f;
  for (size_t i = size_t(1.2 * rate); i < step.size(); ++i) step[i] = 0.001f * std::sin(0.05f * float(i));
  // Thresholds of the factory presets with a compressor (Pop Standard, Voice Cleanup, Hard Tune)
  // and the deepest one.
  for (float threshold : {-45.1586812f, -35.1723671f, -15.0793657f, -50.0f}) {
    SCOPED_TRACE(threshold);
    EXPECT_LE(compareWithReference(voice, other, rate, threshold, 2.0, 0.98), 1e-9) << "test voice";
    EXPECT_LE(compareWithReference(step, step, rate, threshold, 1.0, 1.0), 1e-9) << "step";
  }
}

TEST_F(VocalCompTest, StaticCurveFollowsTheStageSlopes) {
  // Threshold -20 dB, stage 2 at -27.26 dB. In a feedback stage the gain is -(29/32) or -(13/16)
  // times the detected level above threshold, which makes the output rise with slope 32/61
  // (stage 1) and 16/29 (stage 2) above the thresholds.
  constexpr float rate = 16000.0f;
  constexpr float threshold = -20.0f;
  struct Region {
    const char* name;
    double lowDb, highDb;
    double outputSlope;
  } regions[] = {
      {"below both thresholds", -60.0, -35.0, 1.0},
      {"stage 2 only", -26.0, -21.0, 16.0 / 29.0},
      {"both stages", -18.0, -8.0, (16.0 / 29.0) * (32.0 / 61.0)},
      {"stage 1 at its floor", -5.0, -2.5, 16.0 / 29.0},
  };
  for (const Region& r : regions) {
    SCOPED_TRACE(r.name);
    double gainLow = steadyGainDb(comp, rate, r.lowDb, threshold);
    double gainHigh = steadyGainDb(comp, rate, r.highDb, threshold);
    double slope = ((r.highDb + gainHigh) - (r.lowDb + gainLow)) / (r.highDb - r.lowDb);
    EXPECT_NEAR(slope, r.outputSlope, 0.01);
  }
  // Absolute points: nothing below the stage-2 threshold; 10 dB above the set threshold stage 1
  // takes 29/61 × 10 dB and stage 2 takes 13/29 of what remains above its own threshold.
  EXPECT_NEAR(steadyGainDb(comp, rate, -40.0, threshold), 0.0, 1e-9);
  double stage1 = -(29.0 / 61.0) * 10.0;
  double stage2 = -(13.0 / 29.0) * (-10.0 + stage1 - (threshold - 7.26));
  EXPECT_NEAR(steadyGainDb(comp, rate, -10.0, threshold), stage1 + stage2, 0.05);
}

TEST_F(VocalCompTest, GainFloorsHoldOnAStepInput) {
  comp.initialize(44100.0f, 1, 1);
  Channels ch(1, 1);
  double min1 = 1.0, min2Fast = 1.0, min2Slow = 1.0;
  for (int i = 0; i < 22050; ++i) {
    ch.at(0, 0) = 1.0;  // a step from silence to 40 dB above the threshold
    comp.nextBuffer(ch.get(), 1, -40.0f, 1.0, 1.0);
    min1 = std::min(min1, comp.gain1);
    min2Fast = std::min(min2Fast, comp.gain2Fast);
    min2Slow = std::min(min2Slow, comp.gain2Slow);
  }
  EXPECT_GE(min1, VocalComp::stage1Floor);
  EXPECT_GE(min2Fast, VocalComp::stage2FastFloor);
  // The floors are reached: -6.75 dB and -8.36 dB.
  EXPECT_NEAR(toDb(min1), -6.75, 0.01);
  EXPECT_NEAR(toDb(min2Fast), -8.36, 0.01);
  // The slow part of stage 2 is not limited.
  EXPECT_LT(min2Slow, VocalComp::stage2FastFloor);
}

TEST_F(VocalCompTest, FarBelowThresholdsOnlyTheMakeupIsApplied) {
  constexpr float rate = 44100.0f;
  constexpr int block = 512;
  comp.initialize(rate, block, 1);
  const double makeup = 2.0, wet = 0.5;
  const double c = 1.0 - std::exp(-1.0 / (0.05 * rate));
  Channels ch(1, block);
  for (int b = 0; b < 100; ++b) {
    ch.fill(1e-4);
    comp.nextBuffer(ch.get(), block, -20.0f, makeup, wet);
    for (int i = 0; i < block; ++i) {
      ASSERT_EQ(comp.gains[i], 1.0);
      ASSERT_EQ(ch.at(0, i), 1e-4 * comp.appliedGains[i]);
    }
    if (b == 0) {
      // First sample: wet and make-up have each taken one 50 ms smoothing step.
      double ws = wet * c, ms = 1.0 + (makeup - 1.0) * c;
      EXPECT_NEAR(comp.appliedGains[0], ws * ms + (1.0 - ws), 1e-12);
    }
  }
  EXPECT_NEAR(comp.appliedGains[block - 1], wet * makeup + (1.0 - wet), 1e-6);
}

TEST_F(VocalCompTest, BypassRestartsFromACleanState) {
  comp.initialize(44100.0f, 512, 1);
  Channels ch(1, 512);
  for (int b = 0; b < 20; ++b) {
    ch.fill(1.0);
    comp.nextBuffer(ch.get(), 512, -30.0f, 1.0, 1.0);
  }
  ASSERT_LT(comp.gain1, 0.9);
  // Switched off: the wet amount fades out, then the compressor bypasses and clears itself.
  for (int b = 0; b < 200; ++b) {
    ch.fill(1.0);
    comp.nextBuffer(ch.get(), 512, -30.0f, 1.0, 0.0);
  }
  EXPECT_EQ(comp.wetSmoothed, 0.0);
  EXPECT_EQ(comp.gain1, 1.0);
  EXPECT_EQ(comp.gain2Slow, 1.0);
  EXPECT_EQ(comp.envelope1, 0.0);
  EXPECT_EQ(comp.makeupSmoothed, 1.0);
  EXPECT_EQ(ch.at(0, 511), 1.0);
}

TEST_F(VocalCompTest, ThresholdThatUnderflowsGivesNoNaN) {
  for (float threshold : {-1000.0f, -INFINITY, NAN}) {
    SCOPED_TRACE(threshold);
    comp.initialize(44100.0f, 64, 1);
    Channels ch(1, 64);
    for (int b = 0; b < 10; ++b) {
      ch.fill(b < 5 ? 0.0 : 0.1);
      comp.nextBuffer(ch.get(), 64, threshold, 1.0, 1.0);
      for (int i = 0; i < 64; ++i) ASSERT_FALSE(std::isnan(ch.at(0, i)));
    }
    // Everything is far above such a threshold: the compressor works instead of going silent.
    EXPECT_LT(comp.gain1, VocalComp::stage1Floor * 1.001);
    EXPECT_LT(comp.gains[63], 1.0);
  }
}

}  // namespace
