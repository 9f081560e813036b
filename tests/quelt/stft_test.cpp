#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "quelt/pitchshift.h"
#include "quelt/stft.h"
#include "quelt_signals.h"

namespace {

using quelt::Complex;
using Stft = quelt::STFTProcessor<float>;

struct FrameLog {
  std::vector<long> completedAt;  // absolute index of the sample that completed each frame
  long blockStart = 0;
  bool silence = false;  // zero every voice spectrum

  static void callback(void* context, Complex* const* const* spectra, int32_t sampleIndex) {
    auto* self = static_cast<FrameLog*>(context);
    self->completedAt.push_back(self->blockStart + sampleIndex);
    if (!self->silence) return;
    for (int v = 0; v < quelt::kMaxVoices; ++v) {
      if (spectra[v] == nullptr) continue;
      std::fill_n(spectra[v][0], 100, Complex{0.0f, 0.0f});
    }
  }
  quelt::StftFrameCallback bind() { return quelt::StftFrameCallback{&FrameLog::callback, this}; }
};

struct Geometry {
  int frame, fft, synthesis, overlap, latency;
};

// Runs a mono STFT over x in blocks chosen by nextBlock and returns slot 0's output.
template <class NextBlock>
std::vector<float> runStft(Stft& stft, const Geometry& g, const std::vector<float>& x, NextBlock nextBlock,
                           FrameLog* log = nullptr, int maxFrames = 512, bool zeroPhase = true) {
  stft.initialize(1, maxFrames, g.frame, g.fft, g.synthesis, g.latency, 6, zeroPhase);
  FrameLog localLog;
  FrameLog& frames = log ? *log : localLog;
  Stft::VoiceInfo voice{0};
  std::vector<float> out(x.size());
  long pos = 0;
  while (pos < static_cast<long>(x.size())) {
    const int n = std::min<long>(nextBlock(), static_cast<long>(x.size()) - pos);
    const float* in[1] = {x.data() + pos};
    frames.blockStart = pos;
    stft.nextBuffer(in, &voice, 1, n, 0, g.synthesis, g.overlap, frames.bind());
    std::copy_n(stft.output(0, 0), n, out.begin() + pos);
    pos += n;
  }
  return out;
}

const Geometry k44{2118, 8192, 760, 4, 766};

TEST(StftProcessor, WindowProductIsHannOverTheSynthesisLength) {
  Stft stft;
  FrameLog log;
  std::vector<float> x(2118 + 190 * 3, 0.0f);
  runStft(stft, k44, x, [] { return 97; }, &log);
  const int n = 2118, c = 760;
  for (int i = 0; i < n; ++i) {
    const double product = static_cast<double>(stft.analysisWindow[i]) * stft.synthesisWindow[i];
    const double expected = i < n - c ? 0.0 : 0.5 - 0.5 * std::cos(2.0 * quelttest::kPi * (i - (n - c)) / c);
    ASSERT_NEAR(product, expected, 2e-6) << i;
  }
  // unit energy analysis window
  double energy = 0.0;
  for (int i = 0; i < n; ++i) energy += static_cast<double>(stft.analysisWindow[i]) * stft.analysisWindow[i];
  EXPECT_NEAR(energy, 1.0, 1e-5);
  // first frame on the 2118th sample, then every hop
  ASSERT_EQ(log.completedAt.size(), 4u);
  for (size_t f = 0; f < log.completedAt.size(); ++f) EXPECT_EQ(log.completedAt[f], 2117 + 190 * static_cast<long>(f));
}

// With the shifter's geometry at each rate, an untouched spectrum passes an impulse through
// exactly maxLatency - 1 samples later, and a constant at unit gain; the frame rotation of the
// zero-phase mode does not change that.
TEST(StftProcessor, ImpulseDelayAndUnitGain) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    for (bool zeroPhase : {true, false}) {
      SCOPED_TRACE(testing::Message() << rate << (zeroPhase ? " zero phase" : " plain"));
      const auto z = quelt::PitchShifter::sizesFor(rate, quelt::PitchShifter::QualitySettings{});
      const Geometry g{z.frameLength, z.fftSize, z.synthesisLength, 4, z.maxLatency};
      Stft stft;
      const int len = z.frameLength + 3 * z.maxLatency;
      std::vector<float> x(len, 0.0f);
      const int t0 = z.frameLength + 37;
      x[t0] = 1.0f;
      const std::vector<float> y = runStft(stft, g, x, [] { return 256; }, nullptr, 512, zeroPhase);
      const int expectedAt = t0 + z.maxLatency - 1;
      EXPECT_NEAR(y[expectedAt], 1.0f, 1e-5);
      float other = 0.0f;
      for (int i = 0; i < len; ++i) {
        if (i != expectedAt) other = std::max(other, std::fabs(y[i]));
      }
      EXPECT_LT(other, 1e-5f);

      std::vector<float> ones(len, 1.0f);
      const std::vector<float> yc = runStft(stft, g, ones, [] { return 512; }, nullptr, 512, zeroPhase);
      for (int i = z.frameLength + z.maxLatency; i < len; ++i) ASSERT_NEAR(yc[i], 1.0f, 1e-5) << i;
    }
  }
}

