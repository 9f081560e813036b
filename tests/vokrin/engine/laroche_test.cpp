#include "vokrin/engine/laroche.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "zorbel/core/alloc.h"
#include "support/signals.h"
#include "support/tonemeter.h"
#include "vokrin/engine/laroche_kernels.h"
#include "zorbel/fft/fft.h"

namespace {

using vokrin::LarochePhaseVocoder;
using Settings = LarochePhaseVocoder::Settings;

constexpr double kTwoPi = 6.283185307179586;

// The records the retuner passes for "Vokrin3" (engine 1) and "Vokrin2" (engine 2).
Settings engineSettings(int engine) {
  Settings s;
  const bool first = engine == 1;
  s.lowPeakRefinement = first;
  s.smoothResetRule = first;
  s.resetPhaseEstimate = 0;
  s.ratioAtAnalysisTime = first;
  s.resetGain = first ? 1.4157f : 1.5f;
  s.wideEnvelope = first;
  return s;
}

// The window length the retuner picks for a sample rate.
int windowFor(float sampleRate) { return sampleRate > 100000 ? 4096 : sampleRate > 50000 ? 2048 : 1024; }

std::vector<float> sine(double frequency, double sampleRate, int length, double amplitude = 0.5) {
  std::vector<float> out(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) out[size_t(i)] = float(amplitude * std::sin(kTwoPi * frequency * i / sampleRate));
  return out;
}

struct Options {
  float formantAmount = 0.0f;
  float formantShift = 0.0f;
  int analysisOffset = 0;
  float voicePitch = 0.0f;  // Hz, what the retuner would tell the vocoder
};

// Runs a mono signal through a fresh vocoder in blocks of the given sizes (cycled).
std::vector<float> process(const std::vector<float>& input, float sampleRate, float ratio, const Settings& settings,
                           const std::vector<int>& blocks = {512}, int maxFrames = 512, const Options& run = {}) {
  LarochePhaseVocoder vocoder;
  vocoder.initialize(1, windowFor(sampleRate), maxFrames, sampleRate);
  vocoder.voicePitch = run.voicePitch;
  std::vector<float> out = input;
  std::vector<float> ratios(out.size(), ratio);
  size_t pos = 0, b = 0;
  while (pos < out.size()) {
    const int n = int(std::min<size_t>(size_t(blocks[b++ % blocks.size()]), out.size() - pos));
    float* ch[1] = {out.data() + pos};
    vocoder.nextBuffer(ch, ratios.data() + pos, run.analysisOffset, n, run.formantAmount, run.formantShift, false,
                       settings);
    pos += size_t(n);
  }
  return out;
}

// Frequency of the strongest sinusoid in x[start .. start + 16384).
double measureFrequency(const std::vector<float>& x, size_t start, double sampleRate) {
  return zbtest::peakFrequency(x.data() + start, 16384, sampleRate);
}

using zbtest::cents;

TEST(LarochePhaseVocoder, SizesFollowTheSampleRate) {
  struct Case {
    float sampleRate;
    int fftSize, hop, edge, latency, searchLimit, envelopeBand;
  };
  const Case cases[] = {
      {44100.0f, 2048, 256, 50, 1074, 929, 20},
      {48000.0f, 2048, 256, 50, 1074, 853, 18},
      {96000.0f, 4096, 512, 100, 2148, 853, 18},
      {192000.0f, 8192, 1024, 200, 4296, 853, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sampleRate);
    LarochePhaseVocoder v;
    v.initialize(2, windowFor(c.sampleRate), 512, c.sampleRate);
    EXPECT_EQ(v.fftSize, c.fftSize);
    EXPECT_EQ(v.hop, c.hop);
    EXPECT_EQ(v.edgeLength, c.edge);
    EXPECT_EQ(v.latencySamples(), c.latency);
    EXPECT_EQ(v.peakSearchLimit, c.searchLimit);
    EXPECT_EQ(v.envelopeBandWidth, c.envelopeBand);
    EXPECT_EQ(v.maxPeaks, (v.halfSize + 2) / 3);
    // Smallest power of two above maxFrames + 2a.
    EXPECT_GT(v.historySize, 512 + 2 * v.halfSize);
    EXPECT_LE(v.historySize / 2, 512 + 2 * v.halfSize);
  }
}

TEST(LarochePhaseVocoder, SynthesisWindowRisesToAHalfAndIsSymmetric) {
  LarochePhaseVocoder v;
  v.initialize(1, 1024, 256, 44100.0f);
  const int n = v.halfSize + 2 * v.edgeLength;
  EXPECT_GT(v.synthesisWindow[0], 0.0f);
  EXPECT_LT(v.synthesisWindow[0], 0.001f);
  for (int j = 0; j < n; ++j) EXPECT_FLOAT_EQ(v.synthesisWindow[j], v.synthesisWindow[n - 1 - j]) << j;
  for (int j = 2 * v.edgeLength; j < v.halfSize; ++j) EXPECT_EQ(v.synthesisWindow[j], 0.5f) << j;
}

TEST(LarochePhaseVocoder, AnImpulseComesOutAfterTheLatency) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    for (int engine : {1, 2}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, engine " << engine);
      const int latency = windowFor(rate) + int(windowFor(rate) * 50.0 / 1024 + 0.5);
      std::vector<float> in(size_t(latency + 6000), 0.0f);
      const size_t at = 3000;
      in[at] = 1.0f;
      const std::vector<float> out = process(in, rate, 1.0f, engineSettings(engine));
      size_t peak = 0;
      for (size_t i = 0; i < out.size(); ++i) {
        if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
      }
      EXPECT_EQ(peak, at + size_t(latency));
      EXPECT_NEAR(out[peak], 1.0f, 0.1f);
    }
  }
}

