// zorbel.canvas.rasterizer: the scanline coverage rasterizer behind Canvas.fill.
//
// Path points arrive in 24.8 fixed point (pixel * 256). Segments are clipped on entry: the parts
// above and below the clip are cut off, the parts left and right of it become per-row cover
// deltas along the clip sides (so a path leaving the clip still winds correctly inside it), and
// the parts inside become edges, bucketed by their first pixel row. Sweeping a row adds each
// active edge's signed area into one int32 delta per pixel column, in units of 1/32768 of a pixel
// (a pixel fully inside a downward edge's right side gets +32768), and marks the 4-pixel groups
// it touched in a bit mask. A blitter then turns the running sum of the deltas into coverage and
// paints, consuming (zeroing) the deltas as it reads them.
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

// Paints row y of the target from pixel x0 to x1 (both multiples of 4): keeps a running sum of
// the deltas from x0, reads and zeroes every delta of the groups it visits, and skips runs of
// groups whose mask bit is clear (their coverage is the running sum so far). Pixels at or beyond
// xLimit (the target width) are neither read nor written: the last group of a row may reach past
// the target, and the pixels there belong to a neighbouring view or to no allocation at all.
struct Blitter {
  using DoBlit = void (*)(void* userData, uint32_t* destRow, int32_t* deltas, uint64_t* mask, int x0, int x1,
                          int xLimit, int y);
  void* userData = nullptr;
  DoBlit doBlit = nullptr;
};

// An edge inside the clip, in the sweep's own units.
struct RasterEdge {
  uint64_t x;     // current x as pixel * 2^40: bits 40 and up the column, 32-39 the sub-pixel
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

  // Starts an empty path clipped to the pixel rectangle [left, right) x [top, bottom); start
  // and pens go to (0, 0). may allocate (the buffers grow to the clip)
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

  // Number of edges stored since initialise (the segments inside the clip, split at its sides).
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
  Vec<int32_t> rightCover;
  int32_t clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
  int32_t yMin = 0, yMax = 0;
  int32_t startX = 0, startY = 0;
  int32_t penX = 0, penY = 0;
  float penFX = 0.0f, penFY = 0.0f;
  Vec<uint32_t> lineBuffer;

 private:
  RasterEdge* newEdge();
  void addEdge(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int direction);
  void addCover(Vec<int32_t>& cover, int32_t ya, int32_t yb, int direction);
  void flatten(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, int depth);
  void sweepEdge(RasterEdge& edge, int32_t rowEnd);
  void markColumn(int column) { mask[size_t(column) >> 8] |= uint64_t(1) << ((column >> 2) & 63); }
};

// A float coordinate as 24.8, truncated toward zero; the value must be finite and clamped.
inline int32_t toFixed(float v) { return int32_t(v * 256.0f); }

// v limited to +-Rasterizer::kMaxCoordinate (v finite).
inline float clampCoordinate(float v) {
  return v < -Rasterizer::kMaxCoordinate ? -Rasterizer::kMaxCoordinate
                                         : (v > Rasterizer::kMaxCoordinate ? Rasterizer::kMaxCoordinate : v);
}

}  // namespace zorbel
