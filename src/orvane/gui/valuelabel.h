// orvane.gui.valuelabel: UIValueLabel, a parameter's value and unit printed into the diffuse
// map, and UIClickableValue, a dot that sets a float parameter to one fixed value.
//
// The label recolours itself while its parameter is hovered or edited from any widget, and can
// act as an invisible vertical slider of a float parameter (sliderBehaviour).
//
// Threads: construction, input and the style fields: [window thread]; drawing: [GUI pool]; the
// listener operations: [any thread], the audio thread included under host automation. A
// listener call only sets an atomic flag and marks the label dirty: the text is formatted by
// the drawing, on the GUI pool, so no text is ever written while it is read and the audio
// thread never formats.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "zorbel/client/params.h"
#include "zorbel/graphics/color.h"
#include "zorbel/graphics/font.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace orvane {

// The vertical drag of a float parameter, with the cross points that keep value and pointer in
// step at the limits: once a drag pushed the value to 0 at pointer y, the value holds until the
// pointer comes back above that y (and the same at 1 below crossPointHigh). The cross points
// are cleared at every click and at the end of every drag, so each drag starts free.
struct SliderLogic {
  zorbel::UIElement* owner = nullptr;       // the element whose height one full sweep is
  zorbel::FloatParameter* parameter = nullptr;
  float crossPointLow = INFINITY;   // mouse y where the value reached 0; +infinity when clear
  float crossPointHigh = -INFINITY; // mouse y where the value reached 1; -infinity when clear
  // Begun by mouseClick, ended by stopDrag; a press while it is open (a second button during
  // the drag) neither opens another nor loses this one.
  zorbel::EditGesture gesture;

  void clearCrossPoints() {
    crossPointLow = INFINITY;
    crossPointHigh = -INFINITY;
  }
  // Opens the gesture; Alt or a double click sets the default. Returns Click::startDrag.
  zorbel::Click mouseClick(bool isDoubleClick, zorbel::MouseState state);
  // Moves the normalized value by -dy / height * sensitivity (a tenth with Ctrl or Shift; the
  // default while Alt is held).
  void mouseDrag(int y, int dy, zorbel::MouseState state, float sensitivity);
  void stopDrag();
};

class UIValueLabel : public zorbel::UIElement, public zorbel::IParameterListener {
  ZB_UI_TYPE("orvane.gui.valuelabel", UIValueLabel)

  static constexpr size_t textCapacity = 256;  // characters, the terminating zero included

  // PBR layer only. Neither the font nor the parameter is owned. Listens to the parameter.
  UIValueLabel(zorbel::UIContext* context, zorbel::Font* font, zorbel::Parameter* parameter);
  ~UIValueLabel() override;

  // Input only with sliderBehaviour on a float parameter; otherwise clicks pass through.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onMouseDrag(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  // The text, reformatted first when the parameter changed, centred on the label with
  // fillText in colorEdited while edited, else colorHovered while hovered, else color; at
  // fontSizePx, or smaller when that would not fit the label's width (fitFontSize).
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;

  void onParameterChanged(zorbel::Parameter* parameter) override;
  void onBeginParameterEdit(zorbel::Parameter* parameter) override;
  void onEndParameterEdit(zorbel::Parameter* parameter) override;
  void onBeginParameterHover(zorbel::Parameter* parameter) override;
  void onEndParameterHover(zorbel::Parameter* parameter) override;

  // The parameter's display text, then, with showUnit and a unit, the unit after a space (or
  // none without spaceSep); cut to 255 characters. Formats when the parameter or those two
  // options changed since the last call. [window thread] or [GUI pool], never both at once (the editor root draws
  // while the window thread waits).
  std::string_view currentText();

  // Style (script names).
  float fontSizePx = 16;
  float letterSpacing = 0;
  zorbel::RGBA color{0, 0, 0, 0};  // alpha is the emission
  zorbel::RGBA colorHovered{0, 0, 0, 0};
  zorbel::RGBA colorEdited{0, 0, 0, 0};  // wins over colorHovered
  bool showUnit = true;
  bool spaceSep = true;
  bool sliderBehaviour = false;
  float sensitivity = 1.0f;  // normalized change per label height dragged
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(fontSizePx), ZB_SCRIPT_PROPERTY(letterSpacing),
                       ZB_SCRIPT_PROPERTY(color), ZB_SCRIPT_PROPERTY(colorHovered), ZB_SCRIPT_PROPERTY(colorEdited),
                       ZB_SCRIPT_PROPERTY(showUnit), ZB_SCRIPT_PROPERTY(spaceSep),
                       ZB_SCRIPT_PROPERTY(sliderBehaviour), ZB_SCRIPT_PROPERTY(sensitivity))

  zorbel::Font* font;
  zorbel::Parameter* parameter;
  std::atomic<bool> isHovered{false};
  std::atomic<bool> isEdited{false};
  std::atomic<bool> textStale{true};  // set by onParameterChanged, cleared by the formatting
  char valueBuffer[textCapacity] = {};
  char textBuffer[textCapacity] = {};
  size_t textLength = 0;
  bool formattedShowUnit = true;  // the options the text was formatted with
  bool formattedSpaceSep = true;
  SliderLogic slider;
  bool hoverOpen = false;  // a hover begun by onMouseEnter, ended by onMouseExit

 private:
  // What every listener call does: one atomic store, then the label redraws. [any thread]
  void setFlagAndRedraw(std::atomic<bool>& flag, bool value);
};

class UIClickableValue : public zorbel::UIElement {
  ZB_UI_TYPE("orvane.gui.valuelabel", UIClickableValue)

  // PBR layer only. `parameter` must be a float parameter (another kind ends the process: a
  // programming error of the editor); `value` is in its own units. It does not listen.
  UIClickableValue(zorbel::UIContext* context, zorbel::Parameter* parameter, float value);

  // Sets the parameter to the value, clamped to its range, inside one gesture.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onMouseEnter() override;
  void onMouseExit() override;
  // A dot centred on the element: diffuseOver while hovered, else diffuseOff; nothing while not
  // hovered with visibleOnlyWhenMouseOver. Style 0 a disc with a one-pixel soft edge, 1 an
  // anti-aliased square of half side pointRadius.
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;

  // Style (script names).
  zorbel::RGBA diffuseOff{80, 80, 80, 0};
  zorbel::RGBA diffuseOver{80, 255, 80, 100};
  float pointRadius = 3;  // disc radius, or half the square's side
  float alpha = 1;
  bool visibleOnlyWhenMouseOver = false;
  int32_t style = 0;  // 0 disc, 1 square; others draw nothing
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(diffuseOff), ZB_SCRIPT_PROPERTY(diffuseOver),
                       ZB_SCRIPT_PROPERTY(pointRadius), ZB_SCRIPT_PROPERTY(alpha),
                       ZB_SCRIPT_PROPERTY(visibleOnlyWhenMouseOver), ZB_SCRIPT_PROPERTY(style))

  zorbel::FloatParameter* parameter;
  float value;
};

}  // namespace orvane
