// vokrin.editor.waveformpanel: WaveformPanel, the editor's central correction wheel. Across its
// whole width it scrolls a band of the recent output waveform; near its right edge a wheel of
// the twelve pitch classes (C at the top, clockwise every 30 degrees) shows which notes the
// corrector may snap to, and an arc near the centre shows how far it moves the sung pitch.
// A click on a note toggles its Allow parameter; hovering a note hovers that parameter (so the
// keyboard and the hint line react); a vertical drag elsewhere zooms the waveform, a double
// click elsewhere resets the zoom.
//
// Geometry: the panel is laid out on a grid 354 units wide; `pixelScale` = width / 354 (1.0
// before the first reflow). Angles follow the screen: 0 points right, clockwise positive.
//
// Feed: the editor hands every processed block to fetchProcessedData and the block's status to
// setPitchCorrectionStatus, both [audio-thread], never blocking or allocating: the samples go
// into a TimedFIFO (1 kept in 4, try-lock; a busy lock drops the whole block), the status is
// four relaxed atomics and a changed flag. onAnimate reads 354 columns per frame, keeps
// redrawing while sound arrives (and 0.1 s after), and fades the correction display out
// between 0.1 s and 0.7 s after the status last changed. The drawing shows the status as
// onAnimate last took it, so that what a tick marks for redrawing is what changes: a moving
// band marks the rows it covered and covers, a new status or a fade step the square around the
// wheel that holds the correction display; a status that changes the look of anything else (a
// held MIDI note or its class, the confidence crossing 0.2) marks the whole panel.
//
// Threads: input, animation, layout, drawing and the fields not said otherwise: [window thread]
// (drawing may run on the [GUI pool] while nothing else touches the panel); the listener calls:
// [any thread] (host automation arrives on the audio thread): they only set the hover fields
// and mark the panel dirty. Parameter values are read with single loads, without their locks.
#pragma once

#include <atomic>
#include <span>

#include "orvane/gui/dostext.h"
#include "vokrin/editor/notes.h"
#include "zorbel/canvas/canvas.h"
#include "zorbel/client/params.h"
#include "zorbel/core/ringbuf.h"
#include "zorbel/graphics/color.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace vokrin {

class WaveformPanel : public zorbel::UIElement, public zorbel::IParameterListener {
  ZB_UI_TYPE("vokrin.editor.waveformpanel", WaveformPanel)

  static constexpr int kColumns = 354;  // columns, and layout units across
  static constexpr int kFifoSize = 16384;
  static constexpr int kFifoDivider = 4;
  static constexpr float kSilence = 1e-10f;
  static constexpr float kRedrawHold = 0.1f;
  static constexpr float kFadeStart = 0.1f;
  static constexpr float kFadeEnd = 0.7f;
  static constexpr float kHitRadiusMin = 33.0f;
  static constexpr float kHitRadiusMax = 58.0f;
  static constexpr float kHitTolerance = 0.5f;

  // Raw layer, animated; listens to Allow and Bend of each note in turn, then Reference, Pitch
  // Shift, Corr. Amount, Snap Min and Snap Max (not to Correction). Parameters of other kinds
  // are a programming error that ends the process. may allocate
  WaveformPanel(zorbel::UIContext* context, bool showBendsOnWheel, zorbel::Parameter* reference,
                zorbel::Parameter* pitchShift, zorbel::Parameter* correction,
                std::span<zorbel::Parameter* const, kNotes> allowParams,
                std::span<zorbel::Parameter* const, kNotes> bendParams, zorbel::Parameter* correctionAmount,
                zorbel::Parameter* snapMin, zorbel::Parameter* snapMax);
  ~WaveformPanel() override;

  void reflow() override;
  // A note: its Allow toggled in one gesture, handled (any button). Elsewhere: a double click
  // resets the zoom; a drag starts.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onMouseMove(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  // Dragging up by half the panel's height runs the zoom across its whole range.
  void onMouseDrag(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onMouseExit() override;
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> raw, std::span<const zorbel::Box> dirtyRects) override;
  void onAnimate(double dt, double time) override;

