// zorbel.canvas: immediate-mode vector drawing on an RGBA image, in the manner of an HTML canvas.
//
// An affine transform, a fill style (a colour, a linear or an elliptical gradient), a path of
// lines, cubic Bezier curves, rectangles and arcs, and fill. A clip rectangle limits the pixels
// written, and only that: inside it a clipped drawing gives exactly the pixels of the same drawing
// unclipped, so widgets draw on their whole image clipped to each dirty rectangle in turn and get
// the pixels of a full redraw.
//
//     canvas.initialize(image);
//     canvas.fillStyle(RGBA{255, 0, 0, 255});
//     canvas.beginPath();
//     canvas.rect(10, 10, 40, 20);
//     canvas.fill();
//
// A path is always a set of closed polygons: moveTo, rect and fill close the current subpath
// with a straight line. fill consumes the path; filling again without new elements draws
// nothing. Path elements with a point that is not finite (after the transform) are skipped;
// finite points are clamped to +-Rasterizer::kMaxCoordinate pixels.
//
// Nothing is written outside the clip (at most the target's width and height), so views side by
// side in one image may be drawn on different threads. A canvas belongs to one thread at a time; once its
// buffers have grown to the target's size, drawing allocates nothing (gradients included, when
// the same drawing is repeated after initialize).
#pragma once

#include <cmath>
#include <cstdint>

#include "zorbel/canvas/colorblit.h"
#include "zorbel/canvas/ellipticalblit.h"
#include "zorbel/canvas/gradient.h"
#include "zorbel/canvas/linearblit.h"
#include "zorbel/canvas/rasterizer.h"
#include "zorbel/core/vec.h"
#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"

namespace zorbel {

// 1 and 3 are kinds no fill is defined for.
enum class GradientKind : int32_t { linear = 0, elliptical = 2 };

// A gradient handed out by a canvas (newOrReuseGradient and the create operations); the canvas
// owns it. Positions are in target pixels, already transformed.
class CanvasGradient {
 public:
  CanvasGradient() = default;
  CanvasGradient(const CanvasGradient&) = delete;
  CanvasGradient& operator=(const CanvasGradient&) = delete;

  // offset in [0, 1] (clamped); may allocate (the first stops)
  void addColorStop(float offset, RGBA color);

  GradientKind kind = GradientKind::linear;
  float x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;  // linear: start and end; elliptical: centre and first axis end
  float r2 = NAN;                                // elliptical: length of the second axis
  Gradient gradient;
};

struct CanvasState {
  float transform[6];  // (x, y) -> (m0 x + m1 y + m2, m3 x + m4 y + m5)
  WindingRule fillRule;
  CompositeOp compositeOp;
};

enum class FillKind : int32_t { color = 0, linear = 1, elliptical = 2 };

class Canvas {
 public:
  // An empty canvas: no target until initialize. may allocate
  Canvas();
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Draws into target from now on: opaque black fill, identity transform, NonZero,
  // sourceOver; the gradients of the previous drawing are handed out again, in the same order.
  // The clip is the whole target. may allocate (first use)
  void initialize(ImageRef<RGBA> target);
  // The same, writing only the pixels of [left, right) x [top, bottom) within the target; the
  // coordinates stay the target's. may allocate (first use)
  void initialize(ImageRef<RGBA> target, int left, int top, int right, int bottom);

  // Pushes a copy of the current state (transform, fill rule, composite operation); restore
  // returns to the state of the matching save. A restore without one is ignored. Neither
  // touches the path or the fill style. may allocate (save, until the stack has grown)
  void save();
  void restore();

  void translate(float tx, float ty);
  void scale(float sx, float sy);
  void rotate(float angle);
  void setFillRule(WindingRule rule);
  void setCompositeOp(CompositeOp op);

  void fillStyle(RGBA color);
  // A linear or elliptical gradient of this canvas; its stops may still change before fill.
  void fillStyle(CanvasGradient& gradient);

  // The next gradient object of this drawing pass, its stops cleared. may allocate
  CanvasGradient& newOrReuseGradient();
  // Centre (x0, y0), first axis to (x1, y1), second axis perpendicular to it with length r2,
  // all in canvas coordinates. A first axis of length 0 points along +y. may allocate
  CanvasGradient& createEllipticalGradient(float x0, float y0, float x1, float y1, float r2);
  // From (x0, y0) (table entry 0) to (x1, y1) (entry 256), in canvas coordinates. may allocate
  CanvasGradient& createLinearGradient(float x0, float y0, float x1, float y1);

  // Path building. may allocate (edge blocks, until they reach the working size)
  void beginPath();
  void moveTo(float x, float y);
  void lineTo(float x, float y);
  void bezierCurveTo(float cp1x, float cp1y, float cp2x, float cp2y, float x, float y);
  void rect(float x, float y, float width, float height);
  // The arc is joined to the pen by a straight line from the pen to its start point; sweeps of
  // 2 pi or more draw the full circle, others are reduced to within one turn in the direction
  // asked for.
  void arc(float x, float y, float radius, float startAngle, float endAngle, bool anticlockwise = false);

  // Closes the current subpath and fills the path with the fill style.
  void fill();
  void fillCircle(float x, float y, float radius);

  ImageRef<RGBA> target;
  int clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;  // within the target
  Rasterizer rasterizer;
  Blitter blitter;
  FillKind fillKind = FillKind::color;
  union {
    ColorBlit color;
    LinearBlit linear;
    EllipticalBlit elliptical;
  } blitData = {ColorBlit{0xFF000000u}};
  int32_t gradientsUsed = 0;
  Vec<CanvasGradient*> gradients;
  Vec<CanvasState> states;

 private:
  CanvasState& state() { return states.back(); }
  // The transformed point, clamped; false when it is not finite.
  bool transformPoint(float x, float y, float& outX, float& outY);
  void closeSubpath();
};

}  // namespace zorbel
