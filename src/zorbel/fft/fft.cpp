/*
 * Wraps the real FFT engine with a 64-byte-aligned work buffer it owns, and builds the phase
 * vocoder's analysis and resynthesis on it. FFTAnalyzer computes its window and gain once in
 * initialize; each sample then goes into a Segmenter, and each completed segment is windowed,
 * scaled and zero-padded into one reused frame before the forward transform, after which the
 * Segmenter shifts the overlap down. ShortTermReconstruction splits one storage block into a fixed
 * pool of segment records that addSegment claims and mixInto adds and moves on.
 */
#include "zorbel/fft/fft.h"

#include <cstdint>
#include <cstring>

#include "zorbel/core/check.h"

namespace zorbel {

namespace {
// Smallest power whose 2^log2 reaches size; exact because initialize passes only powers of two,
// e.g. 1024 gives 10.
int log2Exact(int size) {
  int log2 = 0;
  while ((1 << log2) < size) ++log2;
  return log2;
}
// Clearing the lowest set bit leaves 0 only for a single bit: 8 & 7 = 0, 12 & 11 = 8.
bool isPowerOfTwo(int size) { return size > 0 && (size & (size - 1)) == 0; }
// The work arrays start on cache lines, which the wider kernels rely on for full-speed loads.
constexpr size_t kWorkAlignment = 64;
// 16 floats, room to round the block start up to the next 64-byte boundary.
constexpr size_t kWorkSlack = kWorkAlignment / sizeof(float);
}  // namespace

bool RFFT<float>::initialize(int size, fftkernels::Width width) {
  if (!isPowerOfTwo(size) || size > kMaxSize) {
    release();
    return false;
  }
  const int needed = Rfft::workFloatsFor(size);
  if (needed > workCapacity) {
    // The plain allocator path hands a failure back as null instead of ending the process.
    void* grown = alignedReallocImpl(workBlock, (size_t(needed) + kWorkSlack) * sizeof(float), 1);
    if (grown == nullptr) {
      release();
      return false;
    }
    workBlock = static_cast<float*>(grown);
    workCapacity = needed;
    const uintptr_t address = reinterpret_cast<uintptr_t>(workBlock);
    // Rounds up to a multiple of 64, e.g. 4100 + 63 = 4163, masked to 4160.
    work = reinterpret_cast<float*>((address + kWorkAlignment - 1) & ~uintptr_t(kWorkAlignment - 1));
  }
  engine.initialize(log2Exact(size), width);
  n = size;
  return true;
}

void RFFT<float>::release() {
  engine.release();
  freeAligned(workBlock, 1);
  workBlock = nullptr;
  work = nullptr;
  workCapacity = 0;
  n = 0;
}

void RFFT<float>::forwardTransform(const float* timeData, Complex* outputBins) {
  if (n == 0) return;
  // std::complex<float> is laid out as two floats, real then imaginary, so the bins are N + 2
  // interleaved floats.
  engine.forward(timeData, reinterpret_cast<float*>(outputBins), work);
}

void RFFT<float>::reverseTransform(const Complex* inputBins, float* timeData, int timeLength) {
  if (n == 0) return;
  engine.inverse(reinterpret_cast<const float*>(inputBins), timeData, timeLength, work);
}

void Segmenter::initialize(int segmentLength, int analysisPeriod) {
  length = segmentLength > 0 ? segmentLength : 0;
  period = analysisPeriod < 1 ? 1 : analysisPeriod;
  // A period longer than the segment is cut to it, so advance keeps nothing and every segment is
  // all new samples.
  if (period > length && length > 0) period = length;
  buffer.clearKeepingCapacity();
  buffer.resize(size_t(length));
  fill = 0;
}

void Segmenter::advance() {
  const int keep = length - period;
  // For length 1024 and period 256 the last 768 samples move to the front and 256 more pushes
  // complete the next segment; the ranges overlap, hence memmove.
  if (keep > 0) std::memmove(buffer.data, buffer.data + period, size_t(keep) * sizeof(float));
  fill = keep;
}

bool FFTAnalyzer::initialize(int windowSize, int fftSize, int analysisPeriod, WindowDesc desc,
                             bool zeroPhase) {
  const bool valid = windowSize >= 1 && windowSize <= fftSize && fft.initialize(fftSize);
  if (!valid) {
    // windowLength 0 makes feed and processSegment return at once, and a segmenter of length 0
    // never completes a segment.
    fft.release();
    segmenter.initialize(0, 1);
    window.clearKeepingCapacity();
    input.clearKeepingCapacity();
    windowLength = 0;
    transformSize = 0;
    gain = 0.0f;
    return false;
  }
  zeroPhaseWindowing = zeroPhase;
  transformSize = fftSize;
  windowLength = windowSize;
  window.clearKeepingCapacity();
  window.resize(size_t(windowSize));
  double sum = 0.0;
  for (int i = 0; i < windowSize; ++i) {
    window[size_t(i)] = float(evalWindow(desc, i, windowSize));
    sum += window[size_t(i)];
  }
  const int period = analysisPeriod == 0 ? 1 : analysisPeriod;
  const float overlap = float(period) / float(windowSize);
  // A periodic Hann window of 1024 sums to 512; with period 256 and fftSize 2048 this is 0.25 x 4
  // = 1.
  gain = sum != 0.0 ? float(double(overlap) * (double(fftSize) / sum)) : 0.0f;
  segmenter.initialize(windowSize, period);
  input.clearKeepingCapacity();
  input.resize(size_t(fftSize));
  paddingZeroed = false;
  return true;
}

bool FFTAnalyzer::feed(float sample, Complex* bins) {
  if (windowLength == 0) return false;
  if (!segmenter.push(sample)) return false;
  processSegment(segmenter.buffer.data, bins);
  // Only after the transform, which reads the segment where it lies in the buffer.
  segmenter.advance();
  return true;
}

void FFTAnalyzer::processSegment(const float* segment, Complex* bins) {
  if (windowLength == 0) return;
  const int n = windowLength;
  const float* w = window.data;
  float* in = input.data;
  const float s = gain;
  // The padding is written only here and the transform leaves its input alone: once zeroed, it
  // stays zero.
  const bool pad = !paddingZeroed;
  paddingZeroed = true;
  if (zeroPhaseWindowing) {
    // For n = 5, h = 2: segment[2..4] fill in[0..2] and segment[0..1] fill the last two entries.
    const int h = (n - 1) / 2;
    for (int j = 0; j < n - h; ++j) in[j] = segment[h + j] * w[h + j] * s;
    if (pad) {
      for (int j = n - h; j < transformSize - h; ++j) in[j] = 0.0f;
    }
    for (int j = 0; j < h; ++j) in[transformSize - h + j] = segment[j] * w[j] * s;
  } else {
    for (int j = 0; j < n; ++j) in[j] = segment[j] * w[j] * s;
    if (pad) {
      for (int j = n; j < transformSize; ++j) in[j] = 0.0f;
    }
  }
  fft.forwardTransform(in, bins);
}

void ShortTermReconstruction::initialize(int maxSimultaneousSegments, int maxSegmentLength) {
  numSegments = maxSimultaneousSegments > 0 ? maxSimultaneousSegments : 0;
  maxLength = maxSegmentLength > 0 ? maxSegmentLength : 0;
  segments.clearKeepingCapacity();
  segments.resize(size_t(numSegments));
  storage.clearKeepingCapacity();
  // checkedArrayBytes is the overflow-checked product of the two counts.
  storage.resize(checkedArrayBytes(size_t(numSegments), size_t(maxLength)));
  for (int i = 0; i < numSegments; ++i) {
    // Each record points at its own slice i x maxLength of storage, so storage is sized before the
    // pointers are taken.
    segments[size_t(i)] = SegmentDesc{0, 0, storage.data + size_t(i) * size_t(maxLength)};
  }
}

void ShortTermReconstruction::clear() {
  for (SegmentDesc& segment : segments) {
    segment.position = 0;
    segment.length = 0;
  }
}

void ShortTermReconstruction::addSegment(const float* samples, int length, int startOffset) {
  if (length > maxLength) length = maxLength;
  if (length < 0) length = 0;
  for (SegmentDesc& segment : segments) {
    if (segment.position < segment.length) continue;
    // startOffset 100 gives position -100: with frames 256, mixInto adds src[0] onwards from
    // output[100], then position becomes 156.
    segment.position = -startOffset;
    segment.length = length;
    if (length > 0) std::memcpy(segment.data, samples, size_t(length) * sizeof(float));
    return;
  }
  ZB_CHECK(false && "overlap-add segment pool is full");
}

void ShortTermReconstruction::mixInto(float* output, int frames) {
  for (SegmentDesc& segment : segments) {
    if (segment.position >= segment.length) continue;
    int begin = segment.position < 0 ? -segment.position : 0;
    int end = segment.length - segment.position;
    if (end > frames) end = frames;
    const float* src = segment.data;
    const int offset = segment.position;
    for (int i = begin; i < end; ++i) output[i] += src[offset + i];
    // Advances even a segment that ends inside this block, which then counts as free.
    segment.position += frames;
  }
}

int ShortTermReconstruction::activeSegments() const {
  int active = 0;
  for (const SegmentDesc& segment : segments) active += segment.position < segment.length ? 1 : 0;
  return active;
}

}  // namespace zorbel
