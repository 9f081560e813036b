// The editor's image pipeline at the sizes of its background maps (1614 x 1276, twice the
// 807 x 638 design size):
//   BM_ResizeMap                  a map resampled to the layout size (the scratch record warm);
//   BM_MipmapFilter               each level filter, per megapixel of the level it writes;
//   BM_MipmapPartialRegeneration  a 110 x 110 redrawn area carried up the diffuse and depth
//                                 pyramids with the editor's per-level filters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "zorbel/graphics/mipmap.h"
#include "zorbel/graphics/resizer.h"

namespace {

constexpr int kWidth = 1614, kHeight = 1276;

// Smooth shading with some fine detail, like rendered artwork.
uint8_t sample8(int x, int y, int c) {
  // Before clamping, v stays within 0.5 ± 0.3 ± 0.15, that is 0.05 .. 0.95, so the clamp to 0 ..
  // 255 only guards rounding. Adding c to the phase makes each channel differ, and y % 7 changes
  // the fine term from row to row.
  const double v = 0.5 + 0.3 * std::sin(0.004 * x + c) * std::cos(0.006 * y) + 0.15 * std::sin(0.09 * x * (y % 7));
  return uint8_t(std::fmin(255.0, std::fmax(0.0, v * 255.0)));
}

template <class T>
void fill(zorbel::OwnedImage<T>& image) {
  // Each byte of a pixel is given its own channel index, i % sizeof(T), so the same pattern fills
  // any pixel type.
  for (int y = 0; y < image.height; ++y) {
    auto* bytes = reinterpret_cast<uint8_t*>(image.row(y));
    for (int i = 0; i < image.width * int(sizeof(T)); ++i) bytes[i] = sample8(i / int(sizeof(T)), y, i % int(sizeof(T)));
  }
}

// Args: output width, output height, 16-bit (0 or 1), filter.
void BM_ResizeMap(benchmark::State& state) {
  const int outW = int(state.range(0)), outH = int(state.range(1));
  const bool sixteen = state.range(2) != 0;
  const int filter = int(state.range(3));
  zorbel::ImageResizer resizer;
  // Results are ANDed over all iterations, and one refusal marks the whole row as an error after
  // the loop.
  int ok = 1;
  if (!sixteen) {
    std::vector<uint8_t> in(size_t(kWidth) * kHeight * 4), out(size_t(outW) * outH * 4);
    // Byte i belongs to pixel i / 4, which sits at x = pixel % kWidth and y = pixel / kWidth, and
    // holds channel i % 4.
    for (size_t i = 0; i < in.size(); ++i) in[i] = sample8(int(i / 4 % kWidth), int(i / 4 / kWidth), int(i % 4));
    for (auto _ : state) {
      ok &= zorbel::stbir_resize_uint8(in.data(), kWidth, kHeight, 0, out.data(), outW, outH, 0, 4, filter, &resizer);
      benchmark::DoNotOptimize(out.data());
    }
  } else {
    std::vector<uint16_t> in(size_t(kWidth) * kHeight), out(size_t(outW) * outH);
    // Multiplying by 257 stretches 0 .. 255 onto the full 16-bit range, since 255 × 257 = 65535.
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(sample8(int(i % kWidth), int(i / kWidth), 0) * 257);
    for (auto _ : state) {
      ok &= zorbel::stbir_resize_uint16(in.data(), kWidth, kHeight, 0, out.data(), outW, outH, 0, 1, filter, &resizer);
      benchmark::DoNotOptimize(out.data());
    }
  }
  if (!ok) state.SkipWithError("resize refused");
  state.SetLabel(sixteen ? "L16" : "RGBA");
  // The scratch size is read after the loop, so it is the record that stayed warm across every
  // call.
  state.counters["scratch_MB"] = double(resizer.scratchBytes) / 1e6;
  // An invariant rate multiplies this per-call figure by the iterations and divides by the time.
  // For example, 807 × 638 is 0.514866 MP per call.
  state.counters["output_MP/s"] =
      benchmark::Counter(double(outW) * outH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
// 807 × 638 is half of level 0, and 1211 × 957 is three quarters of it, rounded.
BENCHMARK(BM_ResizeMap)
    ->Args({807, 638, 0, 11})
    ->Args({1211, 957, 0, 11})
    ->Args({807, 638, 1, 13})
    ->Args({1211, 957, 1, 13})
    ->Unit(benchmark::kMillisecond);

// The order of these values must match filterNames and the indices 0 .. 4 from DenseRange.
enum Filter { rgbaBox, rgbaCubic, rgbaAlphaCoverage, greyBox, greyCubic };
const char* const filterNames[] = {"RGBA box", "RGBA cubic", "RGBA alpha coverage", "L16 box", "L16 cubic"};

template <class T>
void runLevelFilter(benchmark::State& state, typename zorbel::Mipmap<T>::Quality quality) {
  zorbel::Mipmap<T> m;
  m.size(1, kWidth, kHeight);
  fill(m.level(0));
  // The box covers all of level 1, so each call rewrites that whole level from level 0.
  const zorbel::Box all{0, 0, m.level(1).width, m.level(1).height};
  for (auto _ : state) {
    m.generateLevel(1, quality, all);
    benchmark::ClobberMemory();
  }
  // Seconds per megapixel written.
  state.counters["per_MP"] = benchmark::Counter(double(all.width()) * all.height() / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MipmapFilter(benchmark::State& state) {
  const Filter f = Filter(state.range(0));
  state.SetLabel(filterNames[f]);
  using D = zorbel::Mipmap<zorbel::RGBA>;
  using Z = zorbel::Mipmap<zorbel::L16>;
  switch (f) {
    case rgbaBox: return runLevelFilter<zorbel::RGBA>(state, D::box);
    case rgbaCubic: return runLevelFilter<zorbel::RGBA>(state, D::cubic);
    case rgbaAlphaCoverage: return runLevelFilter<zorbel::RGBA>(state, D::boxAlphaCovIntoPremul);
    case greyBox: return runLevelFilter<zorbel::L16>(state, Z::box);
    case greyCubic: return runLevelFilter<zorbel::L16>(state, Z::cubic);
  }
}
BENCHMARK(BM_MipmapFilter)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

template <class T>
void regenerate(zorbel::Mipmap<T>& m, const typename zorbel::Mipmap<T>::Quality* qualities, zorbel::Box area) {
  // Level i is built from level i - 1, so the levels must be done in rising order. Each level's
  // dirty box is widened from the previous one through impactOnNextLevel, using the same quality
  // that then generates it, so the filter's reach is carried up.
  for (int i = 1; i < m.numLevels(); ++i) {
    area = zorbel::Mipmap<T>::impactOnNextLevel(qualities[i - 1], area, m.level(i - 1).width, m.level(i - 1).height);
    m.generateLevel(i, qualities[i - 1], area);
  }
}

void BM_MipmapPartialRegeneration(benchmark::State& state) {
  using D = zorbel::Mipmap<zorbel::RGBA>;
  using Z = zorbel::Mipmap<zorbel::L16>;
  const D::Quality diffuseQualities[] = {D::boxAlphaCovIntoPremul, D::cubic, D::cubic, D::cubic, D::cubic};
  const Z::Quality depthQualities[] = {Z::box, Z::box, Z::cubic, Z::cubic};
  D diffuse;
  Z depth;
  diffuse.size(5, kWidth, kHeight);
  depth.size(4, kWidth, kHeight);
  fill(diffuse.level(0));
  fill(depth.level(0));
  // A knob-sized area away from the edges, at an odd position.
  const zorbel::Box area{701, 433, 811, 543};
  for (auto _ : state) {
    // Each iteration starts again from the same level-0 box, so every iteration does the same
    // work.
    regenerate(diffuse, diffuseQualities, area);
    regenerate(depth, depthQualities, area);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MipmapPartialRegeneration)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
