// zorbel.fft.fft: the real FFT the pitch engines see, the windowed frame analyzer of the phase
// vocoder and its overlap-add segment store.
//
// A spectrum of N real samples is N/2 + 1 complex bins, X[k] = sum of x[n] e^(-2 pi i k n / N),
// unscaled; bins 0 and N/2 are real. The reverse transform includes the 1/N.
#pragma once

#include <complex>
#include <cstdint>

#include "zorbel/core/vec.h"
#include "zorbel/dsp/window.h"
#include "zorbel/fft/pfft.h"

namespace zorbel {

template <class T>
class RFFT;

// Real FFT of 32-bit floats. One object per engine channel; one thread at a time.
template <>
class RFFT<float> {
 public:
  using Complex = std::complex<float>;

  // Largest size initialize accepts.
  static constexpr int kMaxSize = 1 << 24;

  RFFT() = default;
  RFFT(const RFFT&) = delete;
  RFFT& operator=(const RFFT&) = delete;
  ~RFFT() { release(); }

  // Prepares transforms of `size` points, a power of two from 1 to kMaxSize. Anything else, or a
  // work buffer the allocator refuses, leaves the object empty (size() == 0) and returns false;
  // the transforms of an empty object write nothing. Calling it again with the size it already
  // has keeps the tables and the buffer. may allocate
  bool initialize(int size) { return initialize(size, fftkernels::bestWidth()); }
  // The same with the widest kernel set the transforms may use; every set gives the same bits
  // (the tests compare them). may allocate
  bool initialize(int size, fftkernels::Width width);
  void release();

  int size() const { return n; }

  // outputBins[k] for k = 0 .. N/2 (N/2 + 1 bins). No allocation. [audio-thread]
  void forwardTransform(const float* timeData, Complex* outputBins);
  // Writes timeData[0 .. min(timeLength, N) - 1] from N/2 + 1 bins. No allocation. [audio-thread]
  void reverseTransform(const Complex* inputBins, float* timeData, int timeLength);
  void reverseTransform(const Complex* inputBins, float* timeData) { reverseTransform(inputBins, timeData, n); }

 private:
  Rfft engine;
  int n = 0;
  float* workBlock = nullptr;  // from the C allocator: workCapacity floats and 64 bytes of slack
  float* work = nullptr;       // workBlock rounded up to 64 bytes
  int workCapacity = 0;
};

// Cuts a sample stream into segments of `length` samples that start every `period` samples.
struct Segmenter {
  Vec<float> buffer;
  int length = 0;
  int period = 1;
  int fill = 0;

  // Sizes and clears the buffer. may allocate
  void initialize(int segmentLength, int analysisPeriod);
  // Appends one sample; true when the buffer now holds a complete segment.
  bool push(float sample) {
    if (length == 0) return false;
    buffer[size_t(fill)] = sample;
    return ++fill == length;
  }
  // Keeps the last length - period samples of a complete segment for the next one.
  void advance();
};

// Windows, zero-pads and transforms overlapping frames. One object per channel.
class FFTAnalyzer {
 public:
  using Complex = std::complex<float>;

  // windowSize samples per segment (1 .. fftSize), fftSize a power of two, a new segment every
  // analysisPeriod samples (0 counts as 1; at most windowSize). The window values come from
  // evalWindow. scale = (analysisPeriod / windowSize) x (fftSize / sum of the window), 0 for a
  // window that sums to 0. Returns false (and the analyzer never completes a segment) for sizes
  // outside these limits. may allocate
  bool initialize(int windowSize, int fftSize, int analysisPeriod, WindowDesc window, bool zeroPhaseWindowing);

  // Appends one sample; when it completes a segment, transforms that segment into
  // fftSize / 2 + 1 bins and returns true. [audio-thread]
  bool feed(float sample, Complex* bins);

  // Windows and scales one segment of windowSize samples, zero-pads it to fftSize and transforms
  // it. With zero-phase windowing the window's centre sample (h = (windowSize - 1) / 2) lands at
  // index 0 and the samples before it wrap to the end of the frame. [audio-thread]
  void processSegment(const float* segment, Complex* bins);

  int windowSize() const { return windowLength; }
  int fftSize() const { return transformSize; }
  float scale() const { return gain; }
  const float* windowValues() const { return window.data; }
  // The windowed, zero-padded frame of the last transform.
  const float* transformInput() const { return input.data; }

 private:
  Segmenter segmenter;
  bool zeroPhaseWindowing = false;
  int transformSize = 0;
  Vec<float> window;
  int windowLength = 0;
  float gain = 0.0f;
  RFFT<float> fft;
  Vec<float> input;
  bool paddingZeroed = false;  // input's zero padding is in place since initialize
};

// One overlap-add segment: `position` is the index of its sample that lines up with the first
// sample of the next output block (negative while it starts in the future); it is free once
// position >= length.
struct SegmentDesc {
  int32_t position = 0;
  int32_t length = 0;
  float* data = nullptr;
};

// A fixed pool of overlap-add segments of at most maxSegmentLength samples each.
class ShortTermReconstruction {
 public:
  // may allocate
  void initialize(int maxSimultaneousSegments, int maxSegmentLength);

  // Frees every segment, as initialize leaves the pool. [audio-thread]
  void clear();

  // Stores a segment that starts startOffset samples into the current output block, in the
  // first free record; length is cut to the segment capacity. A full pool ends the process: the
  // owner sizes it for the most segments that can overlap. [audio-thread]
  void addSegment(const float* samples, int length, int startOffset);

  // Adds every active segment's samples for this block into output[0 .. frames - 1], then moves
  // all of them on by frames. [audio-thread]
  void mixInto(float* output, int frames);

  int activeSegments() const;
  int segmentCount() const { return numSegments; }
  int segmentLength() const { return maxLength; }

 private:
  int numSegments = 0;
  int maxLength = 0;
  Vec<SegmentDesc> segments;
  Vec<float> storage;
};

}  // namespace zorbel
