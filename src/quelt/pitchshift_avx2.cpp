// quelt.pitchshift: the eight-float (AVX2) form of the shifter's per-bin loops, chosen at run
// time where the processor has it.
//
// Only this file is compiled for AVX2, and only below the target switch; what it builds there has
// internal linkage or is one of the kernels, so no AVX2 code stands in for a baseline function.
// Every header is included above the switch for the same reason. The target has no FMA: products
// and sums are rounded one by one exactly as in the four-float loops of pitchshift.cpp.
#include "quelt/pitchshift_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
// Set only on x86-64; elsewhere the macro stays undefined, the #if tests below read it as 0, and
// every kernel becomes the empty form at the end of the file.
#define QUELT_PITCH_WIDE 1
#include <immintrin.h>
#endif

namespace quelt::pitchkernels {

// Built outside the AVX2 target, so it can be called on any x86-64 processor to decide whether the
// wide kernels may run at all.
bool wideAvailable() {
#if QUELT_PITCH_WIDE
  // Asks the processor at run time, not the compiler's target, so one binary can carry both paths.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace quelt::pitchkernels

#if QUELT_PITCH_WIDE

#pragma GCC push_options
#pragma GCC target("avx2")

#include "quelt/pitchshift_lanes.h"

namespace quelt::pitchkernels {

namespace {

// Lanes of mask (all ones or all zeros) from a, the others from b.
inline __m256 select(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, mask); }

// The eight-float operations of the lane helpers (pitchshift_lanes.h).
struct Eight {
  using F = __m256;
  using I = __m256i;
  // Each member maps one lane-helper operation onto one AVX2 intrinsic, so the shared templates in
  // pitchshift_lanes.h do the same steps here as on four floats.
  static F splat(float x) { return _mm256_set1_ps(x); }
  static I splatInt(int x) { return _mm256_set1_epi32(x); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F div(F a, F b) { return _mm256_div_ps(a, b); }
  static F and_(F a, F b) { return _mm256_and_ps(a, b); }
  static F or_(F a, F b) { return _mm256_or_ps(a, b); }
  static F xor_(F a, F b) { return _mm256_xor_ps(a, b); }
  // Ordered compares: a NaN in either lane gives false, so such lanes fall to the else side of a
  // later select.
  static F lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
  static F gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
  // Unordered not-equal is true when either lane is NaN, unlike lt and gt.
  static F neq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
  // _mm256_blendv_ps takes a lane from its second operand where the mask's sign bit is set, so the
  // namespace-level select swaps a and b to read as "mask ? a : b".
  static F select(F mask, F a, F b) { return pitchkernels::select(mask, a, b); }
  // All bits but the sign, so an and with it gives the absolute value.
  static F absMask() { return _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)); }
  static F signBits() { return _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u))); }
  static I bits(F a) { return _mm256_castps_si256(a); }
  static F floats(I a) { return _mm256_castsi256_ps(a); }
  static I intAnd(I a, I b) { return _mm256_and_si256(a, b); }
  static I intAdd(I a, I b) { return _mm256_add_epi32(a, b); }
  static I intEq(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
  // Moves the two low bits of each lane to the top two, the sign bit among them.
  static I shiftLeft30(I a) { return _mm256_slli_epi32(a, 30); }
  // Arithmetic shift by 31 gives all ones for a negative lane and zero otherwise, a lane mask from
  // a sign.
  static I signFill(I a) { return _mm256_srai_epi32(a, 31); }
  // Rounds toward zero; a lane out of the int range or NaN gives 0x80000000.
  static I truncate(F a) { return _mm256_cvttps_epi32(a); }
  static F toFloat(I a) { return _mm256_cvtepi32_ps(a); }
};

// These three instantiate the shared lane algorithms with Eight, so results match the four-float
// loops bit for bit.
inline void sinCos8(__m256 x, __m256& s, __m256& c) { lanes::sinCos<Eight>(x, s, c); }
inline __m256 sourcePosition8(__m256 fi, __m256 ratio) { return lanes::sourcePosition<Eight>(fi, ratio); }
inline __m256 complexArg8(__m256 a, __m256 b) { return lanes::complexArg<Eight>(a, b); }

