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
// over the iterations, in ms; "order+copy" is reorderComponents, which also draws the raw
// elements that go pixel by pixel and copies the window rectangles, band by band; "repaint
// window" is resizeContent, which repaints only after a window resize) and reports the dirty rectangles an idle frame
// finds (goal 0). cpu_ms is the processor time of the whole process (every thread) per frame: on a busy machine, where
// wall times mostly measure waiting for a processor, it bounds what a quiet one needs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "editormaps.h"
#include "support/demoeditor.h"

namespace {

using namespace zorbel;
using Clock = std::chrono::steady_clock;

enum Step {
  recompute,
  drawLists,
  drawPBR,
  mipmaps,
  composite,
  drawRaw,
  convert,
  copyToWindow,
  other,
  frame,
  stepCount
};
const char* const kStepNames[stepCount] = {
    "recompute dirty areas", "draw lists", "draw PBR elements", "mipmaps",        "composite",
    "draw raw elements",     "order+copy", "repaint window",    "rest of doDraw", "whole frame"};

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

// An editor with each step of the frame timed.
template <class Editor>
class Timed : public Editor {
 public:
  double times[stepCount] = {};

  template <class F>
  void timed(Step step, F&& f) {
    const auto start = Clock::now();
    f();
    times[step] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  void recomputeDirtyAreas() override {
    timed(recompute, [&] { Editor::recomputeDirtyAreas(); });
  }
  void recomputeDrawLists() override {
    timed(drawLists, [&] { Editor::recomputeDrawLists(); });
  }
  void redrawElementsPBR() override {
    timed(drawPBR, [&] { Editor::redrawElementsPBR(); });
  }
  void regenerateMipmaps() override {
    timed(mipmaps, [&] { Editor::regenerateMipmaps(); });
  }
  void compositeGUI(ImageRef<RGBA> output) override {
    timed(composite, [&] { Editor::compositeGUI(output); });
  }
  void redrawElementsRaw() override {
    timed(drawRaw, [&] { Editor::redrawElementsRaw(); });
  }
  void reorderComponents(WindowPixelFormat f) override {
    timed(convert, [&] { Editor::reorderComponents(f); });
  }
  void resizeContent(WindowPixelFormat f) override {
    timed(copyToWindow, [&] { Editor::resizeContent(f); });
  }
  void doDraw(WindowPixelFormat f) override {
    timed(frame, [&] { Editor::doDraw(f); });
  }
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
  return values[i];
}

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
  std::vector<double> samples[stepCount];
  const double cpuBefore = zbbench::processCpuSeconds();
  for (auto _ : state) {
    if (full) {
      editor.setDirtyWhole(UILayer::allLayers);
    } else {
      editor.context->dirtyListPBR.addRect(partial);
    }
    std::fill(std::begin(editor.times), std::end(editor.times), 0.0);
    window.recomputeDirtyAreas();
    if (window.getDirtyRectangle().empty()) state.SkipWithError("nothing to draw");
    window.onDraw(WindowPixelFormat::BGRA8);
    double steps = 0;
    for (int s = drawLists; s < other; ++s) steps += editor.times[s];
    editor.times[other] = editor.times[frame] - steps;
    for (int s = 0; s < stepCount; ++s) samples[s].push_back(editor.times[s]);
  }
  std::printf("\nBM_EditorFrame scale %.1f (%d x %d), %s frame, %s, %d workers, %zu frames: ms p50 / p95 / max\n",
              scale, width, height, full ? "full" : "60 x 60",
              state.range(2) != 0 ? "editor background" : "demo background", editor.threadPool->numThreads(),
              samples[0].size());
  for (int s = 0; s < stepCount; ++s) {
    std::printf("  %-22s %8.3f %8.3f %8.3f\n", kStepNames[s], percentile(samples[s], 0.5), percentile(samples[s], 0.95),
                *std::max_element(samples[s].begin(), samples[s].end()));
  }
  std::printf("  idle frame: %zu dirty rectangles, dirty box %s\n", idleRects, idleBox.empty() ? "empty" : "NOT EMPTY");
  std::fflush(stdout);
  state.counters["p50_ms"] = percentile(samples[frame], 0.5);
  state.counters["p95_ms"] = percentile(samples[frame], 0.95);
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
