// orvane.gui.rawslider: UIRawSlider, a flat slider drawn with the vector canvas on the raw layer:
// a thin track, a bar from `origin` to the value and a round or rectangular handle that grows
// while hovered or dragged (the highlight follows at animationSpeed per second). A click near
// the handle (closer than grabDistance x C, C the slider's cross size) drags from the value; a
// click farther jumps there first. Double click or Alt-click set the default; Ctrl or Shift drag
// ten times slower; Alt holds the default while dragging; past an end the value waits for the
// pointer to come back over the point where it reached it. Hovering away from the handle shows
// a grey preview where a click would put it. A click on a slider of a disabled section (its
// enable parameter off) enables the section; while off, bar and handle take the disabled colour.
//
// A slider with no travel (length - 2 x inset <= 0) keeps its value under clicks and drags, and
// its handle sits at the inset.
//
// Threads: input, animation and fields [window thread]; drawing [GUI pool] (the canvas is the
// slider's own); the parameter listener [any thread] (it only marks the slider dirty).
#pragma once

#include <cmath>
#include <span>

#include "zorbel/canvas/canvas.h"
#include "zorbel/client/params.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace orvane {

class UIRawSlider : public zorbel::UIElement, public zorbel::IParameterListener {
  ZB_UI_TYPE("orvane.gui.rawslider", UIRawSlider)

  // Raw layer, animated; listens to `param` (and `enableParam`) until destroyed. may allocate
  UIRawSlider(zorbel::UIContext* context, zorbel::FloatParameter* param, zorbel::BoolParameter* enableParam = nullptr);
  ~UIRawSlider() override;

  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onMouseMove(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onMouseDrag(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> rawMap, std::span<const zorbel::Box> dirtyRects) override;
  void onAnimate(double dt, double time) override;

  void onParameterChanged(zorbel::Parameter*) override;
  void onBeginParameterEdit(zorbel::Parameter*) override;
  void onEndParameterEdit(zorbel::Parameter*) override;
  void onBeginParameterHover(zorbel::Parameter*) override {}
  void onEndParameterHover(zorbel::Parameter*) override {}

  // A handle of the slider's shape centred on (x, y); a rectangle gets its inner line unless
  // outlineOnly. [GUI pool]
  void drawHandle(zorbel::Canvas& canvas, float x, float y, float size, float aspect, zorbel::RGBA color,
                  bool outlineOnly);

  struct Point {
    float x, y;
  };
  // The cross size C, the track's end inset, and the point of a normalized value.
  float crossSize() const;
  float endInset() const;
  Point pointOf(double value) const;
  // The value under a pointer position; false when the slider has no travel.
  bool valueAt(int x, int y, double& value) const;

  int32_t handleShape = 0;  // 0 circle, 1 rectangle, other: none
  bool vertical = true;
  zorbel::RGBA trackColor{90, 90, 90, 255};
  zorbel::RGBA valueColor{90, 90, 120, 255};
  zorbel::RGBA valueColorDragged{255, 255, 0, 255};
  zorbel::RGBA valueColorHovered{255, 255, 255, 255};
  zorbel::RGBA valueColorDisabled{65, 65, 65, 255};
  zorbel::RGBA previewColor{65, 65, 65, 255};
  float origin = 0;
  float sensitivity = 1;
  float trackThickness = 0.1f;
  float handleSize = 0.3f;
  float handleAspect = 1.7f;
  float handleLineSize = 0;
  zorbel::RGBA handleLineColor{255, 255, 255, 255};
  zorbel::RGBA handleLineColorDragged{255, 255, 255, 255};
  float grabDistance = 0.6f;
  float handleSizeHighlighted = 0.3f;
  float animationSpeed = 8;
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(handleShape), ZB_SCRIPT_PROPERTY(vertical),
                       ZB_SCRIPT_PROPERTY(trackColor), ZB_SCRIPT_PROPERTY(valueColor),
                       ZB_SCRIPT_PROPERTY(valueColorDragged), ZB_SCRIPT_PROPERTY(valueColorHovered),
                       ZB_SCRIPT_PROPERTY(valueColorDisabled), ZB_SCRIPT_PROPERTY(previewColor),
                       ZB_SCRIPT_PROPERTY(origin), ZB_SCRIPT_PROPERTY(sensitivity),
                       ZB_SCRIPT_PROPERTY(trackThickness), ZB_SCRIPT_PROPERTY(handleSize),
                       ZB_SCRIPT_PROPERTY(handleAspect), ZB_SCRIPT_PROPERTY(handleLineSize),
                       ZB_SCRIPT_PROPERTY(handleLineColor), ZB_SCRIPT_PROPERTY(handleLineColorDragged),
                       ZB_SCRIPT_PROPERTY(grabDistance), ZB_SCRIPT_PROPERTY(handleSizeHighlighted),
                       ZB_SCRIPT_PROPERTY(animationSpeed))
  zorbel::FloatParameter* param;       // not owned
  zorbel::EditGesture gesture;         // from the press to the end of the drag
  zorbel::BoolParameter* enableParam;  // not owned, may be null
  zorbel::Canvas canvas;
  float crossPointLow = NAN;
  float crossPointHigh = NAN;
  int mouseX = 1000;
  int mouseY = 1000;
  float highlight = 0;

 private:
  void fillBar(Point from, Point to, float thickness, zorbel::RGBA color);
};

}  // namespace orvane
