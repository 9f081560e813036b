// vokrin.editor.gui: VokrinGUI, the plug-in's editor.
//
// The editor is the root of the widget tree on the lit background, the IGraphics the client
// keeps, and the end of the feedback the audio thread sends to the screen. Its constructor
// builds every widget in code, binds each to its parameter by index, adds the overlay and the
// colour correction, names the 72 widgets the layout script reaches, then starts the script VM,
// which styles them (module "plugin", gfx/plugin.wren: Plugin.createUI). Its reflow places the
// widgets the script does not reach, then runs Plugin.reflow for the others.
//
// Feedback: the audio thread, while it holds the client's editor flag, pushes level records
// into feedbackFifo (IEditorFeed) and hands each processed block to fetchProcessedData, which
// passes it to the correction wheel; onAnimate reads one record per frame into the level meter
// and shows silence after 0.8 s without a new one.
//
// "Tune Keyboard" moves the keyboard down and shows the twelve bend knobs. Its listener runs on
// whichever thread changed the parameter (the audio thread for host automation), where boxes and
// visibility must not be touched: it only raises keyboardLayoutPending, and the next onAnimate
// (or reflow) places the keyboard on the window thread, at most one frame later.
//
// Threads: construction and destruction: [host UI thread] (no window open meanwhile for the
// destructor); reflow, onAnimate, updateKeyboardPosition: [window thread]; fetchProcessedData and
// the IEditorFeed fields: [audio-thread] under the client's editor flag; onParameterChanged:
// [any thread].
#pragma once

#include <atomic>
#include <cstdint>

#include "orvane/gui/condwidgets.h"
#include "orvane/gui/globalhint.h"
#include "orvane/gui/layers.h"
#include "orvane/gui/logo.h"
#include "orvane/gui/pushradio.h"
#include "orvane/gui/valuelabel.h"
#include "orvane/gui/windowresizer.h"
#include "vokrin/editor/keyboard.h"
#include "vokrin/editor/levelmeter.h"
#include "vokrin/editor/powertoggle.h"
#include "vokrin/editor/rotatewidget.h"
#include "vokrin/editor/scaleselection.h"
#include "vokrin/editor/smallwidgets.h"
#include "vokrin/editor/tuningwidget.h"
#include "vokrin/editor/waveformpanel.h"
#include "vokrin/engine/editorlink.h"
#include "vokrin/engine/feedback.h"
#include "zorbel/core/alloc.h"
#include "zorbel/graphics/font.h"
#include "zorbel/pbrwidgets/onoffswitch.h"
#include "zorbel/pbrwidgets/pbrbackground.h"

namespace zorbel {
class WrenSupport;
}

