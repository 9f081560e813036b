// zorbel.graphics.mipmap: image pyramids.
//
// Level 0 is a full-size image; level k is (w >> k) x (h >> k). The editor keeps a diffuse
// (RGBA), a depth (L16) and a material (RGBA) pyramid and regenerates their upper levels only
// inside the areas redrawn in a frame; the compositor's skybox pass keeps a fourth one. The
// compositor reads them through the samplers, in level-0 pixel units.
//
// Level filters (the caller chooses one per level):
//  - box: the 2 x 2 average, (sum + 2) >> 2 per channel;
//  - cubic: the 4 x 4 block of rows and columns 2y - 1 ... 2y + 2 (clamped to the source),
//    weighted by the outer product of (1, 3, 3, 1), (sum + 32) >> 6;
//  - boxAlphaCovIntoPremul (RGBA only): the 2 x 2 average of straight-alpha colour turned into
//    coverage-premultiplied, squared (about linear-light) colour, in single precision; meant
//    from level 0 to level 1, with cubic above it.
// box and cubic are integer arithmetic: any implementation gives the same bytes.
//
// Pixel values keep their type's range (0-255, 0-65535); the samplers return raw channel values
// as four floats (for L16 only the first is meaningful).
//
// Concurrency: no locks. Generation runs on the drawing thread, sampling on the GUI pool's
// workers afterwards (many at once; they only read). Nothing is allocated during generation or
// sampling; `size` allocates.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"
#include "zorbel/core/vec.h"
#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"
#include "zorbel/window/box.h"

namespace zorbel {

namespace mipmap_detail {

// Channels of a colour type seen as an array of samples.
template <class T>
struct Layout;
template <>
struct Layout<RGBA> {
  using Sample = uint8_t;
  static constexpr int channels = 4;
};
template <>
struct Layout<L16> {
  using Sample = uint16_t;
  static constexpr int channels = 1;
};
template <>
struct Layout<RGBA16> {
  using Sample = uint16_t;
  static constexpr int channels = 4;
};

template <class T>
const typename Layout<T>::Sample* samples(const OwnedImage<T>& image, int32_t y) {
  return reinterpret_cast<const typename Layout<T>::Sample*>(image.row(y));
}
template <class T>
typename Layout<T>::Sample* samples(OwnedImage<T>& image, int32_t y) {
  return reinterpret_cast<typename Layout<T>::Sample*>(image.row(y));
}

// updateRect cut to the destination level.
template <class T>
Box clipToLevel(const OwnedImage<T>& level, Box r) {
  r.minX = r.minX > 0 ? r.minX : 0;
  r.minY = r.minY > 0 ? r.minY : 0;
  r.maxX = r.maxX < level.width ? r.maxX : level.width;
  r.maxY = r.maxY < level.height ? r.maxY : level.height;
  return r;
}

template <class T>
void boxScalar(OwnedImage<T>& thisLevel, const OwnedImage<T>& previousLevel, Box updateRect) {
  constexpr int N = Layout<T>::channels;
  using S = typename Layout<T>::Sample;
  const Box r = clipToLevel(thisLevel, updateRect);
  for (int32_t y = r.minY; y < r.maxY; ++y) {
    const S* a = samples(previousLevel, 2 * y);
    const S* b = samples(previousLevel, 2 * y + 1);
    S* d = samples(thisLevel, y);
    for (int32_t x = r.minX; x < r.maxX; ++x)
      for (int c = 0; c < N; ++c) {
        const int32_t i = 2 * x * N + c;
        d[x * N + c] = S((uint32_t(a[i]) + a[i + N] + b[i] + b[i + N] + 2) >> 2);
      }
  }
}

template <class T>
void cubicScalar(OwnedImage<T>& thisLevel, const OwnedImage<T>& previousLevel, Box updateRect) {
  constexpr int N = Layout<T>::channels;
  using S = typename Layout<T>::Sample;
  const Box r = clipToLevel(thisLevel, updateRect);
  const int32_t lastX = previousLevel.width - 1, lastY = previousLevel.height - 1;
  for (int32_t y = r.minY; y < r.maxY; ++y) {
    const S* rows[4] = {samples(previousLevel, 2 * y - 1 < 0 ? 0 : 2 * y - 1), samples(previousLevel, 2 * y),
                        samples(previousLevel, 2 * y + 1),
                        samples(previousLevel, 2 * y + 2 > lastY ? lastY : 2 * y + 2)};
    S* d = samples(thisLevel, y);
    for (int32_t x = r.minX; x < r.maxX; ++x) {
      const int32_t cols[4] = {2 * x - 1 < 0 ? 0 : 2 * x - 1, 2 * x, 2 * x + 1, 2 * x + 2 > lastX ? lastX : 2 * x + 2};
      for (int c = 0; c < N; ++c) {
        uint32_t sum = 0;
        for (int j = 0; j < 4; ++j) {
          const uint32_t rowWeight = (j == 0 || j == 3) ? 1 : 3;
          const S* s = rows[j];
          const uint32_t v =
              s[cols[0] * N + c] + 3u * s[cols[1] * N + c] + 3u * s[cols[2] * N + c] + s[cols[3] * N + c];
          sum += rowWeight * v;
        }
        d[x * N + c] = S((sum + 32) >> 6);
      }
    }
  }
}

void boxAlphaCovIntoPremulScalar(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel,
                                 Box updateRect);

// Entry k is 2^-k.
inline constexpr float levelScale[14] = {1.0f,         0.5f,          0.25f,          0.125f,       0.0625f,
                                         0.03125f,     0.015625f,     0.0078125f,     0.00390625f,  0.001953125f,
                                         0.0009765625f, 0.00048828125f, 0.000244140625f, 0.0001220703125f};

// trunc(v) clamped to [0, last] before it becomes an integer (so that no float is converted
// out of the int range).
inline int32_t clampedIndex(float v, int32_t last) {
  const float t = std::fmin(std::fmax(std::trunc(v), 0.0f), float(last));
  return int32_t(t);
}

}  // namespace mipmap_detail

// The four level generators: each regenerates updateRect (in thisLevel's coordinates, max
// exclusive; cut to thisLevel) of thisLevel from previousLevel, which is twice its size.
void generateLevelBoxRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel, Box updateRect);
void generateLevelBoxAlphaCovIntoPremulRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel,
                                            Box updateRect);
