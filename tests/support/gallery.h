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
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "orvane/gui/condwidgets.h"
#include "orvane/gui/globalhint.h"
#include "orvane/gui/layers.h"
#include "orvane/gui/pushradio.h"
#include "orvane/gui/valuelabel.h"
#include "orvane/gui/windowresizer.h"
#include "support/standin.h"
#include "vokrin/editor/editorsize.h"
#include "vokrin/editor/keyboard.h"
#include "vokrin/editor/levelmeter.h"
#include "vokrin/editor/lighting.h"
#include "vokrin/editor/powertoggle.h"
#include "vokrin/editor/scaleselection.h"
#include "vokrin/editor/smallwidgets.h"
#include "vokrin/editor/waveformpanel.h"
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
  // The plug-in's own widgets: the correction wheel, the keyboard and the scale chooser share
  // the twelve notes' parameters.
  kGalleryReference = 10,     // "Reference", 415 ... 466 Hz, default 440
  kGalleryPitchShift = 11,    // "Pitch Shift", -12 ... 12 st
  kGalleryCorrection = 12,    // "Correction", bool, on
  kGalleryCorrAmount = 13,    // "Corr. Amount", 0 ... 100 %, default 100
  kGallerySnapMin = 14,       // "Snap Min", 0 ... 1 st, default 0
  kGallerySnapMax = 15,       // "Snap Max", 0.1 ... 8 st, default 8
  kGalleryTuneKeyboard = 16,  // "Tune Keyboard", bool, off
  kGalleryFXEnabled = 17,     // "FX Enabled", bool, on: the power toggle's
  kGalleryAllowC = 18,        // "Allow C" ... "Allow B", bool, on: 18 ... 29
  kGalleryBendC = 30,         // "Bend C" ... "Bend B", -100 ... 100 ct: 30 ... 41
  kGalleryHarmonyMix = 42,    // "Harmony Mix", linear 0 ... 1, default 0.6
  kGalleryHarmonyInvert = 43, // "Inv. Harmony", bool, off
  kGalleryPTM = 44,           // "PTM", "Bode-shift" / "Freq-shift"
  kGalleryPTMEnabled = 45,    // "PTM Enabled", bool, on
  kGalleryParameterCount = 46,
};

