// zorbel.flatwidgets.flatswitch: UIImageSwitch, an on/off switch for a bool parameter on the raw
// layer showing one of two pictures (any size; resampled to the element's size, colour weighted
// by alpha) composed by their alpha. One press toggles once, however long the button is held;
// Alt-click sets the default (and tells the host again even when the value already is the
// default).
//
// Threads: input, reflow and fields [window thread]; drawing [GUI pool]; the parameter listener
// [any thread] (it only marks the switch dirty).
#pragma once

#include "zorbel/client/params.h"
#include "zorbel/graphics/image.h"
#include "zorbel/gui/element.h"

namespace zorbel {

class UIImageSwitch : public UIElement, public IParameterListener {
  ZB_UI_TYPE("zorbel.flatwidgets.flatswitch", UIImageSwitch)

  // Raw layer; listens to `param` until destroyed. The pictures are not owned (null shows
  // nothing). may allocate
  UIImageSwitch(UIContext* context, BoolParameter* param, OwnedImage<RGBA>* onImage, OwnedImage<RGBA>* offImage);
  ~UIImageSwitch() override;

  void reflow() override;
  Click onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) override;
  bool getState() const { return param->get(); }

  void onParameterChanged(Parameter*) override;
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}

  BoolParameter* param;  // not owned
  OwnedImage<RGBA>* onImage;
  OwnedImage<RGBA>* offImage;
  OwnedImage<RGBA> onImageScaled;
  OwnedImage<RGBA> offImageScaled;
  bool canToggle = true;
};

}  // namespace zorbel
