/*
 * Rasterizes antialiased rectangles, soft discs, ring sectors and grey gradients into ImageRef
 * images. Each antialiased shape works out a coverage per pixel, scales it by the pixel type's
 * alpha range from PixelRange, rounds it with alphaFromScaled and then either writes the colour
 * outright at full alpha or mixes it in with blendPixel. Float coordinates are checked finite and
 * clamped to kCoordinateLimit before they become integer indices, and every loop is clipped to the
 * image. The gradients write values directly and never blend.
 */
#include "zorbel/graphics/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>

#include "zorbel/core/check.h"

namespace zorbel {

namespace {

// The full alpha of each blendable pixel type; only RGBA and L16 define one, so a shape drawn on
// any other pixel type does not compile.
template <class T>
struct PixelRange;
template <>
struct PixelRange<RGBA> {
  static constexpr uint32_t maxAlpha = 255;
};
template <>
struct PixelRange<L16> {
  static constexpr uint32_t maxAlpha = 65535;
};

// Further than any image reaches, and small enough that floats hold whole pixels exactly and
// pixel indices near it never overflow.
constexpr float kCoordinateLimit = 16777216.0f;

bool allFinite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Callers reject non-finite values first, so only infinities and far coordinates reach the clamp,
// which keeps the int conversions below in range.
float clampCoordinate(float v) { return v < -kCoordinateLimit ? -kCoordinateLimit : (v > kCoordinateLimit ? kCoordinateLimit : v); }
int floorToInt(float v) { return int(std::floor(clampCoordinate(v))); }
int ceilToInt(float v) { return int(std::ceil(clampCoordinate(v))); }
int truncToInt(float v) { return int(std::trunc(clampCoordinate(v))); }

// trunc(scaled + 0.5) limited to 0..maxAlpha: scaled is a coverage already multiplied by the
// alpha range.
uint32_t alphaFromScaled(float scaled, uint32_t maxAlpha) {
  const float v = scaled + 0.5f;
  // Written as a negated test so that a NaN also gives 0. Example for RGBA: coverage 0.5 gives
  // 127.5 + 0.5 = 128, while coverage 0.001 gives 0.755, which becomes 0.
  if (!(v >= 1.0f)) return 0;
  if (v >= float(maxAlpha)) return maxAlpha;
  return uint32_t(v);
}

template <class T>
uint32_t alphaFromCoverage(float coverage) {
  return alphaFromScaled(coverage * float(PixelRange<T>::maxAlpha), PixelRange<T>::maxAlpha);
}

// Blends [x0, x1) x [y0, y1), clipped to the image, at one alpha.
template <class T>
void paintRect(const ImageRef<T>& image, int x0, int y0, int x1, int y1, T color, uint32_t alpha) {
  // A zero alpha paints nothing, and full alpha copies the colour without blending; the bounds
  // clip to the image, and an empty or inverted range leaves the loops empty.
  if (alpha == 0) return;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > image.w) x1 = image.w;
  if (y1 > image.h) y1 = image.h;
  for (int y = y0; y < y1; ++y) {
    T* row = image.row(y);
    if (alpha == PixelRange<T>::maxAlpha) {
      for (int x = x0; x < x1; ++x) row[x] = color;
    } else {
      for (int x = x0; x < x1; ++x) row[x] = blendPixel(row[x], color, alpha);
    }
  }
}

template <class T>
void sortPair(T& a, T& b) {
  // Uses only operator<, so equal values stay where they are.
  if (b < a) {
    const T t = a;
    a = b;
    b = t;
  }
}

}  // namespace

