// orvane.dsp.iir: digital IIR low-pass and high-pass designs from analog prototypes, run as a
// cascade of biquad sections in double precision.
//
// A design takes three steps:
//   1. generateSPlaneHalfBandLowPass: the analog low-pass prototype with its cutoff at 1 rad/s;
//   2. poleFilterTransform: its roots mapped to the z-plane for the cutoff and sample rate
//      (bilinear with prewarping, or the matched z-transform for Bessel, which keeps its flat
//      group delay);
//   3. IIRFilter::generateCoefficients: conjugate pairs grouped into biquads, the first section
//      scaled so the gain is exactly 1 at 0 Hz (low-pass) or at the Nyquist frequency (high-pass).
// Designs run in the owner's initialize (no allocation at all); filters run on the audio thread.
#pragma once

#include <cmath>
#include <numbers>
#include <complex>
#include <cstdint>
#include <limits>

#include "zorbel/core/check.h"

namespace orvane {

enum class IIRType : int32_t { LowPass = 0, HighPass = 1 };
enum class IIRDesign : int32_t { Butterworth = 0, Bessel = 1, ChebyshevI = 2, ChebyshevII = 3 };

struct IIRDescriptor {
  IIRType type = IIRType::LowPass;
  IIRDesign design = IIRDesign::Butterworth;
  int32_t order = 2;
  float cutoff = 1000.0f;                                                 // Hz
  float passbandRippleDb = std::numeric_limits<float>::quiet_NaN();       // Chebyshev I
  float stopbandAttenuationDb = std::numeric_limits<float>::quiet_NaN();  // Chebyshev II
};

// Poles and zeros of a filter of order at most N. A zero at infinity is (+inf, 0).
template <int N>
struct IIRLayout {
  int32_t numZeros = 0;
  int32_t numPoles = 0;
  double normalGain = 1.0;
  double normalW = 0.0;  // radians per sample where the gain is normalGain
  std::complex<double> poles[N];
  std::complex<double> zeros[N];

  IIRLayout() { reset(); }
  void reset() {
    numZeros = 0;
    numPoles = 0;
    normalGain = 1.0;
    normalW = 0.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < N; ++i) poles[i] = zeros[i] = {nan, nan};
  }
  void addPole(std::complex<double> p) { poles[numPoles++] = p; }
  void addZero(std::complex<double> z) { zeros[numZeros++] = z; }
  // A conjugate pair, or one real root.
  void addPolePair(std::complex<double> p) {
    addPole(p);
    addPole(std::conj(p));
  }
  void addZeroPair(std::complex<double> z) {
    addZero(z);
    addZero(std::conj(z));
  }
};

// Writes the analog low-pass prototype (cutoff 1 rad/s) of the given order. Odd orders add the
// real pole of the family. A Bessel order outside 2 .. 8 ends the process; an order outside
// 1 .. N (no room for its roots) or an unknown design leaves the layout at its defaults, which
// the later steps turn into a filter that passes its input unchanged.
template <int N>
void generateSPlaneHalfBandLowPass(IIRDesign design, int order, float passbandRippleDb, float stopbandAttenuationDb,
                                   IIRLayout<N>& layout);

// Maps the analog prototype to the z-plane for the descriptor's type and cutoff at sampleRate,
// then adds zeros at z = -1 (low-pass) or +1 (high-pass) until there are as many zeros as
// poles. An unknown filter type ends the process.
template <int N>
void poleFilterTransform(const IIRLayout<N>* analog, IIRLayout<N>* digital, const IIRDescriptor& descriptor,
                         double sampleRate);

struct BiquadSection {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;  // a0 = 1
};

struct BiquadState {
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

// One direct form I step in double: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, summed in that
// order; the memory moves on by one sample. [any thread]
inline double biquadStep(const BiquadSection& c, BiquadState& st, double x) {
  const double y = c.b0 * x + c.b1 * st.x1 + c.b2 * st.x2 - c.a1 * st.y1 - c.a2 * st.y2;
  st.x2 = st.x1;
  st.x1 = x;
  st.y2 = st.y1;
  st.y1 = y;
  return y;
}

template <int N>
struct IIRFilter {
  static constexpr int kMaxSections = (N + 1) / 2;

