// The drawing primitives: coverage and blend values at the edges that matter, clipping in
// guarded buffers, alphas above 1 and non-finite input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "support/guardedimage.h"
#include "zorbel/graphics/draw.h"

namespace {

using namespace zorbel;
using zbtest::GuardedImage;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr RGBA kWhite{255, 255, 255, 255};

// Compares only the w × h pixels, byte by byte, so whatever surrounds them in the guarded buffer
// does not count.
template <class T>
bool sameImage(GuardedImage<T>& a, GuardedImage<T>& b, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (std::memcmp(&a.at(x, y), &b.at(x, y), sizeof(T)) != 0) return false;
  return true;
}

uint16_t value(GuardedImage<L16>& image, int x, int y) { return image.at(x, y).l; }

// A weight of 0 keeps the first pixel, and for L16 a weight of 65535 gives the second. The RGBA
// weight therefore runs over 0–255: for example, 100 + 100·128 / 255 ≈ 150.2 gives 150.
TEST(DrawPrimitives, BlendRules) {
  EXPECT_EQ(blendPixel(RGBA{0, 0, 0, 0}, kWhite, 128), (RGBA{128, 128, 128, 128}));
  EXPECT_EQ(blendPixel(RGBA{100, 100, 100, 100}, RGBA{200, 200, 200, 200}, 128), (RGBA{150, 150, 150, 150}));
  EXPECT_EQ(blendPixel(RGBA{1, 2, 3, 4}, RGBA{9, 9, 9, 9}, 0), (RGBA{1, 2, 3, 4}));
  // The largest L16 product, 65535 * 65535, needs unsigned 32-bit arithmetic.
  EXPECT_EQ(blendPixel(L16{0}, L16{65535}, 65535).l, 65535);
  EXPECT_EQ(blendPixel(L16{65535}, L16{0}, 0).l, 65535);
  EXPECT_EQ(blendPixel(L16{0}, L16{65535}, 32896).l, 32896);
}

template <class T>
void expectIntegerRectangleFilledExactly(T color) {
  GuardedImage<T> image(32, 32);
  const T untouched{};
  aaFillRectFloat(image.ref(), 10.0f, 10.0f, 20.0f, 20.0f, color, 1.0f);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
      ASSERT_EQ(std::memcmp(&image.at(x, y), inside ? &color : &untouched, sizeof(T)), 0) << x << "," << y;
    }
}

TEST(DrawPrimitives, AaFillRectFloatOnWholePixelsFillsExactlyThem) {
  expectIntegerRectangleFilledExactly(RGBA{10, 20, 30, 255});
  expectIntegerRectangleFilledExactly(L16{40000});
}

TEST(DrawPrimitives, AaFillRectFloatBlendsFractionalEdges) {
  GuardedImage<RGBA> image(32, 32);
  // minX at 10.5 covers half of column 10, so that column blends white at half weight even on row
  // 10, whose top edge is whole.
  aaFillRectFloat(image.ref(), 10.5f, 10.0f, 20.0f, 20.0f, kWhite, 1.0f);
  EXPECT_EQ(image.at(10, 12), (RGBA{128, 128, 128, 128}));  // 0.5 * 255 + 0.5 = 128
  EXPECT_EQ(image.at(10, 10), (RGBA{128, 128, 128, 128}));
  EXPECT_EQ(image.at(11, 12), kWhite);
  EXPECT_EQ(image.at(9, 12), (RGBA{0, 0, 0, 0}));

  // Corners in any order; quarter coverage at a corner: 0.25 * 0.5 -> trunc(31.875 + 0.5) = 32.
  GuardedImage<L16> depth(16, 16);
  // The corners are swapped, so the rectangle spans 2–8.5 across and 2–8.25 down; pixel (8, 8) is
  // covered half across and a quarter down.
  aaFillRectFloat(depth.ref(), 8.5f, 8.25f, 2.0f, 2.0f, L16{65535}, 0.5f);
  EXPECT_EQ(value(depth, 8, 8), uint16_t(std::trunc(0.5f * 0.25f * 0.5f * 65535.0f + 0.5f)));
  EXPECT_EQ(value(depth, 4, 4), 32768);  // interior at alpha 0.5
  EXPECT_EQ(value(depth, 8, 4), 16384);  // right column: coverage 0.5 * 0.5
  // Row 9 lies wholly below 8.25 and stays 0.
  EXPECT_EQ(value(depth, 4, 9), 0);
}

