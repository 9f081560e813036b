#pragma once
// A pitch meter for judging a pitch corrector's output, independent of the plug-in's own detector:
// YIN finds the period (cumulative-mean-normalised difference, computed by FFT, with parabolic
// refinement), then the first harmonics' peaks in a Hann-windowed, four times zero-padded spectrum
// of a 90 ms frame refine it (the magnitude-weighted mean of each peak's frequency / k, each peak
// placed by a parabola through its log magnitudes). Reads a steady tone from 80 to 900 Hz to
// about a tenth of a cent. Per note it gives the share of 10 ms frames within a window of cents
// of the intended note, the median deviation, and the time the output took to settle on it.
#include <complex>
#include <cstddef>
#include <vector>

#include "zorbel/fft/fft.h"

namespace zbaudio {

class NoteMeter {
 public:
  explicit NoteMeter(double sampleRate, double frameSeconds = 0.09);

  // The pitch (Hz) of the frame centred on sample `centre` of x[0 .. n), 0 when unvoiced.
  double pitchAt(const float* x, size_t n, size_t centre);
  // YIN's reading alone.
  double periodPitchAt(const float* x, size_t n, size_t centre);

  double sampleRate() const { return rate; }

 private:
  double refine(double hz);

  double rate;
  int yinWindow, minLag, maxLag, yinSize;
  int frame, spectrumSize;
  zorbel::RFFT<float> yinFft, spectrumFft;
  std::vector<float> a, b, work;
  std::vector<std::complex<float>> spectrumA, spectrumB;
  std::vector<double> energy, difference;
  std::vector<float> window, in;
  std::vector<std::complex<float>> spectrum;
};

struct NoteSpan {
  size_t start = 0, end = 0;  // samples of the signal measured
  int note = 0;               // MIDI: the note the output should sit on
};

struct NoteReading {
  int frames = 0;              // frames of the held part (150 ms after the start to 50 ms before the end)
  int within = 0;              // of those, frames within `window` cents of the note
  double share = 0.0;          // within / frames
  double medianCents = 0.0;    // median deviation of the voiced held frames (signed)
  double settleSeconds = 0.0;  // from the start until five frames in a row are within, and four in five after
                               // them; the note's length if never
  bool voiced = false;         // some held frame had a pitch
  // In the held part, after a frame within 50 cents of the note, two frames in a row 50 to 150
  // cents from it: the output left the note it was on for a neighbour, part of the way.
  bool flipped = false;
};

NoteReading readNote(NoteMeter& meter, const float* x, size_t n, const NoteSpan& span, double window = 10.0);

// How far y lags x (samples, 0 .. maxSeconds): the lag that best lines up their 1 ms level
// envelopes, for a processed signal whose host does not report its latency.
size_t estimateDelay(const std::vector<float>& x, const std::vector<float>& y, double sampleRate,
                     double maxSeconds = 0.25);

double hzOfNote(double midi);
double centsFrom(double hz, double midi);

}  // namespace zbaudio