template <class T>
void aaFillRectFloat(const ImageRef<T>& image, float x1, float y1, float x2, float y2, T color, float globalAlpha) {
  if (!allFinite({x1, y1, x2, y2, globalAlpha}) || globalAlpha == 0.0f) return;
  sortPair(x1, x2);
  sortPair(y1, y2);
  x1 = clampCoordinate(x1), x2 = clampCoordinate(x2), y1 = clampCoordinate(y1), y2 = clampCoordinate(y2);
  // The rectangle is split into a 3x3 grid of corner, edge and interior cells. Example: x1 = 2.25
  // and x2 = 5.5 give X1 = 2 and X2 = 5, so left = 0.75 and right = 0.5; column 2 gets 0.75
  // coverage, columns 3 and 4 are full, and column 5 gets 0.5. When an edge lies exactly on an
  // integer, its side gets coverage 0 and paints nothing.
  const int X1 = floorToInt(x1), X2 = floorToInt(x2), Y1 = floorToInt(y1), Y2 = floorToInt(y2);
  const float left = float(X1) + 1.0f - x1, right = x2 - float(X2);
  const float top = float(Y1) + 1.0f - y1, bottom = y2 - float(Y2);
  const float g = globalAlpha;
  // Coverage is multiplied by the global alpha before rounding, so faint fills can round to 0 and
  // skip whole cells.
  auto alpha = [g](float coverage) { return alphaFromCoverage<T>(coverage * g); };
  paintRect(image, X1, Y1, X1 + 1, Y1 + 1, color, alpha(left * top));
  paintRect(image, X1 + 1, Y1, X2, Y1 + 1, color, alpha(top));
  paintRect(image, X2, Y1, X2 + 1, Y1 + 1, color, alpha(right * top));
  paintRect(image, X1, Y1 + 1, X1 + 1, Y2, color, alpha(left));
  paintRect(image, X1 + 1, Y1 + 1, X2, Y2, color, alpha(1.0f));
  paintRect(image, X2, Y1 + 1, X2 + 1, Y2, color, alpha(right));
  paintRect(image, X1, Y2, X1 + 1, Y2 + 1, color, alpha(left * bottom));
  paintRect(image, X1 + 1, Y2, X2, Y2 + 1, color, alpha(bottom));
  paintRect(image, X2, Y2, X2 + 1, Y2 + 1, color, alpha(right * bottom));
}

template <class T>
void fillRectFloat(const ImageRef<T>& image, int x1, int y1, int x2, int y2, T color, float alpha) {
  if (!std::isfinite(alpha)) return;
  sortPair(x1, x2);
  sortPair(y1, y2);
  // Integer corners cover whole pixels, so one alpha applies to the entire rectangle; the corners
  // are sorted so swapped corners give the same area.
  paintRect(image, x1, y1, x2, y2, color, alphaFromCoverage<T>(alpha));
}

template <class T>
void aaFillRect(const ImageRef<T>& image, int x1, int y1, int x2, int y2, T color) {
  sortPair(x1, x2);
  sortPair(y1, y2);
  // Integer edges need no antialiasing, so the colour is written at full alpha.
  paintRect(image, x1, y1, x2, y2, color, PixelRange<T>::maxAlpha);
}

template <float curvature, class T>
void aaSoftDisc(const ImageRef<T>& image, float cx, float cy, float r1, float r2, T color, float globalAlpha) {
  // Rejecting globalAlpha <= 0 (and NaN) also skips negative alphas. Distances are measured to
  // integer pixel coordinates, and the scan box reaches one pixel past r2.
  if (!allFinite({cx, cy, r1, r2, globalAlpha}) || !(globalAlpha > 0.0f)) return;
  constexpr float range = float(PixelRange<T>::maxAlpha);
  const int rowStart = std::max(0, truncToInt(cy - r2 - 1.0f)), rowEnd = std::min(image.h, truncToInt(cy + r2 + 1.0f));
  const int columnStart = std::max(0, truncToInt(cx - r2 - 1.0f));
  const int columnEnd = std::min(image.w, truncToInt(cx + r2 + 1.0f));
  const float inner2 = r1 * r1, outer2 = r2 * r2;
  // The inner alpha is the same for every pixel inside r1, so it is computed once.
  const uint32_t innerAlpha = alphaFromScaled(range * globalAlpha, PixelRange<T>::maxAlpha);
  for (int y = rowStart; y < rowEnd; ++y) {
    T* row = image.row(y);
    const float dy = cy - float(y);
    for (int x = columnStart; x < columnEnd; ++x) {
      const float dx = cx - float(x);
      const float d2 = dx * dx + dy * dy;
      uint32_t alpha;
      if (d2 < inner2) {
        alpha = innerAlpha;
      } else if (d2 < outer2) {
        // Example: r1 = 2, r2 = 4 and d2 = 10 give s = 6 / 12 = 0.5; with curvature 1 and
        // globalAlpha 1 on L16, alpha is 32767.5 + 0.5 = 32768. When r2 <= r1, this branch is
        // never reached, so the division never sees a zero range.
        const float s = (d2 - inner2) / (outer2 - inner2);
        const float falloff = curvature == 1.0f ? s : std::pow(s, curvature);
        alpha = alphaFromScaled((1.0f - falloff) * range * globalAlpha, PixelRange<T>::maxAlpha);
      } else {
        continue;
      }
      if (alpha != 0) row[x] = blendPixel(row[x], color, alpha);
    }
  }
}