// Three steady partials: no peak jumps, so after the first frames nothing is reset.
std::vector<float> chord(float sampleRate, int length) {
  std::vector<float> x(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    const double t = i / double(sampleRate);
    x[size_t(i)] = float(0.3 * std::sin(kTwoPi * 220.0 * t) + 0.2 * std::sin(kTwoPi * 587.0 * t + 1.0) +
                         0.1 * std::sin(kTwoPi * 1733.0 * t + 2.0));
  }
  return x;
}

TEST(LarochePhaseVocoder, RatioOneKeepsTheSpectrumAndNullsAgainstTheInput) {
  struct Case {
    int engine;
    float formantAmount;
    float rate;
  };
  const Case cases[] = {{1, 0.0f, 44100.0f}, {2, 0.0f, 44100.0f}, {1, 1.0f, 44100.0f},
                        {2, 0.6f, 44100.0f}, {1, 0.0f, 48000.0f}, {2, 1.0f, 96000.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "engine " << c.engine << ", formant amount " << c.formantAmount << ", "
                                    << c.rate << " Hz");
    const int a = windowFor(c.rate), hop = a / 4;
    const std::vector<float> input = chord(c.rate, 16 * a);
    LarochePhaseVocoder v;
    v.initialize(1, a, hop, c.rate);
    const Settings settings = engineSettings(c.engine);
    std::vector<float> out = input;
    std::vector<float> ones(size_t(hop), 1.0f);
    int compared = 0, withReset = 0;
    // Blocks of one hop: from the fourth on, each completes exactly one frame at its last sample.
    for (size_t pos = 0; pos < out.size(); pos += size_t(hop)) {
      float* ch[1] = {out.data() + pos};
      v.nextBuffer(ch, ones.data(), 0, hop, c.formantAmount, 0.0f, false, settings);
      if (pos < size_t(a - hop)) continue;
      const LarochePhaseVocoder::Channel& state = v.channels[0];
      // peaks and previousPeaks swapped after the frame: the frame's peaks are previousPeaks.
      bool reset = false;
      for (int i = 0; i < state.previousPeakCount; ++i) reset |= state.resetFlag[i] != 0;
      if (reset) {
        ++withReset;
        continue;
      }
      ++compared;
      for (int k = 0; k <= v.halfSize; ++k) {
        ASSERT_EQ(state.outputSpectrum[k], state.analysisSpectrum[k]) << "bin " << k << " at " << pos;
      }
    }
    // Of the 61 frames only a few reset a peak, and those are leakage specks near bin 0.
    EXPECT_GE(compared, 50);
    EXPECT_EQ(compared + withReset, 61);

    const size_t latency = size_t(v.latencySamples());
    double signal = 0.0, error = 0.0;
    for (size_t i = size_t(4 * a); i + latency < out.size(); ++i) {
      signal += double(input[i]) * input[i];
      const double e = double(out[i + latency]) - input[i];
      error += e * e;
    }
    EXPECT_LT(10.0 * std::log10(error / signal), -40.0);
  }
}

TEST(LarochePhaseVocoder, ShiftedSinesLandWithinThreeCents) {
  const float rate = 44100.0f;
  const double source = 330.0;
  const std::vector<float> input = sine(source, rate, 24000);
  for (int engine : {1, 2}) {
    for (int semitones : {-12, -5, 3, 7, 12}) {
      SCOPED_TRACE(testing::Message() << "engine " << engine << ", " << semitones << " semitones");
      const double ratio = std::exp2(semitones / 12.0);
      const std::vector<float> out = process(input, rate, float(ratio), engineSettings(engine));
      const double measured = measureFrequency(out, 6000, rate);
      EXPECT_NEAR(cents(measured, source * ratio), 0.0, 3.0) << measured << " Hz";
    }
  }
}

