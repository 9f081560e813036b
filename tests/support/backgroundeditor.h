// A test editor on the lit-background root, for the X11 harness: the plug-in's embedded
// background and sky under its light rig, the plug-in's sizes (807 x 638, 0.75 to 2.0), and two
// demo knobs standing in the low-cut and amount wells. Clicks that reach the root itself (no
// widget took them) are counted.
#pragma once

#include <atomic>

#include "support/demoeditor.h"
#include "vokrin/editor/editorsize.h"
#include "vokrin/editor/lighting.h"
#include "zorbel/pbrwidgets/pbrbackground.h"

namespace zbtest {

class BackgroundTestEditor : public zorbel::PBRBackgroundGUI {
  ZB_UI_TYPE("zbtest.backgroundeditor", BackgroundTestEditor)

  BackgroundTestEditor() : PBRBackgroundGUI(vokrin::editorSizeConstraints, vokrin::backgroundAssets()) {
    // The root's own compositor is the lit one (GUIGraphics builds it).
    vokrin::vokrinLightingInitializeCompositor(static_cast<zorbel::PBRCompositor*>(compositor.get()), 1.0f);
    const zorbel::RGBA colors[2] = {{60, 62, 70, 0}, {150, 60, 45, 0}};
    for (int i = 0; i < 2; ++i) {
      knobs[i] = zorbel::createObject<DemoKnob>(context, colors[i]);
      addChild(knobs[i]);
    }
  }
  ~BackgroundTestEditor() override {
    closeUI();  // the window's threads may draw the knobs until then
    for (UIElement* child : children) zorbel::destroyObject(child);
    children.clearKeepingCapacity();
  }

  void reflow() override {
    const float s = float(position().width()) / 807.0f;
    knobs[0]->setPosition(scaledBox({661, 254, 699, 292}, s));  // low cut
    knobs[1]->setPosition(scaledBox({650, 543, 708, 601}, s));  // amount
  }

  // Reached only when no child took the click.
  zorbel::Click onMouseClick(int, int, zorbel::MouseButton, bool, zorbel::MouseState) override {
    rootClicks.fetch_add(1);
    return zorbel::Click::unhandled;
  }

  DemoKnob* knobs[2] = {};
  std::atomic<int> rootClicks{0};
};

}  // namespace zbtest