template <class T>
void aaFillSector(const ImageRef<T>& image, float cx, float cy, float r1, float r2, float a0, float a1, T color) {
  const RingSector<T> sector{a0, a1, color};
  aaFillSectors(image, cx, cy, r1, r2, std::span<const RingSector<T>>(&sector, 1));
}

template <class T>
void aaFillSectors(const ImageRef<T>& image, float cx, float cy, float r1, float r2,
                   std::span<const RingSector<T>> sectors) {
  // The sectors are copied into fixed arrays of kMaxRingSectors.
  ZB_CHECK(sectors.size() <= kMaxRingSectors);
  if (!allFinite({cx, cy, r1, r2})) return;
  constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
  float starts[kMaxRingSectors], ends[kMaxRingSectors];
  T colors[kMaxRingSectors];
  size_t n = 0;
  for (const RingSector<T>& sector : sectors) {
    float a0 = sector.a0, a1 = sector.a1;
    if (!allFinite({a0, a1}) || a0 == a1) continue;
    // An end before the start means the sector wraps past the angle's seam, so 2π is added to the
    // end. Example: a0 = 3 and a1 = -3 become 3 and 3.283.
    if (a1 < a0) a1 += twoPi;
    // Shifts both ends up by 2π when either lies below atan2's lowest value of -π. The test below
    // then tries each pixel angle as given and again plus 2π.
    if (a0 < -std::numbers::pi_v<float> || a1 < -std::numbers::pi_v<float>) {
      a0 += twoPi;
      a1 += twoPi;
    }
    starts[n] = a0;
    ends[n] = a1;
    colors[n++] = sector.color;
  }
  if (n == 0) return;
  const int rowStart = std::max(0, floorToInt(cy - r2 - 1.0f)), rowLast = std::min(image.h - 1, ceilToInt(cy + r2 + 1.0f));
  const int columnStart = std::max(0, floorToInt(cx - r2 - 1.0f));
  const int columnLast = std::min(image.w - 1, ceilToInt(cx + r2 + 1.0f));
  // These radii allow a squared-distance reject before the sqrt.
  const float innerLimit = std::max(0.0f, r1 - 1.0f), outerLimit = r2 + 1.0f;
  for (int y = rowStart; y <= rowLast; ++y) {
    T* row = image.row(y);
    const float dy = float(y) - cy;
    for (int x = columnStart; x <= columnLast; ++x) {
      const float dx = float(x) - cx;
      const float d2 = dx * dx + dy * dy;
      if (d2 < innerLimit * innerLimit || d2 > outerLimit * outerLimit) continue;
      const float d = std::sqrt(d2);
      if (!(r1 <= d && d < r2)) continue;
      // Coverage ramps over the pixel nearest each edge. Example: r1 = 10, r2 = 20 and d = 19.4
      // give 0.6.
      const float radial = d > r2 - 1.0f ? r2 - d : (d < r1 + 1.0f ? d - r1 : 1.0f);
      const float angle = std::atan2(dy, dx);
      // Each sector is blended separately, in the given order, so overlapping sectors stack on top
      // of each other.
      for (size_t k = 0; k < n; ++k) {
        const float a0 = starts[k], a1 = ends[k];
        float coverage = radial;
        float theta = angle;
        if (!(a0 <= theta && theta <= a1)) {
          theta += twoPi;
          if (!(a0 <= theta && theta <= a1)) continue;
        }
        // (theta - a0) * d is the arc length in pixels from the start edge; within one pixel of
        // either edge it scales the coverage. Example: d = 10 and theta - a0 = 0.05 halve the
        // coverage.
        if (theta < a0 + 1.0f / d) {
          coverage *= (theta - a0) * d;
        } else if (a1 < theta + 1.0f / d) {
          coverage *= (a1 - theta) * d;
        }
        const uint32_t alpha = alphaFromScaled(coverage * float(PixelRange<T>::maxAlpha), PixelRange<T>::maxAlpha);
        if (alpha != 0) row[x] = blendPixel(row[x], colors[k], alpha);
      }
    }
  }
}

