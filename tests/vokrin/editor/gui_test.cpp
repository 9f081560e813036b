// The complete editor (VokrinGUI) built by the client: its tree, bindings, script exports,
// styles, layout at every scale, the level feed from the audio thread, reopening, and the
// keyboard under host automation of "Tune Keyboard".
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "editorfixture.h"
#include "support/allocprobe.h"
#include "support/debuglog.h"
#include "support/signals.h"
#include "zorbel/wren/widgettable.h"
#include "zorbel/wren/wrensupport.h"

namespace {

using namespace zorbel;
using namespace vokrin;
using zbtest::OpenEditor;

// Builds a complete VokrinGUI editor through the OpenEditor fixture, one fresh editor per test.
// Each test checks one of these: the element tree, parameter bindings by pointer identity, the
// script bridge's exports, the styles the script sets, the layout boxes at several scales, or the
// level feed from a client processing audio. Host changes go in through setFromHost or
// setPlainFromHost, and state that depends on them is read only after animate runs a window-thread
// tick. The Voice helper feeds the client 512-frame blocks, inline or from a std::thread that is
// joined or stopped before the final checks.
constexpr float pi = 3.14159265358979323846f;

// Every script id, in the editor's field order.
const std::vector<std::string> kScriptIds = {
    "_globalHint",      "logo",          "_resizerHint",  "_pitchP12",        "_pitchP7",        "_pitchP0",
    "_pitchM7",         "_pitchM12",     "engineSlider",  "_colorCorrection", "wetSlider",       "drySlider",
    "outSlider",        "tabbar",        "modulationSwitch", "octave2Slider", "quint2Slider",    "octave1Slider",
    "quint1Slider",     "modOctSlider",  "compressorKnob", "gateKnob",        "bitdepthKnob",    "quantizeKnob",
    "preampSwitch",     "midiInSwitch",  "stereoLinkSwitch", "chorusSwitch",  "dryWetKnob",      "dcCutKnob",
    "pitchShiftKnob",   "formantShiftKnob", "smoothKnob", "inertiaKnob",      "snapMinKnob",     "snapMaxKnob",
    "referenceKnob",    "waveformPanel", "pctCorrection", "pctFormant",       "levelMeter",      "_hintComp",
    "_hintGate",        "_hintQuantize", "_hintBitdepth", "_hintSmooth",      "_hintInertia",    "_hintSnapMin",
    "_hintSnapMax",     "_hintPitch",    "_hintFormant",  "_hintWet",         "_hintDry",        "_hintGain",
    "_hintLowCut",      "_hintAmount",   "_hintOctave1",  "_hintOctave2",     "_hintQuint1",     "_hintQuint2",
    "_hintModOct",      "_powerFX",      "_powerPTM",     "_powerCorrection", "_powerFormant",   "_layerPTM",
    "_layerFX",         "_ledPTM",       "_ledFX",        "_ledTuning",       "_rotateCW",       "_rotateCCW"};

// Each id must occur exactly once, so a duplicated id fails just as a missing one does. The child
// count of 83 is checked on its own because the 72 listed ids do not name every child.
TEST(VokrinGUI, TreeHas83ChildrenAndEveryScriptIdOnce) {
  OpenEditor e;
  EXPECT_EQ(e.editor->children.size(), 83u);
  EXPECT_EQ(e.editor->pitchShiftKnob->children.size(), 5u);
  // Pins the list itself, so adding or dropping an id in kScriptIds fails here before the per-id
  // checks can pass on a shortened list.
  ASSERT_EQ(kScriptIds.size(), 72u);
  for (const std::string& id : kScriptIds) {
    SCOPED_TRACE(id);
    EXPECT_EQ(zbtest::countElementsWithId(e.editor, id.c_str()), 1);
  }
  // The absence of doublerKnob is checked twice: by walking the tree and by the context's id
  // lookup.
  EXPECT_EQ(zbtest::countElementsWithId(e.editor, "doublerKnob"), 0);
  EXPECT_EQ(e.editor->context->getElementById("doublerKnob"), nullptr);
  // The overlay and the colour correction lie over everything.
  EXPECT_EQ(e.editor->overlayLayer->zOrder, 9);
  EXPECT_TRUE(e.editor->overlayLayer->alphaPremultiplied);
  EXPECT_EQ(e.editor->_colorCorrection->zOrder, 10);
  // The colour correction must be the last child as well as having the highest zOrder. The
  // keyboard must be the first child.
  EXPECT_EQ(e.editor->children[e.editor->children.size() - 1], e.editor->_colorCorrection);
  EXPECT_EQ(e.editor->children[0], e.editor->keyboard);
}

// Each widget's own parameter, by script id.
TEST(VokrinGUI, WidgetsAreBoundToTheirParameters) {
  // Each row pairs the pointer a widget holds with the fixture's parameter at that index, and the
  // two are compared as pointers, not values. Several rows share an index on purpose: a knob and
  // its hint both hold 11, and both _pitchP12 and _pitchM12 hold 15, the pitch knob's own
  // parameter.
  OpenEditor e;
  VokrinGUI& g = *e.editor;
  struct Row {
    const char* id;
    Parameter* bound;
    int index;
  };
  const Row rows[] = {
      {"octave2Slider", g.octave2Slider->parameter, 1},   {"quint2Slider", g.quint2Slider->parameter, 2},
      {"octave1Slider", g.octave1Slider->parameter, 3},   {"quint1Slider", g.quint1Slider->parameter, 4},
      {"wetSlider", g.wetSlider->parameter, 0},           {"modOctSlider", g.modOctSlider->parameter, 13},
      {"modulationSwitch", g.modulationSwitch->parameter, 12}, {"engineSlider", g.engineSlider->parameter, 52},
      {"preampSwitch", g.preampSwitch->parameter, 53},    {"midiInSwitch", g.midiInSwitch->parameter, 54},
      {"stereoLinkSwitch", g.stereoLinkSwitch->parameter, 50}, {"chorusSwitch", g.chorusSwitch->parameter, 57},
      {"quantizeKnob", g.quantizeKnob->parameter, 11},    {"bitdepthKnob", g.bitdepthKnob->parameter, 10},
      {"compressorKnob", g.compressorKnob->parameter, 55}, {"gateKnob", g.gateKnob->parameter, 56},
      {"pitchShiftKnob", g.pitchShiftKnob->parameter, 15}, {"formantShiftKnob", g.formantShiftKnob->parameter, 51},
      {"smoothKnob", g.smoothKnob->parameter, 18},        {"inertiaKnob", g.inertiaKnob->parameter, 21},
      {"snapMinKnob", g.snapMinKnob->parameter, 59},      {"snapMaxKnob", g.snapMaxKnob->parameter, 19},
      {"referenceKnob", g.referenceKnob->parameter, 20},  {"dcCutKnob", g.dcCutKnob->parameter, 7},
      {"drySlider", g.drySlider->parameter, 6},           {"outSlider", g.outSlider->parameter, 8},
      {"dryWetKnob", g.dryWetKnob->parameter, 5},         {"_powerFX", g._powerFX->param, 60},
      {"_powerPTM", g._powerPTM->param, 61},              {"_powerCorrection", g._powerCorrection->param, 62},
      {"_powerFormant", g._powerFormant->param, 63},      {"tuningWidget", g.tuningWidget->param, 64},
      {"_hintQuantize", g._hintQuantize->parameter, 11},  {"_hintBitdepth", g._hintBitdepth->parameter, 10},
      {"_hintComp", g._hintComp->parameter, 55},          {"_hintGate", g._hintGate->parameter, 56},
      {"_hintSmooth", g._hintSmooth->parameter, 18},      {"_hintInertia", g._hintInertia->parameter, 21},
      {"_hintSnapMin", g._hintSnapMin->parameter, 59},    {"_hintSnapMax", g._hintSnapMax->parameter, 19},
      {"_hintPitch", g._hintPitch->parameter, 15},        {"_hintFormant", g._hintFormant->parameter, 51},
      {"_hintWet", g._hintWet->parameter, 0},             {"_hintDry", g._hintDry->parameter, 6},
      {"_hintGain", g._hintGain->parameter, 8},           {"_hintAmount", g._hintAmount->parameter, 5},
      {"_hintLowCut", g._hintLowCut->parameter, 7},       {"_hintOctave2", g._hintOctave2->parameter, 1},
      {"_hintQuint2", g._hintQuint2->parameter, 2},       {"_hintOctave1", g._hintOctave1->parameter, 3},
      {"_hintQuint1", g._hintQuint1->parameter, 4},       {"_hintModOct", g._hintModOct->parameter, 13},
      {"pctCorrection", g.pctCorrection->parameter, 17},  {"pctFormant", g.pctFormant->parameter, 16},
      {"_pitchP12", g._pitchP12->parameter, 15},          {"_pitchM12", g._pitchM12->parameter, 15},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(r.bound, e.parameter(r.index));
  }
  // Twelve per-note slots. The bend knobs use 34..45, the keyboard's allow flags use 22..33, and
  // the waveform panel's bends must be the same 34..45 pointers as the knobs.
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g.bendKnobs[i]->parameter, e.parameter(34 + i));
    EXPECT_EQ(g.keyboard->notes.allow[i], e.parameter(22 + i));
    EXPECT_EQ(g.waveformPanel->notes.bend[i], e.parameter(34 + i));
  }
  // Only two sliders are checked for an invert parameter: octave2 with 46 and quint1 with 49.
  EXPECT_EQ(g.octave2Slider->invertParam, e.parameter(46));
  EXPECT_EQ(g.quint1Slider->invertParam, e.parameter(49));
  EXPECT_EQ(g.keyboard->tuneKeyboardParam, e.parameter(64));
  EXPECT_EQ(g.keyboard->correctionParam, e.parameter(62));
  EXPECT_EQ(g.waveformPanel->referenceParam, e.parameter(20));
  EXPECT_EQ(g.waveformPanel->correctionAmountParam, e.parameter(17));
  EXPECT_FALSE(g.waveformPanel->showBendsOnWheel);
  EXPECT_EQ(g.logo->linkText(), VokrinGUI::makerLink);
  EXPECT_TRUE(g._globalHint->showHovered);
}