inline constexpr const char* galleryNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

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
      {StandInParameter::Linear, "Reference", "Hz", 415, 466, 440},
      {StandInParameter::Linear, "Pitch Shift", "st", -12, 12, 0},
      {StandInParameter::Bool, "Correction", "", 0, 1, 1},
      {StandInParameter::Linear, "Corr. Amount", "%", 0, 100, 100},
      {StandInParameter::Linear, "Snap Min", "st", 0, 1, 0},
      {StandInParameter::Linear, "Snap Max", "st", 0.1, 8, 8},
      {StandInParameter::Bool, "Tune Keyboard", "", 0, 1, 0},
      {StandInParameter::Bool, "FX Enabled", "", 0, 1, 1},
  };
  static std::string noteParameterNames[24];
  for (int i = 0; i < 12; ++i) {
    noteParameterNames[i] = std::string("Allow ") + galleryNoteNames[i];
    o.parameters.push_back({StandInParameter::Bool, noteParameterNames[i], "", 0, 1, 1});
  }
  for (int i = 0; i < 12; ++i) {
    noteParameterNames[12 + i] = std::string("Bend ") + galleryNoteNames[i];
    o.parameters.push_back({StandInParameter::Linear, noteParameterNames[12 + i], "ct", -100, 100, 0});
  }
  static const std::string_view ptmModes[] = {"Bode-shift", "Freq-shift"};
  o.parameters.push_back({StandInParameter::Linear, "Harmony Mix", "", 0, 1, 0.6});
  o.parameters.push_back({StandInParameter::Bool, "Inv. Harmony", "", 0, 1, 0});
  o.parameters.push_back({StandInParameter::Enum, "PTM", "", 0, 1, 0, {ptmModes[0], ptmModes[1]}});
  o.parameters.push_back({StandInParameter::Bool, "PTM Enabled", "", 0, 1, 1});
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

    // The plug-in's own widgets: the correction wheel (fed a sung tone, below), the keyboard with
    // the scale chooser over its left end as the editor places them, a power toggle, a harmony
    // slider and the level meter.
    Parameter* allows[12];
    Parameter* bends[12];
    for (int i = 0; i < 12; ++i) {
      allows[i] = parameter(kGalleryAllowC + i);
      bends[i] = parameter(kGalleryBendC + i);
    }
    wheel = place<vokrin::WaveformPanel>("wheel", {40, 270, 394, 420}, false, parameter(kGalleryReference),
                                         parameter(kGalleryPitchShift), parameter(kGalleryCorrection), allows, bends,
                                         parameter(kGalleryCorrAmount), parameter(kGallerySnapMin),
                                         parameter(kGallerySnapMax));
    keyboard = place<vokrin::Keyboard>("keyboard", {60, 470, 403, 579}, allows, bends, parameter(kGalleryTuneKeyboard),
                                       parameter(kGalleryCorrection));
    scaleChooser = place<vokrin::UIScaleSelectionControl>("scale", {36, 464, 298, 583}, &mainFont, allows);
    place<vokrin::UIPowerToggle>("power", {440, 430, 470, 460}, parameter(kGalleryFXEnabled));
    auto* harmony = place<vokrin::PTMSlider>("harmony", {670, 270, 700, 390}, parameter(kGalleryHarmonyMix),
                                             parameter(kGalleryHarmonyInvert), parameter(kGalleryPTM),
                                             parameter(kGalleryPTMEnabled));
    harmony->litTrailDiffuseAlt = RGBA{120, 200, 255, 130};
    meter = place<vokrin::UILevelMeter>("meter", {720, 300, 730, 386});
    meter->peakDb = -6.0f;
    meter->averageDb = -18.0f;
    meter->gainDb = -9.0f;
    startSungTone();

    // The hint line along the bottom, and the resize grip in the corner.
    place<GalleryHint>("hint", {40, 600, 760, 630}, client.parameters.view(), &labelFont);
    auto* grip = place<UIWindowResizer>("grip", {779, 610, 807, 638});
    grip->setCursorWhenMouseOver(MouseCursor::WindowResizer);
    grip->setCursorWhenDragged(MouseCursor::WindowResizer);
  }
  ~WidgetGallery() override {
    stopFeed.store(true);
    if (feeder.joinable()) feeder.join();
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

  // Points for the scripts, in the gallery's layout pixels: the wheel's E (on the allowed notes'
  // ring), the keyboard's E key and its light, the clef, the chooser's "D" and "Major".
  void printPoints(int offsetX, int offsetY) {
    const zorbel::Box w = wheel->position();
    const float angle = -1.5707964f + 4.0f * 0.5235988f;
    const float r = (wheel->radiusMinNoteEnabled + wheel->radiusMaxNoteEnabled) * 0.5f * wheel->pixelScale;
    auto point = [&](const char* name, float x, float y) {
      std::printf("point %s %ld %ld\n", name, std::lround(offsetX + x), std::lround(offsetY + y));
    };
    point("wheelE", float(w.minX) + wheel->getWheelCenterX() + r * std::cos(angle),
          float(w.minY) + wheel->getWheelCenterY() + r * std::sin(angle));
    const zorbel::Box k = keyboard->position();
    const zorbel::Box key = keyboard->getKeyPosition(4, false), led = keyboard->getLedPosition(4, false);
    point("keyE", float(k.minX + (key.minX + key.maxX) / 2), float(k.minY + key.maxY * 3 / 4));
    std::printf("widget keyELight %d %d %d %d\n", offsetX + k.minX + led.minX, offsetY + k.minY + led.minY,
                offsetX + k.minX + led.maxX, offsetY + k.minY + led.maxY);
    const zorbel::Box c = scaleChooser->position(), clef = scaleChooser->clefBox();
    point("clef", float(c.minX + (clef.minX + clef.maxX) / 2), float(c.minY + (clef.minY + clef.maxY) / 2));
    const zorbel::Box d = scaleChooser->noteBoxes[2], major = scaleChooser->majorBox;
    point("scaleD", float(c.minX + (d.minX + d.maxX) / 2), float(c.minY + (d.minY + d.maxY) / 2));
    point("scaleMajor", float(c.minX + (major.minX + major.maxX) / 2), float(c.minY + (major.minY + major.maxY) / 2));
    std::fflush(stdout);
  }

  PrintingHostCommand host;
  StandInClient client;
  std::vector<Placed> placed;
  zorbel::Font labelFont{vokrin::findAsset(vokrin::assetnames::kLabelFont)};
  zorbel::Font mainFont{vokrin::findAsset(vokrin::assetnames::kMainFont)};
  vokrin::WaveformPanel* wheel = nullptr;
  vokrin::Keyboard* keyboard = nullptr;
  vokrin::UIScaleSelectionControl* scaleChooser = nullptr;
  vokrin::UILevelMeter* meter = nullptr;
  std::thread feeder;
  std::atomic<bool> stopFeed{false};
  zorbel::OwnedImage<zorbel::RGBA> panelPicture;  // the first tab page's print

 private:
  // Plays the audio thread: 512-frame blocks at 48 kHz in real time, a sung tone around A3
  // (220 Hz with a 5.5 Hz vibrato and a few harmonics, phrases of 1.2 s with 0.3 s breaths),
  // sung 30 cents sharp and corrected to the vibrato's centre.
  void startSungTone() {
    feeder = std::thread([this] {
      constexpr int kBlock = 512;
      constexpr float kRate = 48000.0f;
      float block[kBlock];
      double phase = 0.0;
      long frame = 0;
      auto next = std::chrono::steady_clock::now();
      while (!stopFeed.load()) {
        const double t = double(frame) / kRate;
        const bool voiced = std::fmod(t, 1.5) < 1.2;
        const double f0 = 220.0 * std::pow(2.0, 0.3 / 12.0) * (1.0 + 0.012 * std::sin(2.0 * M_PI * 5.5 * t));
        for (int i = 0; i < kBlock; ++i) {
          phase += 2.0 * M_PI * f0 / kRate;
          double v = 0.0;
          for (int k = 1; k <= 6; ++k) v += std::sin(double(k) * phase) / double(k);
          block[i] = voiced ? float(0.35 * v) : 0.0f;
        }
        frame += kBlock;
        wheel->fetchProcessedData(block, kBlock, kRate);
        wheel->setPitchCorrectionStatus(voiced ? float(f0) : 0.0f, voiced ? 0.9f : 0.0f,
                                        voiced ? 220.0f : 0.0f, 0.0f);
        next += std::chrono::microseconds(10667);
        std::this_thread::sleep_until(next);
      }
    });
  }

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
