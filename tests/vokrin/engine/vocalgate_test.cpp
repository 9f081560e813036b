#include "vokrin/engine/vocalgate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects_test_support.h"

namespace {

using vokrin::VocalGate;
using vokrintest::Channels;

constexpr float kGateRate = 44100.0f;
constexpr int kBlock = 512;

class VocalGateTest : public vokrintest::GuardedEffectTest {
 protected:
  VocalGate gate;
  void SetUp() override { gate.initialize(kGateRate, kBlock, 1); }

  // Runs `seconds` of a constant level through the gate; returns the gain of the last sample.
  double runLevel(double level, double seconds, float thresholdDb, double wet = 1.0) {
    Channels ch(1, kBlock);
    int remaining = static_cast<int>(seconds * kGateRate);
    double last = 1.0;
    while (remaining > 0) {
      int n = remaining < kBlock ? remaining : kBlock;
      ch.fill(level);
      gate.nextBuffer(ch.get(), n, thresholdDb, wet);
      last = gate.gains[static_cast<size_t>(n - 1)];
      remaining -= n;
    }
    return last;
  }
};

TEST_F(VocalGateTest, OpenAboveThresholdAndThreeDbPerDbBelow) {
  struct Case {
    double dbAboveThreshold;
    double expectedGainDb;
  } cases[] = {{20.0, 0.0}, {3.0, 0.0}, {-2.0, -6.0}, {-5.0, -15.0}, {-10.0, -30.0}};
  const float threshold = -30.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbAboveThreshold);
    gate.initialize(kGateRate, kBlock, 1);
    double gain = runLevel(vokrintest::fromDb(threshold + c.dbAboveThreshold), 2.0, threshold);
    EXPECT_NEAR(vokrintest::toDb(gain), c.expectedGainDb, 0.05);
    // Open means just below 1: the open value is scaled by the release at every sub-step.
    EXPECT_LT(gain, 1.0);
  }
}

TEST_F(VocalGateTest, ReleaseTimeConstantsAre36msAndHalfASecond) {
  runLevel(0.5, 1.0, -40.0f);
  ASSERT_GT(gate.slowOpenness, 0.99);

  // Silence: the fast value decays with 36 ms, the 20 % slow share holds with 0.5 s.
  Channels ch(1, 1);
  std::vector<double> fast, slow, gain;
  const int total = static_cast<int>(1.2 * kGateRate);
  for (int i = 0; i < total; ++i) {
    ch.at(0, 0) = 0.0;
    gate.nextBuffer(ch.get(), 1, -40.0f, 1.0);
    fast.push_back(gate.openness);
    slow.push_back(gate.slowOpenness);
    gain.push_back(gate.gains[0]);
  }
  auto at = [](const std::vector<double>& v, double seconds) { return v[static_cast<size_t>(seconds * kGateRate)]; };
  EXPECT_NEAR(vokrintest::timeConstant(at(fast, 0.02), at(fast, 0.12), 0.1), 0.036, 0.036 * 0.05);
  EXPECT_NEAR(vokrintest::timeConstant(at(slow, 0.1), at(slow, 1.1), 1.0), 0.5, 0.5 * 0.05);
  // Seen from outside: once the fast part is gone the gain is the slow share decaying with 0.5 s.
  EXPECT_NEAR(vokrintest::timeConstant(at(gain, 0.4), at(gain, 1.1), 0.7), 0.5, 0.5 * 0.05);
  EXPECT_NEAR(at(gain, 0.4), 0.2 * at(slow, 0.4), 1e-3);
}

TEST_F(VocalGateTest, ShortDipIsBridgedBySlowShare) {
  runLevel(0.5, 0.5, -40.0f);
  double afterDip = runLevel(0.0, 0.2, -40.0f);
  // Fast part nearly closed after 0.2 s; the slow share still holds about 0.2 × e^(-0.4).
  EXPECT_NEAR(afterDip, 0.2 * std::exp(-0.4), 0.01);
}

TEST_F(VocalGateTest, WetZeroIsBitIdenticalAndResetsState) {
  for (float threshold : {-60.0f, -30.0f, 0.0f}) {
    SCOPED_TRACE(threshold);
    gate.initialize(kGateRate, kBlock, 2);
    Channels ch(2, kBlock), ref(2, kBlock);
    vokrintest::Noise noise;
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < kBlock; ++i) ch.at(c, i) = ref.at(c, i) = noise.next(0.01);
    gate.nextBuffer(ch.get(), kBlock, threshold, 0.0);
    EXPECT_EQ(ch.data[0], ref.data[0]);
    EXPECT_EQ(ch.data[1], ref.data[1]);
    for (double g : gate.gains) ASSERT_EQ(g, 1.0);
  }
}

TEST_F(VocalGateTest, LowestSettingBypassesThroughTheChainMapping) {
  struct Case {
    float thresholdDb;
    double amount;
  } cases[] = {{-60.0f, 0.0}, {-55.0f, 0.5}, {-50.0f, 1.0}, {-20.0f, 1.0}, {0.0f, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thresholdDb);
    EXPECT_NEAR(VocalGate::amountForThreshold(c.thresholdDb), c.amount, 1e-12);
  }
  EXPECT_EQ(VocalGate::amountForThreshold(-60.0f), 0.0);

  Channels ch(1, kBlock);
  ch.fill(1e-5);  // far below -60 dB: an active gate would close
  gate.nextBuffer(ch.get(), kBlock, -60.0f, VocalGate::amountForThreshold(-60.0f));
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(ch.at(0, i), 1e-5);
}

TEST_F(VocalGateTest, SwitchingOnFadesInOver50ms) {
  Channels ch(1, kBlock);
  ch.fill(0.0);
  gate.nextBuffer(ch.get(), kBlock, -20.0f, 1.0);
  // Closed gate on silence: the gain follows 1 - wetSmoothed, which falls with 50 ms.
  EXPECT_NEAR(gate.gains[0], 1.0 - (1.0 - std::exp(-1.0 / (0.05 * kGateRate))), 1e-9);
  double expected = std::exp(-(kBlock / kGateRate) / 0.05);
  EXPECT_NEAR(gate.gains[kBlock - 1], expected, 1e-3);
}

TEST_F(VocalGateTest, StereoDetectionUsesTheMeanOfBothChannels) {
  gate.initialize(kGateRate, kBlock, 2);
  Channels ch(2, kBlock);
  // Opposite channels: the mean is silence, so the gate closes on both.
  for (int b = 0; b < 60; ++b) {
    for (int i = 0; i < kBlock; ++i) {
      ch.at(0, i) = 0.5;
      ch.at(1, i) = -0.5;
    }
    gate.nextBuffer(ch.get(), kBlock, -40.0f, 1.0);
  }
  EXPECT_LT(std::fabs(ch.at(0, kBlock - 1)), 1e-3);
  EXPECT_EQ(ch.at(0, kBlock - 1), -ch.at(1, kBlock - 1));
}

TEST_F(VocalGateTest, ThresholdThatUnderflowsKeepsTheGateOpenWithoutNaN) {
  for (float threshold : {-1000.0f, -INFINITY, NAN}) {
    SCOPED_TRACE(threshold);
    gate.initialize(kGateRate, kBlock, 1);
    double quiet = runLevel(1e-6, 0.2, threshold);
    EXPECT_FALSE(std::isnan(quiet));
    EXPECT_GT(quiet, 0.99);
    double silent = runLevel(0.0, 0.01, threshold);
    EXPECT_FALSE(std::isnan(silent));
  }
}

}  // namespace
