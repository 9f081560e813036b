// zorbel.gui.legacypbr, internal: the row kernels of the lit compositor's passes, written once
// for a vector of kLanes floats (four with SSE2, eight with AVX2, sixteen with AVX-512). Included
// by pbrkernels_sse2.cpp and, under a `#pragma GCC target` with ZB_PBR_AVX2 or ZB_PBR_AVX512
// set, by pbrkernels_avx2.cpp and pbrkernels_avx512.cpp; each wraps it in a namespace of its
// own. Everything this file needs is included by those files before their target pragma, so
// that no inline function of a shared header is compiled for the wider sets.
//
// Rows are worked a group of kLanes pixels at a time. Every per-pixel value depends only on its
// own lane, and a lane does the same single-precision operations in the same order whatever the
// vector width, so neither the instruction set, nor how a layout is cut into tiles, nor where
// the groups of a row fall changes a pixel.

// ---- vectors -------------------------------------------------------------------------------------

#if ZB_PBR_AVX512
constexpr int kLanes = 16;
struct Floats {
  __m512 v;
};
struct Ints {
  __m512i v;
};
inline Floats splat(float f) { return {_mm512_set1_ps(f)}; }
inline Ints splatInt(int32_t i) { return {_mm512_set1_epi32(i)}; }
inline Floats load(const float* p) { return {_mm512_loadu_ps(p)}; }
inline void store(float* p, Floats a) { _mm512_storeu_ps(p, a.v); }
inline Ints loadInts(const void* p) { return {_mm512_loadu_si512(p)}; }
inline void storeInts(void* p, Ints a) { _mm512_storeu_si512(p, a.v); }
inline Floats operator+(Floats a, Floats b) { return {_mm512_add_ps(a.v, b.v)}; }
inline Floats operator-(Floats a, Floats b) { return {_mm512_sub_ps(a.v, b.v)}; }
inline Floats operator*(Floats a, Floats b) { return {_mm512_mul_ps(a.v, b.v)}; }
inline Floats operator/(Floats a, Floats b) { return {_mm512_div_ps(a.v, b.v)}; }
// max and min return b when either is NaN, as the SSE instructions do.
inline Floats max(Floats a, Floats b) { return {_mm512_max_ps(a.v, b.v)}; }
inline Floats min(Floats a, Floats b) { return {_mm512_min_ps(a.v, b.v)}; }
// The estimate of the narrower sets, half by half: the 512-bit instruction (rsqrt14) is a
// different, more precise estimate and would change the bytes.
inline Floats rsqrt(Floats a) {
  const __m256 low = _mm256_rsqrt_ps(_mm512_castps512_ps256(a.v));
  const __m256 high = _mm256_rsqrt_ps(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a.v), 1)));
  return {
      _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low)), _mm256_castps_pd(high), 1))};
}
inline Floats operator&(Floats a, Floats b) { return {_mm512_and_ps(a.v, b.v)}; }
inline Floats operator|(Floats a, Floats b) { return {_mm512_or_ps(a.v, b.v)}; }
inline Floats operator^(Floats a, Floats b) { return {_mm512_xor_ps(a.v, b.v)}; }
inline Floats andNot(Floats a, Floats b) { return {_mm512_andnot_ps(a.v, b.v)}; }  // ~a & b
// Comparisons give lanes of all ones or all zeros, as those of the narrower sets do.
inline Floats maskLanes(__mmask16 m) { return {_mm512_castsi512_ps(_mm512_movm_epi32(m))}; }
inline Floats less(Floats a, Floats b) { return maskLanes(_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ)); }
inline Floats greater(Floats a, Floats b) { return maskLanes(_mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OQ)); }
inline Floats notEqual(Floats a, Floats b) { return maskLanes(_mm512_cmp_ps_mask(a.v, b.v, _CMP_NEQ_UQ)); }
inline bool anyLane(Floats mask) { return _mm512_movepi32_mask(_mm512_castps_si512(mask.v)) != 0; }
inline bool allLanes(Floats mask) { return _mm512_movepi32_mask(_mm512_castps_si512(mask.v)) == 0xFFFF; }
inline Floats toFloats(Ints a) { return {_mm512_cvtepi32_ps(a.v)}; }
inline Ints truncated(Floats a) { return {_mm512_cvttps_epi32(a.v)}; }
inline Ints rounded(Floats a) { return {_mm512_cvtps_epi32(a.v)}; }
inline Floats bitsAsFloats(Ints a) { return {_mm512_castsi512_ps(a.v)}; }
inline Ints floatsAsBits(Floats a) { return {_mm512_castps_si512(a.v)}; }
inline Ints operator+(Ints a, Ints b) { return {_mm512_add_epi32(a.v, b.v)}; }
inline Ints operator-(Ints a, Ints b) { return {_mm512_sub_epi32(a.v, b.v)}; }
inline Ints operator&(Ints a, Ints b) { return {_mm512_and_si512(a.v, b.v)}; }
inline Ints operator|(Ints a, Ints b) { return {_mm512_or_si512(a.v, b.v)}; }
inline Ints andNot(Ints a, Ints b) { return {_mm512_andnot_si512(a.v, b.v)}; }
template <int n>
inline Ints shiftLeft(Ints a) {
  return {_mm512_slli_epi32(a.v, n)};
}
template <int n>
inline Ints shiftRight(Ints a) {
  return {_mm512_srli_epi32(a.v, n)};
}
inline Ints greater(Ints a, Ints b) { return {_mm512_movm_epi32(_mm512_cmpgt_epi32_mask(a.v, b.v))}; }
inline Ints min(Ints a, Ints b) { return {_mm512_min_epi32(a.v, b.v)}; }
inline Ints max(Ints a, Ints b) { return {_mm512_max_epi32(a.v, b.v)}; }
inline Ints loadHeights(const uint16_t* p) {
  return {_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)))};
}
// Four 128-bit values as the quarters of one vector, a lowest.
inline __m512 quarters(__m128 a, __m128 b, __m128 c, __m128 d) {
  const __m512 ab = _mm512_insertf32x4(_mm512_castps128_ps512(a), b, 1);
  return _mm512_insertf32x4(_mm512_insertf32x4(ab, c, 2), d, 3);
}
// Four vectors of four 32-bit values per 128-bit quarter transposed quarter by quarter: value k
// of vector j becomes value j of vector k.
inline void transposeQuarters(Ints a[4]) {
  const __m512i low01 = _mm512_unpacklo_epi32(a[0].v, a[1].v), high01 = _mm512_unpackhi_epi32(a[0].v, a[1].v);
  const __m512i low23 = _mm512_unpacklo_epi32(a[2].v, a[3].v), high23 = _mm512_unpackhi_epi32(a[2].v, a[3].v);
  a[0] = {_mm512_unpacklo_epi64(low01, low23)};
  a[1] = {_mm512_unpackhi_epi64(low01, low23)};
  a[2] = {_mm512_unpacklo_epi64(high01, high23)};
  a[3] = {_mm512_unpackhi_epi64(high01, high23)};
}
// Sixteen pixels' four channels, four pixels per quarter, transposed: channel k in out[k].
inline void transposePixels(__m128 p[16], Floats out[4]) {
  for (int q = 0; q < 16; q += 4) _MM_TRANSPOSE4_PS(p[q], p[q + 1], p[q + 2], p[q + 3]);
  for (int k = 0; k < 4; ++k) out[k] = {quarters(p[k], p[4 + k], p[8 + k], p[12 + k])};
}
#elif ZB_PBR_AVX2
constexpr int kLanes = 8;
struct Floats {
  __m256 v;
};
struct Ints {
  __m256i v;
};
inline Floats splat(float f) { return {_mm256_set1_ps(f)}; }
inline Ints splatInt(int32_t i) { return {_mm256_set1_epi32(i)}; }
inline Floats load(const float* p) { return {_mm256_loadu_ps(p)}; }
inline void store(float* p, Floats a) { _mm256_storeu_ps(p, a.v); }
inline Ints loadInts(const void* p) { return {_mm256_loadu_si256(static_cast<const __m256i*>(p))}; }
inline void storeInts(void* p, Ints a) { _mm256_storeu_si256(static_cast<__m256i*>(p), a.v); }
inline Floats operator+(Floats a, Floats b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Floats operator-(Floats a, Floats b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline Floats operator*(Floats a, Floats b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline Floats operator/(Floats a, Floats b) { return {_mm256_div_ps(a.v, b.v)}; }
// max and min return b when either is NaN, as the SSE instructions do.
inline Floats max(Floats a, Floats b) { return {_mm256_max_ps(a.v, b.v)}; }
inline Floats min(Floats a, Floats b) { return {_mm256_min_ps(a.v, b.v)}; }
inline Floats rsqrt(Floats a) { return {_mm256_rsqrt_ps(a.v)}; }
inline Floats operator&(Floats a, Floats b) { return {_mm256_and_ps(a.v, b.v)}; }
inline Floats operator|(Floats a, Floats b) { return {_mm256_or_ps(a.v, b.v)}; }
inline Floats operator^(Floats a, Floats b) { return {_mm256_xor_ps(a.v, b.v)}; }
inline Floats andNot(Floats a, Floats b) { return {_mm256_andnot_ps(a.v, b.v)}; }  // ~a & b
inline Floats less(Floats a, Floats b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
inline Floats greater(Floats a, Floats b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
inline Floats notEqual(Floats a, Floats b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ)}; }
inline bool anyLane(Floats mask) { return _mm256_movemask_ps(mask.v) != 0; }
inline bool allLanes(Floats mask) { return _mm256_movemask_ps(mask.v) == 0xFF; }
inline Floats toFloats(Ints a) { return {_mm256_cvtepi32_ps(a.v)}; }
inline Ints truncated(Floats a) { return {_mm256_cvttps_epi32(a.v)}; }
inline Ints rounded(Floats a) { return {_mm256_cvtps_epi32(a.v)}; }
inline Floats bitsAsFloats(Ints a) { return {_mm256_castsi256_ps(a.v)}; }
inline Ints floatsAsBits(Floats a) { return {_mm256_castps_si256(a.v)}; }
inline Ints operator+(Ints a, Ints b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline Ints operator-(Ints a, Ints b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline Ints operator&(Ints a, Ints b) { return {_mm256_and_si256(a.v, b.v)}; }
inline Ints operator|(Ints a, Ints b) { return {_mm256_or_si256(a.v, b.v)}; }
inline Ints andNot(Ints a, Ints b) { return {_mm256_andnot_si256(a.v, b.v)}; }
template <int n>
inline Ints shiftLeft(Ints a) {
  return {_mm256_slli_epi32(a.v, n)};
}
template <int n>
inline Ints shiftRight(Ints a) {
  return {_mm256_srli_epi32(a.v, n)};
}
inline Ints greater(Ints a, Ints b) { return {_mm256_cmpgt_epi32(a.v, b.v)}; }
inline Ints min(Ints a, Ints b) { return {_mm256_min_epi32(a.v, b.v)}; }
inline Ints max(Ints a, Ints b) { return {_mm256_max_epi32(a.v, b.v)}; }
// kLanes heights (16-bit) as 32-bit lanes.
inline Ints loadHeights(const uint16_t* p) {
  return {_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))};
}
// Four vectors of four 32-bit values per 128-bit half transposed half by half: value k of vector
// j becomes value j of vector k.
inline void transposeQuarters(Ints a[4]) {
  const __m256i low01 = _mm256_unpacklo_epi32(a[0].v, a[1].v), high01 = _mm256_unpackhi_epi32(a[0].v, a[1].v);
  const __m256i low23 = _mm256_unpacklo_epi32(a[2].v, a[3].v), high23 = _mm256_unpackhi_epi32(a[2].v, a[3].v);
  a[0] = {_mm256_unpacklo_epi64(low01, low23)};
  a[1] = {_mm256_unpackhi_epi64(low01, low23)};
  a[2] = {_mm256_unpacklo_epi64(high01, high23)};
  a[3] = {_mm256_unpackhi_epi64(high01, high23)};
}
// The four rows of four values a, b, c, d of lanes 0-3 and e, f, g, h of lanes 4-7, each as
// the four channels of one pixel, transposed: channel k of the eight pixels in out[k].
inline void transposePixels(__m128 p[8], Floats out[4]) {
  _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
  _MM_TRANSPOSE4_PS(p[4], p[5], p[6], p[7]);
  for (int k = 0; k < 4; ++k) out[k] = {_mm256_set_m128(p[4 + k], p[k])};
}
#else
constexpr int kLanes = 4;
struct Floats {
  __m128 v;
};
struct Ints {
  __m128i v;
};
inline Floats splat(float f) { return {_mm_set1_ps(f)}; }
inline Ints splatInt(int32_t i) { return {_mm_set1_epi32(i)}; }
inline Floats load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store(float* p, Floats a) { _mm_storeu_ps(p, a.v); }
inline Ints loadInts(const void* p) { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
inline void storeInts(void* p, Ints a) { _mm_storeu_si128(static_cast<__m128i*>(p), a.v); }
inline Floats operator+(Floats a, Floats b) { return {_mm_add_ps(a.v, b.v)}; }
inline Floats operator-(Floats a, Floats b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Floats operator*(Floats a, Floats b) { return {_mm_mul_ps(a.v, b.v)}; }
inline Floats operator/(Floats a, Floats b) { return {_mm_div_ps(a.v, b.v)}; }
inline Floats max(Floats a, Floats b) { return {_mm_max_ps(a.v, b.v)}; }
inline Floats min(Floats a, Floats b) { return {_mm_min_ps(a.v, b.v)}; }
inline Floats rsqrt(Floats a) { return {_mm_rsqrt_ps(a.v)}; }
inline Floats operator&(Floats a, Floats b) { return {_mm_and_ps(a.v, b.v)}; }
inline Floats operator|(Floats a, Floats b) { return {_mm_or_ps(a.v, b.v)}; }
inline Floats operator^(Floats a, Floats b) { return {_mm_xor_ps(a.v, b.v)}; }
inline Floats andNot(Floats a, Floats b) { return {_mm_andnot_ps(a.v, b.v)}; }
inline Floats less(Floats a, Floats b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline Floats greater(Floats a, Floats b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline Floats notEqual(Floats a, Floats b) { return {_mm_cmpneq_ps(a.v, b.v)}; }
inline bool anyLane(Floats mask) { return _mm_movemask_ps(mask.v) != 0; }
inline bool allLanes(Floats mask) { return _mm_movemask_ps(mask.v) == 0xF; }
inline Floats toFloats(Ints a) { return {_mm_cvtepi32_ps(a.v)}; }
inline Ints truncated(Floats a) { return {_mm_cvttps_epi32(a.v)}; }
inline Ints rounded(Floats a) { return {_mm_cvtps_epi32(a.v)}; }
inline Floats bitsAsFloats(Ints a) { return {_mm_castsi128_ps(a.v)}; }
inline Ints floatsAsBits(Floats a) { return {_mm_castps_si128(a.v)}; }
inline Ints operator+(Ints a, Ints b) { return {_mm_add_epi32(a.v, b.v)}; }
inline Ints operator-(Ints a, Ints b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline Ints operator&(Ints a, Ints b) { return {_mm_and_si128(a.v, b.v)}; }
inline Ints operator|(Ints a, Ints b) { return {_mm_or_si128(a.v, b.v)}; }
inline Ints andNot(Ints a, Ints b) { return {_mm_andnot_si128(a.v, b.v)}; }
template <int n>
inline Ints shiftLeft(Ints a) {
  return {_mm_slli_epi32(a.v, n)};
}
template <int n>
inline Ints shiftRight(Ints a) {
  return {_mm_srli_epi32(a.v, n)};
}
inline Ints greater(Ints a, Ints b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }
// SSE2 has no 32-bit min and max.
inline Ints min(Ints a, Ints b) {
  const __m128i aLarger = _mm_cmpgt_epi32(a.v, b.v);
  return {_mm_or_si128(_mm_and_si128(aLarger, b.v), _mm_andnot_si128(aLarger, a.v))};
}
inline Ints max(Ints a, Ints b) {
  const __m128i aLarger = _mm_cmpgt_epi32(a.v, b.v);
  return {_mm_or_si128(_mm_and_si128(aLarger, a.v), _mm_andnot_si128(aLarger, b.v))};
}
inline Ints loadHeights(const uint16_t* p) {
  return {_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128())};
}
// Four vectors of four 32-bit values transposed: value k of vector j becomes value j of vector k.
inline void transposeQuarters(Ints a[4]) {
  const __m128i low01 = _mm_unpacklo_epi32(a[0].v, a[1].v), high01 = _mm_unpackhi_epi32(a[0].v, a[1].v);
  const __m128i low23 = _mm_unpacklo_epi32(a[2].v, a[3].v), high23 = _mm_unpackhi_epi32(a[2].v, a[3].v);
  a[0] = {_mm_unpacklo_epi64(low01, low23)};
  a[1] = {_mm_unpackhi_epi64(low01, low23)};
  a[2] = {_mm_unpacklo_epi64(high01, high23)};
  a[3] = {_mm_unpackhi_epi64(high01, high23)};
}
inline void transposePixels(__m128 p[4], Floats out[4]) {
  _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
  for (int k = 0; k < 4; ++k) out[k] = {p[k]};
}
#endif

inline Floats zeros() { return splat(0.0f); }

// ---- small helpers ------------------------------------------------------------------------------

constexpr float kInv255 = 1.0f / 255.0f;

using pbr::Carver;
using pbr::CubicTap;
using pbr::kRowPad;
using pbr::LinearTap;
using pbr::NormalRow;
using pbr::paddedWidth;

inline __m128 rgbaToFloats(RGBA p) {
  int32_t bits;
  std::memcpy(&bits, &p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(bytes, zero));
}

// Calls f(i, lanes) for the groups of `step` pixels that cover a row of `width` pixels: whole
// groups from the left, then, when pixels remain, the last `step` pixels again (recomputed
// exactly, every lane being independent of its neighbours), so that every group reads and
// writes `step` real pixels. A row narrower than one group is one group of `width` lanes: its
// kernels repeat the row's last pixel in the spare lanes (loadPixels) and write whole vectors
// into the tile's row arrays, which are padded for that.
template <int step = kLanes, class F>
inline void forEachGroup(int width, F&& f) {
  if (width < step) {
    f(0, width);
    return;
  }
  int i = 0;
  for (; i + step <= width; i += step) f(i, step);
  if (i < width) f(width - step, step);
}

// kLanes consecutive RGBA pixels of a map row, one per 32-bit lane; a short group repeats its
// last pixel, so nothing past `lanes` is read.
inline Ints loadPixels(const RGBA* row, int lanes) {
  if (lanes >= kLanes) return loadInts(row);
  alignas(32) RGBA p[kLanes];
  for (int i = 0; i < kLanes; ++i) p[i] = row[std::min(i, lanes - 1)];
  return loadInts(p);
}

// Channel c (0 r, 1 g, 2 b, 3 a) of pixels as floats, 0..255.
inline Floats channelOf(Ints pixels, int c) {
  switch (c) {
    case 0:
      return toFloats(pixels & splatInt(0xFF));
    case 1:
      return toFloats(shiftRight<8>(pixels) & splatInt(0xFF));
    case 2:
      return toFloats(shiftRight<16>(pixels) & splatInt(0xFF));
    default:
      return toFloats(shiftRight<24>(pixels));
  }
}

// a0 b0 a1 b1 ... of the lanes of a and b, from p.
inline void storeInterleaved(float* p, Floats a, Floats b) {
#if ZB_PBR_AVX512
  const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  _mm512_storeu_ps(p, _mm512_permutex2var_ps(a.v, low, b.v));
  _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(a.v, high, b.v));
#elif ZB_PBR_AVX2
  const __m256 low = _mm256_unpacklo_ps(a.v, b.v), high = _mm256_unpackhi_ps(a.v, b.v);  // per 128-bit half
  _mm256_storeu_ps(p, _mm256_permute2f128_ps(low, high, 0x20));
  _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(low, high, 0x31));
#else
  _mm_storeu_ps(p, _mm_unpacklo_ps(a.v, b.v));
  _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a.v, b.v));
#endif
}

// NormalRow::eyeX of a tile: 0.5 - x / mapWidth for its columns, the padding repeating the
// last one (as a short group repeats its last pixel).
void eyeColumns(int minX, int width, float mapWidth, const NormalRow& out) {
  for (int i = 0; i < paddedWidth(width); ++i) out.eyeX[i] = 0.5f - float(minX + std::min(i, width - 1)) / mapWidth;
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

inline LinearTap linearTap(int p, float scale, int size) {
  float f = (float(p) + 0.5f) * scale - 0.5f;
  if (f < 0.0f) f = 0.0f;
  const int whole = int(f);
  const int i0 = std::min(whole, size - 1);
  return {i0, std::min(i0 + 1, size - 1), f - float(whole)};
}

// The spline's four weights for the fraction t: p1 + t/2 (p2 - p0) + t^2 (p0 - 5/2 p1 + 2 p2 -
// p3/2) + t^3 (-p0/2 + 3/2 p1 - 3/2 p2 + p3/2), collected per point.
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

// Asks for the cache lines of `count` elements from p. A tile row of a map is a short piece of
// a long row, one layout row below the last: the processor's own prefetching does not foresee
// it, and the first load of it would wait for memory.
template <class T>
inline void prefetchRow(const T* p, int count) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
  const uintptr_t last = reinterpret_cast<uintptr_t>(p + count) - 1;
  for (uintptr_t line = first; line <= last; line += 64) _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
}

inline __m128 cubicCombine(const __m128 w[4], __m128 p0, __m128 p1, __m128 p2, __m128 p3) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(w[0], p0), _mm_mul_ps(w[1], p1)),
                    _mm_add_ps(_mm_mul_ps(w[2], p2), _mm_mul_ps(w[3], p3)));
}

