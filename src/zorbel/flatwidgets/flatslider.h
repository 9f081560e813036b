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
// Threads: input, reflow and fields [window thread]; drawing [GUI pool]; the parameter listener
// [any thread] (it only marks the slider dirty).
#pragma once

#include "zorbel/flatwidgets/filmstrip.h"

namespace zorbel {

class UIFilmstripSlider : public UIFilmstripWidget {
  ZB_UI_TYPE("zorbel.flatwidgets.flatslider", UIFilmstripSlider)

  // may allocate
  UIFilmstripSlider(UIContext* context, Parameter* param, OwnedImage<RGBA>* filmstrip, int32_t numFrames,
                    int32_t sourceFrameHeight, int32_t orientation = 0);

  Click onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) override;
  void onMouseDrag(int x, int y, int dx, int dy, MouseState state) override;

  int32_t orientation;  // 0 vertical, other horizontal
  int32_t sourceFrameHeight;

 protected:
  int32_t shownFrame() override { return filmstripFrame(param->getNormalized(), frames.numFrames); }
  int32_t sourceFrameRows() const override { return sourceFrameHeight; }
  PictureResampling frameResampling() const override { return PictureResampling::sRGBStraight; }
  bool forgetsCrosspointsAfterDrag() const override { return false; }
};

}  // namespace zorbel