TEST(DrawPrimitives, FillRectAndAaFillRect) {
  GuardedImage<L16> image(12, 12);
  // The reversed corners (6, 8) and (3, 4) give columns 3–5 and rows 4–7, that is 3 × 4 = 12
  // pixels, all at the exact value.
  aaFillRect(image.ref(), 6, 8, 3, 4, L16{777});  // corners given reversed
  int written = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      if (value(image, x, y) != 0) {
        ++written;
        EXPECT_TRUE(x >= 3 && x <= 5 && y >= 4 && y <= 7) << x << "," << y;
      }
  EXPECT_EQ(written, 12);
  EXPECT_EQ(value(image, 3, 4), 777);

  // fillRectFloat blends by alpha over what is already there. Alpha 0.5 takes 0 halfway to 32768,
  // alpha 0 leaves it, and alpha 1 replaces it.
  fillRectFloat(image.ref(), 0, 0, 2, 2, L16{65535}, 0.5f);
  EXPECT_EQ(value(image, 1, 1), 32768);
  fillRectFloat(image.ref(), 0, 0, 2, 2, L16{1}, 0.0f);
  EXPECT_EQ(value(image, 1, 1), 32768);
  fillRectFloat(image.ref(), 0, 0, 2, 2, L16{1234}, 1.0f);
  EXPECT_EQ(value(image, 0, 0), 1234);
}

TEST(DrawPrimitives, SoftDiscFallsOffBetweenTheRadii) {
  struct Case {
    const char* name;
    std::function<void(const ImageRef<L16>&)> draw;
    float curvature;
  };
  // Both curvatures use radii 4 and 8. Inside 4 the value is full; between the radii it falls as 1
  // − s^curvature, with s = (d² − 16) / (64 − 16) taken on squared distances.
  const std::vector<Case> cases = {
      {"curvature 1.0", [](const ImageRef<L16>& i) { aaSoftDisc<1.0f>(i, 16.0f, 16.0f, 4.0f, 8.0f, L16{65535}, 1.0f); }, 1.0f},
      {"curvature 1.2", [](const ImageRef<L16>& i) { aaSoftDisc<1.2f>(i, 16.0f, 16.0f, 4.0f, 8.0f, L16{65535}, 1.0f); }, 1.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedImage<L16> image(32, 32);
    c.draw(image.ref());
    EXPECT_EQ(value(image, 16, 16), 65535);
    EXPECT_EQ(value(image, 19, 16), 65535);  // d^2 = 9 < 16
    // d^2 = 36: s = 20 / 48.
    const double expected = std::trunc((1.0 - std::pow(20.0 / 48.0, double(c.curvature))) * 65535.0 + 0.5);
    EXPECT_NEAR(value(image, 22, 16), expected, 1.0);
    EXPECT_EQ(value(image, 24, 16), 0);  // d = r2
    // (16, 8) is also 8 from the centre, straight up, so the falloff reaches 0 there too.
    EXPECT_EQ(value(image, 16, 8), 0);
  }

  GuardedImage<L16> equalRadii(32, 32);
  // Equal radii leave no falloff band: the result is a hard disc in which pixels with d² < 25 get
  // the full value and the rim and outside stay 0.
  aaSoftDisc<1.0f>(equalRadii.ref(), 16.0f, 16.0f, 5.0f, 5.0f, L16{1000}, 1.0f);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const int d2 = (x - 16) * (x - 16) + (y - 16) * (y - 16);
      ASSERT_EQ(value(equalRadii, x, y), d2 < 25 ? 1000 : 0) << x << "," << y;
    }

  GuardedImage<L16> untouched(32, 32), reference(32, 32);
  untouched.fill(L16{321});
  reference.fill(L16{321});
  // Alpha 0 must leave the pre-filled image identical, without even a rounding change.
  aaSoftDisc<1.2f>(untouched.ref(), 16.0f, 16.0f, 4.0f, 8.0f, L16{65535}, 0.0f);
  EXPECT_TRUE(sameImage(untouched, reference, 32, 32));
}