// Real and imaginary parts of eight consecutive complex values.
inline void loadComplex8(const Complex* p, __m256& re, __m256& im) {
  // Complex is read as two adjacent floats, so eight values span sixteen floats: a holds values 0
  // to 3, b values 4 to 7, each as re, im pairs.
  const __m256 a = _mm256_loadu_ps(&p[0].re);
  const __m256 b = _mm256_loadu_ps(&p[4].re);
  const __m256 lo = _mm256_permute2f128_ps(a, b, 0x20);  // values 0, 1, 4, 5
  const __m256 hi = _mm256_permute2f128_ps(a, b, 0x31);  // values 2, 3, 6, 7
  // Within each 128-bit half, elements 0 and 2 of lo and hi: for the low half re0, re1, re2, re3,
  // for the high half re4 to re7, so the lanes end in bin order.
  re = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  im = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

// The inverse of loadComplex8: interleaves re and im back into sixteen floats.
inline void storeComplex8(Complex* p, __m256 re, __m256 im) {
  const __m256 lo = _mm256_unpacklo_ps(re, im);  // values 0, 1, 4, 5
  const __m256 hi = _mm256_unpackhi_ps(re, im);  // values 2, 3, 6, 7
  // The low halves of lo and hi hold values 0, 1 and 2, 3, so this one store writes values 0 to 3
  // in order; the next writes 4 to 7.
  _mm256_storeu_ps(&p[0].re, _mm256_permute2f128_ps(lo, hi, 0x20));
  _mm256_storeu_ps(&p[4].re, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// Bins i .. i + 7 as floats.
inline __m256 binIndices(int32_t i) {
  // Exact as floats while i + 7 stays within 2^24.
  return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// Eight resampled bins' link of the channels (where r.link is given, count 2) and its power +
// floor into r.magnitudes; R: Resampling or CentredResampling.
template <int count, typename R>
inline void storeLinkAndPower8(const R& r, int32_t i, const __m256 (&re)[count], const __m256 (&im)[count]) {
  // Without a link the power comes from channel 0 alone.
  __m256 lRe = re[0], lIm = im[0];
  // count is a template argument, so for one channel this block drops out; re[count - 1] then
  // names re[0] and stays in range.
  if (count == 2 && r.link != nullptr) {
    const __m256 ownv = _mm256_set1_ps(r.own);
    const __m256 otherv = _mm256_set1_ps(r.other);
    // link = own x channel 0 + other x channel 1, products rounded before the sum as in the scalar
    // path.
    lRe = _mm256_add_ps(_mm256_mul_ps(ownv, re[0]), _mm256_mul_ps(otherv, re[count - 1]));
    lIm = _mm256_add_ps(_mm256_mul_ps(ownv, im[0]), _mm256_mul_ps(otherv, im[count - 1]));
    storeComplex8(r.link + i, lRe, lIm);
  }
  // Power = re^2 + im^2 + floor, computed from the linked value when one was written.
  _mm256_storeu_ps(r.magnitudes + i, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(lRe, lRe), _mm256_mul_ps(lIm, lIm)),
                                                   _mm256_set1_ps(r.floor)));
}

// Linear interpolation between x[m] and x[m + 1] for count channels (1 or 2); handles whole groups
// of eight from i and returns the first bin it did not write, which the caller finishes.
template <int count>
int32_t resampleOf(const Resampling& r, int32_t i, int32_t n) {
  const __m256 ratiov = _mm256_set1_ps(r.ratio);
  const __m256 gainv = _mm256_set1_ps(r.gain);
  const __m256 one = _mm256_set1_ps(1.0f);
  // A source position must lie below half + 1 for its bin to be done here.
  const __m256 limit = _mm256_set1_ps(static_cast<float>(r.half + 1));
  const __m256i lastPair = _mm256_set1_epi32(r.half);  // m + 1 <= half
  // Aligned so the 256-bit aligned store below is allowed; the indices are read back one by one
  // for the row loads.
  alignas(32) int32_t m8[8];
  for (; i + 8 <= n; i += 8) {
    const __m256 fi = binIndices(i);
    const __m256 srcp = sourcePosition8(fi, ratiov);
    // Positions at or below -2, and NaN, become -2, which truncates to -2 and so fails the m >= 0
    // test below.
    const __m256 sc = select(_mm256_cmp_ps(srcp, _mm256_set1_ps(-2.0f), _CMP_GT_OS), srcp, _mm256_set1_ps(-2.0f));
    const __m256i m = _mm256_cvttps_epi32(sc);
    // inside = position below limit, m not negative, and m < half; a NaN position fails the first
    // compare.
    const __m256i inside = _mm256_and_si256(
        _mm256_castps_si256(_mm256_cmp_ps(srcp, limit, _CMP_LT_OS)),
        _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), m), _mm256_cmpgt_epi32(lastPair, m)));
    // Any lane outside ends the loop before anything of this group is stored, so the caller redoes
    // all eight bins.
    if (_mm256_movemask_ps(_mm256_castsi256_ps(inside)) != 255) break;
    _mm256_storeu_ps(r.shift + i, _mm256_sub_ps(fi, srcp));
    // Fraction of the position past m; for 5.3, m is 5 and t is about 0.3, giving 0.7 x[5] + 0.3
    // x[6].
    const __m256 t = _mm256_sub_ps(sc, _mm256_cvtepi32_ps(m));
    const __m256 u = _mm256_sub_ps(one, t);
    _mm256_store_si256(reinterpret_cast<__m256i*>(m8), m);
    __m256 re[count], im[count];
    for (int32_t c = 0; c < count; ++c) {
      // rows {a.re, a.im, b.re, b.im} of bins k and k + 4 side by side, turned into columns
      const Complex* xc = r.x[c];
      // Four floats from x[m].re are x[m] and x[m + 1] as re, im pairs, bin k in the low half and
      // bin k + 4 in the high half.
      auto rows = [&](int32_t k) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&xc[m8[k]].re)),
                                    _mm_loadu_ps(&xc[m8[k + 4]].re), 1);
      };
      __m256 r0 = rows(0), r1 = rows(1), r2 = rows(2), r3 = rows(3);
      // A 4 by 4 transpose in each half: afterwards lane j of aRe holds x[m_j].re, of bIm x[m_j +
      // 1].im, and so on.
      const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
      const __m256 t1 = _mm256_unpacklo_ps(r2, r3);
      const __m256 t2 = _mm256_unpackhi_ps(r0, r1);
      const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
      const __m256 aRe = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
      const __m256 aIm = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
      const __m256 bRe = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
      const __m256 bIm = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
      // u a + t b, then the gain, products and sums rounded in this order to match the four-float
      // loop.
      re[c] = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(u, aRe), _mm256_mul_ps(t, bRe)), gainv);
      im[c] = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(u, aIm), _mm256_mul_ps(t, bIm)), gainv);
      storeComplex8(r.y[c] + i, re[c], im[c]);
    }
    // Power and link are only written when a magnitudes buffer is given.
    if (r.magnitudes != nullptr) storeLinkAndPower8<count>(r, i, re, im);
  }
  return i;
}

