#include "zorbel/gui/legacypbr.h"

#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>

#include "zorbel/core/alloc.h"
#include "zorbel/core/thread.h"
#include "zorbel/graphics/mipmap.h"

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

namespace {

constexpr float kInv255 = 1.0f / 255.0f;

// ---- small helpers ------------------------------------------------------------------------------

inline __m128 rgbaToFloats(RGBA p) {
  int32_t bits;
  std::memcpy(&bits, &p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(bytes, zero));
}

inline float rsqrtEstimate(float v) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(v))); }

// What the lighting passes read of four consecutive pixels of a tile row, one pixel per lane.
// Rows are indexed by layout x. A short last group (fewer than four pixels left) repeats its
// last pixel, so nothing past the row is read; callers write back only the lanes they own.
struct PixelGroup {
  __m128 nx, ny, nz;  // normal
  __m128 curvature;
  __m128 roughness, green, blue;  // material channels, 0..255

  PixelGroup(const RGBf* normalRow, const float* curvatureRow, const RGBA* materialRow, int x, int lanes) {
    if (lanes == 4) {
      // Four RGBf are twelve floats: a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3.
      const float* n = &normalRow[x].r;
      const __m128 a = _mm_loadu_ps(n), b = _mm_loadu_ps(n + 4), c = _mm_loadu_ps(n + 8);
      const __m128 b2b3c0c1 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 0, 3, 2));
      nx = _mm_shuffle_ps(a, b2b3c0c1, _MM_SHUFFLE(3, 0, 3, 0));
      const __m128 a1a0b0b0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 0, 1));
      const __m128 b3b3c2c2 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));
      ny = _mm_shuffle_ps(a1a0b0b0, b3b3c2c2, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 a2a2b1b1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
      const __m128 c0c0c3c3 = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0));
      nz = _mm_shuffle_ps(a2a2b1b1, c0c0c3c3, _MM_SHUFFLE(2, 0, 2, 0));
      curvature = _mm_loadu_ps(curvatureRow + x);
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(materialRow + x));
      const __m128i low = _mm_set1_epi32(0xFF);
      roughness = _mm_cvtepi32_ps(_mm_and_si128(m, low));
      green = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(m, 8), low));
      blue = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(m, 16), low));
      return;
    }
    alignas(16) float v[7][4];
    for (int i = 0; i < 4; ++i) {
      const int xi = x + std::min(i, lanes - 1);
      v[0][i] = normalRow[xi].r;
      v[1][i] = normalRow[xi].g;
      v[2][i] = normalRow[xi].b;
      v[3][i] = curvatureRow[xi];
      v[4][i] = float(materialRow[xi].r);
      v[5][i] = float(materialRow[xi].g);
      v[6][i] = float(materialRow[xi].b);
    }
    nx = _mm_load_ps(v[0]);
    ny = _mm_load_ps(v[1]);
    nz = _mm_load_ps(v[2]);
    curvature = _mm_load_ps(v[3]);
    roughness = _mm_load_ps(v[4]);
    green = _mm_load_ps(v[5]);
    blue = _mm_load_ps(v[6]);
  }
};

// The layout x of four consecutive pixels, as floats (a short group repeats its last one).
inline __m128 groupColumns(int x, int lanes) {
  const __m128 steps = _mm_min_ps(_mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f), _mm_set1_ps(float(lanes - 1)));
  return _mm_add_ps(_mm_set1_ps(float(x)), steps);
}

// Adds colour x diffuse x factor[lane] to the accumulation of the first `lanes` pixels.
inline void accumulateGroup(RGBAf* accumRow, const RGBA* diffuseRow, int x, int lanes, __m128 color, __m128 factors) {
  alignas(16) float f[4];
  _mm_store_ps(f, factors);
  for (int i = 0; i < lanes; ++i) {
    float* a = &accumRow[x + i].r;
    _mm_storeu_ps(a, _mm_add_ps(_mm_loadu_ps(a),
                                _mm_mul_ps(_mm_mul_ps(color, rgbaToFloats(diffuseRow[x + i])), _mm_set1_ps(f[i]))));
  }
}

// Passes read level k of a map, or its last level when the pyramid is shorter (a small layout).
template <class T>
int clampedLevel(const Mipmap<T>* map, int level) {
  return std::min(level, map->numLevels() - 1);
}
template <class T>
const OwnedImage<T>& levelOf(const Mipmap<T>* map, int level) {
  return map->level(clampedLevel(map, level));
}

// Carves one scratch block into 16-byte aligned arrays. With a null base it only counts, so a
// pass sizes its block with the same code that later cuts it.
class Carver {
 public:
  explicit Carver(uint8_t* base) : base(base) {}
  template <class T>
  T* take(size_t count) {
    T* result = base != nullptr ? reinterpret_cast<T*>(base + offset) : nullptr;
    offset += (checkedArrayBytes(count, sizeof(T)) + 15) & ~size_t(15);
    return result;
  }
  size_t size() const { return offset; }

 private:
  uint8_t* base;
  size_t offset = 0;
};

// The bilinear sampling rule of the mipmaps along one axis, for tile pixel p (sampled at its
// centre) on a level of `size` pixels scaled by `scale` from level 0.
struct LinearTap {
  int32_t i0, i1;
  float t;
};
inline LinearTap linearTap(int p, float scale, int size) {
  float f = (float(p) + 0.5f) * scale - 0.5f;
  if (f < 0.0f) f = 0.0f;
  const int whole = int(f);
  const int i0 = std::min(whole, size - 1);
  return {i0, std::min(i0 + 1, size - 1), f - float(whole)};
}

// The bicubic (Catmull-Rom) sampling rule of the mipmaps along one axis, with the spline's four
// weights for the fraction t: p1 + t/2 (p2 - p0) + t^2 (p0 - 5/2 p1 + 2 p2 - p3/2)
// + t^3 (-p0/2 + 3/2 p1 - 3/2 p2 + p3/2), collected per point.
struct CubicTap {
  int32_t i[4];
  float w[4];
};
inline CubicTap cubicTap(int p, float scale, int size) {
  const float f = (float(p) + 0.5f) * scale - 0.5f;
  const float at[4] = {f - 1.0f, f, f + 1.0f, f + 2.0f};
  CubicTap tap;
  for (int k = 0; k < 4; ++k) tap.i[k] = std::clamp(int(at[k]), 0, size - 1);
  const float t = at[2] - float(int(at[2])), t2 = t * t, t3 = t2 * t;
  tap.w[0] = -0.5f * t + t2 - 0.5f * t3;
  tap.w[1] = 1.0f - 2.5f * t2 + 1.5f * t3;
  tap.w[2] = 0.5f * t + 2.0f * t2 - 1.5f * t3;
  tap.w[3] = -0.5f * t2 + 0.5f * t3;
  return tap;
}

inline __m128 cubicCombine(const __m128 w[4], __m128 p0, __m128 p1, __m128 p2, __m128 p3) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(w[0], p0), _mm_mul_ps(w[1], p1)),
                    _mm_add_ps(_mm_mul_ps(w[2], p2), _mm_mul_ps(w[3], p3)));
}

// The rows of one map level filtered horizontally for the columns of a tile, kept in `slots`
// direct-mapped places (row r in place r mod slots). The rows one output row needs lie within
// `slots` consecutive indices (two for bilinear, four for bicubic taps) and move down
// monotonically, so each level row is filtered once per tile whatever the level's scale.
template <class Filtered, int kSlots>
struct RowCache {
  Filtered* rows;  // kSlots rows of the tile width
  int tileWidth;
  int cached[kSlots];

