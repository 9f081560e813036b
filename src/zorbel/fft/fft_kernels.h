// zorbel.fft internals: the transform kernels behind Rfft, one set per vector width.
//
// Every set performs the same operations on every element, in the same order, without fused
// multiply-adds; only the number of elements per instruction differs. The results are therefore
// the same bits whichever set runs, and the set is chosen once per size from what the processor
// offers (see bestKernels).
#pragma once

#include <cstdint>

namespace zorbel::fftkernels {

// Floats between the four work arrays of a transform (see Rfft::workFloatsFor).
constexpr int kArrayGap = 16;

// What a kernel set needs to know about one real FFT of N = 2^k >= 32 points.
struct RealPlan {
  int points = 0;           // N
  int log2Half = 0;         // log2 of the complex size M = N / 2
  const float* complexTable = nullptr;  // twiddles of the complex FFT of M points
  const float* realCos = nullptr;       // re of e^(-2 pi i k / N) for k = 1 .. N/4 (padded to 4)
  const float* realSin = nullptr;       // im of the same
};

// Vector width of a kernel set.
enum class Width : uint8_t {
  four = 0,   // SSE (the x86-64 baseline)
  eight = 1,  // AVX2
};

// The widest set this processor and operating system run. [any thread]
Width bestWidth();

// Smallest N for which the eight-wide set has passes of its own; smaller sizes use the
// four-wide set whatever was chosen.
constexpr int kMinEightWidePoints = 128;

// work: Rfft::workFloatsFor(N) floats, the four arrays each 64-byte aligned (see Rfft).
// [audio-thread]
void forwardFour(const RealPlan& plan, const float* timeData, float* bins, float* work);
void inverseFour(const RealPlan& plan, const float* bins, float* timeData, int count, float* work);
void forwardEight(const RealPlan& plan, const float* timeData, float* bins, float* work);
void inverseEight(const RealPlan& plan, const float* bins, float* timeData, int count, float* work);

}  // namespace zorbel::fftkernels
