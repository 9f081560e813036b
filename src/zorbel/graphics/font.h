// zorbel.graphics.font: anti-aliased text from a TrueType font held in memory.
//
// Outlines are parsed and rasterised by stb_truetype. This module places glyphs with kerning and
// eighth-pixel sub-pixel positions, keeps every rendered glyph bitmap for the life of the font,
// measures strings, centres them on request and blends the coverage into an RGBA image.
//
// Sizes are in pixels: a font size s maps the font's ascent-to-descent height onto s pixels.
// A size that gives no usable scale (zero, negative, NaN, infinite, or a font whose ascent equals
// its descent) draws nothing and measures as an empty box.
//
// One font is shared by every widget that draws with it, from several GUI pool threads at once:
// fillText holds the font's cache lock for the whole string. Measuring reads only the constant
// font data and takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zorbel/core/btree.h"
#include "zorbel/core/delegate.h"
#include "zorbel/core/sync.h"
#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"
#include "zorbel/window/box.h"

struct stbtt_fontinfo;

namespace zorbel {

// Names one rendered bitmap: a glyph at a scale and a sub-pixel shift (eighths of a pixel, 0 to 1).
struct GlyphKey {
  uint32_t codepoint;
  float scale;
  float xShift;
  float yShift;
};

// Orders by scale, then yShift, then code point, then xShift.
struct GlyphKeyLess {
  bool operator()(const GlyphKey& a, const GlyphKey& b) const {
    if (a.scale != b.scale) return a.scale < b.scale;
    if (a.yShift != b.yShift) return a.yShift < b.yShift;
    if (a.codepoint != b.codepoint) return a.codepoint < b.codepoint;
    return a.xShift < b.xShift;
  }
};

// The rendered glyphs of one font. Bitmaps are never evicted: 81 sub-pixel positions per glyph
// and size bound the count, and the editor draws a small, fixed set of strings and sizes.
struct GlyphCache {
  BTree<GlyphKey, uint8_t*, GlyphKeyLess> tree;
  const stbtt_fontinfo* fontInfo = nullptr;
  UncheckedMutex mutex;
  uint64_t renderCount = 0;  // bitmaps rendered so far (one per cached key)
  uint64_t bitmapBytes = 0;  // bytes of all cached bitmaps

  // The coverage bitmap (one byte per pixel, pitch = width) of key, rendered and cached on first
  // request. The size follows from the key (it is the glyph's box at that scale and shift), so
  // callers always ask with the same width and height. [any thread] locks: mutex. may allocate
  ImageRef<L8> requestGlyph(const GlyphKey& key, int width, int height);

  // Bytes held by the cache: bitmaps and tree nodes. locks: mutex
  size_t memoryBytes();
};

enum class HorizontalAlignment : int32_t { left = 0, center = 1 };
enum class VerticalAlignment : int32_t { baseline = 0, center = 1 };

// Callback of iterateCharacterPositions: (character index, code point, glyph box in pixels,
// scale, x shift, y shift). A glyph without outline (a blank) has the empty box at its pen
// position.
using CharacterPositionCallback = FunctionRef<void(int32_t, uint32_t, Box, float, float, float)>;

class Font {
 public:
  // The bytes are not copied: they must outlive the font. Bytes that are not a TrueType font end
  // the process (fonts come from the program's own embedded data). may allocate
  explicit Font(std::span<const uint8_t> fontBytes);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Calls back once per code point of the UTF-8 text (malformed sequences are U+FFFD), pen
  // starting at (penX, penY), advancing by the glyph's advance, kerning and letterSpacing.
  // Nothing is called when the size or the pen gives no usable position. [any thread]
  void iterateCharacterPositions(std::string_view text, float fontSize, float letterSpacing, float penX,
                                 float penY, CharacterPositionCallback callback) const;

  // The union of the glyph boxes at pen (0, 0); empty for empty text or an unusable size.
  // [any thread]
  Box measureText(std::string_view text, float fontSize, float letterSpacing) const;

  // Height of a lowercase x in pixels (the ascent when the font has no 'x'). [any thread]
  float getHeightOfx(float fontSize) const;

  // fontSize / (ascent - descent): pixels per font unit.
  float scaleForSize(float fontSize) const;

  const stbtt_fontinfo* info() const;

  // stb_truetype's font record, kept in place (its layout is private to font.cpp).
  alignas(8) unsigned char fontInfo[256];
  std::span<const uint8_t> fontData;
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t lineGap = 0;
  GlyphCache glyphCache;
};

// Draws UTF-8 text at (x, y) with the given alignment. Each of r, g, b of a covered pixel becomes
// (old * (255 - k) + colour * k + 128) >> 8 for coverage k; the alpha of every pixel of each
// glyph's clipped box becomes the colour's alpha, whatever its coverage. Pixels outside the
// surface are never touched. [any thread] locks: the font's cache lock. may allocate (new glyphs)
void fillText(ImageRef<RGBA> surface, Font& font, std::string_view text, float fontSize, float letterSpacing,
              RGBA color, float x, float y, HorizontalAlignment horizontal = HorizontalAlignment::left,
              VerticalAlignment vertical = VerticalAlignment::baseline);

// The size at which the text's glyph boxes span at most `room` pixels: fontSize itself when the
// text fits, else the largest size below it in steps of fontSize / 64 (so a box calls for few
// sizes of cached glyphs), but never below half of fontSize. For texts that must stay whole in a
// fixed box. [any thread]
float fitFontSize(const Font& font, std::string_view text, float fontSize, float letterSpacing, float room);

}  // namespace zorbel
