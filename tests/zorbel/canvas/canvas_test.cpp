#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "coverage.h"
#include "image.h"
#include "support/allocprobe.h"
#include "support/guardedimage.h"
#include "zorbel/canvas/canvas.h"

namespace zorbel {
namespace {

using zbtest::TestImage;

constexpr RGBA kWhite{255, 255, 255, 255};
constexpr RGBA kBlack{0, 0, 0, 255};
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;

void star(Canvas& c, float cx, float cy, float radius) {
  for (int i = 0; i < 5; ++i) {
    const float a = -kPi / 2 + float(i) * 4 * kPi / 5;  // every second corner of a pentagon
    if (i == 0) {
      c.moveTo(cx + radius * std::cos(a), cy + radius * std::sin(a));
    } else {
      c.lineTo(cx + radius * std::cos(a), cy + radius * std::sin(a));
    }
  }
}

TEST(CanvasPath, SelfOverlapAndNestingUnderBothFillRules) {
  const struct {
    const char* name;
    WindingRule rule;
    bool middleFilled;
  } cases[] = {{"NonZero", WindingRule::NonZero, true}, {"EvenOdd", WindingRule::EvenOdd, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage image(80, 40, kWhite);
    Canvas canvas;
    canvas.initialize(image.ref());
    canvas.setFillRule(c.rule);
    canvas.beginPath();
    star(canvas, 20, 20, 18);
    canvas.fill();
    // Two rectangles drawn the same way round, one inside the other.
    canvas.beginPath();
    canvas.rect(44, 4, 32, 32);
    canvas.rect(52, 12, 16, 16);
    canvas.fill();
    // Full coverage is 0, or 2 in a 4-pixel group with an edge (the pixel blend).
    auto filled = [&](int x, int y) { return image.at(x, y).r <= 2; };
    auto empty = [&](int x, int y) { return image.at(x, y) == kWhite; };
    EXPECT_TRUE(c.middleFilled ? filled(20, 20) : empty(20, 20));  // the star's pentagon, covered twice
    EXPECT_TRUE(filled(20, 5));                                    // a point of the star, covered once
    EXPECT_TRUE(c.middleFilled ? filled(60, 20) : empty(60, 20));  // inside the inner rectangle
    EXPECT_TRUE(filled(47, 20));                                   // between the two
    EXPECT_TRUE(empty(78, 20));                                    // outside
  }
}

enum class Fill { color, linear, elliptical };

// Sets a fill style: the colour `to`, or a gradient from `from` to `to` along (0, 0)-(axis, 0)
// (linear) or centred on (axis / 2, 4) with axes of axis / 2 and 6 (elliptical).
void setFill(Canvas& canvas, Fill fill, float axis, RGBA from, RGBA to) {
  if (fill == Fill::color) {
    canvas.fillStyle(to);
    return;
  }
  CanvasGradient& g = fill == Fill::linear ? canvas.createLinearGradient(0, 0, axis, 0)
                                           : canvas.createEllipticalGradient(axis / 2, 4, axis, 4, 6);
  g.addColorStop(0.0f, from);
  g.addColorStop(1.0f, to);
  canvas.fillStyle(g);
}

// Renders one path built by `build` (after beginPath, filled black on white).
template <class Build>
TestImage render(int w, int h, Build build) {
  TestImage image(w, h, kWhite);
  Canvas canvas;
  canvas.initialize(image.ref());
  canvas.beginPath();
  build(canvas);
  canvas.fill();
  return image;
}

TEST(CanvasPath, ArcSweepsAreReducedToOneTurnInTheirDirection) {
  const float cx = 32.3f, cy = 30.6f, r = 24.0f;
  const struct {
    const char* name;
    float start, end;
    bool anticlockwise;
    float sameStart, sameEnd;  // an arc drawing the same
    bool sameAnticlockwise;
  } cases[] = {
      {"3 pi clockwise is the full circle", 0.0f, 3 * kPi, false, 0.0f, kTwoPi, false},
      {"-pi/2 clockwise is three quarters", 0.0f, -kPi / 2, false, 0.0f, 3 * kPi / 2, false},
      {"pi/2 anticlockwise is three quarters the other way", 0.0f, kPi / 2, true, 0.0f, -3 * kPi / 2, true},
      {"-3 pi anticlockwise is the full circle", 1.0f, 1.0f - 3 * kPi, true, 1.0f, 1.0f - kTwoPi, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pie = [&](float start, float end, bool anticlockwise) {
      return render(64, 64, [&](Canvas& canvas) {
        canvas.moveTo(cx, cy);
        canvas.arc(cx, cy, r, start, end, anticlockwise);
      });
    };
    const TestImage a = pie(c.start, c.end, c.anticlockwise);
    const TestImage b = pie(c.sameStart, c.sameEnd, c.sameAnticlockwise);
    EXPECT_LE(a.maxDifference(b), 1);
    EXPECT_GT(a.countNot(kWhite), 1000);
  }
  // Three quarters clockwise from 0 leave the upper right quarter (y down) empty.
  const TestImage threeQuarters = render(64, 64, [&](Canvas& canvas) {
    canvas.moveTo(cx, cy);
    canvas.arc(cx, cy, r, 0.0f, -kPi / 2);
  });
  EXPECT_EQ(threeQuarters.at(int(cx) + 10, int(cy) - 10), kWhite);
  EXPECT_EQ(threeQuarters.at(int(cx) - 10, int(cy) - 10), kBlack);
  EXPECT_EQ(threeQuarters.at(int(cx) + 10, int(cy) + 10), kBlack);
}

TEST(CanvasPath, AnArcWithEqualAnglesAddsOnlyTheJoiningLine) {
  const float cx = 30.0f, cy = 30.0f, r = 10.0f, angle = kPi / 2;
  const TestImage withArc = render(64, 64, [&](Canvas& c) {
    c.moveTo(10, 10);
    c.lineTo(50, 10);
    c.arc(cx, cy, r, angle, angle);
  });
  const TestImage triangle = render(64, 64, [&](Canvas& c) {
    c.moveTo(10, 10);
    c.lineTo(50, 10);
    c.lineTo(cx + r * std::cos(angle), cy + r * std::sin(angle));
  });
  EXPECT_TRUE(withArc == triangle);
}

TEST(CanvasPath, AFullCircleIsFourCubicQuarters) {
  const float cx = 70.4f, cy = 60.7f, r = 55.0f;
  TestImage circle(140, 128, kWhite);
  Canvas canvas;
  canvas.initialize(circle.ref());
  canvas.fillCircle(cx, cy, r);
  const TestImage quarters = render(140, 128, [&](Canvas& c) {
    const float k = 4.0f / 3.0f * std::tan(kPi / 8) * r;
    c.moveTo(cx + r, cy);
    c.bezierCurveTo(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    c.bezierCurveTo(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    c.bezierCurveTo(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    c.bezierCurveTo(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  });
  EXPECT_LE(circle.maxDifference(quarters), 1);
  // A circle of radius 0 leaves nothing visible.
  TestImage dot(16, 16, kWhite);
  canvas.initialize(dot.ref());
  canvas.fillCircle(8.5f, 8.5f, 0.0f);
  EXPECT_EQ(dot.countNot(kWhite), 0);
}

TEST(CanvasPath, CirclesCoverTheirExactAreaWithinTheFlattening) {
  // White on black: a pixel's red is its coverage. Flattening cuts each arc by chords less than
  // about 0.27 pixel deep, so edge pixels may lose up to that much coverage, never gain.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    const float cx = 20 + float(rng() % 2000) / 100, cy = 20 + float(rng() % 2000) / 100;
    const float r = 2 + float(rng() % 1600) / 100;
    TestImage image(64, 64, kBlack);
    Canvas canvas;
    canvas.initialize(image.ref());
    canvas.fillStyle(kWhite);
    canvas.fillCircle(cx, cy, r);
    zbtest::Polygon disc;
    for (int i = 0; i < 1024; ++i) {
      const double a = 2 * M_PI * i / 1024;
      disc.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    const std::vector<double> exact = zbtest::exactSums({disc}, 64, 64);
    double drawn = 0, area = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        const double expected = std::fabs(exact[size_t(y) * 64 + size_t(x)]) / 32768 * 255;
        const int got = image.at(x, y).r;
        EXPECT_LE(got, expected + 2) << x << "," << y;
        EXPECT_GE(got, expected - 0.3 * 255) << x << "," << y;
        drawn += got;
        area += expected;
      }
    }
    EXPECT_NEAR(drawn, area, 255.0 * 2 * M_PI * r * 0.2);  // on average well within the flattening
  }
}

TEST(CanvasPath, RandomPolygonsThroughTheColourBlitMatchTheExactCoverage) {
  // The same comparison as the rasterizer's, through the real blitter: its mask walk must find
  // every group with deltas (and consume them all) and paint runs with the coverage reached
  // before them.
  std::mt19937 rng(99);
  for (int trial = 0; trial < 120 && !HasFailure(); ++trial) {
    SCOPED_TRACE(trial);
    // Beyond one mask word of 256 pixels now and then; slivers need room.
    const int width = trial % 2 ? 700 + int(rng() % 300) : 5 + int(rng() % 300);
    const int height = 4 + int(rng() % 30);
    std::uniform_real_distribution<float> px(-10.0f, float(width) + 10.0f), py(-10.0f, float(height) + 10.0f);
    TestImage image(width, height, kBlack);
    Canvas canvas;
    canvas.initialize(image.ref());
    canvas.fillStyle(kWhite);
    canvas.beginPath();
    std::vector<zbtest::Polygon> polygons(1);
    // Every other trial is a sliver with almost horizontal edges over more than 512 pixels:
    // in the row of such an edge most columns get no delta, and only the mask leads the
    // blitter to the groups that do.
    std::vector<std::pair<float, float>> points;
    if (trial % 2) {
      const float y0 = py(rng), x0 = float(rng() % 20), x1 = x0 + 520 + float(rng() % 150);
      const float tilt = float(1 + rng() % 3) / 256;
      if (trial % 4 == 1) {
        points = {{x0, y0}, {x1, y0 + tilt}, {x0, y0 + 2 * tilt}};
      } else {
        points = {{x1, y0}, {x0, y0 + tilt}, {x1, y0 + 2 * tilt}};
      }
    } else {
      for (int i = 3 + int(rng() % 9); i > 0; --i) points.push_back({px(rng), py(rng)});
    }
    for (size_t i = 0; i < points.size(); ++i) {
      const auto [x, y] = points[i];
      if (i == 0) {
        canvas.moveTo(x, y);
      } else {
        canvas.lineTo(x, y);
      }
      polygons[0].push_back({int32_t(x * 256) / 256.0, int32_t(y * 256) / 256.0});
    }
    canvas.fill();
    for (size_t i = 0; i < canvas.rasterizer.deltas.length; ++i) ASSERT_EQ(canvas.rasterizer.deltas[i], 0) << i;
    const std::vector<double> exact = zbtest::exactSums(polygons, width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double coverage = std::min(std::fabs(exact[size_t(y) * size_t(width) + size_t(x)]), 32768.0) / 32768;
        const double difference = std::fabs(image.at(x, y).r - coverage * 255);
        if (difference <= 1.5) continue;  // the blend's own rounding
        const double budget = zbtest::errorBudget(polygons, x, y) / 32768;
        ASSERT_LE(difference, (budget + 1.0 / 256) * 255 + 1.5) << x << "," << y;
      }
    }
  }
}

TEST(CanvasPath, AShapeBeyondTheViewFillsExactlyToItsSides) {
  // A view in the middle of a larger image, of a width that is not a multiple of 4: the shape
  // reaches past all four sides; nothing outside the view changes, for every fill and
  // composite operation.
  const struct {
    const char* name;
    Fill fill;
    CompositeOp op;
  } cases[] = {
      {"colour", Fill::color, CompositeOp::sourceOver},
      {"linear", Fill::linear, CompositeOp::sourceOver},
      {"elliptical", Fill::elliptical, CompositeOp::sourceOver},
      {"add", Fill::color, CompositeOp::add},
      {"subtract", Fill::color, CompositeOp::subtract},
      {"lighten", Fill::linear, CompositeOp::lighten},
      {"darken", Fill::elliptical, CompositeOp::darken},
  };
  const RGBA outsideColour{10, 20, 30, 40};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage image(40, 20, outsideColour);
    const int x0 = 7, y0 = 5, x1 = 7 + 21, y1 = 5 + 9;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) image.at(x, y) = RGBA{200, 200, 200, 200};
    Canvas canvas;
    canvas.initialize(image.view(x0, y0, x1, y1));
    canvas.setCompositeOp(c.op);
    setFill(canvas, c.fill, 21, RGBA{0, 255, 0, 255}, RGBA{0, 0, 255, 255});
    canvas.beginPath();
    canvas.rect(-15.5f, -6.25f, 60, 30);
    canvas.fill();
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const bool inView = x >= x0 && x < x1 && y >= y0 && y < y1;
        if (!inView) {
          ASSERT_EQ(image.at(x, y), outsideColour) << x << "," << y;
        } else {
          ASSERT_NE(image.at(x, y), (RGBA{200, 200, 200, 200})) << x << "," << y;
        }
      }
    }
  }
}

// A random scene of one seed: fills of every kind, rule and composite operation under random
// transforms, with arcs, curves, ring sectors, thick strokes (a segment's outline), rectangles
// and polygons, many reaching past the image. Drawn twice with the same seed it is the same.
void randomScene(Canvas& canvas, uint32_t seed, int w, int h) {
  std::mt19937 rng(seed);
  auto uniform = [&rng](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
  auto colour = [&]() { return RGBA{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(pick(3) ? 255 : rng())}; };
  auto x = [&]() { return uniform(-0.3f * float(w), 1.3f * float(w)); };
  auto y = [&]() { return uniform(-0.3f * float(h), 1.3f * float(h)); };
  const int paths = 2 + pick(4);
  for (int p = 0; p < paths; ++p) {
    canvas.save();
    if (pick(2)) canvas.translate(uniform(-20, 20), uniform(-20, 20));
    if (pick(3) == 0) canvas.rotate(uniform(-kPi, kPi));
    if (pick(3) == 0) canvas.scale(uniform(0.4f, 2.5f), uniform(0.4f, 2.5f));
    canvas.setFillRule(pick(2) ? WindingRule::EvenOdd : WindingRule::NonZero);
    canvas.setCompositeOp(pick(3) ? CompositeOp::sourceOver : CompositeOp(1 + pick(4)));
    setFill(canvas, Fill(pick(3)), uniform(4, float(w)), colour(), colour());
    canvas.beginPath();
    const int elements = 1 + pick(3);
    for (int e = 0; e < elements; ++e) {
      const float cx = x(), cy = y(), r = uniform(0.5f, float(w)), a0 = uniform(-7, 7), a1 = uniform(-7, 7);
      switch (pick(6)) {
        case 0:  // an arc closed by its chord
          canvas.moveTo(cx + r * std::cos(a0), cy + r * std::sin(a0));
          canvas.arc(cx, cy, r, a0, a1, pick(2) == 0);
          break;
        case 1: {  // a ring sector, as the correction wheel draws them
          const float r2 = r * uniform(0.5f, 0.95f);
          canvas.moveTo(cx + r * std::cos(a0), cy + r * std::sin(a0));
          canvas.arc(cx, cy, r, a0, a1, false);
          canvas.lineTo(cx + r2 * std::cos(a1), cy + r2 * std::sin(a1));
          canvas.arc(cx, cy, r2, a1, a0, true);
          break;
        }
        case 2: {  // a stroke: the outline of a segment of a random width
          const float ex = x(), ey = y(), half = uniform(0.2f, 4.0f);
          const float len = std::max(std::hypot(ex - cx, ey - cy), 1e-3f);
          const float nx = -(ey - cy) / len * half, ny = (ex - cx) / len * half;
          canvas.moveTo(cx + nx, cy + ny);
          canvas.lineTo(ex + nx, ey + ny);
          canvas.lineTo(ex - nx, ey - ny);
          canvas.lineTo(cx - nx, cy - ny);
          break;
        }
        case 3:
          canvas.moveTo(cx, cy);
          canvas.bezierCurveTo(x(), y(), x(), y(), x(), y());
          canvas.bezierCurveTo(x(), y(), x(), y(), cx, cy);
          break;
        case 4: canvas.rect(cx, cy, uniform(-30, 30), uniform(-30, 30)); break;
        default:
          canvas.moveTo(cx, cy);
          for (int i = pick(8); i >= 0; --i) canvas.lineTo(x(), y());
          break;
      }
    }
    canvas.fill();
    canvas.restore();
  }
}

TEST(CanvasClip, DrawingUnderAClipGivesTheUnclippedPixelsInsideAndChangesNothingOutside) {
  // Clips of every alignment, from single pixels to the whole image and past it, empty ones
  // included, over a background of noise so that every blend shows.
  std::mt19937 rng(29);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "scene " << seed);
    const int w = 1 + int(rng() % 70), h = 1 + int(rng() % 50);
    TestImage background(w, h, kWhite);
    for (RGBA& p : background.pixels) p = RGBA{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    Canvas canvas;
    TestImage full = background;
    canvas.initialize(full.ref());
    randomScene(canvas, seed, w, h);
    for (int k = 0; k < 4; ++k) {
      int x0 = int(rng() % uint32_t(w + 1)), x1 = int(rng() % uint32_t(w + 1));
      int y0 = int(rng() % uint32_t(h + 1)), y1 = int(rng() % uint32_t(h + 1));
      if (x0 > x1) std::swap(x0, x1);
      if (y0 > y1) std::swap(y0, y1);
      if (k == 0) x1 = std::min(w, x0 + 1 + int(rng() % 3));  // narrower than a group
      if (k == 3) x0 = y0 = -5, x1 = w + 7, y1 = h + 3;          // beyond the image: all of it
      SCOPED_TRACE(testing::Message() << "clip " << x0 << "," << y0 << " " << x1 << "," << y1);
      TestImage clipped = background;
      canvas.initialize(clipped.ref(), x0, y0, x1, y1);
      randomScene(canvas, seed, w, h);
      for (int yy = 0; yy < h; ++yy) {
        for (int xx = 0; xx < w; ++xx) {
          const bool inside = xx >= x0 && xx < x1 && yy >= y0 && yy < y1;
          ASSERT_EQ(clipped.at(xx, yy), inside ? full.at(xx, yy) : background.at(xx, yy)) << xx << "," << yy;
        }
      }
    }
  }
}

TEST(CanvasPath, FillingAgainWithoutNewElementsChangesNothing) {
  TestImage image(32, 32, kWhite);
  Canvas canvas;
  canvas.initialize(image.ref());
  canvas.fillStyle(RGBA{255, 0, 0, 128});
  canvas.beginPath();
  canvas.moveTo(3.3f, 4.1f);
  canvas.lineTo(28.7f, 9.9f);
  canvas.lineTo(12.2f, 27.5f);
  canvas.fill();
  const TestImage once = image;
  canvas.fill();
  EXPECT_TRUE(image == once);
}

TEST(CanvasTransform, RestoreReturnsToTheSavedTransformAndAnUnmatchedRestoreIsIgnored) {
  // A square drawn under a saved transform, then the same square after restore: it must land
  // where it lands without the inner transform.
  auto draw = [](bool withInnerTransform, int extraRestores) {
    TestImage image(40, 40, kWhite);
    Canvas canvas;
    canvas.initialize(image.ref());
    canvas.translate(4, 4);
    if (withInnerTransform) {
      canvas.save();
      canvas.translate(10, 0);
      canvas.scale(2, 3);
      canvas.rotate(0.3f);
      canvas.setFillRule(WindingRule::EvenOdd);
      canvas.restore();
    }
    for (int i = 0; i < extraRestores; ++i) canvas.restore();
    canvas.fillStyle(kBlack);
    canvas.beginPath();
    canvas.rect(2, 2, 10, 10);
    canvas.rect(4, 4, 6, 6);  // both wound the same way: filled under NonZero only
    canvas.fill();
    return image;
  };
  const TestImage plain = draw(false, 0);
  EXPECT_LT(plain.at(10, 10).r, 8);  // winding 2: filled
  EXPECT_EQ(kWhite, plain.at(4, 4));
  EXPECT_TRUE(draw(true, 0) == plain);
  EXPECT_TRUE(draw(true, 2) == plain);
}

TEST(CanvasPath, ATightlyPackedTargetOfWidth4kPlus1IsNeverWrittenPastItsRows) {
  // Rows of 4k + 1 pixels: the last group of each row reaches 3 pixels past it. With gaps after
  // the rows, the canaries there must survive even `add`, which makes every pixel of the span
  // opaque; without gaps (tightly packed, nothing after the block), ASan sees any access past
  // the last row.
  for (size_t rowGap : {size_t(12), size_t(0)}) {
    for (int op = 0; op <= 4; ++op) {
      for (Fill fill : {Fill::color, Fill::linear, Fill::elliptical}) {
        SCOPED_TRACE(testing::Message() << "gap " << rowGap << " op " << op << " fill " << int(fill));
        zbtest::GuardedImage<RGBA> image(33, 9, rowGap, rowGap ? 64 : 0);
        image.fill(RGBA{50, 60, 70, 80});
        Canvas canvas;
        canvas.initialize(image.ref());
        canvas.setCompositeOp(CompositeOp(op));
        setFill(canvas, fill, 33, RGBA{255, 0, 0, 255}, RGBA{0, 0, 255, 128});
        canvas.fillCircle(30, 4, 12);  // past the right side
        canvas.beginPath();
        canvas.rect(31.5f, -2, 10, 20);  // an edge inside the last group
        canvas.fill();
        EXPECT_TRUE(image.canariesIntact());
        EXPECT_NE(image.at(32, 8), (RGBA{50, 60, 70, 80}));
      }
    }
  }
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(CanvasPath, NonFiniteAndHugeCoordinatesAreSkippedOrClamped) {
  // A triangle drawn with bad elements mixed in equals the triangle without them.
  const TestImage plain = render(48, 48, [](Canvas& c) {
    c.moveTo(5, 5);
    c.lineTo(40, 8);
    c.lineTo(20, 40);
  });
  const struct {
    const char* name;
    void (*extra)(Canvas&);
  } bad[] = {
      {"NaN line", [](Canvas& c) { c.lineTo(nan, 10); }},
      {"infinite line", [](Canvas& c) { c.lineTo(10, -inf); }},
      {"NaN curve", [](Canvas& c) { c.bezierCurveTo(1, 2, nan, 4, 5, 6); }},
      {"infinite curve end", [](Canvas& c) { c.bezierCurveTo(1, 2, 3, 4, inf, 6); }},
      {"NaN arc", [](Canvas& c) { c.arc(20, 20, nan, 0, 1); }},
      {"infinite arc angle", [](Canvas& c) { c.arc(20, 20, 5, 0, inf); }},
      {"NaN rect", [](Canvas& c) { c.rect(nan, nan, 5, 5); }},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    const auto start = std::chrono::steady_clock::now();
    const TestImage got = render(48, 48, [&](Canvas& c) {
      c.moveTo(5, 5);
      c.lineTo(40, 8);
      b.extra(c);
      c.lineTo(20, 40);
    });
    EXPECT_TRUE(got == plain);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }

  // A NaN or infinite transform turns every point bad: nothing is drawn.
  for (float factor : {nan, inf}) {
    const TestImage none = render(16, 16, [&](Canvas& c) {
      c.scale(factor, 1);
      c.rect(2, 2, 10, 10);
      c.fillCircle(8, 8, 5);
    });
    EXPECT_EQ(none.countNot(kWhite), 0);
  }

  // Huge finite coordinates are clamped: a rectangle to 1e30 covers the whole target, a curve
  // through 1e30 ends promptly.
  const auto start = std::chrono::steady_clock::now();
  const TestImage huge = render(16, 16, [](Canvas& c) { c.rect(-1e30f, -1e30f, 2e30f, 2e30f); });
  for (const RGBA& p : huge.pixels) EXPECT_LE(p.r, 2);  // full (2 in the group of the left side)
  const TestImage curve = render(16, 16, [](Canvas& c) {
    c.moveTo(2, 2);
    c.bezierCurveTo(1e30f, 1e30f, -1e30f, 1e30f, 14, 2);
  });
  EXPECT_GT(curve.countNot(kWhite), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(CanvasPath, ARepeatedDrawingAllocatesNothing) {
  TestImage image(300, 120, kWhite);
  Canvas canvas;
  auto draw = [&] {
    canvas.initialize(image.ref());
    canvas.translate(10, 5);
    canvas.fillStyle(RGBA{20, 30, 40, 255});
    canvas.fillCircle(50, 50, 45);
    CanvasGradient& g = canvas.createEllipticalGradient(150, 60, 190, 60, 30);
    g.addColorStop(0.0f, RGBA{255, 255, 255, 255});
    g.addColorStop(0.5f, RGBA{128, 128, 140, 255});
    g.addColorStop(1.0f, RGBA{0, 0, 0, 0});
    canvas.fillStyle(g);
    canvas.fillCircle(150, 60, 55);
    canvas.setCompositeOp(CompositeOp::add);
    canvas.fillStyle(RGBA{0, 50, 0, 255});
    canvas.beginPath();
    for (int i = 0; i < 300; ++i) canvas.lineTo(float(i), 60 + 50 * std::sin(float(i) * 0.1f));  // 300 edges
    canvas.fill();
  };
  draw();
  zbtest::AllocationProbe probe;
  draw();
  EXPECT_EQ(probe.allocations(), 0u);
}

}  // namespace
}  // namespace zorbel
