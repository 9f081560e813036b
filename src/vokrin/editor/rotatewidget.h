// vokrin.editor.rotatewidget: UIRotateWidget, the curved-arrow button beside the correction
// wheel that moves the whole pattern of allowed notes and note bends by one semitone: up
// (clockwise on the wheel), or down when `mirrored`. One click makes 24 edit gestures, one per
// Allow and Bend parameter, each reported to the host at once.
//
// The arrow (icons.h, curvedArrowIcon) is drawn on the raw layer: its 400 x 266.6 design frame
// is turned a quarter clockwise and stretched over the widget, so that design point (X, Y) lands
// at (W - Y W / 266.6, X H / 400), with X replaced by 400 - X when mirrored.
//
// Threads: input and the fields: [window thread]; drawing: [GUI pool]. Not a parameter listener.
#pragma once

#include <span>

#include "vokrin/editor/notes.h"
#include "zorbel/canvas/canvas.h"
#include "zorbel/graphics/color.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace vokrin {

class UIRotateWidget : public zorbel::UIElement {
  ZB_UI_TYPE("vokrin.editor.rotatewidget", UIRotateWidget)

  // Raw layer. The parameters are "Allow C" ... "Allow B" and "Bend C" ... "Bend B" (not owned).
  UIRotateWidget(zorbel::UIContext* context, std::span<zorbel::Parameter* const, kNotes> allowParams,
                 std::span<zorbel::Parameter* const, kNotes> bendParams);

  // rotateKeys(-1) when mirrored, else rotateKeys(+1), whatever the button; handled. A double
  // click is a second click.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onMouseEnter() override { setDirtyWhole(zorbel::UILayer::guessFromFlags); }
  void onMouseExit() override { setDirtyWhole(zorbel::UILayer::guessFromFlags); }
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> raw, std::span<const zorbel::Box> dirtyRects) override;

  // Snapshots the twelve Allow and Bend values, then sets every note from the note `shift`
  // semitones below it (notes.h, transposeNotes).
  void rotateKeys(int shift);

  // Style (script names).
  zorbel::RGBA color{90, 90, 90, 200};
  zorbel::RGBA colorHovered{255, 255, 255, 255};
  bool mirrored = false;

  NoteParameters notes;
  zorbel::Canvas canvas;

  ZB_SCRIPT_PROPERTIES(UIElement, ZB_SCRIPT_PROPERTY(color), ZB_SCRIPT_PROPERTY(colorHovered),
                       ZB_SCRIPT_PROPERTY(mirrored))
};

}  // namespace vokrin
