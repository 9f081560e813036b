// BM_ImageKnobRedraw/<kind>: UIImageKnob::drawKnob over its whole box, a 120 x 120 knob of the
// design at scale 2 (240 x 240 pixels) turned to 0.6, into maps of its own size: kind 0 the
// five-layer strip, 1 the three-layer strip sampled bilinearly, 2 bicubically (all three layers).
// The strips are 128-pixel layers, resampled once when the knob is placed (not measured).
// BM_ChannelMixer: UIChannelMixer::applyColorMatrix over a whole raw layer of the largest editor
// size, 1614 x 1276, with a matrix that mixes every channel and offsets them (goal: below 5 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>

#include "orvane/gui/channelmixer.h"
#include "support/teststrips.h"
#include "support/widgetharness.h"
#include "zorbel/pbrwidgets/imageknob.h"

namespace {

using namespace zorbel;

void BM_ImageKnobRedraw(benchmark::State& state) {
  const int kind = int(state.range(0));
  zbtest::WidgetHarness h;
  zbtest::MarkedKnob art(kind == 0 ? 0 : 1, 128);
  const int side = 240;
  auto* knob = h.add<UIImageKnob>(Box{100, 100, 100 + side, 100 + side}, h.parameter(zbtest::kFloat), &art.image);
  knob->cubicDiffuse = knob->cubicDepth = knob->cubicMaterial = kind == 2;
  h.parameter(zbtest::kFloat)->setFromHost(0.6);
  OwnedImage<RGBA> diffuse, material;
  OwnedImage<L16> depth;
  diffuse.size(side, side);
  material.size(side, side);
  depth.size(side, side);
  const Box whole{0, 0, side, side};
  for (auto _ : state) {
    knob->drawKnob(diffuse.ref(), depth.ref(), material.ref(), std::span<const Box>(&whole, 1));
    benchmark::DoNotOptimize(diffuse.pixels);
  }
  state.counters["pixels"] = double(side) * side;
}
BENCHMARK(BM_ImageKnobRedraw)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_ChannelMixer(benchmark::State& state) {
  zbtest::WidgetHarness h;
  auto* mixer = h.add<orvane::UIChannelMixer>(Box{0, 0, 10, 10});
  const float matrix[12] = {0.9f, 0.1f, 0.05f, 0.05f, 0.85f, 0.1f, 0.0f, 0.2f, 0.9f, 4.0f, -3.0f, 2.0f};
  std::copy(std::begin(matrix), std::end(matrix), mixer->matrix);
  OwnedImage<RGBA> raw;
  raw.size(1614, 1276);
  for (int y = 0; y < raw.height; ++y)
    for (int x = 0; x < raw.width; ++x) raw.at(x, y) = RGBA{uint8_t(x), uint8_t(y), uint8_t(x + y), 255};
  for (auto _ : state) {
    mixer->applyColorMatrix(raw.ref());
    benchmark::DoNotOptimize(raw.pixels);
  }
  state.counters["pixels"] = double(raw.width) * raw.height;
}
BENCHMARK(BM_ChannelMixer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
