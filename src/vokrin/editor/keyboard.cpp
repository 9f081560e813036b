/*
 * Draws and drives the one-octave keyboard. Key and light boxes come from static functions of a
 * Geometry (width, height, scale). Input, animation and drawing use the copy reflow stored, while
 * listener calls rebuild it from the position snapshot. Clicks snapshot the Allow values, turn
 * correction on, and toggle or transpose notes in edit gestures. Hover moves between keys' Allow
 * parameters and is tracked in highlightedKey for drawing; onAnimate eases keyAnimation toward
 * each Allow value, and drawing turns it into depth and light colour for each dirty rectangle.
 */
#include "vokrin/editor/keyboard.h"

#include <algorithm>
#include <cmath>

#include "zorbel/graphics/draw.h"

namespace vokrin {

using namespace zorbel;

namespace {

// Rounds halves away from zero; key boxes use it, lights use halfUp.
int roundedInt(float v) { return int(std::roundf(v)); }
// The integer part of v + 0.5.
int halfUp(float v) { return int(v + 0.5f); }

// (n lit + (255 - n) unlit) / 255 per channel, the division as (x 32897) >> 23.
RGBA mixLight(int n, RGBA lit, RGBA unlit) {
  // 32897 / 2^23 is just above 1/255: with n 255 and lit 170, 43350 x 32897 >> 23 gives 170. The
  // largest sum, 255 x 255, times 32897 still fits in 32 bits.
  auto channel = [n](int l, int u) {
    const uint32_t v = (uint32_t(n * l + (255 - n) * u) * 32897u) >> 23;
    return uint8_t(std::min<uint32_t>(v, 255));
  };
  return RGBA{channel(lit.r, unlit.r), channel(lit.g, unlit.g), channel(lit.b, unlit.b), channel(lit.a, unlit.a)};
}

}  // namespace

Keyboard::Keyboard(UIContext* context, std::span<Parameter* const, kNotes> allowParams,
                   std::span<Parameter* const, kNotes> bendParams, Parameter* tuneKeyboard, Parameter* correction)
    : UIElement(context, flagPBR | flagAnimated),
      notes(NoteParameters::from(allowParams, bendParams)),
      tuneKeyboardParam(checkedBool(tuneKeyboard)),
      correctionParam(checkedBool(correction)) {
  // The element is its own listener for these fourteen parameters; the bends are not listened to.
  listenTo(tuneKeyboardParam, this);
  listenTo(correctionParam, this);
  for (BoolParameter* allow : notes.allow) listenTo(allow, this);
}

Keyboard::~Keyboard() {
  correctionParam->removeListener(this);
  tuneKeyboardParam->removeListener(this);
  for (BoolParameter* allow : notes.allow) allow->removeListener(this);
}

void Keyboard::reflow() {
  const Box p = position();
  layoutWidth = p.width();
  layoutHeight = p.height();
  scale = float(layoutWidth) / float(designWidth);
}

Keyboard::Geometry Keyboard::snapshotGeometry() const {
  const Box p = positionSnapshot();
  // Gives the same numbers as reflow, but from positionSnapshot, so callers off the window thread
  // need not read the layout fields.
  return Geometry{p.width(), p.height(), float(p.width()) / float(designWidth)};
}

Box Keyboard::keyBox(const Geometry& g, int key, bool tuneMode) {
  const float a = g.scale;
  const int white = isBlackKey(key) ? 0 : 1;
  // b is the white column times 46 plus the nudge. B gives 276, so at scale 1 it spans 276..322,
  // and x 322 to 343 belongs to no key.
  const int b = 46 * keyOffset[key] + pixelOffset[key];
  Box box;
  // White keys start at b and black keys 32 units right of it: C is 0..45, C# (b = -2) is 30..57.
  box.minX = roundedInt(float(b - 32 * white + 32) * a);
  box.minY = roundedInt(0 * a);
  box.maxX = roundedInt(float(b + (key == 11 ? 1 : 0) - 14 * white + 59) * a);
  // Keeps a rounded right edge one pixel inside the width.
  if (box.maxX >= g.width) box.maxX = g.width - 1;
  // Black keys end at 68 units, or 52 in tune mode; white keys take the full 109.
  box.maxY = roundedInt(float(white ? 109 : tuneMode ? 52 : 68) * a);
  return box;
}

Box Keyboard::ledBox(const Geometry& g, int key, bool tuneMode) {
  const float a = g.scale;
  const Box k = keyBox(g, key, tuneMode);
  Box led;
  if (isBlackKey(key)) {
    // A black key's light is inset 6 units and sits 14 up from the key's bottom, 5 high. For C# at
    // scale 1 that is 36..50 by 54..59, or 38..43 in tune mode.
    led.minX = k.minX + halfUp(6 * a);
    led.minY = k.maxY - halfUp(14 * a);
    led.maxX = led.minX + k.width() - halfUp(13 * a);
  } else {
    // A white key's light is inset 15 and is 30 narrower than the key. C at scale 1 gives 15..30
    // by 95..100, raised to 74..79 in tune mode.
    led.minX = k.minX + halfUp(15 * a);
    led.minY = k.maxY - (tuneMode ? halfUp(35 * a) : halfUp(14 * a));
    led.maxX = led.minX + k.width() - halfUp(30 * a);
  }
  led.maxY = led.minY + halfUp(5 * a);
  return led;
}

Box Keyboard::getKeyPosition(int key, bool tuneMode) { return keyBox(layoutGeometry(), key, tuneMode); }

Box Keyboard::getLedPosition(int key, bool tuneMode) { return ledBox(layoutGeometry(), key, tuneMode); }

void Keyboard::markKeyDirty(const Geometry& g, int key) {
  // Nothing is marked while the element has no area.
  if (g.width <= 0 || g.height <= 0) return;
  Box box = keyBox(g, key, tuneKeyboardParam->get());
  // Every coordinate, max corners included, is held to width - 1 and height - 1, so a white key's
  // maxY of 109 at scale 1 becomes 108.
  box.minX = std::min(box.minX, g.width - 1);
  box.maxX = std::min(box.maxX, g.width - 1);
  box.minY = std::min(box.minY, g.height - 1);
  box.maxY = std::min(box.maxY, g.height - 1);
  setDirty(box, UILayer::guessFromFlags);
}

int Keyboard::keyAt(int x, int y, bool tuneMode) {
  // hitOrder lists the black keys first, so where a black key lies over a white one the black key
  // wins; boxes are half-open.
  for (int key : hitOrder) {
    const Box b = getKeyPosition(key, tuneMode);
    if (b.minX <= x && x < b.maxX && b.minY <= y && y < b.maxY) return key;
  }
  return -1;
}

void Keyboard::toggleKey(int key) { toggleAllowInGesture(notes.allow[key]); }

void Keyboard::setKey(int key, bool value) { setAllowInGesture(notes.allow[key], value); }

void Keyboard::setKeyBend(int key, float cents) { setBendInGesture(notes.bend[key], cents); }

void Keyboard::wakeupKeyboard() {
  // When correction is already on, no gesture is opened; otherwise begin, set and end wrap the
  // change in one edit gesture.
  if (correctionParam->get()) return;
  correctionParam->beginParamEdit();
  correctionParam->setFromGUIBool(true);
  correctionParam->endParamEdit();
}

Click Keyboard::onMouseClick(int x, int y, MouseButton button, bool, MouseState state) {
  // The Allow values are copied before anything changes, so transposeNotes works from the pattern
  // as it was at the click.
  snapshotAllow(notes, keySnapshot);
  const bool tuneMode = tuneKeyboardParam->get();
  // Shift with left or right transposes wherever the pointer is, even over the empty strip: -1 for
  // left, +1 for right.
  if (state.shiftPressed && (button == MouseButton::Left || button == MouseButton::Right)) {
    wakeupKeyboard();
    transposeNotes(notes, keySnapshot, button == MouseButton::Left ? -1 : 1);
    return Click::startDrag;
  }
  const int key = keyAt(x, y, tuneMode);
  // Without Shift a miss is unhandled; every hit returns startDrag.
  if (key < 0) return Click::unhandled;
  wakeupKeyboard();
  // The right button toggles the eleven other keys and leaves the clicked one; any other button
  // toggles only the clicked key.
  if (button == MouseButton::Right) {
    for (int other = 0; other < kNotes; ++other) {
      if (other != key) toggleKey(other);
    }
  } else {
    toggleKey(key);
  }
  return Click::startDrag;
}

void Keyboard::onMouseMove(int x, int y, int, int, MouseState) {
  const int key = keyAt(x, y, tuneKeyboardParam->get());
  // Gaps and the empty strip return early, so the last key stays hovered; moving within the same
  // key does nothing.
  if (key < 0 || key == mouseOverKey) return;
  const Geometry g = layoutGeometry();
  // Both the old and the new key are repainted. The old hover ends before the new one begins, so
  // this code keeps at most one Allow parameter hovered.
  if (mouseOverKey >= 0) markKeyDirty(g, mouseOverKey);
  markKeyDirty(g, key);
  if (mouseOverKey >= 0) notes.allow[mouseOverKey]->endParamHover();
  notes.allow[key]->beginParamHover();
  mouseOverKey = key;
}

void Keyboard::onMouseExit() {
  if (mouseOverKey < 0) return;
  markKeyDirty(layoutGeometry(), mouseOverKey);
  notes.allow[mouseOverKey]->endParamHover();
  // -1 means no hovered key, so the next move onto any key begins a fresh hover.
  mouseOverKey = -1;
}

void Keyboard::onParameterChanged(Parameter* p) {
  // Tune mode changes every black key's height and every white light's place, and correction
  // changes every light's colours, so both repaint everything.
  if (p == tuneKeyboardParam || p == correctionParam) {
    setDirtyWhole(UILayer::guessFromFlags);
    return;
  }
  // noteOfAllow gives -1 for any other parameter. Only that key's box is marked, using snapshot
  // geometry since this call may come from any thread.
  const int key = notes.noteOfAllow(p);
  if (key >= 0) markKeyDirty(snapshotGeometry(), key);
}

void Keyboard::onBeginParameterHover(Parameter* p) {
  const int key = notes.noteOfAllow(p);
  if (key < 0) return;
  // The atomic carries the hover to onDrawPBR on the GUI pool; ending the hover of any Allow
  // parameter sets it back to -1.
  highlightedKey.store(key);
  markKeyDirty(snapshotGeometry(), key);
}

void Keyboard::onEndParameterHover(Parameter* p) {
  const int key = notes.noteOfAllow(p);
  if (key < 0) return;
  highlightedKey.store(-1);
  markKeyDirty(snapshotGeometry(), key);
}

void Keyboard::onAnimate(double dt, double) {
  // e is the fraction of the gap closed this frame: at dt = 1/60 it is 1 - exp(-1/3), about 0.28.
  const double e = 1.0 - std::exp(-20.0 * dt);
  for (int i = 0; i < kNotes; ++i) {
    const double target = notes.allow[i]->get() ? 1.0 : 0.0;
    const double next = double(keyAnimation[i]) * (1.0 - e) + target * e;
    // Steps of 0.001 or less are not applied, so a settled key stops repainting and its value
    // stays a few thousandths short of 0 or 1.
    if (std::abs(next - double(keyAnimation[i])) > 0.001) {
      keyAnimation[i] = float(next);
      // Any moving light repaints the whole element.
      setDirtyWhole(UILayer::guessFromFlags);
    }
  }
}

void Keyboard::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                         std::span<const Box> dirtyRects) {
  static constexpr RGBA litOn{170, 230, 230, 90}, unlitOn{224, 137, 144, 40};
  static constexpr RGBA litOff{200, 200, 200, 0}, unlitOff{100, 100, 100, 0};
  const bool tuneMode = tuneKeyboardParam->get();
  const bool correctionOn = correctionParam->get();
  const int highlighted = highlightedKey.load();
  const Geometry g = layoutGeometry();
  for (const Box& rect : dirtyRects) {
    // Each dirty rectangle is drawn through cropped views, so the key and light boxes below are
    // shifted by its corner.
    const ImageRef<RGBA> d = diffuse.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY);
    const ImageRef<L16> z = depth.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY);
    const ImageRef<RGBA> m = material.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY);
    auto drawKey = [&](int key) {
      const float a = keyAnimation[key];
      const bool black = isBlackKey(key);
      const Box k = keyBox(g, key, tuneMode).translated(-rect.minX, -rect.minY);
      const Box led = ledBox(g, key, tuneMode).translated(-rect.minX, -rect.minY);
      // White keys stay at 255; black keys are 45, or 70 when highlighted. A highlighted key of
      // either colour gets 30 in the fourth channel.
      const uint8_t grey = black ? (key == highlighted ? 70 : 45) : 255;
      const uint8_t emission = key == highlighted ? 30 : 0;
      aaFillRect(d, k.minX, k.minY, k.maxX, k.maxY, RGBA{grey, grey, grey, emission});
      // Light lowers the front depth by up to 20000: a fully lit white key goes from 20000 to 0, a
      // black key from 50000 to 30000.
      const int front = (black ? 50000 : 20000) - int(20000 * a);
      verticalSlope(z, k, L16{40000}, L16{uint16_t(front)});
      aaFillRect(m, k.minX, k.minY, k.maxX, k.maxY, RGBA{255, 255, 128, 255});
      // keyAnimation's 0..1 becomes n in 0..255 for mixLight; 0.5 gives 128.
      const int n = int(a * 255 + 0.5f);
      const RGBA light = correctionOn ? mixLight(n, litOn, unlitOn) : mixLight(n, litOff, unlitOff);
      aaFillRect(d, led.minX, led.minY, led.maxX, led.maxY, light);
      // The light's depth sits 2000 above the key's front value.
      aaFillRect(z, led.minX, led.minY, led.maxX, led.maxY, L16{uint16_t(front + 2000)});
    };
    // White keys go first and black keys second, so black keys cover the white pixels they
    // overlap.
    for (int key : {0, 2, 4, 5, 7, 9, 11}) drawKey(key);
    for (int key : {1, 3, 6, 8, 10}) drawKey(key);
  }
}

}  // namespace vokrin
