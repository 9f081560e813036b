// orvane.gui.picture: the element-sized copy of a picture that the logo and the layers draw
// from.
#pragma once

#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"
#include "zorbel/graphics/resizer.h"

namespace orvane {

// How a picture is resampled when its size is not the element's. Every way uses the 2013
// sharpening kernel blended with the quadratic B-spline (kernel 11) on both axes, edges clamped.
enum class PictureResampling : int32_t {
  plain = 0,                // four independent linear channels
  sRGBStraight = 1,         // sRGB colour weighted by the straight alpha in channel 3
  sRGBPremultiplied = 2,    // sRGB colour already premultiplied by the alpha in channel 3
};

// Makes `resized` the picture at width x height: row copies when `source` has that size, else
// resampled with `resizer`'s working memory. A size of 0 empties it. Returns false, leaving
// `resized` as it was, when there is nothing to resample (an empty source) or the resampler
// fails: the caller keeps showing the previous picture. [any thread] (with a record of its
// own, or the shared one on the window thread) may allocate
bool fitPicture(const zorbel::OwnedImage<zorbel::RGBA>& source, zorbel::OwnedImage<zorbel::RGBA>& resized,
                int width, int height, PictureResampling resampling, zorbel::ImageResizer* resizer);

}  // namespace orvane
