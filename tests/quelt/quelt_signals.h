#pragma once
// Small signal helpers of the quelt tests: test tones and a pitch / spectrum-peak estimator.

#include <cmath>
#include <complex>
#include <vector>

#include "zorbel/fft/fft.h"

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

// Magnitude spectrum of a Hann-windowed stretch, zero-padded to fftSize.
inline std::vector<double> magnitudeSpectrum(const float* x, int n, int fftSize) {
  zorbel::RFFT<float> fft;
  fft.initialize(fftSize);
  std::vector<float> in(fftSize, 0.0f);
  for (int i = 0; i < n; ++i) in[i] = x[i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * quelttest::kPi * i / n));
  std::vector<std::complex<float>> bins(fftSize / 2 + 1);
  fft.forwardTransform(in.data(), bins.data());
  std::vector<double> mag(bins.size());
  for (size_t k = 0; k < bins.size(); ++k) mag[k] = std::abs(bins[k]);
  return mag;
}

// Frequency of the strongest spectral peak at or above minHz, refined by a parabola through the
// log magnitudes of the peak bin and its neighbours.
inline double peakFrequency(const float* x, int n, double rate, double minHz = 20.0, int fftSize = 65536) {
  const std::vector<double> mag = magnitudeSpectrum(x, n, fftSize);
  const int first = static_cast<int>(minHz * fftSize / rate) + 1;
  int best = first;
  for (int k = first; k + 1 < static_cast<int>(mag.size()); ++k) {
    if (mag[k] > mag[best]) best = k;
  }
  const double a = std::log(mag[best - 1] + 1e-30), b = std::log(mag[best] + 1e-30), c = std::log(mag[best + 1] + 1e-30);
  const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
  return (best + offset) * rate / fftSize;
}

inline double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

inline double rms(const float* x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / (n > 0 ? n : 1));
}

}  // namespace quelttest