void generateLevelCubicRGBA(OwnedImage<RGBA>& thisLevel, const OwnedImage<RGBA>& previousLevel, Box updateRect);
void generateLevelCubicL16(OwnedImage<L16>& thisLevel, const OwnedImage<L16>& previousLevel, Box updateRect);

template <class T>
class Mipmap {
 public:
  enum Quality : int32_t {
    box = 0,
    cubic = 1,
    boxAlphaCovIntoPremul = 2,
  };

  // The samplers' scale tables hold 14 entries, so at most levels 0 to 13.
  static constexpr int maxLevelLimit = 13;

  // Element k is level k; the pyramid owns every level image.
  Vec<OwnedImage<T>*> levels;

  Mipmap() = default;
  Mipmap(const Mipmap&) = delete;
  Mipmap& operator=(const Mipmap&) = delete;
  ~Mipmap() {
    for (OwnedImage<T>* level : levels) destroyObject(level);
  }

  int numLevels() const { return int(levels.length); }
  OwnedImage<T>& level(int k) { return *levels[size_t(k)]; }
  const OwnedImage<T>& level(int k) const { return *levels[size_t(k)]; }

  // (Re)builds the levels for a level-0 size of w x h, up to level maxLevel: level k becomes
  // (w >> k) x (h >> k), border 0, rows packed, contents undefined. The count stops before a
  // side would reach 0 (no level at all for a zero side or a negative maxLevel). Existing level
  // images are kept and re-allocated; levels no longer needed are destroyed. may allocate
  void size(int maxLevel, int w, int h) {
    ZB_CHECK(maxLevel <= maxLevelLimit);
    int n = 0;
    for (int w1 = w, h1 = h; n <= maxLevel && w1 > 0 && h1 > 0; ++n) {
      w1 >>= 1;
      h1 >>= 1;
    }
    while (int(levels.length) > n) {
      destroyObject(levels.back());
      levels.removeLast();
    }
    levels.reserve(size_t(n));
    while (int(levels.length) < n) levels.append(createObject<OwnedImage<T>>());
    for (int k = 0; k < n; ++k) levels[size_t(k)]->size(w >> k, h >> k);
  }

  // Makes `image` level 0 in place of the present one (which is destroyed), taking ownership;
  // it must have level 0's size (it may have a border). may allocate
  void replaceLevel0(OwnedImage<T>* image) {
    ZB_CHECK(!levels.empty() && image->width == levels[0]->width && image->height == levels[0]->height);
    destroyObject(levels[0]);
    levels[0] = image;
  }

