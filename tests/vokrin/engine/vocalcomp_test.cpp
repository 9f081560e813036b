#include "vokrin/engine/vocalcomp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects_test_support.h"

namespace {

using vokrin::VocalComp;
using vokrintest::Channels;
using vokrintest::fromDb;
using vokrintest::toDb;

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