// Cubic interpolation over four neighbours, then rotation by a phase ramp, for count channels;
// like resampleOf it handles whole groups of eight and returns the first bin not done.
template <int count>
int32_t resampleCentredOf(const CentredResampling& r, int32_t i, int32_t n) {
  const __m256 ratiov = _mm256_set1_ps(r.ratio);
  const __m256 gainv = _mm256_set1_ps(r.gain);
  const __m256 stepv = _mm256_set1_ps(r.step);
  const __m256 anglev = _mm256_set1_ps(r.angle);
  const __m256 limitv = _mm256_set1_ps(r.limit);
  const __m256 one = _mm256_set1_ps(1.0f);
  const float sixth = 1.0f / 6.0f;
  for (; i + 8 <= n; i += 8) {
    const __m256 fi = binIndices(i);
    const __m256 srcp = sourcePosition8(fi, ratiov);
    // q is the source position on this grid; its integer part picks the neighbours and its
    // fraction the weights.
    const __m256 q = _mm256_mul_ps(srcp, stepv);
    // All eight q must lie below limit, otherwise the group is left to the caller; a NaN lane
    // fails the compare and ends the loop too.
    if (_mm256_movemask_ps(_mm256_cmp_ps(q, limitv, _CMP_LT_OS)) != 255) break;
    _mm256_storeu_ps(r.shift + i, _mm256_sub_ps(fi, srcp));
    const __m256i m = _mm256_cvttps_epi32(q);
    const __m256 t = _mm256_sub_ps(q, _mm256_cvtepi32_ps(m));
    // w0 to w3 are the cubic Lagrange weights for points at -1, 0, 1 and 2 evaluated at t; at t =
    // 0 they are 0, 1, 0, 0, so the result is x[m + 1] exactly.
    const __m256 a = _mm256_add_ps(t, one), b = _mm256_sub_ps(t, one), c2 = _mm256_sub_ps(t, _mm256_set1_ps(2.0f));
    const __m256 tb = _mm256_mul_ps(t, b), ab = _mm256_mul_ps(a, b), at = _mm256_mul_ps(a, t);
    const __m256 w0 = _mm256_mul_ps(_mm256_mul_ps(tb, c2), _mm256_set1_ps(-sixth));
    const __m256 w1 = _mm256_mul_ps(_mm256_mul_ps(ab, c2), _mm256_set1_ps(0.5f));
    const __m256 w2 = _mm256_mul_ps(_mm256_mul_ps(at, c2), _mm256_set1_ps(-0.5f));
    const __m256 w3 = _mm256_mul_ps(_mm256_mul_ps(at, b), _mm256_set1_ps(sixth));
    // Two floats per Complex, so bin m's real part is float 2m; the gathers scale this by 4 bytes.
    const __m256i floatIndex = _mm256_slli_epi32(m, 1);  // of x[m].re
    // e^(i angle q) = e^(i angle m) (the ramp's conjugate) x e^(i angle t), the latter by its series
    const __m256 x = _mm256_mul_ps(anglev, t);
    // Odd series for the sine: x + x^3 (S0 + x^2 (S1 + x^2 (S2 + x^2 S3))), nested so each step is
    // one product and one sum.
    const __m256 x2 = _mm256_mul_ps(x, x);
    const __m256 sp = _mm256_add_ps(
        _mm256_set1_ps(kSinSeries[0]),
        _mm256_mul_ps(
            x2, _mm256_add_ps(_mm256_set1_ps(kSinSeries[1]),
                              _mm256_mul_ps(x2, _mm256_add_ps(_mm256_set1_ps(kSinSeries[2]),
                                                              _mm256_mul_ps(x2, _mm256_set1_ps(kSinSeries[3])))))));
    const __m256 s = _mm256_add_ps(x, _mm256_mul_ps(_mm256_mul_ps(x, x2), sp));
    const __m256 cp = _mm256_add_ps(_mm256_set1_ps(kCosSeries[1]),
                                    _mm256_mul_ps(x2, _mm256_add_ps(_mm256_set1_ps(kCosSeries[2]),
                                                                    _mm256_mul_ps(x2, _mm256_set1_ps(kCosSeries[3])))));
    // Even series for the cosine: 1 + x^2 (C0 + x^2 (C1 + x^2 (C2 + x^2 C3))).
    const __m256 c =
        _mm256_add_ps(one, _mm256_mul_ps(x2, _mm256_add_ps(_mm256_set1_ps(kCosSeries[0]), _mm256_mul_ps(x2, cp))));
    // ramp is indexed like x, so the same float indices read ramp[m].re and ramp[m].im.
    const __m256 er = _mm256_i32gather_ps(&r.ramp[0].re, floatIndex, 4);
    const __m256 ei = _mm256_i32gather_ps(&r.ramp[0].im, floatIndex, 4);
    // co + i sn = (er - i ei)(c + i s): real er c + ei s, imaginary er s - ei c.
    const __m256 co = _mm256_add_ps(_mm256_mul_ps(er, c), _mm256_mul_ps(ei, s));
    const __m256 sn = _mm256_sub_ps(_mm256_mul_ps(er, s), _mm256_mul_ps(ei, c));
    __m256 re[count], im[count];
    for (int32_t c = 0; c < count; ++c) {
      // the eight bins' four neighbours by columns: x0.re, x0.im, x1.re, .. (one gather each)
      const float* xc = &r.x[c][0].re;
      __m256 rows[8];
      // Offsets 0 to 7 from x[m].re read x[m], x[m + 1], x[m + 2], x[m + 3] as re, im pairs, one
      // column per gather.
      for (int32_t l = 0; l < 8; ++l) rows[l] = _mm256_i32gather_ps(xc + l, floatIndex, 4);
      const __m256 sRe =
          _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w0, rows[0]), _mm256_mul_ps(w1, rows[2])),
                                      _mm256_mul_ps(w2, rows[4])),
                        _mm256_mul_ps(w3, rows[6]));
      const __m256 sIm =
          _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w0, rows[1]), _mm256_mul_ps(w1, rows[3])),
                                      _mm256_mul_ps(w2, rows[5])),
                        _mm256_mul_ps(w3, rows[7]));
      // Complex product of the interpolated value with co + i sn, then the gain.
      re[c] = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(sRe, co), _mm256_mul_ps(sIm, sn)), gainv);
      im[c] = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(sRe, sn), _mm256_mul_ps(sIm, co)), gainv);
      storeComplex8(r.y[c] + i, re[c], im[c]);
    }
    // As in resampleOf: power and link only with a magnitudes buffer.
    if (r.magnitudes != nullptr) storeLinkAndPower8<count>(r, i, re, im);
  }
  return i;
}

