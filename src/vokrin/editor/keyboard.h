// vokrin.editor.keyboard: Keyboard, the editor's one-octave piano keyboard. Its twelve lit keys,
// C to B, show and toggle the notes' Allow parameters (the notes pitch correction may snap to);
// a light on each key shows the note's state, coloured while "Correction" is on and grey while
// it is off, and any click on a key turns correction on first. A right click toggles every
// other key; Shift with the left or right button moves the whole pattern of allowed notes and
// bends down or up a semitone (24 gestures). The keys are drawn on the PBR layer as colour,
// depth and material, so the compositor lights them with the panel.
//
// Geometry: 343 x 109 design units scaled by `scale` = width / 343, each coordinate rounded half
// away from zero; in tune mode ("Tune Keyboard" on) the black keys are shorter and the white
// keys' lights higher, since the editor moves the keyboard 28 units down and the bend knobs take
// the row above it. Black keys are hit first; the strip right of B (from x 322) is no key's.
//
// Threads: input, animation, layout and the fields: [window thread]; drawing: [GUI pool]; the
// listener calls: [any thread] (host automation arrives on the audio thread): they only set the
// highlighted key and mark boxes dirty, with the geometry taken from the position snapshot.
// Parameter values are read with single loads, without the parameters' mutexes.
#pragma once

#include <atomic>
#include <span>

#include "vokrin/editor/notes.h"
#include "zorbel/client/params.h"
#include "zorbel/gui/element.h"

namespace vokrin {

class Keyboard : public zorbel::UIElement, public zorbel::IParameterListener {
  ZB_UI_TYPE("vokrin.editor.keyboard", Keyboard)

  static constexpr int designWidth = 343;
  static constexpr int designHeight = 109;
  // White-key column and nudge (design units) of each key, C to B.
  static constexpr int keyOffset[kNotes] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
  static constexpr int pixelOffset[kNotes] = {0, -2, 0, 2, 0, 0, -2, 0, 0, 0, 2, 0};
  static constexpr uint32_t blackKeyMask = 0x54A;
  static constexpr int hitOrder[kNotes] = {1, 3, 6, 8, 10, 0, 2, 4, 5, 7, 9, 11};
  static bool isBlackKey(int key) { return (blackKeyMask >> key) & 1; }

  // PBR layer, animated; listens to "Tune Keyboard", "Correction" and the twelve Allow
  // parameters (not the bends). may allocate
  Keyboard(zorbel::UIContext* context, std::span<zorbel::Parameter* const, kNotes> allowParams,
           std::span<zorbel::Parameter* const, kNotes> bendParams, zorbel::Parameter* tuneKeyboard,
           zorbel::Parameter* correction);
  ~Keyboard() override;

  void reflow() override;
  // A key: 1 (a drag, so that the release stays here); the empty strip without Shift: 2.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  // Hovers the Allow parameter of the key under the mouse; gaps and the strip keep the last key.
  void onMouseMove(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onMouseExit() override;
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;
  // Each key's light follows its Allow value with a time constant of 1/20 s.
  void onAnimate(double dt, double time) override;

  // Each in its own edit gesture; the bend is clamped to its range.
  virtual void toggleKey(int key);
  virtual void setKey(int key, bool value);
  virtual void setKeyBend(int key, float cents);
  // Element coordinates of the key and of its light, for the current layout.
  virtual zorbel::Box getKeyPosition(int key, bool tuneMode);
  virtual zorbel::Box getLedPosition(int key, bool tuneMode);
  // Turns "Correction" on (in a gesture) when it is off.
  virtual void wakeupKeyboard();

  void onParameterChanged(zorbel::Parameter* p) override;
  void onBeginParameterEdit(zorbel::Parameter*) override {}
  void onEndParameterEdit(zorbel::Parameter*) override {}
  void onBeginParameterHover(zorbel::Parameter* p) override;
  void onEndParameterHover(zorbel::Parameter* p) override;

  // The key under (x, y) in hit order, or -1.
  int keyAt(int x, int y, bool tuneMode);

  int layoutWidth = designWidth;
  int layoutHeight = designHeight;
  float scale = 1.0f;
  bool keySnapshot[kNotes] = {};
  float keyAnimation[kNotes] = {};
  int mouseOverKey = -1;
  std::atomic<int> highlightedKey{-1};
  NoteParameters notes;
  zorbel::BoolParameter* tuneKeyboardParam;  // not owned
  zorbel::BoolParameter* correctionParam;    // not owned

 private:
  struct Geometry {
    int width, height;
    float scale;
  };
  static zorbel::Box keyBox(const Geometry& g, int key, bool tuneMode);
  static zorbel::Box ledBox(const Geometry& g, int key, bool tuneMode);
  Geometry layoutGeometry() const { return Geometry{layoutWidth, layoutHeight, scale}; }
  // From the position snapshot: the same numbers reflow computes. [any thread]
  Geometry snapshotGeometry() const;
  // Marks the key's box, each corner limited to width - 1 and height - 1, unless the element
  // is empty.
  void markKeyDirty(const Geometry& g, int key);
};

}  // namespace vokrin