  // Regenerates every level from 1 upwards over the whole image; `box` turns into `cubic` from
  // level 3 on.
  void generateMipmaps(Quality quality) {
    if (levels.length < 2) return;
    Box area{0, 0, levels[0]->width, levels[0]->height};
    for (int i = 1; i < int(levels.length); ++i) {
      if (i >= 3 && quality == box) quality = cubic;
      area = impactOnNextLevel(quality, area, levels[size_t(i - 1)]->width, levels[size_t(i - 1)]->height);
      generateLevel(i, quality, area);
    }
  }

  // Regenerates updateRect (in that level's coordinates) of `level` (>= 1) from the level below.
  // L16 has box and cubic only; RGBA16 box and cubic come with the same code.
  void generateLevel(int level, Quality quality, Box updateRect) {
    ZB_CHECK(level >= 1 && level < int(levels.length));
    OwnedImage<T>& thisLevel = *levels[size_t(level)];
    const OwnedImage<T>& previous = *levels[size_t(level - 1)];
    if constexpr (std::is_same_v<T, RGBA>) {
      if (quality == box) return generateLevelBoxRGBA(thisLevel, previous, updateRect);
      if (quality == cubic) return generateLevelCubicRGBA(thisLevel, previous, updateRect);
      ZB_CHECK(quality == boxAlphaCovIntoPremul);
      return generateLevelBoxAlphaCovIntoPremulRGBA(thisLevel, previous, updateRect);
    } else if constexpr (std::is_same_v<T, L16>) {
      if (quality == box) return mipmap_detail::boxScalar(thisLevel, previous, updateRect);
      ZB_CHECK(quality == cubic);  // alpha coverage has no meaning for a grey map
      return generateLevelCubicL16(thisLevel, previous, updateRect);
    } else {
      if (quality == box) return mipmap_detail::boxScalar(thisLevel, previous, updateRect);
      ZB_CHECK(quality == cubic);
      return mipmap_detail::cubicScalar(thisLevel, previous, updateRect);
    }
  }

  // The area of the next level that a change of `area` on a level of size W x H affects with
  // that quality (divisions truncate toward zero): box kinds (minX / 2, minY / 2, (maxX + 1) / 2,
  // (maxY + 1) / 2); cubic, which reaches one source pixel further on each side,
  // ((minX - 1) / 2, (minY - 1) / 2, (maxX + 2) / 2, (maxY + 2) / 2). An empty result is
  // returned as it is; a level of width or height 1 has no next level (empty area); otherwise
  // the result is cut to the next level. [any thread]
  static Box impactOnNextLevel(Quality quality, Box area, int W, int H) {
    Box next = quality == cubic ? Box{(area.minX - 1) / 2, (area.minY - 1) / 2, (area.maxX + 2) / 2, (area.maxY + 2) / 2}
                                : Box{area.minX / 2, area.minY / 2, (area.maxX + 1) / 2, (area.maxY + 1) / 2};
    if (next.minX == next.maxX || next.minY == next.maxY) return next;
    if (W <= 1 || H <= 1) return Box{0, 0, W / 2, H / 2};
    next.minX = next.minX > 0 ? next.minX : 0;
    next.minY = next.minY > 0 ? next.minY : 0;
    const int32_t maxX = next.maxX < W / 2 ? next.maxX : W / 2;
    const int32_t maxY = next.maxY < H / 2 ? next.maxY : H / 2;
    next.maxX = maxX > next.minX ? maxX : next.minX;
    next.maxY = maxY > next.minY ? maxY : next.minY;
    return next;
  }

  // Bilinear sample of one level (clamped to the existing ones) at (x * 2^-level - 0.5,
  // y * 2^-level - 0.5), x and y in level-0 pixels; the position is clamped to the level.
  // The pyramid must have a level. [GUI pool]
  RGBAf linearSample(int level, float x, float y) const {
    level = clampLevel(level);
    const OwnedImage<T>& image = *levels[size_t(level)];
    const float f = mipmap_detail::levelScale[level];
    const float fx = std::fmax(x * f - 0.5f, 0.0f), fy = std::fmax(y * f - 0.5f, 0.0f);
    const int32_t ix0 = mipmap_detail::clampedIndex(fx, image.width - 1);
    const int32_t iy0 = mipmap_detail::clampedIndex(fy, image.height - 1);
    const int32_t ix1 = ix0 + 1 < image.width ? ix0 + 1 : image.width - 1;
    const int32_t iy1 = iy0 + 1 < image.height ? iy0 + 1 : image.height - 1;
    const float tx = fx - std::trunc(fx), ty = fy - std::trunc(fy);
    const RGBAf p00 = pixel(image, ix0, iy0), p10 = pixel(image, ix1, iy0);
    const RGBAf p01 = pixel(image, ix0, iy1), p11 = pixel(image, ix1, iy1);
    auto mix = [&](float a00, float a10, float a01, float a11) {
      return ty * ((1 - tx) * a01 + tx * a11) + (1 - ty) * ((1 - tx) * a00 + tx * a10);
    };
    return RGBAf{mix(p00.r, p10.r, p01.r, p11.r), mix(p00.g, p10.g, p01.g, p11.g), mix(p00.b, p10.b, p01.b, p11.b),
                 mix(p00.a, p10.a, p01.a, p11.a)};
  }

