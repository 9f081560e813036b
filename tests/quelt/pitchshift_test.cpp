#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "quelt/pitchshift.h"
#include "support/allocprobe.h"
#include "quelt/pitchshift_kernels.h"
#include "quelt_signals.h"
#include "zorbel/core/alloc.h"

namespace {

using quelt::PitchShifter;
using quelttest::cents;
using quelttest::peakFrequency;
using quelttest::rms;

PitchShifter::VoiceInfo voiceWith(float ratio, float formantRatio = 1.0f, float formantAmount = 0.0f) {
  PitchShifter::VoiceInfo v;
  v.pitchRatio[0] = v.pitchRatio[1] = ratio;
  v.formantRatio = formantRatio;
  v.formantAmount = formantAmount;
  return v;
}

// Runs the shifter over the channels of `in` in blocks of `block` samples (or as chosen by
// nextBlock) and returns slot 0's output per channel.
std::vector<std::vector<float>> runShifter(PitchShifter& s, float rate, const std::vector<std::vector<float>>& in,
                                           const PitchShifter::VoiceInfo& voice,
                                           std::function<int()> nextBlock = [] { return 256; }, int maxFrames = 512,
                                           float link = 1.0f) {
  const int channels = static_cast<int>(in.size());
  s.initialize(rate, channels, maxFrames);
  const int len = static_cast<int>(in[0].size());
  std::vector<std::vector<float>> out(channels, std::vector<float>(len));
  const PitchShifter::QualitySettings quality;
  int pos = 0;
  while (pos < len) {
    const int n = std::min(nextBlock(), len - pos);
    const float* ptrs[2] = {in[0].data() + pos, channels > 1 ? in[1].data() + pos : nullptr};
    s.nextBuffer(ptrs, n, &voice, 1, link, quality);
    for (int c = 0; c < channels; ++c) std::copy_n(s.output(0, c), n, out[c].begin() + pos);
    pos += n;
  }
  return out;
}

// White noise through a two-pole resonator: a whispered vowel with one formant.
std::vector<float> whisperedVowel(double formantHz, double bandwidthHz, double rate, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.05);
  const double r = std::exp(-quelttest::kPi * bandwidthHz / rate);
  const double a1 = 2.0 * r * std::cos(2.0 * quelttest::kPi * formantHz / rate), a2 = -r * r;
  std::vector<float> x(n);
  double y1 = 0.0, y2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double y = noise(rng) + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    x[i] = static_cast<float>(y * (1.0 - r));
  }
  return x;
}

// Frequency of the maximum of a power spectrum averaged over segments and smoothed over +-w Hz.
double smoothedSpectrumPeak(const float* x, int n, double rate, double lowHz, double highHz) {
  const int seg = 4096;
  std::vector<double> power(seg / 2 + 1, 0.0);
  for (int start = 0; start + seg <= n; start += seg / 2) {
    const std::vector<double> m = quelttest::magnitudeSpectrum(x + start, seg, seg);
    for (size_t k = 0; k < power.size(); ++k) power[k] += m[k] * m[k];
  }
  const int w = static_cast<int>(120.0 * seg / rate);
  double bestF = 0.0, best = -1.0;
  for (int k = static_cast<int>(lowHz * seg / rate); k <= static_cast<int>(highHz * seg / rate); ++k) {
    double s = 0.0;
    for (int j = -w; j <= w; ++j) s += power[k + j];
    if (s > best) {
      best = s;
      bestF = k * rate / seg;
    }
  }
  return bestF;
}

TEST(PitchShifter, SizesPerSampleRate) {
  struct Case {
    float rate;
    int frame, fft, synthesis, hop, bins, latency;
  };
  // A 48 ms frame everywhere; bins are those of the grid (48 kHz's spacing), and no rate
  // processes the top 24th of its band (48 kHz's share below 23 kHz).
  const Case cases[] = {{22050.0f, 1058, 4096, 384, 96, 3606, 383},
                        {44100.0f, 2118, 8192, 760, 190, 7212, 765},
                        {48000.0f, 2304, 16384, 832, 208, 7850, 833},
                        {88200.0f, 4234, 16384, 1528, 382, 7850, 1533},
                        {96000.0f, 4608, 32768, 1664, 416, 7850, 1669}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    PitchShifter s;
    std::vector<std::vector<float>> silence(1, std::vector<float>(64, 0.0f));
    runShifter(s, c.rate, silence, voiceWith(1.0f));
    EXPECT_EQ(s.setupFrameLength, c.frame);
    EXPECT_EQ(s.fftSize, c.fft);
    EXPECT_EQ(s.synthesisLength, c.synthesis);
    EXPECT_EQ(s.hopSize, c.hop);
    EXPECT_EQ(s.numBins, c.bins);
    EXPECT_EQ(s.latencySamples(), c.latency);
    EXPECT_EQ(PitchShifter::latencyFor(c.rate), c.latency);
  }
}


