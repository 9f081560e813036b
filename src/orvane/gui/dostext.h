// orvane.gui.dostext: short texts in small fixed-size bitmap fonts, scaled nearest-neighbour.
//
// The correction wheel panel labels its notes with these fonts on the raw layer, where the
// TrueType renderer would blur three-pixel letters. Each font is a table of 256 glyphs in
// character-code order (the text's bytes, read as unsigned, are the codes); a glyph is its rows
// from top to bottom, one byte per row, and column c (0 = left) of a row is bit
// (columns - 1 - c). A set bit is an inked pixel.
//
//   type       glyph (columns x rows)  bytes per glyph  table
//   verySmall  5 x 5                   5                1280 bytes
//   small      8 x 8                   8                2048 bytes
//   large      8 x 16                  16               4096 bytes
//
// The tables are the caller's (the editor embeds them): this module only draws.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"

namespace orvane {

enum class DOSFontType : int32_t { verySmall = 0, small = 1, large = 2 };

// The three glyph tables, indexed by DOSFontType. A table whose size is not the one its type
// needs draws nothing.
struct DOSFonts {
  std::span<const uint8_t> tables[3];
};

// Draws `text` with its top-left corner at (x, y): character i takes the cell at
// x + i * (g + spacing), y, where the cell is g = trunc(advance * scale + 0.5) by
// h = trunc(rows * scale + 0.5) pixels (advance 5, 8, 8; rows 5, 8, 16). Pixel (j, r) of a cell
// shows glyph column floor((j + 0.5) / scale) and row floor((r + 0.5) / scale), so scale 2
// doubles every glyph pixel and scale 1 maps them one to one. Inked pixels become
// (colour * A + pixel * (255 - A) + 128) / 256 in red, green and blue with A the colour's alpha,
// and take A as their alpha; blank pixels stay as they were. Later characters draw over earlier
// ones (negative spacing overlaps). Nothing is written outside the image; a scale that is not
// finite or not above 0, or a cell wider or higher than 65536 pixels, draws nothing.
// [any thread] (each call on its own view)
void drawDOSText(zorbel::ImageRef<zorbel::RGBA> image, const DOSFonts& fonts, DOSFontType type, std::string_view text,
                 zorbel::RGBA color, int x, int y, int spacing, float scale);

}  // namespace orvane
