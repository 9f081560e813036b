// zorbel.gui.legacypbr, internal: the lit compositor's row kernels and the scratch they work in.
//
// The kernels are compiled up to three times from pbrkernels_impl.h: for SSE2 (every x86-64
// processor, four pixels per step), for AVX2 (eight) and, outside Windows, for AVX-512 (sixteen),
// the wider ones chosen at run time when the processor and the system support them. All do the
// same single-precision operations per pixel in the same order, so they give the same bytes; the
// table below lets the passes and the fused tile path call any of them.
//
// Scratch layouts are plain records carved from a pass's per-worker block (WorkerScratch); the
// same code sizes the block (a null base only counts) and cuts it. Tile rows are padded to
// whole groups of the widest step (kRowPad pixels) so that the last group of a row narrower
// than one step may load and store whole vectors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorbel/core/alloc.h"
#include "zorbel/gui/legacypbr.h"

namespace zorbel {

namespace pbr {

// mingw's GCC does not keep the stack aligned for the 64-byte values the AVX-512 kernels spill
// on Windows x64: they are built for the other systems only.
#if defined(_WIN32)
#define ZB_PBR_HAS_AVX512 0
#else
#define ZB_PBR_HAS_AVX512 1
#endif

constexpr int kRowPad = 32;  // the widest group: thirty-two 16-bit lanes of the AVX-512 shadow kernel
inline int paddedWidth(int width) { return (width + kRowPad - 1) / kRowPad * kRowPad; }

// Carves one scratch block into 64-byte aligned arrays (a group of sixteen floats from a tile's
// column 0, 16, ... then never straddles two cache lines). With a null base it only counts.
class Carver {
 public:
  explicit Carver(uint8_t* base) : base(base) {}
  template <class T>
  T* take(size_t count) {
    T* result = base != nullptr ? reinterpret_cast<T*>(base + offset) : nullptr;
    offset += (checkedArrayBytes(count, sizeof(T)) + 63) & ~size_t(63);
    return result;
  }
  size_t size() const { return offset; }

 private:
  uint8_t* base;
  size_t offset = 0;
};

// The bilinear sampling rule of the mipmaps along one axis (sampled at the pixel's centre):
// cells i0 and i1 = min(i0 + 1, size - 1), weight t of i1.
struct LinearTap {
  int32_t i0, i1;
  float t;
};
// The bicubic (Catmull-Rom) rule along one axis: four cells, their four weights.
struct CubicTap {
  int32_t i[4];
  float w[4];
};

// One tile row of normals and curvature, a plane per component, indexed by tile column; and,
// set once per tile, the x of the eye vector of each column (0.5 - x / width of the maps).
struct NormalRow {
  float* nx;
  float* ny;
  float* nz;
  float* curvature;
  float* eyeX;

  static NormalRow carve(Carver& carve, int areaMaxWidth) {
    const size_t n = size_t(paddedWidth(areaMaxWidth));
    NormalRow row;
    row.nx = carve.take<float>(n);
    row.ny = carve.take<float>(n);
    row.nz = carve.take<float>(n);
    row.curvature = carve.take<float>(n);
    row.eyeX = carve.take<float>(n);
    return row;
  }
};

// A tile row of normals and of one factor: the normal pass's own scratch, and that of the
// passes that read its images.
struct LightingScratch {
  NormalRow normals;
  float* factor;

  LightingScratch(uint8_t* base, int areaMaxWidth) {
    Carver carve(base);
    normals = NormalRow::carve(carve, areaMaxWidth);
    factor = carve.take<float>(size_t(paddedWidth(areaMaxWidth)));
    bytes = carve.size();
  }
  size_t bytes;
};

constexpr int kOcclusionLevels = 4;  // depth levels 1 to 4

// Per level: the pair of neighbouring cells each tile column reads (from `pairStart`) with the
// weights of both, interleaved; two filtered rows.
struct OcclusionScratch {
  int32_t* pairStart[kOcclusionLevels];
  float* pairWeights[kOcclusionLevels];
  float* columnT[kOcclusionLevels];  // the weight of each column's second cell
  float* rows[kOcclusionLevels];
  float* factor;  // one tile row of occlusion x amount

  OcclusionScratch(uint8_t* base, int areaMaxWidth) {
    Carver carve(base);
    const size_t n = size_t(paddedWidth(areaMaxWidth));
    for (int k = 0; k < kOcclusionLevels; ++k) {
      pairStart[k] = carve.take<int32_t>(n);
      pairWeights[k] = carve.take<float>(2 * n);
      columnT[k] = carve.take<float>(n);
      rows[k] = carve.take<float>(2 * n);
    }
    factor = carve.take<float>(n);
    bytes = carve.size();
  }
  size_t bytes;
};

constexpr int kShadowReach = 10;

// The depth rows the shadow rays of a tile cross, in 16 bits: rows minY - 10 .. maxY - 1 (from
// row 0), columns from minX - 10 (clamped to the map) to ten right of the padded tile.
struct ShadowScratch {
  static int stride(int tileWidth) { return paddedWidth(tileWidth) + 2 * kShadowReach; }
  uint16_t* depthRows;
  float* factor;  // one tile row of light

