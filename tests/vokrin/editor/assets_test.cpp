// The editor's embedded assets, read back the way the editor reads them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "imbra/image.h"
#include "vokrin/editor/assets.h"
#include "vokrin/engine/main.h"
#include "zorbel/core/file.h"
#include "zorbel/core/utf8.h"
#include "zorbel/graphics/font.h"
#include "zorbel/graphics/image.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include "stb_truetype.h"
#pragma GCC diagnostic pop

using namespace zorbel;
namespace names = vokrin::assetnames;

namespace {

// The pixel size shared by the diffuse, emissive, material and depth maps, each of which is
// checked against it below.
constexpr int kMapWidth = 1614, kMapHeight = 1276;
// The standard flags of the editor's colour pictures: straight alpha, 8-bit, RGB with alpha
// added, top-down, contiguous.
constexpr int kColourFlags = 0x21A0C00;

// A missing name records a failure but still returns the empty span, so the test goes on and its
// own size or header checks fail next.
std::span<const uint8_t> asset(std::string_view name) {
  std::span<const uint8_t> bytes = vokrin::findAsset(name);
  EXPECT_FALSE(bytes.empty()) << "no asset " << name;
  return bytes;
}

// The fields of a QOIX header that the editor relies on.
struct QoixHeader {
  uint32_t width, height;
  int channels, bitDepth, colorMode;
  bool compressed;
};

// Width and height are read big-endian at offsets 4 and 8, after the four-byte magic. Channels,
// bit depth and colour mode come from bytes 13, 14 and 15, and byte 16 is read as the compression
// flag, where any non-zero value counts as compressed.
QoixHeader qoixHeader(std::span<const uint8_t> bytes) {
  EXPECT_GE(bytes.size(), 25u);
  EXPECT_EQ(std::memcmp(bytes.data(), "qoix", 4), 0);
  auto be32 = [&](size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  return {be32(4), be32(8), bytes[13], bytes[14], bytes[15], bytes[16] != 0};
}

// The frame marker of a JPEG: 0xC0 for baseline, 0xC2 for progressive, ... (0 when none).
int jpegFrameMarker(std::span<const uint8_t> bytes, int& components) {
  // Segments start after the two-byte start-of-image marker. Each is 0xFF, a marker byte and a
  // big-endian length that counts its own two bytes, so the next segment lies 2 + length further
  // on. The walk stops at the first segment position that is not 0xFF.
  size_t i = 2;
  while (i + 4 <= bytes.size() && bytes[i] == 0xFF) {
    const int marker = bytes[i + 1];
    const size_t length = size_t(bytes[i + 2]) << 8 | bytes[i + 3];
    // Start-of-frame markers run from 0xC0 to 0xCF, but 0xC4, 0xC8 and 0xCC are other segment
    // kinds and are stepped over.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // The component count follows the length, precision, height and width fields, so for a frame
      // segment at offset 2 it is byte 11. It is 0 when the data ends first.
      components = i + 9 < bytes.size() ? bytes[i + 9] : 0;
      return marker;
    }
    i += 2 + length;
  }
  return 0;
}

}  // namespace

