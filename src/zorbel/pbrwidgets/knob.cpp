/*
 * Implements the rotary knob. Mouse input turns vertical drags into normalized parameter changes,
 * onAnimate eases draggedAnimation towards the drag state, and onDrawPBR paints the trail and then
 * the body into the diffuse, depth and material maps. Every drawing step works from geometry(),
 * which is recomputed from the element's position on each call, and from the style fields as they
 * stand at that moment. Each dirty rectangle gets cropped views, and the knob centre is shifted by
 * the rectangle's corner so that shapes land in the view's own coordinates. blendDisc is the
 * shared coverage-weighted disc fill used for the body and the LEDs.
 */
#include "zorbel/pbrwidgets/knob.h"

#include <algorithm>
#include <cmath>

#include "zorbel/core/check.h"
#include "zorbel/graphics/draw.h"
#include "zorbel/gui/context.h"
#include "zorbel/pbrwidgets/gesture.h"

namespace zorbel {

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// The view of one dirty rectangle and the offset that turns element coordinates into its own.
template <class T>
ImageRef<T> cropTo(ImageRef<T> image, const Box& r) {
  return image.cropImageRef(r.minX, r.minY, r.maxX, r.maxY);
}

uint8_t mixChannel(uint8_t lit, uint8_t unlit, float a) { return uint8_t(float(lit) * a + float(unlit) * (1.0f - a)); }

}  // namespace

void blendDisc(ImageRef<RGBA> image, float cx, float cy, float inner, float outer, RGBA colour, float opacity) {
  // Written as !(x > 0) so that NaN fails too: a zero, negative or NaN radius, a non-finite
  // centre, and on the next line a zero, negative or NaN opacity, all return before any pixel is
  // touched.
  if (!(outer > 0.0f) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(outer)) return;
  if (!(opacity > 0.0f)) return;
  opacity = std::min(opacity, 1.0f);
  // Coverage at full strength: opacity 1 gives 255, and opacity 0.5 gives trunc(128.0) = 128.
  const auto full = uint32_t(255.0f * opacity + 0.5f);
  // A non-finite inner radius counts as 0, so the whole disc fades from the centre towards the
  // edge.
  inner = std::clamp(std::isfinite(inner) ? inner : 0.0f, 0.0f, outer);
  const float inner2 = inner * inner, outer2 = outer * outer;
  // Rows and columns are the integer coordinates within outer of the centre, clamped to the image:
  // cx = 2.5 with outer = 3 gives columns ceil(-0.5) = 0 through floor(5.5) = 5.
  const int rowStart = std::max(0, int(std::ceil(cy - outer))),
            rowLast = std::min(image.h - 1, int(std::floor(cy + outer)));
  const int colStart = std::max(0, int(std::ceil(cx - outer))),
            colLast = std::min(image.w - 1, int(std::floor(cx + outer)));
  for (int y = rowStart; y <= rowLast; ++y) {
    RGBA* row = image.row(y);
    const float dy = float(y) - cy;
    for (int x = colStart; x <= colLast; ++x) {
      const float dx = float(x) - cx;
      const float d2 = dx * dx + dy * dy;
      if (!(d2 < outer2)) continue;
      // Inner 9, outer 10, and a pixel 9.5 away (d2 = 90.25) give (1 - 9.25 / 19) x 255 + 0.5,
      // about 131, at opacity 1. The divisor is never 0 here, because reaching this branch needs
      // inner2 <= d2 < outer2.
      const uint32_t coverage =
          d2 < inner2 ? full : uint32_t((1.0f - (d2 - inner2) / (outer2 - inner2)) * 255.0f * opacity + 0.5f);
      // Zero coverage, which occurs near the outer edge or at low opacity, leaves the pixel as it
      // is.
      if (coverage != 0) row[x] = blendPixel(row[x], colour, coverage);
    }
  }
}

// The destructor dereferences the parameter to unregister, so the parameter must still exist when
// the knob is destroyed. clearCrosspoints gives the two crosspoint fields, which have no
// initialiser, their first values.
UIKnob::UIKnob(UIContext* context, Parameter* p) : UIElement(context, flagPBR | flagAnimated), parameter(p) {
  ZB_CHECK(p != nullptr && (p->isFloat() || p->isInteger()));
  listenTo(parameter, this);
  clearCrosspoints();
  setCursorWhenDragged(MouseCursor::DraggingKnob);
  setCursorWhenMouseOver(MouseCursor::OverControl);
}

