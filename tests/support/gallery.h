// The widget gallery: a test editor on the lit background (PBRBackgroundGUI with the plug-in's
// own background pictures and light rig) that shows the widgets at work, for the X11 harness
// (tests/hosts/gallery.sh drives it with xdotool and looks at screenshots) and for anyone who
// wants to see them. Each widget issue adds its widgets here.
//
// The gallery owns its client (a stand-in with the gallery's parameters) and a host command
// that prints every gesture as it comes ("begin 0", "automate 0 0.750000", "end 0") and keeps
// the last automated value of each parameter. Widgets are placed in design units of the
// 807 x 638 design size, scaled with the layout.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "orvane/gui/condwidgets.h"
#include "orvane/gui/globalhint.h"
#include "orvane/gui/layers.h"
#include "orvane/gui/pushradio.h"
#include "orvane/gui/valuelabel.h"
#include "orvane/gui/windowresizer.h"
#include "support/standin.h"
#include "vokrin/editor/editorsize.h"
#include "vokrin/editor/lighting.h"
#include "zorbel/graphics/font.h"
#include "zorbel/gui/legacypbr.h"
#include "zorbel/pbrwidgets/knob.h"
#include "zorbel/pbrwidgets/onoffswitch.h"
#include "zorbel/pbrwidgets/pbrbackground.h"
#include "zorbel/pbrwidgets/slider.h"

namespace zbtest {

// The gallery's parameters, by index.
enum GalleryParameter : int {
  kGalleryKnobA = 0,        // "Knob A", linear 0 ... 1, default 0.5
  kGalleryKnobB = 1,        // "Knob B", integer -1 ... 1
  kGallerySlider = 2,       // "Slider", linear 0 ... 1, default 0.5
  kGallerySteps = 3,        // "Steps", integer 0 ... 4 (a stepped slider)
  kGallerySwitch = 4,       // "Switch", bool, off
  kGallerySection = 5,      // "Section", bool, on: the section of the conditional widgets
  kGallerySectionKnob1 = 6,  // "Section Knob 1", linear, default 0.5
  kGallerySectionKnob2 = 7,  // "Section Knob 2", linear, default 0.3
  kGallerySectionSlider = 8,  // "Section Slider", linear, default 0.6
  kGalleryTabKnob = 9,        // "Tab Knob", linear 0 ... 100 %, default 40: on the second tab page
  kGalleryParameterCount = 10,
};

inline StandInOptions galleryOptions() {
  StandInOptions o;
  o.pluginName = "Widget gallery";
  o.pluginUniqueID = "Glry";
  o.parameters = {
      {StandInParameter::Linear, "Knob A", "", 0, 1, 0.5},
      {StandInParameter::Integer, "Knob B", "", -1, 1, 0},
      {StandInParameter::Linear, "Slider", "", 0, 1, 0.5},
      {StandInParameter::Integer, "Steps", "", 0, 4, 2},
      {StandInParameter::Bool, "Switch", "", 0, 1, 0},
      {StandInParameter::Bool, "Section", "", 0, 1, 1},
      {StandInParameter::Linear, "Section Knob 1", "", 0, 1, 0.5},
      {StandInParameter::Linear, "Section Knob 2", "", 0, 1, 0.3},
      {StandInParameter::Linear, "Section Slider", "", 0, 1, 0.6},
      {StandInParameter::Linear, "Tab Knob", "%", 0, 100, 40},
  };
  o.presets = 1;
  o.presetStep = 0.0f;
  o.hasGUI = true;
  o.editorExists = false;
  o.gainParameter = -1;
  return o;
}

// Prints each gesture on its own line as it comes (the window's threads send them) and keeps the
// last automated value of each parameter. [any thread]
class PrintingHostCommand : public zorbel::IHostCommand {
 public:
  void beginParamEdit(int index) override { print("begin %d\n", index); }
  void paramAutomate(int index, float value) override {
    if (index >= 0 && index < kGalleryParameterCount) lastValues[index].store(value);
    print("automate %d %f\n", index, double(value));
  }
  void endParamEdit(int index) override { print("end %d\n", index); }
  bool requestResize(int, int) override { return true; }
  bool notifyResized() override { return true; }
  zorbel::DAW getDAW() override { return zorbel::DAW(0); }
  zorbel::PluginFormat getPluginFormat() override { return zorbel::PluginFormat::LV2; }