// The rows of one map level filtered horizontally for the columns of a tile, kept in `slots`
// direct-mapped places (row r in place r mod slots). The rows one output row needs lie within
// `slots` consecutive indices (two for bilinear, four for bicubic taps) and move down
// monotonically, so each level row is filtered once per tile whatever the level's scale.
// filter(r, out) fills a row and returns whether any of it is not 0 (`lit`).
template <class Filtered, int kSlots>
struct RowCache {
  Filtered* rows;  // kSlots rows of `stride` entries
  int stride;
  int cached[kSlots];
  bool lit[kSlots];

  RowCache(Filtered* rows, int stride) : rows(rows), stride(stride) {
    for (int& c : cached) c = -1;
  }
  // The filtered row r.
  template <class Filter>
  const Filtered* get(int r, Filter&& filter, bool* rowLit = nullptr) {
    const int slot = r % kSlots;
    Filtered* out = rows + size_t(slot) * size_t(stride);
    if (cached[slot] != r) {
      lit[slot] = filter(r, out);
      cached[slot] = r;
    }
    if (rowLit != nullptr) *rowLit = lit[slot];
    return out;
  }
};

// A row of the normal and curvature images of a worker (written by the normal pass) as planes.
void normalRowFromImages(const OwnedImage<RGBf>& normals, const OwnedImage<Lf>& curvature, int tileY, int width,
                         const NormalRow& out) {
  const RGBf* n = normals.row(tileY);
  const Lf* c = curvature.row(tileY);
  for (int i = 0; i < std::max(width, kLanes); ++i) {  // a narrow row repeats its last pixel
    const int from = std::min(i, width - 1);
    out.nx[i] = n[from].r;
    out.ny[i] = n[from].g;
    out.nz[i] = n[from].b;
    out.curvature[i] = c[from].l;
  }
}

// Adds (colour x diffuse) x factor[i] to the accumulation of each pixel of a tile row: what
// every lighting pass but the sky and the glow contributes.
void accumulateScaled(RGBAf* accumRow, const RGBA* diffuseRow, int width, __m128 colour, const float* factor) {
  for (int i = 0; i < width; ++i) {
    float* a = &accumRow[i].r;
    _mm_storeu_ps(a, _mm_add_ps(_mm_loadu_ps(a), _mm_mul_ps(_mm_mul_ps(colour, rgbaToFloats(diffuseRow[i])),
                                                           _mm_set1_ps(factor[i]))));
  }
}

// ---- Cephes single-precision ln and exp ----------------------------------------------------------