UIKnob::~UIKnob() { parameter->removeListener(this); }

// Example: a 100 x 60 box gives side 60, left 20 and top 0; centre (99 / 2, 59 / 2) = (49.5,
// 29.5), the midpoint of pixels 20..79 and 0..59; radius 0.75 x 30 = 22.5.
UIKnob::Geometry UIKnob::geometry() const {
  const Box p = position();
  const int w = p.width(), h = p.height();
  const int side = std::max(0, std::min(w, h));
  const int left = w > h ? (w - h) / 2 : 0, top = w > h ? 0 : (h - w) / 2;
  Geometry g;
  g.centerX = float(2 * left + side - 1) / 2.0f;
  g.centerY = float(2 * top + side - 1) / 2.0f;
  g.side = float(side);
  g.radius = knobRadius * g.side / 2.0f;
  return g;
}

bool UIKnob::isOnBody(int x, int y) const {
  const Geometry g = geometry();
  const float dx = g.centerX - float(x), dy = g.centerY - float(y);
  return std::sqrt(dx * dx + dy * dy) < g.side / 2.0f;
}

bool UIKnob::isDragged() const { return context->dragged == this; }

// Alt-click or a double click sets the default first, so the drag then starts from the default
// value.
Click UIKnob::onMouseClick(int x, int y, MouseButton, bool isDoubleClick, MouseState state) {
  if (!isOnBody(x, y)) return Click::unhandled;
  if (state.altPressed || isDoubleClick) setDefaultFromGUI(parameter);
  normalizedValueWhileDragging = float(parameter->getNormalized());
  displacementInHeight = 0.0;
  return Click::startDrag;
}

