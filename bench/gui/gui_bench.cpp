// BM_CompositorPass/<pass>: one pass of the lit compositor over one 64 x 64 tile (the label names
// the pass). BM_CompositeLayout/<scale x 8>/<workers>: compositeTile over the whole layout of the
// editor (807 x 638 at scale 1, 1614 x 1276 at scale 2) cut into 64 x 64 tiles.
//
// The maps are random but smooth (a few bumps, little noise) and every pixel reflects a random
// 1024 x 512 skybox, so each pass does its full work.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "pbr_fixture.h"
#include "zorbel/core/thread.h"

namespace {

using namespace zorbel;

struct Scene {
  zbtest::PBRMaps maps;
  ThreadPool pool;
  CompositorCreationContext context;
  PBRCompositor compositor;
  OwnedImage<RGBA> output;

  Scene(int width, int height, int workers)
      : maps(width, height), pool(workers, workers, 0), context{&pool}, compositor(&context) {
    std::mt19937 random(1);
    maps.randomize(random, 50);
    compositor.resizeBuffers(width, height, 64, 64);
    compositor.setSkybox(zbtest::randomSkybox(random, 1024, 512));
    output.size(width, height);
  }
};

void BM_CompositorPass(benchmark::State& state) {
  Scene scene(256, 256, 1);
  PBRCompositor& compositor = scene.compositor;
  ImageRef<RGBA> outputRef = scene.output.ref();
  CompositorPassBuffers buffers;
  buffers.outputImage = &outputRef;
  buffers.diffuseMap = &scene.maps.diffuse;
  buffers.materialMap = &scene.maps.material;
  buffers.depthMap = &scene.maps.depth;
  buffers.numNormalBuffers = buffers.numAccumBuffers = buffers.numCurvatureBuffers = 1;
  buffers.normalBuffers = compositor.normalBuffers;
  buffers.accumBuffers = compositor.accumBuffers;
  buffers.curvatureBuffers = compositor.curvatureBuffers;
  const Box tile{64, 64, 128, 128};
  for (CompositorPass* pass : compositor.passes) pass->render(0, tile, &buffers);  // normals and curvature in place

  CompositorPass* pass = compositor.passes[state.range(0)];
  for (auto _ : state) {
    pass->render(0, tile, &buffers);
    benchmark::ClobberMemory();
  }
  state.SetLabel(pass->name());
  state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_CompositorPass)->DenseRange(0, 7);

void BM_CompositeLayout(benchmark::State& state) {
  const float scale = float(state.range(0)) / 8.0f;
  const int width = int(807 * scale + 0.5f), height = int(638 * scale + 0.5f);
  Scene scene(width, height, int(state.range(1)));
  const std::vector<Box> tiles = zbtest::gridTiles(width, height);
  for (auto _ : state) {
    scene.compositor.compositeTile(scene.output.ref(), tiles, &scene.maps.diffuse, &scene.maps.material,
                                   &scene.maps.depth, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(width) + " x " + std::to_string(height));
  state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}
BENCHMARK(BM_CompositeLayout)->ArgsProduct({{8, 16}, {1, 2, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
