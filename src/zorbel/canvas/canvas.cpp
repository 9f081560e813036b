/*
 * Keeps a stack of drawing states (a six-float affine transform, fill rule and composite op),
 * transforms each path point to device space, and feeds it to the rasterizer as fixed-point edges
 * clipped to the rectangle set by initialize. fill picks a blit function from the fill kind and
 * winding rule and hands the rasterizer the target's pixels. Gradients are pooled objects owned by
 * the canvas: their ends are stored already transformed, fillStyle turns them into per-pixel table
 * steps, and initialize hands the same objects out again in order.
 */
#include "zorbel/canvas/canvas.h"

#include <algorithm>
#include <cmath>

#include "zorbel/core/log.h"
#include "zorbel/core/math.h"

namespace zorbel {

namespace {

// kTwoPiExact lets arc compare a float sweep with the true 2π in long double, so the sweep
// fillCircle passes (kTwoPi, 6.2831855, just above 2π) counts as a full turn.
constexpr float kTwoPi = 6.2831855f;
constexpr long double kTwoPiExact = 6.283185307179586476925286766559L;
constexpr float kQuarterTurn = 1.5707964f;

// Red goes in the low byte and alpha in the top byte, where the blitters read alpha as colour >>
// 24.
uint32_t pack(RGBA c) { return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24; }

}  // namespace

void CanvasGradient::addColorStop(float offset, RGBA color) { gradient.addStop(offset, pack(color)); }

Canvas::Canvas() {
  // Identity transform: x' = m[0]x + m[1]y + m[2], y' = m[3]x + m[4]y + m[5].
  states.append(CanvasState{{1, 0, 0, 0, 1, 0}, WindingRule::NonZero, CompositeOp::sourceOver});
}

Canvas::~Canvas() {
  for (CanvasGradient* g : gradients) destroyObject(g);
}

void Canvas::initialize(ImageRef<RGBA> newTarget) { initialize(newTarget, 0, 0, newTarget.w, newTarget.h); }

// Each far edge is clamped to at least its near edge, so the clip can be empty but never inverted:
// left 10 and right 5 give a zero-width clip at 10.
void Canvas::initialize(ImageRef<RGBA> newTarget, int left, int top, int right, int bottom) {
  target = newTarget;
  clipLeft = std::clamp(left, 0, target.w);
  clipTop = std::clamp(top, 0, target.h);
  clipRight = std::clamp(right, clipLeft, target.w);
  clipBottom = std::clamp(bottom, clipTop, target.h);
  // Resetting the count reuses the pooled gradients, so references handed out before now name
  // gradients that will be refilled.
  gradientsUsed = 0;
  fillStyle(RGBA{0, 0, 0, 255});
  states.clearKeepingCapacity();
  states.append(CanvasState{{1, 0, 0, 0, 1, 0}, WindingRule::NonZero, CompositeOp::sourceOver});
  // A path left from the previous target would be clipped to that target's size.
  beginPath();
}

void Canvas::save() {
  // Copied first so the appended value does not refer into the array being appended to.
  const CanvasState current = state();
  states.append(current);
}

void Canvas::restore() {
  // The base state is never popped; an unmatched restore does nothing.
  if (states.length > 1) states.length--;
}

// The transform is post-multiplied, so the offset is in current user units: after scale(2, 2),
// translate(5, 0) moves 10 device pixels.
void Canvas::translate(float tx, float ty) {
  float* m = state().transform;
  m[2] += m[0] * tx + m[1] * ty;
  m[5] += m[3] * tx + m[4] * ty;
}

void Canvas::scale(float sx, float sy) {
  float* m = state().transform;
  m[0] *= sx;
  m[1] *= sy;
  m[3] *= sx;
  m[4] *= sy;
}

void Canvas::rotate(float angle) {
  float* m = state().transform;
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  // Rotation is post-multiplied as well, turning user space under the existing transform.
  const float m0 = m[0] * c + m[1] * s, m1 = m[1] * c - m[0] * s;
  const float m3 = m[3] * c + m[4] * s, m4 = m[4] * c - m[3] * s;
  m[0] = m0;
  m[1] = m1;
  m[3] = m3;
  m[4] = m4;
}

void Canvas::setFillRule(WindingRule rule) { state().fillRule = rule; }
void Canvas::setCompositeOp(CompositeOp op) { state().compositeOp = op; }

void Canvas::fillStyle(RGBA c) {
  fillKind = FillKind::color;
  blitData.color = ColorBlit{pack(c)};
}

void Canvas::fillStyle(CanvasGradient& g) {
  const float dx = g.x1 - g.x0;
  const float dy = g.y1 - g.y0;
  const float length = float(Gradient::kLutLength);
  // Linear steps are the axis over its squared length times the table length, so moving from the
  // first end to the second advances exactly kLutLength entries.
  if (g.kind == GradientKind::linear) {
    // Coinciding ends: every pixel maps to entry 0.
    const float q = std::max(dx * dx + dy * dy, 0.1f);
    blitData.linear = LinearBlit{&g.gradient, g.x0, g.y0, dx * length / q, dy * length / q};
    fillKind = FillKind::linear;
  } else if (g.kind == GradientKind::elliptical) {
    // The second pair of steps runs along the perpendicular (dy, -dx) divided by axis length times
    // r2, so a point r2 away across the axis also reaches kLutLength.
    const float h = std::max(dx * dx + dy * dy, 1.0f);
    // A second axis of length 0 would make the steps across it infinite.
    const float w = std::max(std::sqrt(h) * g.r2, 1e-6f);
    blitData.elliptical =
        EllipticalBlit{&g.gradient, g.x0, g.y0, dx * length / h, dy * length / h, dy * length / w, -dx * length / w};
    fillKind = FillKind::elliptical;
  } else {
    debugLogf("Canvas.fillStyle: no fill for gradient kind %d", int(g.kind));
  }
}

CanvasGradient& Canvas::newOrReuseGradient() {
  CanvasGradient* g;
  // Gradients are handed out again in creation order; only when the pool runs out is a new one
  // made and kept.
  if (size_t(gradientsUsed) < gradients.length) {
    g = gradients[size_t(gradientsUsed)];
    g->gradient.reset();
  } else {
    g = createObject<CanvasGradient>();
    gradients.append(g);
  }
  ++gradientsUsed;
  return *g;
}

CanvasGradient& Canvas::createEllipticalGradient(float x0, float y0, float x1, float y1, float r2) {
  const float* m = state().transform;
  auto apply = [m](float x, float y, float& ox, float& oy) {
    ox = m[0] * x + m[1] * y + m[2];
    oy = m[3] * x + m[4] * y + m[5];
  };
  float ax = x1 - x0, ay = y1 - y0;
  float axisLength = std::sqrt(ax * ax + ay * ay);
  if (axisLength == 0.0f) {  // no direction to be perpendicular to: take +y
    ax = 0.0f;
    ay = 1.0f;
    axisLength = 1.0f;
  }
  const float ux = -ay / axisLength, uy = ax / axisLength;
  CanvasGradient& g = newOrReuseGradient();
  g.kind = GradientKind::elliptical;
  apply(x0, y0, g.x0, g.y0);
  apply(x1, y1, g.x1, g.y1);
  float sx, sy;
  apply(x0 + r2 * ux, y0 + r2 * uy, sx, sy);
  // r2 is measured in user space along the perpendicular and then converted to a device length, so
  // with scale(2, 2) an r2 of 10 becomes 20.
  g.r2 = std::sqrt((sx - g.x0) * (sx - g.x0) + (sy - g.y0) * (sy - g.y0));
  return g;
}

CanvasGradient& Canvas::createLinearGradient(float x0, float y0, float x1, float y1) {
  const float* m = state().transform;
  CanvasGradient& g = newOrReuseGradient();
  g.kind = GradientKind::linear;
  g.x0 = m[0] * x0 + m[1] * y0 + m[2];
  g.y0 = m[3] * x0 + m[4] * y0 + m[5];
  g.x1 = m[0] * x1 + m[1] * y1 + m[2];
  g.y1 = m[3] * x1 + m[4] * y1 + m[5];
  // NAN marks that a linear gradient has no second radius.
  g.r2 = NAN;
  return g;
}

bool Canvas::transformPoint(float x, float y, float& outX, float& outY) {
  const float* m = state().transform;
  const float tx = m[0] * x + m[1] * y + m[2];
  const float ty = m[3] * x + m[4] * y + m[5];
  // A point with a non-finite transform is rejected, and its whole path call is dropped.
  if (!std::isfinite(tx) || !std::isfinite(ty)) return false;
  outX = clampCoordinate(tx);
  outY = clampCoordinate(ty);
  return true;
}

void Canvas::beginPath() { rasterizer.initialise(clipLeft, clipTop, clipRight, clipBottom); }

void Canvas::closeSubpath() {
  Rasterizer& r = rasterizer;
  // The start point is kept only in fixed point, 256 per pixel, so the float pen is rebuilt from
  // it.
  if (r.penX != r.startX || r.penY != r.startY) {
    r.intLineTo(r.startX, r.startY);
    r.penFX = float(r.startX) / 256.0f;
    r.penFY = float(r.startY) / 256.0f;
  }
}

void Canvas::moveTo(float x, float y) {
  float tx, ty;
  if (!transformPoint(x, y, tx, ty)) return;
  // Closing before moving keeps every subpath an enclosed area; a rejected moveTo leaves the
  // previous subpath open.
  closeSubpath();
  Rasterizer& r = rasterizer;
  r.startX = r.penX = toFixed(tx);
  r.startY = r.penY = toFixed(ty);
  r.penFX = tx;
  r.penFY = ty;
}

void Canvas::lineTo(float x, float y) {
  float tx, ty;
  if (!transformPoint(x, y, tx, ty)) return;
  rasterizer.intLineTo(toFixed(tx), toFixed(ty));
  // The float pen is updated alongside the fixed one, as moveTo and closeSubpath do.
  rasterizer.penFX = tx;
  rasterizer.penFY = ty;
}

void Canvas::bezierCurveTo(float cp1x, float cp1y, float cp2x, float cp2y, float x, float y) {
  float ax, ay, bx, by, cx, cy;
  // All three points must transform, or the curve is dropped and the pen stays where it was.
  if (!transformPoint(cp1x, cp1y, ax, ay) || !transformPoint(cp2x, cp2y, bx, by) || !transformPoint(x, y, cx, cy))
    return;
  rasterizer.cubicTo(ax, ay, bx, by, cx, cy);
}

void Canvas::rect(float x, float y, float width, float height) {
  moveTo(x, y);
  lineTo(x + width, y);
  lineTo(x + width, y + height);
  lineTo(x, y + height);
  lineTo(x, y);
}

void Canvas::arc(float x, float y, float radius, float startAngle, float endAngle, bool anticlockwise) {
  if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(radius) && std::isfinite(startAngle) &&
        std::isfinite(endAngle)))
    return;
  float sweep = endAngle - startAngle;
  if (!anticlockwise) {
    if (static_cast<long double>(sweep) >= kTwoPiExact) {
      sweep = kTwoPi;
    } else {
      sweep = normalizePhase(sweep);
      // A clockwise sweep is brought into [0, 2π), an anticlockwise one into (-2π, 0].
      if (sweep < 0.0f) sweep += kTwoPi;
    }
  } else {
    if (static_cast<long double>(sweep) <= -kTwoPiExact) {
      sweep = -kTwoPi;
    } else {
      sweep = normalizePhase(sweep);
      if (sweep > 0.0f) sweep -= kTwoPi;
    }
  }
  float cosA = std::cos(startAngle);
  float sinA = std::sin(startAngle);
  // A straight edge joins the current pen to the arc's start; fillCircle's moveTo puts the pen
  // there already.
  lineTo(x + radius * cosA, y + radius * sinA);
  // A sweep too small to change a float angle draws nothing beyond that edge.
  if (startAngle + sweep == startAngle || sweep == 0.0f) return;

  // At most a quarter turn per cubic piece.
  const int pieces = std::max(1, int(std::ceil((std::fabs(sweep) - 0.01f) / kQuarterTurn)));
  const float piece = sweep / float(pieces);
  // Handle length 4/3 · tan(piece / 4) · radius, with the control points placed along the tangents
  // at both ends of each piece.
  const float k = (4.0f / 3.0f) * std::tan(piece / 4.0f) * radius;
  const float cosStep = std::cos(piece);
  const float sinStep = std::sin(piece);
  for (int i = 0; i < pieces; ++i) {
    const float cosB = cosA * cosStep - sinA * sinStep;
    const float sinB = sinA * cosStep + cosA * sinStep;
    const float ax = x + radius * cosA, ay = y + radius * sinA;
    const float bx = x + radius * cosB, by = y + radius * sinB;
    bezierCurveTo(ax - k * sinA, ay + k * cosA, bx + k * sinB, by - k * cosB, bx, by);
    cosA = cosB;
    sinA = sinB;
  }
}