// Parameters 9, 14 and 58 reach only the hint line; every other one also a widget.
TEST(VokrinGUI, OnlyPlaceboDeletedAndDoublerLackAWidget) {
  // A listener count of exactly 1 marks a parameter that only the hint line follows. Every other
  // parameter needs at least one more listener; EXPECT_GE is used because a knob and its hint can
  // both listen to one parameter.
  OpenEditor e;
  for (int i = 0; i < kNumParams; ++i) {
    SCOPED_TRACE(i);
    const int listeners = e.parameter(i)->listenerCount();
    if (i == kPlacebo || i == kDeletedParam || i == kDoubler) {
      EXPECT_EQ(listeners, 1);
    } else {
      EXPECT_GE(listeners, 2);
    }
  }
}

// "  name{", "  name=(x){" or "  name(x){": the first line of a generated member.
bool isMemberLine(const std::string& line) {
  if (line.size() < 4 || line.compare(0, 2, "  ") != 0 || !(std::isalpha(uint8_t(line[2])) || line[2] == '_'))
    return false;
  size_t k = 3;
  while (k < line.size() && (std::isalnum(uint8_t(line[k])) || line[k] == '_')) ++k;
  std::string rest = line.substr(k);
  if (rest.size() == 5 && rest[0] == '=') rest.erase(0, 1);
  return rest == "{" || (rest.size() == 4 && rest[0] == '(' && std::islower(uint8_t(rest[1])) && rest.substr(2) == "){");
}

// Each exported property must yield three generated members, so 262 properties give 262 × 3 = 786
// matching lines in the widget module source.
TEST(VokrinGUI, Exports21ClassesWith262Properties) {
  OpenEditor e;
  WrenSupport* support = e.editor->scriptHost();
  ASSERT_NE(support, nullptr);
  zbtest::expectExportsMatchWidgetTable(*support);
  size_t properties = 0;
  for (ScriptExportClass* c : support->exportedClasses) properties += c->properties().size();
  EXPECT_EQ(properties, 262u);
  // A getter, a setter and a chaining setter per property.
  std::istringstream text(support->widgetModuleSource());
  int members = 0;
  for (std::string line; std::getline(text, line);) members += isMemberLine(line) ? 1 : 0;
  EXPECT_EQ(members, 786);
}

TEST(VokrinGUI, OverlayIsPremultiplied) {
  struct Case {
    RGBA in, out;
  };
  // Channel × alpha / 255. For alpha 128: 200 → 100, 100 → 50, 50 → 25. Alpha 0 zeroes every
  // channel. Alpha 255 leaves the colour unchanged. White at alpha 1 becomes 1, 1, 1, 1.
  const Case cases[] = {
      {{200, 100, 50, 128}, {100, 50, 25, 128}},
      {{200, 100, 50, 0}, {0, 0, 0, 0}},
      {{200, 100, 50, 255}, {200, 100, 50, 255}},
      {{255, 255, 255, 1}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.in.r) << "," << int(c.in.a));
    OwnedImage<RGBA> image;
    image.size(1, 1);
    image.at(0, 0) = c.in;
    VokrinGUI::premultiplyAlpha(image.ref());
    const RGBA p = image.at(0, 0);
    EXPECT_EQ(p.r, c.out.r);
    EXPECT_EQ(p.g, c.out.g);
    EXPECT_EQ(p.b, c.out.b);
    EXPECT_EQ(p.a, c.out.a);
  }
  OpenEditor e;
  // The overlay image is 807 × 638. It is sampled on a 5 × 7 pixel grid for the premultiplied
  // invariant that no colour channel exceeds alpha. ASSERT stops at the first bad pixel rather
  // than reporting thousands.
  const OwnedImage<RGBA>& overlay = *e.editor->overlayImage;
  EXPECT_EQ(overlay.width, 807);
  EXPECT_EQ(overlay.height, 638);
  for (int y = 0; y < overlay.height; y += 7)
    for (int x = 0; x < overlay.width; x += 5) {
      const RGBA p = overlay.at(x, y);
      ASSERT_TRUE(p.r <= p.a && p.g <= p.a && p.b <= p.a) << x << "," << y;
    }
}

