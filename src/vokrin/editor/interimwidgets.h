// Interim forms of the editor widgets that are still being written elsewhere: the keyboard, the
// scale chooser, the harmony slider, the pitch and bend knobs and the correction wheel panel.
// Each has the full widget's constructor, parameter bindings, layer flags and script property
// table, so the editor builds, binds, names, styles and lays them out as it will with the full
// widgets; their drawing and input are reduced to what the editor's own tests and the harness
// need (keys that show and toggle their Allow value, the wheel's feeds). Each class goes when
// its full widget lands.
//
// Threads: input, setters and fields: [window thread]; drawing: [GUI pool]; parameter
// listeners: [any thread] (they only mark the widget dirty); the wheel's feeds: [audio-thread].
#pragma once

#include <atomic>
#include <span>

#include "orvane/gui/condlogic.h"
#include "vokrin/editor/notes.h"
#include "zorbel/client/params.h"
#include "zorbel/core/ringbuf.h"
#include "zorbel/graphics/font.h"
#include "zorbel/gui/element.h"
#include "zorbel/pbrwidgets/knob.h"
#include "zorbel/pbrwidgets/slider.h"
#include "zorbel/wren/describe.h"

namespace vokrin {

// Marks its element dirty on every change of the parameters it listens to. [any thread]
class DirtyOnChange : public zorbel::IParameterListener {
 public:
  explicit DirtyOnChange(zorbel::UIElement* owner) : owner(owner) {}
  void onParameterChanged(zorbel::Parameter*) override { owner->setDirtyWhole(zorbel::UILayer::guessFromFlags); }
  void onBeginParameterEdit(zorbel::Parameter*) override {}
  void onEndParameterEdit(zorbel::Parameter*) override {}
  void onBeginParameterHover(zorbel::Parameter*) override {}
  void onEndParameterHover(zorbel::Parameter*) override {}
  zorbel::UIElement* owner;
};

// The twelve-key keyboard: PBR, animated; listens to "Tune Keyboard", "Correction" and the
// twelve Allow parameters. A click on a key toggles its Allow value (and turns "Correction" on).
class Keyboard : public zorbel::UIElement {
  ZB_UI_TYPE("vokrin.editor.keyboard", Keyboard)

  static constexpr int designWidth = 343;
  static constexpr int designHeight = 109;
  static constexpr int keyOffset[kNotes] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
  static constexpr int pixelOffset[kNotes] = {0, -2, 0, 2, 0, 0, -2, 0, 0, 0, 2, 0};
  static bool isBlackKey(int key) { return (0x54A >> key) & 1; }

  Keyboard(zorbel::UIContext* context, std::span<zorbel::Parameter* const, kNotes> allowParams,
           std::span<zorbel::Parameter* const, kNotes> bendParams, zorbel::Parameter* tuneKeyboard,
           zorbel::Parameter* correction);
  ~Keyboard() override;

  void reflow() override;
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;

  // The key's box in the element's coordinates (black keys shorter in tune mode).
  zorbel::Box getKeyPosition(int key, bool tuneMode) const;
  // The key under (x, y) in element coordinates, black keys first; -1 for none.
  int keyAt(int x, int y) const;

  ZB_SCRIPT_PROPERTIES(UIElement)

  int layoutWidth = designWidth;
  int layoutHeight = designHeight;
  float scale = 1.0f;
  NoteParameters notes;
  zorbel::BoolParameter* tuneKeyboardParam;
  zorbel::BoolParameter* correctionParam;
  DirtyOnChange listener{this};
};

// The root-and-scale chooser: raw layer; listens to the twelve Allow parameters.
class UIScaleSelectionControl : public zorbel::UIElement {
  ZB_UI_TYPE("vokrin.editor.scaleselection", UIScaleSelectionControl)

  UIScaleSelectionControl(zorbel::UIContext* context, zorbel::Font* font,
                          std::span<zorbel::Parameter* const, kNotes> allowParams);
  ~UIScaleSelectionControl() override;

  ZB_SCRIPT_PROPERTIES(UIElement)

