/*
 * Draws a slider for a float parameter straight into the raw map and edits it with the mouse,
 * vertically or horizontally. pointOf and valueAt convert between the normalized value and element
 * coordinates, over a track inset at both ends by the highlighted handle size, so the two must
 * stay inverse. A click either jumps to the pointed value or, near the handle, only begins the
 * gesture; onMouseDrag then moves the value relatively and onStopDrag ends the gesture. Hover and
 * drag feed an eased highlight that enlarges the handle.
 */
#include "orvane/gui/rawslider.h"

#include <algorithm>

#include "orvane/gui/xycontroller.h"
#include "zorbel/core/sync.h"
#include "zorbel/gui/context.h"
#include "zorbel/pbrwidgets/gesture.h"

namespace orvane {

using namespace zorbel;

UIRawSlider::UIRawSlider(UIContext* context, FloatParameter* p, BoolParameter* enable)
    : UIElement(context, flagRaw | flagAnimated), param(p), enableParam(enable) {
  listenTo(param, this);
  if (enableParam != nullptr) listenTo(enableParam, this);
}

UIRawSlider::~UIRawSlider() {
  param->removeListener(this);
  if (enableParam != nullptr) enableParam->removeListener(this);
}

float UIRawSlider::crossSize() const { return float(vertical ? position().width() : position().height()); }

float UIRawSlider::endInset() const {
  // A rectangular handle's inset is scaled by its aspect; other shapes use the size alone.
  return crossSize() * handleSizeHighlighted * (handleShape == 1 ? handleAspect : 1.0f);
}

UIRawSlider::Point UIRawSlider::pointOf(double value) const {
  const Box box = position();
  const float W = float(box.width()), H = float(box.height()), m = endInset();
  const float travel = (vertical ? H : W) - 2.0f * m;
  const float v = travel > 0.0f ? float(value) : 0.0f;
  // Vertical sliders put 0 at the bottom. Example: horizontal, m = 10, W = 200: value 0.25 maps to
  // x = 10 + 0.25 × 180 = 55.
  return vertical ? Point{W / 2, H - m - v * travel} : Point{m + v * travel, H / 2};
}

bool UIRawSlider::valueAt(int x, int y, double& value) const {
  const Box box = position();
  const double m = endInset();
  const double travel = double(vertical ? box.height() : box.width()) - 2.0 * m;
  // Written as !(travel > 0) so a NaN travel also fails; value is then left unset.
  if (!(travel > 0.0)) return false;
  // Inverse of pointOf: x = 55 in that example gives (55 − 10) / 180 = 0.25; points past the ends
  // clamp to 0 or 1.
  value = vertical ? std::clamp(1.0 - (double(y) - m) / travel, 0.0, 1.0) : std::clamp((double(x) - m) / travel, 0.0, 1.0);
  return true;
}

Click UIRawSlider::onMouseClick(int x, int y, MouseButton, bool isDoubleClick, MouseState state) {
  mouseX = x;
  mouseY = y;
  enableSectionIfDisabled(enableParam);
  // Begun before any write so every change from this click belongs to one gesture.
  gesture.begin(param);  // a second button during the drag keeps the gesture it has
  if (state.altPressed || isDoubleClick) {
    storeDefaultFromGUI(param);
    return Click::startDrag;
  }
  double under;
  if (!valueAt(x, y, under)) return Click::startDrag;
  const Point p = pointOf(param->getNormalized()), q = pointOf(under);
  // A click within grabDistance × cross size of the handle keeps the value, so the drag starts
  // from where it is instead of jumping.
  if (std::hypot(p.x - q.x, p.y - q.y) < crossSize() * grabDistance) return Click::startDrag;
  param->setFromGUINormalized(under);
  return Click::startDrag;
}

void UIRawSlider::onMouseDrag(int x, int y, int dx, int dy, MouseState state) {
  mouseX = x;
  mouseY = y;
  const Box box = position();
  const float m = endInset();
  if ((vertical ? float(box.height()) : float(box.width())) - 2.0f * m <= 0.0f) return;
  // Relative movement: horizontal dx is negated so moving right raises the value. Example: width
  // 200 and dx = 20 give ratio −0.1, which adds 0.1 × fine factor × sensitivity.
  const double ratio = vertical ? double(dy) / box.height() : -double(dx) / box.width();
  const float p = vertical ? float(y) : float(box.width() - x);
  const double current = param->getNormalized();
  double value = state.altPressed ? param->getNormalizedDefault()
                                  : current - ratio * dragFineFactor(state) * double(sensitivity);
  // When this returns false the value is left as it is.
  if (!followDragWithinLimits(current, value, p, crossPointLow, crossPointHigh)) return;
  if (value != current) param->setFromGUINormalized(value);
}

void UIRawSlider::onStopDrag() { gesture.end(); }

void UIRawSlider::onMouseMove(int x, int y, int, int, MouseState) {
  mouseX = x;
  mouseY = y;
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIRawSlider::onMouseEnter() {
  param->beginParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIRawSlider::onMouseExit() {
  mouseX = mouseY = 1000;
  setDirtyWhole(UILayer::guessFromFlags);
  param->endParamHover();
}

void UIRawSlider::onAnimate(double dt, double) {
  const float target = context->mouseOver == this || context->dragged == this ? 1.0f : 0.0f;
  const float a = float(1.0 - std::exp(-double(animationSpeed) * dt));
  // Eases highlight toward 1 while hovered or dragged and toward 0 otherwise; steps of 0.001 or
  // less stop the redraws.
  const float next = highlight * (1.0f - a) + target * a;
  if (std::fabs(next - highlight) > 0.001f) {
    highlight = next;
    setDirtyWhole(UILayer::guessFromFlags);
  }
}

void UIRawSlider::onParameterChanged(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }
void UIRawSlider::onBeginParameterEdit(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }
void UIRawSlider::onEndParameterEdit(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }

// A closed four-point bar from `from` to `to`, `thickness` across the track.
void UIRawSlider::fillBar(Point from, Point to, float thickness, RGBA color) {
  // The offset is across the track only: along x for vertical sliders, along y for horizontal
  // ones.
  const float nx = vertical ? thickness / 2 : 0.0f, ny = vertical ? 0.0f : thickness / 2;
  canvas.fillStyle(color);
  canvas.beginPath();
  canvas.moveTo(from.x - nx, from.y - ny);
  canvas.lineTo(from.x + nx, from.y + ny);
  canvas.lineTo(to.x + nx, to.y + ny);
  canvas.lineTo(to.x - nx, to.y - ny);
  canvas.fill();
}

void UIRawSlider::drawHandle(Canvas& c, float x, float y, float size, float aspect, RGBA color, bool outlineOnly) {
  if (handleShape == 0) {
    c.fillStyle(color);
    c.beginPath();
    c.fillCircle(x, y, size);
    return;
  }
  // Shapes other than 0 (circle) and 1 (rectangle) draw nothing.
  if (handleShape != 1) return;
  const float halfWidth = vertical ? size : size * aspect, halfHeight = vertical ? size * aspect : size;
  c.fillStyle(color);
  c.beginPath();
  c.rect(x - halfWidth, y - halfHeight, 2 * halfWidth, 2 * halfHeight);
  c.fill();
  if (outlineOnly) return;
  // The centre band's height is handleLineSize times the handle's, coloured by drag state.
  const float lineHalf = halfHeight * handleLineSize;
  c.fillStyle(context->dragged == this ? handleLineColorDragged : handleLineColor);
  c.beginPath();
  c.rect(x - halfWidth, y - lineHalf, 2 * halfWidth, 2 * lineHalf);
  c.fill();
}

void UIRawSlider::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) {
  bool disabled = false;
  if (enableParam != nullptr) {
    // The enable value is read while holding the parameter's valueMutex.
    ScopedLock lock(enableParam->valueMutex);
    disabled = !enableParam->get();
  }
  const bool dragged = context->dragged == this, hovered = context->mouseOver == this;
  // Colour priority: disabled, then dragged, then hovered, then normal.
  const RGBA state = disabled ? valueColorDisabled : dragged ? valueColorDragged : hovered ? valueColorHovered : valueColor;
  const float C = crossSize();
  const Point a = pointOf(0.0), b = pointOf(1.0), p = pointOf(param->getNormalized()), o = pointOf(origin);
  double under = 0;
  const bool preview = hovered && !dragged && valueAt(mouseX, mouseY, under);
  const Point q = pointOf(under);
  for (const Box& r : dirtyRects) {
    canvas.initialize(rawMap, r.minX, r.minY, r.maxX, r.maxY);
    fillBar(a, b, C * trackThickness, trackColor);
    // The value bar runs from origin, not from 0, so it can extend to either side of it.
    fillBar(o, p, C * trackThickness, state);
    // The outline preview appears only where a click would jump, matching the grab test in
    // onMouseClick.
    if (preview && std::hypot(q.x - p.x, q.y - p.y) >= C * grabDistance)
      drawHandle(canvas, q.x, q.y, C * handleSize, handleAspect, previewColor, true);
    // Handle size grows from handleSize toward handleSizeHighlighted with highlight.
    drawHandle(canvas, p.x, p.y, C * (handleSize + (handleSizeHighlighted - handleSize) * highlight), handleAspect,
               state, false);
  }
}

}  // namespace orvane