// Stores four values per bin ({a, b, c, d} of bin k at out + 4k) for eight bins.
inline void storeQuads8(float* out, __m256 a, __m256 b, __m256 c, __m256 d) {
  // Each unpack works within 128-bit halves, hence the bin pairs 0, 1 with 4, 5 in one register.
  const __m256 t0 = _mm256_unpacklo_ps(a, b);  // bins 0, 1 | 4, 5: a b a b
  const __m256 t1 = _mm256_unpacklo_ps(c, d);
  const __m256 t2 = _mm256_unpackhi_ps(a, b);  // bins 2, 3 | 6, 7
  const __m256 t3 = _mm256_unpackhi_ps(c, d);
  const __m256 q0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));  // bins 0 | 4
  const __m256 q1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));  // bins 1 | 5
  const __m256 q2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));  // bins 2 | 6
  const __m256 q3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));  // bins 3 | 7
  // Half exchanges put bins in order: out holds bins 0 and 1, out + 8 bins 2 and 3, out + 16 bins
  // 4 and 5, out + 24 bins 6 and 7.
  _mm256_storeu_ps(out, _mm256_permute2f128_ps(q0, q1, 0x20));
  _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(q2, q3, 0x20));
  _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(q0, q1, 0x31));
  _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(q2, q3, 0x31));
}

// Four {re, im} pairs at the given indices. The masked gather, with a defined source, does the same
// loads as the plain one, which GCC 12 reports as reading an uninitialised register.
inline __m256 gatherPairs(const double* pairs, __m128i index) {
  // Every mask bit set, so all four 8-byte elements are loaded; scale 8 makes the index count
  // whole Complex values.
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  return _mm256_castpd_ps(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), pairs, index, all, 8));
}

}  // namespace

// Sets up bins at or below the threshold for random phases in groups of eight from i; returns the
// first bin not done and leaves seed where the next phase should be drawn.
int32_t weakBinsWide(const WeakBinPass& p, int32_t i, int32_t n, uint32_t& seed) {
  // No lower bound on i is enforced, yet each group reads current[i - 1] and current[i + 8].
  const __m256 thresholdv = _mm256_set1_ps(p.threshold);
  const __m256 ratioToPeak = _mm256_set1_ps(2.7556f);
  const __m256 inf = _mm256_set1_ps(__builtin_huge_valf());
  const __m256 gainv = _mm256_set1_ps(p.randomGain);
  // The phasor index wraps as s & mask, that is s mod randomCount only when randomCount is a power
  // of two.
  const uint32_t mask = p.randomCount - 1;
  uint32_t s = seed;
  // i + 9 <= n keeps the read of current[i + 8] inside n bins.
  for (; i + 9 <= n; i += 8) {
    const __m256 cur = _mm256_loadu_ps(p.current + i);
    const __m256 below = _mm256_loadu_ps(p.current + i - 1);
    const __m256 above = _mm256_loadu_ps(p.current + i + 1);
    const __m256 weak = _mm256_cmp_ps(cur, thresholdv, _CMP_LE_OS);
    // Isolated: more than 2.7556 times each neighbour.
    const __m256 isolated = _mm256_and_ps(_mm256_cmp_ps(cur, _mm256_mul_ps(ratioToPeak, below), _CMP_GT_OS),
                                          _mm256_cmp_ps(cur, _mm256_mul_ps(ratioToPeak, above), _CMP_GT_OS));
    // Local maximum: strictly above the lower neighbour, at least the upper one.
    const __m256 localMax = _mm256_and_ps(_mm256_cmp_ps(cur, below, _CMP_GT_OS), _mm256_cmp_ps(cur, above, _CMP_GE_OS));
    const __m256 peaks = p.refinePeaks ? _mm256_or_ps(isolated, localMax) : isolated;
    // A peak above the threshold ends the loop before this group is written, leaving it to the
    // caller.
    if (_mm256_movemask_ps(_mm256_andnot_ps(weak, peaks)) != 0) break;
    const int32_t weakLanes = _mm256_movemask_ps(weak);
    // And with the all-ones mask gives +inf in weak lanes, +0 in the others.
    _mm256_storeu_ps(p.keys + i, _mm256_and_ps(weak, inf));
    _mm256_storeu_ps(p.binGain + i, gainv);
    const uint32_t at = s & mask;
    // With all eight weak and no wrap within the next eight phasors, the per-lane loop would copy
    // randomPhasors[at .. at + 7]; two 8-float copies do the same and s advances by the same 8.
    if (weakLanes == 255 && at + 8 <= p.randomCount) {
      _mm256_storeu_ps(&p.phase[i].re, _mm256_loadu_ps(&p.randomPhasors[at].re));
      _mm256_storeu_ps(&p.phase[i + 4].re, _mm256_loadu_ps(&p.randomPhasors[at + 4].re));
      s += 8;
    } else {
      for (int32_t l = 0; l < 8; ++l) {
        // Only weak bins get a new phase and only they advance s, so the draw sequence is the same
        // as bin by bin.
        if ((weakLanes >> l) & 1) p.phase[i + l] = p.randomPhasors[s++ & mask];
      }
    }
  }
  seed = s;
  return i;
}

