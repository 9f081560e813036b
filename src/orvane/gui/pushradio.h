// orvane.gui.pushradio: UIPushRadio, a row of push buttons printed on the background, and
// UITabBar, the push radio that switches the editor's pages.
//
// The radio draws no colour of its own: the selected button sinks into the depth map (by
// depthOffset at full press) and the selected and hovered buttons glow through the emission
// byte (the alpha) of the diffuse map. The selection is an integer or bool parameter (button
// index = value - minimum) or, without one, an index kept in the widget. An optional bool power
// parameter and up to two equality conditions (parameter = value) enable the radio; with
// enableSectionOnUse a click switches them on.
//
// Threads: construction, input, animation and setters: [window thread]; drawing: [GUI pool];
// the listener operations: [any thread] (they evaluate the conditions, storing the result
// atomically, or mark the radio dirty).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "zorbel/client/params.h"
#include "zorbel/core/vec.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace orvane {

class UIPushRadio : public zorbel::UIElement, public zorbel::IParameterListener {
  ZB_UI_TYPE("orvane.gui.pushradio", UIPushRadio)

  static constexpr int maxConditions = 2;

  // PBR layer, animated. `param` (integer or bool) and `powerParam` (bool) may be null; another
  // kind ends the process (a programming error of the editor). Listens to the parameters given.
  UIPushRadio(zorbel::UIContext* context, zorbel::Parameter* param, zorbel::Parameter* powerParam, int numButtons);
  // Stops listening to every parameter it listens to.
  ~UIPushRadio() override;

  void reflow() override;
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onMouseMove(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;
  void onAnimate(double dt, double time) override;

  // One rectangle per button, element coordinates. An array equal to the current one changes
  // nothing; one whose length is not numButtons is refused (false). Otherwise the rectangles
  // are stored and clamped, and the radio redraws.
  virtual bool setButtonsPositions(std::span<const zorbel::Box> positions);
  // Fills the first free condition slot (parameter, integer or bool, = value), listens to the
  // parameter and evaluates the conditions. A third condition, or a float parameter, is
  // refused (false).
  virtual bool addCondition(zorbel::Parameter* parameter, int value);
  // Called after every click that selects a button. Nothing here.
  virtual void onSelect(int index) {}
  // The button under (x, y) becomes the hovered one; both it and the previous one redraw.
  virtual void updateMouse(int x, int y);
  // The selected index: the parameter's value - minimum (a bool: 0 or 1), also stored in
  // selectedIndex; without a parameter, selectedIndex.
  virtual int currentValue();

  void onParameterChanged(zorbel::Parameter* parameter) override;
  void onBeginParameterEdit(zorbel::Parameter* parameter) override {}
  void onEndParameterEdit(zorbel::Parameter* parameter) override {}
  void onBeginParameterHover(zorbel::Parameter* parameter) override {}
  void onEndParameterHover(zorbel::Parameter* parameter) override {}

  // Marks the button's clamped rectangle dirty (nothing for -1 or an empty rectangle).
  virtual void setDirtyButton(int index);
  // clampedButtonPositions = buttonPositions with every x at most the width and every y at most
  // the height; nothing while the element has no size.
  virtual void updateButtonsPositionClamped();

  // Style (script names).
  uint8_t emissiveMouseOver = 20;
  uint8_t emissiveSelected = 60;
  uint8_t emissiveSelectedDisabled = 0;  // 0: no glow while disabled
  int32_t depthOffset = -40000;          // added to the selected button's depth at full press
  double animationTimeConstant = 30;     // per second
  bool enableSectionOnUse = false;
  bool toggleIfTwoItems = true;
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(emissiveMouseOver), ZB_SCRIPT_PROPERTY(emissiveSelected),
                       ZB_SCRIPT_PROPERTY(emissiveSelectedDisabled), ZB_SCRIPT_PROPERTY(depthOffset),
                       ZB_SCRIPT_PROPERTY(animationTimeConstant), ZB_SCRIPT_PROPERTY(enableSectionOnUse),
                       ZB_SCRIPT_PROPERTY(toggleIfTwoItems))

  // The button whose rectangle contains (x, y), the first one in order, or -1.
  int buttonAt(int x, int y) const;
  // Whether the conditions and the power parameter allow the radio.
  bool isEnabled() const;
  // 1 when every used condition slot holds (the first failing slot decides), else 0.
  int evaluateConditions() const;

  // Filled on the window thread while listeners may already read it from other threads: the
  // value is stored before the parameter is published.
  struct ConditionSlot {
    std::atomic<zorbel::Parameter*> parameter{nullptr};  // not owned; null while free
    std::atomic<int32_t> value{0};
  };

  zorbel::Parameter* param;
  zorbel::Parameter* powerParam;
  const int32_t numButtons;
  int32_t hoveredButton = -1;
  int32_t selectedIndex = 0;
  zorbel::Vec<zorbel::Box> buttonPositions;         // empty until the first setButtonsPositions
  zorbel::Vec<zorbel::Box> clampedButtonPositions;
  zorbel::Vec<float> buttonAnimations;  // 0 to 1 per button
  ConditionSlot conditions[maxConditions];
  std::atomic<int32_t> conditionResult{-1};  // -1 before the first evaluation

 private:
  // Re-evaluates the conditions; a changed result is stored and the radio redraws.
  void updateConditionResult();
  // Switches the power parameter and the conditions on, each inside an edit gesture.
  void enableSection();
};

class UITabBar : public UIPushRadio {
  ZB_UI_TYPE("orvane.gui.pushradio", UITabBar)

  // A push radio without parameters: the selection is the page shown, page 0 at first.
  UITabBar(zorbel::UIContext* context, int numButtons) : UIPushRadio(context, nullptr, nullptr, numButtons) {}

  // The script sees the push radio's style.
  ZB_SCRIPT_PROPERTIES(UIPushRadio)

  // Each page's widgets are visible only while that page is selected.
  void onSelect(int index) override;
  // `element` belongs to page `page`: visible now only when that page is selected. may allocate
  virtual void addWidget(zorbel::UIElement* element, int page);

  struct PageWidget {
    zorbel::UIElement* element;  // not owned (a child of the editor)
    int32_t page;
  };
  zorbel::Vec<PageWidget> pages;
};

}  // namespace orvane