TEST(LarochePhaseVocoder, LowVoicesShiftByTheRatio) {
  // Below about 115 Hz a voice's harmonics lie inside one another's main lobe, so every peak's
  // frequency and level beat from frame to frame and harmonics drop in and out of the peak list.
  // The fundamental must still move by the ratio: a peak that keeps resetting or starting afresh
  // loses its accumulated rotation and comes out unshifted. Measured on a steady stretch.
  struct Case {
    double hz;
    bool vowel;  // harmonics at 1/k through an open vowel's formants, else a bright tone
  };
  const Case cases[] = {{82.41, false}, {82.41, true}, {92.5, true}, {98.0, false},
                        {110.0, true}, {116.54, false}, {130.81, true}};
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    const int frames = int(rate * 1.6f);
    const int start = int(rate * 0.6f), length = int(rate * 0.8f);
    for (const Case& c : cases) {
      const std::vector<float> input = c.vowel ? zbtest::sourceFilterVowel(rate, c.hz, frames).samples
                                               : zbtest::harmonicTone(rate, c.hz, frames, 30);
      for (int engine : {1, 2}) {
        for (double centsOff : {-31.0, 27.0}) {
          SCOPED_TRACE(testing::Message() << rate << " Hz, " << c.hz << " Hz " << (c.vowel ? "vowel" : "tone")
                                          << ", engine " << engine << ", " << centsOff << " cents");
          const std::vector<float> out =
              process(input, rate, float(std::exp2(centsOff / 1200.0)), engineSettings(engine));
          const double measured =
              zbtest::preciseFrequency(out.data() + start, length, rate, c.hz * 0.85, c.hz * 1.15);
          EXPECT_NEAR(cents(measured, c.hz), centsOff, 1.0);
        }
      }
    }
  }
}

TEST(LarochePhaseVocoder, EveryHarmonicOfALowVoiceMovesByTheRatio) {
  // Below about 120 Hz (44.1 kHz) the window does not resolve a voice's harmonics: the peaks fall
  // between them, a region holds two or three of them, and one rotation per region would move
  // them all by the same number of hertz, the higher ones too little. Told the voice's pitch, the
  // vocoder follows the voice's harmonic grid, and each harmonic moves by the ratio. Harmonics 1,
  // 2, 3 and 5, read on a steady stretch.
  struct Case {
    double hz;
    bool vowel;  // harmonics at 1/k through an open vowel's formants, else a bright tone
  };
#if defined(ZB_ASAN)
  const Case cases[] = {{82.41, true}, {110.0, false}};
  const float rates[] = {44100.0f};
#else
  const Case cases[] = {{82.41, true}, {92.5, false}, {98.0, true}, {110.0, false}, {116.54, true}, {138.6, false}};
  const float rates[] = {44100.0f, 48000.0f};
#endif
  int turn = 0;
  for (float rate : rates) {
    const int frames = int(rate * 1.6f);
    const int start = int(rate * 0.6f), length = int(rate * 0.8f);
    for (const Case& c : cases) {
      const std::vector<float> input = c.vowel ? zbtest::sourceFilterVowel(rate, c.hz, frames).samples
                                               : zbtest::harmonicTone(rate, c.hz, frames, 30);
      const int engine = 1 + turn++ % 2;  // the engines by turns (they differ in their settings only)
      // Corrections, and transpositions by a fourth down and an octave up.
      for (double centsOff : {-31.0, 27.0, -500.0, 1200.0}) {
        const double ratio = std::exp2(centsOff / 1200.0);
        Options run;
        run.voicePitch = float(c.hz);
        const std::vector<float> out = process(input, rate, float(ratio), engineSettings(engine), {512}, 512, run);
        for (int h : {1, 2, 3, 5}) {
          SCOPED_TRACE(testing::Message() << rate << " Hz, " << c.hz << " Hz " << (c.vowel ? "vowel" : "tone")
                                          << ", engine " << engine << ", " << centsOff << " cents, harmonic " << h);
          const double measured = zbtest::preciseFrequency(out.data() + start, length, rate, (h - 0.3) * c.hz * ratio,
                                                           (h + 0.3) * c.hz * ratio);
          EXPECT_NEAR(cents(measured, h * c.hz), centsOff, 1.0);
        }
      }
    }
  }
}

TEST(LarochePhaseVocoder, FormantStageFollowsTheEnvelope) {
  // A lone 1 kHz sine is its own envelope. Shifted up by 1.5 with the formants kept, its peak
  // lands where the envelope is empty and loses level; shifting the formants by the same 1.5
  // reads the envelope at the peak itself again and keeps the level.
  const float rate = 44100.0f;
  const std::vector<float> input = sine(1000.0, rate, 16384);
  const Settings settings = engineSettings(1);
  Options kept;
  kept.formantAmount = 1.0f;
  Options moved = kept;
  moved.formantShift = float(12.0 * std::log2(1.5));
  const std::vector<float> plain = process(input, rate, 1.5f, settings);
  const std::vector<float> withEnvelope = process(input, rate, 1.5f, settings, {512}, 512, kept);
  const std::vector<float> shifted = process(input, rate, 1.5f, settings, {512}, 512, moved);
  auto rms = [](const std::vector<float>& x) {
    double s = 0.0;
    for (size_t i = 6000; i < x.size(); ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(x.size() - 6000));
  };
  // J = min(1000 Hz, 1200) x 0.87 / 1200 = 0.725 of the gain follows the envelope.
  EXPECT_NEAR(rms(withEnvelope) / rms(plain), 0.275, 0.05);
  EXPECT_NEAR(rms(shifted) / rms(plain), 1.0, 0.02);
}

