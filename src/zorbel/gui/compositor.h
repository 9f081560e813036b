// zorbel.gui.compositor: the machinery that turns the editor's lit-layer maps into its image.
//
// A compositor runs a fixed chain of passes over each tile of a frame. The tiles of one call are
// spread over the GUI pool; every pass of a tile runs on the same worker, in order, and may keep
// per-worker buffers chosen by the worker index it is handed. Tiles are disjoint and the maps are
// not written while compositing, so no pass takes a lock.
#pragma once

#include <span>

#include "zorbel/core/vec.h"
#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"
#include "zorbel/gui/boxlist.h"

namespace zorbel {

class IProfiler;
class MultipassCompositor;
class ThreadPool;
template <class T>
class Mipmap;

// What a compositor is built with.
struct CompositorCreationContext {
  ThreadPool* threadPool = nullptr;
};

// Everything one compositeTile call hands to each pass; built on the caller's stack. Maps and the
// output are in layout coordinates; the per-worker images (filled in by compositors that keep
// them, empty otherwise) in tile coordinates: pixel (x, y) of an area at (x - minX, y - minY).
struct CompositorPassBuffers {
  ImageRef<RGBA>* outputImage = nullptr;
  Mipmap<RGBA>* diffuseMap = nullptr;
  Mipmap<RGBA>* materialMap = nullptr;
  Mipmap<L16>* depthMap = nullptr;
  int numNormalBuffers = 0;
  OwnedImage<RGBf>* normalBuffers = nullptr;
  int numAccumBuffers = 0;
  OwnedImage<RGBAf>* accumBuffers = nullptr;
  int numCurvatureBuffers = 0;
  OwnedImage<Lf>* curvatureBuffers = nullptr;
};

class ICompositor {
 public:
  virtual ~ICompositor() = default;
  // Sizes the per-worker buffers for a layout of width x height and tiles of at most
  // areaMaxWidth x areaMaxHeight. [window thread] may allocate
  virtual void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) = 0;
  // Composites every area (disjoint, each within the size given to resizeBuffers) into output,
  // spread over the pool; returns when all are done. The profiler is not used.
  // [window thread]; the tiles run on the [GUI pool]
  virtual void compositeTile(ImageRef<RGBA> outputImage, std::span<const Box> areas, Mipmap<RGBA>* diffuseMap,
                             Mipmap<RGBA>* materialMap, Mipmap<L16>* depthMap, IProfiler* profiler) = 0;
  // This compositor as a chain of passes, or null when it is not one (the build has no type
  // information to ask with): the editor's base finds the skybox passes through it.
  virtual MultipassCompositor* asMultipassCompositor() { return nullptr; }
};

// One step of the chain. `threadCount` is the pool's worker count when the pass was made: the
// number of per-worker buffers a pass keeps. A disabled pass is skipped.
class CompositorPass {
 public:
  explicit CompositorPass(int threadCount) : threadCount(threadCount) {}
  virtual ~CompositorPass() = default;
  CompositorPass(const CompositorPass&) = delete;
  CompositorPass& operator=(const CompositorPass&) = delete;

  // The pass's class name; the compositor's setters check it before touching a pass's fields.
  virtual const char* name() const = 0;
  // [window thread] may allocate
  virtual void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {}
  // Adds this pass's part of one tile, using only worker threadIndex's buffers. [GUI pool]
  virtual void render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) = 0;

  int threadCount;
  bool enabled = true;
};

// A chain of passes run in order over each tile. It owns its passes; the pool is the editor's.
class MultipassCompositor : public ICompositor {
 public:
  explicit MultipassCompositor(CompositorCreationContext* context);
  // Destroys the passes in order.
  ~MultipassCompositor() override;
  MultipassCompositor(const MultipassCompositor&) = delete;
  MultipassCompositor& operator=(const MultipassCompositor&) = delete;

  // Appends a pass made with createObject and takes ownership. may allocate
  virtual void addPass(CompositorPass* pass);
  // Every pass's resizeBuffers with the same arguments.
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  // Runs the enabled passes over each area, in order, on the pool (no buffers of its own).
  void compositeTile(ImageRef<RGBA> outputImage, std::span<const Box> areas, Mipmap<RGBA>* diffuseMap,
                     Mipmap<RGBA>* materialMap, Mipmap<L16>* depthMap, IProfiler* profiler) override;
  virtual ThreadPool* threadPool();
  MultipassCompositor* asMultipassCompositor() override { return this; }

  ThreadPool* pool;             // not owned
  Vec<CompositorPass*> passes;  // owned, in running order

 protected:
  // The enabled passes over one area on one worker.
  void renderPasses(int threadIndex, const Box& area, CompositorPassBuffers* buffers);
};

}  // namespace zorbel