// prepare sets up everything the first nextBuffer would (no allocation there), and clear brings a
// shifter that has run back to the state of a fresh one: what follows comes out to the bit as
// from a fresh shifter, for a stereo voice with a formant shift on unlinked channels.
TEST(PitchShifter, PrepareLeavesNothingForTheAudioThreadAndClearStartsAfresh) {
  const float rate = 44100.0f;
  const int len = 12000;
  const std::vector<std::vector<float>> before = {quelttest::sine(330.0, rate, len), quelttest::sine(497.0, rate, len)};
  const std::vector<std::vector<float>> after = {quelttest::sine(220.0, rate, len, 0.4),
                                                 quelttest::sine(261.0, rate, len, 0.3)};
  const PitchShifter::VoiceInfo voice = voiceWith(1.26f, 1.4f, 0.8f);
  const PitchShifter::QualitySettings quality;
  PitchShifter used, fresh;
  for (PitchShifter* s : {&used, &fresh}) {
    s->initialize(rate, 2, 512);
    s->prepare(quality);
  }
  {
    const float* ptrs[2] = {before[0].data(), before[1].data()};
    zbtest::AllocationProbe probe;
    used.nextBuffer(ptrs, 512, &voice, 1, 0.3f, quality);
    EXPECT_EQ(probe.allocations(), 0u);
  }
  runShifter(used, rate, before, voice, [] { return 300; }, 512, 0.3f);
  used.clear();
  const auto a = runShifter(used, rate, after, voice, [] { return 256; }, 512, 0.3f);
  const auto b = runShifter(fresh, rate, after, voice, [] { return 256; }, 512, 0.3f);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    for (int i = 0; i < len; ++i) ASSERT_EQ(a[c][size_t(i)], b[c][size_t(i)]) << i;
  }
}

// Every rate works on 48 kHz's bins (2.93 Hz apart, a 48 ms frame's lobe as wide in bins as at
// 48 kHz), whatever its FFT: rates whose 3.69 frames land just above a power of two (44.1 and
// 88.2 kHz) used to get either coarser bins (a 110 Hz vowel shifted down came out with no periodic
// frame) or a lobe 9 % wider in bins than the phase integration's rules are tuned to. The FFT is
// the next power of two of 3.69 frames, and the grid is the FFT's own where the rate is 48 kHz
// times a power of two.
TEST(PitchShifter, EveryRateWorksOnTheBinsOf48kHz) {
  const PitchShifter::QualitySettings q;
  const PitchShifter::Sizes at48 = PitchShifter::sizesFor(48000.0f, q);
  ASSERT_EQ(at48.gridSize, double(at48.fftSize));
  for (int rate = 22050; rate <= 192000; rate += 25) {
    SCOPED_TRACE(rate);
    const PitchShifter::Sizes z = PitchShifter::sizesFor(float(rate), q);
    ASSERT_NEAR(rate / z.gridSize, 48000.0 / at48.gridSize, 1e-9);
    const int32_t frame = (int32_t(0.048 * rate + 0.5) + 1) & ~1;
    ASSERT_EQ(z.frameLength, frame);
    ASSERT_GE(z.fftSize, int32_t(frame * 3.69));
    ASSERT_LT(z.fftSize / 2, int32_t(frame * 3.69 + 1.0));
    // bins up to 23 kHz, never the top 24th of the band
    const double binHz = rate / z.gridSize;
    ASSERT_NEAR(z.numBins * binHz, std::min(23000.0, rate * 23.0 / 48.0), binHz);
    ASSERT_EQ(z.maxLatency, int32_t(0.0174 * rate + 0.5) & ~1);
  }
  EXPECT_EQ(PitchShifter::sizesFor(96000.0f, q).gridSize, 32768.0);
  EXPECT_EQ(PitchShifter::sizesFor(24000.0f, q).gridSize, 8192.0);
}

// A steady tone lands on f x ratio also for large ratios: the phase of its peak bins advances by
// the shift of the tone's true frequency, not that of the bin centre (which would leave it up to
// one bin x |1 - 1/ratio| off, tens of cents for a low tone shifted down an octave).
TEST(PitchShifter, SinesLandWithinThreeCentsOfTheirTarget) {
  const int len = 36000, measure = 24000;
  for (float rate : {44100.0f, 48000.0f}) {
    for (double f : {220.0, 440.0, 880.0}) {
      const std::vector<float> x = quelttest::sine(f, rate, len);
      for (int k : {-12, -5, 3, 7, 12}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz rate, " << f << " Hz, " << k << " semitones");
        const float ratio = static_cast<float>(std::exp2(k / 12.0));
        PitchShifter s;
        const auto y = runShifter(s, rate, {x}, voiceWith(ratio));
        const double got = peakFrequency(y[0].data() + len - measure, measure, rate);
        EXPECT_NEAR(cents(got, f * ratio), 0.0, 3.0);
        EXPECT_GT(rms(y[0].data() + len - measure, measure), 0.15);
      }
    }
  }
}

// A steady tone shifted keeps a steady level: every bin of its (wide) lobe turns at the tone's
// rate. Bins that fixed their phase by the shift of their own centre turned up to half a lobe x
// |1 - 1/ratio| off it and beat against the peak: a 220 Hz sine shifted up an octave swung
// between 0.3 and 2 times its level at about 12 Hz.
TEST(PitchShifter, ShiftedSinesKeepASteadyLevel) {
  const int len = 36000, measure = 13000;
  for (float rate : {44100.0f, 48000.0f}) {
    for (double f : {220.0, 330.0}) {
      for (int k : {-5, 7, 12}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz rate, " << f << " Hz, " << k << " semitones");
        const double ratio = std::exp2(k / 12.0);
        PitchShifter s;
        const auto y = runShifter(s, rate, {quelttest::sine(f, rate, len)}, voiceWith(float(ratio)));
        // the level at f x ratio over four periods, every 2.5 ms
        const double target = f * ratio;
        const int window = int(4.0 * rate / target);
        double low = 1e9, high = 0.0;
        for (int at = len - measure; at + window <= len; at += int(rate * 0.0025)) {
          double re = 0.0, im = 0.0;
          for (int i = 0; i < window; ++i) {
            const double phase = 2.0 * 3.14159265358979323846 * target * (at + i) / rate;
            re += y[0][size_t(at + i)] * std::cos(phase);
            im += y[0][size_t(at + i)] * std::sin(phase);
          }
          const double level = 2.0 * std::hypot(re, im) / window;
          low = std::min(low, level);
          high = std::max(high, level);
        }
        EXPECT_LT(high, 2.5 * low) << "level from " << low << " to " << high;
        EXPECT_GT(low, 0.1);
      }
    }
  }
}

