// zorbel.dsp.delayline: a mirrored power-of-two ring buffer and the fixed delay built on it.
//
// Delayline stores every sample twice, at p and p + half, so any run of up to `half` samples
// that ends at or before the newest one is a single contiguous slice of `buffer`
// (positions index + 1 .. index + half) and reads never handle a wrap.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "zorbel/core/check.h"
#include "zorbel/core/vec.h"

namespace zorbel {

template <class T>
struct Delayline {
  Vec<T> buffer;         // 2 x half elements; buffer[p + half] == buffer[p]
  int32_t index = 0;     // newest sample, in the first half
  int32_t half = 0;      // mask + 1, a power of two (0 before sizing)
  int32_t mask = 0;      // smallest 2^k - 1 not below capacity
  int32_t capacity = 0;  // samples the line was sized for

  // Sizes the line for `capacity` samples (0 .. 2^30) and fills it with zeros. A negative or
  // larger capacity ends the process. may allocate
  void initialize(int32_t newCapacity) {
    ZB_CHECK(newCapacity >= 0 && newCapacity <= (1 << 30));
    uint32_t m = uint32_t(newCapacity);
    m |= m >> 1;
    m |= m >> 2;
    m |= m >> 4;
    m |= m >> 8;
    m |= m >> 16;
    mask = int32_t(m);
    half = mask + 1;
    buffer.clearKeepingCapacity();
    buffer.resize(2 * size_t(half));
    index = mask;
    capacity = newCapacity;
  }

  // [audio-thread] A line that was never sized ignores the sample.
  void feedSample(T x) {
    if (half == 0) return;
    index = (index + 1) & mask;
    buffer[size_t(index)] = x;
    buffer[size_t(index + half)] = x;
  }

  // Writes the last min(n, capacity) samples of the block after the newest one. [audio-thread]
  void feedBlock(const T* block, int n) {
    const int count = n < capacity ? n : capacity;
    if (count <= 0) return;
    const T* src = block + (n - count);
    const int start = (index + 1) & mask;
    const int first = count < half - start ? count : half - start;
    T* data = buffer.data;
    std::memcpy(data + start, src, size_t(first) * sizeof(T));
    std::memcpy(data + start + half, src, size_t(first) * sizeof(T));
    if (count > first) {
      std::memcpy(data, src + first, size_t(count - first) * sizeof(T));
      std::memcpy(data + half, src + first, size_t(count - first) * sizeof(T));
    }
    index = (index + count) & mask;
  }

  // The sample d samples behind the newest, linearly interpolated: with i0 = floor(-d) and
  // f = -d - i0, (1 - f) x[i0] + f x[i0 + 1] counted from the newest. d is held to
  // 0 .. half - 1 (NaN counts as 0), the range the mirrored buffer can serve. [audio-thread]
  T readInterpolated(float d) const {
    if (half == 0) return T(0);
    if (!(d > 0.0f)) d = 0.0f;
    if (d > float(half - 1)) d = float(half - 1);
    const int base = index + half;
    const float back = std::floor(-d);
    const int i0 = int(back);
    const float f = -d - back;
    const T* data = buffer.data;
    if (f == 0.0f) return data[base + i0];
    return T(1.0f - f) * data[base + i0] + T(f) * data[base + i0 + 1];
  }

  // The contiguous run of `count` (<= half) samples that ends `delay` samples behind the newest.
  const T* run(int count, int delay) const { return buffer.data + (index + half - count - delay + 1); }
};

// Delays up to two channels of float blocks by a fixed whole number of samples. Embedded by value;
// initialize from reset, nextBuffer on the audio thread.
struct SimpleDelay {
  int32_t numChannels = 0;  // at most 2
  int32_t delay = 0;        // samples; 0 or less passes the input through
  Delayline<float> lines[2];
  int32_t maxFrames = 1;    // block size the lines were sized for

  // Stores the channel count (clamped to 0 .. 2) and the delay; a positive delay sizes each
  // channel's line for delay + maxFrames + 1 samples. may allocate
  void initialize(int channels, int maxFramesPerCall, int delaySamples);

  // output[c][j] = input sample j of `delay` samples earlier. Input and output may be the same
  // buffers. Blocks longer than the size announced to initialize are processed in pieces.
  // [audio-thread]
  void nextBuffer(const float* const* input, float* const* output, int frames);
};

}  // namespace zorbel
