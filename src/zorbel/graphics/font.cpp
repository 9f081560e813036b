/*
 * Text drawing for a TrueType font: the Font constructor hands the bytes to stb_truetype and reads
 * the vertical metrics, iterateCharacterPositions walks the UTF-8 text placing each glyph box with
 * kerning and eighth-pixel shifts, and measureText and fitFontSize build on that walk. fillText
 * walks the text twice, once to measure for centring and once to draw. For each drawn glyph it
 * fetches the coverage bitmap from the font's GlyphCache, which renders it on first request and
 * keeps it until the Font is destroyed.
 */
#include "zorbel/graphics/font.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"
#include "zorbel/core/utf8.h"

// stb_truetype's scratch memory goes through the program's allocation layer like every other
// buffer (a failed allocation ends the process, and the allocation probe sees it).
#define STBTT_malloc(size, user) ((void)(user), ::zorbel::allocateBytes(size))
#define STBTT_free(block, user) ((void)(user), ::zorbel::freeBytes(block))
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"

namespace zorbel {

// Font::fontInfo is a 256-byte, 8-aligned buffer that stb's record is built in; this stops the
// build if that record ever outgrows it.
static_assert(sizeof(stbtt_fontinfo) <= sizeof(Font::fontInfo) && alignof(stbtt_fontinfo) <= 8,
              "the font keeps stb_truetype's record in place");

namespace {

// A usable scale is finite and positive: anything else would reach the float-to-int conversions
// of the glyph boxes as NaN or infinity.
bool usableScale(float scale) { return std::isfinite(scale) && scale > 0.0f; }

// Frees every cached bitmap, recursing into each child of inner nodes; the tree's own nodes are
// left for tree.clear, which must run after this because it drops the pointers.
void freeBitmaps(BTree<GlyphKey, uint8_t*, GlyphKeyLess>::Node* node) {
  if (node == nullptr) return;
  for (int i = 0; i < node->numKeys; ++i) freeBytes(node->entries[i].value);
  if (!node->isLeaf) {
    for (int i = 0; i <= node->numKeys; ++i) freeBitmaps(node->children[i]);
  }
}

// Counts this node plus all nodes below it, so memoryBytes can charge the tree's node storage
// alongside the bitmaps.
size_t countNodes(const BTree<GlyphKey, uint8_t*, GlyphKeyLess>::Node* node) {
  if (node == nullptr) return 0;
  size_t n = 1;
  if (!node->isLeaf) {
    for (int i = 0; i <= node->numKeys; ++i) n += countNodes(node->children[i]);
  }
  return n;
}

}  // namespace

ImageRef<L8> GlyphCache::requestGlyph(const GlyphKey& key, int width, int height) {
  ScopedLock hold(mutex);
  // On a hit the stored bitmap is returned with the caller's width and height; only a first
  // request renders, so the counters below count one render per key.
  if (uint8_t** found = tree.find(key)) return ImageRef<L8>{width, height, width, reinterpret_cast<L8*>(*found)};
  const size_t bytes = checkedArrayBytes(size_t(width), size_t(height));
  auto* bitmap = static_cast<uint8_t*>(allocateBytes(bytes));
  // Renders straight into the new buffer with a row stride of width, at the key's scale on both
  // axes and its sub-pixel shift.
  stbtt_MakeGlyphBitmapSubpixel(fontInfo, bitmap, width, height, width, key.scale, key.scale, key.xShift, key.yShift,
                                stbtt_FindGlyphIndex(fontInfo, int(key.codepoint)));
  tree.insert(key, bitmap);
  ++renderCount;
  bitmapBytes += bytes;
  return ImageRef<L8>{width, height, width, reinterpret_cast<L8*>(bitmap)};
}

size_t GlyphCache::memoryBytes() {
  ScopedLock hold(mutex);
  return size_t(bitmapBytes) + countNodes(tree.root) * sizeof(BTree<GlyphKey, uint8_t*, GlyphKeyLess>::Node);
}

// Zeroing the record first keeps any field stb_truetype does not set in a known state; a font that
// fails to parse ends the process through ZB_CHECK.
Font::Font(std::span<const uint8_t> fontBytes) : fontData(fontBytes) {
  std::memset(fontInfo, 0, sizeof fontInfo);
  auto* stb = reinterpret_cast<stbtt_fontinfo*>(fontInfo);
  const int offset = stbtt_GetFontOffsetForIndex(fontBytes.data(), 0);
  ZB_CHECK(offset >= 0 && stbtt_InitFont(stb, fontBytes.data(), offset) != 0);
  // The hhea table's ascender, descender and line gap (signed 16-bit big-endian at 4, 6, 8).
  ZB_CHECK(stb->hhea > 0 && size_t(stb->hhea) + 10 <= fontBytes.size());
  // The check above guarantees the hhea bytes read here lie inside fontBytes.
  stbtt_GetFontVMetrics(stb, &ascent, &descent, &lineGap);
  // The cache points into this Font's own fontInfo buffer, which is one reason the Font cannot be
  // copied.
  glyphCache.fontInfo = stb;
  glyphCache.mutex.lazyThreadSafeInitialization();
}

Font::~Font() {
  glyphCache.mutex.destroy();
  freeBitmaps(glyphCache.tree.root);
  glyphCache.tree.clear();
}

const stbtt_fontinfo* Font::info() const { return reinterpret_cast<const stbtt_fontinfo*>(fontInfo); }

// Example: ascent 800 and descent -200 give 1000 units, so size 20 gives a scale of 0.02; ascent
// equal to descent divides by zero, and usableScale rejects the result.
float Font::scaleForSize(float fontSize) const { return fontSize / float(ascent - descent); }

void Font::iterateCharacterPositions(std::string_view text, float fontSize, float letterSpacing, float penX,
                                     float penY, CharacterPositionCallback callback) const {
  const float scale = scaleForSize(fontSize);
  if (!usableScale(scale) || !std::isfinite(letterSpacing) || !std::isfinite(penX) || !std::isfinite(penY)) return;
  const stbtt_fontinfo* stb = info();
  const char* p = text.data();
  const char* end = p + text.size();
  uint32_t previous = 0;
  // index counts code points, not bytes: decodeUtf8 advances p past each sequence.
  for (int32_t index = 0; p < end; ++index) {
    const uint32_t c = decodeUtf8(p, end);
    // Kerning between the previous and current code point applies only from the second character
    // on.
    if (index > 0) penX += float(stbtt_GetCodepointKernAdvance(stb, int(previous), int(c))) * scale;
    const float ix = std::floor(penX);
    const float iy = std::floor(penY);
    // The fraction is rounded to eighths: pen 10.37 gives ix 10 and shift round(2.96) / 8 = 0.375,
    // while 10.95 gives 8 / 8 = 1.0, so shifts take nine values per axis.
    const float sx = std::round((penX - ix) * 8.0f) / 8.0f;
    const float sy = std::round((penY - iy) * 8.0f) / 8.0f;
    const int glyph = stbtt_FindGlyphIndex(stb, int(c));
    // A glyph with no outline keeps this empty box at the pen position.
    Box box{int32_t(ix), int32_t(iy), int32_t(ix), int32_t(iy)};
    int x0, y0, x1, y1;
    if (stbtt_GetGlyphBox(stb, glyph, &x0, &y0, &x1, &y1)) {
      box.minX = int32_t(ix) + int32_t(std::floor(float(x0) * scale + sx));
      // Font units grow upward and pixels downward, so the box's top comes from -y1 and its bottom
      // from -y0.
      box.minY = int32_t(iy) + int32_t(std::floor(float(-y1) * scale + sy));
      box.maxX = int32_t(ix) + int32_t(std::ceil(float(x1) * scale + sx));
      box.maxY = int32_t(iy) + int32_t(std::ceil(float(-y0) * scale + sy));
    }
    callback(index, c, box, scale, sx, sy);
    int advance, leftSideBearing;
    stbtt_GetGlyphHMetrics(stb, glyph, &advance, &leftSideBearing);
    penX += float(advance) * scale + letterSpacing;
    previous = c;
  }
}

Box Font::measureText(std::string_view text, float fontSize, float letterSpacing) const {
  Box area;
  iterateCharacterPositions(text, fontSize, letterSpacing, 0.0f, 0.0f,
                            [&](int32_t index, uint32_t, Box box, float, float, float) {
                              // The first box seeds the union; blank glyphs' empty boxes join it
                              // as well, stretching it to their pen positions.
                              if (index == 0) {
                                area = box;
                                return;
                              }
                              area.minX = std::min(area.minX, box.minX);
                              area.minY = std::min(area.minY, box.minY);
                              area.maxX = std::max(area.maxX, box.maxX);
                              area.maxY = std::max(area.maxY, box.maxY);
                            });
  return area;
}

float Font::getHeightOfx(float fontSize) const {
  const float scale = scaleForSize(fontSize);
  const stbtt_fontinfo* stb = info();
  const int glyph = stbtt_FindGlyphIndex(stb, 'x');
  int x0, y0, x1, y1;
  // Glyph 0 is the font's missing-glyph, so it falls back to the ascent; y1 is the top of the x
  // above the baseline.
  if (glyph != 0 && stbtt_GetGlyphBox(stb, glyph, &x0, &y0, &x1, &y1)) return float(y1) * scale;
  return float(ascent) * scale;
}

void fillText(ImageRef<RGBA> surface, Font& font, std::string_view text, float fontSize, float letterSpacing,
              RGBA color, float x, float y, HorizontalAlignment horizontal, VerticalAlignment vertical) {
  if (!usableScale(font.scaleForSize(fontSize)) || !std::isfinite(x) || !std::isfinite(y)) return;
  ScopedLock hold(font.glyphCache.mutex);
  // Glyph boxes are placed from the integer origin; the fractional part of (x, y) becomes the
  // starting pen, so it reaches the glyphs as their sub-pixel shift.
  const int32_t ox = int32_t(std::floor(x));
  const int32_t oy = int32_t(std::floor(y));
  const Box measured = font.measureText(text, fontSize, letterSpacing);
  int32_t dx = ox;
  int32_t dy = oy;
  // Moves the box's midpoint onto ox: a measured span 0 to 41 gives dx = ox - 20, with integer
  // division truncating toward zero.
  if (horizontal == HorizontalAlignment::center) dx = ox - (measured.minX + measured.maxX) / 2;
  if (vertical == VerticalAlignment::center) dy = oy - (measured.minY + measured.maxY) / 2;

  const uint32_t cr = color.r, cg = color.g, cb = color.b;
  font.iterateCharacterPositions(
      text, fontSize, letterSpacing, x - float(ox), y - float(oy),
      [&](int32_t, uint32_t codepoint, Box box, float scale, float sx, float sy) {
        if (box.empty()) return;  // a blank: no bitmap, nothing to draw
        const ImageRef<L8> bitmap =
            font.glyphCache.requestGlyph(GlyphKey{codepoint, scale, sx, sy}, box.width(), box.height());
        // Clips the placed glyph box to the surface; the bitmap is indexed relative to the
        // unclipped corner (box.minX + dx, box.minY + dy).
        const int32_t left = std::max(box.minX + dx, 0);
        const int32_t top = std::max(box.minY + dy, 0);
        const int32_t right = std::min(box.maxX + dx, surface.w);
        const int32_t bottom = std::min(box.maxY + dy, surface.h);
        for (int32_t py = top; py < bottom; ++py) {
          const L8* coverage = bitmap.row(py - (box.minY + dy));
          RGBA* row = surface.row(py);
          for (int32_t px = left; px < right; ++px) {
            const uint32_t k = coverage[px - (box.minX + dx)].l;
            RGBA& pixel = row[px];
            pixel.r = uint8_t((pixel.r * (255 - k) + cr * k + 128) >> 8);
            pixel.g = uint8_t((pixel.g * (255 - k) + cg * k + 128) >> 8);
            pixel.b = uint8_t((pixel.b * (255 - k) + cb * k + 128) >> 8);
            pixel.a = color.a;
          }
        }
      });
}

float fitFontSize(const Font& font, std::string_view text, float fontSize, float letterSpacing, float room) {
  const auto fits = [&](float size) {
    const int32_t width = font.measureText(text, size, letterSpacing).width();
    // An empty measurement, for empty text, counts as fitting.
    return width <= 0 || float(width) <= room;
  };
  if (fits(fontSize)) return fontSize;
  // Sizes fontSize * (1 - k / 64), k = 1 to 32. The glyph boxes are whole pixels and the
  // spacing does not shrink with the size, so the proportional guess is only where the search
  // starts.
  constexpr int kSteps = 64, kMostSteps = 32;
  const float step = fontSize / float(kSteps);
  const float width = float(font.measureText(text, fontSize, letterSpacing).width());
  // Starting guess from proportional shrinking: size 64, room 90 and width 100 give step 1 and
  // ceil(6.4) = 7.
  const float guess = std::ceil((fontSize - fontSize * std::max(room, 0.0f) / width) / step);
  // The two loops then settle on the smallest k, the largest size, that fits, stopping at k = 32,
  // half of fontSize, even when that still does not fit.
  int k = int(std::clamp(guess, 1.0f, float(kMostSteps)));
  while (k > 1 && fits(fontSize - float(k - 1) * step)) --k;
  while (k < kMostSteps && !fits(fontSize - float(k) * step)) ++k;
  return fontSize - float(k) * step;
}

}  // namespace zorbel