// A shift keeps a steady tone's level. Resampling a frame's spectrum by r makes its grain the
// analysed one compressed in time by r and scaled by r, and the synthesis window keeps its part
// about the frame's peak: left alone, a tone came out louder the higher it went (an octave down
// -5.2 dB, up +3.9 dB; two octaves -11.0 and +7.6 dB). The resampling's gain, worked out from the
// windows, undoes it at every rate, up to two octaves either way; beyond, a shift may lose level
// but never gain it. The tone lies above the lobes that small corrections lock to their peaks
// (below 1 kHz), whose slow beats would blur the reading.
TEST(PitchShifter, ShiftsKeepASteadyTonesLevel) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    const int len = int(rate * 0.7f), measure = int(rate * 0.4f);
    const std::vector<float> x = quelttest::sine(1500.0, rate, len);
    const double input = rms(x.data() + len - measure, measure);
    for (int k : {-36, -24, -12, -7, -1, 1, 7, 12, 24, 36}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz rate, " << k << " semitones");
      PitchShifter s;
      const auto y = runShifter(s, rate, {x}, voiceWith(static_cast<float>(std::exp2(k / 12.0))));
      const double db = 20.0 * std::log10(rms(y[0].data() + len - measure, measure) / input);
      if (std::abs(k) <= 24) {
        EXPECT_NEAR(db, 0.0, 0.5);
      } else {
        EXPECT_LT(db, 0.5);
        EXPECT_GT(db, -12.0);
      }
    }
  }
}

// Pitch correction works with ratios close to 1. A tone's shift is that of its own frequency,
// whatever bin it falls in: the resampling's pull towards the nearest bin is no part of it (it
// would move the tone by up to a fortieth of a bin, over a cent for a low voice).
TEST(PitchShifter, SmallCorrectionsLandOnTheirTarget) {
  const int len = 36000, measure = 24000;
  for (float rate : {44100.0f, 48000.0f}) {
    for (double f : {191.6, 196.0, 200.5, 220.0, 440.0, 880.0}) {
      const std::vector<float> x = quelttest::sine(f, rate, len);
      for (double c : {-100.0, -46.0, -25.0, 30.0, 45.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz rate, " << f << " Hz, " << c << " cents");
        const float ratio = static_cast<float>(std::exp2(c / 1200.0));
        PitchShifter s;
        const auto y = runShifter(s, rate, {x}, voiceWith(ratio));
        EXPECT_NEAR(cents(peakFrequency(y[0].data() + len - measure, measure, rate), f * ratio), 0.0, 0.8);
      }
    }
  }
}

// A low voice sung a quarter tone off and corrected lands every partial on its target, its
// fundamental too. The padded frame gives a partial's lobe a flat top several bins wide, the heap
// fixes the bin with the highest key there horizontally and the rest of the lobe takes its phase:
// a bin beside the peak, turning with the shift of its own centre (pulled towards the nearest
// bin by the resampling), put the fundamentals of E2 to B2 up to 1.9 cents off, while their
// harmonics landed within 0.4. As a bright tone (harmonics at 1/k) and as an open "ah" whose
// fundamental lies some 20 dB under the harmonics near its first formant.
TEST(PitchShifter, LowVoicesLandEveryPartialOnItsTarget) {
  struct Case {
    double note;      // Hz
    double centsOff;  // as sung
    bool vowel;
    float rate;
  };
#if defined(ZB_ASAN)
  const Case cases[] = {{82.41, 31.0, true, 44100.0f}, {103.83, 26.0, false, 48000.0f}};
#else
  const Case cases[] = {{82.41, 31.0, true, 44100.0f},   {82.41, 31.0, false, 48000.0f},
                        {98.00, -35.0, true, 48000.0f},  {98.00, -35.0, false, 44100.0f},
                        {103.83, 26.0, false, 44100.0f}, {103.83, 26.0, true, 48000.0f},
                        {123.47, -29.0, false, 48000.0f}};
#endif
  for (const Case& c : cases) {
    // Two seconds: read over under one, the partials wander by up to a cent about their mean.
    const int start = int(c.rate * 0.6f), length = int(c.rate * 2.0f);
    const double f0 = c.note * std::exp2(c.centsOff / 1200.0);
    const std::vector<float> x = quelttest::harmonicTone(f0, c.rate, start + length, [&](double f) {
      if (!c.vowel) return 0.1 * f0 / f;
      const double formants[4][2] = {{730.0, 90.0}, {1090.0, 110.0}, {2440.0, 170.0}, {3400.0, 250.0}};
      double a = 0.0;
      for (const auto& [hz, bandwidth] : formants) a += 1.0 / (1.0 + (f - hz) * (f - hz) / (bandwidth * bandwidth));
      return 0.1 * a / std::pow(f / f0, 0.6);
    });
    PitchShifter s;
    const auto y = runShifter(s, c.rate, {x}, voiceWith(float(std::exp2(-c.centsOff / 1200.0))));
    for (int k = 1; k <= 4; ++k) {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz rate, " << c.note << " Hz " << (c.vowel ? "vowel" : "tone")
                                      << " sung " << c.centsOff << " cents off, partial " << k);
      const double got =
          quelttest::preciseFrequency(y[0].data() + start, length, c.rate, (k - 0.3) * c.note, (k + 0.3) * c.note);
      EXPECT_NEAR(cents(got, k * c.note), 0.0, 0.5);
    }
  }
}

