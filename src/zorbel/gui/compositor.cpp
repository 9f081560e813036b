/*
 * Implements the chain compositor: it owns its passes, hands every pass the same buffer sizes, and
 * for a frame builds one buffers record on its stack and spreads the areas over the pool. Each
 * area then runs all enabled passes in order on one worker. No per-worker images are attached
 * here, so their counts stay 0 for every pass.
 */
#include "zorbel/gui/compositor.h"

#include "zorbel/core/thread.h"

namespace zorbel {

MultipassCompositor::MultipassCompositor(CompositorCreationContext* context) : pool(context->threadPool) {}

MultipassCompositor::~MultipassCompositor() {
  for (CompositorPass* pass : passes) destroyObject(pass);
}

void MultipassCompositor::addPass(CompositorPass* pass) { passes.append(pass); }

void MultipassCompositor::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  for (CompositorPass* pass : passes) pass->resizeBuffers(width, height, areaMaxWidth, areaMaxHeight);
}

ThreadPool* MultipassCompositor::threadPool() { return pool; }

void MultipassCompositor::renderPasses(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  for (CompositorPass* pass : passes)
    if (pass->enabled) pass->render(threadIndex, area, buffers);
}

void MultipassCompositor::compositeTile(ImageRef<RGBA> outputImage, std::span<const Box> areas,
                                        Mipmap<RGBA>* diffuseMap, Mipmap<RGBA>* materialMap, Mipmap<L16>* depthMap,
                                        IProfiler* profiler) {
  CompositorPassBuffers buffers;
  buffers.outputImage = &outputImage;
  buffers.diffuseMap = diffuseMap;
  buffers.materialMap = materialMap;
  buffers.depthMap = depthMap;
  // Every tile shares `buffers` by reference. The record lives on this stack, so the pool's loop
  // must finish before this call returns.
  pool->parallelFor(int(areas.size()), [&](int i, int threadIndex) { renderPasses(threadIndex, areas[i], &buffers); });
}

}  // namespace zorbel
