// The product's own client behind the VST3 client: cut into blocks the way hosts cut them, and
// in the call orders hosts use once they have activated it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "formats/vst3/harness.h"
#include "support/allocprobe.h"
#include "vokrin/engine/main.h"

namespace zbtest {
namespace {

TEST(VST3Product, IrregularBlocksWithEveryEngineStayFinite) {
  struct Case {
    const char* what;
    double pitchEngine;  // normalized
    double pitchShift;
  } cases[] = {{"first engine", 0.0, 0.75}, {"second engine", 1.0, 0.75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FUnknown* unknown = zorbel::createVST3Client(nullptr);
    void* face = nullptr;
    ASSERT_EQ(unknown->queryInterface(IEditController::iid, &face), kResultOk);
    auto* plug = static_cast<zorbel::VST3Client*>(static_cast<IEditController*>(face));
    plug->initialize(nullptr);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    plug->setupProcessing(setup);
    plug->setProcessing(true);

    std::mt19937 random(7);
    std::uniform_int_distribution<int> blockSize(0, 700);  // hosts exceed what they announce
    std::vector<float> left(700), right(700);
    float* channels[] = {left.data(), right.data()};
    double phase = 0.0;
    for (int block = 0; block < 100; ++block) {
      ParamChanges changes;
      if (block == 3) {
        changes.add(vokrin::kPitchEngine, {{0, c.pitchEngine}});
        changes.add(vokrin::kPitchShift, {{0, c.pitchShift}});
      }
      int frames = blockSize(random);
      for (int i = 0; i < frames; ++i) {
        left[size_t(i)] = right[size_t(i)] = float(0.3 * std::sin(phase));
        phase += 2.0 * M_PI * 220.0 / 48000.0;
      }
      AudioBusBuffers bus{};
      bus.numChannels = 2;
      bus.channelBuffers32 = channels;
      ProcessData data{};
      data.symbolicSampleSize = kSample32;
      data.numSamples = frames;
      data.numInputs = data.numOutputs = 1;
      data.inputs = data.outputs = &bus;
      data.inputParameterChanges = &changes;
      ASSERT_EQ(plug->process(data), kResultOk);
      for (int i = 0; i < frames; ++i) ASSERT_TRUE(std::isfinite(left[size_t(i)])) << block << " " << i;
    }
    plug->terminate();
    plug->release();
    unknown->release();
  }
}

// Block k of a slightly flat voice (216 Hz, eight harmonics), the same on both channels.
void voiceBlock(int k, int32 frames, float* const* channels) {
  for (int32 i = 0; i < frames; ++i) {
    const double t = double(k * frames + i) / 48000.0;
    double v = 0.0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2.0 * M_PI * 216.0 * h * t) * 0.3 / h;
    channels[0][i] = channels[1][i] = float(v);
  }
}

// The plug-in's own client after activation: no call order the format allows allocates on the
// audio thread, and what comes out is what should. Processing stopped and started again sounds
// as a freshly activated instance given the same blocks (the clear brings everything back);
// mono buffers in a stereo arrangement sound as the left side of stereo blocks carrying the
// voice on both sides; the first block that automates every parameter allocates nothing either.
TEST(VST3Product, AfterActivationBlocksAllocateNothingAndSoundAsTheyShould) {
  constexpr int32 kBlock = 256;
  constexpr int kBlocks = 40;
  GuardedChannels in(2, kBlock), out(2, kBlock), reference(2, kBlock);
  enum Kind { Restart, MonoBuffers, Automation };
  for (Kind kind : {Restart, MonoBuffers, Automation}) {
    SCOPED_TRACE(kind == Restart       ? "processing stopped and started again"
                 : kind == MonoBuffers ? "mono buffers, stereo arrangement"
                                       : "the first automated block");
    Harness plug(Harness::OwnClient{});
    plug.activate(2, 48000, kBlock);
    // What a fresh stereo instance makes of the same blocks.
    Harness fresh(Harness::OwnClient{});
    fresh.activate(2, 48000, kBlock);
    if (kind == Restart) {
      // The voice runs for a while first, then the host stops and starts processing.
      for (int k = 0; k < kBlocks; ++k) {
        voiceBlock(k + kBlocks, kBlock, in.data());
        plug.run({in.data(), 2, out.data(), 2, kBlock});
      }
      plug.plug->setProcessing(false);
      plug.plug->setProcessing(true);
    }
    ParamChanges changes;
    if (kind == Automation) {
      // Every parameter at the value it has (the fresh instance gets the same automation).
      for (int32 p = 0; p < plug.plug->numParams; ++p) {
        const double v = plug.plug->getParamNormalized(ParamID(p));
        changes.add(ParamID(p), {{0, v}, {kBlock - 1, v}});
      }
      changes.add(zorbel::kBypassParamID, {{0, 0.0}});
    }
    const int32 channels = kind == MonoBuffers ? 1 : 2;
    uint64_t allocations = 0;
    for (int k = 0; k < kBlocks; ++k) {
      SCOPED_TRACE(k);
      voiceBlock(k, kBlock, in.data());
      AllocationProbe probe;
      IParameterChanges* automation = k == 0 && kind == Automation ? &changes : nullptr;
      plug.run({in.data(), channels, out.data(), channels, kBlock, automation});
      allocations += probe.allocations();
      fresh.run({in.data(), 2, reference.data(), 2, kBlock, automation});
      for (int32 i = 0; i < kBlock; ++i) {
        ASSERT_TRUE(std::isfinite(out[0][i]));
        ASSERT_EQ(out[0][i], reference[0][i]) << i;
      }
    }
    EXPECT_EQ(allocations, 0u);
    float loudest = 0.0f;
    for (int32 i = 0; i < kBlock; ++i) loudest = std::max(loudest, std::fabs(out[0][i]));
    EXPECT_GT(loudest, 0.05f);
    EXPECT_TRUE(out.canariesIntact());
  }
}

}  // namespace
}  // namespace zbtest