  int32_t numSections = 0;
  BiquadSection sections[kMaxSections];
  BiquadState states[kMaxSections];

  // One section per pair of poles (a single real pole gives a first-order section), then the gain
  // normalisation on the first section. The state is left alone: clear it after a new design.
  void generateCoefficients(const IIRLayout<N>& layout);

  // H(e^(i 2 pi f)) of the whole cascade, f in cycles per sample.
  std::complex<double> response(double f) const;

  void clearState() {
    for (BiquadState& s : states) s = BiquadState{};
  }

  // Runs the cascade over data in place, section after section, direct form I in double, each
  // section's output stored back as float. The state carries over between blocks. [audio-thread]
  void process(float* data, int frames) {
    for (int s = 0; s < numSections; ++s) {
      const BiquadSection c = sections[s];
      BiquadState st = states[s];
      for (int i = 0; i < frames; ++i) data[i] = float(biquadStep(c, st, double(data[i])));
      states[s] = st;
    }
  }
};

// ---------------------------------------------------------------------------------------------

namespace iirdetail {

// Delay-normalised Bessel poles: one of each conjugate pair, then the real pole of odd orders.
struct BesselRow {
  int count;
  double re[4];
  double im[4];
};
extern const BesselRow kBesselPoles[9];

// Smith's complex division: scaled by the larger part of the divisor, so neither overflows.
inline std::complex<double> divide(std::complex<double> a, std::complex<double> b) {
  const double br = b.real(), bi = b.imag();
  if (std::fabs(br) >= std::fabs(bi)) {
    const double r = bi / br, d = br + bi * r;
    return {(a.real() + a.imag() * r) / d, (a.imag() - a.real() * r) / d};
  }
  const double r = br / bi, d = br * r + bi;
  return {(a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d};
}

}  // namespace iirdetail

template <int N>
void generateSPlaneHalfBandLowPass(IIRDesign design, int order, float passbandRippleDb, float stopbandAttenuationDb,
                                   IIRLayout<N>& layout) {
  layout.reset();
  const double inf = std::numeric_limits<double>::infinity();
  if (design == IIRDesign::Bessel) ZB_CHECK(order >= 2 && order <= 8);
  if (order < 1 || order > N) return;
  const int pairs = order / 2;
  const bool odd = (order & 1) != 0;
  switch (design) {
    case IIRDesign::Butterworth:
      for (int k = 1; k <= pairs; ++k) {
        const double t = std::numbers::pi * double(2 * k + order - 1) / double(2 * order);
        layout.addPolePair({std::cos(t), std::sin(t)});
      }
      if (odd) layout.addPole({-1.0, 0.0});
      break;
    case IIRDesign::Bessel: {
      const iirdetail::BesselRow& row = iirdetail::kBesselPoles[order];
      for (int i = 0; i < row.count; ++i) {
        if (row.im[i] != 0.0) {
          layout.addPolePair({row.re[i], row.im[i]});
        } else {
          layout.addPole({row.re[i], 0.0});
        }
      }
      break;
    }
    case IIRDesign::ChebyshevI: {
      const double e = std::sqrt(std::pow(10.0, double(passbandRippleDb) / 10.0) - 1.0);
      const double v = std::asinh(1.0 / e) / order;
      for (int k = 0; k < pairs; ++k) {
        const double t = std::numbers::pi * double(1 - order + 2 * k) / double(2 * order);
        layout.addPolePair({-std::sinh(v) * std::cos(t), std::cosh(v) * std::sin(t)});
        layout.addZero({inf, 0.0});
        layout.addZero({inf, 0.0});
      }
      if (odd) {
        layout.addPole({-std::sinh(v), 0.0});
        layout.addZero({inf, 0.0});
      }
      break;
    }
    case IIRDesign::ChebyshevII: {
      const double e = 1.0 / std::sqrt(std::pow(10.0, double(stopbandAttenuationDb) / 10.0) - 1.0);
      const double v = std::asinh(1.0 / e) / order;
      for (int k = 0; k < pairs; ++k) {
        const double t = std::numbers::pi * double(1 - order + 2 * k) / double(2 * order);
        const std::complex<double> p(-std::sinh(v) * std::cos(t), std::cosh(v) * std::sin(t));
        layout.addPolePair(p / std::norm(p));
        layout.addZeroPair({0.0, 1.0 / std::cos(double(2 * k + 1) * std::numbers::pi / double(2 * order))});
      }
      if (odd) {
        layout.addPole({-1.0 / std::sinh(v), 0.0});
        layout.addZero({inf, 0.0});
      }
      break;
    }
  }
}

template <int N>
void poleFilterTransform(const IIRLayout<N>* analog, IIRLayout<N>* digital, const IIRDescriptor& descriptor,
                         double sampleRate) {
  ZB_CHECK(descriptor.type == IIRType::LowPass || descriptor.type == IIRType::HighPass);
  const bool highPass = descriptor.type == IIRType::HighPass;
  const bool matched = descriptor.design == IIRDesign::Bessel;
  const double w = std::numbers::pi * double(descriptor.cutoff) / sampleRate;
  const double t = std::tan(w);
  const std::complex<double> atInfinity(highPass ? 1.0 : -1.0, 0.0);

  auto map = [&](std::complex<double> s) -> std::complex<double> {
    if (std::isinf(s.real()) || std::isinf(s.imag())) return atInfinity;
    if (matched) {
      // Matched z-transform; the high-pass maps s to 1/s first (prototype cutoff 1 rad/s).
      return std::exp((highPass ? 1.0 / s : s) * (2.0 * w));
    }
    if (highPass) return -(1.0 + s / t) / (1.0 - s / t);
    return (1.0 + s * t) / (1.0 - s * t);
  };

  IIRLayout<N> result;
  result.normalGain = analog->normalGain;
  result.normalW = highPass ? std::numbers::pi - analog->normalW : analog->normalW;
  for (int i = 0; i < analog->numPoles; ++i) result.addPole(map(analog->poles[i]));
  for (int i = 0; i < analog->numZeros; ++i) result.addZero(map(analog->zeros[i]));
  while (result.numZeros < result.numPoles) result.addZero(atInfinity);
  *digital = result;
}

template <int N>
void IIRFilter<N>::generateCoefficients(const IIRLayout<N>& layout) {
  numSections = 0;
  // Coefficients of (1 - r z^-1)(1 - q z^-1) = 1 + c1 z^-1 + c2 z^-2; a lone root gives c2 = 0.
  auto pairCoefficients = [](const std::complex<double>* roots, int count, int first, double& c1, double& c2) {
    if (first >= count) {
      c1 = 0.0;
      c2 = 0.0;
      return;
    }
    const std::complex<double> r = roots[first];
    if (r.imag() != 0.0) {
      c1 = -2.0 * r.real();
      c2 = std::norm(r);
    } else if (first + 1 < count) {
      const std::complex<double> q = roots[first + 1];
      c1 = -(r + q).real();
      c2 = (r * q).real();
    } else {
      c1 = -r.real();
      c2 = 0.0;
    }
  };
  for (int first = 0; first < layout.numPoles && numSections < kMaxSections; first += 2) {
    BiquadSection& s = sections[numSections++];
    s.b0 = 1.0;
    pairCoefficients(layout.poles, layout.numPoles, first, s.a1, s.a2);
    pairCoefficients(layout.zeros, layout.numZeros, first, s.b1, s.b2);
  }
  if (numSections == 0) return;
  const std::complex<double> h = response(layout.normalW / (2.0 * std::numbers::pi));
  const double g = layout.normalGain / std::hypot(h.real(), h.imag());
  sections[0].b0 *= g;
  sections[0].b1 *= g;
  sections[0].b2 *= g;
}

template <int N>
std::complex<double> IIRFilter<N>::response(double f) const {
  const double w = 2.0 * std::numbers::pi * f;
  const std::complex<double> z1(std::cos(w), -std::sin(w));          // e^(-i w)
  const std::complex<double> z2(std::cos(-2.0 * w), std::sin(-2.0 * w));  // e^(-2 i w)
  std::complex<double> num(1.0, 0.0), den(1.0, 0.0);
  for (int s = 0; s < numSections; ++s) {
    const BiquadSection& c = sections[s];
    num *= c.b0 + c.b1 * z1 + c.b2 * z2;
    den *= 1.0 + c.a1 * z1 + c.a2 * z2;
  }
  return iirdetail::divide(num, den);
}

}  // namespace orvane
