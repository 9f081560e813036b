/*
 * Implements a corner grip that resizes the editor by dragging. A click records the logical window
 * size and zeroes the summed motion. Each drag step adds its delta, snaps start size plus total to
 * a valid size, and requests it only when it differs. A refusal sets failureTimeLeft, which
 * onAnimate counts down while the drawing shows the warning colour.
 */
#include "orvane/gui/windowresizer.h"

#include <cmath>

#include "zorbel/gui/context.h"

namespace orvane {

using namespace zorbel;

UIWindowResizer::UIWindowResizer(UIContext* context) : UIElement(context, flagRaw | flagAnimated) {}

bool UIWindowResizer::contains(int x, int y) {
  // When the editor is not resizable there is no hit, so clicks fall through.
  if (!context->isUIResizable()) return false;
  const Box box = position();
  return x >= 0 && x < box.width() && y >= 0 && y < box.height();
}

Click UIWindowResizer::onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
  setDirtyWhole(UILayer::guessFromFlags);
  const UISize size = context->getUISizeInPixelsLogical();
  dragStartWidth = size.width;
  dragStartHeight = size.height;
  accumulatedDX = 0;
  accumulatedDY = 0;
  return Click::startDrag;
}

void UIWindowResizer::onBeginDrag() { setDirtyWhole(UILayer::guessFromFlags); }
void UIWindowResizer::onStopDrag() { setDirtyWhole(UILayer::guessFromFlags); }
void UIWindowResizer::onMouseEnter() { setDirtyWhole(UILayer::guessFromFlags); }
void UIWindowResizer::onMouseExit() { setDirtyWhole(UILayer::guessFromFlags); }

void UIWindowResizer::onMouseDrag(int x, int y, int dx, int dy, MouseState state) {
  accumulatedDX += dx;
  accumulatedDY += dy;
  // Summing from the start size keeps motion that snapping rejected. Small moves that snap back to
  // the same size still add up until the total reaches another valid size.
  int width = dragStartWidth + accumulatedDX;
  int height = dragStartHeight + accumulatedDY;
  context->getUINearestValidSize(&width, &height);
  if (UISize{width, height} == context->getUISizeInPixelsLogical()) return;
  if (!context->requestUIResize(width, height)) failureTimeLeft = failureDisplayTime;
}

void UIWindowResizer::onAnimate(double dt, double time) {
  if (failureTimeLeft <= 0) return;
  // Clamped at 0 and redrawn once more, so the grip returns to its state colour.
  failureTimeLeft = std::fmax(0.0f, failureTimeLeft - float(dt));
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIWindowResizer::onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) {
  RGBA fill = color;
  if (failureTimeLeft > 0)
    fill = colorCannotResize;
  else if (context->dragged == this)
    fill = colorDragged;
  else if (context->mouseOver == this)
    fill = colorHovered;
  const Box box = position();
  const float w = float(box.width()), h = float(box.height());
  for (const Box& rect : dirtyRects) {
    canvas.initialize(raw, rect.minX, rect.minY, rect.maxX, rect.maxY);
    canvas.fillStyle(fill);
    canvas.beginPath();
    // These are element coordinates with y down. Two four-sided bands and a corner triangle step
    // toward the bottom-right.
    canvas.moveTo(0, h);
    canvas.lineTo(w, 0);
    canvas.lineTo(w, h / 5);
    canvas.lineTo(w / 5, h);
    canvas.moveTo(2 * w / 5, h);
    canvas.lineTo(w, 2 * h / 5);
    canvas.lineTo(w, 3 * h / 5);
    canvas.lineTo(3 * w / 5, h);
    canvas.moveTo(4 * w / 5, h);
    canvas.lineTo(w, 4 * h / 5);
    canvas.lineTo(w, h);
    canvas.fill();
  }
}

}  // namespace orvane