inline Floats logPositive(Floats x) {
  // x = m 2^e with m in [sqrt(1/2), sqrt(2)); ln x = ln m + e ln 2, ln m by a polynomial in m - 1.
  const Ints exponent = shiftRight<23>(floatsAsBits(x)) - splatInt(126);
  Floats m = (x & bitsAsFloats(splatInt(0x007FFFFF))) | splat(0.5f);
  Floats e = toFloats(exponent);
  // m in [0.5, 1): below sqrt(1/2) take 2m - 1 and one less in the exponent, else m - 1.
  const Floats small = less(m, splat(0.707106781186547524f));
  e = e - (splat(1.0f) & small);
  m = (m - splat(1.0f)) + (m & small);
  const Floats z = m * m;
  Floats y = splat(7.0376836292E-2f);
  y = y * m + splat(-1.1514610310E-1f);
  y = y * m + splat(1.1676998740E-1f);
  y = y * m + splat(-1.2420140846E-1f);
  y = y * m + splat(1.4249322787E-1f);
  y = y * m + splat(-1.6668057665E-1f);
  y = y * m + splat(2.0000714765E-1f);
  y = y * m + splat(-2.4999993993E-1f);
  y = y * m + splat(3.3333331174E-1f);
  y = (y * m) * z;
  y = y + e * splat(-2.12194440e-4f);
  y = y - z * splat(0.5f);
  return (m + y) + e * splat(0.693359375f);
}

inline Floats exponential(Floats x) {
  x = min(max(x, splat(-88.3762589f)), splat(88.3762589f));
  // x = n ln 2 + r with |r| <= ln 2 / 2; exp x = 2^n exp r, exp r by a polynomial.
  const Floats fx = x * splat(1.44269504088896341f) + splat(0.5f);
  Floats n = toFloats(truncated(fx));
  n = n - (greater(n, fx) & splat(1.0f));  // floor
  x = x - n * splat(0.693359375f);
  x = x - n * splat(-2.12194440e-4f);
  const Floats z = x * x;
  Floats y = splat(1.9875691500E-4f);
  y = y * x + splat(1.3981999507E-3f);
  y = y * x + splat(8.3334519073E-3f);
  y = y * x + splat(4.1665795894E-2f);
  y = y * x + splat(1.6666665459E-1f);
  y = y * x + splat(5.0000001201E-1f);
  y = (y * z + x) + splat(1.0f);
  return y * bitsAsFloats(shiftLeft<23>(truncated(n) + splatInt(127)));
}

// ---- 1. normals and curvature -------------------------------------------------------------------

// The normal and curvature of the pixels of a group at tile column i from their 3 x 3
// neighbourhoods: t holds the heights of the rows above, at and below (t[0..2], t[3..5],
// t[6..8]), each in the columns left of, at and right of each lane's pixel.
inline void normalGroup(const Ints t[9], const NormalRow& out, int i) {
  // Weights of the 3 x 3 gradient, applied to depth scaled by 1/4655.
  constexpr float kScale = 0.00021482276f;
  constexpr float kEdge = 0.118115529f * kScale;
  constexpr float kCorner = 0.0366069488f * kScale;
  constexpr float kNormalZ = 0.382658839f;
  const Ints ul = t[0], u = t[1], ur = t[2], l = t[3], c = t[4], r = t[5], dl = t[6], d = t[7], dr = t[8];
  const Floats gx = splat(kEdge) * toFloats(r - l) + splat(kCorner) * toFloats((ur - ul) + (dr - dl));
  const Floats gy = splat(kEdge) * toFloats(d - u) + splat(kCorner) * toFloats((dl + dr) - (ul + ur));
  // Curvature from the unscaled heights: the second differences down the three columns, and
  // across the three column sums.
  const Ints vertical = ((ul + u) + ur) + ((dl + d) + dr) - shiftLeft<1>((l + c) + r);
  const Ints horizontal = (((ul + l) + dl) + ((ur + r) + dr)) - shiftLeft<1>((u + c) + d);
  const Floats v = toFloats(vertical) * splat(1.0f / 256.0f), h = toFloats(horizontal) * splat(1.0f / 256.0f);
  store(out.curvature + i, v * v + h * h);
  const Floats inverseLength = rsqrt((gx * gx + gy * gy) + splat(kNormalZ * kNormalZ));
  store(out.nx + i, (gx ^ splat(-0.0f)) * inverseLength);
  store(out.ny + i, gy * inverseLength);
  store(out.nz + i, splat(kNormalZ) * inverseLength);
}

// Normals and curvature of one tile row from level 0 of the depth map, whose border (one pixel,
// two on the right) holds the 3 x 3 neighbourhood of every layout pixel.
void normalRow(const OwnedImage<L16>& depth, int y, int minX, int width, const NormalRow& out) {
  const uint16_t* rows[3] = {&depth.row(y - 1)->l, &depth.row(y)->l, &depth.row(y + 1)->l};
  if (width < kLanes) {  // one short group: nothing right of the row's border is read
    Ints t[9];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        alignas(32) int32_t v[kLanes];
        for (int j = 0; j < kLanes; ++j) v[j] = rows[r][minX + std::min(j, width - 1) - 1 + c];
        t[3 * r + c] = loadInts(v);
      }
    }
    normalGroup(t, out, 0);
    return;
  }
  // Whole groups, the last one ending at the row's end.
  for (int i = 0;; i += kLanes) {
    i = std::min(i, width - kLanes);
    const int x = minX + i;
    Ints t[9];
    for (int r = 0; r < 3; ++r) {
      t[3 * r] = loadHeights(rows[r] + x - 1);
      t[3 * r + 1] = loadHeights(rows[r] + x);
      t[3 * r + 2] = loadHeights(rows[r] + x + 1);
    }
    normalGroup(t, out, i);
    if (i + kLanes >= width) break;
  }
}

void renderNormal(PassComputeNormal& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  const OwnedImage<L16>& depth = levelOf(buffers->depthMap, 0);
  OwnedImage<RGBf>& normals = buffers->normalBuffers[threadIndex];
  OwnedImage<Lf>& curvature = buffers->curvatureBuffers[threadIndex];
  const pbr::LightingScratch s(pass.scratch.block(threadIndex), area.width());
  for (int y = area.minY; y < area.maxY; ++y) {
    normalRow(depth, y, area.minX, area.width(), s.normals);
    RGBf* normalRowOut = normals.row(y - area.minY);
    Lf* curvatureRowOut = curvature.row(y - area.minY);
    for (int i = 0; i < area.width(); ++i) {
      normalRowOut[i] = RGBf{s.normals.nx[i], s.normals.ny[i], s.normals.nz[i]};
      curvatureRowOut[i].l = s.normals.curvature[i];
    }
  }
}

// ---- 2. ambient occlusion -----------------------------------------------------------------------

// The occlusion factor of each pixel of a tile, row by row: the depth against the mean of the
// bilinear samples of depth levels 1 to 4, times the pass's amount. The levels are sampled
// separably: each level row the taps touch is filtered horizontally once per tile, reading for
// each column the two neighbouring cells from one place (the pair ends at the last cell where
// the taps are clamped there, the first cell then weighing 0).
class OcclusionRows {
 public:
  OcclusionRows(uint8_t* scratchBlock, const Box& area, const Mipmap<L16>* depthMap, float amount)
      : s(scratchBlock, area.width()),
        area(area),
        depth(levelOf(depthMap, 0)),
        caches{{s.rows[0], paddedWidth(area.width())},
               {s.rows[1], paddedWidth(area.width())},
               {s.rows[2], paddedWidth(area.width())},
               {s.rows[3], paddedWidth(area.width())}},
        scaledAmount(amount * kInv255) {
    const int padded = paddedWidth(area.width());
    alignas(32) int32_t firstColumns[kLanes];
    for (int j = 0; j < kLanes; ++j) firstColumns[j] = area.minX + j;
    const Ints lastColumn = splatInt(area.maxX - 1);
    const Floats one = splat(1.0f), half = splat(0.5f);
    for (int k = 0; k < pbr::kOcclusionLevels; ++k) {
      const int level = clampedLevel(depthMap, k + 1);
      levels[k] = &depthMap->level(level);
      scales[k] = std::ldexp(1.0f, -level);
      // linearTap of each column, kLanes at a time.
      const Floats scale = splat(scales[k]);
      const Ints last = splatInt(levels[k]->width - 1);
      const Ints lastButOne = max(last - splatInt(1), splatInt(0));
      for (int i = 0; i < padded; i += kLanes) {
        const Ints x = min(loadInts(firstColumns) + splatInt(i), lastColumn);
        const Floats f = max((toFloats(x) + half) * scale - half, zeros());
        const Ints whole = truncated(f);
        const Ints i0 = min(whole, last);
        const Floats t = f - toFloats(whole);
        store(s.columnT[k] + i, t);
        const Ints inside = greater(last, i0);
        const Floats insideMask = bitsAsFloats(inside);
        storeInts(s.pairStart[k] + i, (inside & i0) | andNot(inside, lastButOne));
        storeInterleaved(s.pairWeights[k] + 2 * i, insideMask & (one - t), (insideMask & t) | andNot(insideMask, one));
      }
      // Asks for every row piece the tile will read of this level at once, so that they arrive
      // together rather than one by one as the rows are first filtered.
      const OwnedImage<L16>& image = *levels[k];
      const int first = s.pairStart[k][0], count = s.pairStart[k][area.width() - 1] + 2 - first;
      const int lastRow = linearTap(area.maxY - 1, scales[k], image.height).i1;
      for (int r = linearTap(area.minY, scales[k], image.height).i0; r <= lastRow; ++r)
        prefetchRow(&image.row(r)->l + first, count);
    }
  }

  // For layout row y: occlusion x amount / 255 per tile column (diffuse in 0..255).
  const float* row(int y) {
    const int padded = paddedWidth(area.width());
    const float* above[pbr::kOcclusionLevels];
    const float* below[pbr::kOcclusionLevels];
    // Kept as floats and broadcast where used: vectors set in this loop, around the filter's
    // calls, would go through the stack, and reading a 64-byte value back soon after storing it
    // stalls.
    float weightBelow[pbr::kOcclusionLevels], weightAbove[pbr::kOcclusionLevels];
    for (int k = 0; k < pbr::kOcclusionLevels; ++k) {
      const OwnedImage<L16>& image = *levels[k];
      const int32_t* pairStart = s.pairStart[k];
      const float* pairWeights = s.pairWeights[k];
      const float* columnT = s.columnT[k];
      auto filter = [&](int r, float* out) {
        const uint16_t* source = &image.row(r)->l;
        if (image.width == 1) {  // no pair of cells: both taps read the one cell
          for (int i = 0; i < padded; ++i) out[i] = (1.0f - columnT[i]) * float(source[0]) + columnT[i] * float(source[0]);
          return true;
        }
#if ZB_PBR_AVX512
        // The pairs of sixteen columns lie within 18 cells from the first (a level's scale is at
        // most 1): the cells are loaded at once (no further than the last pair's end) and each
        // lane's pair picked by one permute. Whole vectors also spare the row's first loads
        // waiting for narrower stores to retire.
        const __m512i firsts = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i seconds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        for (int i = 0; i < padded; i += kLanes) {
          const int start = pairStart[i], count = pairStart[i + kLanes - 1] + 2 - start;
          const __m512i cells = _mm512_maskz_loadu_epi16(__mmask32(0xFFFFFFFFu >> (32 - count)), source + start);
          const __m512i at = _mm512_sub_epi32(_mm512_loadu_si512(pairStart + i), _mm512_set1_epi32(start));
          const __m512i pairs = _mm512_permutexvar_epi16(
              _mm512_or_si512(at, _mm512_slli_epi32(_mm512_add_epi32(at, _mm512_set1_epi32(1)), 16)), cells);
          const __m512 w0 = _mm512_loadu_ps(pairWeights + 2 * i), w1 = _mm512_loadu_ps(pairWeights + 2 * i + 16);
          const __m512 first = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(pairs, _mm512_set1_epi32(0xFFFF))),
                                             _mm512_permutex2var_ps(w0, firsts, w1));
          const __m512 second =
              _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(pairs, 16)), _mm512_permutex2var_ps(w0, seconds, w1));
          _mm512_storeu_ps(out + i, _mm512_add_ps(first, second));
        }
        return true;