  float getWheelCenterX() const;
  float getWheelCenterY() const;
  // The note's angle in [-pi, pi] for a reference offset (semitones), a rotation (radians) and
  // the bends (semitones). [any thread]
  static float getNoteAngle(float referenceOffset, float rotation, const float (&bends)[kNotes], int note);
  // Unwrapped: octaves differ by multiples of 2 pi. [any thread]
  static float getKeyAngle(float pitch);
  // The note under (x, y) (element pixels), or -1.
  int getHitNote(float x, float y) const;

  // [audio-thread] no allocation; locks: the FIFO's (try-lock only)
  void fetchProcessedData(const float* samples, int count, float sampleRate);
  // Stores the status and raises the changed flag when any value differs (a NaN always does).
  // [audio-thread]
  void setPitchCorrectionStatus(float detectedPitch, float confidence, float correctedPitch, float midiNote);

  void onParameterChanged(zorbel::Parameter* p) override;
  void onBeginParameterEdit(zorbel::Parameter*) override {}
  void onEndParameterEdit(zorbel::Parameter*) override {}
  void onBeginParameterHover(zorbel::Parameter* p) override;
  void onEndParameterHover(zorbel::Parameter* p) override;

  // Ends the hover of the previous note's Allow and begins the new one's; does not redraw (the
  // hover notification does).
  void setHoveredNote(int note);

  // The wheel's rotation inputs from the parameters' current values.
  struct Rotation {
    float referenceOffset;  // semitones
    float rotation;         // radians
    float bends[kNotes];    // semitones
  };
  Rotation currentRotation() const;

  // Style (script names).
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

  // The bitmap fonts of the labels (the 5 x 5 one is used), from the editor's embedded assets.
  orvane::DOSFonts fonts;

  NoteParameters notes;
  zorbel::FloatParameter* referenceParam;         // not owned
  zorbel::FloatParameter* pitchShiftParam;        // not owned
  zorbel::FloatParameter* correctionAmountParam;  // not owned
  zorbel::FloatParameter* snapMinParam;           // not owned
  zorbel::FloatParameter* snapMaxParam;           // not owned
  zorbel::BoolParameter* correctionParam;         // not owned, not listened to

  int panelWidth = 0;
  int panelHeight = 0;
  float pixelScale = 1.0f;

  bool showBendsOnWheel;
  int hoveredNote = -1;
  std::atomic<int> paramHoveredNote{-1};
  std::atomic<bool> snapHovered{false};
  float waveformZoom = 0.5f;

  zorbel::TimedFIFO<float> sampleFifo;
  // A fixed part of the panel: nothing to allocate, so nothing that can fail.
  float columns[kColumns] = {};
  int columnsRead = 0;
  float silenceTime = 0.0f;
  // The status: relaxed atomics, written by the audio thread and read by the drawing.
  std::atomic<float> detectedPitchHz{125.0f};
  std::atomic<float> correctedPitchHz{127.0f};
  std::atomic<float> pitchConfidence{0.0f};
  std::atomic<float> midiNote{0.0f};
  std::atomic<bool> statusChanged{true};
  float statusAge = 0.0f;
  std::atomic<float> statusAlpha{0.0f};
  // The status as the drawing shows it: taken from the atomics by onAnimate when they changed.
  struct Status {
    float detectedHz = 125.0f;
    float confidence = 0.0f;
    float correctedHz = 127.0f;
    float midi = 0.0f;
  };
  Status shownStatus;

  zorbel::Canvas canvas;

