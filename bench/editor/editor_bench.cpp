// BM_EditorConstruction: VokrinGUI made for an existing client (pictures and fonts decoded,
// 88 widgets, the script VM started and Plugin.createUI run), destroyed outside the timing.
// BM_EditorScript: the script part alone: a new script host, the "plugin" module added, the
// classes registered, then runCreateUI (VM start; "ui", "widgets" and "plugin" compiled;
// Plugin.createUI), the host freed outside the timing.
// BM_PluginReflow: runReflow at an unchanged size (the reload check and Plugin.reflow placing
// and sizing the 72 scripted elements, which find their boxes unchanged).
// BM_AudioFeed: what the audio thread does for the editor per 512-frame block: one level record
// pushed (every fourth block, as at 44.1 kHz and 20 records per second) and the block handed to
// fetchProcessedData.
// BM_FullFrame/<scale x 8>: the whole editor marked dirty, then one frame: every PBR widget and
// the background drawn, mipmaps, compositing on the GUI pool (three workers at most), the raw
// layer with the overlay and the colour correction; prints the time of each step of the frame
// (p50, p95 and max in ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "../gui/frametimer.h"
#include "vokrin/editor/editorfixture.h"
#include "vokrin/editor/script.h"
#include "zorbel/wren/wrensupport.h"

namespace {

using namespace zorbel;
using namespace vokrin;

void BM_EditorConstruction(benchmark::State& state) {
  VokrinClient* client = createObject<VokrinClient>();
  for (auto _ : state) {
    EditorLink link = createEditor(client);
    state.PauseTiming();
    destroyObject(static_cast<VokrinGUI*>(link.feed));
    state.ResumeTiming();
  }
  destroyObject(client);
}
BENCHMARK(BM_EditorConstruction)->Unit(benchmark::kMillisecond);

void BM_EditorScript(benchmark::State& state) {
  zbtest::OpenEditor e;
  WrenSupport* own = e.editor->scriptHost();
  for (auto _ : state) {
    WrenSupport* support = createObject<WrenSupport>(e.editor->context);
    e.editor->context->setUserPointer(0, support);
    support->addModuleSource("plugin", pluginScriptSource());
    e.editor->registerScriptExports();
    support->runCreateUI();
    state.PauseTiming();
    e.editor->context->setUserPointer(0, own);
    destroyObject(support);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EditorScript)->Unit(benchmark::kMillisecond);

void BM_PluginReflow(benchmark::State& state) {
  zbtest::OpenEditor e;
  WrenSupport* support = e.editor->scriptHost();
  for (auto _ : state) support->runReflow();
}
BENCHMARK(BM_PluginReflow)->Unit(benchmark::kMicrosecond);

void BM_AudioFeed(benchmark::State& state) {
  zbtest::OpenEditor e;
  std::vector<float> block(512, 0.25f);
  int n = 0;
  for (auto _ : state) {
    IEditorFeed* feed = e.editor;
    if ((n++ & 3) == 0) {
      const FeedbackData record{feed->feedbackCounter++, 0.5f, 0.25f, 1.0f};
      feed->feedbackFifo.pushItems(std::span<const FeedbackData>(&record, 1), feed->feedbackRate);
    }
    feed->fetchProcessedData(block.data(), 512, 44100.0f, 220.0f, 0.9f, 220.0f, 0.0f);
  }
}
BENCHMARK(BM_AudioFeed)->Unit(benchmark::kMicrosecond);

void BM_FullFrame(benchmark::State& state) {
  const int scale8 = int(state.range(0));
  const int width = 807 * scale8 / 8, height = 638 * scale8 / 8;
  VokrinClient* client = createObject<VokrinClient>();
  auto* editor = createObject<zbbench::Timed<VokrinGUI>>(client);
  editor->window.reset(createObject<zbtest::FakeWindow>());
  static_cast<GUIGraphics*>(editor)->client = client;
  IWindowListener& window = *editor->windowListener;
  window.onResized(width, height);
  for (int i = 0; i < 4; ++i) {
    window.onAnimate(1.0 / 60, (i + 1) / 60.0);
    window.recomputeDirtyAreas();
    if (!window.getDirtyRectangle().empty()) window.onDraw(WindowPixelFormat::RGBA8);
  }
  zbbench::StepSamples samples;
  for (auto _ : state) {
    editor->setDirtyWhole(UILayer::allLayers);
    editor->clearTimes();
    window.recomputeDirtyAreas();
    window.onDraw(WindowPixelFormat::RGBA8);
    samples.add(editor->times);
  }
  std::printf("\nBM_FullFrame scale %.1f (%d x %d), %d workers, %zu frames: ms p50 / p95 / max\n", scale8 / 8.0,
              width, height, editor->threadPool->numThreads(), samples.samples[zbbench::frame].size());
  samples.print();
  state.counters["workers"] = editor->threadPool->numThreads();
  state.counters["p50_ms"] = samples.p50(zbbench::frame);
  editor->closeUI();
  destroyObject(static_cast<VokrinGUI*>(editor));
  destroyObject(client);
}
BENCHMARK(BM_FullFrame)->Arg(8)->Arg(16)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