// Per bin, the cost interpolated at the source position (k - binShift[k]) x step; returns the
// count done, a multiple of eight.
int32_t transientSourcesWide(const float* binShift, const float* cost, int32_t n, int32_t costBins, float step,
                             float* out) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 largest = _mm256_set1_ps(16777216.0f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 stepv = _mm256_set1_ps(step);
  const __m256i top = _mm256_set1_epi32(costBins - 1);
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256 srcc = _mm256_mul_ps(_mm256_sub_ps(binIndices(k), _mm256_loadu_ps(binShift + k)), stepv);
    // Negative positions and NaN become 0: the GE compare is false for NaN.
    srcc = select(_mm256_cmp_ps(srcc, zero, _CMP_GE_OQ), srcc, zero);
    // Capped at 2^24 so the truncation stays in the int range and exact.
    srcc = select(_mm256_cmp_ps(srcc, largest, _CMP_GT_OQ), largest, srcc);
    const __m256i m = _mm256_cvttps_epi32(srcc);
    const __m256 t = _mm256_sub_ps(srcc, _mm256_cvtepi32_ps(m));
    // Both indices are held at costBins - 1; for 3.25 the result is 0.75 cost[3] + 0.25 cost[4].
    const __m256i m0 = _mm256_min_epi32(m, top);
    const __m256i m1 = _mm256_min_epi32(_mm256_add_epi32(m, _mm256_set1_epi32(1)), top);
    const __m256 lo = _mm256_i32gather_ps(cost, m0, 4);
    const __m256 hi = _mm256_i32gather_ps(cost, m1, 4);
    _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, t), lo), _mm256_mul_ps(t, hi)));
  }
  return k;
}

// Power of x[k] weighted by 0.73 k plus floor; bin 0 weighs 0 and so gets the floor alone.
int32_t tiltedPowerWide(const Complex* x, float floor, float* p, int32_t n) {
  const __m256 tilt = _mm256_set1_ps(0.73f);
  const __m256 floorv = _mm256_set1_ps(floor);
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 w = _mm256_mul_ps(tilt, binIndices(k));
    __m256 re, im;
    loadComplex8(x + k, re, im);
    // The weight scales re and im before squaring, matching the four-float rounding.
    re = _mm256_mul_ps(w, re);
    im = _mm256_mul_ps(w, im);
    _mm256_storeu_ps(p + k, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im)), floorv));
  }
  return k;
}

// ec[k] = max(p[k], spread[k] p[k - 1], spread[k] p[k + 1]) from bin 1 on; returns the first bin
// not written, leaving bin 0, bin n - 1 and any tail to the caller.
int32_t spreadPeaksWide(const float* p, const float* spread, float* ec, int32_t n) {
  int32_t k = 1;
  // k + 8 <= n - 1 keeps the read of p[k + 8] within n bins.
  for (; k + 8 <= n - 1; k += 8) {
    const __m256 s = _mm256_loadu_ps(spread + k);
    // std::max(a, b) is maxps(b, a), NaN and signed zeros included
    const __m256 m = _mm256_max_ps(_mm256_loadu_ps(p + k), _mm256_mul_ps(s, _mm256_loadu_ps(p + k - 1)));
    _mm256_storeu_ps(ec + k, _mm256_max_ps(_mm256_mul_ps(s, _mm256_loadu_ps(p + k + 1)), m));
  }
  return k;
}

// shift[i] = i - source position of bin i; returns the count done, a multiple of eight.
int32_t sourceShiftsWide(float* shift, float ratio, int32_t n) {
  const __m256 ratiov = _mm256_set1_ps(ratio);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 fi = binIndices(i);
    _mm256_storeu_ps(shift + i, _mm256_sub_ps(fi, sourcePosition8(fi, ratiov)));
  }
  return i;
}

// Mixes two spectra: a0 = own x0 + other x1 and, when a1 is given, a1 = other x0 + own x1.
int32_t linkWide(const Complex* x0, const Complex* x1, Complex* a0, Complex* a1, int32_t n, float own, float other) {
  const __m256 ownv = _mm256_set1_ps(own);
  const __m256 otherv = _mm256_set1_ps(other);
  int32_t k = 0;
  // Eight floats hold four bins, so this steps by four; re and im take the same factors.
  for (; k + 4 <= n; k += 4) {
    const __m256 p = _mm256_loadu_ps(&x0[k].re), q = _mm256_loadu_ps(&x1[k].re);
    _mm256_storeu_ps(&a0[k].re, _mm256_add_ps(_mm256_mul_ps(ownv, p), _mm256_mul_ps(otherv, q)));
    if (a1 != nullptr) _mm256_storeu_ps(&a1[k].re, _mm256_add_ps(_mm256_mul_ps(otherv, p), _mm256_mul_ps(ownv, q)));
  }
  return k;
}

// power = re^2 + im^2 + floor for whole groups of eight; returns the count done.
int32_t powerWide(const Complex* x, float floor, float* power, int32_t n) {
  const __m256 floorv = _mm256_set1_ps(floor);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 re, im;
    loadComplex8(x + i, re, im);
    _mm256_storeu_ps(power + i, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im)), floorv));
  }
  return i;
}

int32_t scaleBinsWide(const float* h, Complex* y, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Two halves of four bins each per group of eight.
    for (int32_t k = i; k < i + 8; k += 4) {
      const __m128 h4 = _mm_loadu_ps(h + k);
      // Unpacks duplicate h: low half h0 h0 h1 h1, high half h2 h2 h3 h3, so each factor scales a
      // bin's re and im together.
      const __m256 factors = _mm256_set_m128(_mm_unpackhi_ps(h4, h4), _mm_unpacklo_ps(h4, h4));
      _mm256_storeu_ps(&y[k].re, _mm256_mul_ps(_mm256_loadu_ps(&y[k].re), factors));
    }
  }
  return i;
}

