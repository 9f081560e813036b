// BM_CompositorPass/<pass>/<maps>: one pass of the lit compositor (the label names the pass).
// maps 0: the test fixture's random maps, one 64 x 64 tile; the maps are smooth (a few bumps,
// little noise) but every pixel is glossy and reflects a random 1024 x 512 sky, so each pass
// does its full work. maps 1: the plug-in editor's own background at scale 1.0 (807 x 638),
// every tile of it with that tile's normals in place, timed for the pass alone; us_per_tile is
// the mean per 64 x 64 pixels.
// BM_CompositeLayout/<scale x 8>/<workers>/<maps>/<kernels>: compositeTile over the whole layout
// (807 x 638 at scale 1, 1614 x 1276 at scale 2) cut into 64 x 64 tiles, on those maps, with the
// widest kernels the processor runs (kernels = 0), the SSE2 ones (1) or the AVX2 ones (2; the
// label names the kernels that ran: the widest where the processor lacks AVX2). cpu_ms is the
// processor time of the whole process (every worker) per call: on a busy machine, where the
// wall time mostly measures waiting for a processor, cpu_ms / workers estimates the wall time
// of a quiet one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "editormaps.h"
#include "pbr_fixture.h"
#include "zorbel/core/thread.h"
#include "zorbel/gui/pbrkernels.h"

namespace {

using namespace zorbel;

struct Scene {
  zbtest::PBRMaps maps;
  ThreadPool pool;
  CompositorCreationContext context;
  PBRCompositor compositor;
  OwnedImage<RGBA> output;

  Scene(int width, int height, int workers, bool editorMaps)
      : maps(width, height), pool(workers, workers, 0), context{&pool}, compositor(&context) {
    compositor.resizeBuffers(width, height, 64, 64);
    if (editorMaps) {
      zbbench::EditorMaps(width, height).fillPyramids(maps);
      compositor.setSkybox(zbbench::editorSkybox());
      zbbench::setEditorLights(compositor);
    } else {
      std::mt19937 random(1);
      maps.randomize(random, 50);
      compositor.setSkybox(zbtest::randomSkybox(random, 1024, 512));
    }
    output.size(width, height);
  }

  CompositorPassBuffers passBuffers(ImageRef<RGBA>* outputRef) {
    CompositorPassBuffers buffers;
    buffers.outputImage = outputRef;
    buffers.diffuseMap = &maps.diffuse;
    buffers.materialMap = &maps.material;
    buffers.depthMap = &maps.depth;
    buffers.numNormalBuffers = buffers.numAccumBuffers = buffers.numCurvatureBuffers = 1;
    buffers.normalBuffers = compositor.normalBuffers;
    buffers.accumBuffers = compositor.accumBuffers;
    buffers.curvatureBuffers = compositor.curvatureBuffers;
    return buffers;
  }
};

void BM_CompositorPass(benchmark::State& state) {
  const int position = int(state.range(0));
  const bool editorMaps = state.range(1) != 0;
  Scene scene(editorMaps ? 807 : 256, editorMaps ? 638 : 256, 1, editorMaps);
  PBRCompositor& compositor = scene.compositor;
  ImageRef<RGBA> outputRef = scene.output.ref();
  CompositorPassBuffers buffers = scene.passBuffers(&outputRef);
  CompositorPass* pass = compositor.passes[position];
  state.SetLabel(pass->name());

  if (!editorMaps) {
    const Box tile{64, 64, 128, 128};
    for (CompositorPass* p : compositor.passes) p->render(0, tile, &buffers);  // normals and curvature in place
    for (auto _ : state) {
      pass->render(0, tile, &buffers);
      benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64);
    return;
  }

  // Each tile gets the passes before this one (its normals, curvature and accumulation), then
  // this pass is timed alone.
  const std::vector<Box> tiles = zbtest::gridTiles(scene.maps.width, scene.maps.height);
  double seconds = 0;
  for (auto _ : state) {
    double iteration = 0;
    for (const Box& tile : tiles) {
      OwnedImage<RGBAf>& accum = compositor.accumBuffers[0];
      for (int y = 0; y < tile.height(); ++y) std::memset(accum.row(y), 0, size_t(tile.width()) * sizeof(RGBAf));
      for (int p = 0; p < position; ++p) compositor.passes[p]->render(0, tile, &buffers);
      const auto start = std::chrono::steady_clock::now();
      pass->render(0, tile, &buffers);
      benchmark::ClobberMemory();
      iteration += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetIterationTime(iteration);
    seconds += iteration;
  }
  const double pixels = double(scene.maps.width) * scene.maps.height;
  state.SetItemsProcessed(state.iterations() * int64_t(pixels));
  state.counters["us_per_tile"] = seconds * 1e6 / double(state.iterations()) / (pixels / 4096.0);
}
BENCHMARK(BM_CompositorPass)->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {0}});
BENCHMARK(BM_CompositorPass)->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {1}})->UseManualTime();

void BM_CompositeLayout(benchmark::State& state) {
  const float scale = float(state.range(0)) / 8.0f;
  const int width = int(807 * scale + 0.5f), height = int(638 * scale + 0.5f);
  Scene scene(width, height, int(state.range(1)), state.range(2) != 0);
  if (state.range(3) == 1) scene.compositor.useInstructionSet(PBRInstructionSet::sse2);
  if (state.range(3) == 2) scene.compositor.useInstructionSet(PBRInstructionSet::avx2);
  const std::vector<Box> tiles = zbtest::gridTiles(width, height);
  const double cpuBefore = zbbench::processCpuSeconds();
  for (auto _ : state) {
    scene.compositor.compositeTile(scene.output.ref(), tiles, &scene.maps.diffuse, &scene.maps.material,
                                   &scene.maps.depth, nullptr);
    benchmark::ClobberMemory();
  }
  state.counters["cpu_ms"] = (zbbench::processCpuSeconds() - cpuBefore) * 1e3 / double(state.iterations());
  state.SetLabel(std::to_string(width) + " x " + std::to_string(height) +
                 (state.range(2) != 0 ? ", editor maps, " : ", random maps, ") + scene.compositor.kernels->name);
  state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}
BENCHMARK(BM_CompositeLayout)
    ->ArgsProduct({{8, 16}, {1, 2, 3}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CompositeLayout)
    ->ArgsProduct({{8, 16}, {1, 3}, {0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
