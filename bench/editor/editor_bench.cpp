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
// BM_VoiceFrames/<audio>/<scale x 8>: the editor open for 3 s of real time with the window's 60 Hz ticks
// (animation, dirty areas, a frame when something is dirty), while an audio thread plays a sung
// tone at 48 kHz stereo in 512-frame blocks in real time (1) or no audio runs (0). Prints the
// editor's CPU in percent of one core (the process's CPU less the audio thread's), the frames
// drawn and their mean dirty pixels (the window's box, the lit image composited and the raw layer
// redrawn), and the drawing thread's CPU per frame: what the moving display, wheel and
// meters cost, without the X server.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "../gui/frametimer.h"
#include "support/signals.h"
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
  std::printf("\nBM_FullFrame scale %.1f (%d x %d), %d workers, %zu frames: ms p50 / p95 / max\n", scale8 / 8.0, width,
              height, editor->threadPool->numThreads(), samples.samples[zbbench::frame].size());
  samples.print();
  state.counters["workers"] = editor->threadPool->numThreads();
  state.counters["p50_ms"] = samples.p50(zbbench::frame);
  editor->closeUI();
  destroyObject(static_cast<VokrinGUI*>(editor));
  destroyObject(client);
}
BENCHMARK(BM_FullFrame)->Arg(8)->Arg(16)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// BM_FirstOpen/<scale x 8>: what a host waits for between asking for the editor and its first
// picture, headless: the editor made for a new client, its window opened, the first frame
// drawn; then closed and opened again with the next frame drawn. Prints each part (p50 ms).
void BM_FirstOpen(benchmark::State& state) {
  const int scale8 = int(state.range(0));
  const int width = 807 * scale8 / 8, height = 638 * scale8 / 8;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  std::vector<double> construction, firstFrame, reopenFrame;
  for (auto _ : state) {
    VokrinClient* client = createObject<VokrinClient>();
    const Clock::time_point t0 = Clock::now();
    auto* editor = static_cast<VokrinGUI*>(client->ensureGraphics());
    const Clock::time_point t1 = Clock::now();
    IWindowListener& window = *editor->windowListener;
    auto open = [&] {
      editor->window.reset(createObject<zbtest::FakeWindow>());
      static_cast<GUIGraphics*>(editor)->client = client;
      editor->setDirtyWhole(UILayer::allLayers);
      window.onResized(width, height);
      window.onAnimate(1.0 / 60, 1.0 / 60);
      window.recomputeDirtyAreas();
      window.onDraw(WindowPixelFormat::BGRA8);
    };
    open();
    const Clock::time_point t2 = Clock::now();
    editor->closeUI();
    const Clock::time_point t3 = Clock::now();
    open();
    const Clock::time_point t4 = Clock::now();
    construction.push_back(ms(t0, t1));
    firstFrame.push_back(ms(t1, t2));
    reopenFrame.push_back(ms(t3, t4));
    state.PauseTiming();
    editor->closeUI();
    destroyObject(client);
    state.ResumeTiming();
  }
  std::printf(
      "\nBM_FirstOpen scale %.1f: editor made %.2f ms, first frame %.2f ms after it, "
      "a frame after closing and opening again %.2f ms (p50)\n",
      scale8 / 8.0, zbbench::percentile(construction, 0.5), zbbench::percentile(firstFrame, 0.5),
      zbbench::percentile(reopenFrame, 0.5));
}
BENCHMARK(BM_FirstOpen)->Arg(8)->Arg(16)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_VoiceFrames(benchmark::State& state) {
  const bool audio = state.range(0) != 0;
  const int scale8 = int(state.range(1));
  constexpr double kSeconds = 3.0, kRate = 48000.0;
  constexpr int kBlock = 512;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    zbtest::OpenEditor e(807 * scale8 / 8, 638 * scale8 / 8);
    e.client->resetFromHost(kRate, kBlock, 2, 2);
    // A sung tone with a slow vibrato: the wheel, the display and the meters move all the time.
    const std::vector<float> tone = zbtest::harmonicTone(kRate, 220.0, int(kRate) * 2, 12, 0.5f);
    std::atomic<bool> playing{audio};
    std::atomic<double> audioCpu{0.0};
    std::thread audioThread;
    if (audio) {
      audioThread = std::thread([&] {
        std::vector<float> in(kBlock), outL(kBlock), outR(kBlock);
        size_t position = 0;
        const auto blockTime =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kBlock / kRate));
        Clock::time_point next = Clock::now();
        while (playing.load()) {
          for (int i = 0; i < kBlock; ++i) in[size_t(i)] = tone[(position + size_t(i)) % tone.size()];
          float* inputs[2] = {in.data(), in.data()};
          float* outputs[2] = {outL.data(), outR.data()};
          e.client->processAudioFromHost(inputs, outputs, kBlock, zorbel::TimeInfo{}, false);
          audioCpu.store(cpuSeconds(CLOCK_THREAD_CPUTIME_ID));
          position += kBlock;
          next += blockTime;
          std::this_thread::sleep_until(next);
        }
      });
    }
    // Settle: the first frames after opening draw the whole editor, and the widgets' opening
    // animations run for about half a second.
    for (int i = 0; i < 90; ++i) {
      e.animate(1.0 / 60);
      e.frame();
    }
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));
    const double cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double audioAtStart = audioCpu.load();  // as of its last block
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    int frames = 0, ticks = 0;
    double dirtyPixels = 0, litPixels = 0, rawPixels = 0;
    std::vector<double> frameCpu;
    while (Clock::now() - start < std::chrono::duration<double>(kSeconds)) {
      const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      e.animate(1.0 / 60);
      zorbel::IWindowListener& listener = *e.editor->windowListener;
      listener.recomputeDirtyAreas();
      const zorbel::Box dirty = listener.getDirtyRectangle();
      ++ticks;
      if (!dirty.empty()) {
        double lit = 0, raw = 0;
        for (const zorbel::Box& b : e.editor->compositeRects) lit += double(b.width()) * b.height();
        for (const zorbel::Box& b : e.editor->rawRedrawRects) raw += double(b.width()) * b.height();
        listener.onDraw(zorbel::WindowPixelFormat::RGBA8);
        ++frames;
        dirtyPixels += double(dirty.width()) * dirty.height();
        litPixels += lit;
        rawPixels += raw;
        frameCpu.push_back((cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before) * 1e3);
      }
      next += period;
      std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    playing = false;
    if (audioThread.joinable()) audioThread.join();
    // The audio thread's CPU is read after each of its blocks, so the part taken off may be
    // short of its true share by the few microseconds of one sleep and wake.
    const double editorCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - (audioCpu.load() - audioAtStart);
    const double percent = 100.0 * editorCpu / wall;
    std::printf(
        "\nBM_VoiceFrames scale %.1f, audio %s: editor %.2f %% of one core over %.1f s, %d ticks, %d frames drawn, "
        "per frame drawn: dirty box %.0f px, lit image composited %.0f px, raw layer redrawn %.0f px; "
        "drawing thread's CPU per frame p50 %.3f ms\n",
        scale8 / 8.0, audio ? "on" : "off", percent, wall, ticks, frames, frames > 0 ? dirtyPixels / frames : 0.0,
        frames > 0 ? litPixels / frames : 0.0, frames > 0 ? rawPixels / frames : 0.0,
        frameCpu.empty() ? 0.0 : zbbench::percentile(frameCpu, 0.5));
    state.counters["editor_cpu_pct"] = percent;
    state.counters["frames"] = frames;
  }
}
BENCHMARK(BM_VoiceFrames)
    ->Args({0, 8})
    ->Args({1, 8})
    ->Args({1, 16})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
