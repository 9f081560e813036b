/*
 * Binds the lit compositor's eight passes to row kernels chosen per instruction set, and manages
 * their per-worker memory. kernelsFor and defaultKernels pick a kernel table, and each pass and
 * the compositor hold a pointer to it. Each pass's resizeBuffers sizes its WorkerScratch blocks
 * from the tile size, and its render hands the tile to the matching kernel. PBRCompositor owns one
 * normal, accumulation and curvature image per worker and spreads the tiles over the thread pool.
 * It clips each tile to the sizes of the last resizeBuffers, then either runs the fused kernel or
 * clears the accumulation and runs the passes in order; its setters and setSkybox find a pass by
 * fixed position and check its name before writing.
 */
#include "zorbel/gui/legacypbr.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

#include "zorbel/core/alloc.h"
#include "zorbel/core/thread.h"
#include "zorbel/graphics/mipmap.h"
#include "zorbel/gui/pbrkernels.h"

namespace zorbel {

// Written by tools/bluenoise (void-and-cluster ranks on a 16 x 16 torus); a test regenerates it.
// clang-format off
const uint8_t BLUE_NOISE_16x16[256] = {
    20,  114, 72,  241, 157, 205, 255, 180, 225, 136, 248, 191, 100, 204, 118, 253,
    161, 223, 39,  177, 26,  62,  92,  53,  159, 33,  86,  165, 4,   221, 49,  188,
    80,  143, 201, 106, 228, 128, 172, 1,   103, 212, 57,  236, 149, 75,  132, 32,
    230, 3,   55,  88,  148, 37,  195, 244, 145, 183, 127, 19,  107, 179, 245, 98,
    206, 115, 187, 250, 13,  216, 110, 66,  22,  77,  229, 44,  198, 61,  14,  166,
    69,  139, 23,  173, 73,  163, 47,  235, 123, 203, 94,  169, 138, 215, 122, 40,
    194, 237, 90,  129, 208, 96,  141, 184, 36,  155, 6,   252, 29,  89,  240, 150,
    51,  25,  218, 59,  34,  246, 10,  82,  226, 60,  213, 117, 74,  164, 9,   108,
    79,  176, 102, 192, 153, 116, 200, 168, 130, 101, 146, 181, 50,  209, 186, 227,
    158, 254, 131, 2,   234, 46,  71,  18,  242, 42,  21,  233, 93,  135, 35,  125,
    12,  41,  65,  170, 87,  142, 210, 109, 182, 85,  202, 156, 0,   243, 67,  97,
    189, 211, 112, 220, 190, 27,  249, 160, 56,  222, 124, 64,  113, 196, 171, 224,
    140, 78,  154, 16,  58,  126, 95,  5,   137, 30,  174, 251, 45,  147, 24,  54,
    121, 31,  247, 99,  231, 175, 68,  197, 238, 104, 81,  15,  207, 84,  105, 239,
    199, 167, 52,  193, 144, 38,  219, 151, 48,  185, 217, 162, 133, 232, 178, 8,
    91,  214, 134, 7,   83,  120, 17,  111, 76,  11,  119, 43,  70,  28,  152, 63,
};
// clang-format on

namespace pbr {

// Returns the kernel table for set, or null when the processor lacks it or the build has no
// AVX-512 kernels; SSE2 is returned without a check. A value outside the enum falls out of the
// switch to null.
const Kernels* kernelsFor(PBRInstructionSet set) {
  switch (set) {
    case PBRInstructionSet::sse2:
      return &kernelsSSE2;
    case PBRInstructionSet::avx2:
      // Checks the processor and that the system saves the AVX registers.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") ? &kernelsAVX2 : nullptr;
    case PBRInstructionSet::avx512:
#if ZB_PBR_HAS_AVX512
      // The same for the opmask and 512-bit registers: the library's check of each AVX-512
      // feature also asks the system (XCR0) whether it saves them.
      __builtin_cpu_init();
      // All four feature checks must pass: a processor with F but without BW gets null, and
      // defaultKernels then tries AVX2.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                     __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
                 ? &kernelsAVX512
                 : nullptr;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

const Kernels* defaultKernels() {
  // A function-local static, so the probe runs once on the first call and later calls from any
  // thread read the same pointer. The widest set is tried first, so a processor with AVX-512 never
  // reaches the AVX2 check.
  static const Kernels* const widest = [] {
    for (PBRInstructionSet set : {PBRInstructionSet::avx512, PBRInstructionSet::avx2})
      if (const Kernels* kernels = kernelsFor(set)) return kernels;
    return &kernelsSSE2;
  }();
  return widest;
}

}  // namespace pbr

// ---- WorkerScratch ------------------------------------------------------------------------------

WorkerScratch::~WorkerScratch() { resize(0, 0); }

// Every block is freed before anything is allocated, so contents are never kept across a resize,
// even when the sizes are unchanged. A non-positive count or zero bytes leaves the scratch empty,
// which the destructor relies on.
void WorkerScratch::resize(int newCount, size_t newBytes) {
  for (int i = 0; i < count; ++i) freeAligned(blocks[i], kAlignment);
  freeBytes(blocks);
  blocks = nullptr;
  count = 0;
  bytes = 0;
  if (newCount <= 0 || newBytes == 0) return;
  blocks = allocateArray<uint8_t*>(size_t(newCount));
  for (int i = 0; i < newCount; ++i)
    blocks[i] = static_cast<uint8_t*>(alignedReallocImpl(nullptr, newBytes, kAlignment));
  // count and bytes are set only after the blocks exist; count bounds the loop that frees them on
  // the next resize.
  count = newCount;
  bytes = newBytes;
}

// ---- the passes ---------------------------------------------------------------------------------
// Their renders are the kernels of the instruction set they were given (see pbrkernels_impl.h).

void PassComputeNormal::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  // The block size comes from the scratch layout type built over a null base for the widest tile;
  // only its byte count is read here.
  scratch.resize(threadCount, pbr::LightingScratch(nullptr, areaMaxWidth).bytes);
}
void PassComputeNormal::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  kernels->normal(*this, threadIndex, area, buffers);
}

void PassAmbientOcclusion::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  scratch.resize(threadCount, pbr::OcclusionScratch(nullptr, areaMaxWidth).bytes);
}
void PassAmbientOcclusion::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  kernels->occlusion(*this, threadIndex, area, buffers);
}

