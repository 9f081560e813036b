#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image.h"
#include "zorbel/canvas/blitrow.h"
#include "zorbel/canvas/canvas.h"
#include "zorbel/canvas/gradient.h"

namespace zorbel {
namespace {

using zbtest::TestImage;

constexpr RGBA kFillWhite{255, 255, 255, 255};
constexpr RGBA kFillBlack{0, 0, 0, 255};

constexpr uint32_t packed(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}
RGBA unpacked(uint32_t c) { return RGBA{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)}; }

TEST(CanvasFill, RedToBlueTable) {
  Gradient g;
  g.addStop(0.0f, packed(255, 0, 0, 255)).addStop(1.0f, packed(0, 0, 255, 255));
  EXPECT_TRUE(g.hasChanged());
  const auto lut = g.getLookup();
  ASSERT_EQ(lut.size(), 256u);
  EXPECT_FALSE(g.hasChanged());
  EXPECT_EQ(unpacked(lut[0]), (RGBA{255, 0, 0, 255}));
  EXPECT_EQ(unpacked(lut[128]), (RGBA{127, 0, 127, 255}));
  EXPECT_EQ(unpacked(lut[255]), (RGBA{0, 0, 254, 255}));
}

TEST(CanvasFill, StopsAreOrderedClampedAndMayMakeSteps) {
  const uint32_t red = packed(255, 0, 0, 255), green = packed(0, 255, 0, 255), blue = packed(0, 0, 255, 255);
  Gradient ordered, shuffled;
  ordered.addStop(0.0f, red).addStop(0.25f, green).addStop(1.0f, blue);
  shuffled.addStop(1.0f, blue).addStop(0.0f, red).addStop(0.25f, green);
  const auto a = ordered.getLookup();
  const auto b = shuffled.getLookup();
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));

  // Two stops at one position: a hard step, in the order they were added.
  Gradient step;
  step.addStop(0.5f, red).addStop(0.5f, blue);
  const auto s = step.getLookup();
  EXPECT_EQ(s[127], red);
  EXPECT_EQ(s[128], blue);

  // Positions outside [0, 1], and NaN, are clamped.
  const struct {
    float position, stored;
  } clamps[] = {{1.2f, 1.0f}, {-0.5f, 0.0f}, {0.3f, 0.3f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                {std::numeric_limits<float>::infinity(), 1.0f}};
  for (const auto& c : clamps) {
    SCOPED_TRACE(c.position);
    Gradient g;
    g.addStop(c.position, red);
    EXPECT_EQ(g.stops[0].position, c.stored);
  }

  // No stop: transparent black; one stop: its colour everywhere; reset clears.
  Gradient empty;
  EXPECT_EQ(empty.getLookup()[200], 0u);
  Gradient single;
  single.addStop(0.7f, green);
  EXPECT_EQ(single.getLookup()[0], green);
  EXPECT_EQ(single.getLookup()[255], green);
  single.reset();
  EXPECT_EQ(single.length(), 0);
  EXPECT_EQ(single.getLookup()[100], 0u);
}

// A rectangle from x = 1.5 to 9.5 over rows 0 to 4: pixel 2 is fully covered but shares its
// 4-pixel group with the edge at 1.5 (pixel blend); pixels 4 to 7 are a run (run blend).
TestImage fillRectangle(RGBA background, RGBA color, WindingRule rule = WindingRule::NonZero, int layers = 1) {
  TestImage image(16, 4, background);
  Canvas canvas;
  canvas.initialize(image.ref());
  canvas.setFillRule(rule);
  canvas.fillStyle(color);
  canvas.beginPath();
  for (int i = 0; i < layers; ++i) canvas.rect(1.5f, 0, 8, 4);
  canvas.fill();
  return image;
}