  RowCache(Filtered* rows, int tileWidth) : rows(rows), tileWidth(tileWidth) {
    for (int& c : cached) c = -1;
  }
  // The filtered row r; filter(r, out) fills it when it is not there yet.
  template <class Filter>
  const Filtered* get(int r, Filter&& filter) {
    const int slot = r % kSlots;
    Filtered* out = rows + size_t(slot) * size_t(tileWidth);
    if (cached[slot] != r) {
      filter(r, out);
      cached[slot] = r;
    }
    return out;
  }
};

// ---- Cephes single-precision ln and exp, four lanes --------------------------------------------

inline __m128 logPositive4(__m128 x) {
  // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); ln x = ln m + e ln 2, ln m by a polynomial in m - 1.
  const __m128i bits = _mm_castps_si128(x);
  __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(126));
  __m128 m = _mm_or_ps(_mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x007FFFFF))), _mm_set1_ps(0.5f));
  __m128 e = _mm_cvtepi32_ps(exponent);
  // m in [0.5, 1): below sqrt(1/2) take 2m - 1 and one less in the exponent, else m - 1.
  const __m128 small = _mm_cmplt_ps(m, _mm_set1_ps(0.707106781186547524f));
  e = _mm_sub_ps(e, _mm_and_ps(_mm_set1_ps(1.0f), small));
  m = _mm_add_ps(_mm_sub_ps(m, _mm_set1_ps(1.0f)), _mm_and_ps(m, small));
  const __m128 z = _mm_mul_ps(m, m);
  __m128 y = _mm_set1_ps(7.0376836292E-2f);
  y = _mm_add_ps(_mm_mul_ps(y, m), _mm_set1_ps(-1.1514610310E-1f));
  y = _mm_add_ps(_mm_mul_ps(y, m), _mm_set1_ps(1.1676998740E-1f));
  y = _mm_add_ps(_mm_mul_ps(y, m), _mm_set1_ps(-1.2420140846E-1f));
  y = _mm_add_ps(_mm_mul_ps(y, m), _mm_set1_ps(1.4249322787E-1f));
  y = _mm_add_ps(_mm_mul_ps(y, m), _mm_set1_ps(-1.6668057665E-1f));
  y = _mm_add_ps(_mm_mul_ps(y, m), _mm_set1_ps(2.0000714765E-1f));
  y = _mm_add_ps(_mm_mul_ps(y, m), _mm_set1_ps(-2.4999993993E-1f));
  y = _mm_add_ps(_mm_mul_ps(y, m), _mm_set1_ps(3.3333331174E-1f));
  y = _mm_mul_ps(_mm_mul_ps(y, m), z);
  y = _mm_add_ps(y, _mm_mul_ps(e, _mm_set1_ps(-2.12194440e-4f)));
  y = _mm_sub_ps(y, _mm_mul_ps(z, _mm_set1_ps(0.5f)));
  return _mm_add_ps(_mm_add_ps(m, y), _mm_mul_ps(e, _mm_set1_ps(0.693359375f)));
}

inline __m128 exp4(__m128 x) {
  x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-88.3762589f)), _mm_set1_ps(88.3762589f));
  // x = n ln 2 + r with |r| <= ln 2 / 2; exp x = 2^n exp r, exp r by a polynomial.
  const __m128 fx = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f)), _mm_set1_ps(0.5f));
  __m128 n = _mm_cvtepi32_ps(_mm_cvttps_epi32(fx));
  n = _mm_sub_ps(n, _mm_and_ps(_mm_cmpgt_ps(n, fx), _mm_set1_ps(1.0f)));  // floor
  x = _mm_sub_ps(x, _mm_mul_ps(n, _mm_set1_ps(0.693359375f)));
  x = _mm_sub_ps(x, _mm_mul_ps(n, _mm_set1_ps(-2.12194440e-4f)));
  const __m128 z = _mm_mul_ps(x, x);
  __m128 y = _mm_set1_ps(1.9875691500E-4f);
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.3981999507E-3f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(8.3334519073E-3f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(4.1665795894E-2f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.6666665459E-1f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(5.0000001201E-1f));
  y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, z), x), _mm_set1_ps(1.0f));
  const __m128i pow2n = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(n), _mm_set1_epi32(127)), 23);
  return _mm_mul_ps(y, _mm_castsi128_ps(pow2n));
}

}  // namespace

// ---- WorkerScratch ------------------------------------------------------------------------------

WorkerScratch::~WorkerScratch() { resize(0, 0); }

void WorkerScratch::resize(int newCount, size_t newBytes) {
  for (int i = 0; i < count; ++i) freeAligned(blocks[i], 16);
  freeBytes(blocks);
  blocks = nullptr;
  count = 0;
  bytes = 0;
  if (newCount <= 0 || newBytes == 0) return;
  blocks = allocateArray<uint8_t*>(size_t(newCount));
  for (int i = 0; i < newCount; ++i) blocks[i] = static_cast<uint8_t*>(alignedReallocImpl(nullptr, newBytes, 16));
  count = newCount;
  bytes = newBytes;
}

// ---- 1. normals and curvature -------------------------------------------------------------------

void PassComputeNormal::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  // Weights of the 3 x 3 gradient, applied to depth scaled by 1/4655.
  constexpr float kScale = 0.00021482276f;
  constexpr float kEdge = 0.118115529f * kScale;
  constexpr float kCorner = 0.0366069488f * kScale;
  constexpr float kNormalZ = 0.382658839f;
  constexpr int kChunk = 64;

  const OwnedImage<L16>& depth = levelOf(buffers->depthMap, 0);
  OwnedImage<RGBf>& normals = buffers->normalBuffers[threadIndex];
  OwnedImage<Lf>& curvature = buffers->curvatureBuffers[threadIndex];
  for (int y = area.minY; y < area.maxY; ++y) {
    const uint16_t* up = &depth.row(y - 1)->l;
    const uint16_t* mid = &depth.row(y)->l;
    const uint16_t* down = &depth.row(y + 1)->l;
    RGBf* normalRow = normals.row(y - area.minY) - area.minX;
    float* curvatureRow = &curvature.row(y - area.minY)->l - area.minX;
    for (int x0 = area.minX; x0 < area.maxX; x0 += kChunk) {
      const int n = std::min(kChunk, area.maxX - x0);
      alignas(16) float gx[kChunk], gy[kChunk], inverseLength[kChunk];
      for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        const int ul = up[x - 1], u = up[x], ur = up[x + 1];
        const int l = mid[x - 1], c = mid[x], r = mid[x + 1];
        const int dl = down[x - 1], d = down[x], dr = down[x + 1];
        gx[i] = kEdge * float(r - l) + kCorner * float((ur - ul) + (dr - dl));
        gy[i] = kEdge * float(d - u) + kCorner * float((dl + dr) - (ul + ur));
        const int vertical = (ul + dl - 2 * l) + (u + d - 2 * c) + (ur + dr - 2 * r);
        const int horizontal = (ul + l + dl) - 2 * (u + c + d) + (ur + r + dr);
        const float v = float(vertical) * (1.0f / 256.0f), h = float(horizontal) * (1.0f / 256.0f);
        curvatureRow[x] = v * v + h * h;
      }
      int i = 0;
      for (; i + 4 <= n; i += 4) {
        const __m128 a = _mm_load_ps(gx + i), b = _mm_load_ps(gy + i);
        const __m128 length2 =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)), _mm_set1_ps(kNormalZ * kNormalZ));
        _mm_store_ps(inverseLength + i, _mm_rsqrt_ps(length2));
      }
      for (; i < n; ++i) inverseLength[i] = rsqrtEstimate(gx[i] * gx[i] + gy[i] * gy[i] + kNormalZ * kNormalZ);
      for (i = 0; i < n; ++i)
        normalRow[x0 + i] = RGBf{-gx[i] * inverseLength[i], gy[i] * inverseLength[i], kNormalZ * inverseLength[i]};
    }
  }
}

