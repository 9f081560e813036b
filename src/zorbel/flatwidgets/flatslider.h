// zorbel.flatwidgets.flatslider: UIFilmstripSlider, a vertical (up = more) or horizontal (right =
// more) slider for a float parameter on the raw layer, showing the frame of a picture strip that
// matches the value (frames of sourceFrameHeight rows stacked vertically, cached at the element's
// size the first time each shows).
//
// Dragging one element length moves the normalized value by `sensivity` (a tenth with Ctrl or
// Shift; Alt holds the default); Alt-click or double click set the default. Past a limit the
// value waits until the pointer is back over the point where the limit was reached; the slider
// keeps those points from one drag to the next. `sensivity` has no default: until the creator
// sets it, drags change nothing and begin no gesture. A parameter that is not a float is refused
// (logged once): the slider then ignores the mouse.
//
// Threads: as UIImageSwitch.
#pragma once

#include <cmath>

#include "zorbel/client/params.h"
#include "zorbel/flatwidgets/filmstrip.h"
#include "zorbel/gui/element.h"

namespace zorbel {

class UIFilmstripSlider : public UIElement, public IParameterListener {
  ZB_UI_TYPE("zorbel.flatwidgets.flatslider", UIFilmstripSlider)

  // Raw layer; listens to `param` until destroyed; `filmstrip` is not owned. may allocate
  UIFilmstripSlider(UIContext* context, Parameter* param, OwnedImage<RGBA>* filmstrip, int32_t numFrames,
                    int32_t sourceFrameHeight, int32_t orientation = 0);
  ~UIFilmstripSlider() override;

  void reflow() override;
  Click onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) override;
  void onBeginDrag() override;
  void onMouseDrag(int x, int y, int dx, int dy, MouseState state) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) override;

  float getSensivity() const { return sensivity; }
  float setSensivity(float value) { return sensivity = value; }
  void onParameterChanged(Parameter*) override;
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}
  void disable() { disabled = true; }
  void clearCrosspoints();
  // Fills that frame of the cache once. may allocate
  void cacheImage(int32_t frame);

  int32_t orientation;
  Parameter* param;             // not owned
  OwnedImage<RGBA>* filmstrip;  // not owned
  FilmstripCache frames;        // frameCache, cachedFrames
  int32_t numFrames;
  int32_t sourceFrameHeight;
  float sensivity = NAN;
  float crossPointLow = NAN;
  float crossPointHigh = NAN;
  bool disabled = false;
  ImageResizer resizer;
  bool accepted;             // the binding is one the slider can edit
  bool editing = false;      // a drag began an edit gesture
};

}  // namespace zorbel
