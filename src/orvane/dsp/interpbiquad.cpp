/*
 * Designs cookbook high-pass and low-pass coefficients; both public functions share one routine
 * that differs only in the numerator's edge term and the sign of b1.
 */
#include "orvane/dsp/interpbiquad.h"

#include <numbers>

namespace orvane {

namespace {

BiquadCoefficients cookbook(double frequency, double q, double sampleRate, bool highPass) {
  const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
  const double cw = std::cos(w);
  const double alpha = std::sin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  // At a quarter of the sample rate w = pi/2 and cos w = 0, so both designs give edge = 1.
  const double edge = highPass ? (1.0 + cw) : (1.0 - cw);
  BiquadCoefficients c;
  c.b0 = double(float(edge / 2.0 / a0));
  c.b1 = double(float((highPass ? -edge : edge) / a0));
  c.b2 = c.b0;
  c.a1 = double(float(-2.0 * cw / a0));
  c.a2 = double(float((1.0 - alpha) / a0));
  return c;
}

}  // namespace

BiquadCoefficients cookbookHighPass(double frequency, double q, double sampleRate) {
  return cookbook(frequency, q, sampleRate, true);
}

BiquadCoefficients cookbookLowPass(double frequency, double q, double sampleRate) {
  return cookbook(frequency, q, sampleRate, false);
}

}  // namespace orvane
