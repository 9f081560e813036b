// BM_EditorFrame/<scale x 8>/<full>/<maps>: one frame of the demo editor (the editor root with
// lit placeholder panels, four relief knobs, a canvas element and a text label), driven through
// its window listener as the X11 window drives it, at scale 1.0 (807 x 638) or 2.0 (1614 x 1276),
// on the editor's own pool (three workers where three processors are online). full = 1: the
// whole layout is dirty (what opening or a layout change costs); full = 0: a 60 x 60 area over a
// knob (what an edited control costs; compositing covers it grown by the margin). maps 0: the
// demo's flat matte background, no sky, the compositor's default lights; maps 1: the plug-in
// editor's own background (its embedded maps resampled to the layout, copied row by row into
// the layers as the background editor does), its sky and its lights, its update margin of 25,
// the knobs, canvas and label on top and no placeholder panels.
//
// Besides the frame time, each run prints the time of every step of the frame (p50, p95 and max
// over the iterations, in ms; the steps as frametimer.h names them) and reports the dirty
// rectangles an idle frame finds (goal 0). cpu_ms is the processor time of the whole process
// (every thread) per frame: on a busy machine, where wall times mostly measure waiting for a
// processor, it bounds what a quiet one needs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "editormaps.h"
#include "frametimer.h"
#include "support/demoeditor.h"

namespace {

using namespace zorbel;
using namespace zbbench;

// The demo editor on the plug-in editor's own background.
class EditorOnItsBackground : public zbtest::DemoEditor {
  ZB_UI_TYPE("zbbench.editorbench", EditorOnItsBackground)

  EditorOnItsBackground() {
    setUpdateMargin(25);
    auto* lit = static_cast<PBRCompositor*>(compositor.get());  // the default compositor
    zbbench::setEditorLights(*lit);
    lit->setSkybox(zbbench::editorSkybox());
    for (UIElement* panel : panels) panel->setVisible(false);
  }

  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override {
    // Resampled again after a size change only, as the background editor does.
    if (!background || background->diffuse.width != diffuse.w || background->diffuse.height != diffuse.h)
      background = makeOwned<zbbench::EditorMaps>(diffuse.w, diffuse.h);
    forEachRowBand(threadPool.get(), dirtyRects, [&](const Box& r) {
      const size_t n = size_t(r.width());
      for (int y = r.minY; y < r.maxY; ++y) {
        std::memcpy(diffuse.row(y) + r.minX, background->diffuse.row(y) + r.minX, n * sizeof(RGBA));
        std::memcpy(depth.row(y) + r.minX, background->depth.row(y) + r.minX, n * sizeof(L16));
        std::memcpy(material.row(y) + r.minX, background->material.row(y) + r.minX, n * sizeof(RGBA));
      }
    });
  }

  Owned<zbbench::EditorMaps> background;
};

template <class Editor>
void runFrames(benchmark::State& state) {
  const float scale = float(state.range(0)) / 8.0f;
  const bool full = state.range(1) != 0;
  const int width = int(807 * scale + 0.5f), height = int(638 * scale + 0.5f);
  Timed<Editor> editor;
  IWindowListener& window = *editor.windowListener;
  window.onResized(width, height);
  window.recomputeDirtyAreas();
  window.onDraw(WindowPixelFormat::BGRA8);

  // An idle frame: nothing marked since the last one.
  window.recomputeDirtyAreas();
  const size_t idleRects = editor.windowRects.length;
  const Box idleBox = window.getDirtyRectangle();

  const Box knob = editor.knobs[1]->position();
  const int cx = (knob.minX + knob.maxX) / 2, cy = (knob.minY + knob.maxY) / 2;
  const Box partial{cx - 30, cy - 30, cx + 30, cy + 30};
  StepSamples samples;
  const double cpuBefore = zbbench::processCpuSeconds();
  for (auto _ : state) {
    if (full) {
      editor.setDirtyWhole(UILayer::allLayers);
    } else {
      editor.context->dirtyListPBR.addRect(partial);
    }
    editor.clearTimes();
    window.recomputeDirtyAreas();
    if (window.getDirtyRectangle().empty()) state.SkipWithError("nothing to draw");
    window.onDraw(WindowPixelFormat::BGRA8);
    samples.add(editor.times);
  }
  std::printf("\nBM_EditorFrame scale %.1f (%d x %d), %s frame, %s, %d workers, %zu frames: ms p50 / p95 / max\n",
              scale, width, height, full ? "full" : "60 x 60",
              state.range(2) != 0 ? "editor background" : "demo background", editor.threadPool->numThreads(),
              samples.samples[frame].size());
  samples.print();
  std::printf("  idle frame: %zu dirty rectangles, dirty box %s\n", idleRects, idleBox.empty() ? "empty" : "NOT EMPTY");
  std::fflush(stdout);
  state.counters["p50_ms"] = samples.p50(frame);
  state.counters["p95_ms"] = samples.p95(frame);
  state.counters["idle_rects"] = double(idleRects);
  state.counters["cpu_ms"] = (zbbench::processCpuSeconds() - cpuBefore) * 1e3 / double(state.iterations());
}

void BM_EditorFrame(benchmark::State& state) {
  if (state.range(2) != 0) {
    runFrames<EditorOnItsBackground>(state);
  } else {
    runFrames<zbtest::DemoEditor>(state);
  }
}
BENCHMARK(BM_EditorFrame)
    ->ArgsProduct({{8, 16}, {1}, {0, 1}})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EditorFrame)
    ->ArgsProduct({{8, 16}, {0}, {0, 1}})
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
