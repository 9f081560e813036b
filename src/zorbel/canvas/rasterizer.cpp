#include "zorbel/canvas/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace zorbel {

namespace {

// The smallest power of two greater than n.
size_t powerOfTwoAbove(size_t n) {
  size_t p = 1;
  while (p <= n) p <<= 1;
  return p;
}

template <class T>
void growAndClear(Vec<T>& v, size_t length) {
  if (v.length < length) v.resize(length);
  std::memset(static_cast<void*>(v.data), 0, v.length * sizeof(T));
}

// Applies a composite operation to the pixels [x0, x1) of a row: `line` holds the fill already
// weighted by coverage over transparent black. Every pixel of the span ends opaque.
void compositeSpan(uint32_t* dest, const uint32_t* line, int x0, int x1, CompositeOp op) {
  for (int x = x0; x < x1; ++x) {
    const uint32_t t = line[x];
    const uint32_t d = dest[x];
    const uint32_t ta256 = (t >> 24) * 256u;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t tc = (t >> shift) & 255u;
      const uint32_t dc = (d >> shift) & 255u;
      uint32_t n;
      switch (op) {
        case CompositeOp::add: n = std::min(255u, dc + tc); break;
        case CompositeOp::subtract: n = dc > tc ? dc - tc : 0u; break;
        case CompositeOp::lighten: n = ((dc * (65280u - ta256)) >> 16) + std::max(tc, (ta256 * dc) >> 16); break;
        default: n = ((dc * (65280u - ta256)) >> 16) + std::min(tc, (ta256 * dc) >> 16); break;
      }
      out |= std::min(n, 255u) << shift;
    }
    dest[x] = out;
  }
}

}  // namespace

Rasterizer::~Rasterizer() {
  for (EdgeBlock* block = firstBlock; block != nullptr;) {
    EdgeBlock* next = block->next;
    freeBytes(block);
    block = next;
  }
}

void Rasterizer::initialise(int left, int top, int right, int bottom) {
  clipLeft = left * 256;
  clipTop = top * 256;
  clipRight = right * 256;
  clipBottom = bottom * 256;
  groupsLeft = left & ~3;
  groupsRight = (right + 3) & ~3;
  yMin = clipBottom;
  yMax = clipTop;
  const size_t columns = size_t(right);
  const size_t rows = size_t(bottom);
  growAndClear(deltas, std::max<size_t>(powerOfTwoAbove(columns + 3), 64));
  growAndClear(mask, powerOfTwoAbove(columns / 256));  // columns / 256 + 1 words, rounded up to a power of two
  growAndClear(buckets, powerOfTwoAbove(rows));
  growAndClear(leftCover, std::max<size_t>(powerOfTwoAbove(rows + 2), 64));
  if (lineBuffer.length < columns + 3) lineBuffer.resize(columns + 3);
  startX = startY = penX = penY = 0;
  penFX = penFY = 0.0f;
  currentBlock = firstBlock;
  usedInBlock = 0;
}

uint32_t Rasterizer::storedEdges() const {
  uint32_t count = usedInBlock;
  for (const EdgeBlock* block = firstBlock; block != nullptr && block != currentBlock; block = block->next)
    count += kEdgesPerBlock;
  return count;
}

RasterEdge* Rasterizer::newEdge() {
  if (currentBlock == nullptr) {
    if (firstBlock == nullptr) {
      firstBlock = allocateArray<EdgeBlock>(1);
      firstBlock->next = nullptr;
    }
    currentBlock = firstBlock;
    usedInBlock = 0;
  } else if (usedInBlock == kEdgesPerBlock) {
    if (currentBlock->next == nullptr) {
      EdgeBlock* block = allocateArray<EdgeBlock>(1);
      block->next = nullptr;
      currentBlock->next = block;
    }
    currentBlock = currentBlock->next;
    usedInBlock = 0;
  }
  return &currentBlock->edges[usedInBlock++];
}