// A tone that glides by `step` per hop, its level changing by e^(t / tau) (decaying for
// tau < 0), through engine 2 at ratio 1. Counts the frames whose loudest peak is reset and
// records the level its region leaves with.
int glideResets(double step, double tau, float* gainSeen) {
  const float rate = 44100.0f;
  const int length = 8192, start = 2048;
  std::vector<float> x(static_cast<size_t>(length));
  double phase = 0.0;
  for (int i = 0; i < length; ++i) {
    const double t = std::max(0, i - start);
    x[size_t(i)] = float(0.5 * std::exp(t / tau - (tau > 0 ? 12.0 : 0.0)) * std::sin(phase));
    phase += kTwoPi * 1000.0 * std::pow(step, t / 256.0) / rate;
  }
  LarochePhaseVocoder v;
  v.initialize(1, 1024, 256, rate);
  const Settings settings = engineSettings(2);
  std::vector<float> ones(256, 1.0f);
  int resets = 0;
  for (size_t pos = 0; pos < x.size(); pos += 256) {
    float* ch[1] = {x.data() + pos};
    v.nextBuffer(ch, ones.data(), 0, 256, 0.0f, 0.0f, false, settings);
    const LarochePhaseVocoder::Channel& state = v.channels[0];
    int loudest = -1;
    for (int i = 0; i < state.previousPeakCount; ++i) {
      if (loudest < 0 || state.previousPeaks[i].amplitude > state.previousPeaks[loudest].amplitude) loudest = i;
    }
    if (pos < 1024 || loudest < 0 || !state.resetFlag[loudest]) continue;
    ++resets;
    // Ratio 1: the region does not move and the phasor is 1, so only the gain is left.
    const int bin = state.previousPeaks[loudest].bin;
    // The analysis is rotated in place by synthesis; its power before that is kept.
    *gainSeen = std::abs(state.outputSpectrum[bin]) / std::sqrt(state.power[bin]);
  }
  return resets;
}

TEST(LarochePhaseVocoder, EngineTwoResetsAPeakThatMovesSevenPercentWithItsEnergyEarly) {
  struct Case {
    const char* name;
    double step, tau;
    bool resets;
  };
  const Case cases[] = {
      // Decaying: the energy sits before the frame centre, and the peak moves 7 % per hop.
      {"decaying, 7 % per hop", 1.07, -400.0, true},
      {"decaying, 2 % per hop", 1.02, -400.0, false},
      // Swelling: a candidate by frequency and level, but its energy comes after the centre.
      {"swelling, 7 % per hop", 1.07, 400.0, false},
      {"steady", 1.0, 1e30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float gain = 0.0f;
    const int resets = glideResets(c.step, c.tau, &gain);
    if (c.resets) {
      EXPECT_GE(resets, 5);
      EXPECT_NEAR(gain, 1.5f, 1e-3f);
    } else {
      EXPECT_EQ(resets, 0);
    }
  }
}

TEST(LarochePhaseVocoder, PeaksFollowTheRatioOfTheirStamp) {
  // The ratio steps from 1 to 2 at the very stamp of the frame that ends at sample 6143; blocks
  // of 100 samples put the frame ends (every 256 samples from sample 1023) anywhere inside a
  // block. A frame's peaks shift once the ratio at their stamp is 2: the frame's last sample, or
  // with the analysis time max(min(j, offset + j - a / 2), j + 1 - 2a), up to 2a - 1 samples
  // back in earlier blocks.
  struct Case {
    bool atAnalysisTime;
    int offset;
    int lag;  // how far the stamp lies behind the frame's last sample
  };
  const Case cases[] = {{false, 0, 0}, {true, 0, 512}, {true, 300, 212}, {true, 2000, 0}, {true, -5000, 2047}};
  const float rate = 44100.0f;
  const int length = 9000, block = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "analysis time " << c.atAnalysisTime << ", offset " << c.offset);
    const int step = 6143 - c.lag;
    Settings settings = engineSettings(2);
    settings.ratioAtAnalysisTime = c.atAnalysisTime;
    LarochePhaseVocoder v;
    v.initialize(1, 1024, block, rate);
    std::vector<float> x = sine(330.0, rate, length);
    std::vector<float> ratios(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) ratios[size_t(i)] = i < step ? 1.0f : 2.0f;
    int frames = 0;
    for (int pos = 0; pos < length; pos += block) {
      float* ch[1] = {x.data() + pos};
      v.nextBuffer(ch, ratios.data() + pos, c.offset, block, 0.0f, 0.0f, false, settings);
      const int last = pos + block - 1;
      if (last < 1023 || (last - 1023) % 256 >= block) continue;  // no frame ended in this block
      const int frameEnd = last - (last - 1023) % 256;
      const LarochePhaseVocoder::Channel& state = v.channels[0];
      ASSERT_GT(state.previousPeakCount, 0);
      const LarochePhaseVocoder::PeakRecord& peak = state.previousPeaks[0];
      const bool shifted = frameEnd - c.lag >= step;
      EXPECT_EQ(peak.shift, shifted ? peak.frequency : 0.0f) << "frame ending at " << frameEnd;
      ++frames;
    }
    EXPECT_EQ(frames, 32);
  }
}