TEST(DrawPrimitives, SectorPaintsTheHalfRingBetweenItsAngles) {
  struct Case {
    const char* name;
    float a0, a1;
    bool right, left;
  };
  const std::vector<Case> cases = {
      {"-pi/2 to pi/2: the right half", -kPi / 2, kPi / 2, true, false},
      {"pi/2 to -pi/2 wraps: the left half", kPi / 2, -kPi / 2, false, true},
      {"equal angles: nothing", 1.0f, 1.0f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedImage<RGBA> image(64, 64);
    // A ring between radii 10 and 20 from a0 to a1; every painted pixel must lie at a distance in
    // [10, 20). −π/2 to π/2 passes through angle 0 on the right, while π/2 to −π/2 wraps through π
    // on the left.
    aaFillSector(image.ref(), 32.0f, 32.0f, 10.0f, 20.0f, c.a0, c.a1, kWhite);
    int rightPainted = 0, leftPainted = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        if (image.at(x, y).a == 0) continue;
        const float d = std::hypot(float(x) - 32.0f, float(y) - 32.0f);
        EXPECT_TRUE(d >= 10.0f && d < 20.0f) << x << "," << y;
        (x > 32 ? rightPainted : leftPainted)++;
      }
    EXPECT_EQ(rightPainted > 0, c.right);
    EXPECT_EQ(leftPainted > 0, c.left);
    // In the middle of the ring, on its axis.
    if (c.right) {
      EXPECT_EQ(image.at(47, 32), kWhite);
    }
    if (c.left) {
      EXPECT_EQ(image.at(17, 32), kWhite);
    }
  }
}

TEST(DrawPrimitives, SectorsOfOneRingDrawnTogetherEqualSectorsDrawnInTurn) {
  // Random rings on a textured image, three sectors each (a knob's trail: unlit, lit, unlit),
  // angles that wrap, run below -pi, coincide or are not finite.
  std::mt19937 rng(5);
  // The fixed seed 5 makes the 200 rounds repeat exactly. Centres from −10 to 74 often fall
  // outside the 64 × 64 image, and r2 always exceeds r1 by at least 0.5.
  std::uniform_real_distribution<float> angle(-7.0f, 7.0f), place(-10.0f, 74.0f), radius(0.0f, 30.0f);
  const float special[] = {0.0f, -3.5f, std::numeric_limits<float>::quiet_NaN(), 3.14159274f};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const float cx = place(rng), cy = place(rng), r1 = radius(rng), r2 = r1 + radius(rng) / 2.0f + 0.5f;
    float a[4];
    // About one angle in five comes from the special list, which includes NaN, so neighbouring
    // sectors may share an angle that is zero, repeated or not finite.
    for (float& v : a) v = rng() % 5 == 0 ? special[rng() % 4] : angle(rng);
    const RingSector<RGBA> sectors[3] = {{a[0], a[1], RGBA{200, 10, 30, 120}},
                                         {a[1], a[2], RGBA{20, 250, 90, 255}},
                                         {a[2], a[3], RGBA{90, 60, 10, 40}}};
    GuardedImage<RGBA> together(64, 64), inTurn(64, 64);
    // A textured base of differing pixels, so that a different blend order or a pixel painted
    // twice would show in the comparison.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) together.at(x, y) = inTurn.at(x, y) = RGBA{uint8_t(4 * x), uint8_t(4 * y), 77, 200};
    aaFillSectors(together.ref(), cx, cy, r1, r2, std::span<const RingSector<RGBA>>(sectors));
    for (const RingSector<RGBA>& s : sectors) aaFillSector(inTurn.ref(), cx, cy, r1, r2, s.a0, s.a1, s.color);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_EQ(together.at(x, y), inTurn.at(x, y)) << x << "," << y;
  }
}

TEST(DrawPrimitives, SlopesRunFromTheFirstValueTowardsTheSecond) {
  GuardedImage<L16> image(10, 10);
  // Row y of a 10-row box gets t = y / 10. Row 5 gives 0.5·65535 + 0.5 → 32768, and row 9 gives
  // 0.9·65535 + 0.5 → 58982.
  verticalSlope(image.ref(), Box{0, 0, 10, 10}, L16{0}, L16{65535});
  EXPECT_EQ(value(image, 3, 0), 0);
  EXPECT_EQ(value(image, 3, 5), 32768);
  EXPECT_EQ(value(image, 3, 9), 58982);  // t = 0.9

  // The corners are reversed again; columns fall from 65535, so column 9 mirrors the vertical
  // slope's row 9.
  horizontalSlope(image.ref(), Box{10, 0, 0, 10}, L16{65535}, L16{0});  // corners in any order
  EXPECT_EQ(value(image, 0, 4), 65535);
  EXPECT_EQ(value(image, 9, 4), 65535 - 58982);

  // The gradient belongs to the whole rectangle, not to its clipped part.
  GuardedImage<L16> clipped(4, 4);
  // Row 0 of the 4-row image is row 10 of the 20-row box from −10 to 10, so t = 0.5 there.
  verticalSlope(clipped.ref(), Box{0, -10, 4, 10}, L16{0}, L16{65535});
  EXPECT_EQ(value(clipped, 0, 0), 32768);
  EXPECT_EQ(value(clipped, 0, 3), 42598);  // t = 13 / 20
}

