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
// Threads: input, reflow and fields [window thread]; drawing [GUI pool]; the parameter listener
// [any thread] (it only marks the knob dirty).
#pragma once

#include <cmath>

#include "zorbel/flatwidgets/filmstrip.h"

namespace zorbel {

class UIFilmstripKnob : public UIFilmstripWidget {
  ZB_UI_TYPE("zorbel.flatwidgets.flatknob", UIFilmstripKnob)

  // may allocate
  UIFilmstripKnob(UIContext* context, Parameter* param, OwnedImage<RGBA>* filmstrip, int32_t numFrames);

  Click onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) override;
  void onMouseDrag(int x, int y, int dx, int dy, MouseState state) override;

  static float distance(float x1, float x2, float y1, float y2) {
    return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  }
  // currentFrame and currentFrameRect for the parameter's value.
  void setCurrentImage();

  Box currentFrameRect;
  int32_t currentFrame = 0;
  float dragValue = NAN;

 protected:
  int32_t shownFrame() override;
  int32_t sourceFrameRows() const override;
  PictureResampling frameResampling() const override { return PictureResampling::sRGBUnweighted; }
  bool forgetsCrosspointsAfterDrag() const override { return true; }
};

}  // namespace zorbel
