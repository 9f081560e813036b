/*
 * Tests Font and fillText against the DejaVu Sans font, using a private copy of stb_truetype as
 * the reference for boxes and metrics. The fixture loads the font bytes and builds a fresh Font
 * for each test. positions collects the glyph placements the font reports, and drawings made in
 * Surfaces or guarded images are compared byte for byte. Unusable sizes, pens and fonts must draw
 * nothing. The glyph cache's renderCount and an allocation probe show what is rendered once and
 * then reused, including when three threads share one font.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <limits>
#include <string>
#include <thread>
#include <vector>

// The tests' own copy of stb_truetype (internal to this file), to compare with its boxes and
// metrics; it reads the record the font library filled in, from the same header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"
#pragma GCC diagnostic pop
#include "support/allocprobe.h"
#include "support/dejavu.h"
#include "support/guardedimage.h"
#include "zorbel/graphics/font.h"

namespace zorbel {
namespace {

using zbtest::GuardedImage;

class FontTest : public testing::Test {
 protected:
  void SetUp() override {
    bytes = zbtest::dejaVuSansBytes();
    // A missing font file fails SetUp, so no test body runs without a font.
    ASSERT_FALSE(bytes.empty()) << "fonts-dejavu-core is not installed: " << zbtest::kDejaVuSansPath;
    font = std::make_unique<Font>(bytes);
  }

  std::span<const uint8_t> bytes;
  std::unique_ptr<Font> font;
};

// The arguments of one iterateCharacterPositions callback: index, code point, the glyph's pixel
// box, the scale, and the subpixel shifts sx and sy.
struct Position {
  int32_t index;
  uint32_t codepoint;
  Box box;
  float scale, sx, sy;
};

// Gathers every callback at zero letter spacing, in the order the font reports them.
std::vector<Position> positions(const Font& font, std::string_view text, float size, float penX, float penY) {
  std::vector<Position> out;
  font.iterateCharacterPositions(text, size, 0.0f, penX, penY,
                                 [&](int32_t i, uint32_t c, Box box, float scale, float sx, float sy) {
                                   out.push_back({i, c, box, scale, sx, sy});
                                 });
  return out;
}

// A surface of one colour in an owned image.
struct Surface {
  OwnedImage<RGBA> image;
  Surface(int w, int h, RGBA fill) {
    image.size(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.at(x, y) = fill;
  }
  // Compares width × 4 bytes per row, 4 being the bytes of one RGBA pixel, so anything stored past
  // a row's pixels is ignored.
  bool operator==(const Surface& other) const {
    if (image.width != other.image.width || image.height != other.image.height) return false;
    for (int y = 0; y < image.height; ++y)
      if (std::memcmp(image.row(y), other.image.row(y), size_t(image.width) * 4) != 0) return false;
    return true;
  }
  bool allEqual(RGBA value) const {
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (image.at(x, y) != value) return false;
    return true;
  }
};

constexpr RGBA kBlack{0, 0, 0, 255};
constexpr RGBA kWhite{255, 255, 255, 255};

TEST_F(FontTest, EmptyTextDrawsNothingAndMeasuresEmpty) {
  EXPECT_TRUE(font->measureText("", 16.0f, 0.0f).empty());
  EXPECT_TRUE(positions(*font, "", 16.0f, 0, 0).empty());
  Surface surface(32, 32, RGBA{1, 2, 3, 4});
  fillText(surface.image.ref(), *font, "", 16.0f, 0.0f, kWhite, 5.0f, 20.0f, HorizontalAlignment::center,
           VerticalAlignment::center);
  EXPECT_TRUE(surface.allEqual(RGBA{1, 2, 3, 4}));
  // renderCount counts the bitmaps the glyph cache has rendered, so 0 shows that no glyph was
  // rasterised at all.
  EXPECT_EQ(font->glyphCache.renderCount, 0u);
}

TEST_F(FontTest, PenPositionsSnapToEighthsOfAPixel) {
  struct Case {
    float penX, penY;
    int32_t ix, iy;
    float sx, sy;
  };
  // The pen's integer part is its floor, and its fraction is rounded to eighths. For example, −0.3
  // becomes −1 plus 5.6 eighths, rounded to 6 for sx = 0.75, and −2.9 becomes −3 plus 0.8 eighths,
  // rounded to 1 for sy = 0.125.
  const Case cases[] = {
      {10.45f, 20.0f, 10, 20, 0.5f, 0.0f},   // 3.6 eighths round to 4
      {10.99f, 20.3f, 10, 20, 1.0f, 0.25f},  // 7.92 eighths round to 8: the shift is a whole pixel
      {-0.3f, -2.9f, -1, -3, 0.75f, 0.125f},
  };
  int x0, y0, x1, y1;
  const int glyph = stbtt_FindGlyphIndex(font->info(), 'H');
  ASSERT_TRUE(stbtt_GetGlyphBox(font->info(), glyph, &x0, &y0, &x1, &y1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.penX);
    const auto p = positions(*font, "H", 20.0f, c.penX, c.penY);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].sx, c.sx);
    EXPECT_EQ(p[0].sy, c.sy);
    // A size in pixels spans ascent − descent font units, so the scale is the size over that span.
    const float scale = 20.0f / float(font->ascent - font->descent);
    EXPECT_EQ(p[0].scale, scale);
    // The box adds the integer pen to the glyph's scaled and shifted extent, using −y1 because
    // font units grow upwards while pixel rows grow downwards.
    EXPECT_EQ(p[0].box.minX, c.ix + int32_t(std::floor(float(x0) * scale + c.sx)));
    EXPECT_EQ(p[0].box.minY, c.iy + int32_t(std::floor(float(-y1) * scale + c.sy)));
  }
}

TEST_F(FontTest, GlyphBoxesMatchStbTruetypeBitmapBoxes) {
  // Our box is where the cached bitmap lands: it must be the box stb_truetype renders into.
  for (uint32_t c : {uint32_t('A'), uint32_t('g'), uint32_t('j'), uint32_t('W'), uint32_t('.'), 0xE9u}) {
    for (float pen : {0.0f, 0.3f, 0.55f, 0.9f}) {
      SCOPED_TRACE(testing::Message() << "code point " << c << " pen " << pen);
      std::string text;
      // Code points from 0x80 up take the multi-byte branch, which here holds only 0xE9, written
      // as two UTF-8 bytes.
      if (c < 0x80) {
        text.push_back(char(c));
      } else {
        text = "\xC3\xA9";
      }
      const auto p = positions(*font, text, 17.0f, pen, pen);
      ASSERT_EQ(p.size(), 1u);
      int bx0, by0, bx1, by1;
      stbtt_GetGlyphBitmapBoxSubpixel(font->info(), stbtt_FindGlyphIndex(font->info(), int(c)), p[0].scale,
                                      p[0].scale, p[0].sx, p[0].sy, &bx0, &by0, &bx1, &by1);
      EXPECT_EQ(p[0].box, (Box{bx0, by0, bx1, by1}));
    }
  }
}

TEST_F(FontTest, MalformedUtf8IsTheReplacementCharacter) {
  // Each malformed sequence must collapse into exactly one U+FFFD between 'a' and 'b', neither
  // swallowing a neighbour nor splitting into several replacements.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"invalid byte", "a\xFF" "b"},
      {"overlong slash", "a\xC0\xAF" "b"},
      {"lone surrogate", "a\xED\xA0\x80" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = positions(*font, c.text, 16.0f, 0, 0);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].codepoint, uint32_t('a'));
    EXPECT_EQ(p[1].codepoint, 0xFFFDu);
    EXPECT_EQ(p[2].codepoint, uint32_t('b'));
    // Drawn as the font's own U+FFFD glyph.
    Surface drawn(64, 24, kBlack), expected(64, 24, kBlack);
    fillText(drawn.image.ref(), *font, c.text, 16.0f, 0.0f, kWhite, 2.0f, 18.0f);
    fillText(expected.image.ref(), *font, "a\xEF\xBF\xBD" "b", 16.0f, 0.0f, kWhite, 2.0f, 18.0f);
    EXPECT_TRUE(drawn == expected);
  }
}

TEST_F(FontTest, UnusableSizesDrawAndMeasureNothing) {
  // Zero, negative and non-finite sizes must measure empty, report no positions and leave the
  // surface as it was filled. The check after the loop also shows that no glyph was rendered
  // across all five sizes.
  for (float size : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(font->measureText("Hello", size, 0.0f).empty());
    EXPECT_TRUE(positions(*font, "Hello", size, 0, 0).empty());
    Surface surface(40, 40, RGBA{9, 9, 9, 9});
    fillText(surface.image.ref(), *font, "Hello", size, 0.0f, kWhite, 3.0f, 30.0f, HorizontalAlignment::center,
             VerticalAlignment::center);
    EXPECT_TRUE(surface.allEqual(RGBA{9, 9, 9, 9}));
  }
  EXPECT_EQ(font->glyphCache.renderCount, 0u);
}

TEST_F(FontTest, NonFinitePenOrSpacingDrawsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float x, y, spacing;
  } cases[] = {{nan, 20, 0}, {10, inf, 0}, {10, 20, nan}, {-inf, 20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.spacing);
    Surface surface(40, 40, RGBA{9, 9, 9, 9});
    fillText(surface.image.ref(), *font, "Hi", 16.0f, c.spacing, kWhite, c.x, c.y);
    EXPECT_TRUE(surface.allEqual(RGBA{9, 9, 9, 9}));
  }
}

TEST_F(FontTest, AFontWhoseAscentEqualsItsDescentDrawsNothing) {
  // The same font with the hhea descender set to the ascender: the scale would be infinite.
  std::vector<uint8_t> patched(bytes.begin(), bytes.end());
  // Reads the hhea table's offset from the stb_truetype record behind fontInfo, then copies the
  // ascender's two bytes (offsets 4–5) over the descender's (offsets 6–7), so ascent − descent
  // becomes 0.
  const size_t hhea = size_t(reinterpret_cast<const stbtt_fontinfo*>(font->fontInfo)->hhea);
  patched[hhea + 6] = patched[hhea + 4];
  patched[hhea + 7] = patched[hhea + 5];
  Font broken(patched);
  EXPECT_EQ(broken.ascent, broken.descent);
  EXPECT_TRUE(broken.measureText("Hello", 16.0f, 0.0f).empty());
  Surface surface(40, 40, RGBA{9, 9, 9, 9});
  fillText(surface.image.ref(), broken, "Hello", 16.0f, 0.0f, kWhite, 3.0f, 30.0f);
  EXPECT_TRUE(surface.allEqual(RGBA{9, 9, 9, 9}));
}

TEST_F(FontTest, MetricsComeFromTheHheaTable) {
  // DejaVu Sans: ascender 1901, descender -483, line gap 0 (font units).
  EXPECT_EQ(font->ascent, 1901);
  EXPECT_EQ(font->descent, -483);
  EXPECT_EQ(font->lineGap, 0);
  int x0, y0, x1, y1;
  ASSERT_TRUE(stbtt_GetGlyphBox(font->info(), stbtt_FindGlyphIndex(font->info(), 'x'), &x0, &y0, &x1, &y1));
  // 2384 is 1901 + 483, the font's ascent − descent, so at that size the scale is 1 and the result
  // equals the top of 'x' in font units.
  EXPECT_FLOAT_EQ(font->getHeightOfx(2384.0f), float(y1));
}

TEST_F(FontTest, CentringUsesTheTruncatedMiddleOfTheMeasuredBox) {
  // "jo" at 27 pixels measures (-1, -18)-(20, 5): dx = ox - 19 / 2 = ox - 9 and
  // dy = oy - (-13) / 2 = oy + 6 (truncated toward zero, not rounded down).
  const Box box = font->measureText("jo", 27.0f, 0.0f);
  ASSERT_EQ(box, (Box{-1, -18, 20, 5}));
  const struct {
    HorizontalAlignment h;
    VerticalAlignment v;
    float shiftX, shiftY;
  } cases[] = {
      {HorizontalAlignment::center, VerticalAlignment::baseline, -9, 0},
      {HorizontalAlignment::left, VerticalAlignment::center, 0, 6},
      {HorizontalAlignment::center, VerticalAlignment::center, -9, 6},
  };
  // Each aligned draw must match, byte for byte, a draw without alignment arguments whose pen is
  // moved by the expected shift.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.h) << " " << int(c.v));
    Surface centred(64, 64, kBlack), placed(64, 64, kBlack);
    fillText(centred.image.ref(), *font, "jo", 27.0f, 0.0f, kWhite, 30.3f, 28.6f, c.h, c.v);
    fillText(placed.image.ref(), *font, "jo", 27.0f, 0.0f, kWhite, 30.3f + c.shiftX, 28.6f + c.shiftY);
    EXPECT_TRUE(centred == placed);
  }
}

TEST_F(FontTest, CoverageBlendsTheColourAndAlphaCoversTheWholeVisibleBox) {
  const RGBA background{10, 20, 30, 40};
  const RGBA color{200, 100, 50, 128};
  // The glyph hangs over the top-left corner: only its visible part may change.
  GuardedImage<RGBA> image(12, 12, 16);
  image.fill(background);
  fillText(image.ref(), *font, "W", 24.0f, 0.0f, color, -4.0f, 8.0f);
  EXPECT_TRUE(image.canariesIntact());

  const auto p = positions(*font, "W", 24.0f, 0.0f, 0.0f);
  ASSERT_EQ(p.size(), 1u);
  // The drawn box is the pen-0 box moved by (−4, 8). A whole-pixel move keeps the same eighths, so
  // the cached bitmap for pen 0 is the one that was drawn.
  const Box box{p[0].box.minX - 4, p[0].box.minY + 8, p[0].box.maxX - 4, p[0].box.maxY + 8};
  ASSERT_LT(box.minX, 0);
  ASSERT_LT(box.minY, 0);
  const ImageRef<L8> bitmap =
      font->glyphCache.requestGlyph(GlyphKey{'W', p[0].scale, p[0].sx, p[0].sy}, p[0].box.width(), p[0].box.height());
  int zeroCoverageInBox = 0;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const RGBA got = image.at(x, y);
      // box.minX and box.minY are negative, so only pixels past the box's right or bottom edge can
      // lie outside it, and they must keep the background.
      if (x >= box.maxX || y >= box.maxY) {
        EXPECT_EQ(got, background);
        continue;
      }
      const uint32_t k = bitmap.at(x - box.minX, y - box.minY).l;
      zeroCoverageInBox += k == 0;
      // Colour channels blend by coverage k with a rounding 128 and a shift by 8. Alpha becomes
      // the colour's alpha on every box pixel, even where k is 0.
      const RGBA expected{uint8_t((background.r * (255 - k) + color.r * k + 128) >> 8),
                          uint8_t((background.g * (255 - k) + color.g * k + 128) >> 8),
                          uint8_t((background.b * (255 - k) + color.b * k + 128) >> 8), color.a};
      EXPECT_EQ(got, expected);
    }
  }
  EXPECT_GT(zeroCoverageInBox, 0);  // the alpha rule was exercised where the glyph leaves no ink
}

TEST_F(FontTest, FullCoverageOfWhiteOverBlackGives254) {
  Surface surface(80, 80, kBlack);
  // Full coverage k = 255 gives (255·255 + 128) >> 8 = 65153 >> 8 = 254, never 255, and the tall
  // 'l' at 80 pixels has over 100 such pixels.
  fillText(surface.image.ref(), *font, "l", 80.0f, 0.0f, kWhite, 20.0f, 70.0f);
  int brightest = 0, at254 = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 80; ++x) {
      brightest = std::max<int>(brightest, surface.image.at(x, y).r);
      at254 += surface.image.at(x, y).r == 254;
    }
  }
  EXPECT_EQ(brightest, 254);
  EXPECT_GT(at254, 100);
}

TEST_F(FontTest, TheCacheRendersEachGlyphOncePerSizeAndShift) {
  Surface surface(200, 40, kBlack);
  // 12 inked characters of 10 glyphs ("l" and "o" twice, maybe at different eighths); the
  // space has no bitmap.
  const char* text = "Hello, Vokrin";
  fillText(surface.image.ref(), *font, text, 16.0f, 0.0f, kWhite, 4.25f, 20.0f);
  const uint64_t first = font->glyphCache.renderCount;
  EXPECT_GE(first, 10u);
  EXPECT_LE(first, 12u);
  fillText(surface.image.ref(), *font, text, 16.0f, 0.0f, kWhite, 4.25f, 20.0f);
  fillText(surface.image.ref(), *font, text, 16.0f, 0.0f, kWhite, 54.25f, 30.0f);  // same fractions
  EXPECT_EQ(font->glyphCache.renderCount, first);

  // A pen moved by 1/16 pixel may land on other eighths.
  fillText(surface.image.ref(), *font, text, 16.0f, 0.0f, kWhite, 4.25f + 1.0f / 16, 20.0f);
  EXPECT_LE(font->glyphCache.renderCount, 2 * first);

  // However finely the pen moves, one glyph at one size has at most 9 x 9 bitmaps.
  const uint64_t before = font->glyphCache.renderCount;
  // The pen steps by 1/32 across a whole pixel on both axes. Fractions near 1 round to 8 eighths,
  // a shift of 1, so each axis takes 9 shifts and 'Q' needs 9 × 9 = 81 bitmaps.
  for (int j = 0; j <= 32; ++j)
    for (int i = 0; i <= 32; ++i) fillText(surface.image.ref(), *font, "Q", 13.0f, 0.0f, kWhite, 10 + i / 32.0f, 20 + j / 32.0f);
  EXPECT_EQ(font->glyphCache.renderCount - before, 81u);
}

TEST_F(FontTest, CachedTextDrawsWithoutAllocating) {
  Surface surface(120, 30, kBlack);
  fillText(surface.image.ref(), *font, "Pitch 440 Hz", 15.0f, 0.5f, kWhite, 60.0f, 15.0f, HorizontalAlignment::center,
           VerticalAlignment::center);
  // The first draw filled the cache for these sizes and shifts; the probe counts allocations only
  // during the identical second draw.
  zbtest::AllocationProbe probe;
  fillText(surface.image.ref(), *font, "Pitch 440 Hz", 15.0f, 0.5f, kWhite, 60.0f, 15.0f, HorizontalAlignment::center,
           VerticalAlignment::center);
  EXPECT_EQ(probe.allocations(), 0u);
}

TEST_F(FontTest, LetterSpacingAndKerningMoveThePen) {
  const auto plain = positions(*font, "AV", 40.0f, 0, 0);
  ASSERT_EQ(plain.size(), 2u);
  std::vector<Position> spaced;
  font->iterateCharacterPositions("AV", 40.0f, 3.0f, 0.0f, 0.0f,
                                  [&](int32_t i, uint32_t c, Box box, float scale, float sx, float sy) {
                                    spaced.push_back({i, c, box, scale, sx, sy});
                                  });
  ASSERT_EQ(spaced.size(), 2u);
  EXPECT_EQ(spaced[0].box, plain[0].box);
  // Spacing of 3 moves the second glyph exactly 3 pixels right and leaves the first where it was.
  EXPECT_EQ(spaced[1].box.minX, plain[1].box.minX + 3);
  // "AV" kerns tighter than the advance alone would place it.
  int advance, lsb;
  stbtt_GetGlyphHMetrics(font->info(), stbtt_FindGlyphIndex(font->info(), 'A'), &advance, &lsb);
  const float scale = plain[0].scale;
  // V drawn alone at A's scaled advance lands to the right of the V in "AV", which shows the
  // pair's kerning pulled it left.
  const auto alone = positions(*font, "V", 40.0f, float(advance) * scale, 0);
  EXPECT_LT(plain[1].box.minX, alone[0].box.minX);
}

// fitFontSize: a text that fits keeps its size; a wider one gets the largest step of size / 64
// that fits, never less than half the size.
TEST_F(FontTest, FittedSizesAreTheLargestStepThatFits) {
  struct Case {
    const char* text;
    float size, spacing, room;
  };
  // The step is size / 64 (0.21875 for 14) and the floor is half the size (7 for 14). "Hard" in
  // zero room can only end at the floor, and there the else branch checks that one step more still
  // does not fit.
  const Case cases[] = {
      {"-12.00 st", 14.0f, 0.0f, 38.0f}, {"-12.00 st", 28.0f, 0.0f, 76.0f}, {"-126.0 dB", 14.0f, -0.5f, 40.0f},
      {"23.1 smp", 14.0f, 1.2f, 44.0f},  {"0 %", 14.0f, 0.0f, 44.0f},       {"Hard", 15.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.room));
    const float size = fitFontSize(*font, c.text, c.size, c.spacing, c.room);
    const float step = c.size / 64.0f;
    const float smallest = c.size * 0.5f;
    EXPECT_GE(size, smallest);
    EXPECT_LE(size, c.size);
    EXPECT_FLOAT_EQ(std::round(size / step) * step, size) << "a whole step";
    const auto width = [&](float s) { return float(font->measureText(c.text, s, c.spacing).width()); };
    if (width(c.size) <= c.room) {
      EXPECT_EQ(size, c.size);
      continue;
    }
    if (size > smallest) {
      EXPECT_LE(width(size), c.room);
      EXPECT_GT(width(size + step), c.room) << "one step larger would fit too";
    } else {
      EXPECT_GT(width(size + step), c.room);
    }
  }
}

// Three threads draw with one font, each into its own image, while the cache fills up.
TEST_F(FontTest, FontConcurrencySharedCacheGivesTheSingleThreadedImages) {
  const char* texts[3] = {"Retune speed 12 ms", "Formant +3.5 st", "Gate -40 dB"};
  // Six rounds at sizes 11–16, with pens moving by fractions, draw over one another, so each
  // thread keeps adding new glyph keys while the others read the cache.
  auto render = [&](Font& f, int which, Surface& out) {
    for (int round = 0; round < 6; ++round) {
      fillText(out.image.ref(), f, texts[which], 11.0f + float(round), 0.0f, RGBA{255, 200, 100, 255},
               3.0f + float(round) * 0.37f, 14.0f + float(round) * 9.13f);
    }
  };
  // A deque grows without moving its elements, so Surface needs no move and the references the
  // threads hold stay valid.
  std::deque<Surface> expected, got;
  for (int i = 0; i < 3; ++i) {
    expected.emplace_back(140, 80, kBlack);
    got.emplace_back(140, 80, kBlack);
  }
  {
    // The expected images come from a separate Font with its own cache, drawn on one thread and
    // destroyed before the threads start.
    Font single(bytes);
    for (int i = 0; i < 3; ++i) render(single, i, expected[size_t(i)]);
  }
  std::vector<std::thread> threads;
  // All three threads draw through the fixture's single Font, each into its own Surface, so only
  // the font and its cache are shared.
  for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { render(*font, i, got[size_t(i)]); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(got[size_t(i)] == expected[size_t(i)]);
  }
}

}  // namespace
}  // namespace zorbel
