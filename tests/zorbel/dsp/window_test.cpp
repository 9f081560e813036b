/*
 * Checks window functions: evalWindow for each alignment on a small size, and evalWindowInternal
 * for each type's shape at fixed points. It also compares a Kaiser-Bessel window with a reference
 * computed here, and covers empty sizes, out-of-range indices and unknown alignments.
 */
#include "zorbel/dsp/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using zorbel::evalWindow;
using zorbel::evalWindowInternal;
using zorbel::WindowAlignment;
using zorbel::WindowDesc;
using zorbel::WindowType;

// For N = 4, periodic Hann is 0.5 − 0.5cos(2πi/4), giving 0, 0.5, 1, 0.5. The shifted form gives
// the periodic values one index later. The symmetric form uses N − 1 = 3 as its period, so 0.5 −
// 0.5cos(2π/3) = 0.75.
TEST(Window, HannOfFourSamplesForEachAlignment) {
  struct Case {
    WindowAlignment alignment;
    double values[4];
  };
  const Case cases[] = {
      {WindowAlignment::Periodic, {0.0, 0.5, 1.0, 0.5}},
      {WindowAlignment::PeriodicShifted, {0.5, 1.0, 0.5, 0.0}},
      {WindowAlignment::Symmetric, {0.0, 0.75, 0.75, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.alignment));
    WindowDesc desc{WindowType::Hann, c.alignment, 0.0f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(evalWindow(desc, i, 4), c.values[i], 1e-15) << i;
  }
}

TEST(Window, ShapesAtTheEdgeAndTheCentre) {
  struct Case {
    WindowType type;
    double atZero;
    double atCentre;
  };
  // The final case casts a type value outside those listed and expects 1 at both points, as for
  // the rectangular window.
  const Case cases[] = {
      {WindowType::Rectangular, 1.0, 1.0},
      {WindowType::Triangular, 0.0, 1.0},
      {WindowType::Hann, 0.0, 1.0},
      {WindowType::Hamming, 0.08, 1.0},
      {WindowType::Nuttall, 0.0, 1.0},
      {WindowType::BlackmanNuttall, 0.0003628, 1.0},
      {WindowType::BlackmanHarris, 0.00006, 1.0},
      {WindowType::FlatTop, 0.0, 4.636},
      {static_cast<WindowType>(9), 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    WindowDesc desc{c.type, WindowAlignment::Periodic, 0.0f};
    EXPECT_NEAR(evalWindowInternal(desc, 0, 64), c.atZero, 1e-12);
    EXPECT_NEAR(evalWindowInternal(desc, 32, 64), c.atCentre, 1e-12);
    // Indices 16 and 48 lie equally far from the centre at 32, so comparing them checks that each
    // shape is symmetric about it.
    EXPECT_NEAR(evalWindowInternal(desc, 16, 64), evalWindowInternal(desc, 48, 64), 1e-12) << "symmetric shape";
  }
}

TEST(Window, KaiserBesselSymmetric) {
  WindowDesc desc{WindowType::KaiserBessel, WindowAlignment::Symmetric, 2.4f};
  // 1 / I0(2.4 pi) by its power series
  double i0 = 0.0, term = 1.0;
  // half is z/2 for z = 2.4π, built from the float parameter so it matches what evalWindow sees.
  // The loop adds ((z/2)^k / k!)², and by k = 32 the terms are far below double precision relative
  // to the sum.
  const double half = 0.5 * std::numbers::pi * double(2.4f);
  for (int k = 0; k <= 32; ++k) {
    if (k > 0) term *= half / k;
    i0 += term * term;
  }
  // An odd size puts index 511 exactly at the centre, where the symmetric window must be exactly
  // 1, its normalised peak.
  const int size = 1023;
  EXPECT_NEAR(evalWindow(desc, 0, size), 1.0 / i0, 1e-15);
  EXPECT_NEAR(evalWindow(desc, size - 1, size), 1.0 / i0, 1e-15);
  EXPECT_DOUBLE_EQ(evalWindow(desc, size / 2, size), 1.0);
  EXPECT_NEAR(evalWindow(desc, 100, size), evalWindow(desc, size - 101, size), 1e-14);
  // evalWindowInternal has no range guard, so a negative index is expected to give NaN, whereas
  // evalWindow returns 0 outside the window.
  EXPECT_TRUE(std::isnan(evalWindowInternal(desc, -1, 8))) << "outside 0 .. N";
}

TEST(Window, DegenerateSizesGiveFiniteValues) {
  for (WindowType type : {WindowType::Hann, WindowType::Triangular, WindowType::KaiserBessel}) {
    SCOPED_TRACE(int(type));
    for (WindowAlignment alignment : {WindowAlignment::Periodic, WindowAlignment::PeriodicShifted, WindowAlignment::Symmetric}) {
      WindowDesc desc{type, alignment, 2.4f};
      // Size 0, or an index outside 0..N−1, must give 0 from evalWindow for every type and
      // alignment tested.
      EXPECT_EQ(evalWindow(desc, 0, 0), 0.0) << "empty window";
      EXPECT_EQ(evalWindow(desc, -1, 4), 0.0) << "index before the window";
      EXPECT_EQ(evalWindow(desc, 4, 4), 0.0) << "index after the window";
      EXPECT_TRUE(std::isfinite(evalWindow(desc, 0, 1)));
    }
    // A one-sample symmetric window is expected to be exactly 1 for each of these types.
    EXPECT_EQ(evalWindow(WindowDesc{type, WindowAlignment::Symmetric, 2.4f}, 0, 1), 1.0);
  }
}

TEST(WindowDeathTest, UnknownAlignmentEndsTheProcess) {
  // The cast gives an alignment not among the three tested above, on which evalWindow is expected
  // to end the process.
  WindowDesc desc{WindowType::Hann, static_cast<WindowAlignment>(3), 0.0f};
  EXPECT_DEATH(evalWindow(desc, 0, 4), "");
}

}  // namespace