TEST(VokrinGUI, TabPagesShowOneSectionEach) {
  OpenEditor e;
  VokrinGUI& g = *e.editor;
  const std::vector<UIElement*> effects = {g.compressorKnob, g.gateKnob,      g.bitdepthKnob, g.quantizeKnob,
                                           g._hintComp,      g._hintGate,     g._hintBitdepth, g._hintQuantize,
                                           g._layerFX};
  const std::vector<UIElement*> harmony = {g.modulationSwitch, g.octave2Slider, g.quint2Slider, g.octave1Slider,
                                           g.quint1Slider,     g.modOctSlider,  g._hintOctave1, g._hintOctave2,
                                           g._hintQuint1,      g._hintQuint2,   g._hintModOct,  g._layerPTM};
  // The page order 1, 0, 1 tests switching both ways and coming back. Page 0 shows only the
  // effects set and page 1 only the harmony set. The wet slider and pitch knob stay visible on
  // both pages.
  for (int page : {1, 0, 1}) {
    SCOPED_TRACE(page);
    g.tabbar->onSelect(page);
    for (UIElement* w : effects) EXPECT_EQ(w->visibilityStatus, page == 0) << w->id;
    for (UIElement* w : harmony) EXPECT_EQ(w->visibilityStatus, page == 1) << w->id;
    EXPECT_TRUE(g.wetSlider->visibilityStatus);
    EXPECT_TRUE(g.pitchShiftKnob->visibilityStatus);
  }
}

TEST(VokrinGUI, SectionSwitchesDisableTheirWidgets) {
  OpenEditor e;
  VokrinGUI& g = *e.editor;
  struct Section {
    int switchIndex;
    std::vector<std::function<bool()>> enabled;
  };
  // The lambdas capture g by reference, so each call reads the widget's enabled state after the
  // latest host change, not when the table was built.
  const Section sections[] = {
      {kFXEnabled,
       {[&] { return g.quantizeKnob->isEnabled(); }, [&] { return g.bitdepthKnob->isEnabled(); },
        [&] { return g.compressorKnob->isEnabled(); }, [&] { return g.gateKnob->isEnabled(); }}},
      {kPTMEnabled,
       {[&] { return g.octave2Slider->isEnabled(); }, [&] { return g.quint2Slider->isEnabled(); },
        [&] { return g.octave1Slider->isEnabled(); }, [&] { return g.quint1Slider->isEnabled(); },
        [&] { return g.modOctSlider->isEnabled(); }, [&] { return g.modulationSwitch->isEnabled(); }}},
      {kCorrection,
       {[&] { return g.smoothKnob->isEnabled(); }, [&] { return g.inertiaKnob->isEnabled(); },
        [&] { return g.snapMinKnob->isEnabled(); }, [&] { return g.snapMaxKnob->isEnabled(); }}},
      {kFormant, {[&] { return g.formantShiftKnob->isEnabled(); }}},
  };
  for (const Section& s : sections) {
    SCOPED_TRACE(s.switchIndex);
    // Each section switch goes on, off, on. Every listed widget must be enabled exactly when the
    // switch's normalized value is 1.0.
    for (double value : {1.0, 0.0, 1.0}) {
      e.setFromHost(s.switchIndex, value);
      for (size_t k = 0; k < s.enabled.size(); ++k) EXPECT_EQ(s.enabled[k](), value == 1.0) << "widget " << k;
    }
  }
}

TEST(VokrinGUI, HarmonyLampLightsAboveMinus100Decibels) {
  OpenEditor e;
  VokrinGUI& g = *e.editor;
  // Parameters 1..4 are the four harmony sliders' levels (see the binding table). All start at
  // normalized 0, so raising any single one to −99 must light the lamp on its own.
  for (int i = 1; i <= 4; ++i) e.setFromHost(i, 0.0);  // -inf dB
  EXPECT_FALSE(g._ledPTM->logic->isTrue());
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    e.setPlainFromHost(i, -99.0);
    EXPECT_TRUE(g._ledPTM->logic->isTrue());
    e.setFromHost(i, 0.0);
    EXPECT_FALSE(g._ledPTM->logic->isTrue());
  }
  // The tuning lamp: any bend away from 0 cents.
  e.setPlainFromHost(kBendC + 3, 12.0);
  EXPECT_TRUE(g._ledTuning->logic->isTrue());
  e.setPlainFromHost(kBendC + 3, 0.0);
  EXPECT_FALSE(g._ledTuning->logic->isTrue());
}

// The script's lines in the debug log that report a failure.
int scriptFailures(const std::string& log) {
  // Each matching log line is also reported through ADD_FAILURE, so the failing script text
  // appears in the test output, not only the count.
  int n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("wren crash") != std::string::npos || line.find(": Error:") != std::string::npos) {
      ADD_FAILURE() << line;
      ++n;
    }
  }
  return n;
}

TEST(VokrinGUI, ScriptRunsCleanlyAtEveryScaleAndAcrossResizes) {
  // The capture is opened outside the editor's scope, so anything logged while the editor is torn
  // down is also scanned.
  zbtest::DebugLogCapture log;
  {
    OpenEditor e;
    const SizeConstraints& c = editorSizeConstraints;
    std::vector<std::pair<int, int>> sizes;
    for (int k = 0; k < c.numScales; ++k)
      sizes.push_back({int(std::lround(807 * c.scales[k])), int(std::lround(638 * c.scales[k]))});
    ASSERT_EQ(sizes.size(), 11u);
    for (auto [w, h] : sizes) {
      e.resize(w, h);
      e.frame();
      EXPECT_EQ(e.editor->position().width(), w);
    }
    for (int i = 0; i < 100; ++i) {
      // Even steps return to sizes[2]. Odd steps go to sizes[i % 11], so one run covers many jumps
      // between distant scales.
      const auto [w, h] = sizes[i % 2 == 0 ? 2 : size_t(i % 11)];  // 1.0 and back
      e.resize(w, h);
    }
    // Runs the UI-creation script again on an editor that already has its widgets and has been
    // resized many times.
    e.editor->scriptHost()->runCreateUI();
  }
  EXPECT_EQ(scriptFailures(log.finish()), 0);
}

