/*
 * Simplified widgets bound to the same parameters as the editor's full ones. The keyboard builds
 * its key boxes from a 343-unit design width scaled at reflow. It hit-tests the keys black first,
 * toggles one Allow parameter per click and paints flat PBR colour, depth and material per key.
 * The other constructors check and cast their parameters and register a DirtyOnChange listener,
 * which their destructors remove again. The wheel panel takes audio-thread samples and status
 * through a FIFO and atomics, which onAnimate drains on the window thread.
 */
#include "vokrin/editor/interimwidgets.h"

#include <algorithm>
#include <cmath>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"

namespace vokrin {

using namespace zorbel;

namespace {

// Stops at ZB_CHECK unless the parameter exists and reports itself boolean, so the static_cast
// below only ever sees a BoolParameter.
BoolParameter* asBool(Parameter* p) {
  ZB_CHECK(p != nullptr && p->isBool());
  return static_cast<BoolParameter*>(p);
}

// std::roundf rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int roundedInt(float v) { return static_cast<int>(std::roundf(v)); }

}  // namespace

Keyboard::Keyboard(UIContext* context, std::span<Parameter* const, kNotes> allowParams,
                   std::span<Parameter* const, kNotes> bendParams, Parameter* tuneKeyboard, Parameter* correction)
    : UIElement(context, flagPBR | flagAnimated),
      notes(NoteParameters::from(allowParams, bendParams)),
      tuneKeyboardParam(asBool(tuneKeyboard)),
      correctionParam(asBool(correction)) {
  // The one DirtyOnChange listener goes on all fourteen parameters, so any change repaints the
  // whole element; the bends are not listened to.
  tuneKeyboardParam->addListener(&listener);
  correctionParam->addListener(&listener);
  for (BoolParameter* a : notes.allow) a->addListener(&listener);
}

Keyboard::~Keyboard() {
  correctionParam->removeListener(&listener);
  tuneKeyboardParam->removeListener(&listener);
  for (BoolParameter* a : notes.allow) a->removeListener(&listener);
}

void Keyboard::reflow() {
  const Box p = position();
  layoutWidth = p.width();
  layoutHeight = p.height();
  // Only the width sets the scale: a 686-pixel-wide box gives 2.0, and the height does not stretch
  // the keys.
  scale = float(layoutWidth) / float(designWidth);
}

Box Keyboard::getKeyPosition(int key, bool tuneMode) const {
  const float a = scale;
  const int white = isBlackKey(key) ? 0 : 1;
  // b is the key's white column times 46 plus its nudge. For B (key 11) that is 276, so at scale 1
  // its box runs from 276 to 322, and 322 to 343 lies outside every key.
  const int b = 46 * keyOffset[key] + pixelOffset[key];
  Box box;
  // White keys start at b and black keys 32 units right of it. So C is 0..45 and C# (b = -2) is
  // 30..57, which overlaps its white neighbours.
  box.minX = roundedInt(float(b - 32 * white + 32) * a);
  box.minY = 0;
  box.maxX = roundedInt(float(b + (key == 11 ? 1 : 0) - 14 * white + 59) * a);
  // Rounding at larger scales can reach the right edge; the clamp keeps the key one pixel inside
  // the width.
  if (box.maxX >= layoutWidth) box.maxX = layoutWidth - 1;
  // White keys span the full 109-unit height; black keys end at 68, or at 52 in tune mode.
  box.maxY = roundedInt((white ? 109.0f : (tuneMode ? 52.0f : 68.0f)) * a);
  return box;
}

int Keyboard::keyAt(int x, int y) const {
  const bool tune = tuneKeyboardParam->get();
  // Pass 0 tests black keys and pass 1 white keys, so where a black key lies over a white one the
  // black key wins. Boxes are half-open on their max edges.
  for (int pass = 0; pass < 2; ++pass) {
    for (int key = 0; key < kNotes; ++key) {
      if (isBlackKey(key) != (pass == 0)) continue;
      const Box k = getKeyPosition(key, tune);
      if (x >= k.minX && x < k.maxX && y >= k.minY && y < k.maxY) return key;
    }
  }
  return -1;
}

Click Keyboard::onMouseClick(int x, int y, MouseButton, bool, MouseState) {
  const int key = keyAt(x, y);
  if (key < 0) return Click::unhandled;
  // Correction is switched on before the key changes, and only when it is off, so a click on a key
  // always leaves correction on.
  if (!correctionParam->get()) setAllowInGesture(correctionParam, true);
  toggleAllowInGesture(notes.allow[key]);
  return Click::handled;
}

void Keyboard::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                         std::span<const Box> dirtyRects) {
  const bool tune = tuneKeyboardParam->get();
  const bool correcting = correctionParam->get();
  // White keys first, black keys over them.
  for (int pass = 0; pass < 2; ++pass) {
    for (int key = 0; key < kNotes; ++key) {
      const bool black = isBlackKey(key);
      // This test skips black keys on pass 0 and white keys on pass 1.
      if (black != (pass == 1)) continue;
      const Box k = getKeyPosition(key, tune);
      const bool lit = notes.allow[key]->get();
      // Unlit keys are plain ivory or near black. Lit keys take a teal tint while correction is on
      // and flat grey while it is off, so the Allow state stays visible either way.
      RGBA colour = black ? RGBA{40, 36, 38, 0} : RGBA{225, 220, 214, 0};
      if (lit) {
        colour = black ? RGBA{50, 110, 108, 12} : RGBA{172, 226, 220, 18};
        if (!correcting) colour = black ? RGBA{80, 80, 80, 0} : RGBA{200, 200, 200, 0};
      }
      // Black keys get a higher depth value than white ones: 42000 against 30000.
      const L16 height{uint16_t(black ? 42000 : 30000)};
      const RGBA mat = black ? RGBA{60, 40, 128, 255} : RGBA{110, 20, 128, 255};
      // Each key is filled only where its box meets a dirty rectangle. When they miss, x0 >= x1 or
      // y0 >= y1 and the loops do nothing.
      for (const Box& r : dirtyRects) {
        const int x0 = std::max(r.minX, k.minX), x1 = std::min(r.maxX, k.maxX);
        const int y0 = std::max(r.minY, k.minY), y1 = std::min(r.maxY, k.maxY);
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) {
            diffuse.at(x, y) = colour;
            depth.at(x, y) = height;
            material.at(x, y) = mat;
          }
      }
    }
  }
}

