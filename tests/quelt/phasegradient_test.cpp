#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "quelt/pitchshift.h"
#include "quelt/pitchshift_kernels.h"
#include "quelt_signals.h"

namespace {

using quelt::Complex;

TEST(ComplexArgument, MatchesAtan2InBlocksAndTail) {
  std::mt19937 rng(5);
  std::normal_distribution<float> d(0.0f, 3.0f);
  std::vector<Complex> v(203);
  for (Complex& c : v) c = Complex{d(rng), d(rng)};
  // axes, zeros and signed zeros, inside the vector blocks and in the tail
  const Complex special[] = {{0.0f, 0.0f},  {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}, {1.0f, 0.0f},
                             {-1.0f, 0.0f}, {0.0f, 1.0f},  {0.0f, -1.0f}, {-2.0f, -0.0f}, {-1.0f, 1.0f}};
  for (int i = 0; i < 10; ++i) {
    v[i] = special[i];
    v[195 + (i % 8)] = special[i];
  }
  std::vector<float> out(v.size());
  quelt::computeComplexArg_simd(v.data(), out.data(), static_cast<int32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(out[i], std::atan2(v[i].im, v[i].re), 2e-5);
  }
}

// The time-centroid cost is lowest for energy at the frame origin (an onset arriving now) and
// grows with the distance of the energy from it, on both sides.
TEST(CogCost, GrowsWithTheDistanceFromTheFrameOrigin) {
  const int fft = 8192, frame = 2118, synthesis = 760, bins = 4097;
  zorbel::RFFT<float> transform;
  transform.initialize(fft);
  std::vector<std::complex<float>> spectrum(fft / 2 + 1);
  std::vector<Complex> scratch(bins);
  std::vector<float> cost(bins);
  auto costOfImpulseAt = [&](int offset) {
    std::vector<float> x(fft, 0.0f);
    x[(offset + fft) % fft] = 1.0f;
    transform.forwardTransform(x.data(), spectrum.data());
    quelt::computeCOGCost(reinterpret_cast<const Complex*>(spectrum.data()), frame, synthesis, fft, bins, cost.data(),
                          scratch.data());
    return cost[1000];
  };
  EXPECT_NEAR(costOfImpulseAt(0), -0.32501656f, 1e-6f);
  float last = costOfImpulseAt(0);
  for (int offset : {50, 150, 300}) {
    const float c = costOfImpulseAt(offset);
    EXPECT_GT(c, last) << offset;
    last = c;
  }
  last = costOfImpulseAt(0);
  for (int offset : {-50, -150, -300}) {
    const float c = costOfImpulseAt(offset);
    EXPECT_GT(c, last) << offset;
    last = c;
  }
  // fixed ends, and a silent spectrum counts as centred
  std::vector<Complex> silent(bins, Complex{0.0f, 0.0f});
  quelt::computeCOGCost(silent.data(), frame, synthesis, fft, bins, cost.data(), scratch.data());
  EXPECT_EQ(cost[0], 0.0f);
  EXPECT_EQ(cost[bins - 1], 0.405f);
  EXPECT_NEAR(cost[bins / 2], -0.32501656f, 1e-6f);
}

// Eight bins at a time (AVX2) and four at a time give the same bits, silent bins, signed zeros
// and a tail of odd length included.
TEST(CogCost, WideFormMatchesTheNarrowOneBitForBit) {
  if (!quelt::pitchkernels::wideAvailable()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(9);
  std::normal_distribution<float> d(0.0f, 1.0f);
  for (const int bins : {203, 4097, 7850}) {
    SCOPED_TRACE(bins);
    std::vector<Complex> x(bins);
    for (Complex& c : x) c = Complex{d(rng), d(rng)};
    for (int i = 0; i < bins; i += 37) x[i] = Complex{0.0f, 0.0f};
    for (int i = 5; i < bins; i += 53) x[i] = Complex{-0.0f, i % 2 ? 1e-30f : -0.0f};
    for (int i = 9; i < bins; i += 71) x[i] = Complex{-3.0f, 0.0f};
    std::vector<Complex> scratch(bins);
    std::vector<float> narrow(bins), wide(bins);
    quelt::computeCOGCost(x.data(), 2304, 832, 16384, bins, narrow.data(), scratch.data(), false);
    quelt::computeCOGCost(x.data(), 2304, 832, 16384, bins, wide.data(), scratch.data(), true);
    for (int k = 0; k < bins; ++k) ASSERT_EQ(std::memcmp(&narrow[k], &wide[k], sizeof(float)), 0) << k;
  }
}

}  // namespace