void PassObliqueShadowLight::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  // Unlike the other passes, this scratch depends on the tile height as well as its width.
  scratch.resize(threadCount, pbr::ShadowScratch(nullptr, areaMaxWidth, areaMaxHeight).bytes);
}
void PassObliqueShadowLight::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  kernels->oblique(*this, threadIndex, area, buffers);
}

void PassDirectionalLight::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  scratch.resize(threadCount, pbr::LightingScratch(nullptr, areaMaxWidth).bytes);
}
void PassDirectionalLight::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  kernels->directional(*this, threadIndex, area, buffers);
}

PassSpecularLight::PassSpecularLight(int threadCount) : CompositorPass(threadCount) {
  // Worked values: i = 0 (smooth) gives exp(5.5) * 2.24 ≈ 548.1, and i = 255 (rough) gives exp(0)
  // * 2.24 = 2.24, so the exponent falls as the byte rises.
  for (int i = 0; i < 256; ++i) exponentTable[i] = std::exp((1.0f - float(i) / 255.0f) * 5.5f) * 0.8f * 2.8f;
  // The per-worker pointer arrays start zeroed, so freeLines, which opens every resizeBuffers,
  // finds nulls before the first allocation.
  baseLines = allocateZeroedArray<float*>(size_t(threadCount));
  exponentLines = allocateZeroedArray<float*>(size_t(threadCount));
  normLines = allocateZeroedArray<float*>(size_t(threadCount));
}

PassSpecularLight::~PassSpecularLight() {
  // The lines go first, while the arrays that hold their pointers still exist.
  freeLines();
  freeBytes(baseLines);
  freeBytes(exponentLines);
  freeBytes(normLines);
}

void PassSpecularLight::freeLines() {
  for (int t = 0; t < threadCount; ++t) {
    freeAligned(baseLines[t], WorkerScratch::kAlignment);
    freeAligned(exponentLines[t], WorkerScratch::kAlignment);
    freeAligned(normLines[t], WorkerScratch::kAlignment);
    baseLines[t] = exponentLines[t] = normLines[t] = nullptr;
  }
  // A lineWidth of 0 marks that there are no lines until the next resizeBuffers makes them.
  lineWidth = 0;
}