  ShadowScratch(uint8_t* base, int areaMaxWidth, int areaMaxHeight) {
    Carver carve(base);
    depthRows = carve.take<uint16_t>(size_t(areaMaxHeight + kShadowReach) * size_t(stride(areaMaxWidth)));
    factor = carve.take<float>(size_t(paddedWidth(areaMaxWidth)));
    bytes = carve.size();
  }
  size_t bytes;
};

struct SkyScratch {
  NormalRow normals;
  int32_t* samples;  // one tile row of samples: planes r, g, b, a of 16384 x the value, paddedWidth apart
  float* factor;     // what each sample is scaled by (with the diffuse); 0 where the sky adds nothing

  SkyScratch(uint8_t* base, int areaMaxWidth) {
    Carver carve(base);
    normals = NormalRow::carve(carve, areaMaxWidth);
    samples = carve.take<int32_t>(4 * size_t(paddedWidth(areaMaxWidth)));
    factor = carve.take<float>(size_t(paddedWidth(areaMaxWidth)));
    bytes = carve.size();
  }
  size_t bytes;
};

constexpr int kLinearGlowLevels = 3;  // diffuse levels 1 to 3, bilinear
constexpr int kCubicGlowLevels = 2;   // diffuse levels 4 and 5, bicubic

// Filtered level rows and the glow's sum as planes of floats, one per channel (r, g, b, a;
// alpha only where it is accumulated), each plane `paddedWidth` long.
struct EmissiveScratch {
  static constexpr int kPlanes = 4;
  LinearTap* linearColumns[kLinearGlowLevels];
  float* linearFiltered[kLinearGlowLevels];  // two rows per level
  CubicTap* cubicColumns[kCubicGlowLevels];
  float* cubicFiltered[kCubicGlowLevels];  // four rows per level
  float* sum;                              // one tile row of glow
  float* zeroRow;                          // read in place of a level row that is all 0
  RGBAf* texels;                           // the span of a level row the taps read, as floats

  EmissiveScratch(uint8_t* base, int areaMaxWidth) {
    Carver carve(base);
    const size_t n = size_t(paddedWidth(areaMaxWidth));
    for (int k = 0; k < kLinearGlowLevels; ++k) {
      linearColumns[k] = carve.take<LinearTap>(n);
      linearFiltered[k] = carve.take<float>(2 * kPlanes * n);
    }
    for (int k = 0; k < kCubicGlowLevels; ++k) {
      cubicColumns[k] = carve.take<CubicTap>(n);
      cubicFiltered[k] = carve.take<float>(4 * kPlanes * n);
    }
    sum = carve.take<float>(kPlanes * n);
    zeroRow = carve.take<float>(kPlanes * n);
    texels = carve.take<RGBAf>(n + 4);  // the taps span at most the tile's width and three more
    bytes = carve.size();
  }
  size_t bytes;
};

// What the fused path keeps of a tile row beside the passes' own scratch.
struct FusedScratch {
  NormalRow normals;
  float* directional;
  float* specular;

  FusedScratch(uint8_t* base, int areaMaxWidth) {
    Carver carve(base);
    normals = NormalRow::carve(carve, areaMaxWidth);
    directional = carve.take<float>(size_t(paddedWidth(areaMaxWidth)));
    specular = carve.take<float>(size_t(paddedWidth(areaMaxWidth)));
    bytes = carve.size();
  }
  size_t bytes;
};

// The renders of the eight passes and the fused tile path, for one instruction set.
struct Kernels {
  const char* name;
  void (*normal)(PassComputeNormal& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers);
  void (*occlusion)(PassAmbientOcclusion& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers);
  void (*oblique)(PassObliqueShadowLight& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers);
  void (*directional)(PassDirectionalLight& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers);
  void (*specular)(PassSpecularLight& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers);
  void (*skybox)(PassSkyboxReflections& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers);
  void (*emissive)(PassEmissiveContribution& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers);
  void (*clamp)(PassClampAndConvertTo8bit& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers);
  void (*fused)(PBRCompositor& compositor, int threadIndex, const Box& area, CompositorPassBuffers* buffers);
};

extern const Kernels kernelsSSE2;
extern const Kernels kernelsAVX2;
#if ZB_PBR_HAS_AVX512
extern const Kernels kernelsAVX512;
#endif

// The kernels of an instruction set, or null when this processor (or its system) lacks it.
// [any thread]
const Kernels* kernelsFor(PBRInstructionSet set);

}  // namespace pbr

}  // namespace zorbel
