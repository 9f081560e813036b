#pragma once
// Harmonics-to-noise ratio of a voiced sound measured by autocorrelation, independent of any
// pitch detector of the plug-in: each Hann-windowed frame's autocorrelation, divided by that of
// the window, peaks at the period with r (1 for a perfectly periodic frame); the frame's HNR is
// 10 log10(r / (1 - r)) dB.
#include <cstddef>
#include <vector>

namespace zbtest {

struct HnrReading {
  double meanDb = 0.0;          // mean of the frames' HNR, each held to -20 .. 60 dB
  double periodicShare = 0.0;   // share of frames with r above 0.5 (HNR above 0 dB)
  int frames = 0;               // frames measured (silent ones are left out)
};

// Frames of 3 periods of minHz every 10 ms over x[start, end); the period is searched between
// 1 / maxHz and 1 / minHz.
HnrReading autocorrelationHnr(const std::vector<float>& x, double sampleRate, size_t start, size_t end,
                              double minHz = 60.0, double maxHz = 700.0);

}  // namespace zbtest