TEST(DrawPrimitives, AlphaAboveOnePaintsFully) {
  GuardedImage<RGBA> color(8, 8);
  // Alpha 1.01 acts as 1. Both the interior and the whole-pixel edge at (1, 1) take the colour
  // exactly, and fillRectFloat at alpha 3 and the disc centre inside its inner radius do the same.
  aaFillRectFloat(color.ref(), 1.0f, 1.0f, 6.0f, 6.0f, RGBA{200, 100, 50, 255}, 1.01f);
  EXPECT_EQ(color.at(3, 3), (RGBA{200, 100, 50, 255}));
  EXPECT_EQ(color.at(1, 1), (RGBA{200, 100, 50, 255}));
  GuardedImage<L16> depth(8, 8);
  aaFillRectFloat(depth.ref(), 1.0f, 1.0f, 6.0f, 6.0f, L16{5000}, 1.01f);
  EXPECT_EQ(value(depth, 3, 3), 5000);
  fillRectFloat(depth.ref(), 0, 0, 8, 8, L16{6000}, 3.0f);
  EXPECT_EQ(value(depth, 7, 7), 6000);
  aaSoftDisc<1.0f>(depth.ref(), 4.0f, 4.0f, 2.0f, 3.0f, L16{7000}, 1.01f);
  EXPECT_EQ(value(depth, 4, 4), 7000);
}

// Every routine with a given target and a placement; the placement moves the shape around a
// 7 x 5 image.
struct Routine {
  const char* name;
  // Draws into either the colour or the depth image with the shape placed around (x, y); each
  // routine uses only one of the two targets.
  std::function<void(const ImageRef<RGBA>&, const ImageRef<L16>&, float x, float y)> draw;
};

// The routines cover rectangles given in both corner orders, integer rectangles 6 pixels across,
// discs of radii 1.5 to 4, a sector from −3 to 2.5 radians and both slopes. Each is sized to cross
// the 7 × 5 image's edges from some placements.
std::vector<Routine> routines() {
  return {
      {"aaFillRectFloat RGBA",
       [](const ImageRef<RGBA>& c, const ImageRef<L16>&, float x, float y) {
         aaFillRectFloat(c, x - 2.3f, y - 1.6f, x + 2.7f, y + 3.2f, kWhite, 0.8f);
       }},
      {"aaFillRectFloat L16",
       [](const ImageRef<RGBA>&, const ImageRef<L16>& d, float x, float y) {
         aaFillRectFloat(d, x + 2.7f, y + 3.2f, x - 2.3f, y - 1.6f, L16{60000}, 1.0f);
       }},
      {"fillRectFloat",
       [](const ImageRef<RGBA>&, const ImageRef<L16>& d, float x, float y) {
         fillRectFloat(d, int(x) - 3, int(y) - 3, int(x) + 3, int(y) + 3, L16{60000}, 0.7f);
       }},
      {"aaFillRect",
       [](const ImageRef<RGBA>&, const ImageRef<L16>& d, float x, float y) {
         aaFillRect(d, int(x) - 3, int(y) - 3, int(x) + 3, int(y) + 3, L16{60000});
       }},
      {"aaSoftDisc 1.0",
       [](const ImageRef<RGBA>&, const ImageRef<L16>& d, float x, float y) {
         aaSoftDisc<1.0f>(d, x, y, 1.5f, 4.0f, L16{60000}, 1.0f);
       }},
      {"aaSoftDisc 1.2",
       [](const ImageRef<RGBA>&, const ImageRef<L16>& d, float x, float y) {
         aaSoftDisc<1.2f>(d, x, y, 1.5f, 4.0f, L16{60000}, 1.0f);
       }},
      {"aaFillSector",
       [](const ImageRef<RGBA>& c, const ImageRef<L16>&, float x, float y) {
         aaFillSector(c, x, y, 0.5f, 4.5f, -3.0f, 2.5f, kWhite);
       }},
      {"verticalSlope",
       [](const ImageRef<RGBA>&, const ImageRef<L16>& d, float x, float y) {
         verticalSlope(d, Box{int(x) - 3, int(y) - 3, int(x) + 3, int(y) + 3}, L16{0}, L16{60000});
       }},
      {"horizontalSlope",
       [](const ImageRef<RGBA>&, const ImageRef<L16>& d, float x, float y) {
         horizontalSlope(d, Box{int(x) + 3, int(y) + 3, int(x) - 3, int(y) - 3}, L16{60000}, L16{0});
       }},
  };
}