TEST(StftProcessor, OutputIndependentOfBlockSizes) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> x(12000);
  for (float& v : x) v = noise(rng);
  Stft a, b;
  const std::vector<float> whole = runStft(a, k44, x, [] { return 512; });
  std::uniform_int_distribution<int> blocks(1, 512);
  const std::vector<float> cut = runStft(b, k44, x, [&] { return rng() % 4 == 0 ? 1 : blocks(rng); });
  float worst = 0.0f;
  for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(whole[i] - cut[i]));
  EXPECT_LT(worst, 1e-6f);
  // and the signal did come through
  EXPECT_NEAR(whole[9000], x[9000 - 765], 1e-4);
}

// Two voices writing different slots: both carry the signal, a slot nobody names stays at zero,
// and what the callback does to a spectrum is what comes out.
TEST(StftProcessor, SlotsFollowTheirVoices) {
  Stft stft;
  stft.initialize(2, 64, k44.frame, k44.fft, k44.synthesis, k44.latency, 6, true);
  FrameLog log;
  log.silence = true;  // zeroes bins 0..99 of every voice spectrum of channel 0
  Stft::VoiceInfo voices[2] = {{3}, {9}};
  const int len = 64 * 94;
  std::vector<float> l(len, 1.0f), r(len, -0.5f);
  std::vector<float> out3l, out9r, out0;
  for (int pos = 0; pos < len; pos += 64) {
    const float* in[2] = {l.data() + pos, r.data() + pos};
    log.blockStart = pos;
    stft.nextBuffer(in, voices, 2, 64, 0, k44.synthesis, 4, log.bind());
    out3l.insert(out3l.end(), stft.output(3, 0), stft.output(3, 0) + 64);
    out9r.insert(out9r.end(), stft.output(9, 1), stft.output(9, 1) + 64);
    out0.insert(out0.end(), stft.output(0, 0), stft.output(0, 0) + 64);
  }
  for (int i = 0; i < len; ++i) ASSERT_EQ(out0[i], 0.0f);
  // channel 0 lost its low bins (the constant), channel 1 kept them
  EXPECT_LT(std::fabs(out3l[len - 10]), 1e-3f);
  EXPECT_NEAR(out9r[len - 10], -0.5f, 1e-5f);
}

TEST(MultichannelReconstruction, MixesSegmentsAtTheirPositions) {
  quelt::MultichannelReconstruction pool;
  pool.initialize(1, 8, 3);
  float* const* a = pool.addSegment(-2, 4);  // starts 2 samples into the next block
  for (int i = 0; i < 4; ++i) a[0][i] = 1.0f + i;
  float* const* b = pool.addSegment(1, 3);  // started one sample ago
  for (int i = 0; i < 3; ++i) b[0][i] = 10.0f * (i + 1);
  float out[5] = {};
  float* o[1] = {out};
  pool.mixInto(o, 5);
  const float expected[5] = {20.0f, 30.0f, 1.0f, 2.0f, 3.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  // the first segment has one sample left, the second is free again
  float next[2] = {};
  float* n[1] = {next};
  pool.mixInto(n, 2);
  EXPECT_EQ(next[0], 4.0f);
  EXPECT_EQ(next[1], 0.0f);
  EXPECT_FALSE(pool.anyActive());
}

}  // namespace
