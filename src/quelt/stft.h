#pragma once
// quelt.stft: short-time Fourier analysis / synthesis frame of the phase-gradient pitch shifter.
//
// Input channels are cut into overlapping frames of frameLength samples with an asymmetric,
// low-latency analysis window, transformed, handed to a frame callback as one spectrum per voice
// and channel, transformed back, windowed again and overlap-added into one of 16 output slots.
//
// Windows: over the last C = synthesisLength samples of the frame the product of the analysis
// and the synthesis window is a Hann window of length C, and 0 before them. The analysis window
// rises slowly over the start of the frame (half a Hann window of period 2(N - C/2)), so the
// frame sees a long stretch of the past while the output only needs C samples of overlap.
// With a hop of C / overlapFactor the Hann windows sum to overlapFactor / 2, which the synthesis
// scale 2 / overlapFactor cancels: a spectrum left untouched reproduces the input.
//
// Zero-phase analysis: the frame is rotated so that the peak of the product window (frame
// position N - C/2) lands at time 0 of the transform, which keeps the phases of the spectrum
// those of "now" rather than of the frame start.
//
// Latency: an input sample at time T leaves output slot s at time T + maxLatency - 1, whatever
// the frame length, FFT size and hop, as long as C <= maxLatency.

#include <cstdint>

#include "zorbel/core/merged_allocation.h"
#include "zorbel/core/vec.h"
#include "zorbel/fft/fft.h"

namespace quelt {

struct Complex {
  float re;
  float im;
};

inline constexpr int kMaxVoices = 16;
inline constexpr int kMaxStftChannels = 2;

// One overlap-add segment of an output slot.
struct OutputSegment {
  int32_t position;  // index that lines up with the first sample of the next output block
  int32_t length;    // valid samples; the segment is free when position >= length
  float* channelData[kMaxStftChannels];
};

// The pool of segments of one output slot.
struct MultichannelReconstruction {
  int32_t numChannels = 0;
  int32_t segmentCapacity = 0;  // samples per channel per segment
  int32_t segmentCount = 0;
  zorbel::Vec<OutputSegment> segments;
  zorbel::Vec<float> block{32};
  int32_t activeEnd = 0;  // one past the last segment that may be in use

  // Sizes the pool; every segment starts free. may allocate
  void initialize(int32_t channels, int32_t capacity, int32_t count);

  // Takes the first free segment, stores length samples per channel that start `position`
  // samples before the next output block (negative: in the future). Ends the process when the
  // pool is full. [audio-thread]
  float* const* addSegment(int32_t position, int32_t length);

  // out[c][j] += segment sample position + j for every active segment, j < frames, then moves
  // every segment on by frames. [audio-thread]
  void mixInto(float* const* out, int32_t frames);

  bool anyActive() const { return activeEnd > 0; }

  // Frees every segment, as initialize leaves the pool. [audio-thread]
  void clear();
};

// Frame callback: spectra[v] points to the channel spectra of voice v (null for absent voices);
// sampleIndex is the index in the current block of the sample that completed the frame.
struct StftFrameCallback {
  void (*function)(void* context, Complex* const* const* spectra, int32_t sampleIndex) = nullptr;
  void* context = nullptr;
  void operator()(Complex* const* const* spectra, int32_t sampleIndex) const { function(context, spectra, sampleIndex); }
};

template <class T>
class STFTProcessor {
 public:
  struct VoiceInfo {
    int32_t outputIndex;  // output slot 0..15
  };

  // The last `size` input samples (`fill` of them so far) sit at buffer[start ..]. The buffer
  // holds two frames: each hop only moves `start` on, and the samples are moved back to the
  // front once the next frame would run past the end.
  struct InputSegmenter {
    zorbel::Vec<float> buffer;
    int32_t size = 0;
    int32_t hop = 1;
    int32_t fill = 0;
    int32_t start = 0;
  };

  STFTProcessor() = default;
  STFTProcessor(const STFTProcessor&) = delete;
  STFTProcessor& operator=(const STFTProcessor&) = delete;

