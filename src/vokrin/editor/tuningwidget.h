// vokrin.editor.tuningwidget: UITuningWidget, a cog-wheel button bound to "Tune Keyboard". The
// cog (icons.h, cogIcon) is drawn on the raw layer over the widget's box, turned by 30 degrees
// about the frame's centre while the parameter is on, with a half-transparent white disc on its
// hub. A click inverts the parameter in one edit gesture; Alt+click sets its default.
//
// The parameter must be a BoolParameter: anything else is a programming error that ends the
// process.
//
// Threads: input and the fields: [window thread]; drawing: [GUI pool]; the listener calls:
// [any thread] (they only mark the widget dirty).
#pragma once

#include <span>

#include "zorbel/canvas/canvas.h"
#include "zorbel/client/params.h"
#include "zorbel/graphics/color.h"
#include "zorbel/gui/element.h"

namespace vokrin {

class UITuningWidget : public zorbel::UIElement, public zorbel::IParameterListener {
  ZB_UI_TYPE("vokrin.editor.tuningwidget", UITuningWidget)

  static constexpr zorbel::RGBA iconColor{27, 41, 54, 255};
  static constexpr zorbel::RGBA iconColorHovered{159, 215, 213, 255};
  static constexpr zorbel::RGBA hubColor{255, 255, 255, 128};

  // Raw layer; listens to `param` from now on. may allocate
  UITuningWidget(zorbel::UIContext* context, zorbel::Parameter* param);
  ~UITuningWidget() override;

  // Any button, anywhere in the box: one gesture; handled.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> raw, std::span<const zorbel::Box> dirtyRects) override;

  void onParameterChanged(zorbel::Parameter*) override { setDirtyWhole(zorbel::UILayer::guessFromFlags); }
  void onBeginParameterEdit(zorbel::Parameter*) override {}
  void onEndParameterEdit(zorbel::Parameter*) override {}
  void onBeginParameterHover(zorbel::Parameter*) override { setDirtyWhole(zorbel::UILayer::guessFromFlags); }
  void onEndParameterHover(zorbel::Parameter*) override { setDirtyWhole(zorbel::UILayer::guessFromFlags); }

  // Store and announce; no gesture of their own.
  void setParamDefault();
  void setParamValueAsBool(bool value);

  zorbel::Canvas canvas;
  zorbel::BoolParameter* param;  // not owned
};

}  // namespace vokrin
