// An editor whose frame is timed step by step, for the frame benchmarks of the editor root
// (bench_gui) and of the complete editor (bench_editor): Timed<Editor> wraps each step of doDraw
// and adds its wall time in ms to `times`; StepSamples keeps the times of every frame and prints
// p50, p95 and max per step. "order+copy" is reorderComponents' pass (the lit image around the
// raw elements, the raw elements that go pixel by pixel, the pixel order and the window copy,
// band by band); in a frame whose raw elements go to the pool in one run, that pass joins the
// end of the run and counts in "draw raw elements", as the background's copy and the first two
// mipmap levels join the last run of PBR elements and count in "draw PBR elements". "repaint
// window" is resizeContent, which repaints only after a window resize.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "zorbel/gui/graphics.h"

namespace zbbench {

enum Step { recompute, drawLists, drawPBR, mipmaps, composite, drawRaw, convert, copyToWindow, other, frame, stepCount };
inline const char* const kStepNames[stepCount] = {
    "recompute dirty areas", "draw lists", "draw PBR elements", "mipmaps",        "composite",
    "draw raw elements",     "order+copy", "repaint window",    "rest of doDraw", "whole frame"};

template <class Editor>
class Timed : public Editor {
 public:
  using Editor::Editor;
  double times[stepCount] = {};

  template <class F>
  void timed(Step step, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    times[step] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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
  void compositeGUI(zorbel::ImageRef<zorbel::RGBA> output) override {
    timed(composite, [&] { Editor::compositeGUI(output); });
  }
  void redrawElementsRaw() override {
    timed(drawRaw, [&] { Editor::redrawElementsRaw(); });
  }
  void reorderComponents(zorbel::WindowPixelFormat f) override {
    timed(convert, [&] { Editor::reorderComponents(f); });
  }
  void resizeContent(zorbel::WindowPixelFormat f) override {
    timed(copyToWindow, [&] { Editor::resizeContent(f); });
  }
  void doDraw(zorbel::WindowPixelFormat f) override {
    timed(frame, [&] { Editor::doDraw(f); });
  }
  void clearTimes() { std::fill(std::begin(times), std::end(times), 0.0); }
};

inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
  return values[i];
}

// The step times of every frame.
struct StepSamples {
  std::vector<double> samples[stepCount];

  // Adds one frame's times; "rest of doDraw" is the frame less the timed steps inside it.
  void add(const double (&times)[stepCount]) {
    double steps = 0;
    for (int s = drawLists; s < other; ++s) steps += times[s];
    for (int s = 0; s < stepCount; ++s) samples[s].push_back(s == other ? times[frame] - steps : times[s]);
  }
  double p50(Step s) const { return percentile(samples[s], 0.5); }
  double p95(Step s) const { return percentile(samples[s], 0.95); }
  void print() const {
    for (int s = 0; s < stepCount; ++s) {
      if (samples[s].empty()) continue;
      std::printf("  %-22s %8.3f %8.3f %8.3f\n", kStepNames[s], percentile(samples[s], 0.5),
                  percentile(samples[s], 0.95), *std::max_element(samples[s].begin(), samples[s].end()));
    }
    std::fflush(stdout);
  }
};

}  // namespace zbbench
