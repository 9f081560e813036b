#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "coverage.h"
#include "support/allocprobe.h"
#include "zorbel/canvas/rasterizer.h"

namespace zorbel {
namespace {

using zbtest::Polygon;
using zbtest::RecordingBlit;

using FixedPoint = std::pair<int32_t, int32_t>;  // 24.8

// Starts a subpath at (x, y) pixels the way the canvas's moveTo does: start, pen and float pen.
void startAt(Rasterizer& r, float x, float y) {
  r.startX = r.penX = toFixed(x);
  r.startY = r.penY = toFixed(y);
  r.penFX = x;
  r.penFY = y;
}

// Adds a closed polygon the way the canvas does: the pen moves to the first point, lines
// follow, and the last line returns to the start.
void addPolygon(Rasterizer& r, const std::vector<FixedPoint>& points) {
  startAt(r, float(points[0].first) / 256, float(points[0].second) / 256);
  for (size_t i = 1; i < points.size(); ++i) r.intLineTo(points[i].first, points[i].second);
  r.intLineTo(points[0].first, points[0].second);
}

Polygon toPolygon(const std::vector<FixedPoint>& points) {
  Polygon p;
  for (auto [x, y] : points) p.push_back({x / 256.0, y / 256.0});
  return p;
}

struct Target {
  std::vector<uint32_t> pixels;
  int width, height;
  Target(int w, int h) : pixels(size_t(w + 4) * size_t(h), 0), width(w), height(h) {}
  uint8_t* data() { return reinterpret_cast<uint8_t*>(pixels.data()); }
  int64_t stride() const { return int64_t(width + 4) * 4; }
};

// Rasterizes polygons on a width x height clip and returns what a blitter saw.
RecordingBlit sweep(Rasterizer& r, const std::vector<std::vector<FixedPoint>>& polygons, int width, int height) {
  r.initialise(0, 0, width, height);
  for (const auto& p : polygons) addPolygon(r, p);
  RecordingBlit recording(width, height);
  Target target(width, height);
  r.rasterize(target.data(), target.stride(), height, recording.blitter(), CompositeOp::sourceOver);
  return recording;
}

// Checks the rasterizer's running sums against the exact winding integral, pixel by pixel,
// within the error budget of the edges through each pixel (none: exact). Returns the largest
// error in 1/32768 of a pixel per edge through the pixel.
double checkAgainstExact(const RecordingBlit& got, const std::vector<Polygon>& polygons) {
  const std::vector<double> exact = zbtest::exactSums(polygons, got.width, got.height);
  double worstPerEdge = 0;
  for (int y = 0; y < got.height; ++y) {
    for (int x = 0; x < got.width; ++x) {
      const int32_t s = got.at(x, y);
      const double value = s == RecordingBlit::kUntouched ? 0.0 : double(s);
      const double error = std::fabs(value - exact[size_t(y) * size_t(got.width) + size_t(x)]);
      if (error <= 0.5) continue;  // exact, but for the reference's own rounding
      const double budget = zbtest::errorBudget(polygons, x, y);
      EXPECT_LE(error, budget) << "pixel " << x << "," << y << " got " << value;
      if (budget > 0) worstPerEdge = std::max(worstPerEdge, error * 128 / budget);
    }
  }
  return worstPerEdge;
}

std::vector<FixedPoint> rectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};  // clockwise on screen
}

TEST(Rasterizer, PixelAlignedRectangleCoversItsPixelsExactly) {
  Rasterizer r;
  const RecordingBlit got = sweep(r, {rectangle(3 * 256, 2 * 256, 9 * 256, 7 * 256)}, 16, 10);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 16; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const bool inside = x >= 3 && x < 9 && y >= 2 && y < 7;
      if (y < 2 || y >= 7) {
        EXPECT_EQ(got.at(x, y), RecordingBlit::kUntouched);  // rows outside the path are not visited
      } else {
        EXPECT_EQ(got.at(x, y), inside ? -32768 : 0);
      }
    }
  }
}

