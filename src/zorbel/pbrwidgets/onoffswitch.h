// zorbel.pbrwidgets.onoffswitch: UIOnOffSwitch, a two-state lit lever.
//
// A lever rectangle inside a border: its depth ramps one way when off and the other way when on,
// its colour and emission fade between an off and an on colour. A click toggles a bool parameter
// (or sets an integer parameter to 0 when it is not 0, else to 1, clamped to its range); Alt-click
// sets the default. The click opens an edit gesture that the release closes, and no other click
// is taken meanwhile (clickArmed). The fade follows the parameter, whoever changed it.
//
// A border above 0.5 would invert the lever box: such a lever is empty and only the hole is
// drawn.
//
// Threads: input, animation and setters [window thread]; drawing [GUI pool]; the listener
// [any thread] only marks the switch dirty.
#pragma once

#include <cstdint>

#include "zorbel/client/params.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace zorbel {

class UIOnOffSwitch : public UIElement, public IParameterListener {
  ZB_UI_TYPE("zorbel.pbrwidgets.onoffswitch", UIOnOffSwitch)

  // PBR layer, animated; the parameter must be a bool or an integer parameter (any other kind
  // ends the process). may allocate
  UIOnOffSwitch(UIContext* context, Parameter* parameter);
  ~UIOnOffSwitch() override;

  Click onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override;
  // The fade towards 1 while the parameter is on (true, or not 0), at animationTimeConstant per
  // second; steps of 0.001 or less neither store nor redraw.
  void onAnimate(double dt, double time) override;

  // Marks the switch dirty. [any thread]
  void onParameterChanged(Parameter* parameter) override;
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}

  // Whether the parameter is on now. [any thread]
  bool isOn() const;
  // The lever rectangle for the element's size; empty when the borders leave no room.
  Box leverBox(int width, int height) const;

  // Style.
  RGBA diffuseOff{230, 80, 43, 0};
  RGBA diffuseOn{230, 80, 43, 200};
  RGBA material{192, 10, 128, 255};
  float animationTimeConstant = 10.0f;
  uint16_t depthLow = 0;
  uint16_t depthHigh = 30000;
  uint16_t holeDepth = 0;
  int orientation = 0;
  bool drawDepth = true;
  bool drawDiffuse = true;
  bool drawMaterial = true;
  bool drawHole = true;
  bool drawEmissive = true;
  float borderHorz = 0.1f;
  float borderVert = 0.1f;
  ZB_SCRIPT_PROPERTIES(UIElement, ZB_SCRIPT_PROPERTY(diffuseOff), ZB_SCRIPT_PROPERTY(diffuseOn),
                       ZB_SCRIPT_PROPERTY(material), ZB_SCRIPT_PROPERTY(animationTimeConstant),
                       ZB_SCRIPT_PROPERTY(depthLow), ZB_SCRIPT_PROPERTY(depthHigh), ZB_SCRIPT_PROPERTY(holeDepth),
                       ZB_SCRIPT_PROPERTY(orientation), ZB_SCRIPT_PROPERTY(drawDepth), ZB_SCRIPT_PROPERTY(drawDiffuse),
                       ZB_SCRIPT_PROPERTY(drawMaterial), ZB_SCRIPT_PROPERTY(drawHole), ZB_SCRIPT_PROPERTY(drawEmissive),
                       ZB_SCRIPT_PROPERTY(borderHorz), ZB_SCRIPT_PROPERTY(borderVert))

  // State.
  Parameter* parameter;  // not owned
  float draggedAnimation = 0.0f;
  bool clickArmed = true;
};

}  // namespace zorbel