// ---- 2. ambient occlusion -----------------------------------------------------------------------

namespace {
constexpr int kOcclusionLevels = 4;  // depth levels 1 to 4

struct OcclusionScratch {
  LinearTap* columnTaps[kOcclusionLevels];
  float* rows[kOcclusionLevels];  // two filtered rows per level
  float* average;

  OcclusionScratch(uint8_t* base, int areaMaxWidth, size_t* bytes) {
    Carver carve(base);
    for (int k = 0; k < kOcclusionLevels; ++k) {
      columnTaps[k] = carve.take<LinearTap>(size_t(areaMaxWidth));
      rows[k] = carve.take<float>(2 * size_t(areaMaxWidth));
    }
    average = carve.take<float>(size_t(areaMaxWidth));
    if (bytes != nullptr) *bytes = carve.size();
  }
};
}  // namespace

void PassAmbientOcclusion::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  size_t bytes = 0;
  OcclusionScratch(nullptr, areaMaxWidth, &bytes);
  scratch.resize(threadCount, bytes);
}

void PassAmbientOcclusion::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  const int tileWidth = area.width();
  const Mipmap<L16>* depthMap = buffers->depthMap;
  OcclusionScratch s(scratch.block(threadIndex), tileWidth, nullptr);

  const OwnedImage<L16>* levels[kOcclusionLevels];
  float scales[kOcclusionLevels];
  RowCache<float, 2> caches[kOcclusionLevels] = {
      {s.rows[0], tileWidth}, {s.rows[1], tileWidth}, {s.rows[2], tileWidth}, {s.rows[3], tileWidth}};
  for (int k = 0; k < kOcclusionLevels; ++k) {
    const int level = clampedLevel(depthMap, k + 1);
    levels[k] = &depthMap->level(level);
    scales[k] = std::ldexp(1.0f, -level);
    for (int i = 0; i < tileWidth; ++i) s.columnTaps[k][i] = linearTap(area.minX + i, scales[k], levels[k]->width);
  }

  const OwnedImage<L16>& depth = levelOf(depthMap, 0);
  const OwnedImage<RGBA>& diffuse = levelOf(buffers->diffuseMap, 0);
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  const float scaledAmount = amount * kInv255;
  for (int y = area.minY; y < area.maxY; ++y) {
    float* average = s.average;
    for (int k = 0; k < kOcclusionLevels; ++k) {
      const LinearTap* columns = s.columnTaps[k];
      auto filter = [&](int r, float* out) {
        const L16* source = levels[k]->row(r);
        for (int i = 0; i < tileWidth; ++i)
          out[i] =
              (1.0f - columns[i].t) * float(source[columns[i].i0].l) + columns[i].t * float(source[columns[i].i1].l);
      };
      const LinearTap tap = linearTap(y, scales[k], levels[k]->height);
      const float* above = caches[k].get(tap.i0, filter);
      const float* below = caches[k].get(tap.i1, filter);
      const float ty = tap.t;
      if (k == 0) {
        for (int i = 0; i < tileWidth; ++i) average[i] = ty * below[i] + (1.0f - ty) * above[i];
      } else {
        for (int i = 0; i < tileWidth; ++i) average[i] += ty * below[i] + (1.0f - ty) * above[i];
      }
    }
    // Lower than its blurred surroundings by 23040 or more: fully occluded. Four pixels at a
    // time; a short last group repeats its last pixel.
    const L16* depthRow = depth.row(y) + area.minX;
    const RGBA* diffuseRow = diffuse.row(y) + area.minX;
    RGBAf* accumRow = accum.row(y - area.minY);
    for (int i = 0; i < tileWidth; i += 4) {
      const int lanes = std::min(4, tileWidth - i);
      __m128 d, blurred;
      if (lanes == 4) {
        const __m128i heights = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(depthRow + i));
        d = _mm_cvtepi32_ps(_mm_unpacklo_epi16(heights, _mm_setzero_si128()));
        blurred = _mm_loadu_ps(average + i);
      } else {
        const int last = i + lanes - 1;
        d = _mm_setr_ps(depthRow[i].l, depthRow[std::min(i + 1, last)].l, depthRow[std::min(i + 2, last)].l,
                        depthRow[last].l);
        blurred =
            _mm_setr_ps(average[i], average[std::min(i + 1, last)], average[std::min(i + 2, last)], average[last]);
      }
      __m128 occ = _mm_mul_ps(_mm_add_ps(_mm_sub_ps(d, _mm_mul_ps(blurred, _mm_set1_ps(0.25f))), _mm_set1_ps(23040.0f)),
                              _mm_set1_ps(4.34027788e-05f));
      occ = _mm_min_ps(_mm_max_ps(occ, _mm_setzero_ps()), _mm_set1_ps(1.0f));
      accumulateGroup(accumRow, diffuseRow, i, lanes, _mm_set1_ps(1.0f), _mm_mul_ps(occ, _mm_set1_ps(scaledAmount)));
    }
  }
}

// ---- 3. oblique light with diagonal shadows -----------------------------------------------------

namespace {
constexpr int kShadowReach = 10;
// 0.78^k for k = 1 .. 10.
constexpr float kShadowWeights[kShadowReach] = {0.78f,        0.6084f,      0.474552f,    0.370150566f, 0.288717449f,
                                                0.225199595f, 0.175655693f, 0.137011439f, 0.106868923f, 0.0833577588f};

// Depth rows are kept four columns wider than the tile, rounded up, so the last group of four
// pixels can load whole vectors.
inline int obliqueStride(int tileWidth) { return ((tileWidth + 3) & ~3) + 2 * kShadowReach; }

struct ObliqueScratch {
  float* depthRows;  // rows minY - 10 .. maxY - 1 (clamped to 0), columns from minX - 10 (clamped)
  float* light;

  ObliqueScratch(uint8_t* base, int areaMaxWidth, int areaMaxHeight, size_t* bytes) {
    Carver carve(base);
    depthRows = carve.take<float>(size_t(areaMaxHeight + kShadowReach) * size_t(obliqueStride(areaMaxWidth)));
    light = carve.take<float>(size_t((areaMaxWidth + 3) & ~3));
    if (bytes != nullptr) *bytes = carve.size();
  }
};
}  // namespace

void PassObliqueShadowLight::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  size_t bytes = 0;
  ObliqueScratch(nullptr, areaMaxWidth, areaMaxHeight, &bytes);
  scratch.resize(threadCount, bytes);
}

