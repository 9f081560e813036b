// orvane.gui.condwidgets: the lit knob, slider and switch enabled or disabled by conditions on
// other parameters (a section's power switch, say), and a lamp that shows such a condition.
//
// A disabled widget still works but draws in disabled colours: with `legacy` (the default)
// derived from its own (the knob's body 10 % darker, trails and handle grey), otherwise from its
// disabled colour fields. It can let clicks through to what lies below while disabled
// (blockClicksUnlessEnabled), and it can switch its section on when the user touches it
// (enableSectionOnUse; the slider always does), editing the condition parameters inside edit
// gestures of their own so the host records them.
//
//  - UICondKnob, UICondSlider, UICondLED own a CondLogic (the slider's: its condition parameter
//    equals 1).
//  - UICondSwitch carries two equality conditions of its own (at most two; a third is refused).
//
// Threads: as the widgets they derive from. Conditions are evaluated on whichever thread changes
// a parameter; the result is atomic and a flip marks the widget dirty. The colour swaps happen
// inside the widget's own draw call, which no other thread draws at the same time, while the
// window thread (the only other user of the style fields) waits for the frame.
#pragma once

#include <atomic>
#include <cstdint>

#include "orvane/gui/condlogic.h"
#include "zorbel/core/alloc.h"
#include "zorbel/pbrwidgets/knob.h"
#include "zorbel/pbrwidgets/onoffswitch.h"
#include "zorbel/pbrwidgets/slider.h"

namespace orvane {

// The legacy disabled colours: grey (r + g + b + 1) / 4, and each of red, green and blue
// times 0.9 (truncated); alpha kept. [any thread]
zorbel::RGBA legacyGrey(zorbel::RGBA colour);
zorbel::RGBA legacyDarker(zorbel::RGBA colour);

class UICondKnob : public zorbel::UIKnob {
  ZB_UI_TYPE("orvane.gui.condwidgets", UICondKnob)

  // The knob, then its logic (empty: disabled until a condition or an operator is given).
  UICondKnob(zorbel::UIContext* context, zorbel::Parameter* parameter);
  // Destroys the logic, then the knob.
  ~UICondKnob() override;

  // Adds the condition that `parameter` equals `value` (kind 2) to the logic.
  virtual void addCondition(zorbel::Parameter* parameter, int value);
  // From now on a disabled knob is transparent to clicks.
  virtual void blockClicksUnlessEnabled();
  bool isEnabled() { return logic->isTrue(); }

  // The knob's click; a click that starts a drag forces the conditions with enableSectionOnUse.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  // Never while disabled with blockClicks; otherwise the element's box.
  bool contains(int x, int y) override;
  void drawTrail(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;
  void drawKnob(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;

  bool legacy = true;
  bool enableSectionOnUse = false;
  zorbel::RGBA trailDisabled{128, 128, 128, 0};       // kept for the script; not drawn
  zorbel::RGBA LEDDiffuseDisabled{128, 128, 128, 0};  // kept for the script; not drawn
  zorbel::RGBA litTrailDiffuseDisabled{128, 128, 128, 0};
  zorbel::RGBA unlitTrailDiffuseDisabled{128, 128, 128, 0};
  zorbel::RGBA litTrailDiffuseAltDisabled{128, 128, 128, 0};
  zorbel::RGBA knobDiffuseDisabled{128, 128, 128, 0};
  ZB_SCRIPT_PROPERTIES(UIKnob, ZB_SCRIPT_PROPERTY(legacy), ZB_SCRIPT_PROPERTY(enableSectionOnUse),
                       ZB_SCRIPT_PROPERTY(trailDisabled), ZB_SCRIPT_PROPERTY(LEDDiffuseDisabled),
                       ZB_SCRIPT_PROPERTY(litTrailDiffuseDisabled), ZB_SCRIPT_PROPERTY(unlitTrailDiffuseDisabled),
                       ZB_SCRIPT_PROPERTY(litTrailDiffuseAltDisabled), ZB_SCRIPT_PROPERTY(knobDiffuseDisabled))

  zorbel::Owned<CondLogic> logic;
  bool blockClicks = false;
};

class UICondSlider : public zorbel::UISlider {
  ZB_UI_TYPE("orvane.gui.condwidgets", UICondSlider)

  // The slider, enabled while `conditionParameter` equals 1.
  UICondSlider(zorbel::UIContext* context, zorbel::Parameter* parameter, zorbel::Parameter* conditionParameter);
  ~UICondSlider() override;

  bool isEnabled() { return logic->isTrue(); }
  // The slider's click, then always forceEnable: touching the slider switches its section on.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onDrawBufferedPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                         zorbel::ImageRef<zorbel::RGBA> material, zorbel::ImageRef<zorbel::L8> diffuseOpacity,
                         zorbel::ImageRef<zorbel::L8> depthOpacity,
                         zorbel::ImageRef<zorbel::L8> materialOpacity) override;

  bool legacy = true;
  zorbel::RGBA handleDiffuseDisabled{128, 128, 128, 0};
  zorbel::RGBA litTrailDiffuseDisabled{128, 128, 128, 0};
  zorbel::RGBA unlitTrailDiffuseDisabled{128, 128, 128, 0};
  zorbel::RGBA litTrailDiffuseAltDisabled{128, 128, 128, 0};
  ZB_SCRIPT_PROPERTIES(UISlider, ZB_SCRIPT_PROPERTY(legacy), ZB_SCRIPT_PROPERTY(handleDiffuseDisabled),
                       ZB_SCRIPT_PROPERTY(litTrailDiffuseDisabled), ZB_SCRIPT_PROPERTY(unlitTrailDiffuseDisabled),
                       ZB_SCRIPT_PROPERTY(litTrailDiffuseAltDisabled))

  zorbel::Owned<CondLogic> logic;
};

class UICondSwitch : public zorbel::UIOnOffSwitch {
  ZB_UI_TYPE("orvane.gui.condwidgets", UICondSwitch)

