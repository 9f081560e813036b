/*
 * Implements Rfft. initialize builds the complex FFT of N/2 points and a table of w^k for the real
 * pass. forward and inverse hand sizes of 32 points and up to the shared four- or eight-wide
 * kernels through plan. Smaller sizes run the same even/odd split and pair pass here, with
 * four-float vectors where m allows and a scalar tail, around complexFFT.transform. The work
 * buffer is cut into four arrays kArrayGap floats apart, and the transforms expect initialize to
 * have run first.
 */
#include "zorbel/fft/pfft.h"

#include <cmath>
#include <numbers>

#include "zorbel/core/alloc.h"
#include "zorbel/fft/sse_float.h"

namespace zorbel {

using namespace simd;

namespace {
constexpr size_t kTableAlignment = 64;
// From this size on the transforms run the shared kernels; below it the complex FFT is a direct
// DFT and the passes here handle the few points.
constexpr int kMinKernelPoints = 32;
}

void Rfft::initialize(int log2Size, fftkernels::Width width) {
  if (log2Size < 0) log2Size = 0;
  if (log2Size > 26) log2Size = 26;
  // eightWide is set before the early return, so calling again with the same size can still switch
  // the kernel width without rebuilding tables.
  eightWide = width == fftkernels::Width::eight && (1 << log2Size) >= fftkernels::kMinEightWidePoints;
  // A non-null realTwiddles marks built tables; the same size keeps them and the plan pointing
  // into them.
  if (realTwiddles != nullptr && log2Size == log2Points) return;
  release();
  log2Points = log2Size;
  points = 1 << log2Size;
  // N = 1 gives log2Half 0, so the complex FFT is still built, for one point.
  log2Half = log2Size > 0 ? log2Size - 1 : 0;
  const int half = points / 2;
  complexFFT.initialize(log2Half);
  // N/4 pair indices, rounded up to a multiple of 4 so four-float loads at twr + k - 1 stay inside
  // each half. N = 32: half 16, pairs 8, stride 8. N = 2: pairs 0, so the stride is forced to 4 to
  // keep the table non-empty.
  int pairs = half / 2;  // k = 1 .. M/2
  twiddleStride = (pairs + 3) & ~3;
  if (twiddleStride == 0) twiddleStride = 4;
  realTwiddles = static_cast<float*>(
      alignedReallocImpl(nullptr, size_t(2 * twiddleStride) * sizeof(float), kTableAlignment));
  for (int j = 0; j < twiddleStride; ++j) {
    // Entry j holds w^(j + 1), with w = e^(-2 pi i / N), so bin k reads index k - 1.
    double angle = -2.0 * std::numbers::pi * double(j + 1) / double(points);
    realTwiddles[j] = float(std::cos(angle));
    realTwiddles[twiddleStride + j] = float(std::sin(angle));
  }
  // plan stores pointers into complexFFT's and this object's tables, so it is only valid until the
  // next release or re-initialization at another size.
  plan = fftkernels::RealPlan{points, log2Half, complexFFT.twiddles(), realTwiddles, realTwiddles + twiddleStride};
}

void Rfft::release() {
  complexFFT.release();
  freeAligned(realTwiddles, kTableAlignment);
  realTwiddles = nullptr;
  twiddleStride = 0;
  plan = fftkernels::RealPlan{};
  points = 0;
  log2Points = 0;
  log2Half = 0;
}

void Rfft::forward(const float* timeData, float* bins, float* work) const {
  // After release, or before initialize, points is 0 and nothing is written.
  if (points == 0) return;
  if (points == 1) {
    bins[0] = timeData[0];
    bins[1] = 0.0f;
    return;
  }
  if (points >= kMinKernelPoints) {
    if (eightWide) {
      fftkernels::forwardEight(plan, timeData, bins, work);
    } else {
      fftkernels::forwardFour(plan, timeData, bins, work);
    }
    return;
  }
  const int m = points / 2;
  // Four arrays of m floats, each kArrayGap further on: data and scratch for the complex FFT to
  // ping-pong between.
  SplitComplex data{work, work + m + kArrayGap};
  SplitComplex scratch{work + 2 * m + 2 * kArrayGap, work + 3 * m + 3 * kArrayGap};

  // Even samples to the real array, odd samples to the imaginary array.
  int n = 0;
  // Eight samples per step: evenLanes gives x[2n], x[2n+2], …, and oddLanes gives the odd ones.
  if (m % 4 == 0) {
    for (; n < m; n += 4) {
      Vector a = loadu(timeData + 2 * n), b = loadu(timeData + 2 * n + 4);
      store(data.re + n, evenLanes(a, b));
      store(data.im + n, oddLanes(a, b));
    }
  }
  for (; n < m; ++n) {
    data.re[n] = timeData[2 * n];
    data.im[n] = timeData[2 * n + 1];
  }

  // The result may be in data or in scratch, whichever pair the last pass wrote.
  SplitComplex z = complexFFT.transform(data, scratch);
  const float* zr = z.re;
  const float* zi = z.im;
  const float* twr = realTwiddles;
  const float* twi = realTwiddles + twiddleStride;

  bins[0] = zr[0] + zi[0];
  bins[1] = 0.0f;
  bins[2 * m] = zr[0] - zi[0];
  bins[2 * m + 1] = 0.0f;

  const int lastPair = m / 2;
  int k = 1;
  // Here m is at most 8. Vectors need lastPair >= 4. For m = 8, one step covers k = 1..4, and the
  // upper load at zr + 4 reversed gives Z[7], Z[6], Z[5], Z[4]. At k = 4 both stores hit
  // bins[8..9], and the later X[m-k] store is the one that stays.
  if (m >= 8) {
    const Vector half = splat(0.5f);
    for (; k + 3 <= lastPair; k += 4) {
      Vector ar = loadu(zr + k), ai = loadu(zi + k);
      Vector br = reverse(loadu(zr + m - k - 3)), bi = reverse(loadu(zi + m - k - 3));
      Vector wr = loadu(twr + k - 1), wi = loadu(twi + k - 1);
      Vector er = mul(half, add(ar, br)), ei = mul(half, sub(ai, bi));
      Vector orr = mul(half, add(ai, bi)), oi = mul(half, sub(br, ar));
      Vector tr = sub(mul(wr, orr), mul(wi, oi)), ti = add(mul(wr, oi), mul(wi, orr));
      Vector xr = add(er, tr), xi = add(ei, ti);
      storeu(bins + 2 * k, interleaveLow(xr, xi));
      storeu(bins + 2 * k + 4, interleaveHigh(xr, xi));
      // X[M-k] for the four k, stored from the lowest index up.
      Vector yr = reverse(sub(er, tr)), yi = reverse(sub(ti, ei));
      float* upper = bins + 2 * (m - k - 3);
      storeu(upper, interleaveLow(yr, yi));
      storeu(upper + 4, interleaveHigh(yr, yi));
    }
  }
  // Scalar pass for m = 2 or 4. At k = m/2, m - k equals k, and the second pair of stores
  // overwrites the first.
  for (; k <= lastPair; ++k) {
    float ar = zr[k], ai = zi[k], br = zr[m - k], bi = zi[m - k];
    float wr = twr[k - 1], wi = twi[k - 1];
    float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
    float orr = 0.5f * (ai + bi), oi = 0.5f * (br - ar);
    float tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
    bins[2 * k] = er + tr;
    bins[2 * k + 1] = ei + ti;
    bins[2 * (m - k)] = er - tr;
    bins[2 * (m - k) + 1] = ti - ei;
  }
}

void Rfft::inverse(const float* bins, float* timeData, int count, float* work) const {
  // With points 0 the clamp makes count 0, so an uninitialized object writes nothing.
  if (count > points) count = points;
  if (count <= 0) return;
  if (points == 1) {
    timeData[0] = bins[0];
    return;
  }
  if (points >= kMinKernelPoints) {
    if (eightWide) {
      fftkernels::inverseEight(plan, bins, timeData, count, work);
    } else {
      fftkernels::inverseFour(plan, bins, timeData, count, work);
    }
    return;
  }
  const int m = points / 2;
  const float scale = 1.0f / float(points);
  // The pre-pass writes Re Z' into the imaginary array and Im Z' into the real array: the forward
  // FFT of the exchanged pair, read exchanged, is the inverse DFT.
  SplitComplex data{work, work + m + kArrayGap};
  SplitComplex scratch{work + 2 * m + 2 * kArrayGap, work + 3 * m + 3 * kArrayGap};
  float* zRe = data.im;
  float* zIm = data.re;
  const float* twr = realTwiddles;
  const float* twi = realTwiddles + twiddleStride;

  // Z'[k] = (1/N) ((X[k] + conj X[M-k]) + i conj(w^k) (X[k] - conj X[M-k])).
  zRe[0] = scale * (bins[0] + bins[2 * m]);
  zIm[0] = scale * (bins[0] - bins[2 * m]);
  const int lastPair = m / 2;
  int k = 1;
  if (m >= 8) {
    const Vector s = splat(scale);
    for (; k + 3 <= lastPair; k += 4) {
      // X[k..k+3] split into real and imaginary lanes. The upper run is reversed so each lane
      // holds X[m-k] for the same k.
      Vector lo = loadu(bins + 2 * k), hi = loadu(bins + 2 * k + 4);
      Vector ar = evenLanes(lo, hi), ai = oddLanes(lo, hi);
      const float* upper = bins + 2 * (m - k - 3);
      Vector ulo = loadu(upper), uhi = loadu(upper + 4);
      Vector br = reverse(evenLanes(ulo, uhi)), bi = reverse(oddLanes(ulo, uhi));
      Vector wr = loadu(twr + k - 1), wi = loadu(twi + k - 1);
      // F = X[k] + conj X[m-k] and G = X[k] - conj X[m-k]. V is conj(w^k) G, hence the signs
      // opposite to a plain complex multiply.
      Vector fr = add(ar, br), fi = sub(ai, bi);
      Vector gr = sub(ar, br), gi = add(ai, bi);
      Vector vr = add(mul(wr, gr), mul(wi, gi)), vi = sub(mul(wr, gi), mul(wi, gr));
      storeu(zRe + k, mul(s, sub(fr, vi)));
      storeu(zIm + k, mul(s, add(fi, vr)));
      storeu(zRe + m - k - 3, reverse(mul(s, add(fr, vi))));
      storeu(zIm + m - k - 3, reverse(mul(s, sub(vr, fi))));
    }
  }
  for (; k <= lastPair; ++k) {
    float ar = bins[2 * k], ai = bins[2 * k + 1], br = bins[2 * (m - k)], bi = bins[2 * (m - k) + 1];
    float wr = twr[k - 1], wi = twi[k - 1];
    float fr = ar + br, fi = ai - bi, gr = ar - br, gi = ai + bi;
    float vr = wr * gr + wi * gi, vi = wr * gi - wi * gr;
    zRe[k] = scale * (fr - vi);
    zIm[k] = scale * (fi + vr);
    zRe[m - k] = scale * (fr + vi);
    zIm[m - k] = scale * (vr - fi);
  }

  SplitComplex out = complexFFT.transform(data, scratch);
  const float* evens = out.im;
  const float* odds = out.re;
  int n = 0;
  // Eight outputs per step while at least eight remain. count = 5 with m = 8 skips it, and the
  // tail writes samples 0..4, taking only the even sample at n = 2.
  if (m % 4 == 0) {
    for (; 2 * n + 8 <= count; n += 4) {
      Vector e = load(evens + n), o = load(odds + n);
      storeu(timeData + 2 * n, interleaveLow(e, o));
      storeu(timeData + 2 * n + 4, interleaveHigh(e, o));
    }
  }
  for (; 2 * n < count; ++n) {
    timeData[2 * n] = evens[n];
    if (2 * n + 1 < count) timeData[2 * n + 1] = odds[n];
  }
}

}  // namespace zorbel
