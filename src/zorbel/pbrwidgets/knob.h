// zorbel.pbrwidgets.knob: UIKnob, the editor's lit rotary control.
//
// The knob lives in the largest square centred in its box (side s, centre at pixel centres of
// integer coordinates). It draws straight into the PBR maps: an optional ring-shaped value trail
// on the diffuse map, then a body disc of radius R = knobRadius * s / 2 with a depth profile,
// colour and material, and LEDs that turn with the value and light up while it is dragged. It
// edits one float or integer parameter (checked when it is made) by vertical dragging, one
// element height moving the normalized value by `sensivity`; Ctrl or Shift divide that by ten,
// Alt holds the default, and Alt-click or double click set the default. Past a limit the value
// holds until the pointer comes back to where the limit was reached (the crosspoints).
//
// Style fields are plain, read at every draw; the editor's script sets them by name through the
// class's table of script properties (ZB_SCRIPT_PROPERTIES, zorbel/wren/describe.h).
//
// Threads: input, animation and the setters [window thread]; drawing [GUI pool] (the window
// thread waits meanwhile, so the drawing reads the interaction state without locks); the
// parameter listener [any thread]: it only marks the knob dirty.
#pragma once

#include <cstdint>
#include <numbers>

#include "zorbel/client/params.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace zorbel {

class UIKnob : public UIElement, public IParameterListener {
  ZB_UI_TYPE("zorbel.pbrwidgets.knob", UIKnob)

  // PBR layer, animated; listens to the parameter, which must be a float or an integer parameter
  // (any other kind ends the process). Cursors: DraggingKnob while dragged, OverControl over it.
  // may allocate
  UIKnob(UIContext* context, Parameter* parameter);
  ~UIKnob() override;

  // Hit test of clicks and moves: inside the disc inscribed in the square (not only the body).
  bool isOnBody(int x, int y) const;

