// quelt.pitchshift internals: the lane-wise helpers of the shifter's vector loops, written once
// for every vector width.
//
// V is a set of vector operations (see Four in pitchshift.cpp, Eight in pitchshift_avx2.cpp):
// F a vector of floats, I one of int32, and one intrinsic per operation, none of them fused. Each
// helper does, lane by lane, the scalar code's operations in the same order, so every width
// returns the same bits. A file compiled for a wider target includes this header below its target
// switch, so that the helpers take the target's instructions.
#pragma once

namespace quelt::lanes {

// sinCos of pitchshift.cpp: a Cody-Waite reduction to [-pi/4, pi/4] and minimax polynomials.
template <class V>
inline void sinCos(typename V::F x, typename V::F& s, typename V::F& c) {
  using F = typename V::F;
  using I = typename V::I;
  x = V::and_(V::lt(V::and_(x, V::absMask()), V::splat(1.0e6f)), x);
  const F shifter = V::splat(12582912.0f);
  const F shifted = V::add(V::mul(x, V::splat(0.636619772367581343f)), shifter);
  const F q = V::sub(shifted, shifter);
  const I bits = V::bits(shifted);
  F r = V::sub(x, V::mul(q, V::splat(1.5703125f)));
  r = V::sub(r, V::mul(q, V::splat(4.837512969970703125e-4f)));
  r = V::sub(r, V::mul(q, V::splat(7.54978995489188216e-8f)));
  const F r2 = V::mul(r, r);
  const F sinPoly = V::add(V::splat(-1.6666654611e-1f),
                           V::mul(r2, V::add(V::splat(8.3321608736e-3f), V::mul(r2, V::splat(-1.9515295891e-4f)))));
  const F sp = V::add(r, V::mul(V::mul(r, r2), sinPoly));
  const F cosPoly =
      V::add(V::splat(4.166664568298827e-2f),
             V::mul(r2, V::add(V::splat(-1.388731625493765e-3f), V::mul(r2, V::splat(2.443315711809948e-5f)))));
  const F cp = V::add(V::sub(V::splat(1.0f), V::mul(V::splat(0.5f), r2)), V::mul(V::mul(r2, r2), cosPoly));
  const I one = V::splatInt(1);
  const I two = V::splatInt(2);
  const F odd = V::floats(V::intEq(V::intAnd(bits, one), one));
  const F sv = V::select(odd, cp, sp);
  const F cv = V::select(odd, sp, cp);
  s = V::xor_(sv, V::floats(V::shiftLeft30(V::intAnd(bits, two))));
  c = V::xor_(cv, V::floats(V::shiftLeft30(V::intAnd(V::intAdd(bits, one), two))));
}

// i / ratio pulled 5 % towards the nearest bin, for bins i = fi (see resampleFrame).
template <class V>
inline typename V::F sourcePosition(typename V::F fi, typename V::F ratio) {
  using F = typename V::F;
  const F src = V::div(fi, ratio);
  const F inRange = V::and_(V::gt(src, V::splat(-1.0e9f)), V::lt(src, V::splat(16777216.0f)));
  const F rounded = V::select(inRange, V::toFloat(V::truncate(V::add(src, V::splat(0.5f)))), src);
  return V::add(src, V::mul(V::sub(rounded, src), V::splat(0.05f)));
}

// The polynomial argument of computeComplexArg_simd for values a + ib.
template <class V>
inline typename V::F complexArg(typename V::F a, typename V::F b) {
  using F = typename V::F;
  const F zero = V::splat(0.0f);
  const F steep = V::lt(V::and_(a, V::absMask()), V::and_(b, V::absMask()));
  const F num = V::select(steep, a, b);
  const F den = V::select(steep, b, a);
  const F q = V::and_(V::neq(den, zero), V::div(num, den));
  const F m = V::mul(q, q);
  F poly = V::sub(V::splat(0.05265332f), V::mul(V::splat(0.0117212f), m));
  poly = V::add(V::splat(-0.11643287f), V::mul(m, poly));
  poly = V::add(V::splat(0.19354346f), V::mul(m, poly));
  poly = V::add(V::splat(-0.33262348f), V::mul(m, poly));
  poly = V::add(V::splat(0.99997723f), V::mul(m, poly));
  const F p = V::mul(q, poly);
  const F quarter = V::or_(V::splat(3.14159265358979323846f * 0.5f), V::and_(q, V::signBits()));
  const F r = V::select(steep, V::sub(quarter, p), p);
  const F half = V::or_(V::splat(3.14159265358979323846f), V::and_(b, V::signBits()));
  const F negativeA = V::floats(V::signFill(V::bits(a)));
  return V::select(negativeA, V::add(r, half), r);
}

}  // namespace quelt::lanes
