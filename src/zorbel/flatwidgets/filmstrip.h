// zorbel.flatwidgets.filmstrip: what the image-strip knob and slider share: choosing a frame for
// a value, the cache of frames at the element's size filled lazily, composing a cached frame
// onto the raw layer, and the parameter kinds each widget accepts.
//
// Threads: [window thread] for the reflow, [GUI pool] for caching and composing (one widget's
// cache is touched by one drawing thread at a time).
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

#include "zorbel/client/params.h"
#include "zorbel/core/vec.h"
#include "zorbel/gui/element.h"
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

// What the image-strip knob and slider share: the binding (refused kinds ignore the mouse), the
// frame cache at the element's size, the drag gesture (begun only with a usable `sensivity`),
// hover, listening and drawing the frame their value shows.
class UIFilmstripWidget : public UIElement, public IParameterListener {
  ZB_UI_TYPE("zorbel.flatwidgets.filmstrip", UIFilmstripWidget)

  // Raw layer; listens to `param` until destroyed; `filmstrip` is not owned. may allocate
  UIFilmstripWidget(UIContext* context, Parameter* param, bool integersToo, const char* widgetName,
                    OwnedImage<RGBA>* filmstrip, int32_t numFrames);
  ~UIFilmstripWidget() override;

  void reflow() override;
  void onBeginDrag() override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) override;

  float getSensivity() const { return sensivity; }
  float setSensivity(float value) { return sensivity = value; }
  void disable() { disabled = true; }
  void clearCrosspoints();
  // Fills that frame of the cache once. may allocate
  void cacheImage(int32_t frame);

  void onParameterChanged(Parameter*) override;
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}

  Parameter* param;             // not owned
  OwnedImage<RGBA>* filmstrip;  // not owned
  FilmstripCache frames;        // frameCache, cachedFrames
  int32_t numFrames;
  float sensivity = NAN;
  float crossPointLow = NAN;
  float crossPointHigh = NAN;
  bool disabled = false;
  ImageResizer resizer;
  bool accepted;         // the binding is one the widget can edit
  bool editing = false;  // a drag began an edit gesture

 protected:
  // The frame to show now (select and store it).
  virtual int32_t shownFrame() = 0;
  // Rows of one frame in the strip, and how frames are resampled.
  virtual int32_t sourceFrameRows() const = 0;
  virtual PictureResampling frameResampling() const = 0;
  // Whether the limit points are forgotten at the end of a drag.
  virtual bool forgetsCrosspointsAfterDrag() const = 0;
  // One drag step of `delta` element lengths from `current` at pointer coordinate p: the value
  // to store (the default with Alt), or false while the pointer is beyond a limit point.
  bool dragStep(double current, double delta, float p, MouseState state, double& value);
};

}  // namespace zorbel
