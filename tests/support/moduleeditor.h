// A stand-in editor for the plug-in's own modules while they are tested without the plug-in's
// editor: the lit background (the plug-in's embedded pictures, light rig and sizes) with two lit
// knobs on the plug-in's real parameters, "Low Cut" and "Global Amount", in the wells the plug-in's
// editor puts them in. moduleeditor.cpp defines vokrin::createEditor with it, so a module linked
// with it (in place of the plug-in's editor) opens this editor in a host, and a knob dragged there
// reaches the host as the plug-in's parameter gestures.
//
// Nothing in it moves on its own: with the pointer outside and the parameters untouched, every
// frame is the same, so a screenshot of it in a host can be compared with a frame rendered
// natively (module-editor-frame).
#pragma once

#include "zorbel/client/client.h"
#include "zorbel/pbrwidgets/knob.h"
#include "zorbel/pbrwidgets/pbrbackground.h"

namespace zbtest {

class ModuleTestEditor : public zorbel::PBRBackgroundGUI {
  ZB_UI_TYPE("zbtest.moduleeditor", ModuleTestEditor)

  // The knobs control client's parameters lowCut and amount. may allocate
  ModuleTestEditor(zorbel::Client* client, int lowCut, int amount);
  ~ModuleTestEditor() override;

  void reflow() override;

  // Design boxes (807 x 638 design units) of the two knobs, scaled with the layout.
  static constexpr zorbel::Box kLowCutBox{661, 254, 699, 292};
  static constexpr zorbel::Box kAmountBox{650, 543, 708, 601};

  zorbel::UIKnob* lowCutKnob = nullptr;
  zorbel::UIKnob* amountKnob = nullptr;
};

}  // namespace zbtest