void PassObliqueShadowLight::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  const int tileWidth = area.width(), tileHeight = area.height();
  const OwnedImage<L16>& depth = levelOf(buffers->depthMap, 0);
  const OwnedImage<RGBA>& diffuse = levelOf(buffers->diffuseMap, 0);
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  ObliqueScratch s(scratch.block(threadIndex), tileWidth, tileHeight, nullptr);

  // A pixel is lit by 1 + (h + k - d) / 15360 along each diagonal step k (clamped to [0, 1]),
  // where d is the depth k rows up and k columns left or right: rays reach 10 rows up and 10
  // columns either side, the map's edge pixels standing in beyond it. Those depths are gathered
  // once per tile, already divided by 15360, into rows of the tile width plus 20.
  constexpr float kInverseFalloff = 1.0f / 15360.0f;
  const int stride = obliqueStride(tileWidth);
  const int firstRow = std::max(area.minY - kShadowReach, 0);
  for (int r = firstRow; r < area.maxY; ++r) {
    const L16* source = depth.row(r);
    float* out = s.depthRows + size_t(r - firstRow) * size_t(stride);
    for (int i = 0; i < stride; ++i)
      out[i] = float(source[std::clamp(area.minX - kShadowReach + i, 0, depth.width - 1)].l) * kInverseFalloff;
  }

  __m128 steps[kShadowReach], leftWeights[kShadowReach], rightWeights[kShadowReach];
  for (int k = 1; k <= kShadowReach; ++k) {
    steps[k - 1] = _mm_set1_ps(float(k) * kInverseFalloff);
    leftWeights[k - 1] = _mm_set1_ps(0.7f * kShadowWeights[k - 1]);
    rightWeights[k - 1] = _mm_set1_ps(kShadowWeights[k - 1]);
  }
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 color = _mm_setr_ps(lightColor.r * kInv255, lightColor.g * kInv255, lightColor.b * kInv255, 0.0f);
  for (int y = area.minY; y < area.maxY; ++y) {
    const float* height = s.depthRows + size_t(y - firstRow) * size_t(stride) + kShadowReach;
    const float* rays[kShadowReach];
    for (int k = 1; k <= kShadowReach; ++k)
      rays[k - 1] = s.depthRows + size_t(std::max(y - k, 0) - firstRow) * size_t(stride) + kShadowReach;
    float* light = s.light;
    for (int i = 0; i < tileWidth; i += 4) {
      const __m128 lit = _mm_add_ps(_mm_loadu_ps(height + i), one);
      __m128 sum = zero;
      for (int k = 1; k <= kShadowReach; ++k) {
        const __m128 reach = _mm_add_ps(lit, steps[k - 1]);
        const __m128 left = _mm_min_ps(_mm_max_ps(_mm_sub_ps(reach, _mm_loadu_ps(rays[k - 1] + i - k)), zero), one);
        const __m128 right = _mm_min_ps(_mm_max_ps(_mm_sub_ps(reach, _mm_loadu_ps(rays[k - 1] + i + k)), zero), one);
        sum = _mm_add_ps(sum, _mm_add_ps(_mm_mul_ps(left, leftWeights[k - 1]), _mm_mul_ps(right, rightWeights[k - 1])));
      }
      _mm_storeu_ps(light + i, sum);
    }
    const RGBA* diffuseRow = diffuse.row(y) + area.minX;
    RGBAf* accumRow = accum.row(y - area.minY);
    for (int i = 0; i < tileWidth; ++i) {
      // 0.181000292 = 1 / (1.7 * sum of the weights): an unshadowed pixel receives the full light.
      const __m128 add =
          _mm_mul_ps(_mm_mul_ps(color, rgbaToFloats(diffuseRow[i])), _mm_set1_ps(0.181000292f * light[i]));
      float* a = &accumRow[i].r;
      _mm_storeu_ps(a, _mm_add_ps(_mm_loadu_ps(a), add));
    }
  }
}

// ---- 4. directional light -----------------------------------------------------------------------

void PassDirectionalLight::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  const OwnedImage<RGBA>& diffuse = levelOf(buffers->diffuseMap, 0);
  const OwnedImage<RGBA>& material = levelOf(buffers->materialMap, 0);
  const OwnedImage<RGBf>& normals = buffers->normalBuffers[threadIndex];
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  const __m128 color = _mm_setr_ps(lightColor.r * kInv255, lightColor.g * kInv255, lightColor.b * kInv255, 0.0f);
  for (int y = area.minY; y < area.maxY; ++y) {
    const RGBA* diffuseRow = diffuse.row(y) + area.minX;
    const RGBA* materialRow = material.row(y) + area.minX;
    const RGBf* normalRow = normals.row(y - area.minY);
    RGBAf* accumRow = accum.row(y - area.minY);
    for (int i = 0; i < area.width(); ++i) {
      const RGBf n = normalRow[i];
      const float h = 0.5f * (n.r * lightDir.x + n.g * lightDir.y + n.b * lightDir.z) + 0.5f;
      // Rough surfaces wrap the light further round; smooth ones go slightly negative behind.
      const float wrap = 0.24f - 0.5f * (float(materialRow[i].r) * kInv255);
      const float f = (h - wrap) / (1.0f - wrap);
      float* a = &accumRow[i].r;
      _mm_storeu_ps(
          a, _mm_add_ps(_mm_loadu_ps(a), _mm_mul_ps(_mm_mul_ps(color, rgbaToFloats(diffuseRow[i])), _mm_set1_ps(f))));
    }
  }
}

// ---- 5. specular light --------------------------------------------------------------------------

PassSpecularLight::PassSpecularLight(int threadCount) : CompositorPass(threadCount) {
  for (int i = 0; i < 256; ++i) exponentTable[i] = std::exp((1.0f - float(i) / 255.0f) * 5.5f) * 0.8f * 2.8f;
  baseLines = allocateZeroedArray<float*>(size_t(threadCount));
  exponentLines = allocateZeroedArray<float*>(size_t(threadCount));
  normLines = allocateZeroedArray<float*>(size_t(threadCount));
}

PassSpecularLight::~PassSpecularLight() {
  freeLines();
  freeBytes(baseLines);
  freeBytes(exponentLines);
  freeBytes(normLines);
}

void PassSpecularLight::freeLines() {
  for (int t = 0; t < threadCount; ++t) {
    freeBytes(baseLines[t]);
    freeBytes(exponentLines[t]);
    freeBytes(normLines[t]);
    baseLines[t] = exponentLines[t] = normLines[t] = nullptr;
  }
  lineWidth = 0;
}

void PassSpecularLight::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  freeLines();
  if (width <= 0) return;
  for (int t = 0; t < threadCount; ++t) {
    baseLines[t] = allocateArray<float>(size_t(width));
    exponentLines[t] = allocateArray<float>(size_t(width));
    normLines[t] = allocateArray<float>(size_t(width));
  }
  lineWidth = width;
}