#endif
        for (int i = 0; i < padded; i += 4) {
          int32_t pairs[4];
          for (int j = 0; j < 4; ++j) std::memcpy(&pairs[j], source + pairStart[i + j], 4);
          const __m128i bits = _mm_setr_epi32(pairs[0], pairs[1], pairs[2], pairs[3]);
          const __m128 first = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(bits, _mm_setzero_si128())),
                                          _mm_loadu_ps(pairWeights + 2 * i));
          const __m128 second = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(bits, _mm_setzero_si128())),
                                           _mm_loadu_ps(pairWeights + 2 * i + 4));
          _mm_storeu_ps(out + i, _mm_add_ps(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)),
                                            _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))));
        }
        return true;
      };
      const LinearTap tap = linearTap(y, scales[k], image.height);
      above[k] = caches[k].get(tap.i0, filter);
      below[k] = caches[k].get(tap.i1, filter);
      weightBelow[k] = tap.t;
      weightAbove[k] = 1.0f - tap.t;
      // The level row the next rows filter first.
      const int next = linearTap(y + 2, scales[k], image.height).i1;
      if (next != tap.i1 && y + 2 < area.maxY) {
        const int first = pairStart[0];
        prefetchRow(&image.row(next)->l + first, pairStart[area.width() - 1] + 2 - first);
      }
    }
    // Lower than its blurred surroundings by 23040 or more: fully occluded.
    const uint16_t* depthRow = &depth.row(y)->l + area.minX;
    forEachGroup(area.width(), [&](int i, int lanes) {
      Floats average = splat(weightBelow[0]) * load(below[0] + i) + splat(weightAbove[0]) * load(above[0] + i);
      for (int k = 1; k < pbr::kOcclusionLevels; ++k)
        average = average + (splat(weightBelow[k]) * load(below[k] + i) + splat(weightAbove[k]) * load(above[k] + i));
      Floats d;
      if (lanes == kLanes) {
        d = toFloats(loadHeights(depthRow + i));
      } else {
        alignas(32) float v[kLanes];
        for (int j = 0; j < kLanes; ++j) v[j] = float(depthRow[std::min(j, lanes - 1)]);
        d = load(v);
      }
      Floats occ = ((d - average * splat(0.25f)) + splat(23040.0f)) * splat(4.34027788e-05f);
      occ = min(max(occ, zeros()), splat(1.0f));
      store(s.factor + i, occ * splat(scaledAmount));
    });
    return s.factor;
  }

 private:
  pbr::OcclusionScratch s;
  Box area;
  const OwnedImage<L16>& depth;
  const OwnedImage<L16>* levels[pbr::kOcclusionLevels];
  float scales[pbr::kOcclusionLevels];
  RowCache<float, 2> caches[pbr::kOcclusionLevels];
  float scaledAmount;
};

void renderOcclusion(PassAmbientOcclusion& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  OcclusionRows occlusion(pass.scratch.block(threadIndex), area, buffers->depthMap, pass.amount);
  const OwnedImage<RGBA>& diffuse = levelOf(buffers->diffuseMap, 0);
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  for (int y = area.minY; y < area.maxY; ++y) {
    accumulateScaled(accum.row(y - area.minY), diffuse.row(y) + area.minX, area.width(), _mm_set1_ps(1.0f),
                     occlusion.row(y));
  }
}

// ---- 3. oblique light with diagonal shadows -----------------------------------------------------

// 0.78^k for k = 1 .. 10.
constexpr float kShadowWeights[pbr::kShadowReach] = {0.78f,        0.6084f,      0.474552f,    0.370150566f,
                                                     0.288717449f, 0.225199595f, 0.175655693f, 0.137011439f,
                                                     0.106868923f, 0.0833577588f};
// A step is fully shadowed when the depth it meets is this much above the ray.
constexpr int kShadowFalloff = 15360;
// Pixels per step of the shadow kernel: 16-bit lanes.
constexpr int kShadowLanes = 2 * kLanes;

// The oblique light of each pixel of a tile, row by row. Each diagonal step k lights a pixel by
// clamp(1 + (h + k - d) / 15360, 0, 1), which is (15360 - min(max(d - h - k, 0), 15360)) / 15360:
// saturating 16-bit arithmetic gives the numerator exactly, and the weighted sum over the twenty
// steps runs in 32-bit integers with the weights 0.7 w_k (left) and w_k (right) in 14-bit fixed
// point. Dividing by the sum of the weights times 15360 gives 1 to an unshadowed pixel.
class ShadowRows {
 public:
  ShadowRows(uint8_t* scratchBlock, const Box& area, const OwnedImage<L16>& depth)
      : s(scratchBlock, area.width(), area.height()),
        area(area),
        stride(pbr::ShadowScratch::stride(area.width())),
        firstRow(std::max(area.minY - pbr::kShadowReach, 0)) {
    // Rays reach 10 rows up and 10 columns either side, the map's edge pixels standing in beyond it.
    const int first = area.minX - pbr::kShadowReach;
    const int fromEdge = std::max(0, -first);                                      // before it: column 0
    const int toEdge = std::max(fromEdge, std::min(stride, depth.width - first));  // from it on: the last
    for (int r = firstRow; r < area.maxY; ++r) {
      const uint16_t* source = &depth.row(r)->l;
      uint16_t* out = s.depthRows + size_t(r - firstRow) * size_t(stride);
      for (int j = 0; j < fromEdge; ++j) out[j] = source[0];
      std::memcpy(out + fromEdge, source + first + fromEdge, size_t(toEdge - fromEdge) * sizeof(uint16_t));
      for (int j = toEdge; j < stride; ++j) out[j] = source[depth.width - 1];
    }
    int sum = 0;
    for (int k = 0; k < pbr::kShadowReach; ++k) {
      const int left = int(std::lround(0.7f * kShadowWeights[k] * 16384.0f));
      const int right = int(std::lround(kShadowWeights[k] * 16384.0f));
      weights[k] = left | right << 16;
      sum += left + right;
    }
    scale = float(1.0 / (double(kShadowFalloff) * double(sum)));
  }

  // For layout row y: the light (1 unshadowed) per tile column.
  const float* row(int y) {
    const uint16_t* height = s.depthRows + size_t(y - firstRow) * size_t(stride) + pbr::kShadowReach;
    const uint16_t* rays[pbr::kShadowReach];
    for (int k = 1; k <= pbr::kShadowReach; ++k)
      rays[k - 1] = s.depthRows + size_t(std::max(y - k, 0) - firstRow) * size_t(stride) + pbr::kShadowReach;
    // The scratch rows are padded and clamped: a narrow row's spare lanes read real heights.
    forEachGroup<kShadowLanes>(area.width(), [&](int i, int) {
#if ZB_PBR_AVX512
      const __m512i h = _mm512_loadu_si512(height + i);
      const __m512i full = _mm512_set1_epi16(kShadowFalloff);
      __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
      // The ray's height step by step (saturating one at a time gives h + k saturated): fewer
      // constants for the compiler to keep, which at this width it would spill.
      __m512i ray = h;
      for (int k = 1; k <= pbr::kShadowReach; ++k) {
        ray = _mm512_adds_epu16(ray, _mm512_set1_epi16(1));
        const __m512i left = _mm512_loadu_si512(rays[k - 1] + i - k);
        const __m512i right = _mm512_loadu_si512(rays[k - 1] + i + k);
        const __m512i litLeft = _mm512_subs_epu16(full, _mm512_subs_epu16(left, ray));
        const __m512i litRight = _mm512_subs_epu16(full, _mm512_subs_epu16(right, ray));
        const __m512i w = _mm512_set1_epi32(weights[k - 1]);
        // Per 128-bit quarter: pixels 0-3 (low) and 4-7 (high) of that quarter.
        low = _mm512_add_epi32(low, _mm512_madd_epi16(_mm512_unpacklo_epi16(litLeft, litRight), w));
        high = _mm512_add_epi32(high, _mm512_madd_epi16(_mm512_unpackhi_epi16(litLeft, litRight), w));
      }
      const __m512 toLight = _mm512_set1_ps(scale);
      const __m512 l = _mm512_mul_ps(_mm512_cvtepi32_ps(low), toLight);
      const __m512 hh = _mm512_mul_ps(_mm512_cvtepi32_ps(high), toLight);
      const __m512i first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
      const __m512i second = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
      _mm512_storeu_ps(s.factor + i, _mm512_permutex2var_ps(l, first, hh));
      _mm512_storeu_ps(s.factor + i + 16, _mm512_permutex2var_ps(l, second, hh));
#elif ZB_PBR_AVX2
      const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(height + i));
      const __m256i full = _mm256_set1_epi16(kShadowFalloff);
      __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
      for (int k = 1; k <= pbr::kShadowReach; ++k) {
        const __m256i ray = _mm256_adds_epu16(h, _mm256_set1_epi16(int16_t(k)));
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rays[k - 1] + i - k));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rays[k - 1] + i + k));
        const __m256i litLeft = _mm256_subs_epu16(full, _mm256_subs_epu16(left, ray));
        const __m256i litRight = _mm256_subs_epu16(full, _mm256_subs_epu16(right, ray));
        const __m256i w = _mm256_set1_epi32(weights[k - 1]);
        // Per 128-bit half: pixels 0-3 (low) and 4-7 (high) of that half.
        low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(litLeft, litRight), w));
        high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(litLeft, litRight), w));
      }
      const __m256 toLight = _mm256_set1_ps(scale);
      const __m256 l = _mm256_mul_ps(_mm256_cvtepi32_ps(low), toLight);
      const __m256 hh = _mm256_mul_ps(_mm256_cvtepi32_ps(high), toLight);
      _mm256_storeu_ps(s.factor + i, _mm256_permute2f128_ps(l, hh, 0x20));
      _mm256_storeu_ps(s.factor + i + 8, _mm256_permute2f128_ps(l, hh, 0x31));
#else
      const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(height + i));
      const __m128i full = _mm_set1_epi16(kShadowFalloff);
      __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
      for (int k = 1; k <= pbr::kShadowReach; ++k) {
        const __m128i ray = _mm_adds_epu16(h, _mm_set1_epi16(int16_t(k)));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rays[k - 1] + i - k));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rays[k - 1] + i + k));
        const __m128i litLeft = _mm_subs_epu16(full, _mm_subs_epu16(left, ray));
        const __m128i litRight = _mm_subs_epu16(full, _mm_subs_epu16(right, ray));
        const __m128i w = _mm_set1_epi32(weights[k - 1]);
        low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(litLeft, litRight), w));
        high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(litLeft, litRight), w));
      }
      const __m128 toLight = _mm_set1_ps(scale);
      _mm_storeu_ps(s.factor + i, _mm_mul_ps(_mm_cvtepi32_ps(low), toLight));
      _mm_storeu_ps(s.factor + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), toLight));
#endif
    });
    return s.factor;
  }

 private:
  pbr::ShadowScratch s;
  Box area;
  int stride;
  int firstRow;
  int32_t weights[pbr::kShadowReach];  // (left, right) 16-bit weights
  float scale;
};

void renderOblique(PassObliqueShadowLight& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  ShadowRows shadows(pass.scratch.block(threadIndex), area, levelOf(buffers->depthMap, 0));
  const OwnedImage<RGBA>& diffuse = levelOf(buffers->diffuseMap, 0);
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  const RGBf c = pass.lightColor;
  const __m128 colour = _mm_setr_ps(c.r * kInv255, c.g * kInv255, c.b * kInv255, 0.0f);
  for (int y = area.minY; y < area.maxY; ++y)
    accumulateScaled(accum.row(y - area.minY), diffuse.row(y) + area.minX, area.width(), colour, shadows.row(y));
}

// ---- 4. directional light -----------------------------------------------------------------------

// Half-Lambert with a wrap that grows with roughness: rough surfaces stay lit further round,
// smooth ones go slightly negative behind. factor = (h - wrap) / (1 - wrap).
void directionalRow(const LightDirection& dir, const NormalRow& n, const RGBA* materialRow, int width, float* factor) {
  forEachGroup(width, [&](int i, int lanes) {
    const Floats roughness = channelOf(loadPixels(materialRow + i, lanes), 0);
    const Floats dot = (load(n.nx + i) * splat(dir.x) + load(n.ny + i) * splat(dir.y)) + load(n.nz + i) * splat(dir.z);
    const Floats h = splat(0.5f) * dot + splat(0.5f);
    const Floats wrap = splat(0.24f) - splat(0.5f) * (roughness * splat(kInv255));
    store(factor + i, (h - wrap) / (splat(1.0f) - wrap));
  });
}

