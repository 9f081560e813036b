#pragma once
// Measuring test tones: a Hann-windowed, zero-padded magnitude spectrum and the frequency of its
// strongest peak, refined by a parabola through the log magnitudes around it. Header-only; the
// suites that use it link zorbel_fft.
#include <cmath>
#include <complex>
#include <vector>

#include "zorbel/fft/fft.h"

namespace zbtest {

inline std::vector<double> magnitudeSpectrum(const float* x, int n, int fftSize) {
    zorbel::RFFT<float> fft;
    fft.initialize(fftSize);
    std::vector<float> in(size_t(fftSize), 0.0f);
    for (int i = 0; i < n; ++i) {
        in[size_t(i)] = x[i] * float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / n));
    }
    std::vector<std::complex<float>> bins(size_t(fftSize / 2 + 1));
    fft.forwardTransform(in.data(), bins.data());
    std::vector<double> mag(bins.size());
    for (size_t k = 0; k < bins.size(); ++k) mag[k] = std::abs(bins[k]);
    return mag;
}

// Frequency of the strongest spectral peak at or above minHz in x[0 .. n).
inline double peakFrequency(const float* x, int n, double rate, double minHz = 20.0, int fftSize = 65536) {
    const std::vector<double> mag = magnitudeSpectrum(x, n, fftSize);
    const int first = int(minHz * fftSize / rate) + 1;
    int best = first;
    for (int k = first; k + 1 < int(mag.size()); ++k) {
        if (mag[size_t(k)] > mag[size_t(best)]) best = k;
    }
    const double a = std::log(mag[size_t(best - 1)] + 1e-30);
    const double b = std::log(mag[size_t(best)] + 1e-30);
    const double c = std::log(mag[size_t(best + 1)] + 1e-30);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (best + offset) * rate / fftSize;
}

inline double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

}  // namespace zbtest
