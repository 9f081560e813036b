// Small RGBA images for the canvas tests.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "zorbel/graphics/image.h"

namespace zbtest {

struct TestImage {
  int width, height;
  std::vector<zorbel::RGBA> pixels;

  TestImage(int w, int h, zorbel::RGBA fill) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}

  zorbel::ImageRef<zorbel::RGBA> ref() { return {width, height, int64_t(width) * 4, pixels.data()}; }
  // The view of [x0, x1) x [y0, y1).
  zorbel::ImageRef<zorbel::RGBA> view(int x0, int y0, int x1, int y1) { return ref().cropImageRef(x0, y0, x1, y1); }
  zorbel::RGBA& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  const zorbel::RGBA& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  bool operator==(const TestImage& o) const {
    return width == o.width && height == o.height &&
           std::memcmp(pixels.data(), o.pixels.data(), pixels.size() * sizeof(zorbel::RGBA)) == 0;
  }
  // The largest difference of any channel between two images of the same size.
  int maxDifference(const TestImage& o) const {
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      const zorbel::RGBA a = pixels[i], b = o.pixels[i];
      worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
    }
    return worst;
  }
  int countNot(zorbel::RGBA value) const {
    int n = 0;
    for (const zorbel::RGBA& p : pixels) n += p != value;
    return n;
  }
};

}  // namespace zbtest

namespace zorbel {
// How GoogleTest shows a pixel in a failure.
inline void PrintTo(const RGBA& c, std::ostream* os) {
  *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}
}  // namespace zorbel
