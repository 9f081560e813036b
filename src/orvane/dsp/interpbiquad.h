// orvane.dsp.interpbiquad: a biquad whose coefficients glide toward per-block targets, so a
// cutoff that changes every few samples never clicks, plus the audio-EQ-cookbook low-pass and
// high-pass designs that feed it.
#pragma once

#include <cmath>

namespace orvane {

struct BiquadCoefficients {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;  // a0 = 1
};

// Cookbook second-order sections at frequency f (Hz) with resonance q: w = 2 pi f / sampleRate,
// alpha = sin w / (2 q), everything divided by a0 = 1 + alpha, each coefficient rounded to float
// precision (the stored doubles are those float values).
//   high-pass: b0 = b2 = (1 + cos w) / 2 / a0, b1 = -(1 + cos w) / a0
//   low-pass:  b0 = b2 = (1 - cos w) / 2 / a0, b1 = (1 - cos w) / a0
//   both:      a1 = -2 cos w / a0, a2 = (1 - alpha) / a0
BiquadCoefficients cookbookHighPass(double frequency, double q, double sampleRate);
BiquadCoefficients cookbookLowPass(double frequency, double q, double sampleRate);

struct InterpolatedBiquad {
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double glide = 1.0;  // share of the remaining distance to the target covered per sample
  bool primed = false;  // false until the first targets arrive; they are then taken directly
  float sampleRate = 0.0f;

  // Clears the memory and the coefficients; glide = 1 - e^(-1 / (timeConstant x sampleRate)).
  void initialize(float rate, double glideTimeConstantSeconds) {
    *this = InterpolatedBiquad{};
    sampleRate = rate;
    glide = 1.0 - std::exp(-1.0 / (glideTimeConstantSeconds * double(rate)));
  }

  // Back to the state initialize leaves (the next targets are taken directly), keeping the glide
  // and the rate. [audio-thread]
  void clear() {
    x1 = x2 = y1 = y2 = 0.0;
    b0 = b1 = b2 = a1 = a2 = 0.0;
    primed = false;
  }

  bool memoryIsFinite() const {
    return std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2);
  }

  // The glide covers a share of the remaining distance per sample, and in double precision that
  // step rounds to nothing a hair short of the target (1 - 1e-13 instead of 1): coefficients
  // within `tolerance` of their targets take them exactly. [audio-thread]
  void land(const BiquadCoefficients& target, double tolerance) {
    if (std::fabs(target.b0 - b0) <= tolerance && std::fabs(target.b1 - b1) <= tolerance &&
        std::fabs(target.b2 - b2) <= tolerance && std::fabs(target.a1 - a1) <= tolerance &&
        std::fabs(target.a2 - a2) <= tolerance) {
      b0 = target.b0;
      b1 = target.b1;
      b2 = target.b2;
      a1 = target.a1;
      a2 = target.a2;
    }
  }

  // Runs data in place (float or double samples, double arithmetic). Per sample the coefficients
  // first move toward the targets, then y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. [audio-thread]
  template <class T>
  void process(T* data, int frames, const BiquadCoefficients& target) {
    if (!primed) {
      primed = true;
      b0 = target.b0;
      b1 = target.b1;
      b2 = target.b2;
      a1 = target.a1;
      a2 = target.a2;
    }
    const double g = glide;
    for (int i = 0; i < frames; ++i) {
      b0 += (target.b0 - b0) * g;
      b1 += (target.b1 - b1) * g;
      b2 += (target.b2 - b2) * g;
      a1 += (target.a1 - a1) * g;
      a2 += (target.a2 - a2) * g;
      const double x = double(data[i]);
      const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      data[i] = T(y);
    }
  }
};

}  // namespace orvane
