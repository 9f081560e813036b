#include "zorbel/fft/fft_impl.h"

#include <cmath>
#include <numbers>
#include <cstring>
#include <utility>

#include "zorbel/core/alloc.h"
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

inline void cmul(Vector& re, Vector& im, Vector wr, Vector wi) {
  Vector r = sub(mul(re, wr), mul(im, wi));
  im = add(mul(re, wi), mul(im, wr));
  re = r;
}

// Radix-4 butterfly, forward direction: (a + c) + (b + d), (a - c) - i (b - d),
// (a + c) - (b + d), (a - c) + i (b - d).
inline void butterfly4(Vector ar, Vector ai, Vector br, Vector bi, Vector cr, Vector ci, Vector dr,
                       Vector di, Vector* yr, Vector* yi) {
  Vector t0r = add(ar, cr), t0i = add(ai, ci);
  Vector t1r = sub(ar, cr), t1i = sub(ai, ci);
  Vector t2r = add(br, dr), t2i = add(bi, di);
  Vector t3r = sub(br, dr), t3i = sub(bi, di);
  yr[0] = add(t0r, t2r);
  yi[0] = add(t0i, t2i);
  yr[1] = add(t1r, t3i);
  yi[1] = sub(t1i, t3r);
  yr[2] = sub(t0r, t2r);
  yi[2] = sub(t0i, t2i);
  yr[3] = sub(t1r, t3i);
  yi[3] = add(t1i, t3r);
}

// First pass, stride 1: butterflies p .. p+3 side by side; their 16 outputs y[4p + r] form one
// contiguous run once the 4 x 4 block is transposed.
void firstPass(const float* xr, const float* xi, float* yr, float* yi, int quarter, const float* tw) {
  const float* w1r = tw;
  const float* w1i = tw + quarter;
  const float* w2r = tw + 2 * quarter;
  const float* w2i = tw + 3 * quarter;
  const float* w3r = tw + 4 * quarter;
  const float* w3i = tw + 5 * quarter;
  for (int p = 0; p < quarter; p += 4) {
    Vector outR[4], outI[4];
    butterfly4(load(xr + p), load(xi + p), load(xr + p + quarter), load(xi + p + quarter),
               load(xr + p + 2 * quarter), load(xi + p + 2 * quarter), load(xr + p + 3 * quarter),
               load(xi + p + 3 * quarter), outR, outI);
    cmul(outR[1], outI[1], load(w1r + p), load(w1i + p));
    cmul(outR[2], outI[2], load(w2r + p), load(w2i + p));
    cmul(outR[3], outI[3], load(w3r + p), load(w3i + p));
    transpose(outR[0], outR[1], outR[2], outR[3]);
    transpose(outI[0], outI[1], outI[2], outI[3]);
    float* dr = yr + 4 * p;
    float* di = yi + 4 * p;
    for (int r = 0; r < 4; ++r) {
      store(dr + 4 * r, outR[r]);
      store(di + 4 * r, outI[r]);
    }
  }
}

// A later pass: sub-transforms of length n = 4 quarter at stride s >= 4.
// y[q + s (4p + r)] = w^(r p) * butterfly r of x[q + s (p + k quarter)], k = 0..3.
void stridedPass(const float* xr, const float* xi, float* yr, float* yi, int quarter, int s, const float* tw) {
  const int64_t inStep = int64_t(s) * quarter;
  for (int p = 0; p < quarter; ++p) {
    const float* ar = xr + int64_t(s) * p;
    const float* ai = xi + int64_t(s) * p;
    float* outR = yr + int64_t(s) * 4 * p;
    float* outI = yi + int64_t(s) * 4 * p;
    if (quarter == 1) {
      for (int q = 0; q < s; q += 4) {
        Vector vr[4], vi[4];
        butterfly4(load(ar + q), load(ai + q), load(ar + q + inStep), load(ai + q + inStep),
                   load(ar + q + 2 * inStep), load(ai + q + 2 * inStep), load(ar + q + 3 * inStep),
                   load(ai + q + 3 * inStep), vr, vi);
        for (int r = 0; r < 4; ++r) {
          store(outR + q + r * s, vr[r]);
          store(outI + q + r * s, vi[r]);
        }
      }
      continue;
    }
    const float* w = tw + 6 * p;
    Vector w1r = splat(w[0]), w1i = splat(w[1]), w2r = splat(w[2]), w2i = splat(w[3]);
    Vector w3r = splat(w[4]), w3i = splat(w[5]);
    for (int q = 0; q < s; q += 4) {
      Vector vr[4], vi[4];
      butterfly4(load(ar + q), load(ai + q), load(ar + q + inStep), load(ai + q + inStep),
                 load(ar + q + 2 * inStep), load(ai + q + 2 * inStep), load(ar + q + 3 * inStep),
                 load(ai + q + 3 * inStep), vr, vi);
      cmul(vr[1], vi[1], w1r, w1i);
      cmul(vr[2], vi[2], w2r, w2i);
      cmul(vr[3], vi[3], w3r, w3i);
      for (int r = 0; r < 4; ++r) {
        store(outR + q + r * s, vr[r]);
        store(outI + q + r * s, vi[r]);
      }
    }
  }
}

// Final radix-2 pass of an odd power of two: y[q] = x[q] + x[q + s], y[q + s] = x[q] - x[q + s].
void radix2Pass(const float* xr, const float* xi, float* yr, float* yi, int s) {
  for (int q = 0; q < s; q += 4) {
    Vector ar = load(xr + q), ai = load(xi + q), br = load(xr + q + s), bi = load(xi + q + s);
    store(yr + q, add(ar, br));
    store(yi + q, add(ai, bi));
    store(yr + q + s, sub(ar, br));
    store(yi + q + s, sub(ai, bi));
  }
}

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
  SplitComplex src = data, dst = scratch;
  const float* tw = table;
  int quarter = m / 4;
  firstPass(src.re, src.im, dst.re, dst.im, quarter, tw);
  tw += 6 * quarter;
  std::swap(src, dst);
  int s = 4;
  for (int n = m / 4; n >= 4; n /= 4, s *= 4) {
    quarter = n / 4;
    stridedPass(src.re, src.im, dst.re, dst.im, quarter, s, tw);
    if (quarter > 1) tw += 6 * quarter;
    std::swap(src, dst);
  }
  if (log2Points & 1) {
    radix2Pass(src.re, src.im, dst.re, dst.im, m / 2);
    std::swap(src, dst);
  }
  return src;
}

}  // namespace zorbel