void renderDirectional(PassDirectionalLight& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  const OwnedImage<RGBA>& diffuse = levelOf(buffers->diffuseMap, 0);
  const OwnedImage<RGBA>& material = levelOf(buffers->materialMap, 0);
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  const pbr::LightingScratch s(pass.scratch.block(threadIndex), area.width());
  const RGBf c = pass.lightColor;
  const __m128 colour = _mm_setr_ps(c.r * kInv255, c.g * kInv255, c.b * kInv255, 0.0f);
  for (int y = area.minY; y < area.maxY; ++y) {
    const int tileY = y - area.minY;
    normalRowFromImages(buffers->normalBuffers[threadIndex], buffers->curvatureBuffers[threadIndex], tileY,
                        area.width(), s.normals);
    directionalRow(pass.lightDir, s.normals, material.row(y) + area.minX, area.width(), s.factor);
    accumulateScaled(accum.row(tileY), diffuse.row(y) + area.minX, area.width(), colour, s.factor);
  }
}

// ---- 5. specular light --------------------------------------------------------------------------

// The highlight of each pixel of a tile row (layout row y from minX), in two sweeps over the
// worker's line buffers: the power's base n . half, its exponent lowered on curved surfaces
// against aliasing, and the energy normalisation; then base^e = exp(e ln base) and the
// highlight, dimmed by roughness and by a strong skybox reflection. (Each group of the second
// sweep reads only the lines, so the last group may overlap the one before.) Where the power is
// certainly below e^-20 (about 2e-9, a millionth of an output step), it is taken as 0: since
// ln(1 + d) <= d - d^2 / 2 for d = base - 1 < 0, that holds where e (d - d^2 / 2) < -20. Glossy
// surfaces facing away from the highlight are mostly such; a group of them computes no power.
void specularRow(const PassSpecularLight& pass, int threadIndex, const NormalRow& n, const RGBA* materialRow, int minX,
                 int y, int width, float mapHeight, float* factor) {
  float* baseLine = pass.baseLines[threadIndex];
  float* exponentLine = pass.exponentLines[threadIndex];
  float* normLine = pass.normLines[threadIndex];
  const Floats one = splat(1.0f);
  const Floats eyeY = splat(float(y) / mapHeight - 0.5f);
  forEachGroup(width, [&](int i, int lanes) {
    const int x = minX + i;
#if ZB_PBR_AVX512
    // Gathered: sixteen scalar stores read back as one vector would wait for them to retire.
    const Floats bv = {
        _mm512_i32gather_ps((loadPixels(materialRow + i, lanes) & splatInt(0xFF)).v, pass.exponentTable, 4)};
#else
    alignas(32) uint32_t m[kLanes];
    storeInts(m, loadPixels(materialRow + i, lanes));
    alignas(32) float b[kLanes];
    for (int j = 0; j < kLanes; ++j) b[j] = pass.exponentTable[m[j] & 0xFF];
    const Floats bv = load(b);
#endif
    const Floats e = bv / ((load(n.curvature + i) * bv) * splat(4e-05f) + one);
    const Floats norm = (e + one) / (bv + one);
    const Floats eyeX = load(n.eyeX + i);
    const Floats eyeScale = rsqrt((eyeX * eyeX + eyeY * eyeY) + one);
    const Floats hx = eyeX * eyeScale + splat(pass.lightDir.x);
    const Floats hy = eyeY * eyeScale + splat(pass.lightDir.y);
    const Floats hz = eyeScale + splat(pass.lightDir.z);
    const Floats halfScale = rsqrt((hx * hx + hy * hy) + hz * hz);
    const Floats dot =
        (load(n.nx + i) * (hx * halfScale) + load(n.ny + i) * (hy * halfScale)) + load(n.nz + i) * (hz * halfScale);
    store(baseLine + x, max(dot, splat(0.001f)));
    store(exponentLine + x, e);
    store(normLine + x, norm);
  });
  forEachGroup(width, [&](int i, int lanes) {
    const int x = minX + i;
    const Floats exponent = load(exponentLine + x), base = load(baseLine + x);
    const Floats below = base - one;
    const Floats dark = less(exponent * (below - (splat(0.5f) * below) * below), splat(-20.0f));
    if (allLanes(dark)) {
      store(factor + i, zeros());  // what the product below gives with a power of 0
      return;
    }
    const Floats power = andNot(dark, exponential(exponent * logPositive(base)));
    const Ints m = loadPixels(materialRow + i, lanes);
    const Floats roughness = channelOf(m, 0) * splat(kInv255), green = channelOf(m, 1) * splat(kInv255);
    const Floats specular = ((splat(10.0f) * (one - roughness)) * (one - splat(0.5f) * green)) *
                            (power * load(normLine + x)) * (channelOf(m, 2) * splat(kInv255));
    store(factor + i, specular);
  });
}

void renderSpecular(PassSpecularLight& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  const OwnedImage<RGBA>& diffuse = levelOf(buffers->diffuseMap, 0);
  const OwnedImage<RGBA>& material = levelOf(buffers->materialMap, 0);
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  const pbr::LightingScratch s(pass.scratch.block(threadIndex), area.width());
  eyeColumns(area.minX, area.width(), float(diffuse.width), s.normals);
  const RGBf c = pass.lightColor;
  const __m128 colour = _mm_setr_ps(c.r * kInv255, c.g * kInv255, c.b * kInv255, 0.0f);
  for (int y = area.minY; y < area.maxY; ++y) {
    const int tileY = y - area.minY;
    normalRowFromImages(buffers->normalBuffers[threadIndex], buffers->curvatureBuffers[threadIndex], tileY,
                        area.width(), s.normals);
    specularRow(pass, threadIndex, s.normals, material.row(y) + area.minX, area.minX, y, area.width(),
                float(diffuse.height), s.factor);
    accumulateScaled(accum.row(tileY), diffuse.row(y) + area.minX, area.width(), colour, s.factor);
  }
}

// ---- 6. skybox reflections ----------------------------------------------------------------------

// The skybox pyramid's trilinear sample (the mipmaps' linearMipmapSample rule: bilinear on the
// levels trunc(lod) and the next, both clamped to the pyramid, blended by the fraction of lod)
// for the lanes of a group, in fixed point: the eight texel weights of a lane (bilinear weight
// times level weight) are rounded to 14 bits and the texels summed with them in 32-bit
// integers, so a sample comes out as 16384 times its value. Positions, cells and weights are
// computed for all lanes at once; each lane then loads one cell (the four texels of its
// bilinear square, PassSkyboxReflections::SkyCells) per level.
class SkyboxSampler {
 public:
  static constexpr int kMaxLevels = 14;
  static constexpr float kOne = 16384.0f;  // a weight of 1
  using SkyCells = PassSkyboxReflections::SkyCells;

  explicit SkyboxSampler(const PassSkyboxReflections& pass) : data(pass.cells.data) {
    const Mipmap<RGBA>& pyramid = *pass.skybox;
    count = std::min({int(pyramid.levels.size()), kMaxLevels, pass.cells.count});
    for (int k = 0; k < SkyCells::kMaxLevels; ++k) start[k] = k < count ? pass.cells.levelStart[k] : 0;
    width0 = float(pyramid.levels[0]->width);
    height0 = float(pyramid.levels[0]->height);
  }

  float width() const { return width0; }
  float height() const { return height0; }

  // The samples of the lanes at level-0 positions (u, v) and levels lod as four planes of 32-bit
  // channels r, g, b, a of 16384 x the value: channel c of a lane at out[c * stride + lane].
  void trilinear(Floats lod, Floats u, Floats v, int32_t* out, int stride) const {
    const Ints whole = truncated(lod);
    const Floats t = lod - toFloats(whole);
    const Ints last = splatInt(count - 1);
    const Ints level0 = min(max(whole, splatInt(0)), last);
    const Ints level1 = min(level0 + splatInt(1), last);
    Taps taps;
    Ints top[2], bottom[2];
    tapsAt(level0, splat(1.0f) - t, u, v, taps, 0, top[0], bottom[0]);
    tapsAt(level1, t, u, v, taps, 1, top[1], bottom[1]);
    storeWeights(top, bottom, taps);
    // Lanes j, j + 4, ... in the 128-bit parts of sample[j], then the channels of the lanes in order.
    Ints sample[4];
    for (int j = 0; j < 4; ++j) sample[j] = fetch(taps, j);
    transposeQuarters(sample);
    for (int c = 0; c < 4; ++c) storeInts(out + c * stride, sample[c]);
  }

 private:
  struct Taps {
    // Per lane (in the order of weightSlot): the weights of the top and bottom texel pairs of
    // the first level, then of the second; each pair's two 16-bit weights in one 32-bit value.
    alignas(4 * kLanes) int32_t weights[kLanes][4];
#if ZB_PBR_AVX2 || ZB_PBR_AVX512
    alignas(4 * kLanes) uint32_t offset[2][kLanes];  // byte offsets of the cells of both levels
#else
    alignas(16) int32_t level[2][kLanes], cell[2][kLanes];  // a level and a cell index in it
#endif
  };

  // The weights of lane `lane` are at Taps::weights[weightSlot(lane)].
  static constexpr int weightSlot(int lane) {
#if ZB_PBR_AVX512
    return (lane & 3) * 4 + (lane >> 2);  // the order the 128-bit quarters of AVX-512 unpack into
#elif ZB_PBR_AVX2
    return (lane & 3) * 2 + (lane >> 2);  // the order the 128-bit halves of AVX2 unpack into
#else
    return lane;
#endif
  }

  // The cells and weights of level k of the lanes, with the level's weight folded in. Along x:
  // f = max(0, u 2^-level - 0.5), cells trunc(f) and the next, both limited to the level's last
  // column, weights 1 - frac(f) and frac(f); at the last column the cell holds that texel
  // twice, weighted 0 and 1. Along y the same.
  void tapsAt(Ints level, Floats weight, Floats u, Floats v, Taps& taps, int k, Ints& topWeights,
              Ints& bottomWeights) const {
    const Floats one = splat(1.0f), half = splat(0.5f);
    const Ints unit = splatInt(1);
    const Floats scale = bitsAsFloats(shiftLeft<23>(splatInt(127) - level));
    const Ints columns = truncated(splat(width0) * scale);
    const Ints lastColumn = columns - unit;
    const Ints lastRow = truncated(splat(height0) * scale) - unit;

    const Floats fx = max(u * scale - half, zeros());
    const Ints cellX = truncated(fx);
    const Floats tx = fx - toFloats(cellX);
    const Ints x0 = min(cellX, lastColumn);
    const Floats insideMask = bitsAsFloats(greater(lastColumn, x0));
    const Floats first = insideMask & (one - tx);
    const Floats second = (insideMask & tx) | andNot(insideMask, one);

    const Floats fy = max(v * scale - half, zeros());
    const Ints cellY = truncated(fy);
    const Floats ty = fy - toFloats(cellY);
    const Ints y0 = min(cellY, lastRow);

    const Floats top = (weight * (one - ty)) * splat(kOne);
    const Floats bottom = (weight * ty) * splat(kOne);
    topWeights = rounded(top * first) | shiftLeft<16>(rounded(top * second));
    bottomWeights = rounded(bottom * first) | shiftLeft<16>(rounded(bottom * second));
#if ZB_PBR_AVX512
    const __m512i levelStart = _mm512_permutexvar_epi32(level.v, _mm512_loadu_si512(start));
    const __m512i cell = _mm512_add_epi32(_mm512_mullo_epi32(y0.v, columns.v), x0.v);
    storeInts(taps.offset[k], Ints{_mm512_add_epi32(levelStart, _mm512_slli_epi32(cell, 4))});
#elif ZB_PBR_AVX2
    // The level's first cell: entry `level` of start[16], from two tables of eight.
    const __m256i low = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(start)), level.v);
    const __m256i high =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(start + 8)), level.v);
    const __m256i levelStart = _mm256_blendv_epi8(low, high, _mm256_cmpgt_epi32(level.v, _mm256_set1_epi32(7)));
    const __m256i cell = _mm256_add_epi32(_mm256_mullo_epi32(y0.v, columns.v), x0.v);
    storeInts(taps.offset[k], Ints{_mm256_add_epi32(levelStart, _mm256_slli_epi32(cell, 4))});
