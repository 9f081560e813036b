// zorbel.gui.legacypbr: the lit compositor of the editor and its eight passes.
//
// Maps (drawn by the elements and widgets):
//  - diffuse (RGBA): base colour in r, g, b, emissive amount in a; levels 1 and up hold the
//    emissive light (premultiplied, alpha-coverage box into level 1, cubic above).
//  - depth (L16): height, larger is higher. Level 0 has a border of one pixel left, top and
//    bottom and two on the right, refreshed from the edge pixels; the normal pass reads one
//    pixel around each tile pixel, so tiles at the layout's edges read that border.
//  - material (RGBA): r roughness (0 smooth .. 255 rough), g skybox reflection amount (at 255
//    it also halves the highlight), b highlight amount; a is not read.
//
// Per tile, on one worker, the passes add light into that worker's float accumulation image
// (cleared first) and the last pass turns it into 8-bit output:
//   0 PassComputeNormal          normal and curvature of the depth map
//   1 PassAmbientOcclusion       diffuse x occlusion (depth against its blurred surroundings)
//   2 PassObliqueShadowLight     light from above, shadowed along both upward diagonals
//   3 PassDirectionalLight       half-Lambert with a roughness-dependent wrap
//   4 PassSpecularLight          Blinn highlight, exponent from roughness, lowered on curves
//   5 PassSkyboxReflections      environment reflection, blurred by roughness and curvature
//   6 PassEmissiveContribution   glow from the diffuse levels 1 to 5
//   7 PassClampAndConvertTo8bit  soft clip with luminance spill, alpha 255
// A disabled clamp pass leaves the output unwritten.
//
// Each lighting pass works a tile row at a time: it computes its per-pixel factor for the row
// (four pixels per SSE step), then adds factor x colour x diffuse into the accumulation image.
// When the chain is exactly these eight passes, all enabled (the editor's case), a tile takes a
// fused path: the same row kernels, but one loop adds the contributions in pass order and
// converts, with no round trip through the accumulation, normal and curvature images. Both paths
// give the same bytes.
//
// The row kernels exist for SSE2 (four pixels per step), AVX2 (eight) and AVX-512 (sixteen),
// the widest the processor runs chosen at run time; all give the same bytes. Square roots use
// the reciprocal-square-root estimate (about 12 bits) and the highlight power a polynomial
// exp(e ln b); the shadow rays sum in 16-bit fixed point and the sky is sampled with 14-bit
// fixed-point trilinear weights. Results differ from exact arithmetic by a small fraction of an
// output step.
#pragma once

#include <cstdint>

#include "zorbel/gui/compositor.h"

namespace zorbel {

// The instruction sets the passes' kernels are built for.
enum class PBRInstructionSet : int32_t {
  sse2 = 0,    // every x86-64 processor
  avx2 = 1,    // used when the processor and the system have it
  avx512 = 2,  // F, DQ, BW and VL; the same, outside Windows
};

namespace pbr {
struct Kernels;
// The widest kernels this processor runs. [any thread]
const Kernels* defaultKernels();
}  // namespace pbr

// A light direction (it needs not be normalised; the defaults are).
struct LightDirection {
  float x, y, z;
};

// 16 x 16 blue-noise dither ranks, indexed [(x mod 16) * 16 + (y mod 16)]: each byte 0..255
// once, mean 127.5. Made by tools/bluenoise.
extern const uint8_t BLUE_NOISE_16x16[256];

// Per-worker scratch blocks of a pass, sized in resizeBuffers; aligned to a cache line, which
// is also the widest vector the kernels load.
class WorkerScratch {
 public:
  static constexpr size_t kAlignment = 64;

  WorkerScratch() = default;
  ~WorkerScratch();
  WorkerScratch(const WorkerScratch&) = delete;
  WorkerScratch& operator=(const WorkerScratch&) = delete;

  // count blocks of bytes each; 0 bytes frees them. may allocate
  void resize(int count, size_t bytes);
  uint8_t* block(int threadIndex) const { return blocks[threadIndex]; }
  size_t bytesPerBlock() const { return bytes; }

 private:
  uint8_t** blocks = nullptr;
  int count = 0;
  size_t bytes = 0;
};

class PassComputeNormal final : public CompositorPass {
 public:
  static constexpr const char* kName = "PassComputeNormal";
  using CompositorPass::CompositorPass;
  const char* name() const override { return kName; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) override;

