// zorbel.graphics.picture: element-sized copies of pictures, for the widgets that draw prepared
// bitmaps (logo, layers, image strips, dropdown pictures).
#pragma once

#include <span>

#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"
#include "zorbel/graphics/resizer.h"

namespace zorbel {

// How a picture is resampled when its size is not the target's. Every way uses the 2013
// sharpening kernel blended with the quadratic B-spline (kernel 11) on both axes, edges clamped.
enum class PictureResampling : int32_t {
  plain = 0,              // four independent linear channels
  sRGBStraight = 1,       // sRGB colour weighted by the straight alpha in channel 3
  sRGBPremultiplied = 2,  // sRGB colour already premultiplied by the alpha in channel 3
  sRGBUnweighted = 3,     // four channels through the sRGB curve alike, none taken as alpha
};

// Writes `source` (only read) into `target` at the target's size: row copies when the sizes are equal, else
// resampled with `resizer`'s working memory. False, leaving the target as it was, when either is
// empty or the resampler fails. [any thread] (with a record of its own, or the shared one on the
// window thread) may allocate
bool resamplePicture(ImageRef<RGBA> source, ImageRef<RGBA> target, PictureResampling resampling,
                     ImageResizer* resizer);

// Makes `resized` the picture at width x height (resamplePicture into a fresh block). A size of 0
// empties it. Returns false, leaving `resized` as it was, when there is nothing to resample (an
// empty source) or the resampler fails: the caller keeps showing the previous picture.
// may allocate
bool fitPicture(const OwnedImage<RGBA>& source, OwnedImage<RGBA>& resized, int width, int height,
                PictureResampling resampling, ImageResizer* resizer);

// Every pixel of `target` composed with the pixel of `picture` (only read) at the same place by the
// picture's alpha a: (picture x a + target x (255 - a)) / 255 for each of the four channels,
// rounded down. The two views have the same size. [any thread]
void composeByAlpha(ImageRef<RGBA> target, ImageRef<RGBA> picture);

// The same over the parts of `rects` (coordinates of both views) within the picture.
void composeByAlpha(ImageRef<RGBA> target, ImageRef<RGBA> picture, std::span<const Box> rects);

}  // namespace zorbel
