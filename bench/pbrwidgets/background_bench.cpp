// BM_BackgroundRebuild/<scale x 1000>: one rebuild of the lit-background root at the editor size
// of that scale (0.75: 605 x 479, 1.0: 807 x 638, 1.5: 1211 x 957, 2.0: 1614 x 1276): the four
// embedded maps decoded, then resampled (copied at 2.0, the stored size), three work items at a
// time on the editor's own pool (three workers where three processors are online), and the
// full-size maps freed. This is what the first draw after a size change costs before the
// compositor runs. Goal: below 150 ms at 1.0.
//
// BM_BackgroundDecode: the decoding part alone (the same at every scale).
#include <benchmark/benchmark.h>

#include <cmath>

#include "vokrin/editor/editorsize.h"
#include "vokrin/editor/lighting.h"
#include "zorbel/pbrwidgets/pbrbackground.h"

namespace {

using namespace zorbel;

class BenchEditor : public PBRBackgroundGUI {
  ZB_UI_TYPE("zbbench.pbrwidgets", BenchEditor)
  BenchEditor() : PBRBackgroundGUI(vokrin::editorSizeConstraints, vokrin::backgroundAssets()) {}
};

void BM_BackgroundRebuild(benchmark::State& state) {
  BenchEditor editor;
  const float scale = float(state.range(0)) / 1000.0f;
  int width = int(std::lround(807.0f * scale)), height = int(std::lround(638.0f * scale));
  editor.getNearestValidSize(&width, &height);
  editor.windowListener->onResized(width, height);
  const ImageRef<RGBA> diffuse = editor.diffuseMap.level(0).ref(), material = editor.materialMap.level(0).ref();
  const ImageRef<L16> depth = editor.depthMap.level(0).ref();
  for (auto _ : state) {
    editor.resizedDiffuse->release();  // the next draw finds the size changed
    editor.onDrawPBR(diffuse, depth, material, {});
    benchmark::DoNotOptimize(editor.resizedDiffuse->pixels);
  }
  state.counters["width"] = width;
  state.counters["height"] = height;
  state.counters["workers"] = editor.threadPool->numThreads();
}
BENCHMARK(BM_BackgroundRebuild)->Arg(750)->Arg(1000)->Arg(1500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackgroundDecode(benchmark::State& state) {
  BenchEditor editor;
  const PBRBackgroundAssets& a = editor.assets;
  for (auto _ : state) {
    editor.loadBackgroundImages(a.diffuse, a.emissive, a.material, a.depth, editor.threadPool.get());
    benchmark::DoNotOptimize(editor.backgroundDiffuse->pixels);
    editor.freeBackgroundImages();
  }
}
BENCHMARK(BM_BackgroundDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