// Amplitudes of sinusoids at the given frequencies in x[0 .. n), fitted together by least squares
// (a cosine and a sine each): two close tones are told apart without a window's leakage.
std::vector<double> fittedAmplitudes(const float* x, int n, double rate, const std::vector<double>& hz) {
  const size_t m = 2 * hz.size();
  std::vector<double> a(m * m, 0.0), b(m, 0.0), basis(m);
  for (int i = 0; i < n; ++i) {
    for (size_t k = 0; k < hz.size(); ++k) {
      const double phase = 2.0 * quelttest::kPi * hz[k] * i / rate;
      basis[2 * k] = std::cos(phase);
      basis[2 * k + 1] = std::sin(phase);
    }
    for (size_t r = 0; r < m; ++r) {
      b[r] += basis[r] * x[i];
      for (size_t c = 0; c < m; ++c) a[r * m + c] += basis[r] * basis[c];
    }
  }
  // Gaussian elimination (the matrix is symmetric and positive definite)
  for (size_t p = 0; p < m; ++p) {
    for (size_t r = p + 1; r < m; ++r) {
      const double f = a[r * m + p] / a[p * m + p];
      for (size_t c = p; c < m; ++c) a[r * m + c] -= f * a[p * m + c];
      b[r] -= f * b[p];
    }
  }
  std::vector<double> coef(m);
  for (size_t p = m; p-- > 0;) {
    double v = b[p];
    for (size_t c = p + 1; c < m; ++c) v -= a[p * m + c] * coef[c];
    coef[p] = v / a[p * m + p];
  }
  std::vector<double> amplitudes(hz.size());
  for (size_t k = 0; k < hz.size(); ++k) amplitudes[k] = std::hypot(coef[2 * k], coef[2 * k + 1]);
  return amplitudes;
}

// A low tone corrected by a quarter tone comes out at its target alone. The DC bin, taken for an
// onset in every frame, kept its input phase and handed it on to the bins above it up to the
// tone's main lobe: its lower side lobes came out unshifted, a copy of the tone at the sung pitch
// 17 to 30 dB under it from C2 to G2 (now 45 dB and more).
TEST(PitchShifter, LowTonesLeaveNoCopyAtTheSungPitch) {
  struct Case {
    double note;      // Hz
    double centsOff;  // as sung
    float rate;
  };
  const Case cases[] = {{65.41, 31.0, 48000.0f}, {82.41, 31.0, 44100.0f}, {82.41, -38.0, 48000.0f},
                        {98.0, -35.0, 44100.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz rate, " << c.note << " Hz sung " << c.centsOff << " cents off");
    const double sung = c.note * std::exp2(c.centsOff / 1200.0);
    PitchShifter s;
    const int start = int(c.rate * 0.5f), length = int(c.rate * 1.5f);
    const auto y = runShifter(s, c.rate, {quelttest::sine(sung, c.rate, start + length)},
                              voiceWith(float(std::exp2(-c.centsOff / 1200.0))));
    const std::vector<double> a = fittedAmplitudes(y[0].data() + start, length, c.rate, {c.note, sung});
    EXPECT_GT(a[0], 0.4);
    EXPECT_LT(20.0 * std::log10(a[1] / a[0]), -36.0);
  }
}

// Ratio 1 without formant processing reproduces the input, delayed by the latency.
TEST(PitchShifter, UnityRatioNullsAgainstTheDelayedInput) {
  for (float rate : {44100.0f, 48000.0f}) {
    const int len = 18000;
    const int latency = PitchShifter::latencyFor(rate);
    const std::vector<std::vector<float>> signals = {
        quelttest::harmonicTone(150.0, rate, len, [](double f) { return 0.1 / (1.0 + f / 500.0); }),
        whisperedVowel(1000.0, 300.0, rate, len, 3), quelttest::sine(440.0, rate, len)};
    for (size_t n = 0; n < signals.size(); ++n) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, signal " << n);
      const std::vector<float>& x = signals[n];
      PitchShifter s;
      const auto y = runShifter(s, rate, {x}, voiceWith(1.0f, 1.0f, 0.0f));
      double error = 0.0, power = 0.0;
      for (int i = 8000; i < len; ++i) {
        const double d = y[0][i] - x[i - latency];
        error += d * d;
        power += static_cast<double>(x[i - latency]) * x[i - latency];
      }
      EXPECT_LT(10.0 * std::log10(error / power), -40.0);
      for (int i = 0; i < s.numBins; ++i) ASSERT_EQ(s.binShift[0][i], 0.0f) << i;
    }
  }
}

