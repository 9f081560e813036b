/*
 * Tests the real FFT, the windowed analyzer and overlap-add reconstruction. RFFT output is
 * compared with double-precision references, with explicit inverse sums, and bit for bit across
 * kernel widths; the tests also check that bad sizes are refused and that transforms do not
 * allocate. FFTAnalyzer is checked for how it windows, rotates, scales and zero-pads a segment
 * before the transform, and for when feed completes a frame. ShortTermReconstruction is checked
 * for overlap-adding segments across successive mixInto blocks.
 */
#include "zorbel/fft/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "zorbel/core/alloc.h"

namespace {

using zorbel::FFTAnalyzer;
using zorbel::RFFT;
using zorbel::ShortTermReconstruction;
using zorbel::WindowAlignment;
using zorbel::WindowDesc;
using zorbel::WindowType;
using Complex = std::complex<float>;

// Computes bins 0..n/2 of the forward DFT directly in O(n²). These are the n/2 + 1 bins RFFT
// returns, since for real input the remaining bins are conjugates of these.
std::vector<std::complex<double>> naiveDFT(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> bins(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) {
    std::complex<double> sum = 0.0;
    for (size_t t = 0; t < n; ++t) {
      // exact reduction of k t mod n keeps the reference accurate at large sizes
      double angle = -2.0 * std::numbers::pi * double((k * t) % n) / double(n);
      sum += double(x[t]) * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    bins[k] = sum;
  }
  return bins;
}

// Reference by a double-precision recursive FFT for the large sizes (a naive DFT of 65536 points
// would take minutes); it agrees with naiveDFT to ~1e-12 on the sizes both cover.
void referenceFFT(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Radix-2 decimation in time: n must be a power of two. The input splits into even and odd
  // samples until single points remain, and each single point is its own transform.
  if (n == 1) return;
  std::vector<std::complex<double>> even(n / 2), odd(n / 2);
  for (size_t i = 0; i < n / 2; ++i) {
    even[i] = a[2 * i];
    odd[i] = a[2 * i + 1];
  }
  referenceFFT(even);
  referenceFFT(odd);
  // Bin k and bin k + n/2 share the twiddled odd term with opposite signs, because the twiddle for
  // k + n/2 is the negative of the one for k.
  for (size_t k = 0; k < n / 2; ++k) {
    double angle = -2.0 * std::numbers::pi * double(k) / double(n);
    std::complex<double> t = std::complex<double>(std::cos(angle), std::sin(angle)) * odd[k];
    a[k] = even[k] + t;
    a[k + n / 2] = even[k] - t;
  }
}

// Uses the direct DFT up to 1024 points and the recursive FFT above that, trimming the full
// spectrum to the n/2 + 1 bins RFFT produces.
std::vector<std::complex<double>> reference(const std::vector<float>& x) {
  if (x.size() <= 1024) return naiveDFT(x);
  std::vector<std::complex<double>> a(x.begin(), x.end());
  referenceFFT(a);
  a.resize(x.size() / 2 + 1);
  return a;
}

std::vector<float> randomSignal(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = dist(rng);
  return x;
}

// Covers sizes 1 to 65536. The error is judged against the whole spectrum's norm rather than bin
// by bin, since small bins carry large relative rounding. Bins 0 and n/2 must have an exactly zero
// imaginary part, as they are real for real input.
TEST(RFFT, ForwardMatchesDoublePrecisionDFTForEveryPowerOfTwo) {
  for (int log2 = 0; log2 <= 16; ++log2) {
    const int n = 1 << log2;
    SCOPED_TRACE(n);
    RFFT<float> fft;
    ASSERT_TRUE(fft.initialize(n));
    std::vector<float> x = randomSignal(n, 17u + unsigned(log2));
    // Bins are prefilled with 99 so any bin the transform leaves unwritten shows up as error.
    std::vector<Complex> bins(size_t(n / 2 + 1), Complex(99.0f, 99.0f));
    fft.forwardTransform(x.data(), bins.data());
    std::vector<std::complex<double>> ref = reference(x);
    double errorSq = 0.0, normSq = 0.0;
    for (size_t k = 0; k < ref.size(); ++k) {
      errorSq += std::norm(std::complex<double>(bins[k]) - ref[k]);
      normSq += std::norm(ref[k]);
    }
    EXPECT_LE(std::sqrt(errorSq), 1e-5 * std::sqrt(normSq));
    EXPECT_EQ(bins[0].imag(), 0.0f);
    EXPECT_EQ(bins[size_t(n / 2)].imag(), 0.0f);
  }
}

TEST(RFFT, ReverseMatchesDoublePrecisionInverseAndRoundTrips) {
  for (int log2 = 0; log2 <= 16; ++log2) {
    const int n = 1 << log2;
    SCOPED_TRACE(n);
    RFFT<float> fft;
    ASSERT_TRUE(fft.initialize(n));
    std::vector<float> x = randomSignal(n, 101u + unsigned(log2));
    std::vector<Complex> bins(size_t(n / 2 + 1));
    fft.forwardTransform(x.data(), bins.data());
    // Imaginary parts of the real bins are ignored by the reverse transform.
    bins[0] += Complex(0.0f, 5.0f);
    // For n = 1, bin 0 is also bin n/2, so the second change is skipped.
    if (n > 1) bins[size_t(n / 2)] += Complex(0.0f, -3.0f);
    std::vector<float> back(size_t(n), 99.0f);
    fft.reverseTransform(bins.data(), back.data());
    double errorSq = 0.0, normSq = 0.0;
    for (int i = 0; i < n; ++i) {
      errorSq += (double(back[size_t(i)]) - x[size_t(i)]) * (double(back[size_t(i)]) - x[size_t(i)]);
      normSq += double(x[size_t(i)]) * x[size_t(i)];
    }
    // The bound grows with log2 n to allow for rounding that builds up over the stages of both
    // passes. At n = 65536 it is 2e-6 × 16 of the signal norm.
    EXPECT_LE(std::sqrt(errorSq), 2e-6 * std::sqrt(normSq) * std::max(1.0, std::log2(double(n))));
  }
}

TEST(RFFT, ReverseOfArbitraryBinsMatchesInverseDFT) {
  // Bins that are not the spectrum of anything computed here: checks the inverse pass on its own.
  for (int n : {4, 8, 16, 64, 2048}) {
    SCOPED_TRACE(n);
    RFFT<float> fft;
    ASSERT_TRUE(fft.initialize(n));
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<Complex> bins(size_t(n / 2 + 1));
    for (Complex& b : bins) b = Complex(dist(rng), dist(rng));
    std::vector<float> out(static_cast<size_t>(n));
    fft.reverseTransform(bins.data(), out.data());
    double errorSq = 0.0, normSq = 0.0;
    for (int t = 0; t < n; ++t) {
      // This is the inverse from half a spectrum. Bins 0 and n/2 count once, with bin n/2
      // alternating in sign, and every other bin counts twice through the real part of b·e^{iθ}.
      // Dividing by n expects reverseTransform to include the 1/n factor; the imaginary parts of
      // bins 0 and n/2 play no part.
      double sum = bins[0].real() + bins[size_t(n / 2)].real() * ((t & 1) ? -1.0 : 1.0);
      for (int k = 1; k < n / 2; ++k) {
        // Reducing k·t modulo n before scaling keeps the angle below 2π, so cos and sin stay
        // accurate for large k·t.
        double angle = 2.0 * std::numbers::pi * double((int64_t(k) * t) % n) / n;
        sum += 2.0 * (bins[size_t(k)].real() * std::cos(angle) - bins[size_t(k)].imag() * std::sin(angle));
      }
      sum /= n;
      errorSq += (out[size_t(t)] - sum) * (out[size_t(t)] - sum);
      normSq += sum * sum;
    }
    EXPECT_LE(std::sqrt(errorSq), 1e-5 * std::sqrt(normSq));
  }
}

TEST(RFFT, EveryKernelSetGivesTheSameBits) {
  // The transforms may run wider vector passes where the processor has them; no output may
  // depend on that. Forward, full and short reverse, for sizes on both sides of every switch.
  using zorbel::fftkernels::Width;
  // When only the four-wide kernels are available there is no second set to compare, so the test
  // is skipped.
  if (zorbel::fftkernels::bestWidth() == Width::four) GTEST_SKIP() << "only the baseline set runs here";
  for (int log2 = 1; log2 <= 16; ++log2) {
    const int n = 1 << log2;
    SCOPED_TRACE(n);
    RFFT<float> wide, baseline;
    ASSERT_TRUE(wide.initialize(n, Width::eight));
    ASSERT_TRUE(baseline.initialize(n, Width::four));
    std::vector<float> x = randomSignal(n, 7u + unsigned(log2));
    for (float& v : x) v *= 1000.0f;
    std::vector<Complex> binsWide(size_t(n / 2 + 1)), binsBase(size_t(n / 2 + 1));
    wide.forwardTransform(x.data(), binsWide.data());
    baseline.forwardTransform(x.data(), binsBase.data());
    ASSERT_EQ(0, std::memcmp(binsWide.data(), binsBase.data(), binsWide.size() * sizeof(Complex)));
    std::mt19937 rng{unsigned(n)};
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (Complex& b : binsBase) b = Complex(dist(rng), dist(rng));
    // Lengths n, n − 3 and n/2 + 1 cover the full and the shortened reverse transforms. For n = 2,
    // n − 3 is −1 and is skipped.
    for (int length : {n, n - 3, n / 2 + 1}) {
      if (length <= 0) continue;
      // Both outputs start filled with 5, so the memcmp also checks that the untouched tail past
      // length matches.
      std::vector<float> outWide(size_t(n), 5.0f), outBase(size_t(n), 5.0f);
      wide.reverseTransform(binsBase.data(), outWide.data(), length);
      baseline.reverseTransform(binsBase.data(), outBase.data(), length);
      ASSERT_EQ(0, std::memcmp(outWide.data(), outBase.data(), outWide.size() * sizeof(float))) << length;
    }
  }
}

TEST(RFFT, SmallSizesGiveExactBins) {
  struct Case {
    std::vector<float> x;
    std::vector<Complex> bins;
  };
  // Worked cases: a unit impulse at 0 gives all-ones bins, and an impulse at index 1 of four
  // samples gives e^{−2πik/4}, that is 1, −i and −1.
  const Case cases[] = {
      {{0.75f}, {{0.75f, 0.0f}}},
      {{3.0f, 5.0f}, {{8.0f, 0.0f}, {-2.0f, 0.0f}}},
      {{1.0f, 0.0f, 0.0f, 0.0f}, {{1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}}},
      {{0.0f, 1.0f, 0.0f, 0.0f}, {{1.0f, 0.0f}, {0.0f, -1.0f}, {-1.0f, 0.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x.size());
    RFFT<float> fft;
    ASSERT_TRUE(fft.initialize(int(c.x.size())));
    std::vector<Complex> bins(c.bins.size());
    fft.forwardTransform(c.x.data(), bins.data());
    for (size_t k = 0; k < bins.size(); ++k) {
      EXPECT_NEAR(bins[k].real(), c.bins[k].real(), 1e-7) << "bin " << k;
      EXPECT_NEAR(bins[k].imag(), c.bins[k].imag(), 1e-7) << "bin " << k;
    }
  }
}

TEST(RFFT, ShortReverseWritesOnlyItsLength) {
  for (int n : {2, 8, 64, 4096}) {
    // Lengths 0 and n + 5 cover both bounds: at most n samples are written. The −7 sentinels after
    // the written count, including the 8 spare slots past n, must stay untouched.
    for (int length : {0, 1, 3, n / 2 + 1, n - 1, n + 5}) {
      SCOPED_TRACE(testing::Message() << n << " " << length);
      const int written = std::min(length, n);
      RFFT<float> fft;
      ASSERT_TRUE(fft.initialize(n));
      std::vector<float> x = randomSignal(n, 5);
      std::vector<Complex> bins(size_t(n / 2 + 1));
      fft.forwardTransform(x.data(), bins.data());
      std::vector<float> out(size_t(n) + 8, -7.0f);
      fft.reverseTransform(bins.data(), out.data(), length);
      for (int i = 0; i < written; ++i) EXPECT_NEAR(out[size_t(i)], x[size_t(i)], 1e-5);
      for (size_t i = size_t(written); i < out.size(); ++i) ASSERT_EQ(out[i], -7.0f) << i;
    }
  }
}

TEST(RFFT, RefusedSizesLeaveAnInertObject) {
  // These sizes are non-positive, not a power of two, or above kMaxSize. Each refused size leaves
  // size() at 0, and the transforms then write nothing into the caller's buffers.
  for (int size : {0, -4, 3, 12, 1000, RFFT<float>::kMaxSize * 2}) {
    SCOPED_TRACE(size);
    RFFT<float> fft;
    EXPECT_FALSE(fft.initialize(size));
    EXPECT_EQ(fft.size(), 0);
    // Nothing is written by the transforms of an object without buffers.
    std::vector<float> x(16, 1.0f);
    std::vector<Complex> bins(9, Complex(-1.0f, -1.0f));
    fft.forwardTransform(x.data(), bins.data());
    for (const Complex& b : bins) EXPECT_EQ(b, Complex(-1.0f, -1.0f));
    fft.reverseTransform(bins.data(), x.data());
    for (float v : x) EXPECT_EQ(v, 1.0f);
  }
  // A refusal also drops an earlier good setup instead of leaving stale sizes behind.
  RFFT<float> fft;
  ASSERT_TRUE(fft.initialize(64));
  // A refused initialize after a good one also resets the size to 0.
  EXPECT_FALSE(fft.initialize(48));
  EXPECT_EQ(fft.size(), 0);
}

TEST(RFFT, ReinitializeToOtherSizesAndTransformsDoNotAllocate) {
  RFFT<float> fft;
  // Sizes go up, down and repeat, checking that reinitialising works each time and that neither
  // transform allocates once initialize has returned.
  for (int n : {16384, 8, 2048, 32768, 2048}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(fft.initialize(n));
    ASSERT_EQ(fft.size(), n);
    std::vector<float> x = randomSignal(n, 9), back(static_cast<size_t>(n));
    std::vector<Complex> bins(size_t(n / 2 + 1));
    uint64_t before = zorbel::threadAllocationCount();
    fft.forwardTransform(x.data(), bins.data());
    fft.reverseTransform(bins.data(), back.data());
    EXPECT_EQ(zorbel::threadAllocationCount(), before);
    for (int i = 0; i < n; i += 97) EXPECT_NEAR(back[size_t(i)], x[size_t(i)], 1e-5);
  }
  uint64_t before = zorbel::threadAllocationCount();
  ASSERT_TRUE(fft.initialize(2048));
  // Initialising again to the current size must not allocate either.
  EXPECT_EQ(zorbel::threadAllocationCount(), before) << "same size again keeps tables and buffer";
}

TEST(RFFT, UnalignedCallerBuffers) {
  const int n = 256;
  RFFT<float> fft;
  ASSERT_TRUE(fft.initialize(n));
  std::vector<float> storage(size_t(n) + 1);
  // The input starts one float, and the bins two floats, past the start of their vectors. Neither
  // pointer therefore has its vector's start alignment, so the transforms must accept such caller
  // buffers.
  float* x = storage.data() + 1;
  std::vector<float> source = randomSignal(n, 3);
  std::copy(source.begin(), source.end(), x);
  std::vector<float> binStorage(size_t(n + 2) + 2);
  Complex* bins = reinterpret_cast<Complex*>(binStorage.data() + 2);
  fft.forwardTransform(x, bins);
  std::vector<std::complex<double>> ref = naiveDFT(source);
  for (size_t k = 0; k < ref.size(); ++k) EXPECT_LT(std::abs(std::complex<double>(bins[k]) - ref[k]), 1e-4);
}

TEST(FFTAnalyzer, ZeroPhaseFrameRotatesTheWindowCentreToIndexZero) {
  // windowSize 5, fftSize 8: input = [g2 w2, g3 w3, g4 w4, 0, 0, 0, g0 w0, g1 w1] x scale.
  FFTAnalyzer analyzer;
  WindowDesc hann{WindowType::Hann, WindowAlignment::Symmetric, 0.0f};
  // The arguments are window size, FFT size, period, window and the zero-phase flag. The scale
  // checks in this and the next test use them as period/windowSize × fftSize/window sum.
  ASSERT_TRUE(analyzer.initialize(5, 8, 1, hann, true));
  const float g[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  const float* w = analyzer.windowValues();
  const float s = analyzer.scale();
  std::vector<Complex> bins(5);
  analyzer.processSegment(g, bins.data());
  const float* in = analyzer.transformInput();
  const float expected[8] = {g[2] * w[2] * s, g[3] * w[3] * s, g[4] * w[4] * s, 0, 0, 0, g[0] * w[0] * s, g[1] * w[1] * s};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(in[i], expected[i]) << i;
  // scale = (period / windowSize) x (fftSize / window sum); symmetric Hann of 5 sums to 2.
  EXPECT_FLOAT_EQ(s, 0.2f * 4.0f);
  // The transform of that input is what came out.
  RFFT<float> fft;
  ASSERT_TRUE(fft.initialize(8));
  std::vector<Complex> direct(5);
  fft.forwardTransform(in, direct.data());
  // Exact equality requires the bins to be this same transform of transformInput, with nothing
  // applied afterwards.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(bins[size_t(k)], direct[size_t(k)]);
}

TEST(FFTAnalyzer, PlainWindowingZeroPadsAfterTheSegment) {
  FFTAnalyzer analyzer;
  // The expected scale (3/3) × (8/3) implies a window sum of 3, so the default WindowDesc acts as
  // rectangular here.
  ASSERT_TRUE(analyzer.initialize(3, 8, 3, WindowDesc{}, false));
  const float g[3] = {1.0f, -2.0f, 3.0f};
  std::vector<Complex> bins(5);
  analyzer.processSegment(g, bins.data());
  const float* in = analyzer.transformInput();
  EXPECT_FLOAT_EQ(analyzer.scale(), 1.0f * 8.0f / 3.0f);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(in[i], g[i] * 8.0f / 3.0f);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(in[i], 0.0f);
}

TEST(FFTAnalyzer, FeedCompletesAFrameEveryPeriodAfterTheFirstWindow) {
  FFTAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initialize(1024, 2048, 256, WindowDesc{WindowType::KaiserBessel, WindowAlignment::Symmetric, 2.4f}, true));
  std::vector<Complex> bins(1025);
  std::vector<int> completed;
  uint64_t before = zorbel::threadAllocationCount();
  for (int t = 0; t < 2048; ++t) {
    if (analyzer.feed(std::sin(0.05f * float(t)), bins.data())) completed.push_back(t);
  }
  EXPECT_EQ(zorbel::threadAllocationCount(), before);
  // The first frame completes once 1024 samples have arrived (t = 1023), then one every 256
  // samples. feed must do all of this without allocating.
  EXPECT_EQ(completed, (std::vector<int>{1023, 1279, 1535, 1791, 2047}));
}

TEST(FFTAnalyzer, RefusedSetupsNeverCompleteAFrame) {
  struct Case {
    int windowSize, fftSize, period;
  };
  // Refused setups: window size zero or negative, a window longer than the FFT, and an FFT size
  // that is zero or not a power of two. After that, feed never reports a frame and processSegment
  // leaves the bins as they were.
  for (Case c : {Case{0, 8, 1}, Case{-3, 8, 1}, Case{9, 8, 1}, Case{4, 12, 1}, Case{4, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << c.windowSize << " " << c.fftSize);
    FFTAnalyzer analyzer;
    EXPECT_FALSE(analyzer.initialize(c.windowSize, c.fftSize, c.period, WindowDesc{}, true));
    std::vector<Complex> bins(16, Complex(2.0f, 2.0f));
    for (int t = 0; t < 64; ++t) EXPECT_FALSE(analyzer.feed(1.0f, bins.data()));
    float segment[16] = {};
    analyzer.processSegment(segment, bins.data());
    for (const Complex& b : bins) EXPECT_EQ(b, Complex(2.0f, 2.0f));
  }
}

TEST(FFTAnalyzer, PeriodLongerThanTheWindowStartsEverySegmentAfresh) {
  FFTAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initialize(4, 8, 10, WindowDesc{}, false));
  std::vector<Complex> bins(5);
  std::vector<int> completed;
  for (int t = 0; t < 12; ++t) {
    if (analyzer.feed(float(t), bins.data())) completed.push_back(t);
  }
  // Frames are expected at t = 3, 7 and 11, each from four new samples. The last frame's first
  // input being sample 8 times the scale shows it starts at t = 8.
  EXPECT_EQ(completed, (std::vector<int>{3, 7, 11}));
  EXPECT_FLOAT_EQ(analyzer.transformInput()[0], 8.0f * analyzer.scale());
}

TEST(FFTAnalyzer, PeriodZeroCountsAsOneAndAZeroWindowScalesToZero) {
  FFTAnalyzer analyzer;
  // A periodic Hann window of one sample is 0 everywhere: the frames are zero, not NaN.
  ASSERT_TRUE(analyzer.initialize(1, 4, 0, WindowDesc{WindowType::Hann, WindowAlignment::Periodic, 0.0f}, false));
  // The window sum is 0, and the scale is expected to be 0 rather than the result of dividing by
  // that sum.
  EXPECT_EQ(analyzer.scale(), 0.0f);
  std::vector<Complex> bins(3);
  // Period 0 behaves as 1, so with a one-sample window every fed sample completes a frame.
  EXPECT_TRUE(analyzer.feed(1.0f, bins.data()));
  EXPECT_TRUE(analyzer.feed(1.0f, bins.data()));
  for (const Complex& b : bins) EXPECT_EQ(b, Complex(0.0f, 0.0f));
}

TEST(ShortTermReconstruction, SegmentsOverlapAddAcrossBlocksAndFreeThemselves) {
  ShortTermReconstruction rec;
  // The first argument limits how many segments can be active at once, and the second is the
  // longest segment kept, as the cut and full-pool cases below show.
  rec.initialize(3, 8);
  const float a[6] = {1, 2, 3, 4, 5, 6};
  const float b[4] = {10, 20, 30, 40};
  rec.addSegment(a, 6, 2);  // starts at sample 2 of this block
  rec.addSegment(b, 4, 3);
  EXPECT_EQ(rec.activeSegments(), 2);
  float out[4] = {100, 100, 100, 100};
  rec.mixInto(out, 4);
  // Trace: a starts at offset 2, adding 1 and 2 at indices 2 and 3. b starts at 3, adding 10
  // there, giving 100, 100, 101, 112. The next block continues with a's 3 to 6 and b's 20 to 40
  // from index 0.
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{100, 100, 101, 112}));
  float next[4] = {};
  rec.mixInto(next, 4);
  EXPECT_EQ(std::vector<float>(next, next + 4), (std::vector<float>{3 + 20, 4 + 30, 5 + 40, 6}));
  // Both segments have been mixed to their end, so their slots are free again.
  EXPECT_EQ(rec.activeSegments(), 0);
  // A segment longer than the capacity is cut to it.
  const float longer[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Ten ones against a longest length of 8: only eight are mixed, so the last two output samples
  // stay 0.
  rec.addSegment(longer, 10, 0);
  float block[10] = {};
  rec.mixInto(block, 10);
  EXPECT_EQ(std::vector<float>(block, block + 10), (std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
}

TEST(ShortTermReconstructionDeathTest, FullPoolEndsTheProcess) {
  ShortTermReconstruction rec;
  rec.initialize(1, 4);
  const float a[4] = {1, 2, 3, 4};
  rec.addSegment(a, 4, 0);
  // With its single slot still in use, a second addSegment is expected to end the process.
  EXPECT_DEATH(rec.addSegment(a, 4, 0), "");
}

}  // namespace