void Rasterizer::addCover(int32_t ya, int32_t yb, int direction) {
  const int32_t d = direction;
  leftCover[size_t(ya >> 8)] += d * (32768 - (ya & 255) * 128);
  leftCover[size_t(ya >> 8) + 1] += d * (ya & 255) * 128;
  leftCover[size_t(yb >> 8)] -= d * (32768 - (yb & 255) * 128);
  leftCover[size_t(yb >> 8) + 1] -= d * (yb & 255) * 128;
}

void Rasterizer::intLineTo(int32_t x, int32_t y) {
  int64_t x0 = penX, y0 = penY, x1 = x, y1 = y;
  penX = x;
  penY = y;
  if (y0 == y1) return;
  int direction = 1;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    direction = -1;
  }
  // The rows swept are those of the whole path within the clip, wherever its edges lie: the
  // other composite operations make every pixel of those rows opaque.
  yMin = int32_t(std::min<int64_t>(yMin, y0));
  yMax = int32_t(std::max<int64_t>(yMax, y1));
  if (y1 <= clipTop || y0 >= clipBottom) return;

  // Steps and slope of the whole segment, whatever part of it the clip keeps; the x at any row
  // is the start plus whole steps, in wrapping unsigned arithmetic like the sweep's, so it is
  // the x the unclipped sweep reaches there.
  const int64_t dxdy = int64_t(double(x1 - x0) * 4294967296.0 / double(y1 - y0));
  const double run = std::max<double>(std::fabs(double(x1 - x0)), 1.0);
  const int64_t slope = direction * int64_t(double(y1 - y0) * 1073741824.0 / run);
  const int64_t cy0 = std::max<int64_t>(y0, clipTop), cy1 = std::min<int64_t>(y1, clipBottom);
  const uint64_t xTop = uint64_t(x0) << 32;
  const uint64_t xa = xTop + uint64_t(cy0 - y0) * uint64_t(dxdy);
  const uint64_t xb = xTop + uint64_t(cy1 - y0) * uint64_t(dxdy);
  // The edge writes deltas from its leftmost column to the one after its rightmost.
  const int64_t columnA = int64_t(xa) >> 40, columnB = int64_t(xb) >> 40;
  if (std::min(columnA, columnB) >= groupsRight) return;
  if (std::max(columnA, columnB) + 1 < groupsLeft) {
    // Every row's deltas sum to the row's height (signed like the sweep's) times 128.
    addCover(int32_t(cy0), int32_t(cy1), slope < 0 ? -1 : 1);
    return;
  }
  RasterEdge* edge = newEdge();
  edge->x = xa;
  edge->dxdy = dxdy;
  edge->slope = slope;
  edge->y = int32_t(cy0);
  edge->yEnd = int32_t(cy1);
  RasterEdge*& head = buckets[size_t(cy0 >> 8)];
  edge->next = head;
  head = edge;
}

void Rasterizer::cubicTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  // Non-finite points would keep the flatness test false forever.
  if (!(std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) && std::isfinite(y2) && std::isfinite(x3) &&
        std::isfinite(y3)))
    return;
  x1 = clampCoordinate(x1);
  y1 = clampCoordinate(y1);
  x2 = clampCoordinate(x2);
  y2 = clampCoordinate(y2);
  x3 = clampCoordinate(x3);
  y3 = clampCoordinate(y3);
  if (x1 == x3 && y1 == y3 && x2 == x3 && y2 == y3) {
    intLineTo(toFixed(x3), toFixed(y3));  // the curve is the straight segment to its end
  } else {
    flatten(penFX, penFY, x1, y1, x2, y2, x3, y3, 0);
  }
  penFX = x3;
  penFY = y3;
}

