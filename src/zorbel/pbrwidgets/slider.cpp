/*
 * Draws and drives a vertical fader bound to one float or integer parameter. Drag events turn
 * vertical pointer movement into a new normalized value, which is sent through
 * setNormalizedFromGUI. Parameter changes, hover and drag transitions only mark the element dirty;
 * onDrawBufferedPBR later rebuilds the buffers from the current normalized value and
 * draggedAnimation. onAnimate eases draggedAnimation so the handle shrinks smoothly while dragged.
 * Between onBeginDrag and onStopDrag the parameter stays in an edit, and dragRemainder and the
 * crosspoints carry state from one drag event to the next.
 */
#include "zorbel/pbrwidgets/slider.h"

#include <algorithm>
#include <cmath>

#include "zorbel/core/check.h"
#include "zorbel/graphics/draw.h"
#include "zorbel/gui/context.h"
#include "zorbel/pbrwidgets/gesture.h"

namespace zorbel {

namespace {

// Writes `value` to every pixel of `box` inside the image.
template <class T>
void fillClipped(ImageRef<T> image, Box box, T value) {
  const Box b = box.intersection(Box{0, 0, image.w, image.h});
  if (b.empty()) return;
  // Box maxima are exclusive, so a box of minX 8 and maxX 12 writes columns 8 to 11.
  for (int y = b.minY; y < b.maxY; ++y) std::fill(image.row(y) + b.minX, image.row(y) + b.maxX, value);
}

// Callers add 0.5 to round a non-negative value: 8.0 + 0.5 gives 8 and 4.6 + 0.5 gives 5.
int truncToInt(double v) { return int(std::trunc(v)); }

}  // namespace

UISlider::UISlider(UIContext* context, Parameter* p)
    : UIBufferedElementPBR(context, flagPBR | flagAnimated), parameter(p) {
  ZB_CHECK(p != nullptr && (p->isFloat() || p->isInteger()));
  listenTo(parameter, this);
  // crossPointLow and crossPointHigh have no initialiser, so this gives them values before the
  // first drag reads them.
  clearCrosspoints();
  setCursorWhenDragged(MouseCursor::DraggingSlider);
  setCursorWhenMouseOver(MouseCursor::OverControl);
}

// Undoes the listenTo in the constructor, so the parameter must still be alive here.
UISlider::~UISlider() { parameter->removeListener(this); }

bool UISlider::isDragged() const { return context->dragged == this; }

Click UISlider::onMouseClick(int, int, MouseButton, bool isDoubleClick, MouseState state) {
  // The default is applied before the drag starts, and the click starts a drag in every case.
  if (state.altPressed || isDoubleClick) setDefaultFromGUI(parameter);
  return Click::startDrag;
}

void UISlider::onBeginDrag() {
  parameter->beginParamEdit();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UISlider::onStopDrag() {
  parameter->endParamEdit();
  setDirtyWhole(UILayer::guessFromFlags);
  dragRemainder = 0.0f;
  // Resetting the remainder and crosspoints keeps one drag's leftovers from moving the next.
  clearCrosspoints();
}

void UISlider::onMouseDrag(int, int y, int, int dy, MouseState state) {
  const int height = position().height();
  // A zero height would divide by zero in the step below.
  if (height <= 0) return;
  // Example: height 200, dy 20, sensivity 1 and a fine factor of 1 give old minus 0.1; moving down
  // lowers the value.
  const double old = parameter->getNormalized() + double(dragRemainder);
  double candidate = state.altPressed ? parameter->getNormalizedDefault()
                                      : old - (double(dy) / double(height)) * dragFineFactor(state) * double(sensivity);
  if (!followDragWithinLimits(old, candidate, float(y), crossPointLow, crossPointHigh)) return;
  // An unchanged value is not sent, so the parameter sees no set call.
  if (candidate == old) return;
  setNormalizedFromGUI(parameter, candidate);
  // What the integer steps did not take is kept for the next event.
  if (parameter->isInteger()) dragRemainder = float(candidate - parameter->getNormalized());
}

void UISlider::onMouseEnter() {
  parameter->beginParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UISlider::onMouseExit() {
  parameter->endParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UISlider::onAnimate(double dt, double) {
  const double target = isDragged() ? 1.0 : 0.0;
  // Example: dt of 1/60 gives r of about 0.607, so a drag moves draggedAnimation from 0 to about
  // 0.393 in one frame.
  const double r = std::exp(-30.0 * dt);
  const double next = double(draggedAnimation) * r + target * (1.0 - r);
  if (std::fabs(next - double(draggedAnimation)) > 0.001) {
    draggedAnimation = float(next);
    setDirtyWhole(UILayer::guessFromFlags);
  }
}

void UISlider::onParameterChanged(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }

void UISlider::clearCrosspoints() { clearDragCrosspoints(crossPointLow, crossPointHigh); }

void UISlider::onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                                 ImageRef<L8> diffuseOpacity, ImageRef<L8> depthOpacity, ImageRef<L8> materialOpacity) {
  const int w = diffuse.w, h = diffuse.h;
  if (w <= 0 || h <= 0) return;
  const double v = parameter->getNormalized();
  const double a = draggedAnimation;
  constexpr L8 opaque{255};

  // The trail body.
  const int tw = truncToInt(double(w) * double(trailWidth) + 0.5);
  const int x0 = truncToInt(double(w - tw) / 2.0 + 0.5);
  const int restHeight = truncToInt(double(h) * double(handleHeightRatio) + 0.5);
  // Example with w 20, h 100 and the default ratios: tw 4, x0 8, restHeight 25 and margin 11, so
  // the body covers rows 11 to 88.
  const int margin = std::max(0, truncToInt(double(restHeight - tw) * 0.5 + 0.5));
  const Box body{x0, margin, x0 + tw, h - margin};
  fillClipped(depth, body, L16{trailDepth});
  fillClipped(diffuseOpacity, body, opaque);
  fillClipped(depthOpacity, body, opaque);

  // The handle shrinks while dragged.
  const int hh = truncToInt((1.0 - 0.12 * a) * double(h) * double(handleHeightRatio) + 0.5);
  const int hw = truncToInt((1.0 - 0.06 * a) * double(handleWidthRatio) * double(w) + 0.5);
  const int travel = h - hh;
  const double halfHandle = double(hh) / 2.0;

  // Unlit and lit trail, rows clipped to the buffers.
  fillClipped(diffuse, Box{x0, truncToInt(halfHandle - 1.5), x0 + tw, truncToInt(double(travel) + halfHandle + 2.5)},
              unlitTrailDiffuse);
  // With h 100 and the handle at rest (hh 25, travel 75), u of 1 gives row 11 and u of 0 gives row
  // 90, matching the unlit span; v of 0.5 gives row 50.
  auto rowOf = [&](double u) { return truncToInt(halfHandle + double(travel + 4) * (1.0 - u) - 1.5); };
  const int baseRow = rowOf(double(trailBase)), valueRow = rowOf(v);
  // The alternate colour applies only below trailBase and only when hasAlternateTrail is set.
  RGBA lit = v < double(trailBase) && hasAlternateTrail ? litTrailDiffuseAlt : litTrailDiffuse;
  // While dragged the lit alpha grows by half, capped at 255: the default 130 becomes 195.
  if (isDragged()) lit.a = uint8_t(std::min(255, 3 * int(lit.a) / 2));
  // Drawn after the unlit fill so the lit part overwrites it.
  fillClipped(diffuse, Box{x0, std::min(baseRow, valueRow), x0 + tw, std::max(baseRow, valueRow)}, lit);

  // The handle.
  if (hw <= 0 || hh <= 0) return;
  const int left = truncToInt(double(w - hw) / 2.0 + 0.5);
  // Example: travel 75 and v 0.5 give top 38, so the handle covers rows 38 to 62.
  const int top = truncToInt(double(travel) * (1.0 - v) + 0.5);
  const Box handle{left, top, left + hw, top + hh};
  // Hover brightening is skipped during a drag; 50 is added to the alpha, capped at 255.
  const bool hovered = context->mouseOver == this && !isDragged();
  const RGBA handleColour{handleDiffuse.r, handleDiffuse.g, handleDiffuse.b,
                          uint8_t(std::min(255, int(handleDiffuse.a) + (hovered ? 50 : 0)))};
  fillClipped(diffuse, handle, handleColour);

  const int mid = (2 * top + hh) / 2;
  // mid, x and y are the half and quarter rows of the handle: top 38 and hh 25 give 50, 44 and 57.
  const int x = (4 * top + hh + 2) / 4, y = (4 * top + 3 * hh + 2) / 4;
  auto band = [&](int from, int to, uint16_t topValue, uint16_t bottomValue) {
    // Empty or inverted ranges are skipped, which happens with very short handles.
    if (to > from) verticalSlope(depth, Box{left, from, left + hw, to}, L16{topValue}, L16{bottomValue});
  };
  switch (handleStyle) {
    case 0:  // two grip ridges
      band(top, x, 15000, 65535);
      band(x, mid, 65535, 51400);
      band(mid, y, 51400, 65535);
      band(y, top + hh, 65535, 15000);
      break;
    case 1:  // one ridge
      band(top, mid, 20000, 50000);
      band(mid, top + hh, 50000, 20000);
      break;
    case 2:  // one groove
      band(top, mid, 50000, 20000);
      band(mid, top + hh, 20000, 50000);
      break;
    case 3:
      fillClipped(depth, handle, L16{50000});
      break;
    default:
      break;  // the cleared depth stays
  }
  // The material and all opacity maps are written only under the handle; the trail leaves them as
  // cleared.
  fillClipped(material, handle, handleMaterial);
  fillClipped(diffuseOpacity, handle, opaque);
  fillClipped(depthOpacity, handle, opaque);
  fillClipped(materialOpacity, handle, opaque);
}

}  // namespace zorbel