// The formant stage multiplies each bin by a softened ratio of the envelope read at j / d to the
// envelope at j: a whispered vowel's formant moves towards d times its frequency, by about two
// thirds of the way (in log frequency) at full amount.
TEST(PitchShifter, FormantShiftMovesTheEnvelopePeak) {
  const float rate = 44100.0f;
  const int len = 44100, skip = 4000;
  const std::vector<float> x = whisperedVowel(1000.0, 300.0, rate, len, 5);
  const double in = smoothedSpectrumPeak(x.data() + skip, len - skip, rate, 300, 3000);
  for (double d : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(d);
    PitchShifter s;
    const auto y = runShifter(s, rate, {x}, voiceWith(1.0f, static_cast<float>(d), 1.0f));
    const double moved = smoothedSpectrumPeak(y[0].data() + skip, len - skip, rate, 300, 3000) / in;
    if (d == 1.0) {
      EXPECT_NEAR(moved, 1.0, 0.03);
    } else {
      const double share = std::log(moved) / std::log(d);
      EXPECT_GT(share, 0.45);
      EXPECT_LT(share, 1.1);
    }
  }
}

// formantRatio exactly 1 or formantAmount 0 skips the envelope (nothing would read it); any
// other pair estimates it, here with an amount too small to change a bin (1 - 1e-30 is 1 in
// float), so that the output is the same either way.
TEST(PitchShifter, FormantRatioOneOrAmountZeroSkipsTheEnvelope) {
  const float rate = 44100.0f;
  const std::vector<float> x = whisperedVowel(800.0, 300.0, rate, 6000, 9);
  PitchShifter plain;
  const auto a = runShifter(plain, rate, {x}, voiceWith(1.1f, 1.0f, 0.0f));
  struct Case {
    float formantRatio, formantAmount;
    bool estimates;
  };
  const Case cases[] = {{1.0f, 1e-30f, false}, {1.0000001f, 0.0f, false}, {1.0000001f, 1e-30f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "formant ratio " << c.formantRatio << ", amount " << c.formantAmount);
    PitchShifter s;
    const auto b = runShifter(s, rate, {x}, voiceWith(1.1f, c.formantRatio, c.formantAmount));
    EXPECT_EQ(a[0], b[0]);
    int floorBins = 0, estimated = 0;
    for (int i = 0; i < s.numBins; ++i) {
      floorBins += s.envelope[0][i] == 1e-14f;
      estimated += s.envelope[0][i] > 1e-12f;
    }
    if (c.estimates) {
      EXPECT_GT(estimated, s.numBins / 2);
    } else {
      EXPECT_EQ(floorBins, s.numBins);
    }
  }
}

TEST(PitchShifter, ThreeBandGains) {
  struct Case {
    double freq;
    float low, mid, high;
    float lowCrossover, highCrossover;
    double expectedDb;
  };
  const Case cases[] = {{70.0, -12.0f, 0.0f, 0.0f, 150.0f, 3000.0f, -12.0},
                        {1000.0, -12.0f, 6.0f, 0.0f, 150.0f, 3000.0f, 6.0},
                        {6000.0, 0.0f, 0.0f, -6.0f, 150.0f, 3000.0f, -6.0},
                        {1000.0, -12.0f, 0.0f, 6.0f, 150.0f, 3000.0f, 0.0},
                        // crossovers beyond the Nyquist frequency: everything is low band
                        {6000.0, -6.0f, 3.0f, 3.0f, 30000.0f, 40000.0f, -6.0}};
  const float rate = 44100.0f;
  const int len = 9000, measure = 4000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    const std::vector<float> x = quelttest::sine(c.freq, rate, len);
    PitchShifter::VoiceInfo v = voiceWith(1.0f);
    v.lowGainDb = c.low;
    v.midGainDb = c.mid;
    v.highGainDb = c.high;
    v.lowCrossover = c.lowCrossover;
    v.highCrossover = c.highCrossover;
    PitchShifter s;
    const auto y = runShifter(s, rate, {x}, v);
    const double db = 20.0 * std::log10(rms(y[0].data() + len - measure, measure) / rms(x.data(), measure));
    EXPECT_NEAR(db, c.expectedDb, 0.3);
  }
}

// Identical channels, fully linked, give the mono result on both channels.
TEST(PitchShifter, StereoMatchesMonoOnIdenticalChannels) {
  const float rate = 44100.0f;
  const std::vector<float> x = whisperedVowel(700.0, 200.0, rate, 7000, 2);
  PitchShifter mono, stereo;
  const auto m = runShifter(mono, rate, {x}, voiceWith(0.9f, 1.2f, 0.7f));
  const auto st = runShifter(stereo, rate, {x, x}, voiceWith(0.9f, 1.2f, 0.7f));
  EXPECT_EQ(st[0], m[0]);
  EXPECT_EQ(st[1], m[0]);
}

// Unlinked channels are processed independently; the second channel also draws its random
// phasors from where a mono run would, so it matches a mono run of its input exactly.
TEST(PitchShifter, UnlinkedChannelsAreIndependent) {
  const float rate = 44100.0f;
  const std::vector<float> a = whisperedVowel(700.0, 200.0, rate, 7000, 2);
  const std::vector<float> b = quelttest::sine(523.0, rate, 7000, 0.3);
  PitchShifter mono, stereo;
  const auto m = runShifter(mono, rate, {b}, voiceWith(1.2f, 0.9f, 0.5f));
  const auto st = runShifter(stereo, rate, {a, b}, voiceWith(1.2f, 0.9f, 0.5f), [] { return 256; }, 512, 0.0f);
  EXPECT_EQ(st[1], m[0]);
}

