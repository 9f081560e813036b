// Reference coverage for the rasterizer tests, and a blitter that records what the rasterizer
// hands a blitter.
//
// The reference is exact: each closed polygon is clipped to each pixel square (Sutherland-
// Hodgman) and the clipped outline's signed area is taken (shoelace). Clipping a closed outline
// to a convex region keeps its winding number at every point inside, so the result is the
// integral of the winding number over the pixel, which is what the rasterizer's running sums
// measure (32768 per pixel, negative for outlines running clockwise on screen).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zorbel/canvas/rasterizer.h"

namespace zbtest {

struct Point {
  double x, y;
};
using Polygon = std::vector<Point>;

inline Polygon clipHalfPlane(const Polygon& in, int axis, double bound, bool keepAbove) {
  Polygon out;
  if (in.empty()) return out;
  auto coord = [axis](const Point& p) { return axis == 0 ? p.x : p.y; };
  auto inside = [&](const Point& p) { return keepAbove ? coord(p) >= bound : coord(p) <= bound; };
  for (size_t i = 0; i < in.size(); ++i) {
    const Point& a = in[i];
    const Point& b = in[(i + 1) % in.size()];
    const bool ia = inside(a), ib = inside(b);
    if (ia) out.push_back(a);
    if (ia != ib) {
      const double t = (bound - coord(a)) / (coord(b) - coord(a));
      out.push_back(Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
    }
  }
  return out;
}

// Signed area (y down: positive for outlines running clockwise on screen) of a polygon within
// the square [x, x + 1) x [y, y + 1).
inline double areaInPixel(const Polygon& polygon, int x, int y) {
  Polygon p = clipHalfPlane(polygon, 0, x, true);
  p = clipHalfPlane(p, 0, x + 1.0, false);
  p = clipHalfPlane(p, 1, y, true);
  p = clipHalfPlane(p, 1, y + 1.0, false);
  double twice = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return twice / 2;
}

// The winding integral of every pixel of a width x height image, in the rasterizer's units.
inline std::vector<double> exactSums(const std::vector<Polygon>& polygons, int width, int height) {
  std::vector<double> sums(size_t(width) * size_t(height), 0.0);
  for (const Polygon& polygon : polygons) {
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const Point& p : polygon) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
    // Only the pixels that meet the polygon's extent can hold a part of it.
    for (int y = std::max(0, int(std::floor(minY)) - 1); y < std::min(height, int(maxY) + 2); ++y) {
      for (int x = std::max(0, int(std::floor(minX)) - 1); x < std::min(width, int(maxX) + 2); ++x) {
        sums[size_t(y) * size_t(width) + size_t(x)] += -32768.0 * areaInPixel(polygon, x, y);
      }
    }
  }
  return sums;
}

// How far the rasterizer may be from the exact integral at pixel (x, y): each edge through the
// pixel may be off by 1/256 of a pixel (128 units: its positions are truncated to 1/256 pixel at
// every row); the clip cuts nothing, so an edge reaching past it is no further off.
// An edge counts for a pixel when it passes within 2/256 pixel of it, since truncation moves it
// by up to 1/256.
inline double errorBudget(const std::vector<Polygon>& polygons, int x, int y) {
  const double margin = 2.0 / 256;
  double budget = 0;
  for (const Polygon& polygon : polygons) {
    for (size_t i = 0; i < polygon.size(); ++i) {
      const Point& a = polygon[i];
      const Point& b = polygon[(i + 1) % polygon.size()];
      if (std::max(a.x, b.x) < x - margin || std::min(a.x, b.x) > x + 1 + margin ||
          std::max(a.y, b.y) < y - margin || std::min(a.y, b.y) > y + 1 + margin)
        continue;
      Polygon segment = {a, b};
      segment = clipHalfPlane(segment, 0, x - margin, true);
      segment = clipHalfPlane(segment, 0, x + 1 + margin, false);
      segment = clipHalfPlane(segment, 1, y - margin, true);
      segment = clipHalfPlane(segment, 1, y + 1 + margin, false);
      if (segment.empty()) continue;
      budget += 128.0;
    }
  }
  return budget;
}

// A blitter that stores the running sum of every pixel of the rows it is called for, and
// consumes the deltas as the contract asks. It ignores the mask (the real blitters rely on it;
// their tests check it through the pixels they paint).
struct RecordingBlit {
  int width = 0, height = 0;
  std::vector<int32_t> sums;     // per pixel; kUntouched where no row call came
  std::vector<int> rowCalls;     // calls per row
  std::vector<int32_t> beyond;   // the running sums past the width, per row (the last group)
  static constexpr int32_t kUntouched = INT32_MIN;

  RecordingBlit(int w, int h)
      : width(w), height(h), sums(size_t(w) * size_t(h), kUntouched), rowCalls(size_t(h), 0), beyond(size_t(h), 0) {}

  int32_t at(int x, int y) const { return sums[size_t(y) * size_t(width) + size_t(x)]; }

  static void doBlit(void* user, uint32_t*, int32_t* deltas, uint64_t*, int x0, int x1, int, int xLimit, int32_t carry,
                     int y) {
    auto* self = static_cast<RecordingBlit*>(user);
    EXPECT_EQ(x0 % 4, 0);
    EXPECT_EQ(x1 % 4, 0);
    EXPECT_EQ(xLimit, self->width);
    self->rowCalls[size_t(y)] += 1;
    int32_t s = carry;
    for (int x = x0; x < x1; ++x) {
      s += deltas[x];
      deltas[x] = 0;
      if (x < self->width) {
        self->sums[size_t(y) * size_t(self->width) + size_t(x)] = s;
      } else if (s != 0) {
        self->beyond[size_t(y)] = s;
      }
    }
  }

  zorbel::Blitter blitter() { return zorbel::Blitter{this, &RecordingBlit::doBlit}; }
};

}  // namespace zbtest
