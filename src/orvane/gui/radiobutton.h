// orvane.gui.radiobutton: UIRadioButtonSet, a lit column of radio buttons for an integer (or
// enumeration) parameter: one row of height H / n per value from its minimum to its maximum
// (n of them), each with a raised disc whose indicator lights up (at 15 per second) while the
// row is the value. A click on a row selects its value in one edit gesture; the row under the
// mouse glows faintly unless it is the selected one. Labels are not drawn here.
//
// An element lower than n pixels has rows of height 0: it takes no click and draws nothing.
// Clicks below the last whole row are not taken.
//
// Threads: input, animation and fields [window thread]; drawing [GUI pool]; the parameter
// listener [any thread] (it only marks the set dirty).
#pragma once

#include <span>

#include "zorbel/client/params.h"
#include "zorbel/core/vec.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace orvane {

class UIRadioButtonSet : public zorbel::UIElement, public zorbel::IParameterListener {
  ZB_UI_TYPE("orvane.gui.radiobutton", UIRadioButtonSet)

  // PBR layer, animated; listens to `param` until destroyed; one light per value of its range.
  // may allocate
  UIRadioButtonSet(zorbel::UIContext* context, zorbel::IntegerParameter* param);
  ~UIRadioButtonSet() override;

  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onMouseMove(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onMouseExit() override;
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;
  void onAnimate(double dt, double time) override;
  // The row height: element height / n (0 when there is no row or the element is too low).
  int getHeightByItem() const;
  int rowCount() const { return int(itemLight.length); }

  void onParameterChanged(zorbel::Parameter*) override;
  void onBeginParameterEdit(zorbel::Parameter*) override {}
  void onEndParameterEdit(zorbel::Parameter*) override {}
  void onBeginParameterHover(zorbel::Parameter*) override {}
  void onEndParameterHover(zorbel::Parameter*) override {}

  zorbel::RGBA indicatorColor{200, 230, 255, 0};
  float discRadius = 5;
  zorbel::RGBA discColor{120, 135, 148, 0};
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(indicatorColor), ZB_SCRIPT_PROPERTY(discRadius),
                       ZB_SCRIPT_PROPERTY(discColor))
  zorbel::IntegerParameter* param;  // not owned
  int mouseY = 0;
  zorbel::Vec<float> itemLight;  // one per row, 0 to 1
};

}  // namespace orvane