// The channels are compared as ints so a failure prints numbers rather than byte characters.
void expectColor(RGBA actual, RGBA expected) {
  EXPECT_EQ(int(actual.r), int(expected.r));
  EXPECT_EQ(int(actual.g), int(expected.g));
  EXPECT_EQ(int(actual.b), int(expected.b));
  EXPECT_EQ(int(actual.a), int(expected.a));
}

TEST(VokrinGUI, ScriptStoresTheStyles) {
  OpenEditor e;
  VokrinGUI& g = *e.editor;
  struct PowerCase {
    const char* id;
    UIPowerToggle* toggle;
    RGBA on, off, onHovered, offHovered;
  };
  const PowerCase powers[] = {
      {"_powerFX", g._powerFX, {241, 221, 225, 255}, {107, 80, 85, 255}, {237, 212, 216, 255}, {129, 96, 102, 255}},
      {"_powerPTM", g._powerPTM, {241, 221, 225, 255}, {107, 80, 85, 255}, {237, 212, 216, 255}, {129, 96, 102, 255}},
      {"_powerFormant", g._powerFormant, {223, 220, 220, 255}, {81, 71, 71, 255}, {191, 186, 186, 255},
       {76, 67, 67, 255}},
      {"_powerCorrection", g._powerCorrection, {65, 62, 62, 255}, {138, 130, 131, 255}, {84, 81, 81, 255},
       {124, 117, 117, 255}},
  };
  for (const PowerCase& p : powers) {
    SCOPED_TRACE(p.id);
    expectColor(p.toggle->colorOn, p.on);
    expectColor(p.toggle->colorOff, p.off);
    expectColor(p.toggle->colorOnHovered, p.onHovered);
    expectColor(p.toggle->colorOffHovered, p.offHovered);
    // Each power toggle must also sit at zOrder 2.
    EXPECT_EQ(p.toggle->zOrder, 2);
  }
  for (orvane::UICondLED* led : {g._ledPTM, g._ledFX}) {
    SCOPED_TRACE(led->id);
    expectColor(led->diffuseOff, {187, 151, 151, 0});
    expectColor(led->diffuseOn, {217, 197, 197, 0});
  }
  expectColor(g.referenceKnob->knobDiffuse, {189, 130, 139, 0});
  expectColor(g.referenceKnob->unlitTrailDiffuse, {84, 65, 62, 0});
  EXPECT_EQ(g.referenceKnob->trailBaseAngle, 0.0f);
  EXPECT_EQ(g.referenceKnob->zOrder, 2);
  expectColor(g.waveformPanel->correcColor, {246, 250, 250, 240});
  expectColor(g.waveformPanel->overlayColorCenter, {69, 52, 62, 200});
  EXPECT_FLOAT_EQ(g.waveformPanel->correcRadiusMin, 34.8f);
  EXPECT_FLOAT_EQ(g.waveformPanel->correcRadiusMax, 38.4f);
  EXPECT_FLOAT_EQ(g.waveformPanel->radiusMaxNoteSnap, 28.5f);

  // The knobs of one style differ only by sensivity.
  struct Sensivity {
    const char* id;
    UIKnob* knob;
    float value;
  };
  const Sensivity sensivities[] = {
      {"quantizeKnob", g.quantizeKnob, 0.275f}, {"bitdepthKnob", g.bitdepthKnob, 0.275f},
      {"compressorKnob", g.compressorKnob, 0.2f}, {"gateKnob", g.gateKnob, 0.2f},
      {"inertiaKnob", g.inertiaKnob, 0.175f},   {"smoothKnob", g.smoothKnob, 0.2f},
      {"snapMinKnob", g.snapMinKnob, 0.2f},     {"snapMaxKnob", g.snapMaxKnob, 0.2f},
      {"dcCutKnob", g.dcCutKnob, 0.2f},         {"pitchShiftKnob", g.pitchShiftKnob, 0.2375f},
      {"dryWetKnob", g.dryWetKnob, 0.3f},
  };
  for (const Sensivity& s : sensivities) {
    SCOPED_TRACE(s.id);
    EXPECT_FLOAT_EQ(s.knob->sensivity, s.value);
  }
  // snapMaxKnob's trail starts from its stored top angle.
  const float top = float(0.7 * 3.141592653589793);
  EXPECT_EQ(g.snapMaxKnob->trailMaxAngle, top);
  EXPECT_EQ(g.snapMaxKnob->trailBaseAngle, top);
  EXPECT_FALSE(g.snapMaxKnob->hasAlternateTrail);
  EXPECT_EQ(g.smoothKnob->trailBaseAngle, -top);
  EXPECT_TRUE(g.smoothKnob->enableSectionOnUse);

  // Sliders: the harmony ones take their disabled trail from their own unlit trail.
  for (PTMSlider* s : {g.octave2Slider, g.quint2Slider, g.octave1Slider, g.quint1Slider}) {
    SCOPED_TRACE(s->id);
    EXPECT_FALSE(s->legacy);
    expectColor(s->unlitTrailDiffuseDisabled, {84, 81, 88, 0});
    expectColor(s->handleDiffuseDisabled, {222, 222, 222, 0});
    EXPECT_EQ(s->handleStyle, 3);
    EXPECT_EQ(s->zOrder, 1);
  }
  EXPECT_FLOAT_EQ(g.modOctSlider->trailBase, 0.5f);
  EXPECT_FLOAT_EQ(g.outSlider->trailBase, 0.0f);
  EXPECT_FLOAT_EQ(g.engineSlider->trailBase, 0.5f);
  EXPECT_FLOAT_EQ(g.wetSlider->sensivity, 0.6f);
  expectColor(g.modulationSwitch->diffuseDisabledOn, {244, 187, 192, 0});
  expectColor(g.preampSwitch->diffuseOn, {194, 246, 239, 135});
  EXPECT_FALSE(g.preampSwitch->drawDiffuse);
  EXPECT_EQ(g.logo->emissiveOn, 60);
  expectColor(g._hintPitch->colorHovered, {255, 250, 245, 0});
  expectColor(g._hintGain->color, {215, 215, 215, 0});
  expectColor(g._globalHint->textColor, {207, 180, 180, 255});
  EXPECT_TRUE(g._rotateCCW->mirrored);
  EXPECT_FALSE(g._rotateCW->mirrored);
  EXPECT_FALSE(g.tabbar->toggleIfTwoItems);

  // The bend knobs keep the constructor's style.
  for (TuningKnob* k : g.bendKnobs) {
    EXPECT_EQ(k->numLEDs, 8);
    EXPECT_FLOAT_EQ(k->sensivity, 0.2f);
    EXPECT_EQ(k->trailMinAngle, -pi);
  }
}

