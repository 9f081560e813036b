#include "zorbel/dsp/delayline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zorbel/core/alloc.h"

namespace {

using zorbel::Delayline;
using zorbel::SimpleDelay;

TEST(Delayline, SizingRoundsUpToAPowerOfTwoAndClears) {
  struct Case {
    int capacity, mask;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{516, 1023}, Case{1587, 2047}, Case{2048, 4095}}) {
    SCOPED_TRACE(c.capacity);
    Delayline<double> line;
    line.initialize(c.capacity);
    EXPECT_EQ(line.mask, c.mask);
    EXPECT_EQ(line.half, c.mask + 1);
    EXPECT_EQ(line.index, c.mask);
    EXPECT_EQ(line.buffer.size(), size_t(2 * (c.mask + 1)));
    for (double v : line.buffer) ASSERT_EQ(v, 0.0);
  }
}

TEST(Delayline, BlocksWrapAcrossTheHalfAndStayMirrored) {
  Delayline<float> line;
  line.initialize(6);  // half 8
  std::vector<float> block = {1, 2, 3, 4, 5};
  line.feedBlock(block.data(), 5);  // positions 0..4
  std::vector<float> next = {6, 7, 8, 9, 10};
  line.feedBlock(next.data(), 5);  // positions 5..7, then 0..1
  EXPECT_EQ(line.index, 1);
  for (int p = 0; p < line.half; ++p) ASSERT_EQ(line.buffer[size_t(p)], line.buffer[size_t(p + line.half)]) << p;
  // The last 8 samples are one contiguous run ending at the newest.
  const float* run = line.run(8, 0);
  EXPECT_EQ(std::vector<float>(run, run + 8), (std::vector<float>{3, 4, 5, 6, 7, 8, 9, 10}));
  // Only the last `capacity` samples of a longer block are kept.
  std::vector<float> longer = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
  line.feedBlock(longer.data(), 10);
  run = line.run(6, 0);
  EXPECT_EQ(std::vector<float>(run, run + 6), (std::vector<float>{24, 25, 26, 27, 28, 29}));
}

TEST(Delayline, ReadInterpolatedBetweenNeighbours) {
  Delayline<double> line;
  line.initialize(16);
  for (int i = 0; i < 20; ++i) line.feedSample(double(i));  // newest 19
  struct Case {
    float d;
    double value;
  };
  for (Case c : {Case{0.0f, 19.0}, Case{1.0f, 18.0}, Case{0.25f, 18.75}, Case{3.5f, 15.5}, Case{-2.0f, 19.0}}) {
    SCOPED_TRACE(c.d);
    EXPECT_DOUBLE_EQ(line.readInterpolated(c.d), c.value);
  }
  // Delays beyond what the buffer holds are held to its oldest sample instead of reading outside.
  // (half 32: the oldest readable sample is 31 behind the newest, still a zero of the sizing.)
  EXPECT_DOUBLE_EQ(line.readInterpolated(1e9f), 0.0);
  EXPECT_DOUBLE_EQ(line.readInterpolated(19.0f), 0.0);
  EXPECT_DOUBLE_EQ(line.readInterpolated(18.5f), 0.5);
  EXPECT_DOUBLE_EQ(line.readInterpolated(std::nanf("")), 19.0);
  // The newest sample sits at the end of the buffer whenever index == mask (a fresh line, or one
  // that has taken a multiple of half samples): reading it touches nothing beyond the buffer.
  Delayline<float> fresh;
  fresh.initialize(8);
  EXPECT_EQ(fresh.readInterpolated(0.0f), 0.0f);
  for (int i = 1; i <= 16; ++i) fresh.feedSample(float(i));
  ASSERT_EQ(fresh.index, fresh.mask);
  EXPECT_EQ(fresh.readInterpolated(0.0f), 16.0f);
  EXPECT_EQ(fresh.readInterpolated(0.5f), 15.5f);
  Delayline<double> unsized;
  EXPECT_EQ(unsized.readInterpolated(1.0f), 0.0);
  unsized.feedSample(1.0);
  unsized.feedBlock(std::vector<double>{1.0, 2.0}.data(), 2);
  EXPECT_EQ(unsized.readInterpolated(0.0f), 0.0);
}

