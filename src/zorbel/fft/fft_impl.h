// zorbel.fft.fft_impl: complex FFT of a power-of-two size on split real and imaginary arrays.
//
// Self-sorting (Stockham) radix-4 decimation in frequency, four floats per step: every pass reads
// one pair of arrays and writes the other, so the result comes out in natural order without a
// bit-reversal pass. The first pass works across four butterflies and transposes its results;
// every later pass has a stride of at least four and runs straight along the arrays. An odd
// power of two ends with one radix-2 pass. Sizes below 16 use a direct DFT.
//
// Twiddles are computed once in double precision and stored as float.
#pragma once

#include <cstdint>

namespace zorbel {

// One complex sequence stored as two float arrays.
struct SplitComplex {
  float* re;
  float* im;
};

class FFT {
 public:
  FFT() = default;
  FFT(const FFT&) = delete;
  FFT& operator=(const FFT&) = delete;
  ~FFT() { release(); }

  // Builds the twiddle tables for 2^log2Size points (0 <= log2Size <= 26). may allocate
  void initialize(int log2Size);
  void release();

  int size() const { return points; }
  // The twiddle table (layout in fft_impl.cpp), for the real-transform kernels.
  const float* twiddles() const { return table; }

  // DFT with the negative exponent, unscaled, of data (size() points, natural order).
  // scratch: two more arrays of size() floats. All four arrays 16-byte aligned when size() >= 16.
  // Returns the pair that holds the result (data or scratch); the other is clobbered.
  // [audio-thread]
  SplitComplex transform(SplitComplex data, SplitComplex scratch) const;

 private:
  int points = 0;
  int log2Points = 0;
  float* table = nullptr;  // 64-byte aligned, owned
  int64_t tableFloats = 0;
};

}  // namespace zorbel
