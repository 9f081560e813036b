/*
 * Cuts each input channel into overlapping windowed frames, transforms each completed frame, hands
 * the spectra of every voice to a callback, then inverse-transforms them and overlap-adds a
 * windowed tail into the segment pool of each voice's output slot. initialize must run first: it
 * sizes the FFT, lays out one merged allocation for spectra and buffers, and sizes the pools.
 * nextBuffer drives each block: setWindowParameters rebuilds windows and segmenters only when
 * parameters change, the segmenters gather input, analyse, callback and synthesise run per
 * completed frame, and mixInto finally writes each slot's output buffers. slotClean and
 * inputZeroed record zeros already in place so they are not rewritten.
 */
#include "quelt/stft.h"

#include <cmath>
#include <cstring>

#include "zorbel/core/check.h"

namespace quelt {

namespace {

constexpr double kPi = 3.14159265358979323846;

// (1 - cos(2 pi x / period)) / 2, clamped at 0: a Hann value in double.
double hannTerm(double x, double period) {
  const double v = (1.0 - std::cos(2.0 * kPi * x / period)) * 0.5;
  // Rounding can push the cosine term a hair past 1; the clamp keeps the std::sqrt applied to this
  // value by the window code away from NaN.
  return v < 0.0 ? 0.0 : v;
}

// Our bins are plain (re, im) pairs, laid out like std::complex<float>.
using FftComplex = zorbel::RFFT<float>::Complex;
// The reinterpret_casts in the two wrappers below rely on both types having the same size.
static_assert(sizeof(FftComplex) == sizeof(Complex));

void forwardTransform(zorbel::RFFT<float>& fft, const float* time, Complex* bins) {
  fft.forwardTransform(time, reinterpret_cast<FftComplex*>(bins));
}

void reverseTransform(zorbel::RFFT<float>& fft, const Complex* bins, float* time, int32_t count) {
  fft.reverseTransform(reinterpret_cast<const FftComplex*>(bins), time, count);
}

}  // namespace

// All segments share one block: segment i, channel c starts at (i * channels + c) * capacity. With
// 2 channels and capacity 512, segment 1 channel 0 starts at 1024. Channel pointers past
// `channels` stay null.
void MultichannelReconstruction::initialize(int32_t channels, int32_t capacity, int32_t count) {
  numChannels = channels;
  segmentCapacity = capacity;
  segmentCount = count;
  segments.resize(static_cast<size_t>(count));
  // Segment samples are always written before they are read: size the block without filling it.
  const size_t samples = static_cast<size_t>(count) * channels * capacity;
  block.clearKeepingCapacity();
  block.reserve(samples);
  block.length = samples;
  for (int32_t i = 0; i < count; ++i) {
    OutputSegment& s = segments[i];
    s.position = 0;
    s.length = 0;
    for (int32_t c = 0; c < kMaxStftChannels; ++c) {
      s.channelData[c] = c < channels ? block.data + (static_cast<size_t>(i) * channels + c) * capacity : nullptr;
    }
  }
  activeEnd = 0;
}

void MultichannelReconstruction::clear() {
  // A segment is free when position >= length, so 0/0 frees it; the sample block is kept as is.
  for (int32_t i = 0; i < segmentCount; ++i) {
    segments[i].position = 0;
    segments[i].length = 0;
  }
  activeEnd = 0;
}

float* const* MultichannelReconstruction::addSegment(int32_t position, int32_t length) {
  // First-fit scan. activeEnd only grows here, so mixInto visits the new segment; the caller must
  // write at most segmentCapacity samples per channel, which nextBuffer ensures by checking
  // synthesis <= maxLatency.
  for (int32_t i = 0; i < segmentCount; ++i) {
    OutputSegment& s = segments[i];
    if (s.position >= s.length) {
      s.position = position;
      s.length = length;
      if (i + 1 > activeEnd) activeEnd = i + 1;
      return s.channelData;
    }
  }
  // The pool is sized for the shortest hop the shifter uses; running out is a programming error.
  ZB_CHECK(!"overlap-add segment pool exhausted");
  return nullptr;
}

void MultichannelReconstruction::mixInto(float* const* out, int32_t frames) {
  int32_t lastActive = 0;
  for (int32_t i = 0; i < activeEnd; ++i) {
    OutputSegment& s = segments[i];
    if (s.position >= s.length) continue;
    // Segment sample k lands at output index k - position. Example: position -3, length 8, frames
    // 4 gives begin 3, end 4, so o[3] gets sample 0; position becomes 1 and the next block starts
    // at sample 1. A segment lying wholly in the future gets begin >= end and adds nothing.
    const int32_t begin = s.position < 0 ? -s.position : 0;
    const int32_t end = s.length - s.position < frames ? s.length - s.position : frames;
    for (int32_t c = 0; c < numChannels; ++c) {
      float* __restrict o = out[c];
      const float* __restrict d = s.channelData[c] + s.position;
      for (int32_t j = begin; j < end; ++j) o[j] += d[j];
    }
    s.position += frames;
    if (s.position < s.length) lastActive = i + 1;
  }
  // activeEnd shrinks to one past the last segment still holding samples, so trailing free
  // segments are not scanned again.
  activeEnd = lastActive;
}

template <class T>
void STFTProcessor<T>::layout(zorbel::MergedAllocation& m) {
  // Rounds halfSize + 1 up to even (halfSize 512 gives 514). Voice spectra get room for at least
  // halfSize + 3 bins (516 here), because nextBuffer zeroes bins halfSize + 1 and halfSize + 2 of
  // every voice spectrum.
  const size_t inputBins = static_cast<size_t>((halfSize + 2) / 2 * 2);
  const size_t voiceBins = static_cast<size_t>((halfSize + 4) / 2 * 2);
  for (int32_t c = 0; c < numChannels; ++c) m.allocArray(spectrumTable[c], inputBins, 16);
  for (int32_t v = 0; v < voiceSlots; ++v) {
    // The table is packed by numChannels, not kMaxStftChannels: voice v, channel c is entry
    // numChannels * (1 + v) + c.
    for (int32_t c = 0; c < numChannels; ++c) m.allocArray(spectrumTable[numChannels * (1 + v) + c], voiceBins, 16);
  }
  m.allocArray(fftInput, static_cast<size_t>(fftSize), 16);
  for (int32_t c = 0; c < numChannels; ++c) m.allocArray(timeBuffers[c], static_cast<size_t>(fftSize), 1);
  for (int32_t i = 0; i < voiceSlots * numChannels; ++i) m.allocArray(outputBuffers[i], static_cast<size_t>(maxFrames), 16);
}

template <class T>
void STFTProcessor<T>::initialize(int32_t channels, int32_t frames, int32_t frame, int32_t fft_, int32_t minSynthesis,
                                  int32_t latency, int32_t margin, bool zeroPhaseMode, int32_t slots) {
  ZB_CHECK(channels >= 1 && channels <= kMaxStftChannels);
  ZB_CHECK(slots >= 1 && slots <= kMaxVoices);
  voiceSlots = slots;
  numChannels = channels;
  maxFrames = frames;
  frameLength = frame;
  fftSize = fft_;
  halfSize = fft_ / 2;
  minSynthesisLength = minSynthesis;
  maxLatency = latency;
  segmentMargin = margin;
  zeroPhase = zeroPhaseMode;
  // A size the FFT refuses is a programming error of the caller.
  ZB_CHECK(fft.initialize(fftSize));
  // Entries that layout does not allocate stay null; clear relies on this to skip output slots
  // past voiceSlots.
  for (Complex*& p : spectrumTable) p = nullptr;
  for (float*& p : timeBuffers) p = nullptr;
  for (float*& p : outputBuffers) p = nullptr;
  merged.allocate([this](zorbel::MergedAllocation& m) { layout(m); });
  for (int32_t i = 0; i < voiceSlots * numChannels; ++i) std::memset(outputBuffers[i], 0, sizeof(float) * maxFrames);
  for (bool& clean : slotClean) clean = true;
  inputZeroed = false;

  // Pool size is margin + ceil((frame + frames) / hmin). Example: minSynthesis 256, margin 4 gives
  // hmin 64; frame 2048 and frames 512 give ceil(2560 / 64) = 40, so 44 segments.
  int32_t hmin = margin > 0 ? minSynthesis / margin : 0;
  if (hmin <= 0) hmin = 1;
  const int32_t count = margin + (frame + frames + hmin - 1) / hmin;
  for (int32_t slot = 0; slot < voiceSlots; ++slot) pools[slot].initialize(numChannels, maxLatency, count);
  // The -1 values make the first setWindowParameters comparison fail for any non-negative
  // parameters, so the next nextBuffer builds the windows.
  synthesisLength = -1;
  leadingZeros = -1;
}

template <class T>
void STFTProcessor<T>::clear() {
  for (int32_t c = 0; c < numChannels; ++c) {
    segmenters[c].fill = 0;
    segmenters[c].start = 0;
  }
  for (int32_t slot = 0; slot < voiceSlots; ++slot) pools[slot].clear();
  for (int32_t slot = 0; slot < voiceSlots; ++slot) {
    // Slots already holding zeros, or never allocated, are skipped.
    if (slotClean[slot] || outputBuffers[slot * numChannels] == nullptr) continue;
    for (int32_t c = 0; c < numChannels; ++c) {
      std::memset(outputBuffers[slot * numChannels + c], 0, sizeof(float) * maxFrames);
    }
    slotClean[slot] = true;
  }
}

template <class T>
void STFTProcessor<T>::configureSegmenter(int32_t hop, int32_t synthesis, int32_t frame) {
  bool changed = hop != segmenterHop || synthesis != segmenterSynthesisLength || frame != segmenterFrameLength;
  // A segmenter whose size differs from frame also forces a reset. The reset drops any partial
  // frame, so the next frame needs a full frameLength of input. The buffer holds two frames so
  // hops only move start.
  for (int32_t c = 0; c < numChannels; ++c) changed = changed || segmenters[c].size != frame;
  if (!changed) return;
  segmenterHop = hop;
  segmenterSynthesisLength = synthesis;
  segmenterFrameLength = frame;
  for (int32_t c = 0; c < numChannels; ++c) {
    InputSegmenter& s = segmenters[c];
    s.size = frame;
    s.hop = hop > 1 ? hop : 1;
    s.fill = 0;
    s.start = 0;
    if (frame > 0) {
      s.buffer.clearKeepingCapacity();
      s.buffer.resize(2 * static_cast<size_t>(frame));
    } else {
      s.buffer.destroy();
    }
  }
}

template <class T>
void STFTProcessor<T>::setWindowParameters(int32_t overlap, int32_t zeros, int32_t synthesis) {
  if (overlap == overlapFactor && zeros == leadingZeros && synthesis == synthesisLength) return;
  overlapFactor = overlap;
  leadingZeros = zeros;
  synthesisLength = synthesis;
  // Example: synthesis 512 and overlap 4 give a hop of 128.
  hopSize = overlap > 0 ? synthesis / overlap : synthesis;

  const int32_t n = frameLength;
  const int32_t half = synthesis / 2;
  const int32_t z = zeros;
  const double period = 2.0 * (n - half - z);
  analysisWindow.resize(static_cast<size_t>(n));
  synthesisWindow.resize(static_cast<size_t>(n));
  float* a = analysisWindow.data;
  float* s = synthesisWindow.data;

  // Analysis: slow rise over the frame start, then the falling half of a Hann window of length C.
  double energy = 0.0;
  // Zero before z. From z to N - C/2 the window rises as the square root of a Hann window of the
  // given period, reaching 1 at N - C/2. After that it falls as the square-root falling half of a
  // Hann window of length C. The whole window is then scaled to unit energy.
  for (int32_t i = 0; i < n; ++i) {
    double v = 0.0;
    if (i >= n - half) {
      v = std::sqrt(hannTerm(2 * half + i - n, 2.0 * half));
    } else if (i >= z) {
      v = std::sqrt(hannTerm(i - z, period));
    }
    a[i] = static_cast<float>(v);
    energy += static_cast<double>(a[i]) * a[i];
  }
  const double unitEnergy = energy > 0.0 ? 1.0 / std::sqrt(energy) : 1.0;
  for (int32_t i = 0; i < n; ++i) a[i] = static_cast<float>(a[i] * unitEnergy);

  // Synthesis: whatever turns the analysis window into a Hann window of length C over the last C
  // samples; zero before them.
  for (int32_t i = 0; i < n; ++i) {
    double v = 0.0;
    if (i >= n - half) {
      v = std::sqrt(hannTerm(2 * half + i - n, 2.0 * half));
    } else if (i >= n - 2 * half && i >= z) {
      const double r = std::sqrt(hannTerm(i - z, period));
      // Dividing the length-C Hann value by the analysis value makes their product the rising half
      // of that Hann window. Where the analysis value is 0 (i == z) the synthesis value stays 0.
      v = r > 0.0 ? hannTerm(2 * half + i - n, 2.0 * half) / r : 0.0;
    }
    s[i] = static_cast<float>(v);
  }
  if (half > 0 && n - half >= 0 && n - half < n) {
    // Undoes the unit-energy scaling of the analysis window, so the product window is 1 at its
    // peak, frame position N - C/2.
    const double g = 1.0 / (static_cast<double>(a[n - half]) * s[n - half]);
    for (int32_t i = 0; i < n; ++i) s[i] = static_cast<float>(s[i] * g);
  }

  // The overlap-add scale: Hann windows at hop C / c sum to c / 2.
  const float k = static_cast<float>(2.0 / (overlap > 0 ? overlap : 1));
  const int32_t c2 = 2 * half;
  scaledSynthesis.resize(static_cast<size_t>(c2));
  for (int32_t i = 0; i < c2; ++i) scaledSynthesis[i] = s[n - c2 + i] * k;

  // A new C/2 moves the zero region of the zero-phase layout, so analyse must write it again.
  inputZeroed = false;
  configureSegmenter(hopSize, synthesis, n);
}

template <class T>
void STFTProcessor<T>::analyse(int32_t channel, Complex* spectrum) {
  const int32_t n = frameLength;
  const int32_t half = synthesisLength / 2;
  const float* __restrict frame = segmenters[channel].buffer.data + segmenters[channel].start;
  const float* __restrict a = analysisWindow.data;
  float* __restrict in = fftInput;
  if (zeroPhase) {
    // Frame position N - C/2 (the product window's peak) goes to index 0; the start of the frame
    // wraps round to the end of the transform input.
    if (!inputZeroed) {
      // Example: N 2048, F 4096, C/2 256. in[0..256) holds frame positions 1792..2047,
      // in[256..2304) is zero, and in[2304..4096) holds positions 0..1791. The zero region is
      // never overwritten while these sizes stay.
      for (int32_t i = half; i < half + fftSize - n; ++i) in[i] = 0.0f;
      inputZeroed = true;
    }
    for (int32_t i = 0; i < half; ++i) in[i] = frame[n - half + i] * a[n - half + i];
    float* __restrict tail = in + half + fftSize - n;
    for (int32_t i = 0; i < n - half; ++i) tail[i] = frame[i] * a[i];
  } else {
    for (int32_t i = 0; i < n; ++i) in[i] = frame[i] * a[i];
    if (!inputZeroed) {
      for (int32_t i = n; i < fftSize; ++i) in[i] = 0.0f;
      inputZeroed = true;
    }
  }
  forwardTransform(fft, in, spectrum);
}

template <class T>
void STFTProcessor<T>::synthesise(int32_t slot, const Complex* const* voiceSpectra, int32_t sampleIndex) {
  const int32_t c2 = synthesisLength;
  const int32_t half = c2 / 2;
  // Segment sample k lands at block output index sampleIndex + maxLatency - C + k. Example: C 256,
  // maxLatency 512, sampleIndex 100 gives position -356. Sample 0 lands at output 356, and sample
  // 255 (frame position N - 1, the input sample at 100) lands at 611, i.e. T + maxLatency - 1.
  float* const* dest = pools[slot].addSegment((c2 - maxLatency) - sampleIndex, c2);
  const float* __restrict w = scaledSynthesis.data;
  for (int32_t c = 0; c < numChannels; ++c) {
    float* __restrict time = timeBuffers[c];
    reverseTransform(fft, voiceSpectra[c], time, fftSize);
    float* __restrict out = dest[c];
    if (zeroPhase) {
      // Segment = time[F - C/2 .. F - 1] then time[0 .. C/2 - 1]: frame positions N - C .. N - 1.
      const float* __restrict late = time + (fftSize - half);
      for (int32_t i = 0; i < half; ++i) out[i] = late[i] * w[i];
      for (int32_t i = 0; i < half; ++i) out[half + i] = time[i] * w[half + i];
    } else {
      const float* __restrict frameEnd = time + (frameLength - c2);
      for (int32_t i = 0; i < c2; ++i) out[i] = frameEnd[i] * w[i];
    }
  }
}

template <class T>
void STFTProcessor<T>::nextBuffer(const T* const* inputs, const VoiceInfo* voices, int32_t numVoices, int32_t frames,
                                  int32_t zeros, int32_t synthesis, int32_t overlap, StftFrameCallback callback) {
  ZB_CHECK(frames <= maxFrames && numVoices <= voiceSlots && synthesis <= maxLatency);
  setWindowParameters(overlap, zeros, synthesis);

  const size_t inputBinsBytes = sizeof(Complex) * static_cast<size_t>(halfSize + 1);
  // Entries from numVoices up stay null for the callback.
  Complex* const* voiceTable[kMaxVoices] = {};
  for (int32_t v = 0; v < numVoices; ++v) {
    ZB_CHECK(voices[v].outputIndex >= 0 && voices[v].outputIndex < voiceSlots);
    voiceTable[v] = &spectrumTable[numChannels * (1 + v)];
  }

  int32_t t = 0;
  while (t < frames) {
    InputSegmenter& first = segmenters[0];
    const int32_t need = first.size - first.fill;
    // All segmenters share size and fill, so channel 0 decides how many samples each channel
    // takes. A break only happens once the block is used up.
    const int32_t take = need < frames - t ? need : frames - t;
    for (int32_t c = 0; c < numChannels; ++c) {
      InputSegmenter& s = segmenters[c];
      float* __restrict dst = s.buffer.data + s.start + s.fill;
      const T* __restrict src = inputs[c] + t;
      // A NaN or infinite sample would poison every later frame through the phase and envelope
      // state; it enters as silence instead (v - v is 0 only for finite v).
      for (int32_t i = 0; i < take; ++i) {
        const float v = static_cast<float>(src[i]);
        dst[i] = v - v == 0.0f ? v : 0.0f;
      }
      s.fill += take;
    }
    t += take;
    if (first.fill < first.size) break;

    const int32_t sampleIndex = t - 1;
    // The first voice's spectra are the analysis itself; the other voices take copies.
    for (int32_t c = 0; c < numChannels; ++c) {
      InputSegmenter& s = segmenters[c];
      analyse(c, numVoices > 0 ? voiceTable[0][c] : spectrumTable[c]);
      // The last size - hop samples start at the advanced start. They are moved to the front once
      // the next frame would pass the end of the two-frame buffer. Example: with size 2048 and hop
      // 128, start 2048 still fits, and 2176 triggers the move. The next frame then completes
      // after hop new samples.
      const int32_t keep = s.size - s.hop;
      s.start += s.hop;
      if (s.start + s.size > 2 * s.size) {
        std::memmove(s.buffer.data, s.buffer.data + s.start, sizeof(float) * static_cast<size_t>(keep));
        s.start = 0;
      }
      s.fill = keep;
    }
    for (int32_t v = 0; v < numVoices; ++v) {
      for (int32_t c = 0; c < numChannels; ++c) {
        Complex* dst = voiceTable[v][c];
        // Voice 0 already holds the analysis; the other voices get copies of the halfSize + 1
        // analysed bins. The two bins after them are zeroed on every frame.
        if (v > 0) std::memcpy(dst, voiceTable[0][c], inputBinsBytes);
        dst[halfSize + 1] = Complex{0.0f, 0.0f};
        dst[halfSize + 2] = Complex{0.0f, 0.0f};
      }
    }
    callback(voiceTable, sampleIndex);
    // Voices that share an output slot add their segments to the same pool.
    for (int32_t v = 0; v < numVoices; ++v) synthesise(voices[v].outputIndex, voiceTable[v], sampleIndex);
  }

  // Overlap-add every slot; a slot without segments only needs its zeros once.
  for (int32_t slot = 0; slot < voiceSlots; ++slot) {
    MultichannelReconstruction& pool = pools[slot];
    float* const* out = &outputBuffers[slot * numChannels];
    // An idle slot is zeroed over all maxFrames once. An active slot is zeroed only over this
    // block's frames before mixing, and is then marked not clean.
    if (!pool.anyActive()) {
      if (!slotClean[slot]) {
        for (int32_t c = 0; c < numChannels; ++c) std::memset(out[c], 0, sizeof(float) * maxFrames);
        slotClean[slot] = true;
      }
      continue;
    }
    for (int32_t c = 0; c < numChannels; ++c) std::memset(out[c], 0, sizeof(float) * frames);
    pool.mixInto(out, frames);
    slotClean[slot] = false;
  }
}

template class STFTProcessor<float>;

}  // namespace quelt
