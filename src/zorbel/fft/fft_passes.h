// zorbel.fft internals: the passes of the real FFT, written once over a vector policy V.
//
// Included by exactly the translation units that build one kernel set each (fft_impl.cpp for
// four floats, fft_avx2.cpp for eight). Everything here has internal linkage on purpose: each
// unit compiles it for its own instruction set, and no copy built for a wider set may ever be
// shared with the baseline code through the linker.
//
// V supplies a vector type T of V::kLanes floats and:
//   load (aligned to the vector), loadu, store (aligned), storeu, splat, add, sub, mul;
//   reverse (lanes in the opposite order);
//   deinterleave (2 L floats -> even floats, odd floats), interleave (the inverse, unaligned);
//   transposeStore (four vectors r0..r3 to the 4 L floats where element 4 l + r = lane l of r_r).
// An eight-lane V also supplies splatPair (four lanes of a, four of b) and storeHalves (the low
// halves of r0..r3 to one run of 16 floats, the high halves to a second run).
//
// Every element sees the same operations in the same order whatever V is, so all kernel sets
// return the same bits. Keep it that way: no fused multiply-add, no reassociation.
#pragma once

#include <cstdint>

#include "zorbel/fft/fft_kernels.h"

namespace {

namespace fftpasses {

using zorbel::fftkernels::kArrayGap;

struct Arrays {
  float* re;
  float* im;
};

template <class V>
inline void cmul(typename V::T& re, typename V::T& im, typename V::T wr, typename V::T wi) {
  typename V::T r = V::sub(V::mul(re, wr), V::mul(im, wi));
  im = V::add(V::mul(re, wi), V::mul(im, wr));
  re = r;
}

// Radix-4 butterfly, forward direction: (a + c) + (b + d), (a - c) - i (b - d),
// (a + c) - (b + d), (a - c) + i (b - d).
template <class V>
inline void butterfly4(typename V::T ar, typename V::T ai, typename V::T br, typename V::T bi, typename V::T cr,
                       typename V::T ci, typename V::T dr, typename V::T di, typename V::T* yr,
                       typename V::T* yi) {
  typename V::T t0r = V::add(ar, cr), t0i = V::add(ai, ci);
  typename V::T t1r = V::sub(ar, cr), t1i = V::sub(ai, ci);
  typename V::T t2r = V::add(br, dr), t2i = V::add(bi, di);
  typename V::T t3r = V::sub(br, dr), t3i = V::sub(bi, di);
  yr[0] = V::add(t0r, t2r);
  yi[0] = V::add(t0i, t2i);
  yr[1] = V::add(t1r, t3i);
  yi[1] = V::sub(t1i, t3r);
  yr[2] = V::sub(t0r, t2r);
  yi[2] = V::sub(t0i, t2i);
  yr[3] = V::sub(t1r, t3i);
  yi[3] = V::add(t1i, t3r);
}

// First pass, stride 1: butterflies p .. p+L-1 side by side; their 4 L outputs y[4p + r] form
// one contiguous run once transposed. Input from split arrays, or (kFromPairs) from interleaved
// (re, im) pairs at pairs[2 j], pairs[2 j + 1], which is how the real forward transform reads the
// even and odd samples of its input without a separate pass.
template <class V, bool kFromPairs>
void firstPass(const float* xr, const float* xi, const float* pairs, Arrays y, int quarter, const float* tw) {
  using T = typename V::T;
  const float* w1r = tw;
  const float* w1i = tw + quarter;
  const float* w2r = tw + 2 * quarter;
  const float* w2i = tw + 3 * quarter;
  const float* w3r = tw + 4 * quarter;
  const float* w3i = tw + 5 * quarter;
  for (int p = 0; p < quarter; p += V::kLanes) {
    T in[8];
    for (int k = 0; k < 4; ++k) {
      if constexpr (kFromPairs) {
        V::deinterleave(pairs + 2 * (p + k * quarter), in[2 * k], in[2 * k + 1]);
      } else {
        in[2 * k] = V::load(xr + p + k * quarter);
        in[2 * k + 1] = V::load(xi + p + k * quarter);
      }
    }
    T outR[4], outI[4];
    butterfly4<V>(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], outR, outI);
    cmul<V>(outR[1], outI[1], V::load(w1r + p), V::load(w1i + p));
    cmul<V>(outR[2], outI[2], V::load(w2r + p), V::load(w2i + p));
    cmul<V>(outR[3], outI[3], V::load(w3r + p), V::load(w3i + p));
    V::transposeStore(y.re + 4 * p, outR[0], outR[1], outR[2], outR[3]);
    V::transposeStore(y.im + 4 * p, outI[0], outI[1], outI[2], outI[3]);
  }
}

// A later pass: sub-transforms of length n = 4 quarter at stride s >= 4.
// y[q + s (4p + r)] = w^(r p) * butterfly r of x[q + s (p + k quarter)], k = 0..3.
// With an output pointer `pairs` (last pass only, quarter 1) the results go there as interleaved
// (im, re) pairs instead of into y: element e becomes pairs[2 e] = im, pairs[2 e + 1] = re, which
// is the order the inverse real transform wants its even and odd samples in.
template <class V>
void stridedPass(Arrays x, Arrays y, int quarter, int s, const float* tw, float* pairs) {
  using T = typename V::T;
  const int64_t inStep = int64_t(s) * quarter;
  if constexpr (V::kLanes == 8) {
    if (s == 4) {
      // Two butterfly groups p, p + 1 side by side, four lanes each (quarter is even here).
      for (int p = 0; p < quarter; p += 2) {
        const float* ar = x.re + 4 * p;
        const float* ai = x.im + 4 * p;
        T vr[4], vi[4];
        butterfly4<V>(V::load(ar), V::load(ai), V::load(ar + inStep), V::load(ai + inStep), V::load(ar + 2 * inStep),
                      V::load(ai + 2 * inStep), V::load(ar + 3 * inStep), V::load(ai + 3 * inStep), vr, vi);
        if (quarter > 1) {
          const float* w = tw + 6 * p;
          cmul<V>(vr[1], vi[1], V::splatPair(w[0], w[6]), V::splatPair(w[1], w[7]));
          cmul<V>(vr[2], vi[2], V::splatPair(w[2], w[8]), V::splatPair(w[3], w[9]));
          cmul<V>(vr[3], vi[3], V::splatPair(w[4], w[10]), V::splatPair(w[5], w[11]));
        }
        V::storeHalves(y.re + 16 * p, y.re + 16 * p + 16, vr[0], vr[1], vr[2], vr[3]);
        V::storeHalves(y.im + 16 * p, y.im + 16 * p + 16, vi[0], vi[1], vi[2], vi[3]);
      }
      return;
    }
  }
  for (int p = 0; p < quarter; ++p) {
    const float* ar = x.re + int64_t(s) * p;
    const float* ai = x.im + int64_t(s) * p;
    float* outR = y.re + int64_t(s) * 4 * p;
    float* outI = y.im + int64_t(s) * 4 * p;
    if (quarter == 1) {
      for (int q = 0; q < s; q += V::kLanes) {
        T vr[4], vi[4];
        butterfly4<V>(V::load(ar + q), V::load(ai + q), V::load(ar + q + inStep), V::load(ai + q + inStep),
                      V::load(ar + q + 2 * inStep), V::load(ai + q + 2 * inStep), V::load(ar + q + 3 * inStep),
                      V::load(ai + q + 3 * inStep), vr, vi);
        for (int r = 0; r < 4; ++r) {
          if (pairs != nullptr) {
            V::interleave(pairs + 2 * (q + r * s), vi[r], vr[r]);
          } else {
            V::store(outR + q + r * s, vr[r]);
            V::store(outI + q + r * s, vi[r]);
          }
        }
      }
      continue;
    }
    const float* w = tw + 6 * p;
    T w1r = V::splat(w[0]), w1i = V::splat(w[1]), w2r = V::splat(w[2]), w2i = V::splat(w[3]);
    T w3r = V::splat(w[4]), w3i = V::splat(w[5]);
    for (int q = 0; q < s; q += V::kLanes) {
      T vr[4], vi[4];
      butterfly4<V>(V::load(ar + q), V::load(ai + q), V::load(ar + q + inStep), V::load(ai + q + inStep),
                    V::load(ar + q + 2 * inStep), V::load(ai + q + 2 * inStep), V::load(ar + q + 3 * inStep),
                    V::load(ai + q + 3 * inStep), vr, vi);
      cmul<V>(vr[1], vi[1], w1r, w1i);
      cmul<V>(vr[2], vi[2], w2r, w2i);
      cmul<V>(vr[3], vi[3], w3r, w3i);
      for (int r = 0; r < 4; ++r) {
        V::store(outR + q + r * s, vr[r]);
        V::store(outI + q + r * s, vi[r]);
      }
    }
  }
}

// Final radix-2 pass of an odd power of two: y[q] = x[q] + x[q + s], y[q + s] = x[q] - x[q + s].
// `pairs` as in stridedPass.
template <class V>
void radix2Pass(Arrays x, Arrays y, int s, float* pairs) {
  using T = typename V::T;
  for (int q = 0; q < s; q += V::kLanes) {
    T ar = V::load(x.re + q), ai = V::load(x.im + q), br = V::load(x.re + q + s), bi = V::load(x.im + q + s);
    T sr = V::add(ar, br), si = V::add(ai, bi), dr = V::sub(ar, br), di = V::sub(ai, bi);
    if (pairs != nullptr) {
      V::interleave(pairs + 2 * q, si, sr);
      V::interleave(pairs + 2 * (q + s), di, dr);
    } else {
      V::store(y.re + q, sr);
      V::store(y.im + q, si);
      V::store(y.re + q + s, dr);
      V::store(y.im + q + s, di);
    }
  }
}

// The passes after the first, for M = 2^log2M >= 16 points whose first pass left its result in
// a; b is the other pair of arrays. Returns the pair that holds the result, or, with `pairs`,
// writes the result there as (im, re) pairs (see stridedPass).
template <class V>
Arrays laterPasses(Arrays a, Arrays b, int log2M, const float* tw, float* pairs) {
  const int m = 1 << log2M;
  tw += 6 * (m / 4);
  Arrays src = a, dst = b;
  int s = 4;
  const bool radix2 = (log2M & 1) != 0;
  for (int n = m / 4; n >= 4; n /= 4, s *= 4) {
    const int quarter = n / 4;
    const bool last = !radix2 && n == 4;
    stridedPass<V>(src, dst, quarter, s, tw, last ? pairs : nullptr);
    if (quarter > 1) tw += 6 * quarter;
    Arrays t = src;
    src = dst;
    dst = t;
  }
  if (radix2) {
    radix2Pass<V>(src, dst, m / 2, pairs);
    Arrays t = src;
    src = dst;
    dst = t;
  }
  return src;
}

// Forward real transform of N = 2m >= 32 points.
template <class V>
void forwardReal(const zorbel::fftkernels::RealPlan& plan, const float* timeData, float* bins, float* work) {
  using T = typename V::T;
  const int m = plan.points / 2;
  Arrays a{work, work + m + kArrayGap};
  Arrays b{work + 2 * m + 2 * kArrayGap, work + 3 * m + 3 * kArrayGap};
  // z[n] = x[2n] + i x[2n+1], read straight from the input by the first pass.
  firstPass<V, true>(nullptr, nullptr, timeData, a, m / 4, plan.complexTable);
  const Arrays z = laterPasses<V>(a, b, plan.log2Half, plan.complexTable, nullptr);
  const float* zr = z.re;
  const float* zi = z.im;
  const float* twr = plan.realCos;
  const float* twi = plan.realSin;

  bins[0] = zr[0] + zi[0];
  bins[1] = 0.0f;
  bins[2 * m] = zr[0] - zi[0];
  bins[2 * m + 1] = 0.0f;

  // Pairs k, m - k for k = 1 .. m/2, L at a time (m/2 is a multiple of L). Where k = m/2 meets
  // itself, the second store (X[m-k]) is the one that stays.
  constexpr int L = V::kLanes;
  const int lastPair = m / 2;
  const T half = V::splat(0.5f);
  for (int k = 1; k + L - 1 <= lastPair; k += L) {
    T ar = V::loadu(zr + k), ai = V::loadu(zi + k);
    T br = V::reverse(V::loadu(zr + m - k - (L - 1))), bi = V::reverse(V::loadu(zi + m - k - (L - 1)));
    T wr = V::loadu(twr + k - 1), wi = V::loadu(twi + k - 1);
    T er = V::mul(half, V::add(ar, br)), ei = V::mul(half, V::sub(ai, bi));
    T orr = V::mul(half, V::add(ai, bi)), oi = V::mul(half, V::sub(br, ar));
    T tr = V::sub(V::mul(wr, orr), V::mul(wi, oi)), ti = V::add(V::mul(wr, oi), V::mul(wi, orr));
    V::interleave(bins + 2 * k, V::add(er, tr), V::add(ei, ti));
    V::interleave(bins + 2 * (m - k - (L - 1)), V::reverse(V::sub(er, tr)), V::reverse(V::sub(ti, ei)));
  }
}

// Inverse real transform of N = 2m >= 32 points into timeData[0 .. count - 1], 0 < count <= N.
template <class V>
void inverseReal(const zorbel::fftkernels::RealPlan& plan, const float* bins, float* timeData, int count, float* work) {
  using T = typename V::T;
  const int m = plan.points / 2;
  const float scale = 1.0f / float(plan.points);
  // The pre-pass writes Re Z' into the imaginary array and Im Z' into the real array: the forward
  // FFT of the exchanged pair, read exchanged, is the inverse DFT.
  Arrays a{work, work + m + kArrayGap};
  Arrays b{work + 2 * m + 2 * kArrayGap, work + 3 * m + 3 * kArrayGap};
  float* zRe = a.im;
  float* zIm = a.re;
  const float* twr = plan.realCos;
  const float* twi = plan.realSin;

  // Z'[k] = (1/N) ((X[k] + conj X[M-k]) + i conj(w^k) (X[k] - conj X[M-k])).
  zRe[0] = scale * (bins[0] + bins[2 * m]);
  zIm[0] = scale * (bins[0] - bins[2 * m]);
  constexpr int L = V::kLanes;
  const int lastPair = m / 2;
  const T s = V::splat(scale);
  for (int k = 1; k + L - 1 <= lastPair; k += L) {
    T ar, ai, br, bi;
    V::deinterleave(bins + 2 * k, ar, ai);
    V::deinterleave(bins + 2 * (m - k - (L - 1)), br, bi);
    br = V::reverse(br);
    bi = V::reverse(bi);
    T wr = V::loadu(twr + k - 1), wi = V::loadu(twi + k - 1);
    T fr = V::add(ar, br), fi = V::sub(ai, bi);
    T gr = V::sub(ar, br), gi = V::add(ai, bi);
    T vr = V::add(V::mul(wr, gr), V::mul(wi, gi)), vi = V::sub(V::mul(wr, gi), V::mul(wi, gr));
    V::storeu(zRe + k, V::mul(s, V::sub(fr, vi)));
    V::storeu(zIm + k, V::mul(s, V::add(fi, vr)));
    V::storeu(zRe + m - k - (L - 1), V::reverse(V::mul(s, V::add(fr, vi))));
    V::storeu(zIm + m - k - (L - 1), V::reverse(V::mul(s, V::sub(vr, fi))));
  }

  firstPass<V, false>(a.re, a.im, nullptr, b, m / 4, plan.complexTable);
  if (count == plan.points) {
    // The last pass writes the even (im) and odd (re) samples straight into the output.
    laterPasses<V>(b, a, plan.log2Half, plan.complexTable, timeData);
    return;
  }
  const Arrays out = laterPasses<V>(b, a, plan.log2Half, plan.complexTable, nullptr);
  const float* evens = out.im;
  const float* odds = out.re;
  int n = 0;
  for (; 2 * n + 2 * L <= count; n += L) V::interleave(timeData + 2 * n, V::load(evens + n), V::load(odds + n));
  for (; 2 * n < count; ++n) {
    timeData[2 * n] = evens[n];
    if (2 * n + 1 < count) timeData[2 * n + 1] = odds[n];
  }
}

}  // namespace fftpasses

}  // namespace