  std::atomic<float> lastValues[kGalleryParameterCount] = {};
  bool echo = true;

 private:
  template <class... Args>
  void print(const char* format, Args... args) {
    if (!echo) return;
    std::printf(format, args...);
    std::fflush(stdout);
  }
};

// The gallery's hint line: prints each new text it shows ("hint Knob A = 0.75"), for the scripts.
// [window thread]
class GalleryHint : public orvane::UIGlobalHint {
  ZB_UI_TYPE("zbtest.gallery", GalleryHint)
  using UIGlobalHint::UIGlobalHint;

  void onAnimate(double dt, double time) override {
    UIGlobalHint::onAnimate(dt, time);
    const std::string_view text = shownText();
    if (text == lastPrinted) return;
    lastPrinted.assign(text);
    if (!text.empty()) {
      std::printf("hint %s\n", lastPrinted.c_str());
      std::fflush(stdout);
    }
  }

  std::string lastPrinted;
};

class WidgetGallery : public zorbel::PBRBackgroundGUI {
  ZB_UI_TYPE("zbtest.gallery", WidgetGallery)

  struct Placed {
    std::string name;
    zorbel::UIElement* element;
    zorbel::Box design;  // in design units
  };

  WidgetGallery() : PBRBackgroundGUI(vokrin::editorSizeConstraints, vokrin::backgroundAssets()), client(galleryOptions()) {
    client.setHostCommand(&host);
    vokrin::vokrinLightingInitializeCompositor(static_cast<zorbel::PBRCompositor*>(compositor.get()), 1.0f);
    using namespace zorbel;
    using namespace orvane;

    // Lit widgets: two knobs (float and integer), two sliders (float and stepped), a switch.
    auto* knobA = place<UIKnob>("knobA", {60, 70, 140, 150}, parameter(kGalleryKnobA));
    knobA->style = 0;
    auto* knobB = place<UIKnob>("knobB", {170, 70, 250, 150}, parameter(kGalleryKnobB));
    knobB->style = 2;
    knobB->trailBaseAngle = 0.0f;  // lit from the middle
    place<UISlider>("slider", {290, 50, 330, 250}, parameter(kGallerySlider));
    auto* steps = place<UISlider>("steps", {350, 50, 390, 250}, parameter(kGallerySteps));
    steps->handleStyle = 1;
    place<UIOnOffSwitch>("switch", {60, 200, 110, 225}, parameter(kGallerySwitch));

    // A section: its switch, a lamp, and conditional widgets that grey out when it is off.
    auto* section = place<UIOnOffSwitch>("section", {440, 60, 490, 85}, parameter(kGallerySection));
    section->diffuseOn = RGBA{80, 200, 90, 200};
    section->diffuseOff = RGBA{80, 200, 90, 0};
    auto* lamp = place<UICondLED>("sectionLamp", {505, 66, 517, 78});
    lamp->logic->add(Condition{2, parameter(kGallerySection), 1.0});
    auto* cond1 = place<UICondKnob>("sectionKnob1", {440, 110, 520, 190}, parameter(kGallerySectionKnob1));
    cond1->addCondition(parameter(kGallerySection), 1);
    auto* cond2 = place<UICondKnob>("sectionKnob2", {540, 110, 620, 190}, parameter(kGallerySectionKnob2));
    cond2->addCondition(parameter(kGallerySection), 1);
    cond2->style = 1;
    place<UICondSlider>("sectionSlider", {650, 50, 690, 250}, parameter(kGallerySectionSlider),
                        parameter(kGallerySection));

    // Knob A's value, lighting up while the knob is hovered or dragged.
    auto* label = place<UIValueLabel>("labelKnobA", {60, 152, 140, 170}, &labelFont, parameter(kGalleryKnobA));
    label->fontSizePx = 14;
    label->color = RGBA{190, 190, 200, 0};
    label->colorHovered = RGBA{255, 230, 160, 40};
    label->colorEdited = RGBA{255, 170, 90, 90};

    // Two tab pages: a printed panel (a diffuse layer) and a knob with its value label. The tab
    // bar's buttons are its two halves (set again at each reflow).
    fillPanelPicture();
    auto* tabs = place<UITabBar>("tabs", {440, 270, 640, 296}, 2);
    auto* panel = place<UIDiffuseLayer>("tabPanel", {440, 305, 640, 405}, &panelPicture);
    auto* tabKnob = place<UIKnob>("tabKnob", {500, 310, 580, 390}, parameter(kGalleryTabKnob));
    auto* tabLabel = place<UIValueLabel>("tabLabel", {490, 388, 590, 405}, &labelFont, parameter(kGalleryTabKnob));
    tabLabel->fontSizePx = 14;
    tabLabel->color = RGBA{190, 190, 200, 0};
    tabs->addWidget(panel, 0);
    tabs->addWidget(tabKnob, 1);
    tabs->addWidget(tabLabel, 1);

    // The hint line along the bottom, and the resize grip in the corner.
    place<GalleryHint>("hint", {40, 600, 760, 630}, client.parameters.view(), &labelFont);
    auto* grip = place<UIWindowResizer>("grip", {779, 610, 807, 638});
    grip->setCursorWhenMouseOver(MouseCursor::WindowResizer);
    grip->setCursorWhenDragged(MouseCursor::WindowResizer);
  }
  ~WidgetGallery() override {
    closeUI();
    for (zorbel::UIElement* child : children) zorbel::destroyObject(child);
    children.clearKeepingCapacity();
  }