void UIKnob::onMouseMove(int x, int y, int, int, MouseState) {
  mouseOverBody = isOnBody(x, y);
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIKnob::onBeginDrag() {
  parameter->beginParamEdit();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIKnob::onStopDrag() {
  parameter->endParamEdit();
  clearCrosspoints();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIKnob::onMouseDrag(int x, int y, int, int dy, MouseState state) {
  const int height = position().height();
  // A zero height would divide by zero on the next line.
  if (height <= 0) return;
  displacementInHeight += double(dy) / double(height);
  const double old = normalizedValueWhileDragging;
  double candidate = state.altPressed ? parameter->getNormalizedDefault()
                                      : old - double(sensivity) * displacementInHeight * dragFineFactor(state);
  // A refused candidate changes nothing and the displacement keeps growing.
  if (!followDragWithinLimits(old, candidate, float(y), crossPointLow, crossPointHigh)) return;
  const double value = roundParamValue(candidate, state);
  // A value is stored, and the displacement reset, only when it changes. A subclass that snaps
  // small steps back to the old value thus lets the displacement build until it reaches the next
  // snapped value.
  if (float(value) != normalizedValueWhileDragging) {
    setNormalizedFromGUI(parameter, value);
    normalizedValueWhileDragging = float(value);
    displacementInHeight = 0.0;
  }
}

void UIKnob::onMouseEnter() { parameter->beginParamHover(); }

void UIKnob::onMouseExit() {
  parameter->endParamHover();
  mouseOverBody = false;
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIKnob::onAnimate(double dt, double) {
  const double target = isDragged() ? 1.0 : 0.0;
  // An exponential approach that does not depend on frame rate: time constant 40 and dt = 1/60 s
  // give r of about 0.513, so the first step from 0 reaches about 0.487.
  const double r = std::exp(-double(animationTimeConstant) * dt);
  const double next = double(draggedAnimation) * r + target * (1.0 - r);
  if (std::fabs(next - double(draggedAnimation)) > 0.001) {
    draggedAnimation = float(next);
    setDirtyWhole(UILayer::guessFromFlags);
  }
}

double UIKnob::roundParamValue(double normalized, MouseState) { return normalized; }

void UIKnob::onParameterChanged(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }

// The defaults -3π/4 and 3π/4 become 3π/4 and 9π/4: a 270° sweep from lower left through the top
// to lower right.
float UIKnob::getMinAngle() { return trailMinAngle + 3.0f * pi / 2.0f; }
float UIKnob::getMaxAngle() { return trailMaxAngle + 3.0f * pi / 2.0f; }
float UIKnob::getBaseAngle() { return trailBaseAngle + 3.0f * pi / 2.0f; }

// With the default angles, v = 0.5 gives 3π/2, pointing straight up.
float UIKnob::getValueAngle() {
  const float v = float(parameter->getNormalized());
  return getMinAngle() * (1.0f - v) + getMaxAngle() * v;
}

void UIKnob::clearCrosspoints() { clearDragCrosspoints(crossPointLow, crossPointHigh); }

void UIKnob::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                       std::span<const Box> dirtyRects) {
  if (hasTrail) drawTrail(diffuse, depth, material, dirtyRects);
  drawKnob(diffuse, depth, material, dirtyRects);
}

void UIKnob::drawTrail(ImageRef<RGBA> diffuse, ImageRef<L16>, ImageRef<RGBA>, std::span<const Box> dirtyRects) {
  const Geometry g = geometry();
  const float r1 = trailRadiusMin * g.side / 2.0f, r2 = trailRadiusMax * g.side / 2.0f;
  const float cx = g.centerX + trailOffsetX * g.radius, cy = g.centerY + trailOffsetY * g.radius;
  const float minAngle = getMinAngle(), baseAngle = getBaseAngle(), maxAngle = getMaxAngle();
  const float valueAngle = getValueAngle();
  // The lit sector always runs from the smaller angle to the larger: value to base below the base,
  // base to value above it.
  const bool belowBase = baseAngle > valueAngle;
  RGBA lit = belowBase && hasAlternateTrail ? litTrailDiffuseAlt : litTrailDiffuse;
  // Dragging doubles the lit alpha up to a cap: the default 192 gives 384, stored as 255.
  if (isDragged()) lit.a = uint8_t(std::min(255, 2 * int(lit.a)));
  for (const Box& r : dirtyRects) {
    const ImageRef<RGBA> view = cropTo(diffuse, r);
    // Only the centre depends on the rectangle; the sector lists are the same for each one.
    const float x = cx - float(r.minX), y = cy - float(r.minY);
    const RingSector<RGBA> below[3] = {{minAngle, valueAngle, unlitTrailDiffuse},
                                       {valueAngle, baseAngle, lit},
                                       {baseAngle, maxAngle, unlitTrailDiffuse}};
    const RingSector<RGBA> above[3] = {{minAngle, baseAngle, unlitTrailDiffuse},
                                       {baseAngle, valueAngle, lit},
                                       {valueAngle, maxAngle, unlitTrailDiffuse}};
    aaFillSectors(view, x, y, r1, r2, std::span<const RingSector<RGBA>>(belowBase ? below : above));
  }
}

void UIKnob::drawKnob(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                      std::span<const Box> dirtyRects) {
  const Geometry g = geometry();
  const float radius = g.radius;
  // A zero-size element or a non-finite radius draws no body; the trail has already been drawn by
  // onDrawPBR.
  if (!(radius > 0.0f) || !std::isfinite(radius)) return;
  const float a = draggedAnimation;
  const bool dragged = isDragged();
  // Dragged wins over hovered, and hover counts only over the body disc; the chosen level becomes
  // the body's diffuse alpha.
  const uint8_t e = dragged ? emissiveDragged : (mouseOverBody ? emissiveHovered : emissive);
  // Sunken depth follows the animation: 65535 at rest, 45000 when fully dragged; a = 0.5 gives
  // 32767.5 + 22500 + 0.5, truncated to 55268.
  const auto sunk = uint16_t(std::trunc((1.0f - a) * 65535.0f + a * 45000.0f + 0.5f));
  // Inner radii stay within [0, R]: below 0, squared, they would paint an inner disc of their own.
  auto inner = [radius](float r) { return std::clamp(r, 0.0f, radius); };
  const float dimpleRadius = 3.0f * radius / 5.0f;
  // Without LEDs the parameter is not read here.
  const float valueAngle = numLEDs > 0 ? getValueAngle() : 0.0f;
  // The LED ring shrinks while dragged: with the defaults, 0.8 x R at rest and 0.7 x R when fully
  // dragged.
  const float ledDistance = (1.0f - a) * LEDDistanceFromCenter + a * LEDDistanceFromCenterDragged;
  const RGBA ledColour{
      mixChannel(LEDDiffuseLit.r, LEDDiffuseUnlit.r, a), mixChannel(LEDDiffuseLit.g, LEDDiffuseUnlit.g, a),
      mixChannel(LEDDiffuseLit.b, LEDDiffuseUnlit.b, a), mixChannel(LEDDiffuseLit.a, LEDDiffuseUnlit.a, a)};

  for (const Box& r : dirtyRects) {
    const ImageRef<RGBA> diffuseView = cropTo(diffuse, r), materialView = cropTo(material, r);
    const ImageRef<L16> depthView = cropTo(depth, r);
    const float cx = g.centerX - float(r.minX), cy = g.centerY - float(r.minY);

    switch (style) {
      case 0: {
        // Style 0 puts a full-height body with a soft rim from the dimple radius out to R, then
        // presses the dimple into it.
        aaSoftDisc<1.0f>(depthView, cx, cy, inner(dimpleRadius), radius, L16{65535}, 1.0f);
        // The central dimple: blended towards 38400, fully at the centre.
        const float dimple2 = dimpleRadius * dimpleRadius;
        const int rowStart = std::max(0, int(std::ceil(cy - dimpleRadius)));
        const int rowLast = std::min(depthView.h - 1, int(std::floor(cy + dimpleRadius)));
        const int colStart = std::max(0, int(std::ceil(cx - dimpleRadius)));
        const int colLast = std::min(depthView.w - 1, int(std::floor(cx + dimpleRadius)));
        for (int y = rowStart; y <= rowLast; ++y) {
          L16* row = depthView.row(y);
          for (int x = colStart; x <= colLast; ++x) {
            const float dx = float(x) - cx, dy = float(y) - cy;
            const float d2 = dx * dx + dy * dy;
            if (!(d2 < dimple2)) continue;
            // The weight falls from 65535 at the centre to 0 at the dimple edge: halfway out in
            // radius (d2 = dimple2 / 4) it is 0.75 x 65535, about 49151.
            const auto v = uint32_t((1.0f - d2 / dimple2) * 65535.0f + 0.5f);
            row[x] = blendPixel(row[x], L16{38400}, v);
          }
        }
        break;
      }
      case 1:
        // Styles 1 to 3 differ only in where the soft rim starts: 5 pixels inside R, at the
        // centre, or 2 pixels out with the 1.2 profile.
        aaSoftDisc<1.0f>(depthView, cx, cy, inner(radius - 5.0f), radius, L16{sunk}, 1.0f);
        break;
      case 2:
        aaSoftDisc<1.0f>(depthView, cx, cy, 0.0f, radius, L16{sunk}, 1.0f);
        break;
      case 3:
        aaSoftDisc<1.2f>(depthView, cx, cy, inner(2.0f), radius, L16{sunk}, 1.0f);
        break;
      default:
        break;  // the depth map stays as it is
    }

    // The body's diffuse colour carries the emissive level as alpha, with a one-pixel soft edge
    // between R - 1 and R.
    blendDisc(diffuseView, cx, cy, radius - 1.0f, radius, RGBA{knobDiffuse.r, knobDiffuse.g, knobDiffuse.b, e});
    blendDisc(materialView, cx, cy, radius - 5.0f, radius, knobMaterial);

    for (int i = 0; i < numLEDs; ++i) {
      // LEDs are evenly spaced: seven of them step by 2π/7.
      const float phi = 2.0f * pi * float(i) / float(numLEDs);
      // Since sin(θ + π/2) = cos θ and -cos(θ + π/2) = sin θ, LED 0 sits exactly at the value
      // angle in the 0-right, clockwise convention.
      const float theta = valueAngle + pi / 2.0f + phi;
      const float lx = cx + std::sin(theta) * radius * ledDistance;
      const float ly = cy - std::cos(theta) * radius * ledDistance;
      // t is 1 at phi = 0 (the LED at the value angle), 0 at π/2 and 3π/2, and -1 opposite at π.
      // LED size is therefore LEDRadiusMax at the value, LEDRadiusMin a quarter turn away and 2 x
      // Min - Max opposite, floored at 0.
      const float t = 2.0f * std::fabs(phi - pi) / pi - 1.0f;
      const float rho = std::max(0.0f, (1.0f - t) * LEDRadiusMin + t * LEDRadiusMax) * radius;
      if (!(rho > 0.0f)) continue;
      aaSoftDisc<1.0f>(depthView, lx, ly, 0.0f, rho, L16{LEDDepth}, 1.0f);
      blendDisc(diffuseView, lx, ly, 0.0f, rho, ledColour);
      // The material is full inside 0.714 x rho and fades out to the LED's edge.
      blendDisc(materialView, lx, ly, 0.714f * rho, rho, LEDMaterial);
    }
  }
}

}  // namespace zorbel