void Canvas::fill() {
  closeSubpath();
  const bool evenOdd = state().fillRule == WindingRule::EvenOdd;
  Blitter::DoBlit doBlit;
  switch (fillKind) {
    case FillKind::linear: doBlit = evenOdd ? doBlit_LinearBlit_EvenOdd : doBlit_LinearBlit_NonZero; break;
    case FillKind::elliptical:
      doBlit = evenOdd ? doBlit_EllipticalBlit_EvenOdd : doBlit_EllipticalBlit_NonZero;
      break;
    default: doBlit = evenOdd ? doBlit_ColorBlit_EvenOdd : doBlit_ColorBlit_NonZero; break;
  }
  blitter = Blitter{&blitData, doBlit};
  CompositeOp op = state().compositeOp;
  // Any composite op outside 1 to 4 is drawn as sourceOver.
  if (int32_t(op) < 1 || int32_t(op) > 4) op = CompositeOp::sourceOver;
  rasterizer.rasterize(reinterpret_cast<uint8_t*>(target.pixels), target.pitch, target.h, blitter, op);
}

void Canvas::fillCircle(float x, float y, float radius) {
  // A new path is begun, discarding any edges added earlier.
  beginPath();
  moveTo(x + radius, y);
  arc(x, y, radius, 0.0f, kTwoPi, false);
  fill();
}

}  // namespace zorbel