// Fully linked channels with equal ratios are computed once (channel 0 stands for both); the
// plain way computes both. Different left and right inputs; from the frame the channels differ
// in (link below 1, different ratios, a new hop) they are computed apart, and stay apart.
TEST(PitchShifter, LinkedChannelsComputedOnceMatchBothComputedApart) {
  const float rate = 48000.0f;
  const int len = 16000;
  const std::vector<float> left = whisperedVowel(700.0, 200.0, rate, len, 2);
  const std::vector<float> right = whisperedVowel(1100.0, 300.0, rate, len, 3);
  enum Change { kNone, kFormantAmount, kLink, kRatios, kHop, kSecondVoice };
  struct Case {
    const char* name;
    Change change;
    bool apartAtEnd;
  };
  const Case cases[] = {{"linked", kNone, false},         {"formant amount 0 then 0.6", kFormantAmount, false},
                        {"link 0.5 midway", kLink, true}, {"different ratios midway", kRatios, true},
                        {"new hop midway", kHop, true},   {"two voices", kSecondVoice, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](bool share) {
      PitchShifter s;
      s.initialize(rate, 2, 512);
      s.shareLinkedChannels = share;
      PitchShifter::QualitySettings quality;
      std::vector<std::vector<float>> out(4, std::vector<float>(len));
      for (int pos = 0; pos < len; pos += 2) {
        const bool late = pos >= len / 2;
        PitchShifter::VoiceInfo voices[2] = {voiceWith(1.2f - 0.2f * float(pos) / float(len), 1.1f, 0.0f),
                                             voiceWith(0.8f)};
        voices[1].outputIndex = 3;
        float link = 1.0f;
        if (c.change == kFormantAmount && late) voices[0].formantAmount = 0.6f;
        if (c.change == kLink) voices[0].formantAmount = 0.6f;
        if (c.change == kLink && late && pos < len * 3 / 4) link = 0.5f;
        if (c.change == kRatios && late && pos < len * 3 / 4) voices[0].pitchRatio[1] = 1.3f;
        if (c.change == kHop && late) quality.synthesisSeconds = 0.012f;
        const float* in[2] = {left.data() + pos, right.data() + pos};
        s.nextBuffer(in, 2, voices, c.change == kSecondVoice ? 2 : 1, link, quality);
        for (int ch = 0; ch < 2; ++ch) {
          std::copy_n(s.output(0, ch), 2, out[size_t(ch)].begin() + pos);
          std::copy_n(s.output(3, ch), 2, out[size_t(2 + ch)].begin() + pos);
        }
      }
      EXPECT_EQ(s.channelsShared, share && !c.apartAtEnd);
      return out;
    };
    const auto shared = run(true);
    const auto plain = run(false);
    for (size_t ch = 0; ch < shared.size(); ++ch) {
      for (int i = 0; i < len; ++i) ASSERT_EQ(shared[ch][size_t(i)], plain[ch][size_t(i)]) << ch << ":" << i;
    }
  }
}