namespace vokrin {

class VokrinClient;

// The widgets the layout script reaches, as (class, field) in declaration order: the order in
// which registerScriptExports registers their classes. Each field's name is its script id.
#define VOKRIN_EXPORTED_WIDGETS(X)                                                                                   \
  X(orvane::UIGlobalHint, _globalHint)                                                                               \
  X(orvane::UILogo, logo) X(orvane::UIWindowResizer, _resizerHint) X(orvane::UIClickableValue, _pitchP12)            \
  X(orvane::UIClickableValue, _pitchP7) X(orvane::UIClickableValue, _pitchP0)                                        \
  X(orvane::UIClickableValue, _pitchM7) X(orvane::UIClickableValue, _pitchM12) X(zorbel::UISlider, engineSlider)     \
  X(orvane::UIColorCorrection, _colorCorrection) X(zorbel::UISlider, wetSlider) X(zorbel::UISlider, drySlider)       \
  X(zorbel::UISlider, outSlider) X(orvane::UITabBar, tabbar) X(orvane::UICondSwitch, modulationSwitch)              \
  X(PTMSlider, octave2Slider) X(PTMSlider, quint2Slider) X(PTMSlider, octave1Slider) X(PTMSlider, quint1Slider)      \
  X(orvane::UICondSlider, modOctSlider) X(orvane::UICondKnob, compressorKnob) X(orvane::UICondKnob, gateKnob)       \
  X(orvane::UICondKnob, bitdepthKnob) X(orvane::UICondKnob, quantizeKnob) X(zorbel::UIOnOffSwitch, preampSwitch)    \
  X(zorbel::UIOnOffSwitch, midiInSwitch) X(zorbel::UIOnOffSwitch, stereoLinkSwitch)                                 \
  X(zorbel::UIOnOffSwitch, chorusSwitch) X(zorbel::UIKnob, dryWetKnob) X(zorbel::UIKnob, dcCutKnob)                 \
  X(PitchKnob, pitchShiftKnob) X(orvane::UICondKnob, formantShiftKnob) X(orvane::UICondKnob, smoothKnob)            \
  X(orvane::UICondKnob, inertiaKnob) X(orvane::UICondKnob, snapMinKnob) X(orvane::UICondKnob, snapMaxKnob)          \
  X(zorbel::UIKnob, referenceKnob) X(WaveformPanel, waveformPanel) X(orvane::UIValueLabel, pctCorrection)           \
  X(orvane::UIValueLabel, pctFormant) X(UILevelMeter, levelMeter) X(orvane::UIValueLabel, _hintComp)                \
  X(orvane::UIValueLabel, _hintGate) X(orvane::UIValueLabel, _hintQuantize) X(orvane::UIValueLabel, _hintBitdepth) \
  X(orvane::UIValueLabel, _hintSmooth) X(orvane::UIValueLabel, _hintInertia) X(orvane::UIValueLabel, _hintSnapMin) \
  X(orvane::UIValueLabel, _hintSnapMax) X(orvane::UIValueLabel, _hintPitch) X(orvane::UIValueLabel, _hintFormant)   \
  X(orvane::UIValueLabel, _hintWet) X(orvane::UIValueLabel, _hintDry) X(orvane::UIValueLabel, _hintGain)            \
  X(orvane::UIValueLabel, _hintLowCut) X(orvane::UIValueLabel, _hintAmount) X(orvane::UIValueLabel, _hintOctave1)  \
  X(orvane::UIValueLabel, _hintOctave2) X(orvane::UIValueLabel, _hintQuint1) X(orvane::UIValueLabel, _hintQuint2)   \
  X(orvane::UIValueLabel, _hintModOct) X(UIPowerToggle, _powerFX) X(UIPowerToggle, _powerPTM)                       \
  X(UIPowerToggle, _powerCorrection) X(UIPowerToggle, _powerFormant) X(orvane::UIDiffuseLayer, _layerPTM)           \
  X(orvane::UIDiffuseLayer, _layerFX) X(orvane::UICondLED, _ledPTM) X(orvane::UICondLED, _ledFX)                    \
  X(orvane::UICondLED, _ledTuning) X(UIRotateWidget, _rotateCW) X(UIRotateWidget, _rotateCCW)

class VokrinGUI : public zorbel::PBRBackgroundGUI, public IEditorFeed, public zorbel::IParameterListener {
  ZB_UI_TYPE("vokrin.editor.gui", VokrinGUI)

  static constexpr int designWidth = 807;
  static constexpr int designHeight = 638;
  static constexpr int updateMarginPixels = 25;
  static constexpr int feedbackRingSize = 8;
  static constexpr double scriptPollPeriod = 0.2;
  static constexpr double levelFloor = 1e-7;
  static constexpr double decibelFactor = 8.685889638065037;  // 20 / ln 10
  static constexpr double silenceDelay = 0.8;
  static constexpr float silenceLevelDb = -140.0f;
  static constexpr float silenceGainDb = 8.685889e-7f;  // a linear gain of exactly 1
  static constexpr const char* makerLink = "https://orvaneverari.com/";
  // Rows red, green, blue; columns lift, gamma, gain, contrast.
  static constexpr float colorCorrectionMatrix[3][4] = {
      {-0.05f, 1.12f, 1.0f, 0.49f}, {-0.05f, 1.13f, 1.0f, 0.36f}, {0.01f, 1.12f, 1.0f, 0.21f}};

