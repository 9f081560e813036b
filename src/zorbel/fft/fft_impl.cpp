#include "zorbel/fft/fft_impl.h"

#include <cmath>
#include <numbers>

#include "zorbel/core/alloc.h"
#include "zorbel/fft/fft_kernels.h"
#include "zorbel/fft/fft_passes.h"
#include "zorbel/fft/sse_float.h"

namespace zorbel {

using namespace simd;

namespace {

constexpr int kDirectLimit = 16;  // sizes below this take the direct DFT
constexpr size_t kTableAlignment = 64;

// Table layout for M = 2^m >= 16 points, passes with sub-transform length n = M, M/4, ...:
//  - first pass (n = M, q = M/4 butterfly groups): six arrays of q floats, the real and imaginary
//    parts of w^p, w^2p and w^3p (w = e^(-2 pi i / n)) for p = 0 .. q-1, read four at a time;
//  - every later pass with q = n/4 > 1 (n >= 8): six floats per p in the same order, broadcast
//    per group.
// The last radix-4 pass (n = 4) and the radix-2 pass need no twiddles.
// For sizes below 16 the table holds cos and sin of -2 pi k / M for k = 0 .. M-1.
int64_t tableSize(int points) {
  if (points < kDirectLimit) return 2 * int64_t(points);
  int64_t total = 0;
  for (int n = points; n >= 8; n /= 4) total += 6 * int64_t(n / 4);
  return total;
}

void fillTwiddles(float* out, int n, int p, bool splitArrays, int quarter) {
  for (int k = 1; k <= 3; ++k) {
    double angle = -2.0 * std::numbers::pi * double(int64_t(k) * p) / double(n);
    float c = float(std::cos(angle));
    float s = float(std::sin(angle));
    if (splitArrays) {
      out[(2 * (k - 1)) * quarter + p] = c;
      out[(2 * (k - 1) + 1) * quarter + p] = s;
    } else {
      out[6 * p + 2 * (k - 1)] = c;
      out[6 * p + 2 * (k - 1) + 1] = s;
    }
  }
}

// The four-float kernel set: SSE on x86-64, plain arrays elsewhere.
struct Four {
  using T = Vector;
  static constexpr int kLanes = 4;
  static T load(const float* p) { return simd::load(p); }
  static T loadu(const float* p) { return simd::loadu(p); }
  static void store(float* p, T v) { simd::store(p, v); }
  static void storeu(float* p, T v) { simd::storeu(p, v); }
  static T splat(float x) { return simd::splat(x); }
  static T add(T a, T b) { return simd::add(a, b); }
  static T sub(T a, T b) { return simd::sub(a, b); }
  static T mul(T a, T b) { return simd::mul(a, b); }
  static T reverse(T v) { return simd::reverse(v); }
  static void deinterleave(const float* p, T& even, T& odd) {
    T a = simd::loadu(p), b = simd::loadu(p + 4);
    even = evenLanes(a, b);
    odd = oddLanes(a, b);
  }
  static void interleave(float* p, T a, T b) {
    simd::storeu(p, interleaveLow(a, b));
    simd::storeu(p + 4, interleaveHigh(a, b));
  }
  static void transposeStore(float* p, T r0, T r1, T r2, T r3) {
    transpose(r0, r1, r2, r3);
    simd::store(p, r0);
    simd::store(p + 4, r1);
    simd::store(p + 8, r2);
    simd::store(p + 12, r3);
  }
};

}  // namespace

void FFT::initialize(int log2Size) {
  if (log2Size < 0) log2Size = 0;
  if (log2Size > 26) log2Size = 26;
  int newPoints = 1 << log2Size;
  if (table != nullptr && newPoints == points) return;
  release();
  points = newPoints;
  log2Points = log2Size;
  tableFloats = tableSize(points);
  table = static_cast<float*>(alignedReallocImpl(nullptr, size_t(tableFloats) * sizeof(float), kTableAlignment));
  if (points < kDirectLimit) {
    for (int k = 0; k < points; ++k) {
      double angle = -2.0 * std::numbers::pi * k / points;
      table[2 * k] = float(std::cos(angle));
      table[2 * k + 1] = float(std::sin(angle));
    }
    return;
  }
  float* out = table;
  bool first = true;
  for (int n = points; n >= 8; n /= 4) {
    int quarter = n / 4;
    for (int p = 0; p < quarter; ++p) fillTwiddles(out, n, p, first, quarter);
    out += 6 * quarter;
    first = false;
  }
}

void FFT::release() {
  freeAligned(table, kTableAlignment);
  table = nullptr;
  tableFloats = 0;
  points = 0;
  log2Points = 0;
}

SplitComplex FFT::transform(SplitComplex data, SplitComplex scratch) const {
  const int m = points;
  if (m < kDirectLimit) {
    // Direct DFT: at most 8 x 8 products, exact table lookups of w^(k n mod M).
    for (int k = 0; k < m; ++k) {
      float sr = 0.0f, si = 0.0f;
      for (int n = 0; n < m; ++n) {
        int t = (k * n) & (m - 1);
        float c = table[2 * t], s = table[2 * t + 1];
        sr += data.re[n] * c - data.im[n] * s;
        si += data.re[n] * s + data.im[n] * c;
      }
      scratch.re[k] = sr;
      scratch.im[k] = si;
    }
    return scratch;
  }
  fftpasses::firstPass<Four, false>(data.re, data.im, nullptr, {scratch.re, scratch.im}, m / 4, table);
  fftpasses::Arrays out =
      fftpasses::laterPasses<Four>({scratch.re, scratch.im}, {data.re, data.im}, log2Points, table, nullptr);
  return SplitComplex{out.re, out.im};
}

namespace fftkernels {

void forwardFour(const RealPlan& plan, const float* timeData, float* bins, float* work) {
  fftpasses::forwardReal<Four>(plan, timeData, bins, work);
}

void inverseFour(const RealPlan& plan, const float* bins, float* timeData, int count, float* work) {
  fftpasses::inverseReal<Four>(plan, bins, timeData, count, work);
}

}  // namespace fftkernels

}  // namespace zorbel