  zorbel::Font* font;
  NoteParameters notes{};
  DirtyOnChange listener{this};
};

// A harmony voice's mix slider, enabled while its section's parameter equals 1.
class PTMSlider : public zorbel::UISlider {
  ZB_UI_TYPE("vokrin.editor.ptmslider", PTMSlider)

  PTMSlider(zorbel::UIContext* context, zorbel::Parameter* mix, zorbel::Parameter* invert, zorbel::Parameter* mode,
            zorbel::Parameter* enabling);
  ~PTMSlider() override;

  bool legacy = true;
  zorbel::RGBA handleDiffuseDisabled{128, 128, 128, 0};
  zorbel::RGBA litTrailDiffuseDisabled{128, 128, 128, 0};
  zorbel::RGBA unlitTrailDiffuseDisabled{128, 128, 128, 0};
  zorbel::RGBA litTrailDiffuseAltDisabled{128, 128, 128, 0};
  ZB_SCRIPT_PROPERTIES(UISlider, ZB_SCRIPT_PROPERTY(legacy), ZB_SCRIPT_PROPERTY(handleDiffuseDisabled),
                       ZB_SCRIPT_PROPERTY(litTrailDiffuseDisabled), ZB_SCRIPT_PROPERTY(unlitTrailDiffuseDisabled),
                       ZB_SCRIPT_PROPERTY(litTrailDiffuseAltDisabled))

  zorbel::BoolParameter* invertParam;
  zorbel::Parameter* modeParam;
  zorbel::Owned<orvane::CondLogic> condition;
};

// The pitch-shift knob.
class PitchKnob : public zorbel::UIKnob {
  ZB_UI_TYPE("vokrin.editor.pitchknob", PitchKnob)
  using UIKnob::UIKnob;
  ZB_SCRIPT_PROPERTIES(UIKnob)
};

// A bend knob (no script id).
class TuningKnob : public zorbel::UIKnob {
  ZB_UI_TYPE("vokrin.editor.tuningknob", TuningKnob)
  using UIKnob::UIKnob;
  ZB_SCRIPT_PROPERTIES(UIKnob)
};

// The correction wheel panel: raw layer, animated; listens to 29 of its 30 parameters and takes
// the audio thread's samples and correction status.
class WaveformPanel : public zorbel::UIElement {
  ZB_UI_TYPE("vokrin.editor.waveformpanel", WaveformPanel)

  // Parameters in the editor's order: reference, pitch shift, correction, the twelve allow and
  // twelve bend parameters, correction amount, snap min, snap max.
  WaveformPanel(zorbel::UIContext* context, bool showBendsOnWheel, zorbel::Parameter* reference,
                zorbel::Parameter* pitchShift, zorbel::Parameter* correction,
                std::span<zorbel::Parameter* const, kNotes> allowParams,
                std::span<zorbel::Parameter* const, kNotes> bendParams, zorbel::Parameter* correctionAmount,
                zorbel::Parameter* snapMin, zorbel::Parameter* snapMax);
  ~WaveformPanel() override;

  // Stores the rate; try-locks the sample FIFO and pushes the block (dropped when busy).
  // [audio-thread]
  void fetchProcessedData(const float* samples, int frames, float sampleRate);
  // Stores the four values and raises statusChanged when any differs (a NaN always does).
  // [audio-thread]
  void setPitchCorrectionStatus(float detectedPitch, float quality, float correctedPitch, float midiNote);
  // Reads the sample FIFO, keeping at least 354 samples.
  void onAnimate(double dt, double time) override;

