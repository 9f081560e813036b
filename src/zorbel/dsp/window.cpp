/*
 * Evaluates analysis windows one value at a time: evalWindowInternal computes a shape at i on a
 * period N, and evalWindow chooses N and the index shift from the alignment before calling it.
 */
#include "zorbel/dsp/window.h"

#include <cmath>
#include <numbers>

#include "zorbel/core/check.h"

namespace zorbel {

namespace {

// Modified Bessel function of the first kind, order 0: sum of ((y/2)^k / k!)^2 for k = 0 .. 32.
// The same 33 terms for numerator and denominator keep the window's peak at exactly 1.
double besselI0(double y) {
  double term = 1.0;
  double sum = 1.0;
  const double half = 0.5 * y;
  for (int k = 1; k <= 32; ++k) {
    term *= half / k;
    sum += term * term;
  }
  return sum;
}

}  // namespace

double evalWindowInternal(const WindowDesc& desc, int index, int period) {
  const long double i = index;
  const long double n = period;
  // x runs from 0 at i = 0 to 2 pi at i = n, so every cosine shape ends its period at the value it
  // started with.
  const long double x = 2.0L * 3.14159265358979323846264338327950288L * i / n;
  switch (desc.type) {
    case WindowType::Rectangular:
      return 1.0;
    case WindowType::Triangular:
      // Peaks at 1 at i = n/2 and falls to 0 at both ends; for n = 8, i = 2 gives 1 - 2/4 = 0.5.
      return double(1.0L - std::fabs(i - n / 2) / (n / 2));
    case WindowType::Hann:
      return double(0.5L - 0.5L * std::cos(x));
    case WindowType::Hamming:
      return double(0.54L - 0.46L * std::cos(x));
    case WindowType::Nuttall:
      return double(0.355768L - 0.487396L * std::cos(x) + 0.144232L * std::cos(2 * x) - 0.012604L * std::cos(3 * x));
    case WindowType::BlackmanNuttall:
      return double(0.3635819L - 0.4891775L * std::cos(x) + 0.1365995L * std::cos(2 * x) -
                    0.0106411L * std::cos(3 * x));
    case WindowType::BlackmanHarris:
      return double(0.35875L - 0.48829L * std::cos(x) + 0.14128L * std::cos(2 * x) - 0.01168L * std::cos(3 * x));
    case WindowType::FlatTop:
      return double(1.0L - 1.93L * std::cos(x) + 1.29L * std::cos(2 * x) - 0.388L * std::cos(3 * x) +
                    0.028L * std::cos(4 * x));
    case WindowType::KaiserBessel: {
      const double a = std::numbers::pi * double(desc.param);
      // u maps i = 0 .. N onto -1 .. 1, so the centre gives r = 1 and the value 1, and each end
      // gives 1 / besselI0(a).
      const double u = 2.0 * double(index) / double(period) - 1.0;
      const double r = std::sqrt(1.0 - u * u);  // NaN outside 0 .. N
      return besselI0(a * r) / besselI0(a);
    }
  }
  return 1.0;
}

double evalWindow(const WindowDesc& desc, int index, int size) {
  if (size <= 0 || index < 0 || index >= size) return 0.0;
  switch (desc.alignment) {
    case WindowAlignment::Periodic:
      return evalWindowInternal(desc, index, size);
    case WindowAlignment::PeriodicShifted:
      // The last index reads w(N), the same value as w(0) for the cosine shapes.
      return evalWindowInternal(desc, index + 1, size);
    case WindowAlignment::Symmetric:
      // N = size - 1 would be 0 here, and the shapes divide by it.
      if (size == 1) return 1.0;
      return evalWindowInternal(desc, index, size - 1);
  }
  ZB_CHECK(false && "unknown window alignment");
  return 0.0;
}

}  // namespace zorbel
