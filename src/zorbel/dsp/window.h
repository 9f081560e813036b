// zorbel.dsp.window: spectral-analysis windows, one value at a time, in double precision.
// Pure functions without state. [any thread]
#pragma once

#include <cstdint>

namespace zorbel {

enum class WindowType : int32_t {
  Rectangular = 0,
  Triangular = 1,  // Bartlett
  Hann = 2,
  Hamming = 3,
  Nuttall = 4,
  BlackmanNuttall = 5,
  BlackmanHarris = 6,
  FlatTop = 7,
  KaiserBessel = 8,  // param = alpha; the shape uses pi x alpha
};

// How a window of `size` samples sits on the period-N shape w(i), i = 0 .. N:
//  Periodic: w(index) with N = size; the zero (where the shape has one) at index 0.
//  PeriodicShifted: w(index + 1) with N = size; the zero at the last index.
//  Symmetric: w(index) with N = size - 1; equal end values.
enum class WindowAlignment : int32_t {
  Periodic = 0,
  PeriodicShifted = 1,
  Symmetric = 2,
};

struct WindowDesc {
  WindowType type = WindowType::Rectangular;
  WindowAlignment alignment = WindowAlignment::Periodic;
  float param = 0.0f;  // Kaiser-Bessel only
};

// The window value at index (0 <= index < size). An alignment outside the three above ends the
// process. A window of no samples (size <= 0) or an index outside 0 .. size - 1 gives 0; the
// symmetric window of one sample is 1 (its own centre).
double evalWindow(const WindowDesc& desc, int index, int size);

// The shape alone at i (0 .. period) for the period N. Type values above 8 are rectangular. The
// Kaiser-Bessel shape is NaN outside 0 .. N.
double evalWindowInternal(const WindowDesc& desc, int index, int period);

}  // namespace zorbel
