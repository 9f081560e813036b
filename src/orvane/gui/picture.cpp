/*
 * Produces a width x height RGBA copy of a picture into a caller-owned image. A fresh block is
 * filled either by row copies when the sizes match or by one of two resampler calls chosen by the
 * resampling mode. Only on success is that block handed to `resized`, so every failure returns
 * before the hand-over and `resized` keeps its old pixels.
 */
#include "orvane/gui/picture.h"

#include <cstring>

namespace orvane {

using namespace zorbel;

namespace {
constexpr int kSharpenedBSpline = 11;
}

bool fitPicture(const OwnedImage<RGBA>& source, OwnedImage<RGBA>& resized, int width, int height,
                PictureResampling resampling, ImageResizer* resizer) {
  // A zero or negative side empties the result and counts as success, e.g. 0 x 50; no source pixel
  // is read.
  if (width <= 0 || height <= 0) {
    resized.size(0, 0);
    return true;
  }
  if (source.width <= 0 || source.height <= 0) return false;
  OwnedImage<RGBA> fresh;
  fresh.size(width, height);
  if (source.width == width && source.height == height) {
    // Copied row by row because the two images' pitches need not match.
    for (int y = 0; y < height; ++y) std::memcpy(fresh.row(y), source.row(y), size_t(width) * sizeof(RGBA));
  } else {
    const auto* in = reinterpret_cast<const uint8_t*>(source.pixels);
    auto* out = reinterpret_cast<uint8_t*>(fresh.pixels);
    int done = 0;
    if (resampling == PictureResampling::plain) {
      done = stbir_resize_uint8(in, source.width, source.height, source.pitchBytes, out, width, height, fresh.pitchBytes,
                                4, kSharpenedBSpline, resizer);
    } else {
      const int flags = resampling == PictureResampling::sRGBPremultiplied ? resizeFlagAlphaPremultiplied : 0;
      done = stbir_resize_uint8_srgb(in, source.width, source.height, source.pitchBytes, out, width, height,
                                     fresh.pitchBytes, 4, 3, flags, resizer, kSharpenedBSpline);
    }
    if (done == 0) return false;
  }
  // Hand the new block over without copying it.
  resized.adopt(fresh.allocation, fresh.pixels, fresh.width, fresh.height, fresh.pitchBytes);
  fresh.allocation = nullptr;
  fresh.pixels = nullptr;
  return true;
}

}  // namespace orvane
