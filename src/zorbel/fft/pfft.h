// zorbel.fft.pfft: real FFT of N = 2^k points through one complex FFT of N/2 points.
//
// The even samples become the real parts and the odd samples the imaginary parts of
// z[n] = x[2n] + i x[2n+1]; with Z its DFT of M = N/2 points and w = e^(-2 pi i / N),
//     X[k] = (Z[k] + conj Z[M-k]) / 2 - (i/2) w^k (Z[k] - conj Z[M-k]),   1 <= k < M,
//     X[0] = Re Z[0] + Im Z[0],   X[M] = Re Z[0] - Im Z[0].
// The pass computes the pair k, M-k together: with E and O the two halves above and T = w^k O,
// X[k] = E + T and X[M-k] = conj(E - T). The inverse runs the same pass backwards, then the
// complex FFT with real and imaginary arrays exchanged (which is the inverse DFT).
#pragma once

#include "zorbel/fft/fft_impl.h"
#include "zorbel/fft/fft_kernels.h"

namespace zorbel {

class Rfft {
 public:
  Rfft() = default;
  Rfft(const Rfft&) = delete;
  Rfft& operator=(const Rfft&) = delete;
  ~Rfft() { release(); }

  // Tables for N = 2^log2Size points (0 <= log2Size <= 26). A failed table allocation ends the
  // process. width: the widest kernel set the transforms may use (all give the same bits).
  // may allocate
  void initialize(int log2Size, fftkernels::Width width = fftkernels::bestWidth());
  void release();
  int size() const { return points; }

  // Floats of scratch memory the transforms need (64-byte aligned): four arrays of N/2 floats,
  // each one cache line further from a multiple of 4 KiB than the one before. Without the gaps the
  // strided passes of large sizes would send all their streams to the same cache sets.
  static int workFloatsFor(int size) { return size < 2 ? 0 : 2 * size + 3 * kArrayGap; }
  int workFloats() const { return workFloatsFor(points); }
  static constexpr int kArrayGap = fftkernels::kArrayGap;

  // bins: N/2 + 1 interleaved complex floats, bins 0 and N/2 with imaginary part 0; unscaled.
  // [audio-thread]
  void forward(const float* timeData, float* bins, float* work) const;
  // timeData[n] = (1/N) sum of X[k] e^(2 pi i k n / N) over all N bins (the upper ones the
  // conjugates of the given ones), for n < count (count clamped to 0..N). The imaginary parts of
  // bins 0 and N/2 are ignored. [audio-thread]
  void inverse(const float* bins, float* timeData, int count, float* work) const;

 private:
  int points = 0;
  int log2Points = 0;
  int log2Half = 0;
  FFT complexFFT;
  float* realTwiddles = nullptr;  // re of w^k for k = 1 .. N/4, then im (each padded to 4)
  int twiddleStride = 0;
  fftkernels::RealPlan plan;  // for N >= 32
  bool eightWide = false;
};

}  // namespace zorbel