  void reflow() override {
    const float s = float(position().width()) / 807.0f;
    auto scaled = [s](int v) { return int(std::lround(float(v) * s)); };
    for (Placed& p : placed) {
      p.element->setPosition(zorbel::Box{scaled(p.design.minX), scaled(p.design.minY), scaled(p.design.maxX),
                                         scaled(p.design.maxY)});
    }
    auto* tabs = static_cast<orvane::UITabBar*>(widget("tabs"));
    const zorbel::Box t = tabs->position();
    const zorbel::Box buttons[2] = {{0, 0, t.width() / 2, t.height()}, {t.width() / 2, 0, t.width(), t.height()}};
    tabs->setButtonsPositions(buttons);
  }

  zorbel::Parameter* parameter(int index) { return client.parameter(index); }

  // The placed widget of that name, or null.
  zorbel::UIElement* widget(const std::string& name) {
    for (Placed& p : placed)
      if (p.name == name) return p.element;
    return nullptr;
  }

  PrintingHostCommand host;
  StandInClient client;
  std::vector<Placed> placed;
  zorbel::Font labelFont{vokrin::findAsset(vokrin::assetnames::kLabelFont)};
  zorbel::OwnedImage<zorbel::RGBA> panelPicture;  // the first tab page's print

 private:
  // A blue panel with a lighter frame and three stripes, 200 x 100.
  void fillPanelPicture() {
    panelPicture.size(200, 100);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool frame = x < 4 || y < 4 || x >= 196 || y >= 96;
        const bool stripe = (y - 20) % 25 < 5 && y > 20 && x > 20 && x < 180;
        panelPicture.at(x, y) = frame ? zorbel::RGBA{150, 170, 210, 255}
                                      : (stripe ? zorbel::RGBA{230, 200, 90, 255} : zorbel::RGBA{40, 60, 120, 230});
      }
  }

  template <class W, class... Args>
  W* place(const char* name, zorbel::Box design, Args&&... args) {
    W* w = zorbel::createObject<W>(context, std::forward<Args>(args)...);
    addChild(w);
    w->setId(name);
    placed.push_back(Placed{name, w, design});
    return w;
  }
};

}  // namespace zbtest