#else
    storeInts(taps.level[k], level);
    // y0 x columns + x0 with the 32 x 32 -> 64-bit multiply of lanes 0 and 2, then of 1 and 3
    // (SSE2 has no 32-bit one); a level holds less than 2^28 cells.
    const __m128i even = _mm_mul_epu32(y0.v, columns.v);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(y0.v, 32), _mm_srli_epi64(columns.v, 32));
    const __m128i product = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    storeInts(taps.cell[k], Ints{_mm_add_epi32(product, x0.v)});
#endif
  }

  // Taps::weights from the top and bottom weights of both levels.
  static void storeWeights(const Ints top[2], const Ints bottom[2], Taps& taps) {
#if ZB_PBR_AVX512
    const __m512i low0 = _mm512_unpacklo_epi32(top[0].v, bottom[0].v);  // lanes 0, 1 | 4, 5 | 8, 9 | 12, 13
    const __m512i high0 = _mm512_unpackhi_epi32(top[0].v, bottom[0].v);  // lanes 2, 3 | 6, 7 | ...
    const __m512i low1 = _mm512_unpacklo_epi32(top[1].v, bottom[1].v);
    const __m512i high1 = _mm512_unpackhi_epi32(top[1].v, bottom[1].v);
    int32_t* w = &taps.weights[0][0];
    _mm512_storeu_si512(w + 0, _mm512_unpacklo_epi64(low0, low1));   // lanes 0 | 4 | 8 | 12
    _mm512_storeu_si512(w + 16, _mm512_unpackhi_epi64(low0, low1));  // lanes 1 | 5 | 9 | 13
    _mm512_storeu_si512(w + 32, _mm512_unpacklo_epi64(high0, high1));  // lanes 2 | 6 | 10 | 14
    _mm512_storeu_si512(w + 48, _mm512_unpackhi_epi64(high0, high1));  // lanes 3 | 7 | 11 | 15
#elif ZB_PBR_AVX2
    const __m256i low0 = _mm256_unpacklo_epi32(top[0].v, bottom[0].v);  // lanes 0, 1 | 4, 5 of level 0
    const __m256i high0 = _mm256_unpackhi_epi32(top[0].v, bottom[0].v);  // lanes 2, 3 | 6, 7
    const __m256i low1 = _mm256_unpacklo_epi32(top[1].v, bottom[1].v);
    const __m256i high1 = _mm256_unpackhi_epi32(top[1].v, bottom[1].v);
    auto* w = reinterpret_cast<__m256i*>(taps.weights);
    _mm256_store_si256(w + 0, _mm256_unpacklo_epi64(low0, low1));    // lanes 0 | 4
    _mm256_store_si256(w + 1, _mm256_unpackhi_epi64(low0, low1));    // lanes 1 | 5
    _mm256_store_si256(w + 2, _mm256_unpacklo_epi64(high0, high1));  // lanes 2 | 6
    _mm256_store_si256(w + 3, _mm256_unpackhi_epi64(high0, high1));  // lanes 3 | 7
#else
    const __m128i low0 = _mm_unpacklo_epi32(top[0].v, bottom[0].v);
    const __m128i high0 = _mm_unpackhi_epi32(top[0].v, bottom[0].v);
    const __m128i low1 = _mm_unpacklo_epi32(top[1].v, bottom[1].v);
    const __m128i high1 = _mm_unpackhi_epi32(top[1].v, bottom[1].v);
    auto* w = reinterpret_cast<__m128i*>(taps.weights);
    _mm_store_si128(w + 0, _mm_unpacklo_epi64(low0, low1));
    _mm_store_si128(w + 1, _mm_unpackhi_epi64(low0, low1));
    _mm_store_si128(w + 2, _mm_unpacklo_epi64(high0, high1));
    _mm_store_si128(w + 3, _mm_unpackhi_epi64(high0, high1));
#endif
  }

#if ZB_PBR_AVX512
  // The samples (r, g, b, a) of lanes j, j + 4, j + 8 and j + 12 (whose weights are neighbours
  // in Taps::weights), one lane per 128-bit quarter, as the AVX2 kernels' fetch does two. The
  // integer sums are exact, so summing the texel pairs after both levels gives the same.
  Ints fetch(const Taps& taps, int j) const {
    const __m512i redGreen = _mm512_broadcast_i32x4(_mm_setr_epi8(0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1));
    const __m512i blueAlpha = _mm512_broadcast_i32x4(_mm_setr_epi8(2, -1, 6, -1, 10, -1, 14, -1, 3, -1, 7, -1, 11, -1, 15, -1));
    // (first level top, bottom, second level top, bottom) of each of the four lanes.
    const __m512i all = _mm512_loadu_si512(taps.weights[weightSlot(j)]);
    __m512i rg = _mm512_setzero_si512(), ba = _mm512_setzero_si512();
    for (int k = 0; k < 2; ++k) {
      auto cell = [&](int lane) { return _mm_load_si128(reinterpret_cast<const __m128i*>(data + taps.offset[k][lane])); };
      const __m512i cells = _mm512_inserti32x4(
          _mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(cell(j)), cell(j + 4), 1), cell(j + 8), 2),
          cell(j + 12), 3);
      // This level's (top, bottom) weights of each lane, twice in its quarter.
      const __m512i weights = k == 0 ? _mm512_shuffle_epi32(all, _MM_PERM_BABA) : _mm512_shuffle_epi32(all, _MM_PERM_DCDC);
      rg = _mm512_add_epi32(rg, _mm512_madd_epi16(_mm512_shuffle_epi8(cells, redGreen), weights));   // r top, bottom, g ...
      ba = _mm512_add_epi32(ba, _mm512_madd_epi16(_mm512_shuffle_epi8(cells, blueAlpha), weights));  // b top, bottom, a ...
    }
    // Per quarter: (r top, g top, b top, a top) + (r bottom, g bottom, b bottom, a bottom).
    const __m512 rgf = _mm512_castsi512_ps(rg), baf = _mm512_castsi512_ps(ba);
    return {_mm512_add_epi32(_mm512_castps_si512(_mm512_shuffle_ps(rgf, baf, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm512_castps_si512(_mm512_shuffle_ps(rgf, baf, _MM_SHUFFLE(3, 1, 3, 1))))};
  }
#elif ZB_PBR_AVX2
  // The samples of lanes j and j + 4 (whose weights are neighbours in Taps::weights), one lane
  // per half of a register, level by level: the cells' channels as 16-bit values in the order
  // r of the four texels, g of the four (then b and a), each pair of texels weighted by one
  // madd.
  Ints fetch(const Taps& taps, int j) const {
    const __m256i redGreen = _mm256_setr_epi8(0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1,  //
                                              0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1);
    const __m256i blueAlpha = _mm256_setr_epi8(2, -1, 6, -1, 10, -1, 14, -1, 3, -1, 7, -1, 11, -1, 15, -1,  //
                                               2, -1, 6, -1, 10, -1, 14, -1, 3, -1, 7, -1, 11, -1, 15, -1);
    // (first level, second level) of lane j, then of lane j + 4, 64 bits each.
    const __m256i both = _mm256_load_si256(reinterpret_cast<const __m256i*>(taps.weights[weightSlot(j)]));
    __m256i sum = _mm256_setzero_si256();
    for (int k = 0; k < 2; ++k) {
      const __m256i cells = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(data + taps.offset[k][j]))),
          _mm_load_si128(reinterpret_cast<const __m128i*>(data + taps.offset[k][j + 4])), 1);
      // This level's (top, bottom) weights of each lane, twice in its half.
      const __m256i weights = k == 0 ? _mm256_permute4x64_epi64(both, 0xA0) : _mm256_permute4x64_epi64(both, 0xF5);
      const __m256i rg = _mm256_madd_epi16(_mm256_shuffle_epi8(cells, redGreen), weights);   // r top, bottom, g ...
      const __m256i ba = _mm256_madd_epi16(_mm256_shuffle_epi8(cells, blueAlpha), weights);  // b top, bottom, a ...
      sum = _mm256_add_epi32(sum, _mm256_hadd_epi32(rg, ba));                                 // r g b a of each lane
    }
    return {sum};
  }
#else
  Ints fetch(const Taps& taps, int lane) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_load_si128(reinterpret_cast<const __m128i*>(taps.weights[weightSlot(lane)]));
    __m128i sum = zero;
    for (int k = 0; k < 2; ++k) {
      const __m128i cell = _mm_load_si128(
          reinterpret_cast<const __m128i*>(data + start[taps.level[k][lane]] + size_t(uint32_t(taps.cell[k][lane])) * 16));
      // Texels (top 0, top 1, bottom 0, bottom 1) to 16-bit channel pairs: r0 r1 g0 g1 b0 b1 a0 a1
      // of the top row, then of the bottom row, each pair weighted by madd.
      const __m128i ordered = _mm_shuffle_epi32(cell, _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i interleaved = _mm_unpacklo_epi8(ordered, _mm_srli_si128(ordered, 8));
      const __m128i topWeights = k == 0 ? _mm_shuffle_epi32(weights, _MM_SHUFFLE(0, 0, 0, 0))
                                        : _mm_shuffle_epi32(weights, _MM_SHUFFLE(2, 2, 2, 2));
      const __m128i bottomWeights = k == 0 ? _mm_shuffle_epi32(weights, _MM_SHUFFLE(1, 1, 1, 1))
                                           : _mm_shuffle_epi32(weights, _MM_SHUFFLE(3, 3, 3, 3));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi8(interleaved, zero), topWeights));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpackhi_epi8(interleaved, zero), bottomWeights));
    }
    return {sum};
  }
#endif

  const uint8_t* data;
  alignas(4 * kLanes) uint32_t start[SkyCells::kMaxLevels];
  float width0, height0;
  int count;
};

// The piecewise-linear base-2 logarithm of positive normal floats: exponent + mantissa - 1.
inline Floats roughLog2(Floats v) {
  const Floats exponent = toFloats(shiftRight<23>(floatsAsBits(v)) - splatInt(127));
  const Floats mantissa = (v & bitsAsFloats(splatInt(0x007FFFFF))) | splat(1.0f);
  return exponent + (mantissa - splat(1.0f));
}

// The sky seen in the mirror direction of each pixel of a tile row, blurred by roughness and
// curvature, and its factor material g x amount (0: that pixel adds nothing). Groups of material
// g 0 are skipped, their samples set to 0.
void skyRow(const SkyboxSampler& sampler, float amount, const NormalRow& n, const RGBA* materialRow, int y, int width,
            float mapHeight, const pbr::SkyScratch& out) {
  const float skyWidth = sampler.width() - 1.0f, skyHeight = sampler.height() - 1.0f;
  const Floats spreadScale = splat(sampler.width() * sampler.height() * 1e-05f);
  // Material g and the sky in 0..255, the diffuse in 0..255 too; the sample is 16384 x the sky.
  const Floats scaledAmount = splat(amount * kInv255 * kInv255 * kInv255 / SkyboxSampler::kOne);
  const Floats half = splat(0.5f), one = splat(1.0f);
  const Floats eyeY = splat(float(y) / mapHeight - 0.5f);
  const int stride = paddedWidth(width);
  forEachGroup(width, [&](int i, int lanes) {
    const Ints m = loadPixels(materialRow + i, lanes);
    const Floats green = channelOf(m, 1);
    store(out.factor + i, green * scaledAmount);
    if (!anyLane(notEqual(green, zeros()))) {  // green 0 adds nothing
      for (int c = 0; c < 4; ++c) storeInts(out.samples + c * stride + i, splatInt(0));
      return;
    }
    const Floats eyeX = load(n.eyeX + i);
    const Floats eyeScale = rsqrt((eyeX * eyeX + eyeY * eyeY) + one);
    const Floats ex = eyeX * eyeScale, ey = eyeY * eyeScale, ez = eyeScale;
    const Floats n0 = load(n.nx + i), n1 = load(n.ny + i), n2 = load(n.nz + i);
    const Floats twiceDot = splat(2.0f) * ((ex * n0 + ey * n1) + ez * n2);
    const Floats rx = ex - twiceDot * n0, ry = ey - twiceDot * n1;
    const Floats u = (half - half * rx) * splat(skyWidth) + half;
    const Floats v = (half + half * ry) * splat(skyHeight) + half;
    // Rough and curved surfaces reflect a blurrier sky.
    const Floats spread = load(n.curvature + i) * spreadScale + one;
    const Floats lod = channelOf(m, 0) * splat(0.0235294122f) + half * roughLog2(spread);
    sampler.trilinear(lod, u, v, out.samples + i, stride);
  });
}

