// zorbel.flatwidgets.filmstrip: what the image-strip knob and slider share: choosing a frame for
// a value, the cache of frames at the element's size filled lazily, composing a cached frame
// onto the raw layer, and the parameter kinds each widget accepts.
//
// Threads: [window thread] for the reflow, [GUI pool] for caching and composing (one widget's
// cache is touched by one drawing thread at a time).
#pragma once

#include <cstdint>
#include <span>

#include "zorbel/client/params.h"
#include "zorbel/core/vec.h"
#include "zorbel/graphics/image.h"
#include "zorbel/graphics/picture.h"
#include "zorbel/graphics/resizer.h"

namespace zorbel {

// The frame showing a normalized value: round(v x (numFrames - 1)), halves away from zero,
// limited to [0, numFrames - 1]; -1 (nothing to show) for numFrames of 0 or less or a value that
// is not a number.
int32_t filmstripFrame(double normalized, int32_t numFrames);

// Every frame of a strip at the element's size, stacked, filled the first time a frame shows.
struct FilmstripCache {
  // A cache of width x (height x numFrames), every frame unfilled, unless it already has that
  // size. may allocate
  void fit(int32_t width, int32_t height, int32_t numFrames);
  // Fills `frame` once from rows frame x sourceFrameHeight of `strip` (all its width). Nothing,
  // and false, for a frame outside the cache or rows beyond the strip (never read). may allocate
  // (the resizer's working memory)
  bool cacheImage(const OwnedImage<RGBA>* strip, int32_t frame, int32_t sourceFrameHeight,
                  PictureResampling resampling, ImageResizer& resizer);
  // Composes the rectangles (element coordinates) of a filled frame onto `raw` by its alpha.
  void compose(ImageRef<RGBA> raw, std::span<const Box> dirtyRects, int32_t frame) const;
  int32_t frameHeight() const { return numFrames > 0 ? frameCache.height / numFrames : 0; }

  OwnedImage<RGBA> frameCache;
  Vec<uint8_t> cachedFrames;  // one flag per frame
  int32_t numFrames = 0;
};

// Whether the widget can edit `parameter` with the mouse; a refusal is logged once, naming the
// widget, and the widget then ignores the mouse.
bool acceptFilmstripBinding(Parameter* parameter, bool integersToo, const char* widget);

}  // namespace zorbel
