// vokrin.editor.smallwidgets: the harmony voices' mix sliders and the editor's snapping knobs.
//
//  - PTMSlider: a harmony voice's lit mix slider, enabled while "PTM Enabled" is on (greyed
//    otherwise, as the conditional slider greys), with the voice's inversion folded in: in
//    "Bode-shift" mode a right click toggles the inversion, and a mark in the handle shows it.
//    Touching the slider turns the harmony section on.
//  - PitchKnob: the "Pitch Shift" knob; a right-button drag snaps to whole semitones.
//  - TuningKnob: a note's bend knob; a left-button drag snaps to whole cents, a right-button
//    drag (which wins when both are down) to 25 cents.
//
// Threads: as the lit slider and knob: input and fields [window thread], drawing [GUI pool],
// listener calls [any thread] (they only mark the widget dirty).
#pragma once

#include "orvane/gui/condwidgets.h"
#include "zorbel/client/params.h"
#include "zorbel/pbrwidgets/knob.h"

namespace vokrin {

class PTMSlider : public orvane::UICondSlider {
  ZB_UI_TYPE("vokrin.editor.smallwidgets", PTMSlider)

  // The slider on `mix`, enabled while `enabling` equals 1; listens to `invert` (a bool
  // parameter) and `mode` (the enum "PTM") too. Other kinds end the process. may allocate
  PTMSlider(zorbel::UIContext* context, zorbel::Parameter* mix, zorbel::Parameter* invert, zorbel::Parameter* mode,
            zorbel::Parameter* enabling);
  ~PTMSlider() override;

  // Right button: in "Bode-shift" (mode 0) a single click toggles the inversion in one gesture;
  // otherwise (double click, or another mode) not handled. Other buttons: the slider's click.
  // A handled click turns the section on and starts a drag.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  // The conditional slider, then in "Bode-shift" the inversion mark in the handle (diffuse only).
  void onDrawBufferedPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                         zorbel::ImageRef<zorbel::RGBA> material, zorbel::ImageRef<zorbel::L8> diffuseOpacity,
                         zorbel::ImageRef<zorbel::L8> depthOpacity,
                         zorbel::ImageRef<zorbel::L8> materialOpacity) override;

  ZB_SCRIPT_PROPERTIES(UICondSlider)

  zorbel::BoolParameter* invertParam;  // not owned
  zorbel::EnumParameter* modeParam;    // not owned
};

class PitchKnob : public zorbel::UIKnob {
  ZB_UI_TYPE("vokrin.editor.smallwidgets", PitchKnob)

  using UIKnob::UIKnob;
  // Right button down: whole semitones of the -12 ... +12 range (24 steps); else unchanged.
  double roundParamValue(double normalized, zorbel::MouseState state) override;

  ZB_SCRIPT_PROPERTIES(UIKnob)
};

class TuningKnob : public zorbel::UIKnob {
  ZB_UI_TYPE("vokrin.editor.smallwidgets", TuningKnob)

  using UIKnob::UIKnob;
  // Right button down: 25-cent steps of the -100 ... +100 range (8 steps); else left button
  // down: whole cents (200 steps); else unchanged.
  double roundParamValue(double normalized, zorbel::MouseState state) override;
};

}  // namespace vokrin