void renderSkybox(PassSkyboxReflections& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  if (pass.skybox == nullptr || pass.skybox->levels.size() == 0 || pass.cells.data == nullptr) return;
  const SkyboxSampler sampler(pass);
  const OwnedImage<RGBA>& diffuse = levelOf(buffers->diffuseMap, 0);
  const OwnedImage<RGBA>& material = levelOf(buffers->materialMap, 0);
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  const pbr::SkyScratch s(pass.scratch.block(threadIndex), area.width());
  eyeColumns(area.minX, area.width(), float(diffuse.width), s.normals);
  for (int y = area.minY; y < area.maxY; ++y) {
    const int tileY = y - area.minY;
    normalRowFromImages(buffers->normalBuffers[threadIndex], buffers->curvatureBuffers[threadIndex], tileY,
                        area.width(), s.normals);
    skyRow(sampler, pass.amount, s.normals, material.row(y) + area.minX, y, area.width(), float(diffuse.height), s);
    const RGBA* diffuseRow = diffuse.row(y) + area.minX;
    RGBAf* accumRow = accum.row(tileY);
    const int stride = paddedWidth(area.width());
    for (int i = 0; i < area.width(); ++i) {
      if (s.factor[i] == 0.0f) continue;
      float* a = &accumRow[i].r;
      const int32_t* at = s.samples + i;
      const __m128 sample = _mm_cvtepi32_ps(_mm_setr_epi32(at[0], at[stride], at[2 * stride], at[3 * stride]));
      const __m128 add = _mm_mul_ps(_mm_mul_ps(sample, rgbaToFloats(diffuseRow[i])), _mm_set1_ps(s.factor[i]));
      _mm_storeu_ps(a, _mm_add_ps(_mm_loadu_ps(a), add));
    }
  }
}

// ---- 7. emissive glow ---------------------------------------------------------------------------

constexpr float kGlow = 0.00134f;

// Whether any channel of the pixels [x0, x1] of a level row is not 0.
inline bool anyLight(const RGBA* row, int x0, int x1) {
  uint32_t any = 0;
  for (int x = x0; x <= x1; ++x) {
    uint32_t bits;
    std::memcpy(&bits, row + x, 4);
    any |= bits;
  }
  return any != 0;
}

// The glow of each pixel of a tile, row by row: the bilinear samples of diffuse levels 1 to 3,
// the bicubic sample of level 4 and, dithered, of level 5. Every level is sampled separably:
// each level row the taps touch is filtered horizontally once per tile, then each pixel combines
// two (bilinear) or four (bicubic) such rows. Where all the level rows a sample reads are 0
// there (most of the editor: only small marks glow), the sample is exactly 0: the row is not
// filtered and the level adds nothing; a tile row where no level adds anything has no glow.
// Rows are planes of floats per channel (pbr::EmissiveScratch), padded to a whole number of
// groups; the padding columns repeat the tile's last column. Alpha is worked only when asked
// for: the fused path does not accumulate it.
class GlowRows {
 public:
  GlowRows(uint8_t* scratchBlock, const Box& area, const Mipmap<RGBA>* diffuseMap, bool withAlpha)
      : s(scratchBlock, area.width()),
        area(area),
        padded(paddedWidth(area.width())),
        planes(withAlpha ? 4 : 3),
        linearCaches{{s.linearFiltered[0], kPlanes * padded},
                     {s.linearFiltered[1], kPlanes * padded},
                     {s.linearFiltered[2], kPlanes * padded}},
        cubicCaches{{s.cubicFiltered[0], kPlanes * padded}, {s.cubicFiltered[1], kPlanes * padded}} {
    const int tileWidth = area.width();
    const int lastX = area.minX + tileWidth - 1, lastY = area.maxY - 1;
    // Taps only move down with the row and right with the column: the first and last rows and
    // columns bound what the tile reads of each level. A level dark there is left out, and
    // needs no taps. The regions are asked for together before they are scanned.
    struct Region {
      const OwnedImage<RGBA>* image;
      int r0, r1, x0, x1;
    };
    Region regions[pbr::kLinearGlowLevels + pbr::kCubicGlowLevels];
    for (int k = 0; k < pbr::kLinearGlowLevels; ++k) {
      const int level = clampedLevel(diffuseMap, k + 1);
      const OwnedImage<RGBA>& image = diffuseMap->level(level);
      linearLevels[k] = &image;
      linearScales[k] = std::ldexp(1.0f, -level);
      regions[k] = {&image, linearTap(area.minY, linearScales[k], image.height).i0,
                    linearTap(lastY, linearScales[k], image.height).i1, linearTap(area.minX, linearScales[k], image.width).i0,
                    linearTap(lastX, linearScales[k], image.width).i1};
    }
    for (int k = 0; k < pbr::kCubicGlowLevels; ++k) {
      const int level = clampedLevel(diffuseMap, pbr::kLinearGlowLevels + 1 + k);
      const OwnedImage<RGBA>& image = diffuseMap->level(level);
      cubicLevels[k] = &image;
      cubicScales[k] = std::ldexp(1.0f, -level);
      regions[pbr::kLinearGlowLevels + k] = {&image, cubicTap(area.minY, cubicScales[k], image.height).i[0],
                                             cubicTap(lastY, cubicScales[k], image.height).i[3],
                                             cubicTap(area.minX, cubicScales[k], image.width).i[0],
                                             cubicTap(lastX, cubicScales[k], image.width).i[3]};
    }
    for (const Region& region : regions) {
      for (int r = region.r0; r <= region.r1; ++r) prefetchRow(region.image->row(r) + region.x0, region.x1 + 1 - region.x0);
    }
    allDark = true;
    for (int k = 0; k < pbr::kLinearGlowLevels; ++k) {
      const Region& region = regions[k];
      linearDark[k] = !anyLightIn(*region.image, region.r0, region.r1, region.x0, region.x1);
      allDark = allDark && linearDark[k];
      if (linearDark[k]) continue;
      for (int i = 0; i < padded; ++i)
        s.linearColumns[k][i] = linearTap(area.minX + std::min(i, tileWidth - 1), linearScales[k], region.image->width);
    }
    for (int k = 0; k < pbr::kCubicGlowLevels; ++k) {
      const Region& region = regions[pbr::kLinearGlowLevels + k];
      cubicDark[k] = !anyLightIn(*region.image, region.r0, region.r1, region.x0, region.x1);
      allDark = allDark && cubicDark[k];
      if (cubicDark[k]) continue;
      for (int i = 0; i < padded; ++i)
        s.cubicColumns[k][i] = cubicTap(area.minX + std::min(i, tileWidth - 1), cubicScales[k], region.image->width);
    }
    if (!allDark && s.zeroRow != nullptr) std::memset(s.zeroRow, 0, sizeof(float) * size_t(kPlanes * padded));
  }

  // Where plane c (r, g, b, a) of a row starts: row + c * planeStride().
  int planeStride() const { return padded; }

  // For layout row y: the glow's sum (before the 0.00134 scale), 0..255 units, per tile column;
  // null when it is 0 all along the row.
  const float* row(int y) {
    if (allDark) return nullptr;
    const int tileWidth = area.width();
    const float* linearAbove[pbr::kLinearGlowLevels];
    const float* linearBelow[pbr::kLinearGlowLevels];
    float linearT[pbr::kLinearGlowLevels];
    bool linearLit[pbr::kLinearGlowLevels];
    for (int k = 0; k < pbr::kLinearGlowLevels; ++k) {
      linearLit[k] = false;
      if (linearDark[k]) continue;
      const LinearTap* columns = s.linearColumns[k];
      const OwnedImage<RGBA>& image = *linearLevels[k];
      auto filter = [&](int r, float* out) {
        const int first = columns[0].i0;
        if (!texelsOf(image.row(r), first, columns[tileWidth - 1].i1)) return false;
        for (int i = 0; i < padded; i += kLanes) {
          __m128 p[kLanes];
          for (int j = 0; j < kLanes; ++j) {
            const LinearTap& c = columns[i + j];
            const __m128 t = _mm_set1_ps(c.t);
            p[j] = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), t), texel(c.i0 - first)),
                              _mm_mul_ps(t, texel(c.i1 - first)));
          }
          storePlanes(p, out, i);
        }
        return true;
      };
      const LinearTap tap = linearTap(y, linearScales[k], image.height);
      bool aboveLit = false, belowLit = false;
      const float* above = linearCaches[k].get(tap.i0, filter, &aboveLit);
      const float* below = linearCaches[k].get(tap.i1, filter, &belowLit);
      linearAbove[k] = litOrZero(above, aboveLit);
      linearBelow[k] = litOrZero(below, belowLit);
      linearT[k] = tap.t;
      linearLit[k] = aboveLit || belowLit;
    }
    const float* cubicRows[pbr::kCubicGlowLevels][4];
    float cubicWeights[pbr::kCubicGlowLevels][4];
    bool cubicLit[pbr::kCubicGlowLevels];
    for (int k = 0; k < pbr::kCubicGlowLevels; ++k) {
      cubicLit[k] = false;
      if (cubicDark[k]) continue;
      const CubicTap* columns = s.cubicColumns[k];
      const OwnedImage<RGBA>& image = *cubicLevels[k];
      auto filter = [&](int r, float* out) {
        const int first = columns[0].i[0];
        if (!texelsOf(image.row(r), first, columns[tileWidth - 1].i[3])) return false;
        for (int i = 0; i < padded; i += kLanes) {
          __m128 p[kLanes];
          for (int j = 0; j < kLanes; ++j) {
            const CubicTap& c = columns[i + j];
            const __m128 w[4] = {_mm_set1_ps(c.w[0]), _mm_set1_ps(c.w[1]), _mm_set1_ps(c.w[2]), _mm_set1_ps(c.w[3])};
            p[j] = cubicCombine(w, texel(c.i[0] - first), texel(c.i[1] - first), texel(c.i[2] - first),
                                texel(c.i[3] - first));
          }
          storePlanes(p, out, i);
        }
        return true;
      };
      const CubicTap tap = cubicTap(y, cubicScales[k], image.height);
      for (int j = 0; j < 4; ++j) {
        bool lit = false;
        const float* row = cubicCaches[k].get(tap.i[j], filter, &lit);
        cubicRows[k][j] = litOrZero(row, lit);
        cubicLit[k] = cubicLit[k] || lit;
        cubicWeights[k][j] = tap.w[j];
      }
    }
    // A level whose rows are all 0 samples exactly 0; adding it changes nothing.
    bool any = false;
    for (bool lit : linearLit) any = any || lit;
    for (bool lit : cubicLit) any = any || lit;
    if (!any) return nullptr;

    // One level at a time over the row, so that few values stay live in the inner loops. An
    // unlit level samples exactly 0: it is left out.
    float* sum = s.sum;
    const int length = planes * padded;  // the planes follow each other: one run over them all
    std::memset(sum, 0, sizeof(float) * size_t(length));
    for (int k = 0; k < pbr::kLinearGlowLevels; ++k) {
      if (!linearLit[k]) continue;
      const Floats below = splat(linearT[k]), above = splat(1.0f - linearT[k]);
      const float* rowBelow = linearBelow[k];
      const float* rowAbove = linearAbove[k];
      for (int i = 0; i < length; i += kLanes)
        store(sum + i, load(sum + i) + (below * load(rowBelow + i) + above * load(rowAbove + i)));
    }
    // (w0 p0 + w1 p1) + (w2 p2 + w3 p3) of the four rows of a bicubic level at i, kept within 0
    // to 65535.
    auto cubicSample = [](const Floats w[4], const float* const* rows, int i) {
      const Floats sample = (w[0] * load(rows[0] + i) + w[1] * load(rows[1] + i)) +
                            (w[2] * load(rows[2] + i) + w[3] * load(rows[3] + i));
      return min(max(sample, zeros()), splat(65535.0f));
    };
    if (cubicLit[0]) {
      const Floats w[4] = {splat(cubicWeights[0][0]), splat(cubicWeights[0][1]), splat(cubicWeights[0][2]),
                           splat(cubicWeights[0][3])};
      for (int i = 0; i < length; i += kLanes) store(sum + i, load(sum + i) + cubicSample(w, cubicRows[0], i));
    }
    if (cubicLit[1]) {
      // The widest level is dithered, to break up banding in its smooth gradients: pixel column
      // c takes the factor of column c mod 16 (the table runs on past 16 so that a group
      // starting at any column mod 16 reads on without wrapping).
      const int noiseRow = y & 15;
      alignas(32) float noise[16 + kLanes];
      for (int i = 0; i < 16 + kLanes; ++i)
        noise[i] = 1.0f + 0.003f * (float(BLUE_NOISE_16x16[(i & 15) * 16 + noiseRow]) - 127.5f);
      const Floats w[4] = {splat(cubicWeights[1][0]), splat(cubicWeights[1][1]), splat(cubicWeights[1][2]),
                           splat(cubicWeights[1][3])};
      for (int c = 0; c < planes; ++c) {
        for (int i = 0; i < padded; i += kLanes) {
          const int at = c * padded + i;
          const Floats widest = cubicSample(w, cubicRows[1], at);
          store(sum + at, load(sum + at) + load(noise + ((area.minX + i) & 15)) * widest);
        }
      }
    }
    return sum;
  }

 private:
  static constexpr int kPlanes = pbr::EmissiveScratch::kPlanes;

  // The RGBA values of kLanes columns from column i into the planes of a row.
  void storePlanes(__m128 p[kLanes], float* out, int i) const {
    Floats channels[4];
    transposePixels(p, channels);
    for (int c = 0; c < planes; ++c) store(out + c * padded + i, channels[c]);
  }

  // Whether any channel of the texels [first, last] of a level row is not 0; if so they are
  // converted to floats, texel(i) being texel first + i.
  bool texelsOf(const RGBA* row, int first, int last) {
    if (!anyLight(row, first, last)) return false;
    for (int x = first; x <= last; ++x) _mm_storeu_ps(&s.texels[x - first].r, rgbaToFloats(row[x]));
    return true;
  }
  __m128 texel(int i) const { return _mm_loadu_ps(&s.texels[i].r); }

  // A cached row, or the zero row when it was found all 0 (and so not filtered).
  const float* litOrZero(const float* row, bool lit) const { return lit ? row : s.zeroRow; }

  // Whether any channel of the texels of rows [r0, r1] and columns [x0, x1] is not 0.
  static bool anyLightIn(const OwnedImage<RGBA>& image, int r0, int r1, int x0, int x1) {
    for (int r = r0; r <= r1; ++r)
      if (anyLight(image.row(r), x0, x1)) return true;
    return false;
  }

  pbr::EmissiveScratch s;
  Box area;
  int padded;  // columns per plane
  int planes;  // 3, or 4 with alpha
  // Levels all 0 wherever this tile reads them (most of the editor), and whether all are.
  bool linearDark[pbr::kLinearGlowLevels];
  bool cubicDark[pbr::kCubicGlowLevels];
  bool allDark;
  const OwnedImage<RGBA>* linearLevels[pbr::kLinearGlowLevels];
  float linearScales[pbr::kLinearGlowLevels];
  RowCache<float, 2> linearCaches[pbr::kLinearGlowLevels];
  const OwnedImage<RGBA>* cubicLevels[pbr::kCubicGlowLevels];
  float cubicScales[pbr::kCubicGlowLevels];
  RowCache<float, 4> cubicCaches[pbr::kCubicGlowLevels];
};

