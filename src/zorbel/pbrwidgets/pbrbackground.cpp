#include "zorbel/pbrwidgets/pbrbackground.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "zorbel/core/thread.h"
#include "zorbel/gui/legacypbr.h"

namespace zorbel {

const PBRBackgroundRoutines pbrBackgroundLibraryRoutines = {
    loadImageSeparateAlpha, loadImageWithFilledAlpha, loadOwnedImageRGBA,      loadOwnedImageDepth,
    stbir_resize_uint8,     stbir_resize_uint16,      stbir_resize_uint8_rows, stbir_resize_uint16_rows,
};

namespace {

template <class T>
bool hasSize(const OwnedImage<T>& image, int width, int height) {
  return image.width == width && image.height == height;
}

// The rows of `area` (clipped to both images) from `from` to the same place in `to`.
template <class T>
void copyArea(const OwnedImage<T>& from, ImageRef<T> to, Box area) {
  const int32_t minX = std::max(area.minX, 0), minY = std::max(area.minY, 0);
  const int32_t maxX = std::min({area.maxX, from.width, to.w}), maxY = std::min({area.maxY, from.height, to.h});
  if (minX >= maxX || minY >= maxY) return;
  for (int32_t y = minY; y < maxY; ++y)
    std::memcpy(to.row(y) + minX, from.row(y) + minX, size_t(maxX - minX) * sizeof(T));
}

// A new image of width x height holding `source` resampled (or copied, at its own size); null
// when the resampler failed. The scratch record lives for this one resize: the three maps are
// resampled at once, and a record serves one resize at a time.
template <class T, class Resize>
Owned<OwnedImage<T>> resampled(const OwnedImage<T>& source, int width, int height, Resize resize) {
  auto result = makeOwned<OwnedImage<T>>();
  result->size(width, height);
  if (hasSize(source, width, height)) {
    for (int32_t y = 0; y < height; ++y) std::memcpy(result->row(y), source.row(y), size_t(width) * sizeof(T));
    return result;
  }
  ImageResizer scratch;
  if (resize(source, *result, &scratch) == 0) return nullptr;
  return result;
}

}  // namespace

PBRBackgroundGUI::PBRBackgroundGUI(const SizeConstraints& constraints, const PBRBackgroundAssets& pictures,
                                   Decoding decoding)
    : GUIGraphics(constraints, backgroundRootFlags),
      assets(pictures),
      resizedDiffuse(makeOwned<OwnedImage<RGBA>>()),
      resizedMaterial(makeOwned<OwnedImage<RGBA>>()),
      resizedDepth(makeOwned<OwnedImage<L16>>()) {
  if (decoding == Decoding::atFirstDraw || threadPool == nullptr) {
    loadSkybox(assets.skybox);
    return;
  }
  // The window will most likely open at the layout's present size (the default one).
  ahead.owner = this;
  ahead.width = layoutWidth;
  ahead.height = layoutHeight;
  ahead.pending = true;
  threadPool->parallelForAsync(DecodingAhead::kJobs, ahead);
}

PBRBackgroundGUI::~PBRBackgroundGUI() {
  closeUI();  // the window's threads draw the background until then
  if (ahead.pending) {
    threadPool->waitForCompletion();
    ahead.pending = false;
  }
  PassSkyboxReflections::freePreparedSky(ahead.sky);
  freeBackgroundImages();
}

void PBRBackgroundGUI::DecodingAhead::operator()(int index, int) {
  if (claimed[index].exchange(true, std::memory_order_acq_rel)) return;
  if (index == 1) {
    sky = PassSkyboxReflections::prepareSkybox(owner->routines->loadRGBA(owner->assets.skybox).release());
  } else {
    const int map = index == 0 ? 0 : index == 2 ? 2 : 1;  // diffuse, depth, material
    const Maps full{&diffuse, &material, &depth};
    owner->loadOneImage(map, owner->assets, full);
    Bands& b = bands[map];
    auto prepare = [&](auto& decoded, auto& resized) {
      if (width <= 0 || height <= 0) return;
      resized = makeOwned<std::remove_cvref_t<decltype(*decoded)>>();
      resized->size(width, height);
      if (hasSize(*decoded, width, height)) {
        // At the stored size: the rows are copied.
        for (int32_t y = 0; y < height; ++y)
          std::memcpy(resized->row(y), decoded->row(y), size_t(width) * sizeof(*decoded->row(y)));
      } else {
        b.count = (height + kBandRows - 1) / kBandRows;
      }
    };
    if (map == 0) prepare(diffuse, resizedDiffuse);
    if (map == 1) prepare(material, resizedMaterial);
    if (map == 2) prepare(depth, resizedDepth);
    b.ready.store(true, std::memory_order_release);
  }
  // What is ready now, this map's bands among them; a job never waits for the others (a worker
  // waiting here could hold up a job no worker has taken yet).
  resampleBands(records[index]);
}

bool PBRBackgroundGUI::DecodingAhead::resampleBands(ImageResizer& record) {
  bool any = false;
  for (int map = 0; map < 3; ++map) {
    Bands& b = bands[map];
    if (!b.ready.load(std::memory_order_acquire)) continue;
    for (int band = b.next.fetch_add(1, std::memory_order_relaxed); band < b.count;
         band = b.next.fetch_add(1, std::memory_order_relaxed)) {
      any = true;
      const int first = band * kBandRows, end = std::min(height, first + kBandRows);
      const PBRBackgroundRoutines& r = *owner->routines;
      int ok = 0;
      auto rows8 = [&](const OwnedImage<RGBA>& from, OwnedImage<RGBA>& to, int filter) {
        return r.resizeRows8(reinterpret_cast<const uint8_t*>(from.pixels), from.width, from.height, from.pitchBytes,
                             reinterpret_cast<uint8_t*>(to.pixels), to.width, to.height, to.pitchBytes, 4, filter,
                             first, end, &record);
      };
      if (map == 0) ok = rows8(*diffuse, *resizedDiffuse, diffuseFilter);
      if (map == 1) ok = rows8(*material, *resizedMaterial, materialFilter);
      if (map == 2) {
        ok = r.resizeRows16(reinterpret_cast<const uint16_t*>(depth->pixels), depth->width, depth->height,
                            depth->pitchBytes, reinterpret_cast<uint16_t*>(resizedDepth->pixels), resizedDepth->width,
                            resizedDepth->height, resizedDepth->pitchBytes, 1, depthFilter, first, end, &record);
      }
      if (ok == 0) b.failed.store(true, std::memory_order_relaxed);
    }
  }
  return any;
}

bool PBRBackgroundGUI::DecodingAhead::allBandsClaimed() const {
  for (const Bands& b : bands) {
    if (!b.ready.load(std::memory_order_acquire) || b.next.load(std::memory_order_relaxed) < b.count) return false;
  }
  return true;
}

void PBRBackgroundGUI::DecodingAhead::resampleUntilAllClaimed(ImageResizer& record) {
  while (!allBandsClaimed()) {
    // Nothing to take while the maps left are being decoded: look again in a moment.
    if (!resampleBands(record)) sleepMicroseconds(200);
  }
}

void PBRBackgroundGUI::takeDecodedAhead() {
  if (!ahead.pending) return;
  // The jobs no worker has started yet run here, while the workers finish theirs; then this
  // thread resamples bands with them until none is left.
  for (int index = 0; index < DecodingAhead::kJobs; ++index) ahead(index, 0);
  ahead.resampleUntilAllClaimed(ahead.records[DecodingAhead::kJobs]);
  threadPool->waitForCompletion();
  ahead.pending = false;
  // A map whose resample failed keeps its previous resized image (and is resampled again).
  if (ahead.bands[0].failed.load(std::memory_order_relaxed)) ahead.resizedDiffuse.reset();
  if (ahead.bands[1].failed.load(std::memory_order_relaxed)) ahead.resizedMaterial.reset();
  if (ahead.bands[2].failed.load(std::memory_order_relaxed)) ahead.resizedDepth.reset();
  // The resamples' working memory is not needed any more.
  for (ImageResizer& record : ahead.records) {
    freeBytes(record.scratch);
    record.scratch = nullptr;
    record.scratchBytes = 0;
  }
  MultipassCompositor* chain = compositor != nullptr ? compositor->asMultipassCompositor() : nullptr;
  if (chain != nullptr) {
    for (CompositorPass* pass : chain->passes) {
      if (std::strcmp(pass->name(), PassSkyboxReflections::kName) != 0) continue;
      auto* skyPass = static_cast<PassSkyboxReflections*>(pass);
      if (ahead.sky.pyramid != nullptr) {
        skyPass->installSkybox(ahead.sky);
      } else {
        skyPass->setSkybox(routines->loadRGBA(assets.skybox).release());  // a second pass
      }
    }
  }
  PassSkyboxReflections::freePreparedSky(ahead.sky);
  if (ahead.resizedDiffuse) resizedDiffuse = std::move(ahead.resizedDiffuse);
  if (ahead.resizedMaterial) resizedMaterial = std::move(ahead.resizedMaterial);
  if (ahead.resizedDepth) resizedDepth = std::move(ahead.resizedDepth);
  backgroundDiffuse = std::move(ahead.diffuse);
  backgroundMaterial = std::move(ahead.material);
  backgroundDepth = std::move(ahead.depth);
  // Kept only when the root has another size by now (or a resample failed): the rebuild then
  // resamples them without decoding again.
  const Box box = position();
  if (hasSize(*resizedDiffuse, box.width(), box.height()) && hasSize(*resizedMaterial, box.width(), box.height()) &&
      hasSize(*resizedDepth, box.width(), box.height())) {
    freeBackgroundImages();
  }
}

void PBRBackgroundGUI::doDraw(WindowPixelFormat format) {
  takeDecodedAhead();
  GUIGraphics::doDraw(format);
}

void PBRBackgroundGUI::loadSkybox(std::span<const uint8_t> sky) {
  MultipassCompositor* chain = compositor != nullptr ? compositor->asMultipassCompositor() : nullptr;
  if (chain == nullptr) return;
  for (CompositorPass* pass : chain->passes) {
    if (std::strcmp(pass->name(), PassSkyboxReflections::kName) != 0) continue;
    static_cast<PassSkyboxReflections*>(pass)->setSkybox(routines->loadRGBA(sky).release());
  }
}

void PBRBackgroundGUI::loadOneImage(int index, const PBRBackgroundAssets& pictures, const Maps& into) const {
  switch (index) {
    case 0:
      *into.diffuse = pictures.emissive.empty() ? routines->loadFilledAlpha(pictures.diffuse, 0)
                                                : routines->loadSeparateAlpha(pictures.diffuse, pictures.emissive);
      break;
    case 1:
      *into.material = routines->loadRGBA(pictures.material);
      break;
    case 2:
      *into.depth = routines->loadDepth(pictures.depth);
      break;
  }
}

void PBRBackgroundGUI::loadBackgroundImages(std::span<const uint8_t> diffuse, std::span<const uint8_t> emissive,
                                            std::span<const uint8_t> material, std::span<const uint8_t> depth,
                                            ThreadPool* pool) {
  const PBRBackgroundAssets pictures{diffuse, emissive, material, depth, {}};
  const Maps into = fullMaps();
  if (pool != nullptr) {
    pool->parallelFor(3, [&](int index, int) { loadOneImage(index, pictures, into); });
  } else {
    for (int index = 0; index < 3; ++index) loadOneImage(index, pictures, into);
  }
}

void PBRBackgroundGUI::freeBackgroundImages() {
  backgroundDiffuse.reset();
  backgroundMaterial.reset();
  backgroundDepth.reset();
}

void PBRBackgroundGUI::resizeOneImage(int index, int width, int height, const Maps& from, const Maps& into) const {
  auto rgba8 = [&](int filter) {
    return [this, filter](const OwnedImage<RGBA>& from, OwnedImage<RGBA>& to, ImageResizer* scratch) {
      return routines->resize8(reinterpret_cast<const uint8_t*>(from.pixels), from.width, from.height, from.pitchBytes,
                               reinterpret_cast<uint8_t*>(to.pixels), to.width, to.height, to.pitchBytes, 4, filter,
                               scratch);
    };
  };
  switch (index) {
    case 0:
      if (auto image = resampled(**from.diffuse, width, height, rgba8(diffuseFilter))) *into.diffuse = std::move(image);
      break;
    case 1:
      if (auto image = resampled(**from.material, width, height, rgba8(materialFilter)))
        *into.material = std::move(image);
      break;
    case 2: {
      auto grey16 = [this](const OwnedImage<L16>& from, OwnedImage<L16>& to, ImageResizer* scratch) {
        return routines->resize16(reinterpret_cast<const uint16_t*>(from.pixels), from.width, from.height,
                                  from.pitchBytes, reinterpret_cast<uint16_t*>(to.pixels), to.width, to.height,
                                  to.pitchBytes, 1, depthFilter, scratch);
      };
      if (auto image = resampled(**from.depth, width, height, grey16)) *into.depth = std::move(image);
      break;
    }
  }
}

void PBRBackgroundGUI::rebuild(int width, int height) {
  // Each map decoded (unless the decoding ahead left it) and resampled in one work item: the
  // three take different times, and none waits for the others.
  const Maps full = fullMaps(), resized = resizedMaps();
  const bool decoded[3] = {backgroundDiffuse != nullptr, backgroundMaterial != nullptr, backgroundDepth != nullptr};
  threadPool->parallelFor(3, [&](int index, int) {
    if (!decoded[index]) loadOneImage(index, assets, full);
    resizeOneImage(index, width, height, full, resized);
  });
  freeBackgroundImages();
}

bool PBRBackgroundGUI::rebuildIfResized(int width, int height) {
  takeDecodedAhead();  // a draw into other maps, outside a frame
  // All three: a map whose resample failed keeps its old size, and the next draw tries again.
  const bool rebuilt = !hasSize(*resizedDiffuse, width, height) || !hasSize(*resizedMaterial, width, height) ||
                       !hasSize(*resizedDepth, width, height);
  if (rebuilt) rebuild(width, height);
  return rebuilt;
}

bool PBRBackgroundGUI::preparePBRBands(std::span<const Box> dirtyRects, Vec<Box>& areas) {
  const Box box = position();
  const int width = box.width(), height = box.height();
  // Not laid out, or maps not sized yet: onDrawPBR's way.
  if (width <= 0 || height <= 0 || diffuseMap.numLevels() == 0 || depthMap.numLevels() == 0 ||
      materialMap.numLevels() == 0) {
    return false;
  }
  const bool rebuilt = rebuildIfResized(width, height);
  areasNotHoldingRootDrawing(dirtyRects, restoreAreas);
  areas.clearKeepingCapacity();
  for (const Box& area : rebuilt ? dirtyRects : restoreAreas.view()) areas.append(area.intersection(box));
  return true;
}

void PBRBackgroundGUI::drawPBRBand(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                                   const Box& band) {
  copyArea(*resizedDiffuse, diffuseMap, band);
  copyArea(*resizedDepth, depthMap, band);
  copyArea(*resizedMaterial, materialMap, band);
}

void PBRBackgroundGUI::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                                 std::span<const Box> dirtyRects) {
  const Box box = position();
  const int width = box.width(), height = box.height();
  if (width <= 0 || height <= 0) return;  // not laid out, or minimised: nothing to resample to
  const bool rebuilt = rebuildIfResized(width, height);
  // The editor's own maps still hold the background wherever no element drew since it was last
  // copied there: only the rest is copied again (everything after a rebuild, or into other maps).
  const bool intoOwnMaps = this->diffuseMap.numLevels() > 0 && this->depthMap.numLevels() > 0 &&
                           this->materialMap.numLevels() > 0 &&
                           diffuseMap.pixels == this->diffuseMap.level(0).pixels &&
                           depthMap.pixels == this->depthMap.level(0).pixels &&
                           materialMap.pixels == this->materialMap.level(0).pixels;
  if (intoOwnMaps) areasNotHoldingRootDrawing(dirtyRects, restoreAreas);
  const std::span<const Box> areas = intoOwnMaps && !rebuilt ? restoreAreas.view() : dirtyRects;
  // The root is drawn in a PBR batch of its own (on the window thread): a large area's rows go
  // to the pool.
  forEachRowBand(threadPool.get(), areas,
                 [&](const Box& area) { drawPBRBand(diffuseMap, depthMap, materialMap, area); });
}

}  // namespace zorbel