// The styles as a script reads them back through the bridge (the generated getters).
TEST(VokrinGUI, StylesReadBackThroughTheBridge) {
  OpenEditor e;
  // Formats the float widened to double with 14 significant digits, so the expected text carries
  // the float's binary error. For example, 0.2f gives "0.20000000298023".
  auto number = [](float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.14g", double(v));
    return std::string(text);
  };
  struct Case {
    std::string expression;  // a value the script reads
    std::string printed;     // what it prints: a number, or an RGBA's four channels
  };
  const std::vector<Case> cases = {
      {"rgba(($\"_powerFX\").colorOn)", "241 221 225 255"},
      {"rgba(($\"_powerFX\").colorOff)", "107 80 85 255"},
      {"rgba(($\"_powerFX\").colorOnHovered)", "237 212 216 255"},
      {"rgba(($\"_powerFX\").colorOffHovered)", "129 96 102 255"},
      {"rgba(($\"_powerPTM\").colorOn)", "241 221 225 255"},
      {"rgba(($\"_powerPTM\").colorOffHovered)", "129 96 102 255"},
      {"rgba(($\"_powerFormant\").colorOn)", "223 220 220 255"},
      {"rgba(($\"_powerFormant\").colorOff)", "81 71 71 255"},
      {"rgba(($\"_powerFormant\").colorOnHovered)", "191 186 186 255"},
      {"rgba(($\"_powerFormant\").colorOffHovered)", "76 67 67 255"},
      {"rgba(($\"_powerCorrection\").colorOnHovered)", "84 81 81 255"},
      {"rgba(($\"_powerCorrection\").colorOffHovered)", "124 117 117 255"},
      {"rgba(($\"_ledPTM\").diffuseOff)", "187 151 151 0"},
      {"rgba(($\"_ledFX\").diffuseOn)", "217 197 197 0"},
      {"rgba(($\"referenceKnob\").knobDiffuse)", "189 130 139 0"},
      {"rgba(($\"referenceKnob\").unlitTrailDiffuse)", "84 65 62 0"},
      {"rgba(($\"waveformPanel\").correcColor)", "246 250 250 240"},
      {"rgba(($\"waveformPanel\").overlayColorCenter)", "69 52 62 200"},
      {"($\"waveformPanel\").correcRadiusMin", number(34.8f)},
      {"($\"waveformPanel\").correcRadiusMax", number(38.4f)},
      {"($\"quantizeKnob\").sensivity", number(0.275f)},
      {"($\"bitdepthKnob\").sensivity", number(0.275f)},
      {"($\"inertiaKnob\").sensivity", number(0.175f)},
      {"($\"smoothKnob\").sensivity", number(0.2f)},
      {"($\"gateKnob\").sensivity", number(0.2f)},
      {"($\"snapMaxKnob\").trailBaseAngle", number(float(0.7 * 3.141592653589793))},
      {"($\"modOctSlider\").trailBase", number(0.5f)},
  };
  // Show.rgba joins the four channels with spaces, so one printed line can be compared with a
  // case's expected string.
  std::string source =
      "class Show {\n  static rgba(c) {\n    return c.r.toString + \" \" + c.g.toString + \" \" + c.b.toString + "
      "\" \" + c.a.toString\n  }\n}\n";
  for (const Case& c : cases) {
    // rfind at position 0 is a starts-with test. Colour cases are routed through Show.rgba; plain
    // numbers are printed directly.
    const bool colour = c.expression.rfind("rgba(", 0) == 0;
    source += "System.print(" + (colour ? "Show." + c.expression : c.expression) + ")\n";
  }
  // The captured stdout is expected to hold one line per System.print in the order of the cases.
  testing::internal::CaptureStdout();
  const WrenInterpretResult result = wrenInterpret(e.editor->scriptHost()->vm, "readback", source.c_str());
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, WREN_RESULT_SUCCESS) << printed;
  std::vector<std::string> lines;
  std::istringstream text(printed);
  for (std::string line; std::getline(text, line);)
    if (!line.empty()) lines.push_back(line);
  ASSERT_EQ(lines.size(), cases.size()) << printed;
  for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(lines[k], cases[k].printed) << cases[k].expression;
}

// Design boxes of the scripted widgets (x, y, w, h in design pixels), scaled with the corners
// rounded half away from zero.
struct DesignBox {
  const char* id;
  double x, y, w, h;
};
// Fractional coordinates test the rounding. For example, wetSlider at x 646.5 with w 25 gives
// 647..672 at scale 1 and 1293..1343 at scale 2.
const DesignBox kDesign[] = {
    {"logo", 82, 7, 62, 54},
    {"octave2Slider", 326, 123, 25, 80},
    {"quint2Slider", 379, 123, 25, 80},
    {"octave1Slider", 432, 123, 25, 80},
    {"quint1Slider", 485, 123, 25, 80},
    {"modOctSlider", 561, 123, 25, 80},
    {"wetSlider", 646.5, 105, 25, 102},
    {"drySlider", 687.5, 105, 25, 102},
    {"outSlider", 654.5, 384, 50, 110},
    {"pitchShiftKnob", 107, 438, 95, 95},
    {"modulationSwitch", 271, 147, 22, 30},
    {"engineSlider", 105, 232, 60, 132},
    {"waveformPanel", 237, 246, 371, 148},
    {"_pitchP12", 189, 507, 18, 18},
    {"_pitchP7", 198, 459, 18, 18},
    {"_pitchP0", 145, 420, 18, 18},
    {"_pitchM7", 91, 459, 18, 18},
    {"_pitchM12", 100, 507, 18, 18},
    {"formantShiftKnob", 167, 558.5, 46, 46},
    {"tabbar", 234, 70, 154, 27},
    {"gateKnob", 359.85, 149, 46, 46},
    {"compressorKnob", 283.25, 149, 46, 46},
    {"quantizeKnob", 436.45, 149, 46, 46},
    {"bitdepthKnob", 513.05, 149, 46, 46},
    {"_hintGate", 359.85, 179, 46, 46},
    {"_hintComp", 286.25, 179, 46, 46},
    {"_hintQuantize", 436.45, 179, 46, 46},
    {"_hintBitdepth", 514.05, 179, 46, 46},
    {"_hintOctave2", 314, 198.5, 46, 46},
    {"_hintQuint2", 368, 198.5, 46, 46},
    {"_hintOctave1", 422, 198.5, 46, 46},
    {"_hintQuint1", 475, 198.5, 46, 46},
    {"_hintModOct", 549, 198.5, 46, 46},
    {"_hintWet", 636, 206, 42, 25},
    {"_hintDry", 678, 206, 42, 25},
    {"_hintGain", 654, 494, 50, 25},
    {"_hintLowCut", 654, 287, 50, 25},
    {"_hintAmount", 656, 595, 50, 25},
    {"_hintInertia", 361.5, 479, 46, 46},
    {"_hintSmooth", 283, 479, 46, 46},
    {"_hintSnapMin", 437, 479, 46, 46},
    {"_hintSnapMax", 514.05, 479, 46, 46},
    {"_hintPitch", 135, 526, 40, 25},
    {"_hintFormant", 170, 600, 40, 25},
    {"smoothKnob", 283.25, 449, 46, 46},
    {"inertiaKnob", 359.85, 449, 46, 46},
    {"snapMinKnob", 436.45, 449, 46, 46},
    {"snapMaxKnob", 513.05, 449, 46, 46},
    {"pctFormant", 101.5, 567.5, 46, 46},
    {"pctCorrection", 374, 393, 46, 46},
    {"referenceKnob", 604.5, 307.5, 24, 24},
    {"dcCutKnob", 661, 254, 38, 38},
    {"dryWetKnob", 650, 543, 58, 58},
    {"preampSwitch", 145, 100, 44, 39},
    {"midiInSwitch", 93, 147, 44, 39},
    {"stereoLinkSwitch", 93, 100, 44, 39},
    {"chorusSwitch", 145, 147, 44, 39},
    {"_powerFX", 241.5, 77, 14, 14},
    {"_powerPTM", 304, 77, 14, 14},
    {"_powerCorrection", 256, 408, 14, 14},
    {"_powerFormant", 84, 573, 14, 14},
    {"_layerPTM", 255, 98, 357, 137},
    {"_layerFX", 255, 98, 357, 137},
    {"_ledPTM", 355, 82.5, 4, 4},
    {"_ledFX", 282, 82.5, 4, 4},
    {"_ledTuning", 609, 596, 4, 4},
    {"_rotateCW", 422, 271, 17, 24},
    {"_rotateCCW", 422, 345, 17, 24},
    {"levelMeter", 255, 277, 10, 86},
    {"_globalHint", 70, 360, 354, 40},
};