void Rasterizer::flatten(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                         int depth) {
  // |t| times each control point's distance from the line through the end point along t.
  const double tx = x3 - x0;
  const double ty = y3 - y0;
  const double d1 = std::fabs(ty * (x1 - x3) - tx * (y1 - y3));
  const double d2 = std::fabs(ty * (x2 - x3) - tx * (y2 - y3));
  if (depth >= kMaxCurveDepth || 0.5 * (tx * tx + ty * ty) > (d1 + d2) * (d1 + d2)) {
    intLineTo(toFixed(float(x3)), toFixed(float(y3)));
    return;
  }
  // de Casteljau at the middle, in float like the points the caller gave.
  const float x01 = (float(x0) + float(x1)) * 0.5f, y01 = (float(y0) + float(y1)) * 0.5f;
  const float x12 = (float(x1) + float(x2)) * 0.5f, y12 = (float(y1) + float(y2)) * 0.5f;
  const float x23 = (float(x2) + float(x3)) * 0.5f, y23 = (float(y2) + float(y3)) * 0.5f;
  const float x012 = (x01 + x12) * 0.5f, y012 = (y01 + y12) * 0.5f;
  const float x123 = (x12 + x23) * 0.5f, y123 = (y12 + y23) * 0.5f;
  const float xm = (x012 + x123) * 0.5f, ym = (y012 + y123) * 0.5f;
  flatten(x0, y0, x01, y01, x012, y012, xm, ym, depth + 1);
  flatten(xm, ym, x123, y123, x23, y23, x3, y3, depth + 1);
}

void Rasterizer::sweepEdge(RasterEdge& edge, int32_t rowEnd) {
  const int32_t yb = std::min(edge.yEnd, rowEnd);
  const int64_t dy = yb - edge.y;
  const uint64_t newX = edge.x + uint64_t(dy) * uint64_t(edge.dxdy);
  const int64_t slope = edge.slope;
  const int64_t dyS = slope < 0 ? -dy : dy;
  const int ca = int(int64_t(edge.x) >> 40);
  const int cb = int(int64_t(newX) >> 40);
  const int fa = int(edge.x >> 32) & 255;
  const int fb = int(newX >> 32) & 255;
  int32_t* d = deltas.data;
  if (ca == cb) {
    const int64_t a = ((512 - fa - fb) * dyS) >> 2;
    if (ca >= groupsLeft && ca + 1 < groupsRight) {
      markColumn(ca);
      d[ca] += int32_t(a);
      d[ca + 1] += int32_t(dyS * 128 - a);
    } else {
      if (ca >= groupsLeft && ca < groupsRight) markColumn(ca);
      addDelta(ca, int32_t(a));
      addDelta(ca + 1, int32_t(dyS * 128 - a));
    }
  } else {
    // Columns from the left end (cl, fl) to the right end (cr, fr) of the edge in this row;
    // moving left is the mirror image of moving right.
    const int cl = std::min(ca, cb), cr = std::max(ca, cb);
    const int64_t fl = ca < cb ? fa : fb;
    const int64_t fr = ca < cb ? fb : fa;
    if (cl < groupsLeft || cr + 1 >= groupsRight) {
      sweepClamped(cl, cr, fl, fr, slope, dyS);
    } else {
      for (int c = cl; c <= cr; c += 4) markColumn(c);
      // First column: the triangle of it right of the edge.
      int64_t running = ((256 - fl) * (256 - fl) * slope) >> 32;
      d[cl] += int32_t(running);
      // Columns crossed whole: the rows spent left of them plus half a column's triangle.
      for (int c = cl + 1; c < cr; ++c) {
        const int64_t value = (slope * ((256 - fl) + 128 + 256 * int64_t(c - cl - 1))) >> 23;
        d[c] += int32_t(value - running);
        running = value;
      }
      // Last column: the whole row's cover less the triangle left of the edge, which the column
      // after it receives.
      const int64_t last = dyS * 128 - ((fr * fr * slope) >> 32);
      d[cr] += int32_t(last - running);
      d[cr + 1] += int32_t(dyS * 128 - last);
    }
  }
  edge.x = newX;
  edge.y = yb;
}