void PassSpecularLight::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  const OwnedImage<RGBA>& diffuse = levelOf(buffers->diffuseMap, 0);
  const OwnedImage<RGBA>& material = levelOf(buffers->materialMap, 0);
  const OwnedImage<RGBf>& normals = buffers->normalBuffers[threadIndex];
  const OwnedImage<Lf>& curvature = buffers->curvatureBuffers[threadIndex];
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  float* baseLine = baseLines[threadIndex];
  float* exponentLine = exponentLines[threadIndex];
  float* normLine = normLines[threadIndex];
  const float mapWidth = float(diffuse.width), mapHeight = float(diffuse.height);
  const __m128 color = _mm_setr_ps(lightColor.r * kInv255, lightColor.g * kInv255, lightColor.b * kInv255, 0.0f);
  const __m128 one = _mm_set1_ps(1.0f);

  for (int y = area.minY; y < area.maxY; ++y) {
    const RGBA* materialRow = material.row(y);
    const RGBf* normalRow = normals.row(y - area.minY) - area.minX;
    const float* curvatureRow = &curvature.row(y - area.minY)->l - area.minX;
    const __m128 eyeY = _mm_set1_ps(float(y) / mapHeight - 0.5f);

    // First sweep, four pixels at a time (a short last group repeats its last pixel and keeps
    // only the lanes it owns): the power's base n . half, the exponent lowered on curved
    // surfaces against aliasing, and the energy normalisation.
    for (int x = area.minX; x < area.maxX; x += 4) {
      const int lanes = std::min(4, area.maxX - x);
      const PixelGroup g(normalRow, curvatureRow, materialRow, x, lanes);
      const int last = x + lanes - 1;
      const __m128 bv = _mm_setr_ps(
          exponentTable[materialRow[x].r], exponentTable[materialRow[std::min(x + 1, last)].r],
          exponentTable[materialRow[std::min(x + 2, last)].r], exponentTable[materialRow[std::min(x + 3, last)].r]);
      const __m128 e = _mm_div_ps(bv, _mm_add_ps(_mm_mul_ps(_mm_mul_ps(g.curvature, bv), _mm_set1_ps(4e-05f)), one));
      const __m128 norm = _mm_div_ps(_mm_add_ps(e, one), _mm_add_ps(bv, one));
      const __m128 eyeX = _mm_sub_ps(_mm_set1_ps(0.5f), _mm_div_ps(groupColumns(x, lanes), _mm_set1_ps(mapWidth)));
      const __m128 eyeScale = _mm_rsqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(eyeX, eyeX), _mm_mul_ps(eyeY, eyeY)), one));
      const __m128 hx = _mm_add_ps(_mm_mul_ps(eyeX, eyeScale), _mm_set1_ps(lightDir.x));
      const __m128 hy = _mm_add_ps(_mm_mul_ps(eyeY, eyeScale), _mm_set1_ps(lightDir.y));
      const __m128 hz = _mm_add_ps(eyeScale, _mm_set1_ps(lightDir.z));
      const __m128 halfScale =
          _mm_rsqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(hx, hx), _mm_mul_ps(hy, hy)), _mm_mul_ps(hz, hz)));
      const __m128 dot = _mm_add_ps(
          _mm_add_ps(_mm_mul_ps(g.nx, _mm_mul_ps(hx, halfScale)), _mm_mul_ps(g.ny, _mm_mul_ps(hy, halfScale))),
          _mm_mul_ps(g.nz, _mm_mul_ps(hz, halfScale)));
      const __m128 base = _mm_max_ps(dot, _mm_set1_ps(0.001f));
      if (lanes == 4) {
        _mm_storeu_ps(baseLine + x, base);
        _mm_storeu_ps(exponentLine + x, e);
        _mm_storeu_ps(normLine + x, norm);
        continue;
      }
      alignas(16) float out[3][4];
      _mm_store_ps(out[0], base);
      _mm_store_ps(out[1], e);
      _mm_store_ps(out[2], norm);
      for (int i = 0; i < lanes; ++i) {
        baseLine[x + i] = out[0][i];
        exponentLine[x + i] = out[1][i];
        normLine[x + i] = out[2][i];
      }
    }

    // Second sweep: base^e as exp(e ln base), four at a time; the last group goes through the
    // same code padded, so every pixel gets the same approximation.
    for (int x = area.minX; x < area.maxX; x += 4) {
      const int lanes = std::min(4, area.maxX - x);
      if (lanes == 4) {
        const __m128 power = exp4(_mm_mul_ps(_mm_loadu_ps(exponentLine + x), logPositive4(_mm_loadu_ps(baseLine + x))));
        _mm_storeu_ps(baseLine + x, power);
      } else {
        alignas(16) float base[4] = {1.0f, 1.0f, 1.0f, 1.0f}, exponent[4] = {};
        for (int i = 0; i < lanes; ++i) {
          base[i] = baseLine[x + i];
          exponent[i] = exponentLine[x + i];
        }
        _mm_store_ps(base, exp4(_mm_mul_ps(_mm_load_ps(exponent), logPositive4(_mm_load_ps(base)))));
        for (int i = 0; i < lanes; ++i) baseLine[x + i] = base[i];
      }
    }

    // Third sweep: the highlight, dimmed by roughness and by a strong skybox reflection.
    const RGBA* diffuseRow = diffuse.row(y);
    RGBAf* accumRow = accum.row(y - area.minY) - area.minX;
    const __m128 inv255 = _mm_set1_ps(kInv255);
    for (int x = area.minX; x < area.maxX; x += 4) {
      const int lanes = std::min(4, area.maxX - x);
      const PixelGroup g(normalRow, curvatureRow, materialRow, x, lanes);
      alignas(16) float power[4], norm[4];
      for (int i = 0; i < 4; ++i) {
        const int xi = x + std::min(i, lanes - 1);
        power[i] = baseLine[xi];
        norm[i] = normLine[xi];
      }
      const __m128 roughness = _mm_mul_ps(g.roughness, inv255), green = _mm_mul_ps(g.green, inv255);
      const __m128 spec = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(10.0f), _mm_sub_ps(one, roughness)),
                                                           _mm_sub_ps(one, _mm_mul_ps(_mm_set1_ps(0.5f), green))),
                                                _mm_mul_ps(_mm_load_ps(power), _mm_load_ps(norm))),
                                     _mm_mul_ps(g.blue, inv255));
      accumulateGroup(accumRow, diffuseRow, x, lanes, color, spec);
    }
  }
}

// ---- 6. skybox reflections ----------------------------------------------------------------------

PassSkyboxReflections::~PassSkyboxReflections() { destroyObject(skybox); }

void PassSkyboxReflections::setSkybox(OwnedImage<RGBA>* image) {
  destroyObject(skybox);
  skybox = nullptr;
  if (image == nullptr) return;
  if (image->width <= 0 || image->height <= 0) {  // no level to make: no skybox
    destroyObject(image);
    return;
  }
  auto* pyramid = createObject<Mipmap<RGBA>>();
  pyramid->size(12, image->width, image->height);
  pyramid->replaceLevel0(image);
  pyramid->generateMipmaps(Mipmap<RGBA>::box);
  skybox = pyramid;
}

namespace {
// Four lanes of min(a, b) for 32-bit integers (SSE2 has no such instruction).
inline __m128i minInt32(__m128i a, __m128i b) {
  const __m128i aLarger = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(aLarger, b), _mm_andnot_si128(aLarger, a));
}

// The skybox pyramid's trilinear sample for four pixels at once (the mipmaps'
// linearMipmapSample rule: bilinear on the levels trunc(lod) and the next, both clamped to the
// pyramid, blended by the fraction of lod). Positions and taps are computed four lanes wide;
// only the texel fetches go lane by lane.
class SkyboxSampler {
 public:
  static constexpr int kMaxLevels = 14;

  explicit SkyboxSampler(const Mipmap<RGBA>& pyramid) {
    count = std::min(int(pyramid.levels.size()), kMaxLevels);
    for (int k = 0; k < count; ++k) {
      levels[k] = pyramid.levels[k];
      scales[k] = std::ldexp(1.0f, -k);
      lastColumn[k] = levels[k]->width - 1;
      lastRow[k] = levels[k]->height - 1;
    }
  }