// Each corner is rounded on its own, so a scaled width can differ from round(w × s). For example,
// gateKnob at 359.85 with w 46 gives 360 and round(405.85) = 406.
Box scaledDesignBox(const DesignBox& d, double s) {
  const int minX = int(std::round(d.x * s)), minY = int(std::round(d.y * s));
  return Box{minX, minY, int(std::round((d.x + d.w) * s)), int(std::round((d.y + d.h) * s))};
}

// An element's box in the editor's coordinates (the value marks lie inside the pitch knob).
Box boxOf(UIElement* e) { return e->position(); }

TEST(VokrinGUI, LayoutFollowsTheDesignTableAtOneAndTwo) {
  OpenEditor e;
  // The scale order 1, 2, 1 also checks that returning to scale 1 restores every box.
  for (int scale : {1, 2, 1}) {
    SCOPED_TRACE(scale);
    const int W = 807 * scale, H = 638 * scale;
    e.resize(W, H);
    e.frame();
    ASSERT_EQ(e.editor->position().width(), W);
    for (const DesignBox& d : kDesign) {
      SCOPED_TRACE(d.id);
      UIElement* element = e.editor->getElementById(d.id);
      ASSERT_NE(element, nullptr);
      const Box expected = scaledDesignBox(d, scale);
      const Box actual = boxOf(element);
      EXPECT_EQ(actual.minX, expected.minX);
      EXPECT_EQ(actual.minY, expected.minY);
      EXPECT_EQ(actual.maxX, expected.maxX);
      EXPECT_EQ(actual.maxY, expected.maxY);
    }
    // With ZB_WIDGET_PNG_DIR set: the whole editor as drawn, to look at.
    e.editor->setDirtyWhole(UILayer::allLayers);
    e.frame();
    zbtest::writePNG(zbtest::pngPath("editor-" + std::to_string(scale) + ".png"),
                     ImageRef<RGBA>{W, H, W * int(sizeof(RGBA)), e.editor->windowBuffer}, 1, true);
    const Box resizer = e.editor->_resizerHint->position();
    // The resizer hint keeps a fixed 28-pixel square at the bottom-right corner at both scales.
    // The colour correction and the overlay cover the whole window.
    EXPECT_EQ(resizer.minX, W - 28);
    EXPECT_EQ(resizer.minY, H - 28);
    EXPECT_EQ(resizer.maxX, W);
    EXPECT_EQ(resizer.maxY, H);
    const Box cc = e.editor->_colorCorrection->position();
    EXPECT_TRUE(cc.minX == 0 && cc.minY == 0 && cc.maxX == W && cc.maxY == H);
    const Box overlay = e.editor->overlayLayer->position();
    EXPECT_TRUE(overlay.minX == 0 && overlay.minY == 0 && overlay.maxX == W && overlay.maxY == H);
    // Font size, letter spacing, point radius and hint text size must all scale linearly with the
    // editor.
    EXPECT_FLOAT_EQ(e.editor->_hintGate->fontSizePx, 14.0f * scale);
    EXPECT_FLOAT_EQ(e.editor->pctFormant->letterSpacing, -1.0f * scale);
    EXPECT_FLOAT_EQ(e.editor->_pitchP0->pointRadius, 2.7f * scale);
    EXPECT_FLOAT_EQ(e.editor->_globalHint->textSizePx, 15.0f * scale);
    EXPECT_FALSE(e.editor->_ledTuning->visibilityStatus);
    EXPECT_FALSE(e.editor->tuningWidget->visibilityStatus);
    const Box scales = e.editor->scaleSelection->position();
    EXPECT_EQ(scales.minX, 245 * scale);
    EXPECT_EQ(scales.maxY, 638 * scale);
  }
  // The spot checks of the design.
  e.resize(807, 638);
  Box wet = e.editor->wetSlider->position();
  EXPECT_TRUE(wet.minX == 647 && wet.maxX == 672 && wet.minY == 105 && wet.maxY == 207);
  Box gate = e.editor->gateKnob->position();
  EXPECT_TRUE(gate.minX == 360 && gate.maxX == 406);
  e.resize(1614, 1276);
  wet = e.editor->wetSlider->position();
  // At scale 2 the wet slider is 50 × 204, exactly twice 25 × 102, because 646.5 × 2 and 671.5 × 2
  // are whole numbers.
  EXPECT_TRUE(wet.minX == 1293 && wet.minY == 210 && wet.width() == 50 && wet.height() == 204);
}

TEST(VokrinGUI, ReflowAtAnUnchangedSizeMarksNothing) {
  OpenEditor e;
  // The first frame clears whatever the initial layout marked. After that, an idle frame and a
  // reflow at the same size must both leave the dirty box empty.
  e.frame();
  EXPECT_TRUE(e.frame().empty());
  e.editor->reflow();
  EXPECT_TRUE(e.frame().empty());
}

struct KeyboardCase {
  int width;
  bool tune;
  Box keyboard;
  Box knob0, knob1, knob11;
};

