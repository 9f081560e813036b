#pragma once
// A vector of four floats and the handful of operations the FFT passes need. On x86-64 it is an
// SSE register; elsewhere a plain array the compiler may vectorise on its own.

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define ZB_FFT_SSE 1
#endif

namespace zorbel::simd {

#if ZB_FFT_SSE

using Vector = __m128;

inline Vector load(const float* p) { return _mm_load_ps(p); }
inline Vector loadu(const float* p) { return _mm_loadu_ps(p); }
inline void store(float* p, Vector v) { _mm_store_ps(p, v); }
inline void storeu(float* p, Vector v) { _mm_storeu_ps(p, v); }
inline Vector splat(float x) { return _mm_set1_ps(x); }
inline Vector add(Vector a, Vector b) { return _mm_add_ps(a, b); }
inline Vector sub(Vector a, Vector b) { return _mm_sub_ps(a, b); }
inline Vector mul(Vector a, Vector b) { return _mm_mul_ps(a, b); }
// Lanes in the opposite order: (v3, v2, v1, v0).
inline Vector reverse(Vector v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
// (a0, b0, a1, b1) and (a2, b2, a3, b3).
inline Vector interleaveLow(Vector a, Vector b) { return _mm_unpacklo_ps(a, b); }
inline Vector interleaveHigh(Vector a, Vector b) { return _mm_unpackhi_ps(a, b); }
// Even lanes (a0, a2, b0, b2) and odd lanes (a1, a3, b1, b3) of the eight floats a, b.
inline Vector evenLanes(Vector a, Vector b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
inline Vector oddLanes(Vector a, Vector b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }
inline void transpose(Vector& r0, Vector& r1, Vector& r2, Vector& r3) { _MM_TRANSPOSE4_PS(r0, r1, r2, r3); }

#else

struct Vector {
  float v[4];
};

inline Vector load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline Vector loadu(const float* p) { return load(p); }
inline void store(float* p, Vector a) {
  for (int i = 0; i < 4; ++i) p[i] = a.v[i];
}
inline void storeu(float* p, Vector a) { store(p, a); }
inline Vector splat(float x) { return {{x, x, x, x}}; }
inline Vector add(Vector a, Vector b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline Vector sub(Vector a, Vector b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
inline Vector mul(Vector a, Vector b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
inline Vector reverse(Vector a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
inline Vector interleaveLow(Vector a, Vector b) { return {{a.v[0], b.v[0], a.v[1], b.v[1]}}; }
inline Vector interleaveHigh(Vector a, Vector b) { return {{a.v[2], b.v[2], a.v[3], b.v[3]}}; }
inline Vector evenLanes(Vector a, Vector b) { return {{a.v[0], a.v[2], b.v[0], b.v[2]}}; }
inline Vector oddLanes(Vector a, Vector b) { return {{a.v[1], a.v[3], b.v[1], b.v[3]}}; }
inline void transpose(Vector& r0, Vector& r1, Vector& r2, Vector& r3) {
  Vector a = r0, b = r1, c = r2, d = r3;
  for (int i = 0; i < 4; ++i) {
    r0.v[i] = (i == 0 ? a : i == 1 ? b : i == 2 ? c : d).v[0];
    r1.v[i] = (i == 0 ? a : i == 1 ? b : i == 2 ? c : d).v[1];
    r2.v[i] = (i == 0 ? a : i == 1 ? b : i == 2 ? c : d).v[2];
    r3.v[i] = (i == 0 ? a : i == 1 ? b : i == 2 ? c : d).v[3];
  }
}

#endif

}  // namespace zorbel::simd