void PassSpecularLight::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  // Old lines are freed even when the width is unchanged, so a resize drops whatever the workers
  // last wrote.
  freeLines();
  scratch.resize(threadCount, pbr::LightingScratch(nullptr, areaMaxWidth).bytes);
  // A non-positive layout width leaves no lines and lineWidth at 0.
  if (width <= 0) return;
  // Padded: a group of pixels stores whole vectors, also past a row narrower than one group.
  const size_t entries = size_t(width) + pbr::kRowPad;
  // Aligned as the scratch blocks: tiles start at multiples of 64 pixels.
  const size_t bytes = checkedArrayBytes(entries, sizeof(float));
  for (int t = 0; t < threadCount; ++t) {
    baseLines[t] = static_cast<float*>(alignedReallocImpl(nullptr, bytes, WorkerScratch::kAlignment));
    exponentLines[t] = static_cast<float*>(alignedReallocImpl(nullptr, bytes, WorkerScratch::kAlignment));
    normLines[t] = static_cast<float*>(alignedReallocImpl(nullptr, bytes, WorkerScratch::kAlignment));
  }
  // Records the layout width the lines were made for.
  lineWidth = width;
}

void PassSpecularLight::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  kernels->specular(*this, threadIndex, area, buffers);
}

PassSkyboxReflections::~PassSkyboxReflections() { freeSkybox(); }

void PassSkyboxReflections::freeSkybox() {
  // Each member is reset after it is freed, so a repeated free and the destructor find an empty
  // skybox.
  destroyObject(skybox);
  skybox = nullptr;
  freeAligned(cells.data, 32);
  cells = SkyCells();
}

void PassSkyboxReflections::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  scratch.resize(threadCount, pbr::SkyScratch(nullptr, areaMaxWidth).bytes);
}

void PassSkyboxReflections::setSkybox(OwnedImage<RGBA>* image) {
  // Runs both halves on the calling thread; prepareSkybox can also run elsewhere and hand its
  // result to installSkybox.
  PreparedSky sky = prepareSkybox(image);
  installSkybox(sky);
}

PassSkyboxReflections::PreparedSky PassSkyboxReflections::prepareSkybox(OwnedImage<RGBA>* image) {
  PreparedSky sky;
  // A null image gives an empty PreparedSky, which installSkybox turns into no skybox.
  if (image == nullptr) return sky;
  // No level to make, or cells beyond 32-bit offsets (a sky of some 20000 x 20000 texels): no
  // skybox.
  const uint64_t cellBytes = uint64_t(image->width) * uint64_t(image->height) * 16;
  // levelStart holds 32-bit offsets, and the cells of the whole pyramid come to about four thirds
  // of level 0's, so cellBytes / 3 * 4 plus slack estimates the total. For example, 4096 x 4096
  // texels make 268,435,456 bytes at level 0 and about 358 million in all, well inside the limit.
  if (image->width <= 0 || image->height <= 0 || cellBytes / 3 * 4 + 4096 > UINT32_MAX) {
    assert(image->width <= 0 || image->height <= 0 || !"skybox too large");
    // The image is owned from the call on, so this early return destroys it.
    destroyObject(image);
    return sky;
  }
  auto* pyramid = createObject<Mipmap<RGBA>>();
  // The image becomes level 0 of the pyramid, which now owns it; the upper levels are box-filtered
  // from it.
  pyramid->size(12, image->width, image->height);
  pyramid->replaceLevel0(image);
  pyramid->generateMipmaps(Mipmap<RGBA>::box);
  sky.pyramid = pyramid;

  SkyCells& cells = sky.cells;
  // levelStart has kMaxLevels entries, so pyramid levels beyond that get no cells.
  cells.count = std::min(pyramid->numLevels(), SkyCells::kMaxLevels);
  size_t total = 0;
  for (int k = 0; k < cells.count; ++k) {
    cells.levelStart[k] = uint32_t(total);
    // Each texel becomes a 16-byte cell of four RGBA values, with the levels packed back to back.
    // Levels of 4 x 4 and 2 x 2 start at offsets 0 and 256.
    total += size_t(pyramid->level(k).width) * size_t(pyramid->level(k).height) * 16;
  }
  // This 32-byte alignment must match the freeAligned(..., 32) calls in freeSkybox and
  // freePreparedSky.
  cells.data = static_cast<uint8_t*>(alignedReallocImpl(nullptr, total, 32));
  for (int k = 0; k < cells.count; ++k) {
    const OwnedImage<RGBA>& level = pyramid->level(k);
    auto* out = reinterpret_cast<RGBA*>(cells.data + cells.levelStart[k]);
    for (int y = 0; y < level.height; ++y) {
      const RGBA* top = level.row(y);
      // The last row and column act as their own neighbours: in a 1 x 1 level, right = min(1, 0) =
      // 0 and the lower row is row 0, so the cell holds the one texel four times.
      const RGBA* bottom = level.row(std::min(y + 1, level.height - 1));
      for (int x = 0; x < level.width; ++x, out += 4) {
        const int right = std::min(x + 1, level.width - 1);
        // Cell order is the texel, then right, lower and lower-right.
        out[0] = top[x];
        out[1] = top[right];
        out[2] = bottom[x];
        out[3] = bottom[right];
      }
    }
  }
  return sky;
}

