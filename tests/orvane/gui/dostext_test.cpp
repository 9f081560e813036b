// Bitmap text: cells and scaling, clipping (with the spacing counted), overlap order, the upper
// half of the tables, blending of inked pixels only, and the scales that draw nothing.
#include "orvane/gui/dostext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/guardedimage.h"

namespace orvane {
namespace {

using zbtest::GuardedImage;
using zorbel::RGBA;

constexpr RGBA kBackground{10, 20, 30, 40};
constexpr RGBA kInk{250, 200, 100, 255};

// Three tables whose glyphs are recognisable: glyph c has in row r the bits
// (c * 37 + r * 11) & mask, so every row of every glyph differs from its neighbours'.
struct TestFonts {
  TestFonts() {
    const int rows[3] = {5, 8, 16};
    const int masks[3] = {0x1F, 0xFF, 0xFF};
    for (int t = 0; t < 3; ++t) {
      data[t].resize(size_t(256 * rows[t]));
      for (int c = 0; c < 256; ++c)
        for (int r = 0; r < rows[t]; ++r) data[t][size_t(c * rows[t] + r)] = uint8_t((c * 37 + r * 11 + 5) & masks[t]);
      fonts.tables[t] = data[t];
    }
  }
  bool inked(DOSFontType type, uint8_t code, int column, int row) const {
    const int t = int(type);
    const int rows[3] = {5, 8, 16};
    const int topBit[3] = {4, 7, 7};
    return ((data[t][size_t(code * rows[t] + row)] >> (topBit[t] - column)) & 1) != 0;
  }
  std::vector<uint8_t> data[3];
  DOSFonts fonts;
};

const TestFonts& testFonts() {
  static TestFonts f;
  return f;
}

GuardedImage<RGBA> background(int w, int h) {
  GuardedImage<RGBA> image(w, h, 16);
  image.fill(kBackground);
  return image;
}

// The inked pixel over the background: (colour * A + pixel * (255 - A) + 128) / 256, so even an
// opaque colour comes out a shade darker (250 becomes 249).
RGBA inkOver(RGBA ink, RGBA p) {
  const uint32_t a = ink.a;
  auto c = [&](uint32_t s, uint32_t d) { return uint8_t((s * a + d * (255 - a) + 128) / 256); };
  return RGBA{c(ink.r, p.r), c(ink.g, p.g), c(ink.b, p.b), uint8_t(a)};
}
bool isInk(const RGBA& p) { return p == inkOver(kInk, kBackground); }
bool isBackground(const RGBA& p) { return p == kBackground; }

// Every pixel of the cell at (x0, y0) of `code`, at an integer scale: glyph pixel (c, r) covers
// scale x scale image pixels.
void expectGlyph(GuardedImage<RGBA>& image, DOSFontType type, uint8_t code, int x0, int y0, int scale, int columns,
                 int rows, int cellWidth) {
  for (int y = 0; y < rows * scale; ++y) {
    for (int x = 0; x < cellWidth * scale; ++x) {
      const int px = x0 + x, py = y0 + y;
      if (px < 0 || py < 0 || px >= 64 || py >= 40) continue;
      const bool ink = x / scale < columns && testFonts().inked(type, code, x / scale, y / scale);
      SCOPED_TRACE(testing::Message() << "cell pixel " << x << "," << y);
      EXPECT_EQ(ink, isInk(image.at(px, py)));
      if (!ink) {
        EXPECT_TRUE(isBackground(image.at(px, py)));
      }
    }
  }
}

TEST(DOSText, EachFontAtScaleOneAndTwoMapsGlyphPixelsExactly) {
  struct Case {
    DOSFontType type;
    int columns, rows, advance, scale;
  } cases[] = {
      {DOSFontType::large, 8, 16, 8, 1},  {DOSFontType::large, 8, 16, 8, 2}, {DOSFontType::small, 8, 8, 8, 1},
      {DOSFontType::small, 8, 8, 8, 2},   {DOSFontType::verySmall, 5, 5, 5, 1},
      {DOSFontType::verySmall, 5, 5, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "font " << int(c.type) << " scale " << c.scale);
    auto image = background(64, 40);
    drawDOSText(image.ref(), testFonts().fonts, c.type, "Ab", kInk, 3, 2, 0, float(c.scale));
    expectGlyph(image, c.type, 'A', 3, 2, c.scale, c.columns, c.rows, c.advance);
    expectGlyph(image, c.type, 'b', 3 + c.advance * c.scale, 2, c.scale, c.columns, c.rows, c.advance);
    // Nothing outside the two cells.
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool inCells = x >= 3 && x < 3 + 2 * c.advance * c.scale && y >= 2 && y < 2 + c.rows * c.scale;
        if (!inCells) {
          EXPECT_TRUE(isBackground(image.at(x, y))) << x << "," << y;
        }
      }
    EXPECT_TRUE(image.canariesIntact());
  }
}

TEST(DOSText, FractionalScaleTakesTheNearestGlyphPixel) {
  // Scale 1.5, large font: cells of 12 x 24; cell pixel j shows glyph column floor((j + 0.5) / 1.5).
  auto image = background(64, 40);
  drawDOSText(image.ref(), testFonts().fonts, DOSFontType::large, "Q", kInk, 0, 0, 0, 1.5f);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 12; ++x) {
      const int c = int(std::floor((x + 0.5) / 1.5)), r = int(std::floor((y + 0.5) / 1.5));
      EXPECT_EQ(testFonts().inked(DOSFontType::large, 'Q', c, r), isInk(image.at(x, y))) << x << "," << y;
    }
}