  // The samples, in 0..255 units, for lanes at level-0 positions (u, v) and levels lod >= 0.
  void trilinear(__m128 lod, __m128 u, __m128 v, __m128 out[4]) const {
    const __m128i whole = _mm_cvttps_epi32(lod);
    const __m128 t = _mm_sub_ps(lod, _mm_cvtepi32_ps(whole));
    const __m128i last = _mm_set1_epi32(count - 1);
    const __m128i level0 = minInt32(whole, last);
    const __m128i level1 = minInt32(_mm_add_epi32(level0, _mm_set1_epi32(1)), last);
    Taps taps[2];
    tapsAt(level0, u, v, taps[0]);
    tapsAt(level1, u, v, taps[1]);
    alignas(16) float blend[4];
    _mm_store_ps(blend, t);
    for (int lane = 0; lane < 4; ++lane) {
      const __m128 s0 = bilinear(taps[0], lane), s1 = bilinear(taps[1], lane);
      const __m128 f = _mm_set1_ps(blend[lane]);
      out[lane] = _mm_add_ps(_mm_mul_ps(f, s1), _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), f), s0));
    }
  }

 private:
  struct Taps {
    alignas(16) int32_t level[4], x0[4], x1[4], y0[4], y1[4];
    alignas(16) float tx[4], ty[4];
  };

  // Along one axis: f = max(0, p * 2^-level - 0.5); cells trunc(f) and the next, both limited
  // to the level's last index; weight f - trunc(f).
  static void axis(__m128 position, __m128 scale, __m128i lastIndex, int32_t* i0, int32_t* i1, float* weight) {
    const __m128 f = _mm_max_ps(_mm_sub_ps(_mm_mul_ps(position, scale), _mm_set1_ps(0.5f)), _mm_setzero_ps());
    const __m128i cell = _mm_cvttps_epi32(f);
    _mm_store_ps(weight, _mm_sub_ps(f, _mm_cvtepi32_ps(cell)));
    const __m128i first = minInt32(cell, lastIndex);
    _mm_store_si128(reinterpret_cast<__m128i*>(i0), first);
    _mm_store_si128(reinterpret_cast<__m128i*>(i1), minInt32(_mm_add_epi32(first, _mm_set1_epi32(1)), lastIndex));
  }

  void tapsAt(__m128i level, __m128 u, __m128 v, Taps& taps) const {
    _mm_store_si128(reinterpret_cast<__m128i*>(taps.level), level);
    const int32_t* l = taps.level;
    const __m128 scale = _mm_setr_ps(scales[l[0]], scales[l[1]], scales[l[2]], scales[l[3]]);
    axis(u, scale, _mm_setr_epi32(lastColumn[l[0]], lastColumn[l[1]], lastColumn[l[2]], lastColumn[l[3]]), taps.x0,
         taps.x1, taps.tx);
    axis(v, scale, _mm_setr_epi32(lastRow[l[0]], lastRow[l[1]], lastRow[l[2]], lastRow[l[3]]), taps.y0, taps.y1,
         taps.ty);
  }

  __m128 bilinear(const Taps& taps, int lane) const {
    const OwnedImage<RGBA>& image = *levels[taps.level[lane]];
    const RGBA* above = image.row(taps.y0[lane]);
    const RGBA* below = image.row(taps.y1[lane]);
    const int x0 = taps.x0[lane], x1 = taps.x1[lane];
    const __m128 u = _mm_set1_ps(taps.tx[lane]), notU = _mm_set1_ps(1.0f - taps.tx[lane]);
    const __m128 top = _mm_add_ps(_mm_mul_ps(notU, rgbaToFloats(above[x0])), _mm_mul_ps(u, rgbaToFloats(above[x1])));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(notU, rgbaToFloats(below[x0])), _mm_mul_ps(u, rgbaToFloats(below[x1])));
    const float ty = taps.ty[lane];
    return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(ty), bottom), _mm_mul_ps(_mm_set1_ps(1.0f - ty), top));
  }

  const OwnedImage<RGBA>* levels[kMaxLevels];
  float scales[kMaxLevels];
  int32_t lastColumn[kMaxLevels], lastRow[kMaxLevels];
  int count;
};

// Four lanes of the piecewise-linear base-2 logarithm of positive normal floats.
inline __m128 roughLog2(__m128 v) {
  const __m128i bits = _mm_castps_si128(v);
  const __m128 exponent = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
  const __m128 mantissa = _mm_or_ps(_mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x007FFFFF))), _mm_set1_ps(1.0f));
  return _mm_add_ps(exponent, _mm_sub_ps(mantissa, _mm_set1_ps(1.0f)));
}
}  // namespace

void PassSkyboxReflections::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  if (skybox == nullptr || skybox->levels.size() == 0) return;
  const SkyboxSampler sampler(*skybox);
  const OwnedImage<RGBA>& sky = *skybox->levels[0];
  const OwnedImage<RGBA>& diffuse = levelOf(buffers->diffuseMap, 0);
  const OwnedImage<RGBA>& material = levelOf(buffers->materialMap, 0);
  const OwnedImage<RGBf>& normals = buffers->normalBuffers[threadIndex];
  const OwnedImage<Lf>& curvature = buffers->curvatureBuffers[threadIndex];
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  const __m128 mapWidth = _mm_set1_ps(float(diffuse.width));
  const __m128 skyWidth = _mm_set1_ps(float(sky.width - 1)), skyHeight = _mm_set1_ps(float(sky.height - 1));
  const __m128 spreadScale = _mm_set1_ps(float(sky.width) * float(sky.height) * 1e-05f);
  const float scaledAmount = amount * kInv255 * kInv255 * kInv255;  // material g and sky in 0..255, D in 0..1
  const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);

  for (int y = area.minY; y < area.maxY; ++y) {
    const RGBA* diffuseRow = diffuse.row(y);
    const RGBA* materialRow = material.row(y);
    const RGBf* normalRow = normals.row(y - area.minY) - area.minX;
    const float* curvatureRow = &curvature.row(y - area.minY)->l - area.minX;
    RGBAf* accumRow = accum.row(y - area.minY) - area.minX;
    const __m128 eyeY = _mm_set1_ps(float(y) / float(diffuse.height) - 0.5f);
    for (int x = area.minX; x < area.maxX; x += 4) {
      const int lanes = std::min(4, area.maxX - x);
      const PixelGroup g(normalRow, curvatureRow, materialRow, x, lanes);
      if (_mm_movemask_ps(_mm_cmpneq_ps(g.green, _mm_setzero_ps())) == 0) continue;  // green 0 adds nothing

      const __m128 eyeX = _mm_sub_ps(half, _mm_div_ps(groupColumns(x, lanes), mapWidth));
      const __m128 eyeScale = _mm_rsqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(eyeX, eyeX), _mm_mul_ps(eyeY, eyeY)), one));
      const __m128 ex = _mm_mul_ps(eyeX, eyeScale), ey = _mm_mul_ps(eyeY, eyeScale), ez = eyeScale;
      const __m128 n0 = g.nx, n1 = g.ny, n2 = g.nz;
      const __m128 twiceDot = _mm_mul_ps(
          _mm_set1_ps(2.0f), _mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, n0), _mm_mul_ps(ey, n1)), _mm_mul_ps(ez, n2)));
      const __m128 rx = _mm_sub_ps(ex, _mm_mul_ps(twiceDot, n0)), ry = _mm_sub_ps(ey, _mm_mul_ps(twiceDot, n1));
      const __m128 u = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(half, _mm_mul_ps(half, rx)), skyWidth), half);
      const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_add_ps(half, _mm_mul_ps(half, ry)), skyHeight), half);
      // Rough and curved surfaces reflect a blurrier sky.
      const __m128 spread = _mm_add_ps(_mm_mul_ps(g.curvature, spreadScale), one);
      const __m128 lod =
          _mm_add_ps(_mm_mul_ps(g.roughness, _mm_set1_ps(0.0235294122f)), _mm_mul_ps(half, roughLog2(spread)));
      __m128 samples[4];
      sampler.trilinear(lod, u, v, samples);
      alignas(16) float green[4];
      _mm_store_ps(green, g.green);
      for (int i = 0; i < lanes; ++i) {
        if (green[i] == 0.0f) continue;
        const __m128 add =
            _mm_mul_ps(_mm_mul_ps(samples[i], rgbaToFloats(diffuseRow[x + i])), _mm_set1_ps(green[i] * scaledAmount));
        float* a = &accumRow[x + i].r;
        _mm_storeu_ps(a, _mm_add_ps(_mm_loadu_ps(a), add));
      }
    }
  }
}

