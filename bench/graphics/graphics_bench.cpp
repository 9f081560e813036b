// Text and vector drawing costs.
//
//   BM_FillText/<size>/<cached>: a 20-character label; cached = every glyph already rendered,
//     uncached = a new font each time (every glyph rasterised by stb_truetype).
//   BM_GlyphCacheMemory: the cache after drawing every printable ASCII character at the
//     editor's 11 scales (0.75 to 2.0 in steps of 0.125) of a 16-pixel label; counters give the
//     bytes, the bitmaps and the bytes per bitmap.
//   BM_CanvasFillCircle/<radius>/<gradient>: one filled circle, solid (0) or with an elliptical
//     gradient (1), on a target just large enough.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "support/dejavu.h"
#include "zorbel/canvas/canvas.h"
#include "zorbel/graphics/font.h"

namespace {

using namespace zorbel;

constexpr const char* kLabel = "Retune speed 12.5 ms";  // 20 characters

void BM_FillText(benchmark::State& state) {
  const float size = float(state.range(0));
  const bool cached = state.range(1) != 0;
  const auto bytes = zbtest::dejaVuSansBytes();
  if (bytes.empty()) {
    state.SkipWithError("DejaVu Sans is not installed");
    return;
  }
  OwnedImage<RGBA> image;
  image.size(400, 60);
  auto font = std::make_unique<Font>(bytes);
  fillText(image.ref(), *font, kLabel, size, 0.0f, RGBA{255, 255, 255, 255}, 200.3f, 30.6f,
           HorizontalAlignment::center, VerticalAlignment::center);
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      font = std::make_unique<Font>(bytes);
      state.ResumeTiming();
    }
    fillText(image.ref(), *font, kLabel, size, 0.0f, RGBA{255, 255, 255, 255}, 200.3f, 30.6f,
             HorizontalAlignment::center, VerticalAlignment::center);
    benchmark::DoNotOptimize(image.pixels);
  }
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_FillText)->ArgNames({"px", "cached"})->Args({15, 1})->Args({15, 0})->Args({30, 1})->Args({30, 0});

void BM_GlyphCacheMemory(benchmark::State& state) {
  const auto bytes = zbtest::dejaVuSansBytes();
  if (bytes.empty()) {
    state.SkipWithError("DejaVu Sans is not installed");
    return;
  }
  std::string printable;
  for (char c = 32; c < 127; ++c) printable.push_back(c);
  OwnedImage<RGBA> image;
  image.size(2200, 60);
  size_t memory = 0;
  uint64_t bitmaps = 0, bitmapBytes = 0;
  for (auto _ : state) {
    Font font(bytes);
    for (int step = 0; step <= 10; ++step) {
      const float size = 16.0f * (0.75f + 0.125f * float(step));
      fillText(image.ref(), font, printable, size, 0.0f, RGBA{255, 255, 255, 255}, 4.0f, 40.0f);
    }
    memory = font.glyphCache.memoryBytes();
    bitmaps = font.glyphCache.renderCount;
    bitmapBytes = font.glyphCache.bitmapBytes;
  }
  state.counters["cacheBytes"] = double(memory);
  state.counters["bitmaps"] = double(bitmaps);
  state.counters["bitmapBytes"] = double(bitmapBytes);
  state.counters["nodeBytes"] = double(memory - bitmapBytes);
}
BENCHMARK(BM_GlyphCacheMemory)->Unit(benchmark::kMillisecond);

void BM_CanvasFillCircle(benchmark::State& state) {
  const float radius = float(state.range(0));
  const bool gradient = state.range(1) != 0;
  const int side = int(2 * radius) + 8;
  OwnedImage<RGBA> image;
  image.size(side, side);
  Canvas canvas;
  const float c = float(side) / 2 + 0.3f;
  for (auto _ : state) {
    canvas.initialize(image.ref());
    if (gradient) {
      CanvasGradient& g = canvas.createEllipticalGradient(c, c, c + radius, c, radius * 0.8f);
      g.addColorStop(0.0f, RGBA{240, 240, 250, 255});
      g.addColorStop(0.6f, RGBA{100, 100, 120, 255});
      g.addColorStop(1.0f, RGBA{20, 20, 30, 255});
      canvas.fillStyle(g);
    } else {
      canvas.fillStyle(RGBA{30, 90, 200, 255});
    }
    canvas.fillCircle(c, c, radius);
    benchmark::DoNotOptimize(image.pixels);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(3.14159265f * radius * radius));
}
BENCHMARK(BM_CanvasFillCircle)
    ->ArgNames({"radius", "gradient"})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Args({500, 0})
    ->Args({500, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