  const pbr::Kernels* kernels = pbr::defaultKernels();
  WorkerScratch scratch;  // one row of normals and curvature, a plane per component
};

class PassAmbientOcclusion final : public CompositorPass {
 public:
  static constexpr const char* kName = "PassAmbientOcclusion";
  using CompositorPass::CompositorPass;
  const char* name() const override { return kName; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) override;

  float amount = 0.08125f;
  const pbr::Kernels* kernels = pbr::defaultKernels();
  WorkerScratch scratch;  // sampling taps and the filtered rows of depth levels 1 to 4
};

class PassObliqueShadowLight final : public CompositorPass {
 public:
  static constexpr const char* kName = "PassObliqueShadowLight";
  using CompositorPass::CompositorPass;
  const char* name() const override { return kName; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) override;

  RGBf lightColor = {0.325f, 0.325f, 0.325f};
  const pbr::Kernels* kernels = pbr::defaultKernels();
  WorkerScratch scratch;  // the depth rows the shadow rays cross, widened by their reach
};

class PassDirectionalLight final : public CompositorPass {
 public:
  static constexpr const char* kName = "PassDirectionalLight";
  using CompositorPass::CompositorPass;
  const char* name() const override { return kName; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) override;

  LightDirection lightDir = {0.0f, 0.9950372f, 0.09950372f};
  RGBf lightColor = {0.481f, 0.481f, 0.481f};
  const pbr::Kernels* kernels = pbr::defaultKernels();
  WorkerScratch scratch;  // a row of normals (from the normal image) and of factors
};

class PassSpecularLight final : public CompositorPass {
 public:
  static constexpr const char* kName = "PassSpecularLight";
  // Builds exponentTable: entry i = exp((1 - i / 255) * 5.5) * 0.8 * 2.8.
  explicit PassSpecularLight(int threadCount);
  ~PassSpecularLight() override;
  const char* name() const override { return kName; }
  // Gives each worker three line buffers of `width` floats (none when width is 0), padded by
  // three so that the last group of four pixels stores whole vectors, and a row scratch.
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) override;

  LightDirection lightDir = {0.0f, 0.9950372f, 0.09950372f};
  RGBf lightColor = {0.26f, 0.26f, 0.26f};
  float exponentTable[256];
  // Per worker, indexed by layout x: the power's base, its exponent and the normalisation.
  float** baseLines = nullptr;
  float** exponentLines = nullptr;
  float** normLines = nullptr;
  int lineWidth = 0;
  const pbr::Kernels* kernels = pbr::defaultKernels();
  WorkerScratch scratch;  // a row of normals (from the normal image) and of factors

 private:
  void freeLines();
};

class PassSkyboxReflections final : public CompositorPass {
 public:
  static constexpr const char* kName = "PassSkyboxReflections";
  using CompositorPass::CompositorPass;
  ~PassSkyboxReflections() override;
  const char* name() const override { return kName; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) override;
  // Takes ownership of image (made with createObject; null for none) as level 0 of a new
  // skybox pyramid of at most 13 levels, box-filtered; the previous skybox is destroyed. An
  // image with no pixels leaves no skybox. [window thread], outside a frame. may allocate
  void setSkybox(OwnedImage<RGBA>* image);

  // A skybox made ready away from the window thread (its pyramid and cells), for installSkybox.
  struct PreparedSky;
  // Builds from image (taken over, as by setSkybox; null for none) what setSkybox would install.
  // Touches no pass. [any thread] may allocate
  static PreparedSky prepareSkybox(OwnedImage<RGBA>* image);
  // Installs a prepared sky (emptied), destroying the previous skybox. [window thread], outside a
  // frame
  void installSkybox(PreparedSky& sky);
  // Frees a prepared sky that will not be installed. [any thread]
  static void freePreparedSky(PreparedSky& sky);

  // The skybox pyramid laid out for bilinear sampling: texel (x, y) of each level as a cell of
  // 16 bytes holding it and its right, lower and lower-right neighbours (the edge texels
  // repeated past the last column and row), so that one load fetches the four texels a sample
  // weighs. About 5.3 times the bytes of level 0; made with the pyramid.
  struct SkyCells {
    static constexpr int kMaxLevels = 16;
    uint8_t* data = nullptr;                // owned, 32-byte aligned
    uint32_t levelStart[kMaxLevels] = {};  // byte offset of each level's first cell
    int count = 0;
  };
  struct PreparedSky {
    Mipmap<RGBA>* pyramid = nullptr;  // owned
    SkyCells cells;                   // owned data
  };