// ---- 7. emissive glow ---------------------------------------------------------------------------

namespace {
constexpr int kLinearGlowLevels = 3;  // diffuse levels 1 to 3, bilinear
constexpr int kCubicGlowLevels = 2;   // diffuse levels 4 and 5, bicubic

struct EmissiveScratch {
  LinearTap* linearColumns[kLinearGlowLevels];
  RGBAf* linearFiltered[kLinearGlowLevels];  // two rows per level
  CubicTap* cubicColumns[kCubicGlowLevels];
  RGBAf* cubicFiltered[kCubicGlowLevels];  // four rows per level
  RGBAf* sum;                              // one tile row of the first four levels

  EmissiveScratch(uint8_t* base, int areaMaxWidth, size_t* bytes) {
    Carver carve(base);
    for (int k = 0; k < kLinearGlowLevels; ++k) {
      linearColumns[k] = carve.take<LinearTap>(size_t(areaMaxWidth));
      linearFiltered[k] = carve.take<RGBAf>(2 * size_t(areaMaxWidth));
    }
    for (int k = 0; k < kCubicGlowLevels; ++k) {
      cubicColumns[k] = carve.take<CubicTap>(size_t(areaMaxWidth));
      cubicFiltered[k] = carve.take<RGBAf>(4 * size_t(areaMaxWidth));
    }
    sum = carve.take<RGBAf>(size_t(areaMaxWidth));
    if (bytes != nullptr) *bytes = carve.size();
  }
};
}  // namespace

void PassEmissiveContribution::resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) {
  size_t bytes = 0;
  EmissiveScratch(nullptr, areaMaxWidth, &bytes);
  scratch.resize(threadCount, bytes);
}

void PassEmissiveContribution::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  const int tileWidth = area.width();
  const Mipmap<RGBA>* diffuseMap = buffers->diffuseMap;
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  EmissiveScratch s(scratch.block(threadIndex), tileWidth, nullptr);

  // Every level is sampled separably: each level row the taps touch is filtered horizontally
  // once per tile, then each pixel combines two (bilinear) or four (bicubic) such rows.
  const OwnedImage<RGBA>* linearLevels[kLinearGlowLevels];
  float linearScales[kLinearGlowLevels];
  RowCache<RGBAf, 2> linearCaches[kLinearGlowLevels] = {
      {s.linearFiltered[0], tileWidth}, {s.linearFiltered[1], tileWidth}, {s.linearFiltered[2], tileWidth}};
  for (int k = 0; k < kLinearGlowLevels; ++k) {
    const int level = clampedLevel(diffuseMap, k + 1);
    linearLevels[k] = &diffuseMap->level(level);
    linearScales[k] = std::ldexp(1.0f, -level);
    for (int i = 0; i < tileWidth; ++i)
      s.linearColumns[k][i] = linearTap(area.minX + i, linearScales[k], linearLevels[k]->width);
  }
  const OwnedImage<RGBA>* cubicLevels[kCubicGlowLevels];
  float cubicScales[kCubicGlowLevels];
  RowCache<RGBAf, 4> cubicCaches[kCubicGlowLevels] = {{s.cubicFiltered[0], tileWidth}, {s.cubicFiltered[1], tileWidth}};
  for (int k = 0; k < kCubicGlowLevels; ++k) {
    const int level = clampedLevel(diffuseMap, kLinearGlowLevels + 1 + k);
    cubicLevels[k] = &diffuseMap->level(level);
    cubicScales[k] = std::ldexp(1.0f, -level);
    for (int i = 0; i < tileWidth; ++i)
      s.cubicColumns[k][i] = cubicTap(area.minX + i, cubicScales[k], cubicLevels[k]->width);
  }

  const __m128 zero = _mm_setzero_ps(), ceiling = _mm_set1_ps(65535.0f), glow = _mm_set1_ps(0.00134f);
  for (int y = area.minY; y < area.maxY; ++y) {
    const RGBAf* linearAbove[kLinearGlowLevels];
    const RGBAf* linearBelow[kLinearGlowLevels];
    float linearT[kLinearGlowLevels];
    for (int k = 0; k < kLinearGlowLevels; ++k) {
      const LinearTap* columns = s.linearColumns[k];
      const OwnedImage<RGBA>& image = *linearLevels[k];
      auto filter = [&](int r, RGBAf* out) {
        const RGBA* source = image.row(r);
        for (int i = 0; i < tileWidth; ++i) {
          const __m128 t = _mm_set1_ps(columns[i].t);
          _mm_storeu_ps(&out[i].r,
                        _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), t), rgbaToFloats(source[columns[i].i0])),
                                   _mm_mul_ps(t, rgbaToFloats(source[columns[i].i1]))));
        }
      };
      const LinearTap tap = linearTap(y, linearScales[k], image.height);
      linearAbove[k] = linearCaches[k].get(tap.i0, filter);
      linearBelow[k] = linearCaches[k].get(tap.i1, filter);
      linearT[k] = tap.t;
    }
    const RGBAf* cubicRows[kCubicGlowLevels][4];
    __m128 cubicWeights[kCubicGlowLevels][4];
    for (int k = 0; k < kCubicGlowLevels; ++k) {
      const CubicTap* columns = s.cubicColumns[k];
      const OwnedImage<RGBA>& image = *cubicLevels[k];
      auto filter = [&](int r, RGBAf* out) {
        const RGBA* source = image.row(r);
        for (int i = 0; i < tileWidth; ++i) {
          const CubicTap& c = columns[i];
          const __m128 w[4] = {_mm_set1_ps(c.w[0]), _mm_set1_ps(c.w[1]), _mm_set1_ps(c.w[2]), _mm_set1_ps(c.w[3])};
          _mm_storeu_ps(&out[i].r, cubicCombine(w, rgbaToFloats(source[c.i[0]]), rgbaToFloats(source[c.i[1]]),
                                                rgbaToFloats(source[c.i[2]]), rgbaToFloats(source[c.i[3]])));
        }
      };
      const CubicTap tap = cubicTap(y, cubicScales[k], image.height);
      for (int j = 0; j < 4; ++j) {
        cubicRows[k][j] = cubicCaches[k].get(tap.i[j], filter);
        cubicWeights[k][j] = _mm_set1_ps(tap.w[j]);
      }
    }
    const int noiseRow = y & 15;
    // One level at a time over the row, so that few values stay live in the inner loops.
    RGBAf* sum = s.sum;
    for (int k = 0; k < kLinearGlowLevels; ++k) {
      const __m128 below = _mm_set1_ps(linearT[k]), above = _mm_set1_ps(1.0f - linearT[k]);
      const RGBAf* rowBelow = linearBelow[k];
      const RGBAf* rowAbove = linearAbove[k];
      for (int i = 0; i < tileWidth; ++i) {
        const __m128 sample = _mm_add_ps(_mm_mul_ps(below, _mm_loadu_ps(&rowBelow[i].r)),
                                         _mm_mul_ps(above, _mm_loadu_ps(&rowAbove[i].r)));
        _mm_storeu_ps(&sum[i].r, k == 0 ? sample : _mm_add_ps(_mm_loadu_ps(&sum[i].r), sample));
      }
    }
    {
      const __m128* w = cubicWeights[0];
      const RGBAf* const* rows = cubicRows[0];
      for (int i = 0; i < tileWidth; ++i) {
        const __m128 sample = cubicCombine(w, _mm_loadu_ps(&rows[0][i].r), _mm_loadu_ps(&rows[1][i].r),
                                           _mm_loadu_ps(&rows[2][i].r), _mm_loadu_ps(&rows[3][i].r));
        _mm_storeu_ps(&sum[i].r, _mm_add_ps(_mm_loadu_ps(&sum[i].r), _mm_min_ps(_mm_max_ps(sample, zero), ceiling)));
      }
    }
    // The widest level is dithered, to break up banding in its smooth gradients.
    float noise[16];
    for (int i = 0; i < 16; ++i) noise[i] = 1.0f + 0.003f * (float(BLUE_NOISE_16x16[i * 16 + noiseRow]) - 127.5f);
    const __m128* w = cubicWeights[1];
    const RGBAf* const* rows = cubicRows[1];
    RGBAf* accumRow = accum.row(y - area.minY);
    for (int i = 0; i < tileWidth; ++i) {
      __m128 widest = cubicCombine(w, _mm_loadu_ps(&rows[0][i].r), _mm_loadu_ps(&rows[1][i].r),
                                   _mm_loadu_ps(&rows[2][i].r), _mm_loadu_ps(&rows[3][i].r));
      widest = _mm_min_ps(_mm_max_ps(widest, zero), ceiling);
      const __m128 total =
          _mm_add_ps(_mm_loadu_ps(&sum[i].r), _mm_mul_ps(_mm_set1_ps(noise[(area.minX + i) & 15]), widest));
      float* a = &accumRow[i].r;
      _mm_storeu_ps(a, _mm_add_ps(_mm_loadu_ps(a), _mm_mul_ps(glow, total)));
    }
  }
}