TEST(LarochePhaseVocoder, APeakThatOwnsNoBinGetsAnEmptyRegion) {
  // Peaks out of frequency order (a refined estimate may land beyond its neighbour's) can make
  // the bin search pass a peak by. Its region must be empty, not the one it had in an earlier
  // frame, or synthesis would rotate and move bins that belong to someone else.
  LarochePhaseVocoder v;
  v.initialize(1, 1024, 256, 44100.0f);
  LarochePhaseVocoder::Channel& ch = v.channels[0];
  ch.peakRegion[2 * 3] = 500;  // peak 2's region of an earlier frame
  ch.peakRegion[2 * 3 + 1] = 520;
  const float frequencies[] = {100.0f, 103.0f, 101.0f};
  ch.peakCount = 3;
  for (int i = 0; i < 3; ++i) {
    ch.peaks[i].bin = 100 + 4 * i;
    ch.peaks[i].frequency = frequencies[i];
  }
  v.assignBins(ch);
  for (int k = 1; k < v.halfSize; ++k) ASSERT_NE(ch.peakOfBin[k], 2) << k;
  EXPECT_EQ(ch.peakRegion[2 * 3], ch.peakRegion[2 * 3 + 1]);
  // Tolerance min(11.0 bins, 0.227 f + 2) around peaks 0 and 1, which split at bin 102.
  EXPECT_EQ(ch.peakRegion[2 * 1], 90);
  EXPECT_EQ(ch.peakRegion[2 * 1 + 1], 102);
  EXPECT_EQ(ch.peakRegion[2 * 2], 102);
  EXPECT_EQ(ch.peakRegion[2 * 2 + 1], 114);
}

TEST(LarochePhaseVocoder, OutputDoesNotDependOnTheBlockSizes) {
  const float rate = 48000.0f;
  std::vector<float> input = chord(rate, 20000);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> size(1, 512);
  std::vector<int> randomBlocks(200);
  for (int& b : randomBlocks) b = size(rng);
  struct Case {
    const char* name;
    std::vector<int> blocks;
    int maxFrames;
  };
  const Case cases[] = {
      {"ones", {1}, 512},
      {"random 1..512", randomBlocks, 512},
      {"blocks longer than announced", {1000, 3, 777}, 256},
      {"maxFrames 0", {5, 1}, 0},
  };
  for (int engine : {1, 2}) {
    const Settings settings = engineSettings(engine);
    Options run;
    run.formantAmount = 0.5f;
    run.analysisOffset = 300;
    const std::vector<float> reference = process(input, rate, 1.26f, settings, {512}, 512, run);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "engine " << engine << ", " << c.name);
      const std::vector<float> out = process(input, rate, 1.26f, settings, c.blocks, c.maxFrames, run);
      for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], reference[i], 1e-5f) << i;
    }
  }
}

TEST(LarochePhaseVocoder, InitializeStartsAfresh) {
  // A used vocoder, initialised again (also after other sizes), must sound like a new one.
  const float rate = 44100.0f;
  const std::vector<float> input = chord(rate, 6000);
  const Settings settings = engineSettings(1);
  const std::vector<float> fresh = process(input, rate, 1.2f, settings);
  LarochePhaseVocoder v;
  v.initialize(2, 2048, 300, 96000.0f);
  std::vector<float> left = sine(700.0, 96000.0, 300), right = left, ratios(512, 0.7f);
  float* stereo[2] = {left.data(), right.data()};
  v.nextBuffer(stereo, ratios.data(), 0, 300, 1.0f, 3.0f, true, settings);
  v.initialize(1, 1024, 512, rate);
  std::vector<float> warm = sine(440.0, rate, 4000);
  for (size_t pos = 0; pos < warm.size(); pos += 500) {
    float* ch[1] = {warm.data() + pos};
    v.nextBuffer(ch, ratios.data(), 0, 500, 0.0f, 0.0f, false, settings);
  }
  v.initialize(1, 1024, 512, rate);
  std::vector<float> out = input;
  ratios.assign(512, 1.2f);
  for (size_t pos = 0; pos < out.size(); pos += 512) {
    const int n = int(std::min<size_t>(512, out.size() - pos));
    float* ch[1] = {out.data() + pos};
    v.nextBuffer(ch, ratios.data(), 0, n, 0.0f, 0.0f, false, settings);
  }
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], fresh[i]) << i;
}

