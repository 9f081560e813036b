/*
 * Implements a two-axis pad driving two float parameters, X left to right and Y bottom to top. A
 * press enables the optional section, opens one gesture per axis, and moves the handle to the
 * pointer (or to the defaults with Alt). Drags follow the pointer, or move finely with Shift,
 * until onStopDrag closes both gestures. valueFromPosition and handlePosition map pixels and
 * values over the same margined travel. Parameter changes only mark the pad dirty.
 */
#include "orvane/gui/xycontroller.h"

#include <algorithm>
#include <cmath>

#include "zorbel/core/sync.h"
#include "zorbel/graphics/draw.h"
#include "zorbel/gui/context.h"
#include "zorbel/pbrwidgets/knob.h"

namespace orvane {

using namespace zorbel;

void enableSectionIfDisabled(BoolParameter* enableParam) {
  if (enableParam == nullptr) return;
  bool on;
  {
    // The value is read under its mutex, and the lock is released before the edit begins.
    ScopedLock lock(enableParam->valueMutex);
    on = enableParam->get();
  }
  if (on) return;
  enableParam->beginParamEdit();
  enableParam->setFromGUIBool(true);
  enableParam->endParamEdit();
}

UIXYController::UIXYController(UIContext* context, FloatParameter* x, FloatParameter* y, BoolParameter* enable)
    : UIElement(context, flagRaw), paramX(x), paramY(y), enableParam(enable) {
  listenTo(paramX, this);
  listenTo(paramY, this);
  if (enableParam != nullptr) listenTo(enableParam, this);
}

UIXYController::~UIXYController() {
  paramX->removeListener(this);
  paramY->removeListener(this);
  if (enableParam != nullptr) enableParam->removeListener(this);
}

bool UIXYController::isEnabled() {
  if (enableParam == nullptr) return true;
  ScopedLock lock(enableParam->valueMutex);
  return enableParam->get();
}

bool UIXYController::valueFromPosition(int p, bool vertical, double& value) const {
  const Box box = position();
  // The last pixel index and a margin at each end are removed. Example: height 101 and margin 10
  // give travel 80; y 10 maps to 1, y 90 to 0, and positions outside clamp to the ends.
  const double travel = double(vertical ? box.height() : box.width()) - 1.0 - 2.0 * double(margin);
  // The negated test also rejects a NaN travel; `value` is then left untouched.
  if (!(travel > 0.0)) return false;
  const double t = (double(p) - double(margin)) / travel;
  value = std::clamp(vertical ? 1.0 - t : t, 0.0, 1.0);
  return true;
}

float UIXYController::handlePosition(double value, bool vertical) const {
  const Box box = position();
  const float travel = float(vertical ? box.height() : box.width()) - 1.0f - 2.0f * margin;
  // With no travel the handle sits at the margin.
  if (!(travel > 0.0f)) return margin;
  const float t = float(vertical ? 1.0 - value : value);
  return std::clamp(travel * t + margin, margin, margin + travel);
}

bool UIXYController::containsPoint(int x, int y, float) const {
  const Box box = position();
  // The far edges are inclusive: x equal to the width still counts.
  return x >= 0 && y >= 0 && x <= box.width() && y <= box.height();
}

void UIXYController::followPointer(int x, int y) {
  double value;
  if (!lockY && valueFromPosition(y, true, value)) paramY->setFromGUINormalized(value);
  if (!lockX && valueFromPosition(x, false, value)) paramX->setFromGUINormalized(value);
}

Click UIXYController::onMouseClick(int x, int y, MouseButton button, bool, MouseState state) {
  enableSectionIfDisabled(enableParam);
  lockX = lockY = false;
  // The right button locks X, or Y with Ctrl. The locked axis keeps its value and, while dragging,
  // gets a guide line through the handle.
  if (allowAxisLock && button == MouseButton::Right) (state.ctrlPressed ? lockY : lockX) = true;
  // A second button during the drag keeps the gestures it has.
  gestureX.begin(paramX);
  gestureY.begin(paramY);
  if (state.altPressed) {
    if (!lockY) paramY->setFromGUINormalized(paramY->getNormalizedDefault());
    if (!lockX) paramX->setFromGUINormalized(paramX->getNormalizedDefault());
  } else {
    followPointer(x, y);
  }
  return Click::startDrag;
}

void UIXYController::onMouseDrag(int x, int y, int dx, int dy, MouseState state) {
  mouseX = x;
  mouseY = y;
  // While Alt is held the values stay put; only the pointer position is recorded.
  if (state.altPressed) return;
  if (state.shiftPressed) {
    const Box box = position();
    if (box.width() <= 0 || box.height() <= 0) return;
    if (!lockY)
      paramY->setFromGUINormalized(std::clamp(paramY->getNormalized() - 0.1 * double(dy) / box.height(), 0.0, 1.0));
    if (!lockX)
      paramX->setFromGUINormalized(std::clamp(paramX->getNormalized() + 0.2 * double(dx) / box.width(), 0.0, 1.0));
    return;
  }
  followPointer(x, y);
}

void UIXYController::onStopDrag() {
  gestureX.end();
  gestureY.end();
}

void UIXYController::onMouseMove(int x, int y, int, int, MouseState) {
  mouseX = x;
  mouseY = y;
  setDirtyWhole(UILayer::guessFromFlags);
}

// Hover is announced on paramX only.
void UIXYController::onMouseEnter() { paramX->beginParamHover(); }

void UIXYController::onMouseExit() {
  paramX->endParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIXYController::onParameterChanged(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }

// The glow (when asked) at a fifth of `opacity` and the handle disc with its soft edge.
void UIXYController::drawHandle(ImageRef<RGBA> view, float hx, float hy, float opacity, bool glow) {
  if (glow) blendDisc(view, hx, hy, 0.0f, 5.0f * handleRadius, handleColor, 0.2f * opacity);
  blendDisc(view, hx, hy, handleRadius, handleRadius + 1.0f, handleColor, opacity);
}

void UIXYController::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) {
  const bool enabled = isEnabled();
  const Box box = position();
  const float W = float(box.width()), H = float(box.height());
  const float hx = handlePosition(paramX->getNormalized(), false), hy = handlePosition(paramY->getNormalized(), true);
  const bool dragged = context->dragged == this, hovered = context->mouseOver == this;
  for (const Box& r : dirtyRects) {
    const ImageRef<RGBA> view = rawMap.cropImageRef(r.minX, r.minY, r.maxX, r.maxY);
    const float ox = float(r.minX), oy = float(r.minY);
    if (allowAxisLock && dragged) {
      const float t = guideThickness * H, g = guideInset * H;
      if (lockX) aaFillRectFloat(view, hx - t / 2 - ox, g - oy, hx + t / 2 - ox, H - g - oy, guideColor, guideOpacity);
      if (lockY) aaFillRectFloat(view, g - ox, hy - t / 2 - oy, W - g - ox, hy + t / 2 - oy, guideColor, guideOpacity);
    }
    drawHandle(view, hx - ox, hy - oy, handleOpacity, enabled && showGlow);
    if (hovered && !dragged && containsPoint(mouseX, mouseY, 0.0f)) {
      double px = paramX->getNormalized(), py = paramY->getNormalized();
      // px and py start as the current values, so an axis without travel previews its current
      // value.
      valueFromPosition(mouseX, false, px);
      valueFromPosition(mouseY, true, py);
      drawHandle(view, handlePosition(px, false) - ox, handlePosition(py, true) - oy, 0.5f * handleOpacity, showGlow);
    }
    // An enabled pad always gets a faint white wash. A disabled one gets a stronger wash, but only
    // while hovered, and otherwise none.
    const float tint = enabled ? 0.005f : (hovered ? 0.02f : 0.0f);
    if (tint > 0.0f) aaFillRectFloat(view, 0.0f, 0.0f, float(view.w), float(view.h), RGBA{255, 255, 255, 255}, tint);
  }
}

}  // namespace orvane