  // Builds, binds, names and styles every widget; the feed is ready before this returns.
  // [host UI thread] may allocate
  explicit VokrinGUI(VokrinClient* client);
  ~VokrinGUI() override;

  void reflow() override;
  void onAnimate(double dt, double time) override;
  // Keyboard and bend knobs for the current size and "Tune Keyboard". [window thread]
  virtual void updateKeyboardPosition();
  // To the correction wheel. [audio-thread] never blocks
  void fetchProcessedData(const float* samples, int frames, float sampleRate, float detectedPitch, float quality,
                          float correctedPitch, float midiNote) override;

  // "Tune Keyboard" changed, on any thread: the keyboard is placed again on the window thread.
  void onParameterChanged(zorbel::Parameter* parameter) override;
  void onBeginParameterEdit(zorbel::Parameter*) override {}
  void onEndParameterEdit(zorbel::Parameter*) override {}
  void onBeginParameterHover(zorbel::Parameter*) override {}
  void onEndParameterHover(zorbel::Parameter*) override {}

  // Registers the class of every exported widget with the script host, in field order.
  void registerScriptExports();
  // The script host of the context's user-pointer slot 0, or null.
  zorbel::WrenSupport* scriptHost();

  // Premultiplies every colour channel by its pixel's alpha: c = (c a + 128) / 255, rounded
  // down, computed as ((c a + 128) * 32897) >> 23; alpha stays. [any thread]
  static void premultiplyAlpha(zorbel::ImageRef<zorbel::RGBA> image);
  // ln(v + 1e-7) x 20 / ln 10, in double precision. [any thread]
  static float levelToDecibels(float v);

  int64_t lastFeedbackCounter = -1;
  FeedbackData lastFeedback{};
  VokrinClient* client;
  zorbel::Owned<zorbel::Font> mainFont;
  zorbel::Owned<zorbel::Font> labelFont;
  zorbel::Owned<zorbel::OwnedImage<zorbel::RGBA>> overlayImage;
  orvane::UIRawLayer* overlayLayer = nullptr;
#define VOKRIN_DECLARE_WIDGET(Type, field) Type* field = nullptr;
  VOKRIN_EXPORTED_WIDGETS(VOKRIN_DECLARE_WIDGET)
#undef VOKRIN_DECLARE_WIDGET
  Keyboard* keyboard = nullptr;
  UITuningWidget* tuningWidget = nullptr;
  UIScaleSelectionControl* scaleSelection = nullptr;
  double timeWithoutFeedback = silenceDelay;
  TuningKnob* bendKnobs[kNotes] = {};
  zorbel::BoolParameter* tuneKeyboardParam = nullptr;
  zorbel::Parameter* allowParams[kNotes] = {};
  zorbel::Parameter* bendParams[kNotes] = {};
  zorbel::Owned<zorbel::OwnedImage<zorbel::RGBA>> fxPanelImage;
  zorbel::Owned<zorbel::OwnedImage<zorbel::RGBA>> ptmPanelImage;
  // Raised by a "Tune Keyboard" change; cleared by the window thread when it places the keyboard.
  std::atomic<bool> keyboardLayoutPending{false};

 private:
  // Constructs W(context, args...) and adds it as a child of `parent`.
  template <class W, class... Args>
  W* make(zorbel::UIElement* parent, Args&&... args) {
    W* widget = zorbel::createObject<W>(context, static_cast<Args&&>(args)...);
    parent->addChild(widget);
    return widget;
  }
  zorbel::Parameter* param(int index);
  orvane::UIValueLabel* addHint(int index);
  void buildWidgets();
  void buildOverlayAndColorCorrection();
  void startScript();
};

}  // namespace vokrin