TEST(LarochePhaseVocoder, WarmProcessingDoesNotAllocate) {
  const float rate = 44100.0f;
  LarochePhaseVocoder v;
  v.initialize(2, 1024, 512, rate);
  std::vector<float> left = chord(rate, 512), right = sine(440.0, rate, 512);
  std::vector<float> ratios(512, 1.3f);
  float* ch[2] = {left.data(), right.data()};
  v.nextBuffer(ch, ratios.data(), 0, 512, 1.0f, 2.0f, true, engineSettings(1));
  const uint64_t before = zorbel::threadAllocationCount();
  for (int block = 0; block < 20; ++block) {
    left = chord(rate, 512);
    ch[0] = left.data();
    ch[1] = right.data();
    v.nextBuffer(ch, ratios.data(), 0, 512, 1.0f, 2.0f, block % 2 == 0, engineSettings(1 + block % 2));
  }
  EXPECT_EQ(zorbel::threadAllocationCount(), before);
}

TEST(LarochePhaseVocoder, ChannelsAreIndependentUnlessLinked) {
  const float rate = 44100.0f;
  const std::vector<float> a = chord(rate, 8192), b = sine(523.0, rate, 8192, 0.4);
  const Settings settings = engineSettings(1);
  auto stereo = [&](const std::vector<float>& l, const std::vector<float>& r, bool link) {
    LarochePhaseVocoder v;
    v.initialize(2, 1024, 512, rate);
    std::vector<float> left = l, right = r, ratios(512, 0.8f);
    for (size_t pos = 0; pos < left.size(); pos += 512) {
      float* ch[2] = {left.data() + pos, right.data() + pos};
      v.nextBuffer(ch, ratios.data(), 0, 512, 0.0f, 0.0f, link, settings);
    }
    return std::make_pair(left, right);
  };
  const std::vector<float> monoA = process(a, rate, 0.8f, settings);
  const std::vector<float> monoB = process(b, rate, 0.8f, settings);
  const auto [left, right] = stereo(a, b, false);
  const auto [linkedLeft, linkedRight] = stereo(a, a, true);
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(left[i], monoA[i]) << i;
    ASSERT_EQ(right[i], monoB[i]) << i;
    // Linked identical channels pick their peaks from a mean equal to each: as mono.
    ASSERT_EQ(linkedLeft[i], monoA[i]) << i;
    ASSERT_EQ(linkedRight[i], monoA[i]) << i;
  }
}

TEST(LarochePhaseVocoder, LinkedChannelsComputedOnceMatchBothComputedApart) {
  // Linked channels share channel 0's peak state; the plain way analyses both. Different left and
  // right inputs, the link switched off and on again (apart from then on), formants on and off.
  const float rate = 48000.0f;
  const std::vector<float> a = chord(rate, 30000), b = sine(523.0, rate, 30000, 0.4);
  struct Case {
    int engine;
    float formantAmount;
    bool unlinkMidway;
  };
  for (const Case c : {Case{1, 0.0f, false}, Case{2, 0.7f, false}, Case{1, 0.5f, true}, Case{2, 0.0f, true}}) {
    SCOPED_TRACE(testing::Message() << "engine " << c.engine << ", formant amount " << c.formantAmount
                                    << (c.unlinkMidway ? ", unlinked midway" : ""));
    auto run = [&](bool share) {
      LarochePhaseVocoder v;
      v.initialize(2, 1024, 512, rate);
      v.shareLinkedAnalysis = share;
      std::vector<float> left = a, right = b, ratios(512);
      for (size_t pos = 0; pos < left.size(); pos += 512) {
        const int n = int(std::min<size_t>(512, left.size() - pos));
        for (int i = 0; i < n; ++i) ratios[size_t(i)] = 1.1f + 0.3f * std::sin(float(pos + size_t(i)) * 0.0004f);
        const bool link = !(c.unlinkMidway && pos >= 12000 && pos < 20000);
        float* ch[2] = {left.data() + pos, right.data() + pos};
        v.nextBuffer(ch, ratios.data(), 200, n, c.formantAmount, 2.0f, link, engineSettings(c.engine));
      }
      EXPECT_EQ(v.analysisShared, share && !c.unlinkMidway);
      return std::make_pair(left, right);
    };
    const auto [left, right] = run(true);
    const auto [plainLeft, plainRight] = run(false);
    for (size_t i = 0; i < left.size(); ++i) {
      ASSERT_EQ(left[i], plainLeft[i]) << i;
      ASSERT_EQ(right[i], plainRight[i]) << i;
    }
  }
}

