// Properties every vocal effect shares: transparent when off, independent of how the stream is
// cut into blocks, and free of allocation once warm.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "effects_test_support.h"
#include "vokrin/engine/bitcrusher.h"
#include "vokrin/engine/preamp.h"
#include "vokrin/engine/vocalchorus.h"
#include "vokrin/engine/vocalcomp.h"
#include "vokrin/engine/vocalgate.h"
#include "zorbel/core/alloc.h"

namespace {

using vokrintest::Channels;

constexpr float kRate = 44100.0f;
// The largest block any effect is given; the gate and compressor take it at initialization, and
// every block in these tests, whole or in pieces, stays at or below it.
constexpr int kMaxFrames = 512;

// One effect behind a uniform face: set up for a channel count, process with the effect on or
// off, and tell whether the gains it reports are all 1.
struct Effect {
  std::function<void(int channels)> initialize;
  std::function<void(double** ch, int frames, bool on)> process;
  // The preamp and bit crusher report no gains, so theirs always answers true; the chorus checks
  // only its smoothed gain.
  std::function<bool()> reportsUnityGains;
};

// The lambdas from all() capture this, so an Effects must stay in place while its Effect list is
// used; each call to all() gives new closures over the same effect objects and their state.
struct Effects {
  vokrin::VocalGate gate;
  vokrin::VocalComp comp;
  vokrin::PreampEmulation preamp;
  vokrin::VocalChorus chorus;
  // One crusher per channel, since each processes a single channel's samples.
  vokrin::BitCrusher crushers[2];
  int channels = 1;

  std::vector<std::pair<const char*, Effect>> all() {
    return {
        {"gate",
         {[this](int c) { gate.initialize(kRate, kMaxFrames, c); },
          [this](double** ch, int n, bool on) { gate.nextBuffer(ch, n, -30.0f, on ? 1.0 : 0.0); },
          [this] {
            for (double g : gate.gains)
              if (g != 1.0) return false;
            return true;
          }}},
        {"compressor",
         {[this](int c) { comp.initialize(kRate, kMaxFrames, c); },
          [this](double** ch, int n, bool on) { comp.nextBuffer(ch, n, -30.0f, 1.5, on ? 0.98 : 0.0); },
          [this] {
            for (double g : comp.gains)
              if (g != 1.0) return false;
            return true;
          }}},
        {"preamp",
         {[this](int c) { preamp.initialize(kRate, c); },
          [this](double** ch, int n, bool on) { preamp.nextBuffer(ch, n, vokrin::Preamp::model2, on ? 1.0 : 0.0); },
          [] { return true; }}},
        {"chorus",
         {[this](int c) { chorus.initialize(kRate, c); },
          [this](double** ch, int n, bool on) { chorus.nextBuffer(ch, n, on ? 1.0 : 0.0); },
          [this] { return chorus.gainSmoothed == 1.0; }}},
        {"bit crusher",
         {[this](int c) {
            // The crusher keeps no channel count of its own, so the count is stored here for the
            // processing loop; both crushers are reset whatever the count.
            channels = c;
            for (auto& b : crushers) b.reset();
          },
          [this](double** ch, int n, bool on) {
            for (int c = 0; c < channels; ++c) crushers[c].nextBuffer(ch[c], n, on, 0.5f, 0.3f);
          },
          [] { return true; }}},
    };
  }
};

// Only the first `channels` channels are written; any other keeps what it held, zeros from
// construction.
void fillNoise(Channels& ch, int channels, int frames, vokrintest::Noise& noise, double amplitude) {
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < frames; ++i) ch.at(c, i) = noise.next(amplitude);
}

class EffectsTest : public vokrintest::GuardedEffectTest {};