TEST(Rasterizer, PathsBeyondTheClipWindAlongItsSides) {
  // Rectangles reaching past the left, right, top and bottom: inside the clip they cover whole
  // pixels up to the side; in the last group, past the right side, the running sum is what the
  // unclipped path has there.
  const int width = 21, height = 12;
  const struct {
    const char* name;
    std::vector<FixedPoint> points;
    int x0, y0, x1, y1;  // covered pixels
  } cases[] = {
      {"beyond the left", rectangle(-40 * 256, 2 * 256, 5 * 256, 6 * 256), 0, 2, 5, 6},
      {"beyond the right", rectangle(8 * 256, 2 * 256, 60 * 256, 6 * 256), 8, 2, width, 6},
      {"beyond both sides", rectangle(-9 * 256, 1 * 256, 90 * 256, 3 * 256), 0, 1, width, 3},
      {"beyond top and bottom", rectangle(4 * 256, -30 * 256, 6 * 256, 80 * 256), 4, 0, 6, height},
      {"counter-clockwise, everywhere", {{-500, -500}, {-500, 9000}, {9000, 9000}, {9000, -500}}, 0, 0, width, height},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rasterizer r;
    const RecordingBlit got = sweep(r, {c.points}, width, height);
    const int32_t full = c.name[0] == 'c' ? 32768 : -32768;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        const int32_t s = got.at(x, y) == RecordingBlit::kUntouched ? 0 : got.at(x, y);
        ASSERT_EQ(s, inside ? full : 0) << x << "," << y;
      }
      EXPECT_EQ(got.beyond[size_t(y)], c.x1 == width && y >= c.y0 && y < c.y1 ? full : 0) << y;
    }
  }
}

// Random polygons, self-intersecting and overlapping, with vertices inside the clip only and
// with vertices far outside it (so clipping and side cover take part).
TEST(Rasterizer, RandomPolygonsMatchTheExactWindingIntegral) {
  std::mt19937 rng(2024);
  for (int outside : {0, 12}) {
    SCOPED_TRACE(outside ? "vertices outside the clip" : "vertices inside the clip");
    double worst = 0;
    for (int trial = 0; trial < 150 && !HasFailure(); ++trial) {
      SCOPED_TRACE(trial);
      const int width = 8 + int(rng() % 60);
      const int height = 8 + int(rng() % 40);
      std::uniform_int_distribution<int32_t> px(-outside * 256, (width + outside) * 256);
      std::uniform_int_distribution<int32_t> py(-outside * 256, (height + outside) * 256);
      std::vector<std::vector<FixedPoint>> polygons(1 + rng() % 2);
      for (auto& p : polygons) {
        const int n = 3 + int(rng() % 10);
        for (int i = 0; i < n; ++i) p.push_back({px(rng), py(rng)});
      }
      Rasterizer r;
      const RecordingBlit got = sweep(r, polygons, width, height);
      std::vector<Polygon> reference;
      for (const auto& p : polygons) reference.push_back(toPolygon(p));
      worst = std::max(worst, checkAgainstExact(got, reference));
    }
    // Inside the clip every edge stays within 1/256 of a pixel of the exact area.
    if (outside == 0) {
      EXPECT_LT(worst, 128.0);
    }
  }
}

TEST(Rasterizer, PolygonalCirclesMatchTheExactArea) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    const double cx = 5 + (rng() % 5000) / 100.0, cy = 5 + (rng() % 3000) / 100.0;
    const double radius = 0.7 + (rng() % 3000) / 100.0;
    const int n = 24 + int(rng() % 200);
    std::vector<FixedPoint> points;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * M_PI * i / n;
      points.push_back({int32_t((cx + radius * std::cos(a)) * 256), int32_t((cy + radius * std::sin(a)) * 256)});
    }
    Rasterizer r;
    const RecordingBlit got = sweep(r, {points}, 64, 48);
    SCOPED_TRACE(trial);
    EXPECT_LT(checkAgainstExact(got, {toPolygon(points)}), 128.0);
    if (HasFailure()) break;
  }
}