// The per-bin loops eight bins at a time (AVX2) give the shifter's output to the bit of four at a
// time: linked stereo with and without a formant correction (one resampling pass, with or without
// the link's power), half-linked stereo (each channel on its own), mono, and a ratio below 1
// whose sources run past the top of the spectrum.
TEST(PitchShifter, WideKernelsMatchTheNarrowOnesBitForBit) {
  if (!quelt::pitchkernels::wideAvailable()) GTEST_SKIP() << "no AVX2";
  struct Case {
    const char* name;
    float rate;
    int channels;
    float link;
    PitchShifter::VoiceInfo voice;
  };
  const Case cases[] = {{"linked, formants", 48000.0f, 2, 1.0f, voiceWith(1.25f, 1.2f, 0.8f)},
                        {"linked", 44100.0f, 2, 1.0f, voiceWith(1.25f)},
                        {"half linked", 48000.0f, 2, 0.5f, voiceWith(1.1f, 0.9f, 0.5f)},
                        {"mono", 44100.0f, 1, 1.0f, voiceWith(1.3f, 1.1f, 1.0f)},
                        {"ratio 0.7", 48000.0f, 2, 1.0f, voiceWith(0.7f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int len = 12000;
    const std::vector<float> in[2] = {whisperedVowel(700.0, 200.0, c.rate, len, 4),
                                      whisperedVowel(1100.0, 300.0, c.rate, len, 5)};
    auto run = [&](bool wide) {
      PitchShifter s;
      s.initialize(c.rate, c.channels, 512);
      s.wideKernels = wide;
      const PitchShifter::QualitySettings quality;
      std::vector<float> out(size_t(len) * 2);
      for (int pos = 0; pos + 256 <= len; pos += 256) {
        const float* ptrs[2] = {in[0].data() + pos, in[1].data() + pos};
        s.nextBuffer(ptrs, 256, &c.voice, 1, c.link, quality);
        for (int ch = 0; ch < c.channels; ++ch) std::copy_n(s.output(0, ch), 256, out.begin() + ch * len + pos);
      }
      return out;
    };
    const std::vector<float> narrow = run(false), wide = run(true);
    for (size_t i = 0; i < narrow.size(); ++i) ASSERT_EQ(std::memcmp(&narrow[i], &wide[i], sizeof(float)), 0) << i;
  }
}

// A new synthesis length mid-stream changes the hop: the tables are rebuilt, the frames restart
// and the output settles back to the delayed input.
TEST(PitchShifter, HopChangeMidStream) {
  const float rate = 48000.0f;
  const int len = 24000, change = 8000;
  const int latency = PitchShifter::latencyFor(rate);
  const std::vector<float> x = whisperedVowel(900.0, 300.0, rate, len, 8);
  PitchShifter s;
  s.initialize(rate, 1, 256);
  PitchShifter::QualitySettings quality;
  const PitchShifter::VoiceInfo voice = voiceWith(1.0f, 1.0f, 0.0f);
  std::vector<float> y(len);
  for (int pos = 0; pos < len; pos += 200) {
    if (pos == change) quality.synthesisSeconds = 0.010f;
    const float* in[1] = {x.data() + pos};
    s.nextBuffer(in, 200, &voice, 1, 0.0f, quality);
    std::copy_n(s.output(0, 0), 200, y.begin() + pos);
    if (pos == 0) {
      EXPECT_EQ(s.hopSize, 208);
    }
  }
  EXPECT_EQ(s.synthesisLength, 480);  // 0.010 s rounded up to a multiple of 8
  EXPECT_EQ(s.hopSize, 120);
  double error = 0.0, power = 0.0;
  for (int i = change + 2 * 2304; i < len; ++i) {
    const double d = y[i] - x[i - latency];
    error += d * d;
    power += static_cast<double>(x[i - latency]) * x[i - latency];
  }
  EXPECT_LT(10.0 * std::log10(error / power), -40.0);
}

TEST(PitchShifter, BlockSizesDoNotChangeTheOutput) {
  const float rate = 44100.0f;
  const int len = 9000;
  const std::vector<float> x = whisperedVowel(900.0, 300.0, rate, len, 4);
  const std::vector<float> x2 = quelttest::sine(300.0, rate, len);
  PitchShifter a, b, c;
  const auto whole = runShifter(a, rate, {x, x2}, voiceWith(1.3f, 1.1f, 0.5f), [] { return 512; });
  std::mt19937 rng(11);
  const auto cut = runShifter(b, rate, {x, x2}, voiceWith(1.3f, 1.1f, 0.5f), [&] { return 1 + static_cast<int>(rng() % 512); });
  const auto pairs = runShifter(c, rate, {x, x2}, voiceWith(1.3f, 1.1f, 0.5f), [] { return 2; }, 2);
  for (int ch = 0; ch < 2; ++ch) {
    for (int i = 0; i < len; ++i) {
      ASSERT_NEAR(cut[ch][i], whole[ch][i], 1e-6f) << ch << ":" << i;
      ASSERT_NEAR(pairs[ch][i], whole[ch][i], 1e-6f) << ch << ":" << i;
    }
  }
}

TEST(PitchShifter, WarmProcessingAllocatesNothing) {
  const float rate = 48000.0f;
  const std::vector<float> x = whisperedVowel(900.0, 300.0, rate, 6000, 4);
  PitchShifter s;
  s.initialize(rate, 2, 512);
  const PitchShifter::QualitySettings quality;
  PitchShifter::VoiceInfo voices[2] = {voiceWith(1.2f, 1.3f, 1.0f), voiceWith(0.7f)};
  voices[1].outputIndex = 5;
  voices[1].lowGainDb = 3.0f;
  PitchShifter::LevelProbe probe;
  float levels[10];
  probe.out = levels;
  const float* in[2] = {x.data(), x.data() + 1};
  s.nextBuffer(in, 512, voices, 2, 0.5f, quality);  // sets up
  const uint64_t before = zorbel::threadAllocationCount();
  int pos = 512;
  for (int block : {2, 2, 1, 300, 512, 512, 512, 2, 511, 2}) {
    in[0] = x.data() + pos;
    in[1] = x.data() + pos + 1;
    probe.request = true;
    s.nextBuffer(in, block, voices, 2, 0.5f, quality, &probe);
    pos += block;
  }
  EXPECT_GT(pos, 2118 + 2 * 208);  // several frames ran
  EXPECT_EQ(zorbel::threadAllocationCount(), before);
}

// The random-phase counter keeps counting across 2^31 and 2^32 and always reads inside its
// 512-entry table.
TEST(PitchShifter, RandomPhaseCounterWrapsInsideItsTable) {
  const float rate = 44100.0f;
  PitchShifter s;
  runShifter(s, rate, {whisperedVowel(900.0, 300.0, rate, 3000, 4)}, voiceWith(1.0f));
  const int n = s.numBins;
  std::vector<float> quiet(n + 1, 1e-14f);
  for (uint32_t start : {0x7FFFFF00u, 0xFFFFFF80u}) {
    SCOPED_TRACE(start);
    // a frame far below the held peak: every bin is weak and draws a random phasor
    s.peakHold[0][0] = 1.0f;
    uint32_t seed = start;
    std::vector<quelt::Complex> out(n);
    s.computePhasors(0, 0, seed, 1.0f, quiet.data(), quiet.data(), out.data());
    EXPECT_EQ(seed, start + static_cast<uint32_t>(n));
    const float expectedGain = 4.0f / 1.57448f;
    for (int i = 0; i < n; ++i) {
      const quelt::Complex expected = s.randomPhasors[(start + static_cast<uint32_t>(i)) & 511u];
      ASSERT_EQ(s.phaseState[0][0][i].re, expected.re) << i;
      ASSERT_EQ(s.phaseState[0][0][i].im, expected.im) << i;
      ASSERT_FLOAT_EQ(s.binGain[i], expectedGain);
    }
  }
  // silence after silence: every bin counts as significant and no random phasor is drawn
  {
    s.peakHold[0][0] = 1e-14f;
    uint32_t seed = 1234u;
    std::vector<quelt::Complex> out(n);
    s.computePhasors(0, 0, seed, 1.0f, quiet.data(), quiet.data(), out.data());
    EXPECT_EQ(seed, 1234u);
  }
  // and the shifter keeps running from a counter just below the wrap
  s.randomSeed = 0xFFFFFFF0u;
  const auto y = runShifter(s, rate, {quelttest::sine(300.0, rate, 3000)}, voiceWith(1.5f));
  for (float v : y[0]) ASSERT_TRUE(std::isfinite(v));
}

// Random phasors are unit vectors drawn from a fixed generator: the table is the same for every
// instance and spreads its angles over the circle.
TEST(PitchShifter, RandomPhasorTable) {
  PitchShifter a, b;
  a.initialize(44100.0f, 1, 64);
  b.initialize(48000.0f, 2, 128);
  double sumRe = 0.0, sumIm = 0.0;
  for (int i = 0; i < 512; ++i) {
    const quelt::Complex p = a.randomPhasors[i];
    ASSERT_NEAR(p.re * p.re + p.im * p.im, 1.0f, 1e-5f);
    ASSERT_EQ(p.re, b.randomPhasors[i].re);
    ASSERT_EQ(p.im, b.randomPhasors[i].im);
    sumRe += p.re;
    sumIm += p.im;
  }
  EXPECT_LT(std::hypot(sumRe, sumIm) / 512.0, 0.15);
}

TEST(PitchShifter, LevelProbeReadsTheVoiceSpectrum) {
  const float rate = 44100.0f;
  const std::vector<float> x = quelttest::sine(1000.0, rate, 4096);
  PitchShifter s;
  s.initialize(rate, 1, 4096);
  const PitchShifter::VoiceInfo v = voiceWith(1.0f);
  float levels[3] = {};
  PitchShifter::LevelProbe probe;
  probe.request = true;
  probe.out = levels;
  probe.points = 3;
  probe.lowHz = 500.0f;
  probe.highHz = 1500.0f;
  const float* in[1] = {x.data()};
  s.nextBuffer(in, 4096, &v, 1, 0.0f, PitchShifter::QualitySettings{}, &probe);
  EXPECT_FALSE(probe.request);
  EXPECT_TRUE(probe.done);
  EXPECT_GT(levels[1], levels[0] + 30.0f);
  EXPECT_GT(levels[1], levels[2] + 30.0f);
}

// A NaN or infinite input sample enters as silence instead of poisoning the phase and envelope
// state for good.
TEST(PitchShifter, NonFiniteInputActsAsSilence) {
  const float rate = 44100.0f;
  std::vector<float> x = quelttest::sine(330.0, rate, 12000, 0.4);
  x[3000] = x[3001] = x[7000] = 0.0f;
  std::vector<float> poisoned = x;
  poisoned[3000] = std::numeric_limits<float>::quiet_NaN();
  poisoned[3001] = std::numeric_limits<float>::infinity();
  poisoned[7000] = -std::numeric_limits<float>::infinity();
  PitchShifter a, b;
  const auto clean = runShifter(a, rate, {x}, voiceWith(1.3f, 1.2f, 1.0f));
  const auto dirty = runShifter(b, rate, {poisoned}, voiceWith(1.3f, 1.2f, 1.0f));
  EXPECT_EQ(dirty[0], clean[0]);
}

// Voice settings no caller should send do not break the shifter: it keeps running, and once the
// settings are sane again its output is finite.
TEST(PitchShifter, SurvivesNonsenseVoiceSettings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float rate = 44100.0f;
  const std::vector<float> x = whisperedVowel(800.0, 300.0, rate, 9000, 6);
  struct Case {
    float ratio, formant, amount;
  };
  const Case cases[] = {{0.0f, 1.0f, 0.0f},   {-1.0f, 1.0f, 0.0f}, {nan, 1.0f, 0.0f},  {inf, 1.0f, 0.0f},
                        {1e-6f, 1.0f, 0.0f},  {1e6f, 1.0f, 0.0f},  {1.2f, nan, 1.0f},  {1.2f, 0.0f, 1.0f},
                        {1.2f, -2.0f, 1.0f},  {1.2f, inf, 1.0f},   {1.2f, 1.1f, nan},  {1.2f, 1e-30f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio << " " << c.formant << " " << c.amount);
    PitchShifter s;
    s.initialize(rate, 2, 500);
    const PitchShifter::QualitySettings quality;
    const PitchShifter::VoiceInfo bad = voiceWith(c.ratio, c.formant, c.amount);
    const PitchShifter::VoiceInfo good = voiceWith(0.9f, 1.05f, 0.5f);
    for (int pos = 0; pos + 500 <= 9000; pos += 500) {
      const float* in[2] = {x.data() + pos, x.data() + pos};
      s.nextBuffer(in, 500, pos < 4000 ? &bad : &good, 1, 0.5f, quality);
      if (pos >= 8000) {
        for (int i = 0; i < 500; ++i) ASSERT_TRUE(std::isfinite(s.output(0, 0)[i]) && std::isfinite(s.output(0, 1)[i]));
      }
    }
  }
}

TEST(PitchShifter, NoVoicesGiveSilence) {
  PitchShifter s;
  s.initialize(44100.0f, 1, 512);
  const std::vector<float> x = quelttest::sine(440.0, 44100.0, 512);
  const float* in[1] = {x.data()};
  for (int i = 0; i < 8; ++i) {
    s.nextBuffer(in, 512, nullptr, 0, 0.0f, PitchShifter::QualitySettings{});
    for (int slot = 0; slot < quelt::kMaxVoices; ++slot) {
      for (int j = 0; j < 512; ++j) ASSERT_EQ(s.output(slot, 0)[j], 0.0f);
    }
  }
}

}  // namespace
