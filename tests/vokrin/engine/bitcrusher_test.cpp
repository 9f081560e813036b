#include "vokrin/engine/bitcrusher.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "effects_test_support.h"

namespace {

using vokrin::BitCrusher;

class BitCrusherTest : public vokrintest::GuardedEffectTest {
 protected:
  BitCrusher crusher;
};

float withLowBits(float x, int bits) {
  return std::bit_cast<float>(std::bit_cast<uint32_t>(x) | ((uint32_t{1} << bits) - 1u));
}

TEST_F(BitCrusherTest, CurvesOfBothControls) {
  struct Case {
    float control;
    float holdStep;
    float keptBits;
  } cases[] = {
      {0.0f, 1.0f, 22.99f},
      {0.5f, 0.2078f, 3.25f},
      {1.0f, 0.0432f, 0.4598f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    EXPECT_NEAR(BitCrusher::holdStep(c.control), c.holdStep, 1e-3);
    EXPECT_NEAR(BitCrusher::keptBits(c.control), c.keptBits, 1e-2);
  }
  EXPECT_EQ(BitCrusher::holdStep(0.0f), 1.0f);  // exactly: every sample is taken
}

TEST_F(BitCrusherTest, DisabledLeavesSamplesAndClearsState) {
  crusher.held = 0.3f;
  crusher.phase = 0.7f;
  std::vector<double> samples = {0.1, -0.25, 1e-30, 0.0, 0.123456789};
  std::vector<double> original = samples;
  crusher.nextBuffer(samples.data(), static_cast<int>(samples.size()), false, 1.0f, 1.0f);
  EXPECT_EQ(samples, original);
  EXPECT_EQ(crusher.held, 0.0f);
  EXPECT_EQ(crusher.phase, 0.0f);
}

TEST_F(BitCrusherTest, ReduceZeroMovesByOnePercentOfTheLowestBit) {
  vokrintest::Noise noise;
  std::vector<double> samples(256);
  for (double& s : samples) s = noise.next(1.0);
  std::vector<double> input = samples;
  crusher.nextBuffer(samples.data(), 256, true, 0.0f, 0.0f);
  for (size_t i = 0; i < samples.size(); ++i) {
    float x = static_cast<float>(input[i]);
    double expected = 0.99 * x + 0.01 * withLowBits(x, 1);
    // Every sample is updated; the result is the float nearest that blend.
    ASSERT_NEAR(samples[i], expected, std::fabs(x) * 1.2e-7) << i;
  }
}

TEST_F(BitCrusherTest, ReduceOneKeepsSignExponentAndAtMostOneBit) {
  // With no whole bit kept the result blends "all 23 mantissa bits set" with "the top mantissa
  // bit kept, the 22 below it set" (f = 0.4598).
  const float f = BitCrusher::keptBits(1.0f);
  struct Case {
    float x;
  } cases[] = {{1.0f}, {-1.0f}, {0.75f}, {-0.3f}, {1e-20f}, {3.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    double sample = c.x;
    crusher.reset();
    crusher.nextBuffer(&sample, 1, true, 1.0f, 0.0f);
    float allSet = withLowBits(c.x, 23);
    float topKept = withLowBits(c.x, 22);
    EXPECT_NEAR(sample, allSet * (1.0 - f) + topKept * f, std::fabs(c.x) * 1e-6);
    EXPECT_EQ(std::signbit(sample), std::signbit(c.x));
    int expA, expB;
    std::frexp(c.x, &expA);
    std::frexp(sample, &expB);
    EXPECT_EQ(expA, expB);
  }
}

TEST_F(BitCrusherTest, QuantizeOneHoldsFor23Or24Samples) {
  std::vector<double> samples(2000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5 + static_cast<double>(i) * 1e-4;
  crusher.nextBuffer(samples.data(), static_cast<int>(samples.size()), true, 0.0f, 1.0f);
  std::vector<size_t> updates;
  for (size_t i = 0; i < samples.size(); ++i)
    if (i == 0 ? samples[0] != 0.0 : samples[i] != samples[i - 1]) updates.push_back(i);
  ASSERT_GT(updates.size(), 2u);
  // The phase starts at 0, so the first update is the 24th sample.
  EXPECT_EQ(updates[0], 23u);
  for (size_t k = 0; k < 23; ++k) EXPECT_EQ(samples[k], 0.0);
  for (size_t k = 1; k < updates.size(); ++k) {
    size_t gap = updates[k] - updates[k - 1];
    EXPECT_TRUE(gap == 23 || gap == 24) << gap;
  }
}

TEST_F(BitCrusherTest, HoldSpansBlockBoundaries) {
  std::vector<double> input(1000);
  vokrintest::Noise noise;
  for (double& s : input) s = noise.next(0.8);
  std::vector<double> whole = input, pieces = input;
  BitCrusher a, b;
  a.nextBuffer(whole.data(), 1000, true, 0.4f, 0.6f);
  for (int start = 0, n = 1; start < 1000; start += n, n = n % 37 + 1)
    b.nextBuffer(pieces.data() + start, std::min(n, 1000 - start), true, 0.4f, 0.6f);
  EXPECT_EQ(whole, pieces);
}

TEST_F(BitCrusherTest, ZeroAndDenormalInputsGiveZeroUnderThePluginSettings) {
  // An update of 0.0 only sets mantissa bits, which makes a denormal; with denormals-are-zero
  // and flush-to-zero the blend reads it as zero, so no denormal reaches the later stages.
  struct Case {
    double x;
    float reduce;
  } cases[] = {{0.0, 0.0f}, {-0.0, 0.0f}, {0.0, 1.0f}, {1e-40, 0.5f}, {-1e-42, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    double sample = c.x;
    crusher.reset();
    crusher.nextBuffer(&sample, 1, true, c.reduce, 0.0f);
    EXPECT_EQ(sample, 0.0);
    EXPECT_EQ(std::signbit(sample), std::signbit(c.x));
  }
}

TEST(BitCrusherDefaultFloatingPoint, ZeroBecomesATinyPositiveDenormal) {
  // Outside the plug-in's settings (no flush-to-zero) the forced bits show as a denormal.
  BitCrusher crusher;
  double sample = 0.0;
  crusher.nextBuffer(&sample, 1, true, 1.0f, 0.0f);
  EXPECT_GT(sample, 0.0);
  EXPECT_LT(sample, 1.18e-38);
}

}  // namespace