TEST(Rasterizer, CurvesAreFlattenedUntilTheControlPointsHugTheChord) {
  // A vertical chord of 20 pixels; control points at a distance d to its right. Below 0.707
  // pixels (both together) the curve is one line; above, it is subdivided.
  const struct {
    float offset;  // of each control point
    bool single;
  } cases[] = {{0.0f, true}, {0.3f, true}, {0.35f, true}, {0.36f, false}, {1.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    Rasterizer r;
    r.initialise(0, 0, 40, 40);
    startAt(r, 10.0f, 5.0f);
    r.cubicTo(10.0f + c.offset, 10.0f, 10.0f + c.offset, 20.0f, 10.0f, 25.0f);
    if (c.single) {
      EXPECT_EQ(r.storedEdges(), 1u);
    } else {
      EXPECT_GT(r.storedEdges(), 1u);
    }
    EXPECT_EQ(r.penX, 10 * 256);
    EXPECT_EQ(r.penY, 25 * 256);
    EXPECT_EQ(r.penFY, 25.0f);
  }
}

TEST(Rasterizer, ACurveWhoseControlPointsSitOnItsEndIsTheStraightSegment) {
  Rasterizer r;
  r.initialise(0, 0, 40, 40);
  startAt(r, 2.0f, 2.0f);
  r.cubicTo(30.0f, 20.0f, 30.0f, 20.0f, 30.0f, 20.0f);
  EXPECT_EQ(r.storedEdges(), 1u);
  EXPECT_EQ(r.penX, 30 * 256);
  EXPECT_EQ(r.penY, 20 * 256);
  EXPECT_EQ(r.penFX, 30.0f);
  // Everything at the pen: nothing to add, and no endless subdivision.
  r.cubicTo(30.0f, 20.0f, 30.0f, 20.0f, 30.0f, 20.0f);
  EXPECT_EQ(r.storedEdges(), 1u);
}

TEST(Rasterizer, CurvesThroughHugeOrNonFinitePointsEndPromptly) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    float x1, y1, x2, y2, x3, y3;
    bool adds;
  } cases[] = {
      {"NaN control point", nan, 5, 10, 10, 20, 20, false},
      {"infinite end point", 5, 5, 10, 10, inf, 20, false},
      {"huge control points", 1e30f, -1e30f, -1e30f, 1e30f, 20, 20, true},
      {"huge end point", 5, 5, 10, 10, 1e30f, 1e30f, true},
      {"loop back to the pen", 30, 0, 30, 30, 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rasterizer r;
    r.initialise(0, 0, 32, 32);
    startAt(r, 2.0f, 2.0f);
    r.cubicTo(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3);
    if (!c.adds) {
      EXPECT_EQ(r.storedEdges(), 0u);
      EXPECT_EQ(r.penX, 2 * 256);  // the pens stay
      EXPECT_EQ(r.penFX, 2.0f);
    }
    // Depth 16 bounds the segments to 2^16.
    EXPECT_LE(r.storedEdges(), 3u * 65536u);
    EXPECT_TRUE(std::isfinite(r.penFX) && std::fabs(r.penFX) <= Rasterizer::kMaxCoordinate);
    r.intLineTo(r.startX, r.startY);
    RecordingBlit recording(32, 32);
    std::vector<uint32_t> pixels(32 * 32);
    r.rasterize(reinterpret_cast<uint8_t*>(pixels.data()), 32 * 4, 32, recording.blitter(), CompositeOp::sourceOver);
  }
}

TEST(Rasterizer, ASecondSweepWithoutNewSegmentsVisitsNothing) {
  Rasterizer r;
  r.initialise(0, 0, 16, 16);
  addPolygon(r, rectangle(256, 256, 2000, 3000));
  RecordingBlit first(16, 16), second(16, 16);
  std::vector<uint32_t> pixels(16 * 16);
  r.rasterize(reinterpret_cast<uint8_t*>(pixels.data()), 64, 16, first.blitter(), CompositeOp::sourceOver);
  r.rasterize(reinterpret_cast<uint8_t*>(pixels.data()), 64, 16, second.blitter(), CompositeOp::sourceOver);
  EXPECT_GT(first.rowCalls[5], 0);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(second.rowCalls[size_t(y)], 0) << y;
  EXPECT_EQ(r.storedEdges(), 0u);
}

TEST(Rasterizer, EdgeBlocksAreReusedSoAWarmPathAllocatesNothing) {
  // 250 edges need three blocks of 100; the second path of the same size takes no new block.
  std::vector<FixedPoint> many;
  for (int i = 0; i < 250; ++i) {
    const double a = 2 * M_PI * i / 250;
    many.push_back({int32_t((30 + 25 * std::cos(a)) * 256), int32_t((30 + 25 * std::sin(a)) * 256)});
  }
  Rasterizer r;
  const RecordingBlit warm = sweep(r, {many}, 64, 64);
  zbtest::AllocationProbe probe;
  r.initialise(0, 0, 64, 64);
  addPolygon(r, many);
  EXPECT_GT(r.storedEdges(), 200u);
  std::vector<uint32_t> pixels(64 * 68);
  auto noop = [](void*, uint32_t*, int32_t* deltas, uint64_t*, int x0, int x1, int, int, int32_t, int) {
    for (int x = x0; x < x1; ++x) deltas[x] = 0;
  };
  r.rasterize(reinterpret_cast<uint8_t*>(pixels.data()), 68 * 4, 64, Blitter{nullptr, noop}, CompositeOp::sourceOver);
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_EQ(warm.at(30, 30), -32768);
}

}  // namespace
}  // namespace zorbel