namespace {

// The gradient value at offset k of n (0 <= k < n): m = round(65535 k / n), halves up, exactly.
uint16_t slopeValue(uint16_t c0, uint16_t c1, int64_t k, int64_t n) {
  // Adding n to the doubled numerator rounds halves up. Example: k = 1 and n = 3 give 131073 / 6,
  // which is 21845, so c0 = 0 and c1 = 65535 give 21845. Both products together stay at most 65535
  // * 65535, which fits in 32 bits.
  const uint32_t m = uint32_t((2 * 65535 * k + n) / (2 * n));
  return uint16_t((uint32_t(c1) * m + uint32_t(c0) * (65535u - m)) / 65535u);
}

// The rectangle with its corners sorted, and its part inside the image.
struct SlopeArea {
  Box whole;
  Box clipped;
};
SlopeArea slopeArea(Box rect, int32_t w, int32_t h) {
  sortPair(rect.minX, rect.maxX);
  sortPair(rect.minY, rect.maxY);
  // The gradient is laid over the whole rectangle, so the clipped part shows exactly the values it
  // would show unclipped.
  return SlopeArea{rect, rect.intersection(Box{0, 0, w, h})};
}

}  // namespace

template <class T>
void verticalSlope(const ImageRef<T>& image, Box rect, T c0, T c1) {
  const SlopeArea area = slopeArea(rect, image.w, image.h);
  if (area.clipped.empty()) return;
  // The last row gets k = n - 1, so it falls just short of c1.
  const int64_t n = int64_t(area.whole.maxY) - area.whole.minY;
  for (int32_t y = area.clipped.minY; y < area.clipped.maxY; ++y) {
    // The gradient reads and builds only the .l channel, so these functions take single-channel
    // pixels only.
    const T value{slopeValue(c0.l, c1.l, int64_t(y) - area.whole.minY, n)};
    T* row = image.row(y);
    for (int32_t x = area.clipped.minX; x < area.clipped.maxX; ++x) row[x] = value;
  }
}

template <class T>
void horizontalSlope(const ImageRef<T>& image, Box rect, T c0, T c1) {
  const SlopeArea area = slopeArea(rect, image.w, image.h);
  if (area.clipped.empty()) return;
  const int64_t n = int64_t(area.whole.maxX) - area.whole.minX;
  const int32_t x0 = area.clipped.minX, x1 = area.clipped.maxX;
  // Every row of a horizontal gradient is the same, so the first row is computed once and then
  // copied down to the others.
  T* first = image.row(area.clipped.minY);
  for (int32_t x = x0; x < x1; ++x) first[x] = T{slopeValue(c0.l, c1.l, int64_t(x) - area.whole.minX, n)};
  for (int32_t y = area.clipped.minY + 1; y < area.clipped.maxY; ++y)
    std::memcpy(image.row(y) + x0, first + x0, size_t(x1 - x0) * sizeof(T));
}

// The shapes are instantiated only for these pixel types; any other combination fails at link
// time.
template void aaFillRectFloat<RGBA>(const ImageRef<RGBA>&, float, float, float, float, RGBA, float);
template void aaFillRectFloat<L16>(const ImageRef<L16>&, float, float, float, float, L16, float);
template void fillRectFloat<L16>(const ImageRef<L16>&, int, int, int, int, L16, float);
template void aaFillRect<L16>(const ImageRef<L16>&, int, int, int, int, L16);
template void aaFillRect<RGBA>(const ImageRef<RGBA>&, int, int, int, int, RGBA);
template void aaSoftDisc<1.0f, L16>(const ImageRef<L16>&, float, float, float, float, L16, float);
template void aaSoftDisc<1.2f, L16>(const ImageRef<L16>&, float, float, float, float, L16, float);
template void aaFillSector<RGBA>(const ImageRef<RGBA>&, float, float, float, float, float, float, RGBA);
template void aaFillSectors<RGBA>(const ImageRef<RGBA>&, float, float, float, float,
                                  std::span<const RingSector<RGBA>>);
template void verticalSlope<L16>(const ImageRef<L16>&, Box, L16, L16);
template void horizontalSlope<L16>(const ImageRef<L16>&, Box, L16, L16);

}  // namespace zorbel
