// The AVX-512 path is built only for x86-64 outside Windows (there the compiler does not align
// the stack for spilled 64-byte registers), and only this file's code below the target switch
// uses it; every header is included above the switch, so no shared inline function is built for
// AVX-512.
#include "orvane/gui/colortables.h"

#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
#define ORV_COLOR_TABLES_WIDE 1
#include <immintrin.h>
#endif

namespace orvane {

using zorbel::RGBA;

void applyColorTablesScalar(const uint8_t (&tables)[3][256], RGBA* pixels, int count) {
  for (int x = 0; x < count; ++x) {
    RGBA& p = pixels[x];
    p = RGBA{tables[0][p.r], tables[1][p.g], tables[2][p.b], p.a};
  }
}

#if ORV_COLOR_TABLES_WIDE
namespace {
bool wideTablesSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}
// Chosen once when the library is loaded, so that no drawing thread waits on a first-use guard.
const bool useWideTables = wideTablesSupported();
}  // namespace

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
namespace {

// One table of 256 bytes in four registers; a lookup is two 128-entry permutes, picked by the
// top bit of each index byte.
struct WideTable {
  __m512i q0, q1, q2, q3;
  explicit WideTable(const uint8_t* t)
      : q0(_mm512_loadu_si512(t)),
        q1(_mm512_loadu_si512(t + 64)),
        q2(_mm512_loadu_si512(t + 128)),
        q3(_mm512_loadu_si512(t + 192)) {}
  __m512i lookup(__m512i index, __mmask64 high) const {
    const __m512i low = _mm512_permutex2var_epi8(q0, index, q1);
    const __m512i upper = _mm512_permutex2var_epi8(q2, index, q3);
    return _mm512_mask_blend_epi8(high, low, upper);
  }
};

void applyColorTablesWide(const uint8_t (&tables)[3][256], RGBA* pixels, int count) {
  const WideTable red(tables[0]), green(tables[1]), blue(tables[2]);
  // Byte lanes of red, green and blue in 16 pixels (bytes R, G, B, A).
  const __mmask64 redLanes = 0x1111111111111111ull, greenLanes = redLanes << 1, blueLanes = redLanes << 2;
  auto convert = [&](__m512i v) {
    const __mmask64 high = _mm512_movepi8_mask(v);
    v = _mm512_mask_mov_epi8(v, redLanes, red.lookup(v, high));
    v = _mm512_mask_mov_epi8(v, greenLanes, green.lookup(v, high));
    return _mm512_mask_mov_epi8(v, blueLanes, blue.lookup(v, high));
  };
  auto* bytes = reinterpret_cast<uint8_t*>(pixels);
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    _mm512_storeu_si512(bytes + 4 * size_t(x), convert(_mm512_loadu_si512(bytes + 4 * size_t(x))));
  }
  if (x < count) {
    const __mmask64 rest = (1ull << (4 * (count - x))) - 1;  // fewer than 64 bytes
    uint8_t* p = bytes + 4 * size_t(x);
    _mm512_mask_storeu_epi8(p, rest, convert(_mm512_maskz_loadu_epi8(rest, p)));
  }
}

}  // namespace
#pragma GCC pop_options
#endif

void applyColorTables(const uint8_t (&tables)[3][256], RGBA* pixels, int count) {
#if ORV_COLOR_TABLES_WIDE
  if (useWideTables) {
    applyColorTablesWide(tables, pixels, count);
    return;
  }
#endif
  applyColorTablesScalar(tables, pixels, count);
}

}  // namespace orvane