TEST(EditorAssets, BackgroundMapsLoadAsTheEditorLoadsThem) {
  // Colour with the glow as alpha.
  Owned<OwnedImage<RGBA>> diffuse = loadImageSeparateAlpha(asset(names::kDiffuse), asset(names::kEmissive));
  ASSERT_EQ(diffuse->width, kMapWidth);
  ASSERT_EQ(diffuse->height, kMapHeight);
  // Counts the pixels whose alpha, taken from the emissive map, is not zero.
  size_t glowing = 0;
  for (int y = 0; y < diffuse->height; ++y)
    for (int x = 0; x < diffuse->width; ++x) glowing += diffuse->at(x, y).a != 0;
  EXPECT_GT(glowing, 0u) << "a few marks glow";
  // 1614 x 1276 is 2,059,464 pixels, so fewer than 20,594 may glow.
  EXPECT_LT(glowing, size_t(kMapWidth) * kMapHeight / 100) << "the glow is nearly all 0";

  // Material: 8-bit RGBA at the map size, roughness and reflection varying over the panel.
  imbra::Image material;
  ASSERT_TRUE(material.loadFromMemory(asset(names::kMaterial).data(), asset(names::kMaterial).size(), kColourFlags))
      << material.errorText;
  EXPECT_EQ(material.pixelType, imbra::PixelType::rgba8);
  EXPECT_EQ(material.width, kMapWidth);
  EXPECT_EQ(material.height, kMapHeight);
  std::set<int> roughness, sky;
  // Every seventh pixel in each direction is sampled. Bytes 0 and 1 of each sampled pixel are
  // gathered into separate sets, and each set needs more than four distinct values.
  for (int y = 0; y < material.height; y += 7)
    for (int x = 0; x < material.width; x += 7) {
      roughness.insert(material.scanline(y)[x * 4]);
      sky.insert(material.scanline(y)[x * 4 + 1]);
    }
  EXPECT_GT(roughness.size(), 4u);
  EXPECT_GT(sky.size(), 4u);

  // Depth: 16-bit grey whose values are 10-bit heights widened, with plates and wells.
  Owned<OwnedImage<L16>> depth = loadOwnedImageDepth(asset(names::kDepth));
  ASSERT_EQ(depth->width, kMapWidth);
  ASSERT_EQ(depth->height, kMapHeight);
  std::set<unsigned> levels;
  bool widened = true;
  for (int y = 0; y < depth->height; ++y)
    for (int x = 0; x < depth->width; ++x) {
      // Widening repeats the top six of the ten bits in the low six bits. Level 512 gives 0x8000 |
      // 0x20 = 0x8020, and level 1023 gives 0xFFFF; any other low bits fail the check.
      const unsigned v = depth->at(x, y).l, tenBits = v >> 6;
      widened &= v == ((tenBits << 6) | (tenBits >> 4));
      levels.insert(tenBits);
    }
  EXPECT_TRUE(widened) << "every height is a 10-bit value widened to 16 bits";
  EXPECT_GT(levels.size(), 50u) << "bevelled plates and wells, not a flat map";

  const QoixHeader emissive = qoixHeader(asset(names::kEmissive));
  const QoixHeader materialHeader = qoixHeader(asset(names::kMaterial));
  const QoixHeader depthHeader = qoixHeader(asset(names::kDepth));
  // Channels and bit depth are packed as channels * 100 + depth, so one mismatch shows both. 108
  // is one 8-bit channel, 408 is four 8-bit channels and 210 is two 10-bit channels.
  EXPECT_EQ(emissive.channels * 100 + emissive.bitDepth, 108);
  EXPECT_EQ(materialHeader.channels * 100 + materialHeader.bitDepth, 408);
  EXPECT_EQ(depthHeader.channels * 100 + depthHeader.bitDepth, 210);
  EXPECT_TRUE(emissive.compressed && materialHeader.compressed && depthHeader.compressed);
}