void PassSkyboxReflections::installSkybox(PreparedSky& sky) {
  // The previous skybox is freed before the new pyramid and cells take its place.
  freeSkybox();
  skybox = sky.pyramid;
  cells = sky.cells;
  // The caller's sky is emptied because ownership has moved here; freeing it afterwards must not
  // reach the installed pyramid or cells.
  sky = PreparedSky();
}

void PassSkyboxReflections::freePreparedSky(PreparedSky& sky) {
  // For a sky that installSkybox never took; it is reset to empty afterwards.
  destroyObject(sky.pyramid);
  freeAligned(sky.cells.data, 32);
  sky = PreparedSky();
}

void PassSkyboxReflections::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  kernels->skybox(*this, threadIndex, area, buffers);
}

void PassEmissiveContribution::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  scratch.resize(threadCount, pbr::EmissiveScratch(nullptr, areaMaxWidth).bytes);
}
void PassEmissiveContribution::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  kernels->emissive(*this, threadIndex, area, buffers);
}

void PassClampAndConvertTo8bit::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  kernels->clamp(*this, threadIndex, area, buffers);
}

// ---- PBRCompositor ------------------------------------------------------------------------------

namespace {
template <class T>
OwnedImage<T>* createImages(int count) {
  // Raw bytes sized with a checked multiply, then each image is built in place because the count
  // is known only at run time; destroyImages undoes both steps.
  auto* images = static_cast<OwnedImage<T>*>(allocateBytes(checkedArrayBytes(size_t(count), sizeof(OwnedImage<T>))));
  for (int i = 0; i < count; ++i) ::new (images + i) OwnedImage<T>();
  return images;
}
template <class T>
void destroyImages(OwnedImage<T>* images, int count) {
  // Destructors run explicitly before the memory is returned, matching the placement new in
  // createImages.
  for (int i = 0; i < count; ++i) images[i].~OwnedImage<T>();
  freeBytes(images);
}
}  // namespace

PBRCompositor::PBRCompositor(CompositorCreationContext* context)
    : MultipassCompositor(context), numWorkers(context->threadPool->numThreads()) {
  normalBuffers = createImages<RGBf>(numWorkers);
  accumBuffers = createImages<RGBAf>(numWorkers);
  curvatureBuffers = createImages<Lf>(numWorkers);
  // This order of addPass must match kChain in fusable and the PassPosition values the setters
  // use.
  addPass(createObject<PassComputeNormal>(numWorkers));
  addPass(createObject<PassAmbientOcclusion>(numWorkers));
  addPass(createObject<PassObliqueShadowLight>(numWorkers));
  addPass(createObject<PassDirectionalLight>(numWorkers));
  addPass(createObject<PassSpecularLight>(numWorkers));
  addPass(createObject<PassSkyboxReflections>(numWorkers));
  addPass(createObject<PassEmissiveContribution>(numWorkers));
  addPass(createObject<PassClampAndConvertTo8bit>(numWorkers));
}

PBRCompositor::~PBRCompositor() {
  destroyImages(normalBuffers, numWorkers);
  destroyImages(accumBuffers, numWorkers);
  destroyImages(curvatureBuffers, numWorkers);
}

