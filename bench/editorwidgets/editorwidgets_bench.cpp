// BM_WheelFeed: the correction wheel's two audio-thread calls for one 512-frame block (every
// fourth sample into its ring, then the four status values, which change every block here).
// BM_WheelFullDraw/<scale x 8>: WaveformPanel::onDrawRaw over its whole box (354 x 150 layout
// units: the band from 354 columns of a tone, the backdrop, twelve notes with the snap preview,
// the correction arc and marks, the labels and status words) at scale 1.0 and 2.0.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "support/widgetharness.h"
#include "vokrin/editor/editorparams.h"
#include "vokrin/editor/waveformpanel.h"

namespace {

using namespace zorbel;
using namespace vokrintest;

struct Wheel {
  explicit Wheel(int scale) : h(editorOptions()) {
    Parameter* allows[12];
    Parameter* bends[12];
    for (int i = 0; i < 12; ++i) {
      allows[i] = h.parameter(kAllowC + i);
      bends[i] = h.parameter(kBendC + i);
    }
    panel = h.add<vokrin::WaveformPanel>(Box{20, 100, 20 + 354 * scale, 100 + 150 * scale}, false,
                                         h.parameter(kReference), h.parameter(kPitchShift), h.parameter(kCorrection),
                                         allows, bends, h.parameter(kCorrAmount), h.parameter(kSnapMin),
                                         h.parameter(kSnapMax));
  }
  zbtest::WidgetHarness h;
  vokrin::WaveformPanel* panel;
};

std::vector<float> tone(int frames) {
  std::vector<float> block(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) block[size_t(i)] = 0.4f * std::sin(float(i) * 0.0288f) + 0.1f * std::sin(float(i) * 0.0864f);
  return block;
}

void BM_WheelFeed(benchmark::State& state) {
  Wheel wheel(1);
  const std::vector<float> block = tone(512);
  float pitch = 220.0f;
  for (auto _ : state) {
    wheel.panel->fetchProcessedData(block.data(), 512, 48000.0f);
    pitch = pitch > 240.0f ? 220.0f : pitch + 0.1f;
    wheel.panel->setPitchCorrectionStatus(pitch, 0.9f, 220.0f, 0.0f);
  }
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_WheelFeed)->Unit(benchmark::kNanosecond);

void BM_WheelFullDraw(benchmark::State& state) {
  const int scale = int(state.range(0)) / 8;
  Wheel wheel(scale);
  vokrin::WaveformPanel* p = wheel.panel;
  const std::vector<float> block = tone(4 * 354);
  p->fetchProcessedData(block.data(), int(block.size()), 48000.0f);
  p->setPitchCorrectionStatus(226.0f, 0.9f, 220.0f, 0.0f);
  p->onAnimate(0.0, 0.0);
  wheel.h.parameter(kSnapMin)->beginParamHover();
  OwnedImage<RGBA> raw;
  raw.size(p->panelWidth, p->panelHeight);
  const Box whole{0, 0, p->panelWidth, p->panelHeight};
  for (auto _ : state) {
    p->onDrawRaw(raw.ref(), std::span<const Box>(&whole, 1));
    benchmark::DoNotOptimize(raw.pixels);
  }
  state.counters["pixels"] = double(p->panelWidth) * p->panelHeight;
  wheel.h.parameter(kSnapMin)->endParamHover();
}
BENCHMARK(BM_WheelFullDraw)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