TEST(EditorAssets, JpegPicturesAreBaseline) {
  struct Case {
    std::string_view name;
    int width, height;
  } cases[] = {{names::kDiffuse, kMapWidth, kMapHeight}, {names::kSkybox, 1066, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const uint8_t> bytes = asset(c.name);
    int components = 0;
    // 0xC0 is the baseline frame marker; a progressive or other frame kind, or no frame marker at
    // all, fails here.
    EXPECT_EQ(jpegFrameMarker(bytes, components), 0xC0) << "SOF0";
    EXPECT_EQ(components, 3);
    // Width and height are checked on the decoded picture, not on the header walk above.
    Owned<OwnedImage<RGBA>> picture = loadImageWithFilledAlpha(bytes, 255);
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
  }
}

TEST(EditorAssets, PrintedPicturesHaveTheirFormAndNoColourAboveAlpha) {
  struct Case {
    std::string_view name;
    uint32_t width, height;
    int colorMode;
  } cases[] = {{names::kLogo, 128, 112, 0},
               {names::kEffectsPanel, 714, 274, 2},
               {names::kHarmonyPanel, 714, 274, 2},
               {names::kOverlay, 807, 638, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const uint8_t> bytes = asset(c.name);
    const QoixHeader header = qoixHeader(bytes);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(header.channels, 4);
    EXPECT_EQ(header.bitDepth, 8);
    // The logo is mode 0, and the two panels and the overlay are mode 2, which the stored decode
    // below expects as premultiplied.
    EXPECT_EQ(header.colorMode, c.colorMode);
    EXPECT_TRUE(header.compressed) << "LZ4 body";

    // As stored: premultiplied pictures decode as such, and no colour exceeds its alpha.
    imbra::Image stored;
    // Flags 0 keep the stored form, so a mode-2 picture comes back premultiplied and its colour
    // can be compared with its alpha.
    ASSERT_TRUE(stored.loadFromMemory(bytes.data(), bytes.size(), 0)) << stored.errorText;
    EXPECT_EQ(stored.pixelType, c.colorMode == 2 ? imbra::PixelType::rgbaPremul8 : imbra::PixelType::rgba8);
    size_t inked = 0, transparent = 0, colourAboveAlpha = 0;
    for (int y = 0; y < stored.height; ++y)
      for (int x = 0; x < stored.width; ++x) {
        const uint8_t* p = stored.scanline(y) + x * 4;
        // Pixels with alpha above 128 count as inked and those at 0 as transparent. The colour
        // test runs only for mode 2, where no channel may exceed alpha.
        inked += p[3] > 128;
        transparent += p[3] == 0;
        if (c.colorMode == 2) colourAboveAlpha += p[0] > p[3] || p[1] > p[3] || p[2] > p[3];
      }
    EXPECT_EQ(colourAboveAlpha, 0u);
    EXPECT_GT(inked, 200u) << "something is printed";
    if (c.colorMode == 2) {
      // For a 714 x 274 panel this means more than 156,508 of its 195,636 pixels are at zero
      // alpha.
      EXPECT_GT(transparent, size_t(c.width) * c.height * 8 / 10) << "mostly transparent";
    }

    // As the editor loads its pictures: straight 8-bit RGBA.
    imbra::Image loaded;
    // The same bytes, decoded with the editor's flags, must come out straight whatever their
    // stored mode.
    ASSERT_TRUE(loaded.loadFromMemory(bytes.data(), bytes.size(), kColourFlags)) << loaded.errorText;
    EXPECT_EQ(loaded.pixelType, imbra::PixelType::rgba8);
    // The cast matches the case's unsigned sizes.
    EXPECT_EQ(uint32_t(loaded.width), c.width);
    EXPECT_EQ(uint32_t(loaded.height), c.height);
  }
}

// Both fonts have a real glyph (not the missing-glyph box) for printable ASCII and for every
// character the 65 parameters show: names, units and texts at the default and at both ends.
TEST(EditorAssets, FontsCoverEveryParameterText) {
  vokrin::VokrinClient client;
  ASSERT_EQ(client.numParameters(), 65);
  std::set<uint32_t> codePoints;
  // Decodes the text one code point at a time, with decodeUtf8 advancing p. Collecting them in a
  // set checks each character once, however many texts repeat it.
  auto addText = [&](std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) codePoints.insert(decodeUtf8(p, end));
  };
  // 0x20 to 0x7E is the printable ASCII range.
  for (uint32_t c = 0x20; c < 0x7F; ++c) codePoints.insert(c);
  for (int i = 0; i < client.numParameters(); ++i) {
    Parameter* parameter = client.parameter(i);
    addText(parameter->name());
    addText(parameter->label());
    // Texts are taken at normalized 0, at the default and at 1, so the displays at both range ends
    // and at the starting value are covered.
    for (double normalized : {0.0, parameter->getNormalizedDefault(), 1.0}) {
      char text[128];
      parameter->stringFromNormalizedValue(normalized, text, sizeof text);
      addText(text);
    }
  }
  // A malformed sequence would decode as the replacement character, so its absence means every
  // text decoded without error.
  EXPECT_EQ(codePoints.count(kReplacementCharacter), 0u) << "parameter texts are well-formed UTF-8";

  for (std::string_view name : {names::kMainFont, names::kLabelFont}) {
    SCOPED_TRACE(name);
    Font font(asset(name));
    for (uint32_t c : codePoints) {
      // The skip keeps a failure above from being reported again for each font.
      if (c == kReplacementCharacter) continue;
      // stb_truetype returns glyph 0, the missing-glyph box, for a character the font lacks.
      EXPECT_NE(stbtt_FindGlyphIndex(font.info(), int(c)), 0) << "U+" << std::hex << c;
    }
  }
}

TEST(EditorAssets, FontsAreTheInstalledFiles) {
  struct Case {
    std::string_view name;
    const char* path;
  } cases[] = {{names::kMainFont, VOKRIN_MAIN_FONT_FILE}, {names::kLabelFont, VOKRIN_LABEL_FONT_FILE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBytes installed = readFile(c.path);
    std::span<const uint8_t> embedded = asset(c.name);
    ASSERT_EQ(embedded.size(), installed.length);
    EXPECT_EQ(std::memcmp(embedded.data(), installed.data, installed.length), 0);
    // The span's size leaves out this terminator, so it is read at index size, just past the data.
    EXPECT_EQ(embedded.data()[embedded.size()], 0) << "a zero byte follows the data";
  }
}

TEST(EditorAssets, BitmapFontTables) {
  struct Case {
    std::string_view name;
    int columns, rows;
    size_t size;
  } cases[] = {{names::kVerySmallFont, 5, 5, 1280}, {names::kSmallFont, 8, 8, 2048}, {names::kLargeFont, 8, 16, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const uint8_t> table = asset(c.name);
    // 256 glyphs with one byte per row: 256 x 5 = 1280, 256 x 8 = 2048 and 256 x 16 = 4096.
    ASSERT_EQ(table.size(), c.size);
    auto glyph = [&](int code) { return table.subspan(size_t(code) * size_t(c.rows), size_t(c.rows)); };
    // The bits above the cell's columns: for 5 columns this is 0xFF & ~0x1F = 0xE0, and for 8
    // columns it is none.
    const unsigned unusedBits = 0xFFu & ~((1u << c.columns) - 1u);
    for (int code = 0; code < 256; ++code) {
      SCOPED_TRACE(code);
      unsigned ink = 0;
      for (uint8_t row : glyph(code)) ink |= row;
      EXPECT_EQ(ink & unusedBits, 0u) << "bits beyond the columns are not read";
      // Codes 0x21 to 0x7E need ink; the space, the control codes and every code from 0x7F up must
      // be empty.
      if (code > 0x20 && code < 0x7F)
        EXPECT_NE(ink, 0u) << "printable characters have a glyph";
      else
        EXPECT_EQ(ink, 0u) << "the space and the other codes are blank";
    }
    // Column c is bit (columns - 1 - c): the stem of an L is the highest bit in use, on every
    // row of the capital, and its foot runs to the right, towards lower bits.
    std::span<const uint8_t> l = glyph('L');
    unsigned stem = 0;
    for (uint8_t row : l) stem |= row;
    // The highest bit set in any row of the glyph. For a 5-column L with its stem in column 0, it
    // is 1 << 4 = 0x10.
    const unsigned leftmost = 1u << (31 - __builtin_clz(stem));
    int stemRows = 0, lastInked = -1;
    for (int r = 0; r < c.rows; ++r) {
      if (l[size_t(r)] == 0) continue;
      EXPECT_TRUE(l[size_t(r)] & leftmost) << "row " << r;
      ++stemRows, lastInked = r;
    }
    // At least half the rows must carry the stem: 2 of 5, 4 of 8 or 8 of 16.
    EXPECT_GE(stemRows, c.rows / 2);
    // The last inked row is taken as the foot.
    EXPECT_GE(__builtin_popcount(l[size_t(lastInked)]), 4) << "the foot";
    // The stem may sit in the first or the second column; for the 5-column font that is 0x10 or
    // 0x08.
    EXPECT_TRUE(leftmost >= (1u << (c.columns - 2))) << "the stem is at the left of the cell";
  }
}

// The generators run again give the bytes the library embeds: nothing depends on the run.
TEST(EditorAssets, GeneratorsGiveTheEmbeddedBytesAgain) {
  // The process id keeps concurrent runs apart. rm -rf first clears a directory left by an earlier
  // run with the same id.
  const std::string dir = "/tmp/vokrin-assets-test-" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  const std::string art = std::string(VOKRIN_ART_TOOL) + " " + dir + " " + VOKRIN_MAIN_FONT_FILE + " " +
                          VOKRIN_LABEL_FONT_FILE;
  ASSERT_EQ(std::system(art.c_str()), 0) << art;
  for (const char* font : {"font5x5", "font8x8", "font8x16"}) {
    // Each bitmap font's text source is built into a .bin file in the same directory. The loop
    // below reads it back under the embedded file's name.
    const std::string command = std::string(VOKRIN_BITMAPFONT_TOOL) + " " + VOKRIN_BITMAPFONT_DIR + "/" + font +
                                ".txt " + dir + "/" + font + ".bin";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  size_t compared = 0, total = 0;
  for (const EmbeddedFile* file : vokrin::embeddedAssets()) {
    std::printf("%-24s %9zu bytes\n", file->name, file->size);
    total += file->size;
    // The .ttf files are counted in the total but not regenerated; FontsAreTheInstalledFiles
    // compares them instead.
    if (std::string_view(file->name).ends_with(".ttf")) continue;
    SCOPED_TRACE(file->name);
    // A file the generators did not write reads as empty and stops the test.
    OwnedBytes again = readFile((dir + "/" + file->name).c_str());
    ASSERT_FALSE(again.empty());
    ASSERT_EQ(again.length, file->size);
    EXPECT_EQ(std::memcmp(again.data, file->data, file->size), 0);
    ++compared;
  }
  std::printf("%-24s %9zu bytes\n", "total", total);
  EXPECT_EQ(compared, 12u) << "nine pictures and three bitmap fonts";
  // This is reached only when no ASSERT above returned early.
  std::system(("rm -rf " + dir).c_str());
}