  float amount = 0.52f;
  Mipmap<RGBA>* skybox = nullptr;  // owned; none until setSkybox
  SkyCells cells;                  // of `skybox`
  const pbr::Kernels* kernels = pbr::defaultKernels();
  WorkerScratch scratch;  // a row of normals (from the normal image), samples and factors

 private:
  void freeSkybox();
};

class PassEmissiveContribution final : public CompositorPass {
 public:
  static constexpr const char* kName = "PassEmissiveContribution";
  using CompositorPass::CompositorPass;
  const char* name() const override { return kName; }
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  void render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) override;

  const pbr::Kernels* kernels = pbr::defaultKernels();
  WorkerScratch scratch;  // sampling taps and the filtered rows of diffuse levels 1 to 5
};

class PassClampAndConvertTo8bit final : public CompositorPass {
 public:
  static constexpr const char* kName = "PassClampAndConvertTo8bit";
  using CompositorPass::CompositorPass;
  const char* name() const override { return kName; }
  void render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) override;

  float threshold = 1.0f;
  float ratio = 0.3f;
  const pbr::Kernels* kernels = pbr::defaultKernels();
};

// The editor's compositor: the eight passes above, with one normal, accumulation and curvature
// image per pool worker. Setters and setSkybox: [window thread], outside a frame (the editor
// calls them while it is built).
class PBRCompositor : public MultipassCompositor {
 public:
  // Positions of the passes the setters reach.
  enum PassPosition : int {
    kNormalPass = 0,
    kAmbientOcclusionPass = 1,
    kObliquePass = 2,
    kDirectionalPass = 3,
    kSpecularPass = 4,
    kSkyboxPass = 5,
    kEmissivePass = 6,
    kClampPass = 7,
  };

  // Makes the eight passes with their defaults. may allocate
  explicit PBRCompositor(CompositorCreationContext* context);
  ~PBRCompositor() override;

  // The passes' buffers, then each worker's normal (RGBf), accumulation (RGBAf, 16-byte
  // aligned rows) and curvature (Lf) image of areaMaxWidth x areaMaxHeight. may allocate
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override;
  // The tiles over the pool (a single tile on the calling thread as worker 0). Allocates
  // nothing. A tile larger than the size given to resizeBuffers is a caller error: asserted,
  // and clipped to that size in release builds.
  void compositeTile(ImageRef<RGBA> outputImage, std::span<const Box> areas, Mipmap<RGBA>* diffuseMap,
                     Mipmap<RGBA>* materialMap, Mipmap<L16>* depthMap, IProfiler* profiler) override;

  // Each setter writes the field of the pass at its position; when that pass is of another
  // type (someone rearranged `passes`) the call is ignored (asserted in debug builds).
  virtual void light1Color(float r, float g, float b);  // oblique light colour
  virtual void light2Dir(float x, float y, float z);    // directional light
  virtual void light2Color(float r, float g, float b);
  virtual void light3Dir(float x, float y, float z);  // specular light
  virtual void light3Color(float r, float g, float b);
  virtual void skyboxAmount(float amount);
  virtual void ambientLight(float amount);  // ambient occlusion pass amount
  virtual void tonemapThreshold(float threshold);
  virtual void tonemapRatio(float ratio);

  // Runs this compositor and its passes on the kernels of `set` (the widest the processor has
  // is the default). Returns false, changing nothing, when the processor lacks it. Both give
  // the same bytes; tests compare them. Outside a frame.
  bool useInstructionSet(PBRInstructionSet set);

  // The skybox pass's setSkybox. Ignored (image destroyed) when the skybox pass is not at its
  // position. may allocate
  void setSkybox(OwnedImage<RGBA>* image);

  int numWorkers;
  OwnedImage<RGBf>* normalBuffers = nullptr;
  OwnedImage<RGBAf>* accumBuffers = nullptr;
  OwnedImage<Lf>* curvatureBuffers = nullptr;
  const pbr::Kernels* kernels = pbr::defaultKernels();
  WorkerScratch fusedScratch;  // per worker: a row of normals and of every pass's factors
  // The sizes of the last resizeBuffers: tiles are clipped to them.
  int layoutWidth = 0;
  int layoutHeight = 0;
  int areaMaxWidth = 0;
  int areaMaxHeight = 0;

 protected:
  // One tile on one worker: clear its accumulation rows, then the enabled passes in order (or
  // the fused path, which gives the same bytes).
  void compositeOneTile(int threadIndex, const Box& area, CompositorPassBuffers* buffers);

 private:
  template <class P>
  P* passAt(int position);
  // Whether `passes` is the standard chain, all enabled.
  bool fusable() const;
};

}  // namespace zorbel