void PBRCompositor::resizeBuffers(int width, int height, int newAreaMaxWidth, int newAreaMaxHeight) {
  // The base class's resizeBuffers runs first, then the compositor sizes its own per-worker
  // memory.
  MultipassCompositor::resizeBuffers(width, height, newAreaMaxWidth, newAreaMaxHeight);
  fusedScratch.resize(numWorkers, pbr::FusedScratch(nullptr, newAreaMaxWidth).bytes);
  for (int t = 0; t < numWorkers; ++t) {
    normalBuffers[t].size(newAreaMaxWidth, newAreaMaxHeight);
    accumBuffers[t].size(newAreaMaxWidth, newAreaMaxHeight, 0, 0, 16);
    curvatureBuffers[t].size(newAreaMaxWidth, newAreaMaxHeight);
  }
  // Kept for compositeOneTile, which clips each tile to them; until the first resizeBuffers they
  // are 0, so a tile's width clips to 0.
  layoutWidth = width;
  layoutHeight = height;
  areaMaxWidth = newAreaMaxWidth;
  areaMaxHeight = newAreaMaxHeight;
}

void PBRCompositor::compositeTile(ImageRef<RGBA> outputImage, std::span<const Box> areas, Mipmap<RGBA>* diffuseMap,
                                  Mipmap<RGBA>* materialMap, Mipmap<L16>* depthMap, IProfiler* profiler) {
  // buffers lives in this frame and the lambda captures it by reference, so every tile's work must
  // end before compositeTile returns.
  CompositorPassBuffers buffers;
  buffers.outputImage = &outputImage;
  buffers.diffuseMap = diffuseMap;
  buffers.materialMap = materialMap;
  buffers.depthMap = depthMap;
  // Each per-worker array holds numWorkers images, and a kernel picks its image by threadIndex.
  buffers.numNormalBuffers = numWorkers;
  buffers.normalBuffers = normalBuffers;
  buffers.numAccumBuffers = numWorkers;
  buffers.accumBuffers = accumBuffers;
  buffers.numCurvatureBuffers = numWorkers;
  buffers.curvatureBuffers = curvatureBuffers;
  pool->parallelFor(int(areas.size()),
                    [&](int i, int threadIndex) { compositeOneTile(threadIndex, areas[i], &buffers); });
}

void PBRCompositor::compositeOneTile(int threadIndex, const Box& requested, CompositorPassBuffers* buffers) {
  // Every per-worker buffer holds one tile of the size given to resizeBuffers, and the specular
  // lines span the layout: anything beyond would write past them.
  assert(requested.width() <= areaMaxWidth && requested.height() <= areaMaxHeight && requested.minX >= 0 &&
         requested.minY >= 0 && requested.maxX <= layoutWidth && requested.maxY <= layoutHeight);
  // Release builds clip instead. A tile from x -5 to 300, with areaMaxWidth 256 and layoutWidth
  // 1000, gives minX 0 and maxX = min(300, 0 + 256, 1000) = 256; the limit uses the already
  // clamped minX.
  Box area = requested;
  area.minX = std::max(area.minX, 0);
  area.minY = std::max(area.minY, 0);
  area.maxX = std::min({area.maxX, area.minX + areaMaxWidth, layoutWidth});
  area.maxY = std::min({area.maxY, area.minY + areaMaxHeight, layoutHeight});
  // A tile wholly outside the layout, or any tile before the first resizeBuffers, ends here.
  if (area.empty()) return;

  if (fusable()) {
    // The fused path keeps its sums out of the accumulation image, so that image is not cleared on
    // this path.
    kernels->fused(*this, threadIndex, area, buffers);
    return;
  }
  OwnedImage<RGBAf>& accum = accumBuffers[threadIndex];
  // Only the tile's own width is cleared in each row, and all-zero bytes read as 0.0f; the passes
  // then add into it.
  for (int y = 0; y < area.height(); ++y) std::memset(accum.row(y), 0, size_t(area.width()) * sizeof(RGBAf));
  renderPasses(threadIndex, area, buffers);
}

