// vokrin.editor.powertoggle: UIPowerToggle, the small power button that switches a section of
// the plug-in on or off. It draws the power symbol (icons.h) on the raw layer in one of four
// colours, by the parameter's state and the hover; a click flips the parameter in one edit
// gesture, Alt+click sets its default.
//
// The parameter is a BoolParameter, or a FloatParameter that counts as on above its minimum and
// toggles between its minimum and maximum; any other kind is a programming error that ends the
// process.
//
// Threads: input, the setters and the fields: [window thread]; drawing: [GUI pool];
// onParameterChanged: [any thread] (it only marks the toggle dirty).
#pragma once

#include <span>

#include "zorbel/canvas/canvas.h"
#include "zorbel/client/params.h"
#include "zorbel/graphics/color.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace vokrin {

class UIPowerToggle : public zorbel::UIElement, public zorbel::IParameterListener {
  ZB_UI_TYPE("vokrin.editor.powertoggle", UIPowerToggle)

  // Raw layer; listens to `param` from now on. may allocate
  UIPowerToggle(zorbel::UIContext* context, zorbel::Parameter* param);
  ~UIPowerToggle() override;

  // Any button, single or double click: one gesture (begin, one value, end); handled.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  // Open and close one hover on the parameter, and repaint.
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> raw, std::span<const zorbel::Box> dirtyRects) override;

  void onParameterChanged(zorbel::Parameter*) override { setDirtyWhole(zorbel::UILayer::guessFromFlags); }
  void onBeginParameterEdit(zorbel::Parameter*) override {}
  void onEndParameterEdit(zorbel::Parameter*) override {}
  void onBeginParameterHover(zorbel::Parameter*) override {}
  void onEndParameterHover(zorbel::Parameter*) override {}

  // The state as a bool, read under the parameter's mutex. [any thread] locks: its valueMutex
  bool getParamValueAsBool();
  // Store and announce (host paramAutomate, then the listeners); no gesture of their own.
  void setParamValueAsBool(bool value);
  void setParamDefault();

  // Style (script names).
  zorbel::RGBA colorOn{90, 90, 90, 200};
  zorbel::RGBA colorOff{65, 65, 65, 200};
  zorbel::RGBA colorOnHovered{255, 255, 255, 255};
  zorbel::RGBA colorOffHovered{255, 255, 255, 255};

  zorbel::Canvas canvas;
  zorbel::Parameter* param;  // not owned

  ZB_SCRIPT_PROPERTIES(UIElement, ZB_SCRIPT_PROPERTY(colorOn), ZB_SCRIPT_PROPERTY(colorOff),
                       ZB_SCRIPT_PROPERTY(colorOnHovered), ZB_SCRIPT_PROPERTY(colorOffHovered))
};

}  // namespace vokrin
