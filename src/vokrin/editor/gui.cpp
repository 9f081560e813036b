/*
 * Builds and runs the plug-in's editor: the constructor readies the feedback ring and the
 * lighting, loads the fonts, resolves parameters by index, creates every widget as a child of the
 * root (or of the pitch knob), names the exported ones, starts the Wren host and only then starts
 * listening. The destructor undoes this in reverse: listening stops first, then the script host,
 * the widget tree, and last the fonts and pictures the widgets point at. reflow and
 * updateKeyboardPosition scale design-space boxes by the window width. onAnimate moves feedback
 * records into the level meter, polls the scripts and places the keyboard when a parameter change
 * asked for it.
 */
#include "vokrin/editor/gui.h"

#include <cmath>
#include <initializer_list>
#include <span>

#include "vokrin/editor/assets.h"
#include "vokrin/editor/editorsize.h"
#include "vokrin/editor/lighting.h"
#include "vokrin/editor/script.h"
#include "vokrin/engine/main.h"
#include "zorbel/core/check.h"
#include "zorbel/graphics/image.h"
#include "zorbel/gui/legacypbr.h"
#include "zorbel/wren/wrensupport.h"

namespace vokrin {

using namespace zorbel;
using namespace orvane;

namespace {

// v x s taken to the nearest integer, halves away from zero.
int scaled(float v, float s) { return static_cast<int>(std::roundf(v * s)); }

// The library's own picture, decoded as 8-bit RGBA with straight alpha; fatal when it does not
// decode (loadOwnedImageRGBA ends the process).
Owned<OwnedImage<RGBA>> loadPicture(std::string_view name) {
  std::span<const uint8_t> bytes = findAsset(name);
  // findAsset returns an empty span for an unknown name, so a misspelt or missing asset stops here
  // rather than inside the decoder.
  ZB_CHECK(!bytes.empty());
  return loadOwnedImageRGBA(bytes);
}

// Like loadPicture, a missing font is fatal; the Font is built straight from the embedded bytes.
Owned<Font> loadFont(std::string_view name) {
  std::span<const uint8_t> bytes = findAsset(name);
  ZB_CHECK(!bytes.empty());
  return Owned<Font>(createObject<Font>(bytes));
}

// The bend knobs' style: small, with an 8-LED ring and a trail that grows from the top.
void styleBendKnob(UIKnob* k) {
  // The trail runs from -pi to pi around a base angle of 0, so it can swing a half turn either
  // way.
  constexpr float pi = 3.14159265358979323846f;
  k->knobRadius = 0.5f;
  k->knobDiffuse = RGBA{255, 245, 245, 0};
  k->knobMaterial = RGBA{50, 240, 128, 0};
  k->style = 1;
  k->emissiveHovered = 100;
  k->emissiveDragged = 50;
  k->numLEDs = 8;
  k->LEDRadiusMin = 0.2f;
  k->LEDRadiusMax = 0.19f;
  k->LEDDiffuseLit = RGBA{96, 96, 96, 150};
  k->LEDDiffuseUnlit = RGBA{96, 96, 96, 100};
  k->LEDDistanceFromCenter = 0.75f;
  k->LEDDistanceFromCenterDragged = 0.7f;
  k->LEDDepth = 0;
  k->hasTrail = true;
  k->litTrailDiffuse = RGBA{255, 255, 255, 200};
  k->unlitTrailDiffuse = RGBA{80, 70, 70, 0};
  k->trailRadiusMin = 0.4f;
  k->trailRadiusMax = 0.7f;
  k->trailMinAngle = -pi;
  k->trailBaseAngle = 0.0f;
  k->trailMaxAngle = pi;
  k->litTrailDiffuseAlt = RGBA{244, 187, 192, 200};
  k->hasAlternateTrail = true;
  k->sensivity = 0.2f;
}

}  // namespace

EditorLink createEditor(VokrinClient* client) {
  // The one object fills both slots of the link, the pointer converting to each slot's base type.
  VokrinGUI* editor = createObject<VokrinGUI>(client);
  return EditorLink{editor, editor};
}

VokrinGUI::VokrinGUI(VokrinClient* owner)
    : PBRBackgroundGUI(editorSizeConstraints, vokrin::backgroundAssets(), Decoding::ahead), client(owner) {
  // The feed exists before anyone can see the editor.
  feedbackRate = 20.0f;
  // A ring of feedbackRingSize (8) records; it must exist before the client can hand the feed to
  // the audio thread.
  feedbackFifo.initialize(feedbackRingSize, 1);

  vokrinLightingInitializeCompositor(static_cast<PBRCompositor*>(compositor.get()), 1.0f);
  // Sets the update margin to updateMarginPixels (25).
  setUpdateMargin(updateMarginPixels);
  // The fonts come before buildWidgets, which hands raw pointers to them to the scale selection
  // and to every hint label.
  mainFont = loadFont(assetnames::kMainFont);
  labelFont = loadFont(assetnames::kLabelFont);

  Parameter* tune = param(kTuneKeyboard);
  // The static_cast below rests on this check; a non-bool "Tune Keyboard" is fatal.
  ZB_CHECK(tune->isBool());
  tuneKeyboardParam = static_cast<BoolParameter*>(tune);
  listenTo(tuneKeyboardParam, this);
  // The notes' parameters sit at consecutive indices, so note i uses kAllowC + i and kBendC + i;
  // buildWidgets views these arrays as fixed-size spans, so they are filled first.
  for (int i = 0; i < kNotes; ++i) {
    allowParams[i] = param(kAllowC + i);
    bendParams[i] = param(kBendC + i);
  }

  buildWidgets();
// Each exported field gets its own name as id, e.g. _globalHint gets "_globalHint"; this must
// follow buildWidgets, since before it every field is null.
#define VOKRIN_NAME_WIDGET(Type, field) field->setId(#field);
  VOKRIN_EXPORTED_WIDGETS(VOKRIN_NAME_WIDGET)
#undef VOKRIN_NAME_WIDGET
  startScript();
  // The editor is whole: its own listener may be called from now on (the widgets' were
  // registered as each joined the tree).
  startListening();
}

VokrinGUI::~VokrinGUI() {
  // Before anything of the editor goes: no host thread reaches it or a widget from here on.
  stopListening();
  if (WrenSupport* support = scriptHost()) {
    // Clearing slot 0 first makes scriptHost return null, so nothing reaches the host once it is
    // destroyed.
    context->setUserPointer(0, nullptr);
    destroyObject(support);
  }
  // The widgets still point at the fonts and pictures: the tree goes first, then what it used.
  closeUI();
  for (UIElement* child : children) destroyObject(child);
  // The list is emptied so it holds no pointers to destroyed children.
  children.clearKeepingCapacity();
  mainFont.reset();
  labelFont.reset();
  fxPanelImage.reset();
  ptmPanelImage.reset();
  overlayImage.reset();
}

Parameter* VokrinGUI::param(int index) {
  Client* c = client;
  // Any index outside the client's parameter range is fatal, not a null result.
  ZB_CHECK(index >= 0 && index < c->numParameters());
  return c->parameter(index);
}

// Every hint is a value label in the label font, attached to the root.
UIValueLabel* VokrinGUI::addHint(int index) { return make<UIValueLabel>(this, labelFont.get(), param(index)); }

void VokrinGUI::buildWidgets() {
  // Fixed-extent views of the kNotes allow and bend parameters, shared by the keyboard, scale
  // selection, waveform panel and both rotate widgets.
  const std::span<Parameter* const, kNotes> allow(allowParams);
  const std::span<Parameter* const, kNotes> bend(bendParams);

  keyboard = make<Keyboard>(this, allow, bend, tuneKeyboardParam, param(kCorrection));
  scaleSelection = make<UIScaleSelectionControl>(this, mainFont.get(), allow);
  scaleSelection->setZOrder(1);
  // Each harmony slider pairs parameter n with parameter n + 45 (1 with 46 up to 4 with 49), plus
  // the modulation and harmony switches.
  octave2Slider = make<PTMSlider>(this, param(1), param(46), param(kPTM), param(kPTMEnabled));
  quint2Slider = make<PTMSlider>(this, param(2), param(47), param(kPTM), param(kPTMEnabled));
  octave1Slider = make<PTMSlider>(this, param(3), param(48), param(kPTM), param(kPTMEnabled));
  quint1Slider = make<PTMSlider>(this, param(4), param(49), param(kPTM), param(kPTMEnabled));
  wetSlider = make<UISlider>(this, param(kWetMix));
  modOctSlider = make<UICondSlider>(this, param(kModOctave), param(kPTMEnabled));
  modulationSwitch = make<UICondSwitch>(this, param(kPTM));
  modulationSwitch->setZOrder(1);
  modulationSwitch->addCondition(param(kPTMEnabled), 1);
  engineSlider = make<UISlider>(this, param(kPitchEngine));
  waveformPanel = make<WaveformPanel>(this, false, param(kReference), param(kPitchShift), param(kCorrection), allow,
                                      bend, param(kCorrAmount), param(kSnapMin), param(kSnapMax));
  // The decoded logo picture is handed to the logo widget itself, unlike the panel pictures below,
  // which stay fields.
  logo = make<UILogo>(this, loadPicture(assetnames::kLogo));
  logo->setLink(makerLink);
  for (int i = 0; i < kNotes; ++i) {
    bendKnobs[i] = make<TuningKnob>(this, bendParams[i]);
    styleBendKnob(bendKnobs[i]);
  }
  preampSwitch = make<UIOnOffSwitch>(this, param(kPreamp));
  midiInSwitch = make<UIOnOffSwitch>(this, param(kMidiInEnabled));
  stereoLinkSwitch = make<UIOnOffSwitch>(this, param(kPitchLRLink));
  chorusSwitch = make<UIOnOffSwitch>(this, param(kChorus));
  // The layers get raw pointers, so each picture stays a field until the destructor has destroyed
  // the widget tree.
  ptmPanelImage = loadPicture(assetnames::kHarmonyPanel);
  _layerPTM = make<UIDiffuseLayer>(this, ptmPanelImage.get());
  fxPanelImage = loadPicture(assetnames::kEffectsPanel);
  _layerFX = make<UIDiffuseLayer>(this, fxPanelImage.get());

  // The three lamps light when any of their conditions holds.
  auto lamp = [this](int kind, std::initializer_list<std::pair<int, double>> conditions) {
    // Every lamp ORs its conditions, all of one kind; the values are compared against the listed
    // parameters.
    UICondLED* led = make<UICondLED>(this);
    led->logic->combine(SubconditionOp::Or);
    for (const auto& [index, value] : conditions) led->logic->add(Condition{kind, param(index), value});
    return led;
  };
  _ledPTM = lamp(5, {{1, -100.0}, {2, -100.0}, {3, -100.0}, {4, -100.0}});
  _ledFX = lamp(5, {{kCompressor, 0.0}, {kGate, -59.9}, {kQuantize, 0.0}, {kReduce, 0.0}});
  _ledTuning = make<UICondLED>(this);
  _ledTuning->logic->combine(SubconditionOp::Or);
  // One condition of kind 3 against 0 per bend parameter, ORed; reflow hides this lamp anyway.
  for (int i = 0; i < kNotes; ++i) _ledTuning->logic->add(Condition{3, bendParams[i], 0.0});

  auto fxKnob = [this](int index) {
    // Every effects knob is conditioned on the effects switch holding 1.
    UICondKnob* k = make<UICondKnob>(this, param(index));
    k->addCondition(param(kFXEnabled), 1);
    return k;
  };
  quantizeKnob = fxKnob(kQuantize);
  bitdepthKnob = fxKnob(kReduce);
  compressorKnob = fxKnob(kCompressor);
  gateKnob = fxKnob(kGate);
  pitchShiftKnob = make<PitchKnob>(this, param(kPitchShift));
  // The five preset values are children of the pitch knob rather than of the root, each fixed to
  // 12, 7, 0, -7 or -12.
  _pitchP12 = make<UIClickableValue>(pitchShiftKnob, param(kPitchShift), 12.0f);
  _pitchP7 = make<UIClickableValue>(pitchShiftKnob, param(kPitchShift), 7.0f);
  _pitchP0 = make<UIClickableValue>(pitchShiftKnob, param(kPitchShift), 0.0f);
  _pitchM7 = make<UIClickableValue>(pitchShiftKnob, param(kPitchShift), -7.0f);
  _pitchM12 = make<UIClickableValue>(pitchShiftKnob, param(kPitchShift), -12.0f);
  // Enabled while a switch is not off.
  auto switchedKnob = [this](int index, int switchIndex) {
    UICondKnob* k = make<UICondKnob>(this, param(index));
    k->logic->add(Condition{3, param(switchIndex), 0.0});
    return k;
  };
  formantShiftKnob = switchedKnob(kFormantShift, kFormant);
  smoothKnob = switchedKnob(kSmooth, kCorrection);
  inertiaKnob = switchedKnob(kInertia, kCorrection);
  snapMinKnob = switchedKnob(kSnapMin, kCorrection);
  snapMaxKnob = switchedKnob(kSnapMax, kCorrection);
  referenceKnob = make<UIKnob>(this, param(kReference));
  dcCutKnob = make<UIKnob>(this, param(kLowCut));
  drySlider = make<UISlider>(this, param(kDryMix));
  outSlider = make<UISlider>(this, param(kOutputGain));
  dryWetKnob = make<UIKnob>(this, param(kGlobalAmount));
  levelMeter = make<UILevelMeter>(this);

  // Two pages: page 0 holds the effects knobs, their hints and layer; page 1 the harmony controls,
  // their hints and layer.
  tabbar = make<UITabBar>(this, 2);
  for (UIElement* w : std::initializer_list<UIElement*>{compressorKnob, gateKnob, bitdepthKnob, quantizeKnob})
    tabbar->addWidget(w, 0);
  for (UIElement* w : std::initializer_list<UIElement*>{modulationSwitch, octave2Slider, quint2Slider, octave1Slider,
                                                        quint1Slider, modOctSlider})
    tabbar->addWidget(w, 1);

  _powerFX = make<UIPowerToggle>(this, param(kFXEnabled));
  _powerPTM = make<UIPowerToggle>(this, param(kPTMEnabled));
  _powerCorrection = make<UIPowerToggle>(this, param(kCorrection));
  _powerFormant = make<UIPowerToggle>(this, param(kFormant));
  tuningWidget = make<UITuningWidget>(this, tuneKeyboardParam);
  tuningWidget->setZOrder(1);
  _rotateCW = make<UIRotateWidget>(this, allow, bend);
  _rotateCCW = make<UIRotateWidget>(this, allow, bend);

  _hintQuantize = addHint(kQuantize);
  _hintBitdepth = addHint(kReduce);
  _hintComp = addHint(kCompressor);
  _hintGate = addHint(kGate);
  _hintSmooth = addHint(kSmooth);
  _hintInertia = addHint(kInertia);
  _hintSnapMin = addHint(kSnapMin);
  _hintSnapMax = addHint(kSnapMax);
  _hintPitch = addHint(kPitchShift);
  _hintFormant = addHint(kFormantShift);
  _hintWet = addHint(kWetMix);
  _hintDry = addHint(kDryMix);
  _hintGain = addHint(kOutputGain);
  _hintAmount = addHint(kGlobalAmount);
  _hintLowCut = addHint(kLowCut);
  _hintOctave2 = addHint(1);
  _hintQuint2 = addHint(2);
  _hintOctave1 = addHint(3);
  _hintQuint1 = addHint(4);
  _hintModOct = addHint(kModOctave);
  pctCorrection = addHint(kCorrAmount);
  pctFormant = addHint(kFormantAmount);
  // The hints join the same page as their controls, so they switch with them.
  for (UIElement* w : std::initializer_list<UIElement*>{_hintOctave1, _hintOctave2, _hintQuint1, _hintQuint2,
                                                        _hintModOct})
    tabbar->addWidget(w, 1);
  for (UIElement* w : std::initializer_list<UIElement*>{_hintQuantize, _hintBitdepth, _hintComp, _hintGate})
    tabbar->addWidget(w, 0);
  tabbar->addWidget(_layerFX, 0);
  tabbar->addWidget(_layerPTM, 1);

  Client* c = client;
  // The global hint sees every client parameter, in the client's order.
  _globalHint = make<UIGlobalHint>(this, std::span<Parameter* const>(c->parameters.begin(), c->parameters.size()),
                                   labelFont.get());
  _globalHint->showHovered = true;
  _resizerHint = make<UIWindowResizer>(this);
  _resizerHint->setCursorWhenMouseOver(MouseCursor::WindowResizer);
  _resizerHint->setCursorWhenDragged(MouseCursor::WindowResizer);
  // The overlay (z order 9) and colour correction (z order 10) are made last, above the widgets
  // raised to z order 1.
  buildOverlayAndColorCorrection();
}

void VokrinGUI::buildOverlayAndColorCorrection() {
  overlayImage = loadPicture(assetnames::kOverlay);
  // The picture is decoded with straight alpha; it is premultiplied once in place and the layer is
  // told so, so the premultiplication is not applied a second time.
  premultiplyAlpha(overlayImage->ref());
  overlayLayer = make<UIRawLayer>(this, overlayImage.get());
  overlayLayer->setZOrder(9);
  overlayLayer->alphaPremultiplied = true;

  _colorCorrection = make<UIColorCorrection>(this);
  _colorCorrection->setLiftGammaGainContrastRGB(colorCorrectionMatrix);
  _colorCorrection->setVisible(true);
  _colorCorrection->setZOrder(10);
}

void VokrinGUI::startScript() {
  WrenSupport* support = createObject<WrenSupport>(context);
  // Slot 0 must hold the host before registerScriptExports, which returns at once when scriptHost
  // finds null.
  context->setUserPointer(0, support);
  support->addModuleSource("plugin", pluginScriptSource());
  registerScriptExports();
  // Script errors go to the debug log; the editor goes on with what the script did.
  support->runCreateUI();
}

void VokrinGUI::registerScriptExports() {
  WrenSupport* support = scriptHost();
  if (support == nullptr) return;
#define VOKRIN_REGISTER_WIDGET(Type, field) support->registerUIElementClass<Type>();
  VOKRIN_EXPORTED_WIDGETS(VOKRIN_REGISTER_WIDGET)
#undef VOKRIN_REGISTER_WIDGET
}

WrenSupport* VokrinGUI::scriptHost() { return static_cast<WrenSupport*>(context->getUserPointer(0)); }

void VokrinGUI::premultiplyAlpha(ImageRef<RGBA> image) {
  for (int y = 0; y < image.h; ++y) {
    for (int x = 0; x < image.w; ++x) {
      RGBA& p = image.at(x, y);
      const uint32_t a = p.a;
      // For c = 255 and a = 128: (32640 + 128) x 32897 >> 23 = 128. The largest product, 65153 x
      // 32897, stays below 2^32.
      auto times = [a](uint8_t c) { return uint8_t(((uint32_t(c) * a + 128) * 32897u) >> 23); };
      p.r = times(p.r);
      p.g = times(p.g);
      p.b = times(p.b);
    }
  }
}

float VokrinGUI::levelToDecibels(float v) {
  // The floor keeps the log finite: v = 0 gives ln(1e-7) x 8.686, about -140 dB (silenceLevelDb),
  // and v = 1 gives about 8.686e-7 (silenceGainDb).
  return static_cast<float>(std::log(static_cast<double>(v) + levelFloor) * decibelFactor);
}

void VokrinGUI::reflow() {
  const Box p = position();
  const int W = p.width(), H = p.height();
  // The scale follows the width alone: 1614 pixels give S = 2.0, so scaled(62, S) = 124.
  const float S = float(W) / float(designWidth);
  overlayLayer->setPosition(Box{0, 0, W, H});
  // The two tab buttons share the edge at design x = 62.
  const Box buttons[2] = {{scaled(0, S), scaled(0, S), scaled(62, S), scaled(27, S)},
                          {scaled(62, S), scaled(0, S), scaled(135, S), scaled(27, S)}};
  tabbar->setButtonsPositions(buttons);
  scaleSelection->setPosition(Box{scaled(245, S), scaled(519, S), scaled(507, S), scaled(638, S)});
  tuningWidget->setPosition(Box{scaled(597, S), scaled(600, S), scaled(611, S), scaled(614, S)});
  // Neither is ever shown once laid out.
  _ledTuning->setVisible(false);
  tuningWidget->setVisible(false);
  // Cleared before placing, because this call places the keyboard itself; a change arriving after
  // this store raises the flag again for the next onAnimate.
  keyboardLayoutPending.store(false);
  updateKeyboardPosition();
  // The script's reflow runs after the native placement, so it sees those boxes.
  if (WrenSupport* support = scriptHost()) support->runReflow();
}

void VokrinGUI::updateKeyboardPosition() {
  const float s = float(position().width()) / float(designWidth);
  const bool tune = tuneKeyboardParam->get();
  // With "Tune Keyboard" on, the keyboard sits 28 design pixels lower, leaving room for the knob
  // row.
  const float y0 = tune ? 553.0f : 525.0f, y1 = tune ? 662.0f : 634.0f;
  keyboard->setPosition(Box{scaled(269, s), scaled(y0, s), scaled(612, s), scaled(y1, s)});
  for (int i = 0; i < kNotes; ++i) {
    // Knob i starts at 272.5 + 26.5 i and is 24 wide: at S = 1, knob 0 starts at 273 (half rounded
    // up) and knob 11 spans 564 to 588.
    const float x = static_cast<float>(272.5 + 26.5 * i);
    bendKnobs[i]->setPosition(Box{scaled(x, s), scaled(527, s), scaled(x + 24.0f, s), scaled(551, s)});
    bendKnobs[i]->setVisible(tune);
  }
}

// The parameter is ignored: "Tune Keyboard" is the only one this editor registers for, and this
// may run on the audio thread.
void VokrinGUI::onParameterChanged(Parameter*) { keyboardLayoutPending.store(true); }

void VokrinGUI::onAnimate(double dt, double) {
  // exchange tests and clears in one step, so a change raised in between is not lost.
  if (keyboardLayoutPending.exchange(false)) updateKeyboardPosition();

  if (WrenSupport* support = scriptHost()) {
    support->timeSinceLastCheck += dt;
    // The scripts are checked for changes every 0.2 s; a reload lays the widgets out again.
    if (support->timeSinceLastCheck > scriptPollPeriod) {
      support->timeSinceLastCheck = 0;
      if (support->reloadScriptsThatChanged()) support->runReflow();
    }
  }

  const int n = feedbackFifo.readOldestDataAndDropSome(std::span<FeedbackData>(&lastFeedback, 1), dt, 0);
  // Only a record newer than the last one counts; the counter starts at -1, so the first record
  // with counter 0 or more is taken.
  if (n != 0 && lastFeedback.counter > lastFeedbackCounter) {
    lastFeedbackCounter = lastFeedback.counter;
    const float peak = levelToDecibels(lastFeedback.peakLevel);
    const float average = levelToDecibels(lastFeedback.averageLevel);
    const float gain = levelToDecibels(lastFeedback.gain);
    // A NaN counts as different.
    if (!(levelMeter->peakDb == peak) || !(levelMeter->averageDb == average) || !(levelMeter->gainDb == gain)) {
      levelMeter->peakDb = peak;
      levelMeter->averageDb = average;
      levelMeter->gainDb = gain;
      // Only the meter's raw layer is marked dirty, and only when a value changed.
      levelMeter->setDirtyWhole(UILayer::rawOnly);
    }
    timeWithoutFeedback = 0;
    // Returning skips the silence timer, which was just reset.
    return;
  }
  timeWithoutFeedback += dt;
  // timeWithoutFeedback starts at silenceDelay, so the first frame without a record already shows
  // silence.
  if (timeWithoutFeedback > silenceDelay) {
    if (levelMeter->peakDb != silenceLevelDb || levelMeter->averageDb != silenceLevelDb ||
        levelMeter->gainDb != silenceGainDb) {
      levelMeter->peakDb = silenceLevelDb;
      levelMeter->averageDb = silenceLevelDb;
      levelMeter->gainDb = silenceGainDb;
      levelMeter->setDirtyWhole(UILayer::rawOnly);
    }
    // Clamped, so the timer never grows without bound while no record arrives.
    timeWithoutFeedback = silenceDelay;
  }
}

void VokrinGUI::fetchProcessedData(const float* samples, int frames, float sampleRate, float detectedPitch,
                                   float quality, float correctedPitch, float midiNote) {
  // Runs on the audio thread; the block and the pitch status go to the waveform panel.
  waveformPanel->fetchProcessedData(samples, frames, sampleRate);
  waveformPanel->setPitchCorrectionStatus(detectedPitch, quality, correctedPitch, midiNote);
}

}  // namespace vokrin