  static constexpr int maxConditions = 2;

  UICondSwitch(zorbel::UIContext* context, zorbel::Parameter* parameter);
  // Stops listening to the condition parameters.
  ~UICondSwitch() override;

  // Fills the first free slot with the condition that `parameter` (bool or integer; any other
  // kind ends the process) equals `value`, listens to it and re-evaluates. A third condition is
  // refused (debug builds end the process, release builds ignore it).
  virtual void addCondition(zorbel::Parameter* parameter, int value);
  virtual void blockClicksUnlessEnabled();
  // conditionResult = 1: every used slot's parameter equals its value (no slot used: never).
  // [any thread]
  bool isEnabled() const { return conditionResult.load(std::memory_order_acquire) == 1; }

  // The switch's click; with enableSectionOnUse a taken click also sets every condition
  // parameter that differs to its value, each in a gesture of its own.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  bool contains(int x, int y) override;
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;
  // A condition parameter re-evaluates; the switch's own parameter marks it dirty. [any thread]
  void onParameterChanged(zorbel::Parameter* parameter) override;

  bool enableSectionOnUse = false;
  zorbel::RGBA diffuseDisabledOn{128, 128, 128, 0};
  zorbel::RGBA diffuseDisabledOff{128, 128, 128, 0};
  ZB_SCRIPT_PROPERTIES(UIOnOffSwitch, ZB_SCRIPT_PROPERTY(enableSectionOnUse), ZB_SCRIPT_PROPERTY(diffuseDisabledOn),
                       ZB_SCRIPT_PROPERTY(diffuseDisabledOff))

  // A slot is free while its parameter is null; the value is written before the parameter is
  // published, so listener calls on other threads read complete slots.
  struct Slot {
    std::atomic<zorbel::Parameter*> parameter{nullptr};
    int32_t value = 0;
  };
  Slot slots[maxConditions];
  std::atomic<int32_t> conditionResult{-1};
  bool blockClicks = false;

 private:
  void reevaluate();
  ReevaluationGate gate;
};

class UICondLED : public zorbel::UIElement {
  ZB_UI_TYPE("orvane.gui.condwidgets", UICondLED)

  // PBR layer only; an empty logic (off) that the editor fills.
  explicit UICondLED(zorbel::UIContext* context);
  ~UICondLED() override;

  // Not taken: clicks go on to what lies below.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  // Writes diffuseOn (while the logic is true) or diffuseOff, alpha included, over every dirty
  // rectangle of the diffuse map; depth and material stay.
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;

  zorbel::RGBA diffuseOn{255, 140, 220, 215};
  zorbel::RGBA diffuseOff{255, 140, 220, 40};
  ZB_SCRIPT_PROPERTIES(UIElement, ZB_SCRIPT_PROPERTY(diffuseOn), ZB_SCRIPT_PROPERTY(diffuseOff))

  zorbel::Owned<CondLogic> logic;
};

}  // namespace orvane