// Checked for every tile: any disabled, extra, missing or reordered pass sends tiles down the
// per-pass path.
bool PBRCompositor::fusable() const {
  static constexpr const char* kChain[] = {PassComputeNormal::kName,        PassAmbientOcclusion::kName,
                                           PassObliqueShadowLight::kName,   PassDirectionalLight::kName,
                                           PassSpecularLight::kName,        PassSkyboxReflections::kName,
                                           PassEmissiveContribution::kName, PassClampAndConvertTo8bit::kName};
  if (passes.size() != std::size(kChain)) return false;
  for (size_t i = 0; i < std::size(kChain); ++i)
    if (!passes[i]->enabled || std::strcmp(passes[i]->name(), kChain[i]) != 0) return false;
  return true;
}

bool PBRCompositor::useInstructionSet(PBRInstructionSet set) {
  const pbr::Kernels* chosen = pbr::kernelsFor(set);
  // On failure neither the compositor nor any pass changes.
  if (chosen == nullptr) return false;
  kernels = chosen;
  for (CompositorPass* pass : passes) {
    // typed is always null and only carries the pass type; the pass's name must equal that type's
    // kName before the cast. A pass whose name matches none of the eight keeps its kernels.
    auto use = [&](auto* typed) {
      if (std::strcmp(pass->name(), std::remove_pointer_t<decltype(typed)>::kName) == 0)
        static_cast<decltype(typed)>(pass)->kernels = chosen;
    };
    use(static_cast<PassComputeNormal*>(nullptr));
    use(static_cast<PassAmbientOcclusion*>(nullptr));
    use(static_cast<PassObliqueShadowLight*>(nullptr));
    use(static_cast<PassDirectionalLight*>(nullptr));
    use(static_cast<PassSpecularLight*>(nullptr));
    use(static_cast<PassSkyboxReflections*>(nullptr));
    use(static_cast<PassEmissiveContribution*>(nullptr));
    use(static_cast<PassClampAndConvertTo8bit*>(nullptr));
  }
  return true;
}

template <class P>
P* PBRCompositor::passAt(int position) {
  // Both the position and the name are checked, because the static_cast below trusts them.
  if (position >= int(passes.size()) || std::strcmp(passes[position]->name(), P::kName) != 0) {
    assert(!"a compositor setter found a pass of another type at its position");
    return nullptr;
  }
  return static_cast<P*>(passes[position]);
}

void PBRCompositor::light1Color(float r, float g, float b) {
  // A setter whose pass is missing or misplaced writes nothing.
  if (auto* pass = passAt<PassObliqueShadowLight>(kObliquePass)) pass->lightColor = {r, g, b};
}
void PBRCompositor::light2Dir(float x, float y, float z) {
  if (auto* pass = passAt<PassDirectionalLight>(kDirectionalPass)) pass->lightDir = {x, y, z};
}
void PBRCompositor::light2Color(float r, float g, float b) {
  if (auto* pass = passAt<PassDirectionalLight>(kDirectionalPass)) pass->lightColor = {r, g, b};
}
void PBRCompositor::light3Dir(float x, float y, float z) {
  if (auto* pass = passAt<PassSpecularLight>(kSpecularPass)) pass->lightDir = {x, y, z};
}
void PBRCompositor::light3Color(float r, float g, float b) {
  if (auto* pass = passAt<PassSpecularLight>(kSpecularPass)) pass->lightColor = {r, g, b};
}
void PBRCompositor::skyboxAmount(float amount) {
  if (auto* pass = passAt<PassSkyboxReflections>(kSkyboxPass)) pass->amount = amount;
}
void PBRCompositor::ambientLight(float amount) {
  if (auto* pass = passAt<PassAmbientOcclusion>(kAmbientOcclusionPass)) pass->amount = amount;
}
void PBRCompositor::tonemapThreshold(float threshold) {
  if (auto* pass = passAt<PassClampAndConvertTo8bit>(kClampPass)) pass->threshold = threshold;
}
void PBRCompositor::tonemapRatio(float ratio) {
  if (auto* pass = passAt<PassClampAndConvertTo8bit>(kClampPass)) pass->ratio = ratio;
}

void PBRCompositor::setSkybox(OwnedImage<RGBA>* image) {
  // When the pass is absent the image is destroyed, so every call takes ownership of it.
  if (auto* pass = passAt<PassSkyboxReflections>(kSkyboxPass)) {
    pass->setSkybox(image);
  } else {
    destroyObject(image);
  }
}

}  // namespace zorbel