  // Bicubic (Catmull-Rom) sample of one level, indices clamped to the level; every channel is
  // clamped to [0, 65535], for 8-bit pyramids too: overshoot above 255 reaches the caller.
  // [GUI pool]
  RGBAf cubicSample(int level, float x, float y) const {
    level = clampLevel(level);
    const OwnedImage<T>& image = *levels[size_t(level)];
    const float f = mipmap_detail::levelScale[level];
    const float fx = x * f - 0.5f, fy = y * f - 0.5f;
    int32_t cols[4], rows[4];
    for (int i = 0; i < 4; ++i) {
      cols[i] = mipmap_detail::clampedIndex(fx + float(i - 1), image.width - 1);
      rows[i] = mipmap_detail::clampedIndex(fy + float(i - 1), image.height - 1);
    }
    const float tx = (fx + 1) - std::trunc(fx + 1), ty = (fy + 1) - std::trunc(fy + 1);
    RGBAf r[4];
    for (int j = 0; j < 4; ++j) {
      const RGBAf p0 = pixel(image, cols[0], rows[j]), p1 = pixel(image, cols[1], rows[j]);
      const RGBAf p2 = pixel(image, cols[2], rows[j]), p3 = pixel(image, cols[3], rows[j]);
      r[j] = RGBAf{cubicInterp(tx, p0.r, p1.r, p2.r, p3.r), cubicInterp(tx, p0.g, p1.g, p2.g, p3.g),
                   cubicInterp(tx, p0.b, p1.b, p2.b, p3.b), cubicInterp(tx, p0.a, p1.a, p2.a, p3.a)};
    }
    auto channel = [&](float a0, float a1, float a2, float a3) {
      return std::fmin(std::fmax(cubicInterp(ty, a0, a1, a2, a3), 0.0f), 65535.0f);
    };
    return RGBAf{channel(r[0].r, r[1].r, r[2].r, r[3].r), channel(r[0].g, r[1].g, r[2].g, r[3].g),
                 channel(r[0].b, r[1].b, r[2].b, r[3].b), channel(r[0].a, r[1].a, r[2].a, r[3].a)};
  }

  // Trilinear sample: between the levels trunc(level) and the one above (both clamped), at an
  // integral level exactly linearSample. [GUI pool]
  RGBAf linearMipmapSample(float level, float x, float y) const {
    const float whole = std::trunc(level);
    const int l0 = clampLevel(int(std::fmin(std::fmax(whole, -1.0f), float(maxLevelLimit + 1))));
    const RGBAf s0 = linearSample(l0, x, y);
    const float t = level - whole;
    if (t == 0) return s0;
    const RGBAf s1 = linearSample(clampLevel(l0 + 1), x, y);
    return RGBAf{t * s1.r + (1 - t) * s0.r, t * s1.g + (1 - t) * s0.g, t * s1.b + (1 - t) * s0.b,
                 t * s1.a + (1 - t) * s0.a};
  }

  // Catmull-Rom through p1 (t = 0) and p2 (t = 1).
  static float cubicInterp(float t, float p0, float p1, float p2, float p3) {
    return p1 + t * 0.5f * (p2 - p0) + t * t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
           t * t * t * (-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3);
  }

 private:
  int clampLevel(int level) const {
    const int last = int(levels.length) - 1;
    return level < 0 ? 0 : level > last ? last : level;
  }

  static RGBAf pixel(const OwnedImage<T>& image, int32_t x, int32_t y) {
    const T& p = image.row(y)[x];
    if constexpr (std::is_same_v<T, L16>)
      return RGBAf{float(p.l), 0, 0, 0};
    else
      return RGBAf{float(p.r), float(p.g), float(p.b), float(p.a)};
  }
};

}  // namespace zorbel