  ZB_SCRIPT_PROPERTIES(UIElement, ZB_SCRIPT_PROPERTY(colorNoteEnabled), ZB_SCRIPT_PROPERTY(colorNoteDisabled),
                       ZB_SCRIPT_PROPERTY(colorNoteSnapTuning), ZB_SCRIPT_PROPERTY(colorNoteHoveredEnabled),
                       ZB_SCRIPT_PROPERTY(colorNoteHoveredDisabled), ZB_SCRIPT_PROPERTY(radiusMinNoteEnabled),
                       ZB_SCRIPT_PROPERTY(radiusMaxNoteEnabled), ZB_SCRIPT_PROPERTY(extentNoteEnabled),
                       ZB_SCRIPT_PROPERTY(radiusMinNoteDisabled), ZB_SCRIPT_PROPERTY(radiusMaxNoteDisabled),
                       ZB_SCRIPT_PROPERTY(extentNoteDisabled), ZB_SCRIPT_PROPERTY(radiusMinNoteSnap),
                       ZB_SCRIPT_PROPERTY(radiusMaxNoteSnap), ZB_SCRIPT_PROPERTY(textRadiusEnabled),
                       ZB_SCRIPT_PROPERTY(textRadiusDisabled), ZB_SCRIPT_PROPERTY(textSize),
                       ZB_SCRIPT_PROPERTY(correcColor), ZB_SCRIPT_PROPERTY(greenColor), ZB_SCRIPT_PROPERTY(markAlpha1),
                       ZB_SCRIPT_PROPERTY(markAlpha2), ZB_SCRIPT_PROPERTY(markAlpha3),
                       ZB_SCRIPT_PROPERTY(correcRadiusMin), ZB_SCRIPT_PROPERTY(correcRadiusMax),
                       ZB_SCRIPT_PROPERTY(mark1Radius), ZB_SCRIPT_PROPERTY(wheelMarginRight),
                       ZB_SCRIPT_PROPERTY(wheelOffsetTop), ZB_SCRIPT_PROPERTY(gradLocationX),
                       ZB_SCRIPT_PROPERTY(overlayRadius), ZB_SCRIPT_PROPERTY(overlayColorCenter),
                       ZB_SCRIPT_PROPERTY(overlayColorEdge), ZB_SCRIPT_PROPERTY(overlayStop))

 private:
  // The 29 parameters the panel listens to, in order: Allow and Bend of each note, then
  // Reference, Pitch Shift, Corr. Amount, Snap Min, Snap Max.
  template <class F>
  void forEachListened(F f);
  // Marks the whole panel dirty on the raw list. [any thread]
  void redraw() { setDirtyWhole(zorbel::UILayer::guessFromFlags); }
  // The rows the band covers now and covered when last taken (the whole width); empty: none.
  zorbel::Box bandToRedraw();
  // The rows the band of the current columns may touch (panel pixels, within the panel); all of
  // them when a column is no usable number.
  void bandRows(int& top, int& bottom) const;
  // How far from the wheel's centre the correction display may draw (pixels); not finite when
  // the style makes it unknown.
  float correctionReach() const;
  // The square around the wheel that holds the correction arc and its marks (the whole panel
  // when the style leaves it unknown).
  zorbel::Box correctionToRedraw() const;
  // Marks the band's rows and the square (either may be empty) dirty.
  void redrawParts(const zorbel::Box& band, const zorbel::Box& square);
  // What of a status changes more than the correction display: a held note, its class, and
  // whether the confidence shows the correction.
  struct StatusLook {
    bool midiActive = false;
    int midiPitchClass = -1;
    bool confident = false;
    bool operator==(const StatusLook&) const = default;
  };
  static StatusLook lookOf(const Status& status);
  // The band's rows as last marked (panel pixels); empty: the whole height.
  int bandTop = 0, bandBottom = 0;
  int noteOfHoverTarget(const zorbel::Parameter* p) const { return notes.noteOfAllowOrBend(p); }
  bool isSnapParam(const zorbel::Parameter* p) const { return p == snapMinParam || p == snapMaxParam; }
};

}  // namespace vokrin
