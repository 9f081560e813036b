// orvane.gui.xycontroller: UIXYController, a flat pad on the raw layer editing two float
// parameters at once: the handle's horizontal place is X's normalized value (left 0), its
// vertical place Y's (bottom 0), within `margin` of every edge. An optional bool parameter
// enables the pad (a click on a disabled pad enables it and moves the handle). With axis locking
// allowed, a right-click drags Y alone (a vertical guide at the handle), Ctrl + right-click X
// alone (a horizontal guide). Alt-click sets both defaults; Alt while dragging holds both; Shift
// drags finely (X by 0.2 x dx / W, Y by 0.1 x dy / H). While hovering, a half-strength handle
// shows where a click would put it. Y is always set before X.
//
// An axis with no travel (9 pixels or less with the default margin: W - 1 - 2 margin <= 0) keeps
// its value under clicks and drags, and the handle sits at the margin on it.
//
// Threads: input and fields [window thread]; drawing [GUI pool]; the parameter listener
// [any thread] (it only marks the pad dirty).
#pragma once

#include <span>

#include "zorbel/client/params.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace orvane {

class UIXYController : public zorbel::UIElement, public zorbel::IParameterListener {
  ZB_UI_TYPE("orvane.gui.xycontroller", UIXYController)

  // Raw layer; listens to the two (or three) parameters until destroyed. may allocate
  UIXYController(zorbel::UIContext* context, zorbel::FloatParameter* paramX, zorbel::FloatParameter* paramY,
                 zorbel::BoolParameter* enableParam = nullptr);
  ~UIXYController() override;

  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onMouseMove(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onMouseDrag(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> rawMap, std::span<const zorbel::Box> dirtyRects) override;

  void onParameterChanged(zorbel::Parameter*) override;
  void onBeginParameterEdit(zorbel::Parameter*) override {}
  void onEndParameterEdit(zorbel::Parameter*) override {}
  void onBeginParameterHover(zorbel::Parameter*) override {}
  void onEndParameterHover(zorbel::Parameter*) override {}
  bool containsPoint(int x, int y, float) const;

  // The value of a position on one axis (the vertical one counts upwards); false when the axis
  // has no travel.
  bool valueFromPosition(int position, bool vertical, double& value) const;
  // The handle's place for a normalized value on one axis.
  float handlePosition(double value, bool vertical) const;

  float margin = 4;
  zorbel::RGBA handleColor{220, 220, 255, 0};
  float handleRadius = 3;
  float handleOpacity = 0.75f;
  bool showGlow = true;
  bool allowAxisLock = false;
  zorbel::RGBA guideColor{220, 220, 255, 0};
  float guideOpacity = 1;
  float guideThickness = 0.01f;
  float guideInset = 0.1f;
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(margin), ZB_SCRIPT_PROPERTY(handleColor),
                       ZB_SCRIPT_PROPERTY(handleRadius), ZB_SCRIPT_PROPERTY(handleOpacity),
                       ZB_SCRIPT_PROPERTY(showGlow), ZB_SCRIPT_PROPERTY(allowAxisLock),
                       ZB_SCRIPT_PROPERTY(guideColor), ZB_SCRIPT_PROPERTY(guideOpacity),
                       ZB_SCRIPT_PROPERTY(guideThickness), ZB_SCRIPT_PROPERTY(guideInset))
  int mouseX = 0;
  int mouseY = 0;
  zorbel::FloatParameter* paramX;       // not owned
  zorbel::FloatParameter* paramY;       // not owned
  zorbel::EditGesture gestureX;         // from the press to the end of the drag
  zorbel::EditGesture gestureY;
  zorbel::BoolParameter* enableParam;   // not owned, may be null
  bool lockX = false;
  bool lockY = false;

 private:
  bool isEnabled();
  // Sets Y, then X, from a pointer position (each unless locked or without travel).
  void followPointer(int x, int y);
  void drawHandle(zorbel::ImageRef<zorbel::RGBA> view, float hx, float hy, float opacity, bool glow);
};

// Turns a bool parameter on in a gesture of its own when it is off (read under its mutex): how a
// click on a widget of a disabled section enables the section. Null does nothing.
void enableSectionIfDisabled(zorbel::BoolParameter* enableParam);

}  // namespace orvane