  Click onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) override;
  void onMouseMove(int x, int y, int dx, int dy, MouseState state) override;
  void onBeginDrag() override;
  void onMouseDrag(int x, int y, int dx, int dy, MouseState state) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  // drawTrail (with hasTrail), then drawKnob, each per dirty rectangle.
  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override;
  // draggedAnimation approaches 1 while dragged, 0 otherwise, at animationTimeConstant per
  // second; steps of 0.001 or less neither store nor redraw.
  void onAnimate(double dt, double time) override;

  // The unlit and lit ring sectors on the diffuse map. [GUI pool]
  virtual void drawTrail(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                         std::span<const Box> dirtyRects);
  // Body depth, colour and material, then the LEDs. [GUI pool]
  virtual void drawKnob(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                        std::span<const Box> dirtyRects);
  // What a drag stores for a clamped normalized value: the value itself; subclasses snap.
  virtual double roundParamValue(double normalized, MouseState state);

  // Marks the knob dirty. [any thread]
  void onParameterChanged(Parameter* parameter) override;
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}

  // Drawing angles (0 pointing right, clockwise on screen): the trail angles + 3 pi / 2.
  virtual float getMinAngle();
  virtual float getMaxAngle();
  virtual float getBaseAngle();
  // min x (1 - v) + max x v with v the parameter's normalized value.
  virtual float getValueAngle();
  // crossPointLow = +inf, crossPointHigh = -inf.
  virtual void clearCrosspoints();

  // The knob's square in element coordinates, its centre and its side.
  struct Geometry {
    float centerX, centerY;
    float side;
    float radius;  // R
  };
  Geometry geometry() const;

  // Style.
  float knobRadius = 0.75f;
  RGBA knobDiffuse{233, 235, 236, 0};
  RGBA knobMaterial{0, 255, 128, 255};
  int style = 0;
  uint8_t emissive = 0;
  uint8_t emissiveHovered = 30;
  uint8_t emissiveDragged = 0;
  int numLEDs = 7;
  float LEDRadiusMin = 0.127f;
  float LEDRadiusMax = 0.127f;
  RGBA LEDDiffuseLit{255, 140, 220, 215};
  RGBA LEDDiffuseUnlit{255, 140, 220, 40};
  RGBA LEDMaterial{128, 128, 255, 255};
  float LEDDistanceFromCenter = 0.8f;
  float LEDDistanceFromCenterDragged = 0.7f;
  uint16_t LEDDepth = 65000;
  bool hasTrail = true;
  RGBA litTrailDiffuse{230, 80, 43, 192};
  RGBA unlitTrailDiffuse{150, 40, 20, 8};
  float trailRadiusMin = 0.85f;
  float trailRadiusMax = 0.97f;
  float trailOffsetX = 0.0f;
  float trailOffsetY = 0.0f;
  float trailMinAngle = -3.0f * std::numbers::pi_v<float> / 4.0f;
  float trailBaseAngle = -3.0f * std::numbers::pi_v<float> / 4.0f;
  float trailMaxAngle = 3.0f * std::numbers::pi_v<float> / 4.0f;
  RGBA litTrailDiffuseAlt{43, 80, 230, 192};
  bool hasAlternateTrail = false;
  float animationTimeConstant = 40.0f;
  float sensivity = 0.25f;
  ZB_SCRIPT_PROPERTIES(UIElement, ZB_SCRIPT_PROPERTY(knobRadius), ZB_SCRIPT_PROPERTY(knobDiffuse),
                       ZB_SCRIPT_PROPERTY(knobMaterial), ZB_SCRIPT_PROPERTY(style), ZB_SCRIPT_PROPERTY(emissive),
                       ZB_SCRIPT_PROPERTY(emissiveHovered), ZB_SCRIPT_PROPERTY(emissiveDragged),
                       ZB_SCRIPT_PROPERTY(numLEDs), ZB_SCRIPT_PROPERTY(LEDRadiusMin), ZB_SCRIPT_PROPERTY(LEDRadiusMax),
                       ZB_SCRIPT_PROPERTY(LEDDiffuseLit), ZB_SCRIPT_PROPERTY(LEDDiffuseUnlit),
                       ZB_SCRIPT_PROPERTY(LEDMaterial), ZB_SCRIPT_PROPERTY(LEDDistanceFromCenter),
                       ZB_SCRIPT_PROPERTY(LEDDistanceFromCenterDragged), ZB_SCRIPT_PROPERTY(LEDDepth),
                       ZB_SCRIPT_PROPERTY(hasTrail), ZB_SCRIPT_PROPERTY(litTrailDiffuse),
                       ZB_SCRIPT_PROPERTY(unlitTrailDiffuse), ZB_SCRIPT_PROPERTY(trailRadiusMin),
                       ZB_SCRIPT_PROPERTY(trailRadiusMax), ZB_SCRIPT_PROPERTY(trailOffsetX),
                       ZB_SCRIPT_PROPERTY(trailOffsetY), ZB_SCRIPT_PROPERTY(trailMinAngle),
                       ZB_SCRIPT_PROPERTY(trailBaseAngle), ZB_SCRIPT_PROPERTY(trailMaxAngle),
                       ZB_SCRIPT_PROPERTY(litTrailDiffuseAlt), ZB_SCRIPT_PROPERTY(hasAlternateTrail),
                       ZB_SCRIPT_PROPERTY(animationTimeConstant), ZB_SCRIPT_PROPERTY(sensivity))

  // State.
  Parameter* parameter;  // not owned
  float draggedAnimation = 0.0f;
  bool mouseOverBody = false;
  float normalizedValueWhileDragging = 0.0f;
  double displacementInHeight = 0.0;
  float crossPointLow;
  float crossPointHigh;

 protected:
  bool isDragged() const;
};

// Blends `colour` into every pixel of `image` within `outer` of (cx, cy) (distances measured to
// the pixel's own coordinates): fully within `inner`, else with coverage
// trunc((1 - (d^2 - inner^2) / (outer^2 - inner^2)) x 255 + 0.5); `inner` is kept in [0, outer].
// Touches only the disc's bounding box within the image. [any thread]
void blendDisc(ImageRef<RGBA> image, float cx, float cy, float inner, float outer, RGBA colour);

}  // namespace zorbel
