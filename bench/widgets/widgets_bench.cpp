// BM_KnobFullRedraw/<scale x 8>: UIKnob::onDrawPBR over its whole box (trail, style-0 body with
// its dimple, seven LEDs) into diffuse, depth and material maps of its own size; the editor's
// 80 x 80 knob at scale 1.0 (80 x 80 pixels) and 2.0 (160 x 160).
// BM_KnobHoverRedraw: one mouse move over a knob in the editor at scale 1.0: the move marks the
// knob dirty (its emission follows the hover), then one frame draws it, regenerates the mipmaps
// and composites its area grown by the update margin. One iteration is one move and its frame.
#include <benchmark/benchmark.h>

#include "support/widgetharness.h"
#include "zorbel/pbrwidgets/knob.h"

namespace {

using namespace zorbel;

void BM_KnobFullRedraw(benchmark::State& state) {
  const float scale = float(state.range(0)) / 8.0f;
  zbtest::WidgetHarness h;
  const int side = int(80 * scale);
  auto* knob = h.add<UIKnob>(Box{100, 100, 100 + side, 100 + side}, h.parameter(zbtest::kFloat));
  h.parameter(zbtest::kFloat)->setFromHost(0.6);
  OwnedImage<RGBA> diffuse, material;
  OwnedImage<L16> depth;
  diffuse.size(side, side);
  material.size(side, side);
  depth.size(side, side);
  const Box whole{0, 0, side, side};
  for (auto _ : state) {
    knob->onDrawPBR(diffuse.ref(), depth.ref(), material.ref(), std::span<const Box>(&whole, 1));
    benchmark::DoNotOptimize(diffuse.pixels);
  }
  state.counters["pixels"] = double(side) * side;
}
BENCHMARK(BM_KnobFullRedraw)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_KnobHoverRedraw(benchmark::State& state) {
  zbtest::WidgetHarness h;
  h.add<UIKnob>(Box{100, 100, 180, 180}, h.parameter(zbtest::kFloat));
  h.moveTo(140, 140);
  h.frame();
  int step = 0;
  int64_t drawn = 0;
  for (auto _ : state) {
    h.moveTo(140 + (step++ & 1), 140);  // every move over the knob redraws it
    drawn += !h.frame().empty();
  }
  state.counters["frames per move"] = double(drawn) / double(state.iterations());
}
BENCHMARK(BM_KnobHoverRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
