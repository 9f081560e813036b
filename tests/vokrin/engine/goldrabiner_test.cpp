#include "vokrin/engine/goldrabiner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/signals.h"
#include "zorbel/core/alloc.h"

namespace {

using vokrin::GoldRabiner;

TEST(GoldRabiner, LatencyCurveThroughItsAnchors) {
  struct Case {
    float pitch;
    float seconds;
  };
  const Case cases[] = {
      {40.0f, 0.01536f},
      {80.0f, 0.010944f},
      {160.0f, 0.007872f},
      {320.0f, 0.00576f},
      {640.0f, 0.004416f},
      {1280.0f, 0.00768f},
      {1568.0f, 0.00768f},
      {5000.0f, 0.00768f},
      // halfway (in semitones) through the first and the rising last segment
      {56.568542f, 0.01536f * std::sqrt(0.7125f)},
      {905.09668f, 0.004416f * std::sqrt(1.7391304f)},
      // below 40 Hz the first segment is extrapolated; a pitch that is not positive counts as 40 Hz
      {20.0f, 0.01536f / 0.7125f},
      {0.0f, 0.01536f},
      {-5.0f, 0.01536f},
      {NAN, 0.01536f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pitch);
    EXPECT_NEAR(GoldRabiner::estimateLatencySecsFromPitch(c.pitch), c.seconds, 2e-7f);
  }
  // Continuous at the anchors.
  for (float anchor : {80.0f, 160.0f, 320.0f, 640.0f, 1280.0f}) {
    EXPECT_NEAR(GoldRabiner::estimateLatencySecsFromPitch(anchor * 0.9999f),
                GoldRabiner::estimateLatencySecsFromPitch(anchor), 2e-6f)
        << anchor;
  }
}

TEST(GoldRabiner, LatencyTrackFollowsThePitchEstimate) {
  GoldRabiner detector;
  detector.initialize(44100.0f, 64);
  detector.pitchEstimate = 160.0f;
  std::vector<float> silence(8, 0.0f), periods(8), quality(8), latency(8, -1.0f);
  bool voiced[8];
  detector.nextBuffer(silence.data(), voiced, periods.data(), quality.data(), latency.data(), 8, {true, true, true});
  for (float l : latency) EXPECT_NEAR(l, 347.2f, 0.05f);
  // Without the adaptive filters the latency track is not written.
  std::vector<float> untouched(8, -1.0f);
  detector.nextBuffer(silence.data(), voiced, periods.data(), quality.data(), untouched.data(), 8,
                      {false, false, true});
  for (float l : untouched) EXPECT_EQ(l, -1.0f);
}

TEST(GoldRabiner, NothingIsVoicedBeforeTheFirstFourEstimatorsFire) {
  GoldRabiner detector;
  detector.initialize(48000.0f, 256);
  std::vector<float> silence(2048, 0.0f), periods(2048), quality(2048);
  std::vector<uint8_t> voicedStorage(2048);
  bool* voiced = reinterpret_cast<bool*>(voicedStorage.data());
  for (int block = 0; block < 8; ++block) {
    detector.nextBuffer(silence.data() + block * 256, voiced + block * 256, periods.data() + block * 256,
                        quality.data() + block * 256, nullptr, 256, {true, true, true});
  }
  for (int i = 0; i < 2048; ++i) {
    ASSERT_FALSE(voiced[i]) << i;
    ASSERT_EQ(periods[size_t(i)], 0.007f) << "held period";
    ASSERT_EQ(quality[size_t(i)], 0.0f);
  }
  for (const GoldRabiner::PPE& e : detector.estimators) EXPECT_FALSE(e.hasFired);

  // A tone makes every estimator fire and the detector voiced within a few periods.
  std::vector<float> tone = zbtest::harmonicTone(48000.0, 200.0, 4800);
  detector.nextBuffer(tone.data(), voiced, periods.data(), quality.data(), nullptr, 256, {true, true, true});
  bool anyVoiced = false;
  for (int i = 0; i < 256; ++i) anyVoiced |= voiced[i];
  EXPECT_TRUE(anyVoiced);
}

TEST(GoldRabiner, BlockSizeDoesNotChangeTheResultAndLongBlocksAreCutToTheBufferSize) {
  const double sr = 44100.0;
  std::vector<float> x = zbtest::sungVoice(sr, 180.0, 11025).samples;
  auto runWith = [&](int maxFrames, int block) {
    GoldRabiner detector;
    detector.initialize(float(sr), maxFrames);
    std::vector<float> periods(x.size()), quality(x.size()), latency(x.size());
    std::vector<uint8_t> voicedStorage(x.size());
    uint64_t before = zorbel::threadAllocationCount();
    for (size_t s = 0; s < x.size(); s += size_t(block)) {
      const int n = int(std::min(x.size() - s, size_t(block)));
      detector.nextBuffer(x.data() + s, reinterpret_cast<bool*>(voicedStorage.data()) + s, periods.data() + s,
                          quality.data() + s, latency.data() + s, n, {true, true, true});
    }
    EXPECT_EQ(zorbel::threadAllocationCount(), before);
    periods.insert(periods.end(), quality.begin(), quality.end());
    periods.insert(periods.end(), latency.begin(), latency.end());
    return periods;
  };
  const std::vector<float> reference = runWith(512, 512);
  // Blocks of multiples of 8 keep the 8-sample grid of the adaptive band-pass.
  EXPECT_EQ(runWith(512, 64), reference);
  EXPECT_EQ(runWith(512, 8), reference);
  // A block longer than the size given to initialize is processed in pieces, not written past
  // the band-pass buffer.
  EXPECT_EQ(runWith(128, 1000), reference);
}

TEST(GoldRabiner, NeverInitialisedReportsUnvoiced) {
  GoldRabiner detector;
  std::vector<float> x(64, 0.5f), periods(64), quality(64, 3.0f);
  std::vector<uint8_t> voicedStorage(64, 1);
  detector.nextBuffer(x.data(), reinterpret_cast<bool*>(voicedStorage.data()), periods.data(), quality.data(), nullptr,
                      64, {true, true, true});
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(voicedStorage[size_t(i)], 0);
    EXPECT_EQ(quality[size_t(i)], 0.0f);
    EXPECT_EQ(periods[size_t(i)], 0.007f);
  }
}

}  // namespace

