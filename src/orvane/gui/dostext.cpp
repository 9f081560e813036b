/*
 * Draws byte strings from caller-supplied bitmap glyph tables into an RGBA view. drawDOSText
 * checks the type, scale and table size, rounds the cell size, and drops text whose overall box
 * misses the image. It then walks each character's cell, clipped to the image, maps each pixel
 * back to a glyph bit by nearest neighbour and blends the inked bits over it. kShapes holds the
 * per-type geometry that both the size check and the bit lookup read.
 */
#include "orvane/gui/dostext.h"

#include <algorithm>
#include <cmath>

namespace orvane {

using zorbel::ImageRef;
using zorbel::RGBA;

namespace {

// Geometry per font type: topBit is columns - 1, so column c is bit topBit - c, and advance and
// cellHeight are the unscaled cell sides.
struct FontShape {
  int columns;
  int rows;
  int topBit;  // the bit of column 0
  float cellHeight;
  float advance;
};

constexpr FontShape kShapes[3] = {
    {5, 5, 4, 5.0f, 5.0f},
    {8, 8, 7, 8.0f, 8.0f},
    {8, 16, 7, 16.0f, 8.0f},
};

constexpr int64_t kMaxCellPixels = 65536;

}  // namespace

void drawDOSText(ImageRef<RGBA> image, const DOSFonts& fonts, DOSFontType type, std::string_view text, RGBA color,
                 int x, int y, int spacing, float scale) {
  const int typeIndex = int(type);
  if (typeIndex < 0 || typeIndex > 2 || image.empty() || text.empty()) return;
  if (!std::isfinite(scale) || scale <= 0.0f) return;
  const FontShape& shape = kShapes[typeIndex];
  const std::span<const uint8_t> table = fonts.tables[typeIndex];
  if (table.size() != size_t(256 * shape.rows)) return;

  // Rounds half up: verySmall at scale 1.5 gives trunc(7.5 + 0.5) = 8 pixels per side.
  const double cellWidth = std::trunc(double(shape.advance * scale) + 0.5);
  const double cellHeight = std::trunc(double(shape.cellHeight * scale) + 0.5);
  if (cellWidth > double(kMaxCellPixels) || cellHeight > double(kMaxCellPixels)) return;
  const int64_t g = int64_t(cellWidth);
  const int64_t h = int64_t(cellHeight);
  if (g <= 0 || h <= 0) return;

  // The box every cell lies in, the spacing included: with wide spacing the text can start left
  // of the image and still reach into it.
  const int64_t step = g + int64_t(spacing);
  const int64_t count = int64_t(text.size());
  const int64_t firstX = int64_t(x);
  // With spacing below -g the step is negative and later characters lie left of the first, so the
  // box takes the minimum and maximum of the two ends.
  const int64_t lastX = firstX + (count - 1) * step;
  const int64_t boxMinX = std::min(firstX, lastX);
  const int64_t boxMaxX = std::max(firstX, lastX) + g;
  const int64_t boxMinY = int64_t(y);
  const int64_t boxMaxY = boxMinY + h;
  if (boxMaxX <= 0 || boxMinX >= image.w || boxMaxY <= 0 || boxMinY >= image.h) return;

  // Glyph row of each cell row and glyph column of each cell column (nearest neighbour).
  const int rowTop = int(std::max<int64_t>(0, boxMinY));
  const int rowEnd = int(std::min<int64_t>(image.h, boxMaxY));
  const uint32_t alpha = color.a;
  const uint32_t inverse = 255 - alpha;
  const uint32_t r = color.r * alpha + 128, gc = color.g * alpha + 128, b = color.b * alpha + 128;

  for (int64_t i = 0; i < count; ++i) {
    const int64_t cellX = firstX + i * step;
    const int64_t left = std::max<int64_t>(0, cellX);
    const int64_t right = std::min<int64_t>(image.w, cellX + g);
    if (left >= right) continue;
    const uint8_t* glyph = table.data() + size_t(uint8_t(text[size_t(i)])) * size_t(shape.rows);
    for (int py = rowTop; py < rowEnd; ++py) {
      const int64_t cellRow = int64_t(py) - boxMinY;
      const int glyphRow = int(std::floor((double(cellRow) + 0.5) / double(scale)));
      if (glyphRow < 0 || glyphRow >= shape.rows) continue;
      const uint32_t bits = glyph[glyphRow];
      RGBA* line = image.row(py);
      for (int64_t px = left; px < right; ++px) {
        // At scale 1.5, verySmall pixels 0..7 of a cell map to columns 0, 1, 1, 2, 3, 3, 4, 5;
        // column 5 is beyond the 5 columns and stays blank.
        const int glyphColumn = int(std::floor((double(px - cellX) + 0.5) / double(scale)));
        if (glyphColumn < 0 || glyphColumn >= shape.columns) continue;
        if (((bits >> (shape.topBit - glyphColumn)) & 1u) == 0) continue;
        RGBA& pixel = line[px];
        // The +128 folded into r, gc and b rounds the shift by 256: colour 255 at alpha 128 over 0
        // gives (255 * 128 + 128) >> 8 = 128.
        pixel = RGBA{uint8_t((r + pixel.r * inverse) >> 8), uint8_t((gc + pixel.g * inverse) >> 8),
                     uint8_t((b + pixel.b * inverse) >> 8), uint8_t(alpha)};
      }
    }
  }
}

}  // namespace orvane