// Runs a ramp through a SimpleDelay in blocks of the given sizes and returns the output.
std::vector<float> runDelay(SimpleDelay& delay, int channels, const std::vector<int>& blocks, bool inPlace) {
  std::vector<float> out;
  float next = 1.0f;
  for (int frames : blocks) {
    std::vector<float> in0(static_cast<size_t>(frames)), in1(static_cast<size_t>(frames));
    for (int j = 0; j < frames; ++j) {
      in0[size_t(j)] = next;
      in1[size_t(j)] = -next;
      next += 1.0f;
    }
    std::vector<float> out0(static_cast<size_t>(frames), -99.0f), out1(static_cast<size_t>(frames), -99.0f);
    const float* inputs[2] = {in0.data(), in1.data()};
    float* outputs[2] = {inPlace ? in0.data() : out0.data(), inPlace ? in1.data() : out1.data()};
    delay.nextBuffer(inputs, outputs, frames);
    const std::vector<float>& result0 = inPlace ? in0 : out0;
    const std::vector<float>& result1 = inPlace ? in1 : out1;
    for (int j = 0; j < frames; ++j) {
      if (channels == 2) {
        EXPECT_EQ(result1[size_t(j)], -result0[size_t(j)]);
      }
      out.push_back(result0[size_t(j)]);
    }
  }
  return out;
}

TEST(SimpleDelay, DelaysByExactlyTheGivenSamples) {
  struct Case {
    int delay, maxFrames;
    std::vector<int> blocks;
    bool inPlace;
  };
  const Case cases[] = {
      {1074, 512, {512, 512, 512, 100, 512}, false},
      {1074, 512, {512, 1, 511, 512, 512}, true},
      {3, 4, {4, 4, 2, 4}, false},
      {7, 2, {1, 2, 2, 2, 2, 2, 2, 2}, true},
      {5, 4, {16, 3}, false},  // a block above maxFrames is processed in pieces
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " inPlace " << c.inPlace);
    SimpleDelay delay;
    delay.initialize(2, c.maxFrames, c.delay);
    std::vector<float> out = runDelay(delay, 2, c.blocks, c.inPlace);
    for (size_t t = 0; t < out.size(); ++t) {
      float expected = int(t) < c.delay ? 0.0f : float(int(t) - c.delay + 1);
      ASSERT_EQ(out[t], expected) << t;
    }
  }
}

TEST(SimpleDelay, ZeroOrNegativeDelayIsAPlainCopy) {
  for (int d : {0, -1, -1000}) {
    SCOPED_TRACE(d);
    for (bool inPlace : {false, true}) {
      SimpleDelay delay;
      delay.initialize(2, 64, d);
      std::vector<float> out = runDelay(delay, 2, {64, 10}, inPlace);
      for (size_t t = 0; t < out.size(); ++t) ASSERT_EQ(out[t], float(t + 1));
    }
  }
  // Re-initialised from a real delay to none: the sized lines are no longer used.
  SimpleDelay delay;
  delay.initialize(1, 16, 8);
  delay.initialize(1, 16, 0);
  std::vector<float> out = runDelay(delay, 1, {16}, false);
  for (size_t t = 0; t < out.size(); ++t) ASSERT_EQ(out[t], float(t + 1));
}

TEST(SimpleDelay, AtMostTwoChannelsAndNoAllocationWhileRunning) {
  SimpleDelay delay;
  delay.initialize(5, 32, 4);
  EXPECT_EQ(delay.numChannels, 2);
  uint64_t before = zorbel::threadAllocationCount();
  runDelay(delay, 2, {32, 32}, false);
  // runDelay's own vectors use operator new, which the probe does not count.
  EXPECT_EQ(zorbel::threadAllocationCount(), before);
}

TEST(DelaylineDeathTest, NegativeCapacityEndsTheProcess) {
  Delayline<float> line;
  EXPECT_DEATH(line.initialize(-1), "");
}

}  // namespace