// out = gain x phase x y per bin in groups of eight; returns the count done.
int32_t applyPhasorsWide(const float* gain, const Complex* phase, const Complex* y, Complex* out, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int32_t h = i; h < i + 8; h += 4) {
      const __m128 g4 = _mm_loadu_ps(gain + h);
      const __m256 g = _mm256_set_m128(_mm_unpackhi_ps(g4, g4), _mm_unpacklo_ps(g4, g4));  // g0 g0 g1 g1 ..
      // gain x phase: {pr, pi} per bin, then {pr yr - pi yi, pr yi + pi yr}
      const __m256 p = _mm256_mul_ps(g, _mm256_loadu_ps(&phase[h].re));
      const __m256 v = _mm256_loadu_ps(&y[h].re);
      // a pairs pr with (yr, yi); b pairs pi with the swapped (yi, yr); addsub subtracts in even
      // lanes and adds in odd ones, giving pr yr - pi yi and pr yi + pi yr.
      const __m256 a = _mm256_mul_ps(_mm256_moveldup_ps(p), v);
      const __m256 b = _mm256_mul_ps(_mm256_movehdup_ps(p), _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)));
      _mm256_storeu_ps(&out[h].re, _mm256_addsub_ps(a, b));
    }
  }
  return i;
}

// Builds candidate phases, keys and origins for bins first to end and appends significant bins to
// the slot lists from count on, leaving count at the new total.
void candidatesWide(const CandidatePass& p, int32_t first, int32_t end, int32_t& count) {
  const __m256 wv = _mm256_set1_ps(p.w);
  const __m256 inf = _mm256_set1_ps(__builtin_huge_valf());
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 topv = _mm256_set1_ps(p.top);
  const __m256 biasv = _mm256_set1_ps(p.horizontalBias);
  // Whole groups of eight from first are taken while i < end, so bins up to the next multiple of
  // eight past end are read and written.
  int32_t n = count;
  alignas(32) float key8[8];
  for (int32_t i = first; i < end; i += 8) {
    // A bin is significant unless its key is +inf; a NaN key counts as significant.
    const __m256 significant = _mm256_cmp_ps(_mm256_loadu_ps(p.keys + i), inf, _CMP_NEQ_UQ);
    const int32_t lanes = _mm256_movemask_ps(significant);
    // A group with no significant bin is skipped and none of its outputs are written.
    if (lanes == 0) continue;
    __m256 sn, co;
    sinCos8(_mm256_mul_ps(_mm256_loadu_ps(p.shift + i), wv), sn, co);
    __m256 phRe, phIm;
    loadComplex8(p.phase + i, phRe, phIm);
    // Candidate = phase x e^(i w shift), with sine and cosine from the shared lane series.
    const __m256 candRe = _mm256_sub_ps(_mm256_mul_ps(phRe, co), _mm256_mul_ps(phIm, sn));
    const __m256 candIm = _mm256_add_ps(_mm256_mul_ps(phRe, sn), _mm256_mul_ps(phIm, co));
    const __m256 x = _mm256_sub_ps(_mm256_add_ps(binIndices(i), _mm256_set1_ps(0.5f)), _mm256_loadu_ps(p.shift + i));
    // Holds x inside [-1, top]; a NaN x fails the first compare and becomes top.
    const __m256 clamped =
        select(_mm256_cmp_ps(x, topv, _CMP_LT_OS),
               select(_mm256_cmp_ps(x, _mm256_set1_ps(-1.0f), _CMP_GT_OS), x, _mm256_set1_ps(-1.0f)), topv);
    // Truncation, with lanes that were negative set to 0: -1 gives index 0.
    const __m256i src = _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(clamped, zero, _CMP_LT_OS)),
                                            _mm256_cvttps_epi32(clamped));
    // The source bins of eight neighbours mostly lie within eight bins of the first one (for
    // ratios above 1 always, peaks aside): then one load and a permutation read the tables.
    __m256 weightAtSource, decayv;
    // Lane 0's source bin; for sources 5, 5, 6, 7, 8, 9, 9, 10 the offsets are 0, 0, 1, 2, 3, 4,
    // 4, 5 and one load from table + 5 serves all lanes.
    const int32_t base = _mm256_cvtsi256_si32(src);
    const __m256i offset = _mm256_sub_epi32(src, _mm256_set1_epi32(base));
    const __m256i beyond = _mm256_or_si256(_mm256_cmpgt_epi32(offset, _mm256_set1_epi32(7)),
                                           _mm256_cmpgt_epi32(_mm256_setzero_si256(), offset));
    // The load is taken only if it stays within the tables' bins entries; otherwise each lane is
    // gathered.
    if (_mm256_testz_si256(beyond, beyond) && base + 8 <= p.bins) {
      weightAtSource = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p.horizontalWeight + base), offset);
      decayv = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p.propagationDecay + base), offset);
    } else {
      weightAtSource = _mm256_i32gather_ps(p.horizontalWeight, src, 4);
      decayv = _mm256_i32gather_ps(p.propagationDecay, src, 4);
    }
    // Decay never falls below decayFloor.
    decayv = _mm256_max_ps(decayv, _mm256_set1_ps(p.decayFloor));
    _mm256_storeu_ps(p.decayAtSource + i, decayv);
    // upwardFactor = 1 + 0.268714 |candidate|^2.
    _mm256_storeu_ps(
        p.upwardFactor + i,
        _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(candRe, candRe), _mm256_mul_ps(candIm, candIm)),
                                    _mm256_set1_ps(0.268714f)),
                      one));
    const __m256 h = _mm256_mul_ps(_mm256_mul_ps(weightAtSource, _mm256_loadu_ps(p.previous + i)), biasv);
    __m256 v = _mm256_mul_ps(_mm256_loadu_ps(p.current + i), _mm256_loadu_ps(p.transient + i));
    // A reset is a phase of exactly {1, 0}; its vertical value is scaled by resetWeight.
    const __m256 reset = _mm256_and_ps(_mm256_cmp_ps(phRe, one, _CMP_EQ_OQ), _mm256_cmp_ps(phIm, zero, _CMP_EQ_OQ));
    v = select(reset, _mm256_mul_ps(v, _mm256_loadu_ps(p.resetWeight + i)), v);
    // Four floats per bin from candidates + 4i: candidate re, im, horizontal h and vertical v.
    storeQuads8(p.candidates + 4 * i, candRe, candIm, h, v);
    const __m256 f = _mm256_sub_ps(one, _mm256_mul_ps(_mm256_set1_ps(0.42934319f), candRe));
    const __m256 coupling = _mm256_set1_ps(0.019f);
    // Each side is scaled by f only where the other exceeds 0.019 times it.
    const __m256 hp = _mm256_mul_ps(h, select(_mm256_cmp_ps(v, _mm256_mul_ps(coupling, h), _CMP_GT_OS), f, one));
    const __m256 vp = _mm256_mul_ps(v, select(_mm256_cmp_ps(h, _mm256_mul_ps(coupling, v), _CMP_GT_OS), f, one));
    // Horizontal when vp <= hp; a NaN in either makes the bin not horizontal.
    const __m256 horizontal = _mm256_cmp_ps(vp, hp, _CMP_LE_OS);
    // The key is the larger of hp and vp, hp on a tie.
    const __m256 key = select(horizontal, hp, vp);
    // direction: horizontal 0, reset 1
    const __m256 direction =
        _mm256_castsi256_ps(_mm256_andnot_si256(_mm256_castps_si256(horizontal), _mm256_set1_epi32(1)));
    const __m256 cur = _mm256_loadu_ps(p.current + i);
    // Horizontal bins weigh max(current, h) x decay, the others current x transient x decay.
    const __m256 weight = select(horizontal, _mm256_mul_ps(_mm256_max_ps(cur, h), decayv),
                                 _mm256_mul_ps(_mm256_mul_ps(cur, _mm256_loadu_ps(p.transient + i)), decayv));
    const __m256 lo = _mm256_unpacklo_ps(direction, weight);  // bins 0, 1 | 4, 5
    const __m256 hi = _mm256_unpackhi_ps(direction, weight);  // bins 2, 3 | 6, 7
    // Sixteen floats from here: {direction, weight} for each of the eight bins in order.
    float* origins = reinterpret_cast<float*>(p.origins + 2 * i);
    _mm256_storeu_ps(origins, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(origins + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    // Insignificant bins keep +inf as key.
    _mm256_storeu_ps(p.keys + i, select(significant, key, inf));
    // All significant: eight slots appended with one store each.
    if (lanes == 255) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p.slotBins + n),
                          _mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
      _mm256_storeu_ps(p.slotKeys + n, key);
      n += 8;
      continue;
    }
    // Aligned so the aligned store is allowed.
    _mm256_store_ps(key8, key);
    for (int32_t l = 0; l < 8; ++l) {
      // an append without a branch: the slot is overwritten unless the bin is significant
      p.slotBins[n] = i + l;
      p.slotKeys[n] = key8[l];
      n += (lanes >> l) & 1;
    }
  }
  count = n;
}

