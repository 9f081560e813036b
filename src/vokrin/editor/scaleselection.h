// vokrin.editor.scaleselection: UIScaleSelectionControl, which loads a whole scale into the
// twelve Allow parameters in two clicks. Closed, it is a treble-clef button at the left edge of
// the keyboard area; a click on the clef opens a dark panel with twelve note buttons laid out
// like an octave, "Major", "Minor" and a close cross. Once both a root and a scale are chosen
// every Allow parameter is written (one gesture each, from the root upwards), and again on every
// later choice. The cross, or any click outside (the loss of the focus), closes the panel and
// forgets the choices. It never reads the Allow parameters.
//
// Geometry: 262 x 119 design units, `sizeFactor` = height / 119; boxes are rounded half away
// from zero and never end past width - 1. Closed, only the clef square takes the mouse.
//
// Threads: everything, loadScale's parameter writes included: [window thread]; drawing:
// [GUI pool] while nothing else touches the control.
#pragma once

#include <cmath>
#include <span>
#include <string_view>

#include "vokrin/editor/notes.h"
#include "zorbel/canvas/canvas.h"
#include "zorbel/client/params.h"
#include "zorbel/graphics/font.h"
#include "zorbel/gui/element.h"

namespace vokrin {

class UIScaleSelectionControl : public zorbel::UIElement {
  ZB_UI_TYPE("vokrin.editor.scaleselection", UIScaleSelectionControl)

  static constexpr bool majorScale[kNotes] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
  static constexpr bool minorScale[kNotes] = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};
  static constexpr int keyOffset[kNotes] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
  static constexpr uint32_t whiteKeyMask = 0xAB5;
  static constexpr std::string_view noteNames[kNotes] = {"C", "C#", "D", "D#", "E", "F",
                                                         "F#", "G", "G#", "A", "A#", "B"};
  static constexpr std::string_view majorLabel = "Major";
  static constexpr std::string_view minorLabel = "Minor";

  // Raw layer, z-order 1. `font` (the editor's main font) is not owned; Allow parameters of
  // another kind are a programming error that ends the process. may allocate
  UIScaleSelectionControl(zorbel::UIContext* context, zorbel::Font* font,
                          std::span<zorbel::Parameter* const, kNotes> allowParams);

  void reflow() override;
  // Always handled; never a drag.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onMouseMove(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onFocusExit() override;
  // Open: the whole element; closed: the clef square only; nothing before the first reflow.
  bool contains(int x, int y) override;
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> raw, std::span<const zorbel::Box> dirtyRects) override;

  void setOpened(bool value);
  // n in 0..11 or -1; choosing the selected one again deselects it.
  void setSelectedNote(int n);
  // 0 major, 1 minor, or -1.
  void setSelectedScale(int k);
  // Writes the chosen scale into the twelve Allow parameters, from the root upwards, each in its
  // own gesture; nothing unless both a root and a scale are chosen.
  void loadScale();

  // The close cross and the clef square for the current size.
  zorbel::Box closeBox() const;
  zorbel::Box clefBox() const;

  bool opened = false;
  int hoveredNote = -1;
  int selectedNote = -1;
  int selectedScale = -1;
  int hoveredScale = -1;
  bool closeHovered = false;
  zorbel::Canvas canvas;
  zorbel::Font* font;  // not owned
  zorbel::Box noteBoxes[kNotes] = {};
  zorbel::Box majorBox = {};
  zorbel::Box minorBox = {};
  zorbel::BoolParameter* allowParams[kNotes];  // not owned
  float sizeFactor = NAN;
  int width = 0;
  int height = 0;

 private:
  // round(v), halves away from zero.
  int scaled(float v) const { return int(std::roundf(v * sizeFactor)); }
  // Choosing the selected value again deselects it (false); another value selects it (true:
  // apply the scale); -1 over -1 does nothing. Marks the control dirty on a change.
  bool choose(int& selection, int n);
  void markDirty() { setDirtyWhole(zorbel::UILayer::guessFromFlags); }
};

}  // namespace vokrin