TEST(VokrinGUI, KeyboardAndBendKnobsFollowTuneKeyboard) {
  // The height is width × 638 / 807, so 807 → 638 and 1614 → 1276. Turning Tune Keyboard on moves
  // the keyboard 28 pixels lower at width 807 (525 → 553) and 56 at width 1614 (1050 → 1106). The
  // bend knob boxes stay the same in both states; only their visibility follows the parameter. The
  // case order also flips the parameter across a resize.
  const KeyboardCase cases[] = {
      {807, false, {269, 525, 612, 634}, {273, 527, 297, 551}, {299, 527, 323, 551}, {564, 527, 588, 551}},
      {807, true, {269, 553, 612, 662}, {273, 527, 297, 551}, {299, 527, 323, 551}, {564, 527, 588, 551}},
      {1614, true, {538, 1106, 1224, 1324}, {545, 1054, 593, 1102}, {598, 1054, 646, 1102}, {1128, 1054, 1176, 1102}},
      {1614, false, {538, 1050, 1224, 1268}, {545, 1054, 593, 1102}, {598, 1054, 646, 1102}, {1128, 1054, 1176, 1102}},
  };
  OpenEditor e;
  auto expectBox = [](Box actual, Box expected) {
    EXPECT_EQ(actual.minX, expected.minX);
    EXPECT_EQ(actual.minY, expected.minY);
    EXPECT_EQ(actual.maxX, expected.maxX);
    EXPECT_EQ(actual.maxY, expected.maxY);
  };
  for (const KeyboardCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << (c.tune ? " tune" : ""));
    e.resize(c.width, c.width * 638 / 807);
    e.setFromHost(kTuneKeyboard, c.tune ? 1.0 : 0.0);
    e.animate(1.0 / 60);  // the change is placed on the window thread
    expectBox(e.editor->keyboard->position(), c.keyboard);
    expectBox(e.editor->bendKnobs[0]->position(), c.knob0);
    expectBox(e.editor->bendKnobs[1]->position(), c.knob1);
    expectBox(e.editor->bendKnobs[11]->position(), c.knob11);
    for (TuningKnob* k : e.editor->bendKnobs) EXPECT_EQ(k->visibilityStatus, c.tune);
    EXPECT_FALSE(e.editor->_ledTuning->visibilityStatus);
    EXPECT_FALSE(e.editor->tuningWidget->visibilityStatus);
  }
}

// A host automating "Tune Keyboard" on another thread leaves every box alone until the next tick.
TEST(VokrinGUI, TuneKeyboardFromAnotherThreadWaitsForTheWindowThread) {
  // The host thread is joined before any check, so the test measures deferral to the next tick,
  // not a race.
  OpenEditor e;
  const Box before = e.editor->keyboard->position();
  std::thread host([&] { e.setFromHost(kTuneKeyboard, 1.0); });
  host.join();
  EXPECT_EQ(e.editor->keyboard->position().minY, before.minY);
  EXPECT_FALSE(e.editor->bendKnobs[0]->visibilityStatus);
  e.animate(1.0 / 60);
  // 553 is the tuned keyboard's top at width 807, from the table in the previous test.
  EXPECT_EQ(e.editor->keyboard->position().minY, 553);
  EXPECT_TRUE(e.editor->bendKnobs[0]->visibilityStatus);
}

// ----- Feedback from the audio thread -----

// A VokrinClient processing a synthetic voice, mono, 512-frame blocks.
class Voice {
 public:
  // The host reset is called with a sample rate of 44100 and 512-frame blocks. The signal is 44100
  // samples long.
  explicit Voice(VokrinClient* client, float peak = 0.5f) : client(client) {
    client->resetFromHost(44100.0, 512, 1, 1);
    signal = zbtest::harmonicTone(44100.0, 220.0, 44100, 8, peak);
    out.resize(512);
  }
  void block() {
    float* in[1] = {signal.data() + position};
    float* o[1] = {out.data()};
    client->processAudioFromHost(in, o, 512, zorbel::TimeInfo{}, false);
    // The read position wraps modulo size − 512 so the next 512-sample read never passes the end.
    // For example, 43520 + 512 = 44032 wraps to 444.
    position = (position + 512) % (signal.size() - 512);
  }
  void seconds(double s) {
    // The block count is truncated: 0.5 s gives 22050 / 512 = 43.07, so 43 blocks; 0.3 s gives 25
    // blocks.
    for (int n = int(s * 44100 / 512); n > 0; --n) block();
  }

  VokrinClient* client;
  std::vector<float> signal;
  std::vector<float> out;
  size_t position = 0;
};

// A silent meter shows −140 for peak and average. Its gain is exactly what levelToDecibels(1.0f)
// returns, slightly above 0 dB, not 0.
void expectSilence(const UILevelMeter& m) {
  EXPECT_EQ(m.peakDb, -140.0f);
  EXPECT_EQ(m.averageDb, -140.0f);
  EXPECT_EQ(m.gainDb, 8.685889e-7f);
}

TEST(VokrinGUI, LevelsInDecibels) {
  EXPECT_EQ(VokrinGUI::levelToDecibels(0.0f), -140.0f);
  EXPECT_EQ(VokrinGUI::levelToDecibels(1.0f), 8.685889e-7f);
  // 20 × log10(0.5) ≈ −6.0206 dB.
  EXPECT_NEAR(VokrinGUI::levelToDecibels(0.5f), -6.0206f, 1e-4);
}

TEST(VokrinGUI, MeterShowsTheAudioThreadsLevels) {
  OpenEditor e;
  UILevelMeter& meter = *e.editor->levelMeter;
  e.animate(1.0 / 60);
  expectSilence(meter);

  Voice voice(e.client);
  // The audio thread is joined before the next tick, so the window thread reads records that are
  // all already pushed.
  std::thread audio([&] { voice.seconds(0.5); });
  audio.join();
  // The wheel's FIFO holds every fourth sample of the 43 blocks.
  EXPECT_EQ(e.editor->waveformPanel->sampleFifo.storedCount, 43u * 512u / 4u);
  e.animate(1.0 / 60);
  // A peak of 0.5 is about −6 dB, well above the −20 bound. The meter's peak must match the last
  // record read, converted to dB.
  EXPECT_GT(meter.peakDb, -20.0f);
  EXPECT_GT(meter.averageDb, -40.0f);
  EXPECT_LE(meter.averageDb, meter.peakDb);
  EXPECT_EQ(meter.peakDb, VokrinGUI::levelToDecibels(e.editor->lastFeedback.peakLevel));
  EXPECT_GE(e.editor->lastFeedbackCounter, 0);

  // The ring's records are read as the frames' time drops them; once no new one has come for
  // 0.8 s (48 frames), the meter shows silence.
  int lastNew = 0, silentAt = -1;
  int64_t counter = e.editor->lastFeedbackCounter;
  for (int frame = 1; frame <= 200 && silentAt < 0; ++frame) {
    e.animate(1.0 / 60);
    if (e.editor->lastFeedbackCounter != counter) {
      counter = e.editor->lastFeedbackCounter;
      lastNew = frame;
    }
    if (meter.peakDb == -140.0f) silentAt = frame;
  }
  EXPECT_GT(lastNew, 10);
  EXPECT_GE(silentAt - lastNew, 48);
  EXPECT_LE(silentAt - lastNew, 49);
  expectSilence(meter);
  EXPECT_LE(e.editor->timeWithoutFeedback, 0.8);

  // A record of level 0 and gain 1.
  FeedbackData record{e.editor->feedbackCounter++, 0.0f, 0.0f, 1.0f};
  e.editor->feedbackFifo.pushItems(std::span<const FeedbackData>(&record, 1), 20.0f);
  // peakDb is set to 3 first, so the silent reading that follows can only come from this record.
  e.editor->levelMeter->peakDb = 3;  // so that the record changes something
  e.animate(1.0 / 60);
  expectSilence(meter);
  EXPECT_EQ(e.editor->lastFeedbackCounter, record.counter);
}