// count 2 runs two channels, any other count one.
int32_t resampleWide(const Resampling& r, int32_t count, int32_t first, int32_t n) {
  return count == 2 ? resampleOf<2>(r, first, n) : resampleOf<1>(r, first, n);
}

// Same dispatch as resampleWide for the cubic path.
int32_t resampleCentredWide(const CentredResampling& r, int32_t count, int32_t first, int32_t n) {
  return count == 2 ? resampleCentredOf<2>(r, first, n) : resampleCentredOf<1>(r, first, n);
}

// out = x x ramp per bin, four bins per step; returns the count done.
int32_t centreWide(const Complex* x, const Complex* ramp, Complex* out, int32_t n) {
  // Multiplying by plus or minus one is exact, so this rounds as a subtraction would.
  const __m256 signs = _mm256_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f);
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    // {re, im} of four bins: re r.re - im r.im, re r.im + im r.re, the products in that order
    const __m256 v = _mm256_loadu_ps(&x[k].re);
    const __m256 r = _mm256_loadu_ps(&ramp[k].re);
    // Each ramp's real part in both floats of its pair, and below its imaginary part likewise.
    const __m256 rRe = _mm256_moveldup_ps(r);
    const __m256 rIm = _mm256_movehdup_ps(r);
    const __m256 swapped = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
    _mm256_storeu_ps(&out[k].re,
                     _mm256_add_ps(_mm256_mul_ps(v, rRe), _mm256_mul_ps(_mm256_mul_ps(swapped, rIm), signs)));
  }
  return k;
}