  // Sizes everything for the given layout: the FFT, the merged block of spectra and buffers, and
  // one segment pool per output slot (voiceSlots of the 16, for a caller that uses fewer) of
  // segmentMargin + ceil((frameLength + maxFrames) / hmin) segments each, hmin =
  // minSynthesisLength / segmentMargin. The next nextBuffer rebuilds the windows; partial frames
  // already held by the segmenters stay unless the frame sizes change.
  // [audio-thread] may allocate
  void initialize(int32_t numChannels, int32_t maxFrames, int32_t frameLength, int32_t fftSize,
                  int32_t minSynthesisLength, int32_t maxLatency, int32_t segmentMargin, bool zeroPhase,
                  int32_t voiceSlots = kMaxVoices);

  // Processes frames (<= maxFrames) samples of every channel. voices: numVoices (<= voiceSlots)
  // output slot choices, each below voiceSlots. After the call every slot's output buffers hold frames new samples.
  // synthesisLength must be even, at most maxLatency and at most frameLength.
  // [audio-thread] no allocation unless the window parameters changed
  void nextBuffer(const T* const* inputs, const VoiceInfo* voices, int32_t numVoices, int32_t frames,
                  int32_t leadingZeros, int32_t synthesisLength, int32_t overlapFactor, StftFrameCallback callback);

  const float* output(int32_t slot, int32_t channel) const { return outputBuffers[slot * numChannels + channel]; }

  // Forgets the input gathered so far and every pending overlap-add segment, and silences the
  // output buffers: the next frame completes after frameLength new samples, as after
  // initialize. The sizes and windows stay. [audio-thread] no allocation
  void clear();

  // Rebuilds the windows when the three parameters differ from the cached ones. may allocate
  void setWindowParameters(int32_t overlap, int32_t zeros, int32_t synthesis);

  int32_t numChannels = 0;
  int32_t frameLength = 0;
  int32_t minSynthesisLength = 0;
  int32_t maxLatency = 0;
  int32_t segmentMargin = 0;
  int32_t synthesisLength = -1;
  int32_t overlapFactor = -1;
  int32_t leadingZeros = -1;
  int32_t segmenterHop = -1;
  int32_t segmenterSynthesisLength = -1;
  int32_t segmenterFrameLength = -1;
  int32_t hopSize = 0;
  int32_t fftSize = 0;
  int32_t halfSize = 0;
  int32_t maxFrames = 0;
  bool zeroPhase = true;
  InputSegmenter segmenters[kMaxStftChannels];

  // numChannels input spectra, then 16 groups of numChannels voice spectra.
  Complex* spectrumTable[kMaxStftChannels * (1 + kMaxVoices)] = {};
  zorbel::RFFT<float> fft;
  float* fftInput = nullptr;
  float* timeBuffers[kMaxStftChannels] = {};
  float* outputBuffers[kMaxVoices * kMaxStftChannels] = {};
  zorbel::Vec<float> analysisWindow{32};
  zorbel::Vec<float> synthesisWindow{32};
  MultichannelReconstruction pools[kMaxVoices];
  zorbel::MergedAllocation merged;

 private:
  void layout(zorbel::MergedAllocation& m);
  void configureSegmenter(int32_t hop, int32_t synthesis, int32_t frame);
  // The channel's current frame transformed into spectrum (halfSize + 1 bins).
  void analyse(int32_t channel, Complex* spectrum);
  void synthesise(int32_t slot, const Complex* const* voiceSpectra, int32_t sampleIndex);

  // Synthesis window times 2 / overlapFactor over the last C frame positions.
  zorbel::Vec<float> scaledSynthesis{32};
  int32_t voiceSlots = kMaxVoices;  // output slots set up, the first of the 16
  bool slotClean[kMaxVoices] = {};  // the slot's output buffers hold zeros for maxFrames samples
  bool inputZeroed = false;         // fftInput's zero middle part is in place
};

extern template class STFTProcessor<float>;

}  // namespace quelt