TEST(LarochePhaseVocoder, FrameStepsFollowTheirPlainRules) {
  // The peak search, bin assignment and synthesis run four or two bins at a time; against their
  // rules written out plainly, on random spectra with peaks out of order, ties and NaNs.
  LarochePhaseVocoder v;
  v.initialize(1, 1024, 256, 44100.0f);
  LarochePhaseVocoder::Channel& ch = v.channels[0];
  const int a = v.halfSize;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // power spectrum with plateaus (ties) and, in some rounds, NaN bins
    for (int k = 0; k <= a; ++k) {
      ch.workSpectrum[k] = {unit(rng) - 0.5f, unit(rng) - 0.5f};
      ch.power[k] = (k % 7 == 3 && round % 2 == 0) ? ch.power[k - 1] : unit(rng);
      if (round % 5 == 4 && k % 97 == 13) ch.power[k] = nan;
    }
    ch.pickedSpectrum = ch.workSpectrum;
    const Settings settings = engineSettings(1 + round % 2);
    v.detectPeaks(ch, settings);
    std::vector<int> bins;
    const float* q = ch.power;
    for (int i = 2; i < v.peakSearchLimit - 2 && int(bins.size()) < v.maxPeaks; ++i) {
      if (q[i - 1] >= q[i - 2] && q[i] >= q[i - 1] && q[i + 1] < q[i] && q[i + 2] < q[i + 1]) bins.push_back(i);
    }
    ASSERT_EQ(ch.peakCount, int(bins.size()));
    for (int i = 0; i < ch.peakCount; ++i) ASSERT_EQ(ch.peaks[i].bin, bins[size_t(i)]) << i;

    // frequencies mostly in order, some swapped or NaN; shifts of any size and sign
    for (int i = 0; i < ch.peakCount; ++i) {
      LarochePhaseVocoder::PeakRecord& p = ch.peaks[i];
      p.frequency = float(p.bin) + (unit(rng) - 0.5f) * (round % 3 == 0 ? 12.0f : 1.0f);
      if (round % 4 == 3 && i % 11 == 5) p.frequency = nan;
      p.shift = (unit(rng) - 0.5f) * (round % 6 == 0 ? 4000.0f : 40.0f);
      if (i % 13 == 7) p.shift = 0.0f;
      p.previousPhasor[0] = unit(rng) - 0.5f;
      p.previousPhasor[1] = unit(rng) - 0.5f;
      ch.resetFlag[i] = uint8_t(i % 5 == 0);
    }
    v.assignBins(ch);
    std::vector<int> owner(size_t(a + 1), -1);
    int t = 0;
    for (int k = 1; k < a && ch.peakCount > 0; ++k) {
      const float before = ch.peaks[t].frequency;
      if (t + 1 < ch.peakCount &&
          std::fabs(ch.peaks[t + 1].frequency - float(k)) < std::fabs(ch.peaks[t].frequency - float(k))) {
        ++t;
      }
      // at least the window's main lobe (5.2 bins) around a low peak
      const float within = std::min(v.matchTolerance, std::max(0.227f * before + 2.0f, 5.2f));
      owner[size_t(k)] = std::fabs(ch.peaks[t].frequency - float(k)) < within ? t : -1;
    }
    std::vector<int> region(size_t(2 * (ch.peakCount + 1)), 0);
    for (int k = 0, previous = -1; k <= a; ++k) {
      if (owner[size_t(k)] == previous) continue;
      region[size_t(2 * (owner[size_t(k)] + 1))] = k;
      region[size_t(2 * (previous + 1) + 1)] = k;
      previous = owner[size_t(k)];
    }
    for (int k = 0; k <= a; ++k) ASSERT_EQ(ch.peakOfBin[k], owner[size_t(k)]) << k;
    for (size_t i = 0; i < region.size(); ++i) ASSERT_EQ(ch.peakRegion[i], region[i]) << i;

    // synthesis: rotate each region in place, then its (1 - f) shares and then its f shares
    for (int k = 0; k <= a; ++k) ch.analysisSpectrum[k] = {unit(rng) - 0.5f, unit(rng) - 0.5f};
    std::vector<LarochePhaseVocoder::Complex> x(ch.analysisSpectrum, ch.analysisSpectrum + a + 1), y(size_t(a + 1));
    for (int k = 0; k <= a; ++k) y[size_t(k)] = owner[size_t(k)] < 0 ? x[size_t(k)] : LarochePhaseVocoder::Complex();
    for (int i = 0; i < ch.peakCount; ++i) {
      const int start = region[size_t(2 * (i + 1))], end = region[size_t(2 * (i + 1) + 1)];
      if (start >= end) continue;
      const LarochePhaseVocoder::PeakRecord& p = ch.peaks[i];
      const float g = ch.resetFlag[i] ? settings.resetGain : 1.0f;
      const float gr = g * p.previousPhasor[0], gi = g * p.previousPhasor[1];
      for (int k = start; k < end; ++k) {
        const float re = x[size_t(k)].real(), im = x[size_t(k)].imag();
        x[size_t(k)] = {re * gr - im * gi, re * gi + im * gr};
      }
      const double whole = std::floor(double(p.shift));
      if (!(whole > -double(a) - 2.0 && whole < double(a) + 2.0)) continue;
      const int n = int(whole);
      const float f = float(double(p.shift) - whole);
      for (int k = std::max(start, -n); k < std::min(end, a + 1 - n); ++k) {
        y[size_t(k + n)] += (1.0f - f) * x[size_t(k)];
      }
      for (int k = std::max(start, -n - 1); k < std::min(end, a - n); ++k) y[size_t(k + n + 1)] += f * x[size_t(k)];
    }
    y[0].imag(0.0f);
    y[size_t(a)].imag(0.0f);
    // both forms of the region move (four bins at a time where the processor has AVX2)
    v.planMoves(ch, 0.0f, 1.0f, settings);
    const std::vector<LarochePhaseVocoder::Complex> analysed(ch.analysisSpectrum, ch.analysisSpectrum + a + 1);
    for (const bool wide : {false, true}) {
      if (wide && !vokrin::larochekernels::wideAvailable()) continue;
      SCOPED_TRACE(wide ? "wide" : "narrow");
      std::copy(analysed.begin(), analysed.end(), ch.analysisSpectrum);
      v.wideSynthesis = wide;
      v.synthesizePitchedFFT(ch, ch);
      for (int k = 0; k <= a; ++k) {
        ASSERT_EQ(ch.analysisSpectrum[k], x[size_t(k)]) << k;
        ASSERT_EQ(std::signbit(ch.outputSpectrum[k].real()), std::signbit(y[size_t(k)].real())) << k;
        ASSERT_EQ(ch.outputSpectrum[k], y[size_t(k)]) << k;
      }
    }
  }
}

