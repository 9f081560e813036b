#pragma once
// Small signal helpers of the quelt tests: test tones; tones are measured with support/tonemeter.h.

#include <cmath>
#include <complex>
#include <vector>

#include "support/tonemeter.h"

namespace quelttest {

inline constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> sine(double freq, double rate, int n, double amp = 0.5, double phase = 0.0) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(amp * std::sin(2.0 * quelttest::kPi * freq * i / rate + phase));
  return x;
}

// Harmonic tone with the amplitude of each harmonic given by envelope(frequency).
template <class Envelope>
std::vector<float> harmonicTone(double f0, double rate, int n, Envelope envelope) {
  std::vector<float> x(n, 0.0f);
  for (int h = 1; h * f0 < rate * 0.45; ++h) {
    const double a = envelope(h * f0);
    const double ph = 0.7 * h * h;  // spread phases to keep the crest factor low
    for (int i = 0; i < n; ++i) x[i] += static_cast<float>(a * std::sin(2.0 * quelttest::kPi * h * f0 * i / rate + ph));
  }
  return x;
}

using zbtest::cents;
using zbtest::magnitudeSpectrum;
using zbtest::peakFrequency;
using zbtest::preciseFrequency;

inline double rms(const float* x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / (n > 0 ? n : 1));
}

}  // namespace quelttest
