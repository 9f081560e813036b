// BM_EditorFrame/<scale x 8>/<full>: one frame of the demo editor (the editor root with lit
// placeholder panels, four relief knobs, a canvas element and a text label), driven through its
// window listener as the X11 window drives it, at scale 1.0 (807 x 638) or 2.0 (1614 x 1276), on
// the editor's own pool (three workers where three processors are online). full = 1: the whole
// layout is dirty (what opening or a layout change costs); full = 0: a 60 x 60 area over a knob
// (what an edited control costs; compositing covers it grown by the margin, 100 x 100).
//
// Besides the frame time, each run prints the time of every step of the frame (p50, p95 and max
// over the iterations, in ms) and reports the dirty rectangles an idle frame finds (goal 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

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
    "recompute dirty areas", "draw lists",  "draw PBR elements", "mipmaps",        "composite",
    "draw raw elements",     "pixel order", "copy to window",    "rest of doDraw", "whole frame"};

// The demo editor with each step of the frame timed.
class TimedEditor : public zbtest::DemoEditor {
 public:
  double times[stepCount] = {};

  template <class F>
  void timed(Step step, F&& f) {
    const auto start = Clock::now();
    f();
    times[step] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  void recomputeDirtyAreas() override {
    timed(recompute, [&] { DemoEditor::recomputeDirtyAreas(); });
  }
  void recomputeDrawLists() override {
    timed(drawLists, [&] { DemoEditor::recomputeDrawLists(); });
  }
  void redrawElementsPBR() override {
    timed(drawPBR, [&] { DemoEditor::redrawElementsPBR(); });
  }
  void regenerateMipmaps() override {
    timed(mipmaps, [&] { DemoEditor::regenerateMipmaps(); });
  }
  void compositeGUI(ImageRef<RGBA> output) override {
    timed(composite, [&] { DemoEditor::compositeGUI(output); });
  }
  void redrawElementsRaw() override {
    timed(drawRaw, [&] { DemoEditor::redrawElementsRaw(); });
  }
  void reorderComponents(WindowPixelFormat f) override {
    timed(convert, [&] { DemoEditor::reorderComponents(f); });
  }
  void resizeContent(WindowPixelFormat f) override {
    timed(copyToWindow, [&] { DemoEditor::resizeContent(f); });
  }
  void doDraw(WindowPixelFormat f) override {
    timed(frame, [&] { DemoEditor::doDraw(f); });
  }
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
  return values[i];
}

void BM_EditorFrame(benchmark::State& state) {
  const float scale = float(state.range(0)) / 8.0f;
  const bool full = state.range(1) != 0;
  const int width = int(807 * scale + 0.5f), height = int(638 * scale + 0.5f);
  TimedEditor editor;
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
  std::printf("\nBM_EditorFrame scale %.1f (%d x %d), %s frame, %d workers, %zu frames: ms p50 / p95 / max\n", scale,
              width, height, full ? "full" : "60 x 60", editor.threadPool->numThreads(), samples[0].size());
  for (int s = 0; s < stepCount; ++s) {
    std::printf("  %-22s %8.3f %8.3f %8.3f\n", kStepNames[s], percentile(samples[s], 0.5), percentile(samples[s], 0.95),
                *std::max_element(samples[s].begin(), samples[s].end()));
  }
  std::printf("  idle frame: %zu dirty rectangles, dirty box %s\n", idleRects, idleBox.empty() ? "empty" : "NOT EMPTY");
  std::fflush(stdout);
  state.counters["p50_ms"] = percentile(samples[frame], 0.5);
  state.counters["p95_ms"] = percentile(samples[frame], 0.95);
  state.counters["idle_rects"] = double(idleRects);
}
BENCHMARK(BM_EditorFrame)->Args({8, 1})->Args({16, 1})->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EditorFrame)->Args({8, 0})->Args({16, 0})->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