TEST(DOSText, ClipsAtTheEdgesAndSkipsTextOutsideTheImage) {
  struct Case {
    const char* name;
    int x, y, spacing;
    bool drawsSomething;
  } cases[] = {
      {"starts left of the image", -5, 3, 0, true},
      {"starts above the image", 4, -9, 0, true},
      {"runs off the right and bottom", 58, 30, 0, true},
      {"wholly left", -16, 3, 0, false},
      {"wholly right", 64, 3, 0, false},
      {"wholly above", 4, -16, 0, false},
      {"wholly below", 4, 40, 0, false},
      // The first cell lies off the image; the spacing carries the second one into it.
      {"widely spaced, starting off the image", -20, 3, 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = background(64, 40);
    drawDOSText(image.ref(), testFonts().fonts, DOSFontType::large, "MW", kInk, c.x, c.y, c.spacing, 1.0f);
    int inked = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 64; ++x) inked += isInk(image.at(x, y)) ? 1 : 0;
    EXPECT_EQ(c.drawsSomething, inked > 0);
    EXPECT_TRUE(image.canariesIntact());
    if (c.spacing == 30) expectGlyph(image, DOSFontType::large, 'W', -20 + 38, 3, 1, 8, 16, 8);
    if (c.x == -5 && c.y == 3) expectGlyph(image, DOSFontType::large, 'M', -5, 3, 1, 8, 16, 8);
  }
}

TEST(DOSText, NegativeSpacingDrawsLaterCharactersOverEarlierOnes) {
  // Half-transparent ink: a pixel inked by both overlapping cells is blended twice.
  const RGBA ink{255, 255, 255, 128};
  auto image = background(64, 40);
  drawDOSText(image.ref(), testFonts().fonts, DOSFontType::small, "AB", ink, 0, 0, -4, 1.0f);
  auto once = [&](RGBA p) { return inkOver(ink, p); };
  int twice = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) {
      const bool a = x < 8 && testFonts().inked(DOSFontType::small, 'A', x, y);
      const bool b = x >= 4 && testFonts().inked(DOSFontType::small, 'B', x - 4, y);
      RGBA expected = kBackground;
      if (a) expected = once(expected);
      if (b) expected = once(expected);
      twice += a && b ? 1 : 0;
      EXPECT_EQ(expected, image.at(x, y)) << x << "," << y;
    }
  }
  EXPECT_GT(twice, 0);  // the fixture's glyphs do overlap
}

TEST(DOSText, UpperCodesUseTheUpperHalfOfTheTable) {
  auto image = background(64, 40);
  drawDOSText(image.ref(), testFonts().fonts, DOSFontType::large, "\xC8\x7F", kInk, 0, 0, 0, 1.0f);
  expectGlyph(image, DOSFontType::large, 0xC8, 0, 0, 1, 8, 16, 8);
  expectGlyph(image, DOSFontType::large, 0x7F, 8, 0, 1, 8, 16, 8);
}

TEST(DOSText, InkedPixelsBlendAndTakeTheColourAlpha) {
  const RGBA ink{200, 100, 0, 100};
  auto image = background(64, 40);
  drawDOSText(image.ref(), testFonts().fonts, DOSFontType::large, "A", ink, 0, 0, 0, 1.0f);
  const RGBA expected{uint8_t((200 * 100 + 10 * 155 + 128) / 256), uint8_t((100 * 100 + 20 * 155 + 128) / 256),
                      uint8_t((0 * 100 + 30 * 155 + 128) / 256), 100};
  EXPECT_EQ(expected, inkOver(ink, kBackground));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(testFonts().inked(DOSFontType::large, 'A', x, y) ? expected : kBackground, image.at(x, y));
}

TEST(DOSText, UnusableScalesAndTablesDrawNothing) {
  const float scales[] = {0.0f, -1.0f, NAN, INFINITY, 1e9f};
  for (float scale : scales) {
    SCOPED_TRACE(scale);
    auto image = background(64, 40);
    drawDOSText(image.ref(), testFonts().fonts, DOSFontType::large, "AB", kInk, 0, 0, 0, scale);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_TRUE(isBackground(image.at(x, y)));
  }
  // A table of the wrong size, and an empty image.
  DOSFonts shortTables = testFonts().fonts;
  shortTables.tables[2] = shortTables.tables[2].first(4095);
  auto image = background(64, 40);
  drawDOSText(image.ref(), shortTables, DOSFontType::large, "AB", kInk, 0, 0, 0, 1.0f);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_TRUE(isBackground(image.at(x, y)));
  drawDOSText(zorbel::ImageRef<RGBA>{}, testFonts().fonts, DOSFontType::large, "AB", kInk, 0, 0, 0, 1.0f);
}

}  // namespace
}  // namespace orvane
