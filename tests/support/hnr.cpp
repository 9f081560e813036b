/*
 * Measures the mean harmonics-to-noise ratio of a signal. It first builds a Hann window and its
 * autocorrelation once. Each frame is then made zero-mean and windowed, and its best normalized
 * autocorrelation over the lag range is turned into decibels.
 */
#include "support/hnr.h"

#include <algorithm>
#include <cmath>

namespace zbtest {

HnrReading autocorrelationHnr(const std::vector<float>& x, double sampleRate, size_t start, size_t end,
                              double minHz, double maxHz) {
  HnrReading reading;
  end = std::min(end, x.size());
  // For 48000 Hz and minHz 60 this gives 2400-sample frames, a hop of 480 and lags 68 to 801.
  const size_t length = size_t(3.0 * sampleRate / minHz);
  const size_t hop = size_t(0.01 * sampleRate);
  const size_t lagMin = size_t(sampleRate / maxHz), lagMax = size_t(sampleRate / minHz) + 1;
  // Returns an empty reading (frames 0) when a frame cannot hold the longest lag or the range is
  // shorter than one frame.
  if (length <= lagMax || end < start + length) return reading;
  constexpr double kPi = 3.14159265358979323846;
  std::vector<double> window(length), frame(length), windowCorrelation(lagMax + 1);
  for (size_t i = 0; i < length; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * (double(i) + 0.5) / double(length));
  for (size_t lag = 0; lag <= lagMax; ++lag) {
    double s = 0.0;
    for (size_t i = 0; i + lag < length; ++i) s += window[i] * window[i + lag];
    windowCorrelation[lag] = s;
  }
  double sumDb = 0.0;
  int periodic = 0;
  for (size_t at = start; at + length <= end; at += hop) {
    double mean = 0.0;
    for (size_t i = 0; i < length; ++i) mean += double(x[at + i]);
    mean /= double(length);
    for (size_t i = 0; i < length; ++i) frame[i] = (double(x[at + i]) - mean) * window[i];
    double energy = 0.0;
    for (size_t i = 0; i < length; ++i) energy += frame[i] * frame[i];
    // Frames this quiet are skipped and not counted.
    if (energy < 1e-12 * double(length)) continue;
    double best = 0.0;
    for (size_t lag = lagMin; lag <= lagMax; ++lag) {
      double s = 0.0;
      for (size_t i = 0; i + lag < length; ++i) s += frame[i] * frame[i + lag];
      best = std::max(best, (s / energy) / (windowCorrelation[lag] / windowCorrelation[0]));
    }
    // The clamp keeps the log finite; r = 0.01 gives about -20 dB.
    const double r = std::clamp(best, 1e-2, 1.0 - 1e-6);
    sumDb += std::clamp(10.0 * std::log10(r / (1.0 - r)), -20.0, 60.0);
    if (r > 0.5) ++periodic;
    ++reading.frames;
  }
  if (reading.frames > 0) {
    reading.meanDb = sumDb / reading.frames;
    reading.periodicShare = double(periodic) / reading.frames;
  }
  return reading;
}

}  // namespace zbtest