namespace {

// Steady tones from 80 to 600 Hz, pure and with the formants of an open vowel, after 0.2 s: the
// detector reads them without bias at every rate, both band-passes (each estimator's pulses are
// timed between samples, and the period is the mean of the estimators that agree, not the
// shortest of them), and does not slip to another octave.
TEST(GoldRabiner, SteadyTonesReadWithoutBiasAtEveryRate) {
  for (double rate : {8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
    for (bool adaptive : {false, true}) {
      for (double f0 : {110.0, 196.0, 261.6, 330.0, 440.0, 587.3}) {
        for (bool vowel : {false, true}) {
          if (!adaptive && f0 < 120.0) continue;  // below the fixed band-pass
          SCOPED_TRACE(testing::Message() << rate << " Hz, " << (adaptive ? "tracking" : "fixed") << ", " << f0
                                          << " Hz, " << (vowel ? "vowel" : "tone"));
          const int frames = int(rate * 0.5);
          const std::vector<float> x =
              vowel ? zbtest::sourceFilterVowel(rate, f0, frames).samples : zbtest::harmonicTone(rate, f0, frames, 1);
          GoldRabiner detector;
          detector.initialize(float(rate), 512);
          std::vector<float> periods(x.size()), quality(x.size());
          std::vector<uint8_t> voiced(x.size());
          for (size_t s = 0; s < x.size(); s += 512) {
            const int n = int(std::min(x.size() - s, size_t(512)));
            detector.nextBuffer(x.data() + s, reinterpret_cast<bool*>(voiced.data()) + s, periods.data() + s,
                                quality.data() + s, nullptr, n, {adaptive, adaptive, adaptive});
          }
          double sum = 0.0, worst = 0.0;
          const size_t from = size_t(0.2 * rate);
          for (size_t i = from; i < x.size(); ++i) {
            const double cents = 1200.0 * std::log2(1.0 / periods[i] / f0);
            sum += cents;
            worst = std::max(worst, std::fabs(cents));
          }
          EXPECT_NEAR(sum / double(x.size() - from), 0.0, 0.1);
          EXPECT_LT(worst, 3.0);
          EXPECT_GT(quality.back(), 0.99f);
        }
      }
    }
  }
}

}  // namespace

namespace {

// Whether a biquad with these feedback coefficients is stable (both poles inside the unit circle).
bool stable(double a1, double a2) { return std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2; }

// At any rate the plug-in accepts (from 1 kHz), whatever the voice: every corner of the band-pass
// stays at or below 0.45 of the rate, so that every section stays stable and its state finite.
// The inputs are those that steer the corners highest: a tone read near the top of the range,
// then a low one, and a sine at 0.45 of the rate.
TEST(GoldRabiner, EveryCornerStaysBelowNyquistAtLowRates) {
  for (double rate : {1000.0, 2000.0, 3000.0, 4000.0, 8000.0}) {
    std::vector<std::vector<float>> inputs;
    std::vector<float> highThenLow = zbtest::cosineTone(rate, std::min(1560.0, 0.49 * rate), int(0.5 * rate), 0.3f);
    const std::vector<float> low = zbtest::harmonicTone(rate, 55.0, int(0.5 * rate));
    highThenLow.insert(highThenLow.end(), low.begin(), low.end());
    inputs.push_back(highThenLow);
    inputs.push_back(zbtest::cosineTone(rate, 0.45 * rate, int(0.5 * rate), 0.3f));
    for (size_t k = 0; k < inputs.size(); ++k) {
      for (bool adaptive : {true, false}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, input " << k << ", " << (adaptive ? "tracking" : "fixed"));
        const std::vector<float>& x = inputs[k];
        GoldRabiner detector;
        detector.initialize(float(rate), 64);
        EXPECT_TRUE(stable(detector.highPass.a1, detector.highPass.a2));
        EXPECT_TRUE(stable(detector.lowPass.a1, detector.lowPass.a2));
        std::vector<float> periods(64), quality(64), latency(64);
        bool voiced[64];
        double highest = 0.0;
        bool allStable = true, allFinite = true;
        for (size_t s = 0; s + 64 <= x.size(); s += 64) {
          detector.nextBuffer(x.data() + s, voiced, periods.data(), quality.data(), latency.data(), 64,
                              {adaptive, adaptive, adaptive});
          if (adaptive) {
            highest = std::max({highest, double(detector.targetHighCutoff), double(detector.targetLowCutoff)});
            for (const orvane::InterpolatedBiquad& b : detector.adaptive) {
              allStable &= stable(b.a1, b.a2);
              allFinite &= std::isfinite(b.y1) && std::isfinite(b.y2);
            }
          } else {
            for (const orvane::BiquadState& b : detector.lowPassState) allFinite &= std::isfinite(b.y1);
          }
          for (float p : periods) allFinite &= std::isfinite(p);
        }
        EXPECT_LE(highest, 0.45 * rate);
        EXPECT_TRUE(allStable);
        EXPECT_TRUE(allFinite);
      }
    }
  }
}

}  // namespace
