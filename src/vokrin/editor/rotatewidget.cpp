/*
 * The note-rotation button. A click snapshots the Allow values and passes them to transposeNotes
 * with +1, or -1 when mirrored. Drawing turns and stretches the curved-arrow icon into each dirty
 * rectangle.
 */
#include "vokrin/editor/rotatewidget.h"

#include "vokrin/editor/flatdraw.h"
#include "vokrin/editor/icons.h"

namespace vokrin {

using namespace zorbel;

UIRotateWidget::UIRotateWidget(UIContext* context, std::span<Parameter* const, kNotes> allowParams,
                               std::span<Parameter* const, kNotes> bendParams)
    : UIElement(context, flagRaw), notes(NoteParameters::from(allowParams, bendParams)) {}

Click UIRotateWidget::onMouseClick(int, int, MouseButton, bool, MouseState) {
  rotateKeys(mirrored ? -1 : 1);
  return Click::handled;
}

void UIRotateWidget::rotateKeys(int shift) {
  bool allowSnapshot[kNotes];
  // Allow is snapshotted here because transposeNotes writes notes in order; it copies the bends
  // itself.
  snapshotAllow(notes, allowSnapshot);
  transposeNotes(notes, allowSnapshot, shift);
}

void UIRotateWidget::onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) {
  const Box box = position();
  const float w = float(box.width()), h = float(box.height());
  const RGBA fill = isHoveredForColors(this) ? colorHovered : color;
  for (const Box& rect : dirtyRects) {
    startCanvasOnRect(canvas, raw, rect);
    canvas.translate(w, 0);
    canvas.rotate(1.5707964f);
    // The frame's X (400 units) runs down the widget, its Y (266.6 units) across it.
    canvas.scale(h / curvedArrowIcon.frameWidth, w / curvedArrowIcon.frameHeight);
    // The mirror is applied in design units before the path, so it flips the arrow along the
    // frame's X, which runs down the widget.
    if (mirrored) {
      canvas.translate(curvedArrowIcon.frameWidth, 0);
      canvas.scale(-1, 1);
    }
    canvas.fillStyle(fill);
    canvas.beginPath();
    addIconPath(canvas, curvedArrowIcon);
    canvas.fill();
  }
}

}  // namespace vokrin