void renderEmissive(PassEmissiveContribution& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  GlowRows glow(pass.scratch.block(threadIndex), area, buffers->diffuseMap, true);
  OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  const int stride = glow.planeStride();
  for (int y = area.minY; y < area.maxY; ++y) {
    const float* total = glow.row(y);
    if (total == nullptr) continue;
    RGBAf* accumRow = accum.row(y - area.minY);
    for (int i = 0; i < area.width(); ++i) {
      accumRow[i].r += kGlow * total[i];
      accumRow[i].g += kGlow * total[stride + i];
      accumRow[i].b += kGlow * total[2 * stride + i];
      accumRow[i].a += kGlow * total[3 * stride + i];
    }
  }
}

// ---- 8. soft clip to 8 bits ---------------------------------------------------------------------

// Light above the threshold spills into every channel by its Rec. 709 luminance, so strong
// colours burn towards white instead of clipping to a flat hue.
struct SoftClip {
  float weights[3];
  float threshold;

  explicit SoftClip(const PassClampAndConvertTo8bit& pass)
      : weights{0.212655f * pass.ratio / 3.0f, 0.715158f * pass.ratio / 3.0f, 0.072187f * pass.ratio / 3.0f},
        threshold(pass.threshold) {}
};

void renderClamp(PassClampAndConvertTo8bit& pass, int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  const ImageRef<RGBA>& output = *buffers->outputImage;
  const OwnedImage<RGBAf>& accum = buffers->accumBuffers[threadIndex];
  const SoftClip clip(pass);
  const __m128 weights = _mm_setr_ps(clip.weights[0], clip.weights[1], clip.weights[2], 0.0f);
  const __m128 limit = _mm_set1_ps(clip.threshold);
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

// ---- the fused tile path ------------------------------------------------------------------------

// Channels r, g, b of the kLanes sky samples from p (planes `stride` apart) as floats.
inline void skySamples(const int32_t* p, int stride, Floats out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = toFloats(loadInts(p + c * stride));
}

// The eight passes over one tile, a row at a time: every pass's row kernel, then one loop that
// adds the contributions in pass order with the same operations as the passes' own renders
// (colour x diffuse x factor, the sum starting from the first), and soft-clips and converts as
// the last pass does. Alpha is not accumulated: the soft clip does not read it.
void compositeFused(PBRCompositor& compositor, int threadIndex, const Box& area, CompositorPassBuffers* buffers) {
  const auto& passes = compositor.passes;
  auto* occlusionPass = static_cast<PassAmbientOcclusion*>(passes[PBRCompositor::kAmbientOcclusionPass]);
  auto* obliquePass = static_cast<PassObliqueShadowLight*>(passes[PBRCompositor::kObliquePass]);
  auto* directionalPass = static_cast<PassDirectionalLight*>(passes[PBRCompositor::kDirectionalPass]);
  auto* specularPass = static_cast<PassSpecularLight*>(passes[PBRCompositor::kSpecularPass]);
  auto* skyPass = static_cast<PassSkyboxReflections*>(passes[PBRCompositor::kSkyboxPass]);
  auto* emissivePass = static_cast<PassEmissiveContribution*>(passes[PBRCompositor::kEmissivePass]);
  auto* clampPass = static_cast<PassClampAndConvertTo8bit*>(passes[PBRCompositor::kClampPass]);
  const OwnedImage<L16>& depth = levelOf(buffers->depthMap, 0);
  const OwnedImage<RGBA>& diffuse = levelOf(buffers->diffuseMap, 0);
  const OwnedImage<RGBA>& material = levelOf(buffers->materialMap, 0);
  const ImageRef<RGBA>& output = *buffers->outputImage;
  const int width = area.width();
  const float mapWidth = float(diffuse.width), mapHeight = float(diffuse.height);

  const pbr::FusedScratch s(compositor.fusedScratch.block(threadIndex), width);
  OcclusionRows occlusion(occlusionPass->scratch.block(threadIndex), area, buffers->depthMap, occlusionPass->amount);
  ShadowRows shadows(obliquePass->scratch.block(threadIndex), area, depth);
  GlowRows glow(emissivePass->scratch.block(threadIndex), area, buffers->diffuseMap, false);
  const int glowStride = glow.planeStride();
  const bool sky = skyPass->skybox != nullptr && skyPass->skybox->levels.size() > 0 && skyPass->cells.data != nullptr;
  std::optional<SkyboxSampler> sampler;
  if (sky) sampler.emplace(*skyPass);
  const pbr::SkyScratch skyRows(skyPass->scratch.block(threadIndex), width);

  auto colourOf = [](const RGBf& c, Floats out[3]) {
    out[0] = splat(c.r * kInv255);
    out[1] = splat(c.g * kInv255);
    out[2] = splat(c.b * kInv255);
  };
  Floats obliqueColour[3], directionalColour[3], specularColour[3];
  colourOf(obliquePass->lightColor, obliqueColour);
  colourOf(directionalPass->lightColor, directionalColour);
  colourOf(specularPass->lightColor, specularColour);
  const SoftClip clip(*clampPass);

  eyeColumns(area.minX, width, mapWidth, s.normals);
  for (int y = area.minY; y < area.maxY; ++y) {
    if (y + 1 < area.maxY) {  // what the next row reads first: its maps and its output
      prefetchRow(diffuse.row(y + 1) + area.minX, width);
      prefetchRow(material.row(y + 1) + area.minX, width);
      prefetchRow(&depth.row(y + 2)->l + area.minX - 1, width + 2);
      prefetchRow(output.row(y + 1) + area.minX, width);
    }
    const RGBA* materialRow = material.row(y) + area.minX;
    normalRow(depth, y, area.minX, width, s.normals);
    const float* occlusionRow = occlusion.row(y);
    const float* obliqueRow = shadows.row(y);
    directionalRow(directionalPass->lightDir, s.normals, materialRow, width, s.directional);
    specularRow(*specularPass, threadIndex, s.normals, materialRow, area.minX, y, width, mapHeight, s.specular);
    if (sky) skyRow(*sampler, skyPass->amount, s.normals, materialRow, y, width, mapHeight, skyRows);
    const float* glowRow = glow.row(y);

    const RGBA* diffuseRow = diffuse.row(y) + area.minX;
    RGBA* outRow = output.row(y) + area.minX;
    forEachGroup(width, [&](int i, int lanes) {
      const Ints diffusePixels = loadPixels(diffuseRow + i, lanes);
      const Floats d[3] = {channelOf(diffusePixels, 0), channelOf(diffusePixels, 1), channelOf(diffusePixels, 2)};
      const Floats fo = load(occlusionRow + i), fs = load(obliqueRow + i);
      const Floats fd = load(s.directional + i), fh = load(s.specular + i);
      Floats acc[3];
      for (int c = 0; c < 3; ++c) {
        acc[c] = d[c] * fo;
        acc[c] = acc[c] + (obliqueColour[c] * d[c]) * fs;
        acc[c] = acc[c] + (directionalColour[c] * d[c]) * fd;
        acc[c] = acc[c] + (specularColour[c] * d[c]) * fh;
      }
      if (sky) {
        Floats samples[3];
        skySamples(skyRows.samples + i, paddedWidth(width), samples);
        const Floats f = load(skyRows.factor + i);
        for (int c = 0; c < 3; ++c) acc[c] = acc[c] + (samples[c] * d[c]) * f;
      }
      if (glowRow != nullptr) {
        for (int c = 0; c < 3; ++c) acc[c] = acc[c] + splat(kGlow) * load(glowRow + c * glowStride + i);
      }
      // The soft clip, as its pass does it.
      Floats excess[3];
      for (int c = 0; c < 3; ++c) excess[c] = max(acc[c] - splat(clip.threshold), zeros()) * splat(clip.weights[c]);
      const Floats spill = (excess[0] + excess[1]) + excess[2];
      Ints channel[3];
      for (int c = 0; c < 3; ++c)
        channel[c] = truncated(min(max((acc[c] + spill) * splat(255.99f), zeros()), splat(255.0f)));
      const Ints pixels = (channel[0] | shiftLeft<8>(channel[1])) | (shiftLeft<16>(channel[2]) | splatInt(int32_t(0xFF000000u)));
      if (lanes == kLanes) {
        storeInts(outRow + i, pixels);
      } else {
        alignas(32) uint32_t packed[kLanes];
        storeInts(packed, pixels);
        std::memcpy(outRow + i, packed, size_t(lanes) * 4);
      }
    });
  }
}