TEST(CanvasFill, RunsAndEdgeGroupsBlendByTheirOwnFormulas) {
  const struct {
    const char* name;
    RGBA background, color;
    RGBA edgeGroup, run;  // pixel 2 and pixel 5
  } cases[] = {
      // Opaque black over white: the run is stored, the edge group's full pixel keeps 2.
      {"opaque black over white", kFillWhite, kFillBlack, RGBA{2, 2, 2, 255}, kFillBlack},
      // Half-transparent red over white: A is 32767 either way; the run gives 127 where the
      // pixel blend gives 128, and the destination alpha moves towards 128.
      {"half red over white", kFillWhite, RGBA{255, 0, 0, 128}, RGBA{255, 128, 128, 191}, RGBA{254, 127, 127, 190}},
      {"half red over transparent", RGBA{0, 0, 0, 0}, RGBA{255, 0, 0, 128}, RGBA{127, 0, 0, 63},
       RGBA{127, 0, 0, 63}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestImage image = fillRectangle(c.background, c.color);
    EXPECT_EQ(image.at(2, 1), c.edgeGroup);
    EXPECT_EQ(image.at(5, 1), c.run);
    EXPECT_EQ(image.at(0, 1), c.background);
    EXPECT_EQ(image.at(12, 1), c.background);
  }
}

TEST(CanvasFill, TheTwoBlendsAreTheirFormulasExactly) {
  // Every old byte against a spread of colours, coverages and alphas, through the four-pixel
  // blends (whole groups and a partial tail). The formulas differ for most inputs, by 1 or 2.
  int differing = 0, total = 0;
  for (uint32_t alpha : {0u, 1u, 77u, 128u, 254u, 255u}) {
    for (uint32_t coverage : {0u, 1u, 255u, 256u, 4097u, 32767u, 65278u, 65534u, 65535u}) {
      const uint32_t a = blit::blendFactor(coverage, alpha);
      ASSERT_EQ(a, (uint64_t(coverage) * alpha * 256) >> 16);
      for (uint32_t c : {0u, 1u, 100u, 128u, 254u, 255u}) {
        const uint32_t color = c | (255 - c) << 8 | (c / 2) << 16 | alpha << 24;
        for (uint32_t old = 0; old < 256; old += 4) {
          uint32_t pixels[5], run[5];
          for (uint32_t i = 0; i < 5; ++i) {
            const uint32_t o = old + (i < 4 ? i : 0);
            pixels[i] = run[i] = o | (o ^ 0x5A) << 8 | (255 - o) << 16 | (o / 3) << 24;
          }
          const uint32_t before[5] = {pixels[0], pixels[1], pixels[2], pixels[3], pixels[4]};
          const uint32_t colors[4] = {color, color, color, color};
          const uint32_t factors[4] = {a, a, a, a};
          blit::blendPixels(pixels, colors, factors, 4);
          blit::blendPixels(pixels + 4, colors, factors, 1);
          blit::blendRun(run, 5, color, a);
          for (int i = 0; i < 5; ++i) {
            for (int shift = 0; shift < 32; shift += 8) {
              const uint32_t o = (before[i] >> shift) & 255, k = (color >> shift) & 255;
              const uint32_t pixelFormula = std::min(255u, o + ((k * a) >> 16) - ((o * a) >> 16));
              const uint32_t runFormula = std::min(255u, ((o * (65535 - a)) >> 16) + ((k * a) >> 16));
              ASSERT_EQ((pixels[i] >> shift) & 255, pixelFormula) << o << " " << k << " " << a;
              ASSERT_EQ((run[i] >> shift) & 255, runFormula) << o << " " << k << " " << a;
              ASSERT_GE(pixelFormula, runFormula);  // the run blend rounds down a little more
              ASSERT_LE(pixelFormula - runFormula, 2u);
              differing += pixelFormula != runFormula;
              ++total;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(differing, total / 2);
}

TEST(CanvasFill, DoubleCoverUnderBothRules) {
  const TestImage evenOdd = fillRectangle(kFillWhite, kFillBlack, WindingRule::EvenOdd, 2);
  EXPECT_EQ(evenOdd.at(2, 1), kFillWhite);  // 2 * 32768 folds to 0
  EXPECT_EQ(evenOdd.at(5, 1), kFillWhite);
  const TestImage nonZero = fillRectangle(kFillWhite, kFillBlack, WindingRule::NonZero, 2);
  EXPECT_EQ(nonZero.at(2, 1), (RGBA{2, 2, 2, 255}));
  EXPECT_EQ(nonZero.at(5, 1), kFillBlack);
  const TestImage once = fillRectangle(kFillWhite, kFillBlack, WindingRule::EvenOdd, 1);
  EXPECT_EQ(once.at(5, 1), kFillBlack);
}

TEST(CanvasFill, GradientsAreHandedOutAgainInTheSameOrderAfterInitialize) {
  TestImage image(8, 8, kFillWhite);
  Canvas canvas;
  canvas.initialize(image.ref());
  CanvasGradient& first = canvas.createEllipticalGradient(4, 4, 8, 4, 2);
  first.addColorStop(0, kFillBlack);
  CanvasGradient& second = canvas.newOrReuseGradient();
  second.addColorStop(0, kFillWhite);
  EXPECT_NE(&first, &second);
  canvas.initialize(image.ref());
  CanvasGradient& again1 = canvas.newOrReuseGradient();
  CanvasGradient& again2 = canvas.createLinearGradient(0, 0, 1, 1);
  CanvasGradient& fresh = canvas.newOrReuseGradient();
  EXPECT_EQ(&again1, &first);
  EXPECT_EQ(&again2, &second);
  EXPECT_NE(&fresh, &first);
  EXPECT_NE(&fresh, &second);
  EXPECT_EQ(again1.gradient.length(), 0);  // stops cleared
  EXPECT_EQ(again2.gradient.length(), 0);
  EXPECT_EQ(canvas.gradientsUsed, 3);
}

TEST(CanvasFill, GradientPositionsFollowTheAxes) {
  // A linear gradient from x = 0 to x = 256 over a 256-wide image: pixel x reads entry x.
  // Opaque stops over white at full coverage: a run pixel moves by A = 65279 (run coverage
  // 65535), so a zero channel comes out as 1. The path's part left of the image only starts the
  // row's running sum, so pixels 0 to 3 belong to the run like the others.
  TestImage image(256, 4, kFillWhite);
  Canvas canvas;
  canvas.initialize(image.ref());
  CanvasGradient& g = canvas.createLinearGradient(0, 0, 256, 0);
  g.addColorStop(0.0f, RGBA{255, 0, 0, 255});
  g.addColorStop(1.0f, RGBA{0, 0, 255, 255});
  canvas.fillStyle(g);
  canvas.beginPath();
  canvas.rect(-10, -10, 300, 30);
  canvas.fill();
  const auto lut = g.gradient.getLookup();
  for (int x : {0, 1, 4, 77, 128, 200, 255}) {
    SCOPED_TRACE(x);
    const RGBA entry = unpacked(lut[size_t(x)]);
    const int a = 65279;
    auto blend = [](int old, int c) { return uint8_t(std::min(255, old + ((c * a) >> 16) - ((old * a) >> 16))); };
    EXPECT_EQ(image.at(x, 2), (RGBA{blend(255, entry.r), blend(255, entry.g), blend(255, entry.b), 255}));
  }

  // An elliptical gradient: entry 0 at the centre, the last colour past the first axis' end
  // (x) and past the second axis' end (y), which is shorter.
  TestImage ellipse(64, 64, kFillBlack);
  canvas.initialize(ellipse.ref());
  CanvasGradient& e = canvas.createEllipticalGradient(32, 32, 52, 32, 10);
  e.addColorStop(0.0f, RGBA{255, 255, 255, 255});
  e.addColorStop(1.0f, RGBA{0, 0, 0, 255});
  canvas.fillStyle(e);
  canvas.beginPath();
  canvas.rect(0, 0, 64, 64);
  canvas.fill();
  EXPECT_GE(ellipse.at(32, 32).r, 253);
  EXPECT_LE(ellipse.at(53, 32).r, 2);
  EXPECT_LE(ellipse.at(32, 43).r, 2);
  EXPECT_GT(ellipse.at(42, 32).r, 100);  // halfway along the long axis
  EXPECT_LT(ellipse.at(32, 38).r, ellipse.at(42, 32).r);
}

TEST(CanvasFill, StopsAddedAfterFillStyleCount) {
  TestImage image(16, 16, kFillBlack);
  Canvas canvas;
  canvas.initialize(image.ref());
  CanvasGradient& g = canvas.createLinearGradient(0, 0, 16, 0);
  canvas.fillStyle(g);
  g.addColorStop(0.0f, RGBA{0, 200, 0, 255});
  canvas.beginPath();
  canvas.rect(0, 0, 16, 16);
  canvas.fill();
  EXPECT_EQ(image.at(8, 8).g, 199);
}

TEST(CanvasFill, DegenerateGradientsGiveFiniteColours) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const RGBA first{200, 100, 0, 255}, last{0, 50, 250, 255};
  const struct {
    const char* name;
    int kind;  // 0 linear, 2 elliptical
    float x0, y0, x1, y1, r2;
    bool allFirst;  // every pixel takes entry 0; else entries 0 and 255 only
  } cases[] = {
      {"linear, ends coincide", 0, 8, 8, 8, 8, 0, true},
      {"elliptical, first axis of length 0", 2, 8, 8, 8, 8, 5, true},
      {"elliptical, second axis of length 0", 2, 8, 8, 14, 8, 0, false},
      {"elliptical, both 0", 2, 8, 8, 8, 8, 0, true},
      {"linear, NaN end", 0, 8, 8, nan, 8, 0, true},
      {"elliptical, NaN centre", 2, nan, 8, 14, 8, 5, true},
      {"elliptical, NaN radius", 2, 8, 8, 14, 8, nan, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage image(16, 16, kFillWhite);
    Canvas canvas;
    canvas.initialize(image.ref());
    CanvasGradient& g = c.kind == 0 ? canvas.createLinearGradient(c.x0, c.y0, c.x1, c.y1)
                                    : canvas.createEllipticalGradient(c.x0, c.y0, c.x1, c.y1, c.r2);
    g.addColorStop(0.0f, first);
    g.addColorStop(1.0f, last);
    canvas.fillStyle(g);
    canvas.beginPath();
    canvas.rect(0, 0, 16, 16);
    canvas.fill();
    const auto lut = g.gradient.getLookup();
    auto over = [](RGBA c) {
      auto ch = [](int old, int v) { return uint8_t(std::min(255, old + ((v * 65279) >> 16) - ((old * 65279) >> 16))); };
      return RGBA{ch(255, c.r), ch(255, c.g), ch(255, c.b), 255};
    };
    const RGBA atFirst = over(unpacked(lut[0])), atLast = over(unpacked(lut[255]));
    for (int y = 1; y < 15; ++y) {
      for (int x = 4; x < 12; ++x) {
        const RGBA p = image.at(x, y);
        if (c.allFirst) {
          ASSERT_EQ(p, atFirst) << x << "," << y;
        } else {
          // A zero-width ellipse: the axis row may hold any entry, every other row the last.
          if (y != 8) {
            ASSERT_EQ(p, atLast) << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(CanvasFill, CompositeOperationsCombineThroughTheLineBuffer) {
  const RGBA dest{100, 200, 50, 90};
  const RGBA fill{150, 100, 50, 255};
  const struct {
    CompositeOp op;
    RGBA covered;
  } cases[] = {
      {CompositeOp::add, RGBA{250, 255, 100, 255}},
      {CompositeOp::subtract, RGBA{0, 100, 0, 255}},
      {CompositeOp::lighten, RGBA{150, 199, 50, 255}},
      {CompositeOp::darken, RGBA{99, 100, 49, 255}},
      {CompositeOp(7), RGBA{150, 100, 50, 255}},  // unknown: source over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.op));
    TestImage image(20, 3, dest);
    Canvas canvas;
    canvas.initialize(image.ref());
    canvas.setCompositeOp(c.op);
    canvas.fillStyle(fill);
    canvas.beginPath();
    canvas.rect(4, 0, 12, 2);  // rows 0 and 1; pixels 8 to 11 are a run: the colour is stored
    canvas.fill();
    EXPECT_EQ(image.at(9, 1), c.covered);
    // The rest of the span keeps its colour; add and subtract leave it as it was, lighten and
    // darken scale it by 255/256; every one makes it opaque. Rows not swept stay as they were.
    const RGBA uncovered = image.at(1, 1);
    EXPECT_EQ(uncovered.a, int(c.op) >= 1 && int(c.op) <= 4 ? 255 : dest.a);
    if (c.op == CompositeOp::add || c.op == CompositeOp::subtract) {
      EXPECT_EQ((RGBA{uncovered.r, uncovered.g, uncovered.b, dest.a}), dest);
    }
    EXPECT_EQ(image.at(9, 2), dest);
    EXPECT_EQ(image.at(19, 0).a, int(c.op) >= 1 && int(c.op) <= 4 ? 255 : dest.a);
  }
}

}  // namespace
}  // namespace zorbel