TEST(LarochePhaseVocoder, HostileRatiosAndSamplesStayContained) {
  // A pitch track of 0 Hz gives an infinite ratio upstream; huge and negative ratios push every
  // region outside the spectrum. None may write out of bounds, and a ratio that is not a finite
  // positive number leaves the pitch alone.
  const float rate = 44100.0f;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> input = sine(330.0, rate, 12000);
  const std::vector<float> reference = process(input, rate, 1.0f, engineSettings(1));
  for (float bad : {inf, -inf, nan, 0.0f, -2.0f}) {
    SCOPED_TRACE(bad);
    const std::vector<float> out = process(input, rate, bad, engineSettings(1));
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], reference[i]) << i;
  }
  for (float huge : {1e30f, 1e-30f, 3.0e6f}) {
    SCOPED_TRACE(huge);
    Options run;
    run.formantAmount = 1.0f;
    run.formantShift = 24.0f;
    const std::vector<float> out = process(input, rate, huge, engineSettings(2), {512}, 512, run);
    for (float s : out) ASSERT_TRUE(std::isfinite(s));
  }
  // Very loud partials next to very quiet ones stress the envelope's prefix sums.
  std::vector<float> loud(12000);
  for (size_t i = 0; i < loud.size(); ++i) {
    loud[i] = float(3e7 * std::sin(kTwoPi * 100.0 * double(i) / rate) + 1e-6 * std::sin(kTwoPi * 9000.0 * double(i) / rate));
  }
  Options run;
  run.formantAmount = 1.0f;
  run.formantShift = -12.0f;
  const std::vector<float> out = process(loud, rate, 1.7f, engineSettings(1), {512}, 512, run);
  for (float s : out) ASSERT_TRUE(std::isfinite(s));
}

TEST(LarochePhaseVocoder, UnusableSizesLeaveTheAudioAlone) {
  struct Case {
    int channels, window;
    float rate;
  };
  for (const Case c : {Case{0, 1024, 44100.0f}, Case{1, 1000, 44100.0f}, Case{1, 1024, 0.0f},
                       Case{1, 1024, std::numeric_limits<float>::quiet_NaN()}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, window " << c.window << ", " << c.rate << " Hz");
    LarochePhaseVocoder v;
    v.initialize(c.channels, c.window, 64, c.rate);
    std::vector<float> x = sine(330.0, 44100.0, 64), ratios(64, 2.0f);
    const std::vector<float> original = x;
    float* ch[1] = {x.data()};
    v.nextBuffer(ch, ratios.data(), 0, 64, 0.0f, 0.0f, false, engineSettings(1));
    EXPECT_EQ(x, original);
  }
}

TEST(LarochePhaseVocoder, ExtremeButValidSizesStayInRange) {
  // A huge announced block size and sample rates far outside audio: the sizes derived from them
  // must neither overflow nor index outside the buffers (the sanitizer build checks the latter).
  struct Case {
    int maxFrames;
    float rate;
  };
  for (const Case c : {Case{std::numeric_limits<int>::max(), 44100.0f}, Case{64, 1e-30f}, Case{64, 1.0f},
                       Case{64, 3.0e38f}}) {
    SCOPED_TRACE(testing::Message() << c.maxFrames << " frames, " << c.rate << " Hz");
    LarochePhaseVocoder v;
    v.initialize(1, 1024, c.maxFrames, c.rate);
    EXPECT_LE(v.historySize, 1 << 18);
    EXPECT_LE(v.peakSearchLimit, v.halfSize);
    EXPECT_LE(v.envelopeBandWidth, 2 * v.halfSize);
    std::vector<float> x = chord(44100.0f, 3000), ratios(3000, 1.5f);
    float* ch[1] = {x.data()};
    v.nextBuffer(ch, ratios.data(), 0, 3000, 1.0f, 5.0f, false, engineSettings(1));
    for (float s : x) ASSERT_TRUE(std::isfinite(s));
  }
}

}  // namespace

