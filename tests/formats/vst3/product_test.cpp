// The product's own client behind the VST3 client, cut into blocks the way hosts cut them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "formats/vst3/fakehost.h"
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

}  // namespace
}  // namespace zbtest