TEST(VokrinGUI, AudioFeedAllocatesNothing) {
  OpenEditor e;
  Voice voice(e.client);
  // The 25 warm-up blocks let any first-use allocations happen before the probe starts. The 43
  // blocks that follow must allocate nothing.
  voice.seconds(0.3);  // warm
  zbtest::AllocationProbe probe;
  voice.seconds(0.5);
  EXPECT_EQ(probe.allocations(), 0u);
}

// Closing keeps the editor; the audio thread goes on feeding it through the close and the
// reopening, and the frames after reopening show the levels of now.
TEST(VokrinGUIConcurrency, ReopeningWhileAudioFeedsShowsCurrentLevels) {
  OpenEditor e;
  VokrinGUI* first = e.editor;
  Voice loud(e.client, 0.5f);
  loud.seconds(0.5);
  // 30 ticks drain the ring far enough that the meter shows the loud voice's levels.
  for (int i = 0; i < 30; ++i) e.animate(1.0 / 60);  // through the ring to the latest records
  const float loudPeak = e.editor->levelMeter->peakDb;
  EXPECT_GT(loudPeak, -20.0f);

  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  // A peak of 0.02 is about −34 dB against about −6 dB for the loud voice, which is why the check
  // after reopening expects at least 20 dB less.
  Voice quiet(e.client, 0.02f);
  std::thread audio([&] {
    while (!stop.load()) {
      quiet.block();
      blocks.fetch_add(1);
    }
  });
  e.close();
  while (blocks.load() < 260) std::this_thread::yield();  // 3 s of audio with no window
  // The client must hand back the same editor object after close, showing that closing did not
  // destroy it.
  EXPECT_EQ(e.client->ensureGraphics(), static_cast<IGraphics*>(first));
  e.open(807, 638);
  e.animate(1.0 / 60);
  e.animate(1.0 / 60);
  // The peak is read after two ticks and before the audio thread stops. It must reflect the quiet
  // voice, not silence and not the loud levels from before the close.
  const float peak = e.editor->levelMeter->peakDb;
  e.frame();
  stop.store(true);
  audio.join();
  EXPECT_LT(peak, loudPeak - 20.0f);
  EXPECT_GT(peak, -140.0f);
}

// While a voice plays, the frames of the moving display and meters (drawn on the window thread
// alone) alternate with frames of every kind: a part of the editor, the whole of it (over the
// pool, its workers kept awake). The audio thread feeds the display and the meter all along.
TEST(VokrinGUIConcurrency, SmallAndLargeFramesWhileTheAudioFeedsTheDisplay) {
  OpenEditor e;
  Voice voice(e.client);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    while (!stop.load()) {
      voice.block();
      // The 2 ms sleep spreads the audio blocks across the whole run of frames instead of bursting
      // them at the start.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const Box layout{0, 0, 807, 638};
  int large = 0, small = 0;
  for (int i = 0; i < 48; ++i) {
    SCOPED_TRACE(i);
    // Over 48 iterations each residue of i % 4 occurs 12 times. Residue 1 marks the whole editor,
    // residue 3 marks a 400 × 320 corner, and residues 0 and 2 leave dirt only where the voice
    // moves the display.
    switch (i % 4) {
      case 1:
        e.editor->setDirtyWhole(UILayer::allLayers);
        break;
      case 3:
        e.editor->setDirty({0, 0, 400, 320}, UILayer::allLayers);
        break;
      default:
        break;  // what the voice moves
    }
    e.animate(1.0 / 60);
    const Box dirty = e.frame();
    if (i % 4 == 1) {
      // A whole-editor frame must report exactly the 807 × 638 layout box, so large must end at
      // 12. Only residues 0 and 2 count as small frames.
      EXPECT_EQ(dirty, layout);
      ++large;
    } else if (i % 4 != 3 && !dirty.empty()) {
      ++small;
    }
  }
  stop.store(true);
  audio.join();
  EXPECT_EQ(large, 12);
  EXPECT_GT(small, 0);
  EXPECT_GT(e.editor->levelMeter->peakDb, -40.0f);
}

TEST(VokrinGUI, CreatedDrawnAndDestroyedTwentyTimes) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    // Alternates between scale 1 (807 × 638) and the 1009 × 798 size from the scale table. Each
    // editor is destroyed at the end of its loop pass.
    OpenEditor e(i % 2 == 0 ? 807 : 1009, i % 2 == 0 ? 638 : 798);
    e.animate(1.0 / 60);
    e.frame();
  }
}

// The audio thread processes and automates "Tune Keyboard" while the window thread animates and
// draws; the keyboard ends where the parameter says.
TEST(VokrinGUIConcurrency, TuneKeyboardAutomationWhileDrawing) {
  OpenEditor e;
  Voice voice(e.client);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    int n = 0;
    while (!stop.load()) {
      // The value switches every three blocks: n = 0..2 gives 1.0, n = 3..5 gives 0.0, and so on.
      // After stop, the thread leaves the parameter at 1.0, so the final tick must show the tuned
      // keyboard at 553 with the bend knobs visible.
      e.setFromHost(kTuneKeyboard, (n++ / 3) % 2 == 0 ? 1.0 : 0.0);
      voice.block();
    }
    e.setFromHost(kTuneKeyboard, 1.0);
  });
  for (int i = 0; i < 60; ++i) {
    e.animate(1.0 / 60);
    e.frame();
  }
  stop.store(true);
  audio.join();
  e.animate(1.0 / 60);
  e.frame();
  EXPECT_EQ(e.editor->keyboard->position().minY, 553);
  EXPECT_TRUE(e.editor->bendKnobs[5]->visibilityStatus);
}

}  // namespace
