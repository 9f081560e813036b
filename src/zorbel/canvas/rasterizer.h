// zorbel.canvas.rasterizer: the scanline coverage rasterizer behind Canvas.fill.
//
// Path points arrive in 24.8 fixed point (pixel * 256), in the coordinates of the whole target;
// the clip only limits which pixels are written. A clipped fill therefore writes, inside the
// clip, exactly the pixels the unclipped fill writes there, so a drawing repainted one dirty
// rectangle at a time equals the drawing done at once. To that end nothing about an edge depends
// on the clip: its slope and steps come from the whole segment, an edge starting above the clip
// enters it at the x its own steps give at the clip's top row, and the parts of a row left of the
// clip's first 4-pixel group are summed into a carry (exact: the sums are integers) that starts
// the row's running sum. Edges wholly left of that group go straight to per-row cover deltas,
// edges wholly right of the clip's last group and the rows above and below it are dropped.
//
// Sweeping a row adds each active edge's signed area into one int32 delta per pixel column, in
// units of 1/32768 of a pixel (a pixel fully inside a downward edge's right side gets +32768),
// and marks the 4-pixel groups it touched in a bit mask. A blitter then turns the running sum of
// the deltas into coverage and paints, consuming (zeroing) the deltas as it reads them.
//
// Edges live in blocks of 100 that are kept from path to path; the row buffers only grow. Once
// they have reached the size of the largest target, filling a path allocates nothing.
//
// One rasterizer belongs to one drawing thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorbel/core/vec.h"

namespace zorbel {

enum class WindingRule : int32_t { NonZero = 0, EvenOdd = 1 };
enum class CompositeOp : int32_t { sourceOver = 0, add = 1, subtract = 2, lighten = 3, darken = 4 };

// Paints row y of the target over the groups from pixel x0 to x1 (both multiples of 4): keeps a
// running sum of the deltas that starts at carry (the sum of everything left of x0), reads and
// zeroes every delta of the groups it visits, and skips runs of groups whose mask bit is clear
// and that hold no deltas (their coverage is the running sum so far). Only the pixels from
// xStart (the clip's left side, x0 <= xStart < x0 + 4) to xLimit (its right side) are read or
// written: the first and last groups may reach past the clip, and the pixels there belong to
// another dirty rectangle, a neighbouring view or to no allocation at all.
struct Blitter {
  using DoBlit = void (*)(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                          int xStart, int xLimit, int32_t carry, int y);
  void* userData = nullptr;
  DoBlit doBlit = nullptr;
};

// An edge within the clip's rows, in the sweep's own units.
struct RasterEdge {
  uint64_t x;     // current x as pixel * 2^40, two's complement: bits 40 and up the column, 32-39 the sub-pixel
  int64_t dxdy;   // change of x per 1/256 row
  int64_t slope;  // +-(y1 - y0) * 2^30 / max(|x1 - x0|, 1); the sign is the winding direction
  int32_t y;      // current y, 24.8
  int32_t yEnd;   // bottom, 24.8
  RasterEdge* next;
};

class Rasterizer {
 public:
  static constexpr int kEdgesPerBlock = 100;

  Rasterizer() = default;
  ~Rasterizer();
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;

  // Starts an empty path clipped to the pixel rectangle [left, right) x [top, bottom) (left and
  // top >= 0); start and pens go to (0, 0). may allocate (the buffers grow to right and bottom)
  void initialise(int left, int top, int right, int bottom);

  // Adds the segment from the pen to (x, y), both 24.8; the pen moves there. The float pen is
  // the caller's to keep in step. may allocate (a new edge block)
  void intLineTo(int32_t x, int32_t y);

  // Adds a cubic Bezier curve from the float pen through (x1, y1) and (x2, y2) to (x3, y3), in
  // pixels, flattened until the control points lie together less than 0.707 pixel from the chord
  // (at most 16 halvings deep). A curve with a point that is not finite adds nothing and moves no
  // pen; finite points are clamped to +-kMaxCoordinate. A curve whose control points both equal
  // its end point is the straight segment to it. may allocate
  void cubicTo(float x1, float y1, float x2, float y2, float x3, float y3);

  // Sweeps the stored edges into the image (rows from the path's extent within the clip; the
  // height is not needed) and empties the path; clip, start and pens stay.
  // may allocate never: the buffers were sized by initialise
  void rasterize(uint8_t* imagePixels, int64_t imageStride, int imageHeight, Blitter blitter, CompositeOp op);

  // Number of edges stored since initialise (the segments that reach the clip's rows and groups).
  uint32_t storedEdges() const;

  // Largest coordinate magnitude in pixels: 24.8 values and the products of the clipping stay
  // well inside their integer types.
  static constexpr float kMaxCoordinate = 4194304.0f;  // 2^22
  static constexpr int kMaxCurveDepth = 16;

  // Edge pool: blocks of 100 edges chained through their first word.
  struct EdgeBlock {
    EdgeBlock* next;
    RasterEdge edges[kEdgesPerBlock];
  };
  EdgeBlock* firstBlock = nullptr;
  EdgeBlock* currentBlock = nullptr;
  uint32_t usedInBlock = 0;

  Vec<RasterEdge*> buckets;
  Vec<int32_t> deltas;
  Vec<uint64_t> mask;
  Vec<int32_t> leftCover;
  int32_t clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
  int32_t yMin = 0, yMax = 0;
  int32_t groupsLeft = 0, groupsRight = 0;  // the columns swept: the clip widened to whole groups
  int32_t rowCarry = 0;                     // this row's deltas left of groupsLeft
  int32_t startX = 0, startY = 0;
  int32_t penX = 0, penY = 0;
  float penFX = 0.0f, penFY = 0.0f;
  Vec<uint32_t> lineBuffer;

 private:
  RasterEdge* newEdge();
  void addCover(int32_t ya, int32_t yb, int direction);
  void flatten(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, int depth);
  void sweepEdge(RasterEdge& edge, int32_t rowEnd);
  void sweepClamped(int cl, int cr, int64_t fl, int64_t fr, int64_t slope, int64_t dyS);
  void markColumn(int column) { mask[size_t(column) >> 8] |= uint64_t(1) << ((column >> 2) & 63); }
  // A delta for a column anywhere on the row: left of the groups it joins the carry, right of
  // them it is dropped.
  void addDelta(int column, int32_t value) {
    if (column < groupsLeft) {
      rowCarry += value;
    } else if (column < groupsRight) {
      deltas[size_t(column)] += value;
    }
  }
};

// A float coordinate as 24.8, truncated toward zero; the value must be finite and clamped.
inline int32_t toFixed(float v) { return int32_t(v * 256.0f); }

// v limited to +-Rasterizer::kMaxCoordinate (v finite).
inline float clampCoordinate(float v) {
  return v < -Rasterizer::kMaxCoordinate ? -Rasterizer::kMaxCoordinate
                                         : (v > Rasterizer::kMaxCoordinate ? Rasterizer::kMaxCoordinate : v);
}

}  // namespace zorbel