// The row of an edge reaching past the swept groups: the same deltas as the loop of sweepEdge
// (each the difference of two running sums, in closed form), those left of the groups summed
// into the carry at once, those right of them never computed; the same marks within the groups.
void Rasterizer::sweepClamped(int cl, int cr, int64_t fl, int64_t fr, int64_t slope, int64_t dyS) {
  auto through = [&](int c) -> int64_t {  // this edge's running sum after column c
    if (c == cl) return ((256 - fl) * (256 - fl) * slope) >> 32;
    if (c < cr) return (slope * ((256 - fl) + 128 + 256 * int64_t(c - cl - 1))) >> 23;
    if (c == cr) return dyS * 128 - ((fr * fr * slope) >> 32);
    return dyS * 128;
  };
  const int begin = std::max(cl, groupsLeft);
  const int end = std::min(cr + 1, groupsRight - 1);
  int64_t running = 0;
  if (begin > cl) {
    running = through(std::min(begin - 1, cr + 1));
    rowCarry += int32_t(running);
  }
  for (int c = begin; c <= end; ++c) {
    const int64_t value = through(c);
    deltas[size_t(c)] += int32_t(value - running);
    running = value;
  }
  int c = cl;
  if (c < groupsLeft) c += (groupsLeft - cl + 3) / 4 * 4;
  for (; c <= cr && c < groupsRight; c += 4) markColumn(c);
}

void Rasterizer::rasterize(uint8_t* imagePixels, int64_t imageStride, int, Blitter blitter, CompositeOp op) {
  const int rowStart = std::max(yMin, clipTop) >> 8;
  const int rowEnd = (std::min(yMax, clipBottom) + 255) >> 8;
  if (rowStart < rowEnd) {
    const int x0 = groupsLeft, x1 = groupsRight;
    const int xStart = clipLeft >> 8, xLimit = clipRight >> 8;
    int32_t coverCarry = 0;
    RasterEdge* active = nullptr;
    for (int r = rowStart; r < rowEnd; ++r) {
      std::memset(mask.data, 0, mask.length * sizeof(uint64_t));
      coverCarry += std::exchange(leftCover[size_t(r)], 0);
      rowCarry = 0;
      // The edges starting in this row join the active ones (the order of the sums is free).
      if (RasterEdge* fresh = std::exchange(buckets[size_t(r)], nullptr)) {
        RasterEdge* tail = fresh;
        while (tail->next != nullptr) tail = tail->next;
        tail->next = active;
        active = fresh;
      }
      const int32_t rowBottom = (r + 1) * 256;
      for (RasterEdge** link = &active; *link != nullptr;) {
        RasterEdge* edge = *link;
        sweepEdge(*edge, rowBottom);
        if (edge->yEnd <= rowBottom) {
          *link = edge->next;
        } else {
          link = &edge->next;
        }
      }
      const int32_t carry = coverCarry + rowCarry;
      auto* row = reinterpret_cast<uint32_t*>(imagePixels + int64_t(r) * imageStride);
      if (op == CompositeOp::sourceOver) {
        blitter.doBlit(blitter.userData, row, deltas.data, mask.data, x0, x1, xStart, xLimit, carry, r);
      } else {
        std::memset(lineBuffer.data + x0, 0, size_t(x1 - x0) * sizeof(uint32_t));
        blitter.doBlit(blitter.userData, lineBuffer.data, deltas.data, mask.data, x0, x1, xStart, xLimit, carry, r);
        compositeSpan(row, lineBuffer.data, xStart, xLimit, op);
      }
    }
    leftCover[size_t(rowEnd)] = 0;
    if (size_t(rowEnd) < buckets.length) buckets[size_t(rowEnd)] = nullptr;
  }
  currentBlock = firstBlock;
  usedInBlock = 0;
  yMin = clipBottom;
  yMax = clipTop;
}

}  // namespace zorbel