  zorbel::RGBA colorNoteEnabled{172, 208, 206, 230};
  zorbel::RGBA colorNoteDisabled{240, 144, 154, 230};
  zorbel::RGBA colorNoteSnapTuning{255, 255, 205, 230};
  zorbel::RGBA colorNoteHoveredEnabled{255, 0, 0, 230};
  zorbel::RGBA colorNoteHoveredDisabled{255, 0, 0, 230};
  float radiusMinNoteEnabled = 48.5f;
  float radiusMaxNoteEnabled = 50.7f;
  float extentNoteEnabled = 0.385f;
  float radiusMinNoteDisabled = 53.3f;
  float radiusMaxNoteDisabled = 55.5f;
  float extentNoteDisabled = 0.35f;
  float radiusMinNoteSnap = 43.5f;
  float radiusMaxNoteSnap = 45.7f;
  float textRadiusEnabled = 60.0f;
  float textRadiusDisabled = 65.8f;
  float textSize = 1.0f;
  zorbel::RGBA correcColor{200, 255, 250, 255};
  zorbel::RGBA greenColor{119, 255, 151, 200};
  float markAlpha1 = 0.05f;
  float markAlpha2 = 0.4f;
  float markAlpha3 = 0.4f;
  float correcRadiusMin = 38.5f;
  float correcRadiusMax = 40.5f;
  float mark1Radius = 20.0f;
  float wheelMarginRight = 82.0f;
  float wheelOffsetTop = 1.0f;
  float gradLocationX = 0.5f;
  float overlayRadius = 0.5f;
  zorbel::RGBA overlayColorCenter{70, 50, 53, 250};
  zorbel::RGBA overlayColorEdge{70, 50, 53, 0};
  float overlayStop = 0.9f;
  ZB_SCRIPT_PROPERTIES(
      UIElement, ZB_SCRIPT_PROPERTY(colorNoteEnabled), ZB_SCRIPT_PROPERTY(colorNoteDisabled),
      ZB_SCRIPT_PROPERTY(colorNoteSnapTuning), ZB_SCRIPT_PROPERTY(colorNoteHoveredEnabled),
      ZB_SCRIPT_PROPERTY(colorNoteHoveredDisabled), ZB_SCRIPT_PROPERTY(radiusMinNoteEnabled),
      ZB_SCRIPT_PROPERTY(radiusMaxNoteEnabled), ZB_SCRIPT_PROPERTY(extentNoteEnabled),
      ZB_SCRIPT_PROPERTY(radiusMinNoteDisabled), ZB_SCRIPT_PROPERTY(radiusMaxNoteDisabled),
      ZB_SCRIPT_PROPERTY(extentNoteDisabled), ZB_SCRIPT_PROPERTY(radiusMinNoteSnap),
      ZB_SCRIPT_PROPERTY(radiusMaxNoteSnap), ZB_SCRIPT_PROPERTY(textRadiusEnabled),
      ZB_SCRIPT_PROPERTY(textRadiusDisabled), ZB_SCRIPT_PROPERTY(textSize), ZB_SCRIPT_PROPERTY(correcColor),
      ZB_SCRIPT_PROPERTY(greenColor), ZB_SCRIPT_PROPERTY(markAlpha1), ZB_SCRIPT_PROPERTY(markAlpha2),
      ZB_SCRIPT_PROPERTY(markAlpha3), ZB_SCRIPT_PROPERTY(correcRadiusMin), ZB_SCRIPT_PROPERTY(correcRadiusMax),
      ZB_SCRIPT_PROPERTY(mark1Radius), ZB_SCRIPT_PROPERTY(wheelMarginRight), ZB_SCRIPT_PROPERTY(wheelOffsetTop),
      ZB_SCRIPT_PROPERTY(gradLocationX), ZB_SCRIPT_PROPERTY(overlayRadius), ZB_SCRIPT_PROPERTY(overlayColorCenter),
      ZB_SCRIPT_PROPERTY(overlayColorEdge), ZB_SCRIPT_PROPERTY(overlayStop))

  static constexpr int fifoSize = 16384;
  static constexpr int fifoDivider = 4;
  static constexpr int keepSamples = 354;

  zorbel::Parameter* referenceParam;
  zorbel::Parameter* pitchShiftParam;
  zorbel::Parameter* correctionParam;  // not listened to
  NoteParameters notes;
  zorbel::Parameter* correctionAmountParam;
  zorbel::Parameter* snapMinParam;
  zorbel::Parameter* snapMaxParam;
  bool showBendsOnWheel;
  zorbel::TimedFIFO<float> sampleFifo;
  float samplesShown[keepSamples] = {};
  int samplesRead = 0;  // of the last read; [window thread]
  std::atomic<float> sampleRate{44100.0f};
  std::atomic<float> status[4] = {};  // detected pitch, quality, corrected pitch, MIDI note
  std::atomic<bool> statusChanged{false};
  DirtyOnChange listener{this};
};

}  // namespace vokrin