TEST_F(EffectsTest, OffFromTheStartIsBitIdenticalWithUnityGains) {
  for (int channels : {1, 2}) {
    Effects effects;
    for (auto& [name, effect] : effects.all()) {
      SCOPED_TRACE(testing::Message() << name << ", " << channels << " channels");
      effect.initialize(channels);
      vokrintest::Noise noise;
      // Full scale, quiet, tiny, exact zero and four times full scale, in turn on one effect whose
      // state carries over from block to block.
      for (double amplitude : {1.0, 1e-3, 1e-30, 0.0, 4.0}) {
        // Two channels are always allocated so the pointer array is complete for mono; the second
        // channel's check then proves the effect leaves an unused channel untouched.
        Channels ch(2, kMaxFrames);
        fillNoise(ch, channels, kMaxFrames, noise, amplitude);
        Channels original = ch;
        effect.process(ch.get(), kMaxFrames, false);
        ASSERT_EQ(ch.data[0], original.data[0]);
        ASSERT_EQ(ch.data[1], original.data[1]);
        ASSERT_TRUE(effect.reportsUnityGains());
      }
    }
  }
}

TEST_F(EffectsTest, OutputDoesNotDependOnBlockSizes) {
  constexpr int total = 6000;
  for (int channels : {1, 2}) {
    Effects whole, pieces;
    auto wholeEffects = whole.all();
    auto pieceEffects = pieces.all();
    for (size_t e = 0; e < wholeEffects.size(); ++e) {
      SCOPED_TRACE(testing::Message() << wholeEffects[e].first << ", " << channels << " channels");
      Effect& a = wholeEffects[e].second;
      Effect& b = pieceEffects[e].second;
      a.initialize(channels);
      b.initialize(channels);
      Channels stream(2, total);
      vokrintest::Noise noise;
      for (int c = 0; c < channels; ++c)
        for (int i = 0; i < total; ++i) stream.at(c, i) = noise.next(i < total / 2 ? 0.5 : 0.002);
      Channels viaWhole = stream, viaPieces = stream;
      // 6000 frames give eleven blocks of 512 and a last one of 368.
      for (int start = 0; start < total; start += kMaxFrames) {
        int n = std::min(kMaxFrames, total - start);
        double* ptrs[2] = {viaWhole.data[0].data() + start, viaWhole.data[1].data() + start};
        a.process(ptrs, n, true);
      }
      // The step n becomes n*3 % 509 + 1 after the clamp: 1, 4, 13, 40, 121, 364, 75, 226, 170 and
      // so on, never above 509, so within kMaxFrames.
      for (int start = 0, n = 1; start < total; start += n, n = n * 3 % 509 + 1) {
        n = std::min(n, total - start);
        double* ptrs[2] = {viaPieces.data[0].data() + start, viaPieces.data[1].data() + start};
        b.process(ptrs, n, true);
      }
      // Bitwise equality: any state that depends on block boundaries shows here.
      EXPECT_EQ(viaWhole.data[0], viaPieces.data[0]);
      EXPECT_EQ(viaWhole.data[1], viaPieces.data[1]);
    }
  }
}

TEST_F(EffectsTest, WarmProcessingAllocatesNothing) {
  Effects effects;
  for (auto& [name, effect] : effects.all()) {
    SCOPED_TRACE(name);
    effect.initialize(2);
    Channels ch(2, kMaxFrames);
    vokrintest::Noise noise;
    fillNoise(ch, 2, kMaxFrames, noise, 0.5);
    // One warm-up block so that any first-use allocation falls before the count is taken.
    effect.process(ch.get(), kMaxFrames, true);
    const uint64_t before = zorbel::threadAllocationCount();
    for (int b = 0; b < 200; ++b) {
      fillNoise(ch, 2, kMaxFrames, noise, 0.5);
      // Blocks 0 to 99 are on and 100 to 199 off, covering both processing and the fade into
      // bypass.
      effect.process(ch.get(), kMaxFrames, b < 100);  // on, then fading out into bypass
    }
    EXPECT_EQ(zorbel::threadAllocationCount(), before);
  }
}

}  // namespace
