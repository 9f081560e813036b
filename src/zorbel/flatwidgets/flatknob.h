// zorbel.flatwidgets.flatknob: UIFilmstripKnob, a round knob for a float or integer parameter on
// the raw layer showing the frame of a picture strip that matches the value (numFrames frames of
// height / numFrames rows stacked vertically, cached at the element's size the first time each
// shows).
//
// Only clicks inside the circle inscribed in its square are taken. Dragging down one element
// height lowers the normalized value by `sensivity` (a tenth with Ctrl or Shift; Alt holds the
// default); Alt-click or double click set the default. Past a limit the value waits until the
// pointer is back over the point where the limit was reached; the knob forgets those points at
// the end of each drag. `sensivity` has no default: until the creator sets it, drags change
// nothing and begin no gesture. A bool parameter is refused (logged once): the knob then ignores
// the mouse.
//
// Threads: as UIImageSwitch.
#pragma once

#include <cmath>

#include "zorbel/client/params.h"
#include "zorbel/flatwidgets/filmstrip.h"
#include "zorbel/gui/element.h"

namespace zorbel {

class UIFilmstripKnob : public UIElement, public IParameterListener {
  ZB_UI_TYPE("zorbel.flatwidgets.flatknob", UIFilmstripKnob)

  // Raw layer; listens to `param` until destroyed; `filmstrip` is not owned. may allocate
  UIFilmstripKnob(UIContext* context, Parameter* param, OwnedImage<RGBA>* filmstrip, int32_t numFrames);
  ~UIFilmstripKnob() override;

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
  void disable() { disabled = true; }
  static float distance(float x1, float x2, float y1, float y2) {
    return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  }
  // currentFrame and currentFrameRect for the parameter's value.
  void setCurrentImage();
  void onParameterChanged(Parameter*) override;
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}
  void clearCrosspoints();
  // Fills that frame of the cache once. may allocate
  void cacheImage(int32_t frame);

  Parameter* param;             // not owned
  OwnedImage<RGBA>* filmstrip;  // not owned
  FilmstripCache frames;        // frameCache, cachedFrames
  int32_t numFrames;
  Box currentFrameRect;
  int32_t currentFrame = 0;
  float sensivity = NAN;
  float crossPointLow = NAN;
  float crossPointHigh = NAN;
  float dragValue = NAN;
  bool disabled = false;
  ImageResizer resizer;
  bool accepted;         // the binding is one the knob can edit
  bool editing = false;  // a drag began an edit gesture
};

}  // namespace zorbel