UIScaleSelectionControl::UIScaleSelectionControl(UIContext* context, Font* font,
                                                 std::span<Parameter* const, kNotes> allowParams)
    : UIElement(context, flagRaw), font(font) {
  for (int i = 0; i < kNotes; ++i) {
    // Each of the twelve Allow parameters passes asBool's check before its listener is added.
    notes.allow[i] = asBool(allowParams[size_t(i)]);
    notes.allow[i]->addListener(&listener);
  }
}

UIScaleSelectionControl::~UIScaleSelectionControl() {
  for (BoolParameter* a : notes.allow) a->removeListener(&listener);
}

PTMSlider::PTMSlider(UIContext* context, Parameter* mix, Parameter* invert, Parameter* mode, Parameter* enabling)
    : UISlider(context, mix), invertParam(asBool(invert)), modeParam(mode) {
  // The initializer list stores mode unchecked, so mode and enabling are checked here; invert was
  // already checked by asBool.
  ZB_CHECK(mode != nullptr && enabling != nullptr);
  invertParam->addListener(this);
  condition.reset(createObject<orvane::CondLogic>(this));
  // The condition ties the slider to the enabling parameter at the value 1.0.
  condition->add(orvane::Condition{2, enabling, 1.0});
}

PTMSlider::~PTMSlider() { invertParam->removeListener(this); }

WaveformPanel::WaveformPanel(UIContext* context, bool showBendsOnWheel, Parameter* reference, Parameter* pitchShift,
                             Parameter* correction, std::span<Parameter* const, kNotes> allowParams,
                             std::span<Parameter* const, kNotes> bendParams, Parameter* correctionAmount,
                             Parameter* snapMin, Parameter* snapMax)
    : UIElement(context, flagRaw | flagAnimated),
      referenceParam(reference),
      pitchShiftParam(pitchShift),
      correctionParam(correction),
      notes(NoteParameters::from(allowParams, bendParams)),
      correctionAmountParam(correctionAmount),
      snapMinParam(snapMin),
      snapMaxParam(snapMax),
      showBendsOnWheel(showBendsOnWheel) {
  sampleFifo.initialize(fifoSize, fifoDivider);
  // Listens to 29 parameters: these five and all 24 note parameters, with correction left out.
  for (Parameter* p : {referenceParam, pitchShiftParam, correctionAmountParam, snapMinParam, snapMaxParam})
    p->addListener(&listener);
  for (int i = 0; i < kNotes; ++i) {
    notes.allow[i]->addListener(&listener);
    notes.bend[i]->addListener(&listener);
  }
}

WaveformPanel::~WaveformPanel() {
  for (Parameter* p : {referenceParam, pitchShiftParam, correctionAmountParam, snapMinParam, snapMaxParam})
    p->removeListener(&listener);
  for (int i = 0; i < kNotes; ++i) {
    notes.allow[i]->removeListener(&listener);
    notes.bend[i]->removeListener(&listener);
  }
}

void WaveformPanel::fetchProcessedData(const float* samples, int frames, float rate) {
  // The rate is stored even for an empty block; only blocks with at least one frame reach the
  // FIFO.
  sampleRate.exchange(rate);
  if (frames > 0) sampleFifo.pushItems(std::span<const float>(samples, size_t(frames)), rate);
}

void WaveformPanel::setPitchCorrectionStatus(float detectedPitch, float quality, float correctedPitch,
                                             float midiNote) {
  const float values[4] = {detectedPitch, quality, correctedPitch, midiNote};
  bool differs = false;
  // The negated equality makes a NaN, new or stored, always count as a change, so a NaN status
  // raises the flag on every call.
  for (int i = 0; i < 4; ++i) differs = differs || !(status[i].load(std::memory_order_relaxed) == values[i]);
  if (!differs) return;
  // The values are stored before the flag is raised. A reader whose exchange finds the flag true
  // therefore sees these values or later ones.
  for (int i = 0; i < 4; ++i) status[i].store(values[i], std::memory_order_relaxed);
  statusChanged.exchange(true);
}

void WaveformPanel::onAnimate(double dt, double) {
  // Pulls up to keepSamples (354) samples for this frame's dt into samplesShown and records how
  // many came.
  samplesRead = sampleFifo.readOldestDataAndDropSome(std::span<float>(samplesShown), dt, keepSamples);
  // exchange(false) clears the flag as it reads it, so one raised flag repaints the raw layer
  // once.
  if (statusChanged.exchange(false)) setDirtyWhole(UILayer::rawOnly);
}

}  // namespace vokrin