// Samples grid g at k x inverse by linear interpolation, eight bins per group; returns the count
// done.
int32_t writeFromGridWide(const Complex* g, float inverse, int32_t lastPair, Complex* out, int32_t n) {
  const __m256 inversev = _mm256_set1_ps(inverse);
  const __m256i last = _mm256_set1_epi32(lastPair);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256i low = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i high = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  // A Complex is two floats, eight bytes, so one double gather moves a whole {re, im} pair.
  const double* pairs = reinterpret_cast<const double*>(g);  // one {re, im} per double
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 pos = _mm256_mul_ps(binIndices(k), inversev);
    // m stays at or below lastPair, so g[m + 1] stays within lastPair + 2 entries; past that, t
    // grows above 1.
    const __m256i m = _mm256_min_epi32(_mm256_cvttps_epi32(pos), last);
    const __m256 t = _mm256_sub_ps(pos, _mm256_cvtepi32_ps(m));
    const __m256 u = _mm256_sub_ps(one, t);
    const __m128i mLow = _mm256_castsi256_si128(m);
    const __m128i mHigh = _mm256_extracti128_si256(m, 1);
    // out = u g[m] + t g[m + 1], re and im alike, as {re, im} pairs of four bins per half
    const __m256 a0 = gatherPairs(pairs, mLow);
    // pairs + 1 shifts the base by one Complex, reading g[m + 1] with the same indices.
    const __m256 b0 = gatherPairs(pairs + 1, mLow);
    const __m256 a1 = gatherPairs(pairs, mHigh);
    const __m256 b1 = gatherPairs(pairs + 1, mHigh);
    // low repeats the weights of bins 0 to 3 over their re, im pairs; high does the same for bins
    // 4 to 7.
    const __m256 u0 = _mm256_permutevar8x32_ps(u, low), t0 = _mm256_permutevar8x32_ps(t, low);
    const __m256 u1 = _mm256_permutevar8x32_ps(u, high), t1 = _mm256_permutevar8x32_ps(t, high);
    _mm256_storeu_ps(&out[k].re, _mm256_add_ps(_mm256_mul_ps(u0, a0), _mm256_mul_ps(t0, b0)));
    _mm256_storeu_ps(&out[k + 4].re, _mm256_add_ps(_mm256_mul_ps(u1, a1), _mm256_mul_ps(t1, b1)));
  }
  return k;
}

// Per block j, the phase of x[j + 2] against x[j] through a polynomial cost into cost[1 + j];
// groups of eight run while j < blocks, so up to x[j + 9] is read for the last group.
void cogCostWide(const Complex* x, int32_t blocks, const CostConstants& k, float* cost) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  for (int32_t j = 0; j < blocks; j += 8) {
    __m256 loRe, loIm, hiRe, hiIm;
    loadComplex8(x + j, loRe, loIm);
    // hi is x two blocks ahead of lo.
    loadComplex8(x + j + 2, hiRe, hiIm);
    const __m256 p = _mm256_add_ps(_mm256_mul_ps(loRe, loRe), _mm256_mul_ps(loIm, loIm));
    const __m256 silent = _mm256_cmp_ps(p, zero, _CMP_EQ_OQ);
    const __m256 inv = _mm256_div_ps(one, p);
    // z = hi x conj(lo) / |lo|^2, whose argument is the phase step from lo to hi.
    const __m256 zRe = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(hiRe, loRe), _mm256_mul_ps(hiIm, loIm)), inv);
    const __m256 zIm = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(hiIm, loRe), _mm256_mul_ps(hiRe, loIm)), inv);
    // Silent blocks, with |lo|^2 = 0, feed {1, 0} in place of the division's result.
    const __m256 arg = complexArg8(select(silent, one, zRe), _mm256_andnot_ps(silent, zIm));
    const __m256 xs = _mm256_mul_ps(arg, _mm256_set1_ps(k.slope));
    // Positive and negative phases are scaled by separate constants.
    const __m256 e = select(_mm256_cmp_ps(xs, zero, _CMP_GE_OS), _mm256_mul_ps(xs, _mm256_set1_ps(k.invPositive)),
                            _mm256_mul_ps(xs, _mm256_set1_ps(k.invNegative)));
    const __m256 e2 = _mm256_mul_ps(e, e);
    // cost = 18.832676 e^4 - 0.32501656, written from cost[1 + j].
    _mm256_storeu_ps(cost + 1 + j, _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(18.832676f), e2), e2),
                                                 _mm256_set1_ps(0.32501656f)));
  }
}

}  // namespace quelt::pitchkernels

#pragma GCC pop_options

#else

namespace quelt::pitchkernels {

// Without x86-64 every kernel does no work: cogCost and candidates leave their outputs and count
// as they are.
void cogCostWide(const Complex*, int32_t, const CostConstants&, float*) {}
// Returning the start bin reports that nothing was done, leaving every bin to the caller.
int32_t resampleWide(const Resampling&, int32_t, int32_t first, int32_t) { return first; }
int32_t resampleCentredWide(const CentredResampling&, int32_t, int32_t first, int32_t) { return first; }
void candidatesWide(const CandidatePass&, int32_t, int32_t, int32_t&) {}
int32_t sourceShiftsWide(float*, float, int32_t) { return 0; }
int32_t linkWide(const Complex*, const Complex*, Complex*, Complex*, int32_t, float, float) { return 0; }
int32_t powerWide(const Complex*, float, float*, int32_t) { return 0; }
int32_t scaleBinsWide(const float*, Complex*, int32_t) { return 0; }
int32_t tiltedPowerWide(const Complex*, float, float*, int32_t) { return 0; }
int32_t transientSourcesWide(const float*, const float*, int32_t, int32_t, float, float*) { return 0; }
// Returns 1, the bin this kernel would have started at.
int32_t spreadPeaksWide(const float*, const float*, float*, int32_t) { return 1; }
// The seed is left unchanged.
int32_t weakBinsWide(const WeakBinPass&, int32_t first, int32_t, uint32_t&) { return first; }
int32_t applyPhasorsWide(const float*, const Complex*, const Complex*, Complex*, int32_t) { return 0; }
int32_t centreWide(const Complex*, const Complex*, Complex*, int32_t) { return 0; }
int32_t writeFromGridWide(const Complex*, float, int32_t, Complex*, int32_t) { return 0; }

}  // namespace quelt::pitchkernels

#endif