// ---- 8. soft clip to 8 bits ---------------------------------------------------------------------

void PassClampAndConvertTo8bit::render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  const ImageRef<RGBA>& output = *buffers->outputImage;
  const OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  // Light above the threshold spills into every channel by its Rec. 709 luminance, so strong
  // colours burn towards white instead of clipping to a flat hue.
  const __m128 weights =
      _mm_setr_ps(0.212655f * ratio / 3.0f, 0.715158f * ratio / 3.0f, 0.072187f * ratio / 3.0f, 0.0f);
  const __m128 limit = _mm_set1_ps(threshold);
  const __m128 alphaOne = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
  const __m128 rgbMask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f), scale = _mm_set1_ps(255.99f);
  const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
  for (int y = area.minY; y < area.maxY; ++y) {
    const RGBAf* accumRow = accum.row(y - area.minY);
    RGBA* outRow = output.row(y) + area.minX;
    for (int x = 0; x < area.width(); x += 4) {
      const int lanes = std::min(4, area.width() - x);
      __m128i packed[4];
      for (int i = 0; i < 4; ++i) {
        const int xi = x + std::min(i, lanes - 1);
        const __m128 c = _mm_or_ps(_mm_and_ps(_mm_loadu_ps(&accumRow[xi].r), rgbMask), alphaOne);
        const __m128 spill = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(c, limit), zero), weights);
        __m128 total = _mm_add_ps(spill, _mm_shuffle_ps(spill, spill, _MM_SHUFFLE(2, 3, 0, 1)));
        total = _mm_add_ps(total, _mm_shuffle_ps(total, total, _MM_SHUFFLE(1, 0, 3, 2)));
        // max first: it maps NaN to 0, so no lane reaches the conversion out of range.
        const __m128 out = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_add_ps(c, total), scale), zero), top);
        packed[i] = _mm_cvttps_epi32(out);
      }
      // Lanes hold 0..255, so the saturating packs keep them as they are.
      const __m128i bytes =
          _mm_packus_epi16(_mm_packs_epi32(packed[0], packed[1]), _mm_packs_epi32(packed[2], packed[3]));
      alignas(16) uint32_t pixels[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(pixels), _mm_or_si128(bytes, opaque));
      std::memcpy(outRow + x, pixels, size_t(lanes) * 4);
    }
  }
}

// ---- PBRCompositor ------------------------------------------------------------------------------

namespace {
template <class T>
OwnedImage<T>* createImages(int count) {
  auto* images = static_cast<OwnedImage<T>*>(allocateBytes(checkedArrayBytes(size_t(count), sizeof(OwnedImage<T>))));
  for (int i = 0; i < count; ++i) ::new (images + i) OwnedImage<T>();
  return images;
}
template <class T>
void destroyImages(OwnedImage<T>* images, int count) {
  for (int i = 0; i < count; ++i) images[i].~OwnedImage<T>();
  freeBytes(images);
}
}  // namespace

PBRCompositor::PBRCompositor(CompositorCreationContext* context)
    : MultipassCompositor(context), numWorkers(context->threadPool->numThreads()) {
  normalBuffers = createImages<RGBf>(numWorkers);
  accumBuffers = createImages<RGBAf>(numWorkers);
  curvatureBuffers = createImages<Lf>(numWorkers);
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
  MultipassCompositor::resizeBuffers(width, height, newAreaMaxWidth, newAreaMaxHeight);
  for (int t = 0; t < numWorkers; ++t) {
    normalBuffers[t].size(newAreaMaxWidth, newAreaMaxHeight);
    accumBuffers[t].size(newAreaMaxWidth, newAreaMaxHeight, 0, 0, 16);
    curvatureBuffers[t].size(newAreaMaxWidth, newAreaMaxHeight);
  }
  layoutWidth = width;
  layoutHeight = height;
  areaMaxWidth = newAreaMaxWidth;
  areaMaxHeight = newAreaMaxHeight;
}

void PBRCompositor::compositeTile(ImageRef<RGBA> outputImage, std::span<const Box> areas, Mipmap<RGBA>* diffuseMap,
                                  Mipmap<RGBA>* materialMap, Mipmap<L16>* depthMap, IProfiler* profiler) {
  CompositorPassBuffers buffers;
  buffers.outputImage = &outputImage;
  buffers.diffuseMap = diffuseMap;
  buffers.materialMap = materialMap;
  buffers.depthMap = depthMap;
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
  Box area = requested;
  area.minX = std::max(area.minX, 0);
  area.minY = std::max(area.minY, 0);
  area.maxX = std::min({area.maxX, area.minX + areaMaxWidth, layoutWidth});
  area.maxY = std::min({area.maxY, area.minY + areaMaxHeight, layoutHeight});
  if (area.empty()) return;

  OwnedImage<RGBAf>& accum = accumBuffers[threadIndex];
  for (int y = 0; y < area.height(); ++y) std::memset(accum.row(y), 0, size_t(area.width()) * sizeof(RGBAf));
  renderPasses(threadIndex, area, buffers);
}

template <class P>
P* PBRCompositor::passAt(int position) {
  if (position >= int(passes.size()) || std::strcmp(passes[position]->name(), P::kName) != 0) {
    assert(!"a compositor setter found a pass of another type at its position");
    return nullptr;
  }
  return static_cast<P*>(passes[position]);
}

void PBRCompositor::light1Color(float r, float g, float b) {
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
  if (auto* pass = passAt<PassSkyboxReflections>(kSkyboxPass)) {
    pass->setSkybox(image);
  } else {
    destroyObject(image);
  }
}

}  // namespace zorbel
