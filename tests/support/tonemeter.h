#pragma once
// Measuring test tones: a Hann-windowed, zero-padded magnitude spectrum and the frequency of its
// strongest peak, refined by a parabola through the log magnitudes around it. Header-only; the
// suites that use it link zorbel_fft.
#include <algorithm>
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

// Frequency of the strongest component between lowHz and highHz in x[0 .. n), to a hundredth of
// a cent on a steady stretch of a few tenths of a second: the strongest bin of the zero-padded
// spectrum, then the maximum of the Hann-windowed stretch's continuous spectrum around it (a
// golden-section search within a bin either side).
inline double preciseFrequency(const float* x, int n, double rate, double lowHz, double highHz) {
    int fftSize = 1;
    while (fftSize < 4 * n) fftSize *= 2;
    const std::vector<double> mag = magnitudeSpectrum(x, n, fftSize);
    const int first = std::max(1, int(lowHz * fftSize / rate));
    const int last = std::min(int(mag.size()) - 2, int(highHz * fftSize / rate) + 1);
    int best = first;
    for (int k = first; k <= last; ++k) {
        if (mag[size_t(k)] > mag[size_t(best)]) best = k;
    }
    std::vector<double> windowed(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) windowed[size_t(i)] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / n));
    // The power of the windowed stretch at f, by a rotating phasor renewed every 1024 samples.
    auto power = [&](double f) {
        const double w = 2.0 * M_PI * f / rate;
        const std::complex<double> step = std::polar(1.0, -w);
        std::complex<double> phasor = 1.0, sum = 0.0;
        for (int i = 0; i < n; ++i) {
            sum += windowed[size_t(i)] * phasor;
            phasor = (i & 1023) == 1023 ? std::polar(1.0, -w * (i + 1)) : phasor * step;
        }
        return std::norm(sum);
    };
    double a = (best - 1) * rate / fftSize, b = (best + 1) * rate / fftSize;
    const double g = 0.6180339887498949;
    double x1 = b - g * (b - a), x2 = a + g * (b - a);
    double p1 = power(x1), p2 = power(x2);
    for (int i = 0; i < 48; ++i) {
        if (p1 > p2) {
            b = x2;
            x2 = x1;
            p2 = p1;
            x1 = b - g * (b - a);
            p1 = power(x1);
        } else {
            a = x1;
            x1 = x2;
            p1 = p2;
            x2 = a + g * (b - a);
            p2 = power(x2);
        }
    }
    return 0.5 * (a + b);
}

inline double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

}  // namespace zbtest