TEST(DrawPrimitives, EveryRoutineClipsToItsImage) {
  // Every pairing of these x and y values, from 6 pixels before the image to well past its far
  // edges, including half-pixel offsets.
  const float positions[] = {-6.0f, -2.5f, 0.0f, 0.5f, 3.0f, 6.0f, 6.5f, 8.0f, 12.0f};
  for (const Routine& routine : routines()) {
    SCOPED_TRACE(routine.name);
    int touchedPlacements = 0;
    for (float x : positions)
      for (float y : positions) {
        GuardedImage<RGBA> color(7, 5, 3);
        GuardedImage<L16> depth(7, 5, 2);
        routine.draw(color.ref(), depth.ref(), x, y);
        ASSERT_TRUE(color.canariesIntact() && depth.canariesIntact()) << "at " << x << "," << y;
        GuardedImage<RGBA> blankColor(7, 5);
        GuardedImage<L16> blankDepth(7, 5);
        // A placement counts as touching when either image differs from a blank one. At least one
        // must, so a routine that never draws cannot pass the clipping check.
        if (!sameImage(color, blankColor, 7, 5) || !sameImage(depth, blankDepth, 7, 5)) ++touchedPlacements;
      }
    EXPECT_GT(touchedPlacements, 0);
  }
}

TEST(DrawPrimitives, NonFiniteInputDrawsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(const ImageRef<RGBA>&, const ImageRef<L16>&)> draw;
  };
  // Each case makes one coordinate, radius or alpha NaN or infinite, and both images must stay
  // equal to fresh blank ones.
  const std::vector<Case> cases = {
      {"rectangle with a NaN corner", [&](auto& c, auto&) { aaFillRectFloat(c, nan, 1.0f, 5.0f, 4.0f, kWhite, 1.0f); }},
      {"depth rectangle to infinity", [&](auto&, auto& d) { aaFillRectFloat(d, 1.0f, 1.0f, inf, 4.0f, L16{9}, 1.0f); }},
      {"rectangle with a NaN alpha", [&](auto& c, auto&) { aaFillRectFloat(c, 1.0f, 1.0f, 5.0f, 4.0f, kWhite, nan); }},
      {"fill with a NaN alpha", [&](auto&, auto& d) { fillRectFloat(d, 0, 0, 5, 4, L16{9}, nan); }},
      {"disc with a NaN centre", [&](auto&, auto& d) { aaSoftDisc<1.0f>(d, nan, 2.0f, 1.0f, 3.0f, L16{9}, 1.0f); }},
      {"disc with an infinite radius", [&](auto&, auto& d) { aaSoftDisc<1.2f>(d, 2.0f, 2.0f, 1.0f, inf, L16{9}, 1.0f); }},
      {"sector with a NaN angle", [&](auto& c, auto&) { aaFillSector(c, 3.0f, 2.0f, 0.0f, 3.0f, 0.0f, nan, kWhite); }},
      {"sector with an infinite radius", [&](auto& c, auto&) { aaFillSector(c, 3.0f, 2.0f, 0.0f, -inf, 0.0f, 1.0f, kWhite); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedImage<RGBA> color(7, 5), blankColor(7, 5);
    GuardedImage<L16> depth(7, 5), blankDepth(7, 5);
    c.draw(color.ref(), depth.ref());
    EXPECT_TRUE(sameImage(color, blankColor, 7, 5) && sameImage(depth, blankDepth, 7, 5));
  }
  // Huge but finite coordinates still draw what falls in the image.
  GuardedImage<RGBA> color(7, 5);
  // Corners at ±1e30 are finite and cover the whole image, so even its last pixel must be white,
  // with no write outside the buffer.
  aaFillRectFloat(color.ref(), -1e30f, -1e30f, 1e30f, 1e30f, kWhite, 1.0f);
  EXPECT_EQ(color.at(6, 4), kWhite);
  EXPECT_TRUE(color.canariesIntact());
}

}  // namespace
