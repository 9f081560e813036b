/*
 * Produces resized copies of RGBA pictures and blends pictures onto targets. resamplePicture
 * copies rows directly when the sizes match; otherwise it hands the pixels to the resizer with
 * kernel 11, in one of four channel treatments. fitPicture resamples into a fresh block and only
 * then moves it into `resized`. composeByAlpha blends pixel by pixel, and its rectangle overload
 * clips each box to the picture first.
 */
#include "zorbel/graphics/picture.h"

#include <cstring>

#include "zorbel/graphics/draw.h"

namespace zorbel {

namespace {
// Index 11 of stbir__filter_info_table: 0.86 of mks2013 plus 0.14 of mk2013, with a support of
// three.
constexpr int kSharpenedBSpline = 11;
}

bool resamplePicture(ImageRef<RGBA> source, ImageRef<RGBA> target, PictureResampling resampling,
                     ImageResizer* resizer) {
  if (source.empty() || target.empty()) return false;
  if (source.w == target.w && source.h == target.h) {
    // Each row copies w * 4 bytes, so the two views may have different pitches.
    for (int y = 0; y < target.h; ++y) std::memcpy(target.row(y), source.row(y), size_t(target.w) * sizeof(RGBA));
    return true;
  }
  const auto* in = reinterpret_cast<const uint8_t*>(source.pixels);
  auto* out = reinterpret_cast<uint8_t*>(target.pixels);
  if (resampling == PictureResampling::plain)
    return stbir_resize_uint8(in, source.w, source.h, int(source.pitch), out, target.w, target.h, int(target.pitch), 4,
                              kSharpenedBSpline, resizer) != 0;
  // With alpha channel -1, resize treats all four channels as sRGB colour and weights none by
  // alpha.
  const int flags = resampling == PictureResampling::sRGBPremultiplied ? resizeFlagAlphaPremultiplied : 0;
  const int alphaChannel = resampling == PictureResampling::sRGBUnweighted ? -1 : 3;
  return stbir_resize_uint8_srgb(in, source.w, source.h, int(source.pitch), out, target.w, target.h,
                                 int(target.pitch), 4, alphaChannel, flags, resizer, kSharpenedBSpline) != 0;
}

bool fitPicture(const OwnedImage<RGBA>& source, OwnedImage<RGBA>& resized, int width, int height,
                PictureResampling resampling, ImageResizer* resizer) {
  if (width <= 0 || height <= 0) {
    resized.size(0, 0);
    return true;
  }
  if (source.width <= 0 || source.height <= 0) return false;
  // Resampling into a separate block means a failure leaves `resized` untouched.
  OwnedImage<RGBA> fresh;
  fresh.size(width, height);
  if (!resamplePicture(source.ref(), fresh.ref(), resampling, resizer)) return false;
  // Hand the new block over without copying it.
  resized.adopt(fresh.allocation, fresh.pixels, fresh.width, fresh.height, fresh.pitchBytes);
  // Clearing these fields leaves `fresh` without a reference to the block it handed to `resized`.
  fresh.allocation = nullptr;
  fresh.pixels = nullptr;
  return true;
}

void composeByAlpha(ImageRef<RGBA> target, ImageRef<RGBA> picture) {
  for (int y = 0; y < target.h; ++y) {
    RGBA* out = target.row(y);
    const RGBA* in = picture.row(y);
    for (int x = 0; x < target.w; ++x) out[x] = blendPixel(out[x], in[x], in[x].a);
  }
}

void composeByAlpha(ImageRef<RGBA> target, ImageRef<RGBA> picture, std::span<const Box> rects) {
  for (const Box& r : rects) {
    // Boxes are clipped to the picture's bounds only; the target is taken to be at least that
    // large.
    const Box area = r.intersection(Box{0, 0, picture.w, picture.h});
    if (area.empty()) continue;
    composeByAlpha(target.cropImageRef(area.minX, area.minY, area.maxX, area.maxY),
                   picture.cropImageRef(area.minX, area.minY, area.maxX, area.maxY));
  }
}

}  // namespace zorbel
