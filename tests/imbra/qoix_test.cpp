// The QOIX container, its three pixel codings and the plain QOI decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "helpers.h"
#include "imbra/codecs/qoi.h"
#include "imbra/codecs/qoi2avg.h"
#include "imbra/image.h"
#include "qoixenc.h"

using namespace imbra;
using imbratest::Bytes;
using imbratest::qoixHeader;

namespace {

// Owns the decoder's pixel buffer, released with std::free, along with the filled descriptor and
// the pixel type it reported. bytes() copies pitch * height bytes out, and samples16() reads the
// same span as pitch / 2 16-bit samples per row, which assumes an even pitch as 16-bit output has.
struct Decoded {
  std::unique_ptr<uint8_t, decltype(&std::free)> pixels{nullptr, &std::free};
  qoi_desc desc;
  PixelType type = PixelType::unknown;
  std::vector<uint8_t> bytes() const {
    const size_t n = size_t(desc.pitch) * desc.height;
    return pixels ? std::vector<uint8_t>(pixels.get(), pixels.get() + n) : std::vector<uint8_t>{};
  }
  std::vector<uint16_t> samples16() const {
    std::vector<uint16_t> out(size_t(desc.pitch) / 2 * desc.height);
    if (pixels) std::memcpy(out.data(), pixels.get(), out.size() * 2);
    return out;
  }
};

// Decodes from a heap copy of exactly the stream's size, so a read past its end is caught.
Decoded decodeStream(const Bytes& stream, int flags = 0) {
  Decoded d;
  // At least one byte is allocated so an empty stream still has a real heap pointer instead of
  // whatever malloc(0) returns; the length passed stays 0.
  auto* copy = static_cast<uint8_t*>(std::malloc(stream.empty() ? 1 : stream.size()));
  if (!stream.empty()) std::memcpy(copy, stream.data(), stream.size());
  // The decoder gets the exact length, fills desc and the pixel type, and its returned buffer
  // passes into d.pixels.
  d.pixels.reset(qoix_lz4_decode(copy, int64_t(stream.size()), &d.desc, flags, &d.type));
  // The input copy is freed at once, so the decoded pixels must not point into it.
  std::free(copy);
  return d;
}

Bytes rgbStream(uint32_t w, uint32_t h, std::initializer_list<uint8_t> ops, int channels = 4, int colorMode = 0) {
  // Header, the operations as given, then the four 0xFF bytes that end the 8-bit codings, as the
  // encoder padding test further down checks.
  Bytes b = qoixHeader(w, h, channels, 8, colorMode);
  b.insert(b.end(), ops);
  b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  return b;
}

// Grey coding: nibbles packed high first, the last byte filled with 1-bits, then the padding.
Bytes greyStream(uint32_t w, uint32_t h, std::initializer_list<uint8_t> nibbles, int channels = 1) {
  Bytes b = qoixHeader(w, h, channels, 8);
  std::vector<uint8_t> n(nibbles);
  // An odd nibble count gets a 15 so the last byte is filled with 1-bits, e.g. {7, 0, 4} packs to
  // 0x70 0x4F.
  if (n.size() % 2) n.push_back(15);
  for (size_t i = 0; i < n.size(); i += 2) b.push_back(uint8_t(n[i] << 4 | n[i + 1]));
  b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  return b;
}

// 10-bit coding from fields {value, bits}.
Bytes tenBitStream(uint32_t w, uint32_t h, int channels, std::initializer_list<std::pair<uint32_t, int>> fields,
                   bool padding = true) {
  // Each field's bits are appended most significant first and flushed a byte at a time; {0xFC, 8},
  // {1023, 10} gives 0xFC, 0xFF and two leftover 1-bits.
  Bytes b = qoixHeader(w, h, channels, 10);
  uint32_t acc = 0;
  int count = 0;
  for (auto [v, bits] : fields)
    for (int i = bits - 1; i >= 0; --i) {
      acc = acc << 1 | ((v >> i) & 1);
      if (++count == 8) b.push_back(uint8_t(acc)), acc = 0, count = 0;
    }
  // The partial last byte is completed with 1-bits, so those two leftovers become 0xFF; a field
  // list that ends on a byte boundary adds nothing here.
  while (count) {
    acc = acc << 1 | 1;
    if (++count == 8) b.push_back(uint8_t(acc)), acc = 0, count = 0;
  }
  // Five 0xFF bytes follow the 10-bit coding, one more than the 8-bit codings; the truncation case
  // passes false to leave them out.
  if (padding) b.insert(b.end(), 5, 0xFF);
  return b;
}

// Widens a 10-bit sample to 16 bits by repeating its top bits in the low ones, so 0 stays 0 and
// 1023 becomes 65472 | 63 = 65535, while 512 becomes 0x8000 | 0x20 = 0x8020.
uint16_t expand(unsigned v) { return uint16_t(v << 6 | v >> 4); }

}  // namespace

TEST(ImbraQoixRGB, Operations) {
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t width, height;
    std::vector<uint8_t> expected;  // RGBA
  };
  // Every stream has four channels and colour mode 0, so each output is RGBA8; the expectations
  // list RGBA bytes row by row.
  const std::vector<Case> cases = {
      // 0x40: k = 4 keeps g; base -2 gives r = pr - 2, b = pb - 2 + 0.
      {"k = 4", rgbStream(2, 1, {0xFE, 10, 20, 30, 40, 0x40}), 2, 1, {10, 20, 30, 40, 8, 20, 28, 40}},
      {"k = 0", rgbStream(2, 1, {0xFE, 10, 20, 30, 40, 0x00}), 2, 1, {10, 20, 30, 40, 5, 16, 25, 40}},
      {"k = 7, offsets 3", rgbStream(1, 1, {0x7F}), 1, 1, {4, 3, 4, 255}},
      // 110ggggg u: d = 31 - 16 = 15; r = 15 - 8 + 15, b = 15 - 8 + 0.
      {"two-byte difference", rgbStream(1, 1, {0xDF, 0xF0}), 1, 1, {22, 15, 7, 255}},
      // 11100ggg u v: d = ((7 << 4) | 15) - 64 = 63; r = 63 - 32 + 63; b = 63 - 32 + 0.
      {"three-byte difference", rgbStream(1, 1, {0xE7, 0xFF, 0xC0}), 1, 1, {94, 63, 31, 255}},
      {"grey literal keeps alpha", rgbStream(1, 1, {0xFC, 77}), 1, 1, {77, 77, 77, 255}},
      {"colour literal", rgbStream(1, 1, {0xFD, 1, 2, 3}), 1, 1, {1, 2, 3, 255}},
      {"index before any pixel", rgbStream(1, 1, {0x80}), 1, 1, {0, 0, 0, 0}},
      {"index ring",
       rgbStream(3, 1, {0xFD, 1, 2, 3, 0xFD, 4, 5, 6, 0x80}),
       3,
       1,
       {1, 2, 3, 255, 4, 5, 6, 255, 1, 2, 3, 255}},
      // 11101aaa: alpha + 7 - 4 twice, then a colour operation for the same pixel.
      {"alpha prefix chain", rgbStream(1, 1, {0xEF, 0xEF, 0xFC, 9}), 1, 1, {9, 9, 9, 5}},
      {"0xF0 repeats once",
       rgbStream(3, 1, {0xFC, 9, 0xF0, 0xFC, 1}),
       3,
       1,
       {9, 9, 9, 255, 9, 9, 9, 255, 1, 1, 1, 255}},
      {"0xF8 0x00 repeats once",
       rgbStream(3, 1, {0xFC, 9, 0xF8, 0x00, 0xFC, 1}),
       3,
       1,
       {9, 9, 9, 255, 9, 9, 9, 255, 1, 1, 1, 255}},
      {"0xF7 repeats eight times", rgbStream(9, 1, {0xF7, 0xFC, 5}), 9, 1,
       [] {
         // 0xF7 repeats the starting pixel, opaque black, eight times before the grey literal,
         // while the index case above shows the index entries start all zero, alpha included.
         std::vector<uint8_t> v;
         for (int i = 0; i < 8; ++i) v.insert(v.end(), {0, 0, 0, 255});
         v.insert(v.end(), {5, 5, 5, 255});
         return v;
       }()},
      // Row 1 predicts column 0 from above and the rest with the median edge detector:
      // left (8,10,8), above (20,20,20), above-left (10,10,10) -> (18, 20, 18); 0x40 then
      // gives (16, 20, 16).
      {"prediction of later rows",
       rgbStream(2, 2, {0xFC, 10, 0xFC, 20, 0x40, 0x40}),
       2,
       2,
       {10, 10, 10, 255, 20, 20, 20, 255, 8, 10, 8, 255, 16, 20, 16, 255}},
      // 0xFF ends the row: its remaining pixels stay 0 (also as the next row's "above").
      {"row cut short", rgbStream(3, 2, {0xFC, 50, 0xFF, 0x40, 0x40, 0x40}), 3, 2, {50,  50,  50,  255, 0,   0,
                                                                                    0,   0,   0,   0,   0,   0,
                                                                                    48,  50,  48,  255, 254, 0,
                                                                                    254, 255, 252, 0,   252, 255}},
      // The stream runs out: the current pixel repeats to the end.
      {"truncated stream",
       [] {
         // Built by hand to the same bytes rgbStream would give: the trailing four 0xFF are taken
         // as padding, not as the row-ending 0xFF of the previous case, so 33 repeats over all
         // four pixels.
         Bytes b = qoixHeader(4, 1, 4, 8);
         b.insert(b.end(), {0xFC, 33, 0xFF, 0xFF, 0xFF, 0xFF});
         return b;
       }(),
       4,
       1,
       {33, 33, 33, 255, 33, 33, 33, 255, 33, 33, 33, 255, 33, 33, 33, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decodeStream(c.stream);
    ASSERT_NE(d.pixels, nullptr);
    EXPECT_EQ(d.type, PixelType::rgba8);
    EXPECT_EQ(d.desc.width, c.width);
    EXPECT_EQ(d.desc.height, c.height);
    EXPECT_EQ(d.bytes(), c.expected);
  }
}

TEST(ImbraQoixRGB, LongRunAndThreeChannels) {
  // Three channels and 1025 pixels: one grey literal and a 1024-pixel repeat, with the output
  // packed at 3 bytes per pixel.
  Decoded d = decodeStream(rgbStream(1025, 1, {0xFC, 7, 0xFB, 0xFF}, 3));
  ASSERT_NE(d.pixels, nullptr);
  EXPECT_EQ(d.type, PixelType::rgb8);
  EXPECT_EQ(d.desc.pitch, 1025 * 3);
  EXPECT_EQ(d.bytes(), std::vector<uint8_t>(1025 * 3, 7));  // 0xFB 0xFF: 1024 repeats
}

TEST(ImbraQoixRGB, AlphaPrefixesToTheEndReadNothingPastIt) {
  // A chain of prefixes running into the padding and past the end of the input: every
  // operation start is checked, the current pixel repeats.
  for (size_t prefixes : {4u, 5u, 40u}) {
    SCOPED_TRACE(prefixes);
    // No padding is appended, so the 0xEF prefixes stand where the padding would be: 4 fill it
    // exactly, 5 and 40 run past the end, and the exact-size heap copy exposes any read beyond it.
    Bytes b = qoixHeader(3, 2, 4, 8);
    b.insert(b.end(), {0xFC, 12});
    b.insert(b.end(), prefixes, 0xEF);
    Decoded d = decodeStream(b);
    ASSERT_NE(d.pixels, nullptr);
    const std::vector<uint8_t> px = d.bytes();
    // Only the first sample of each pixel is checked: all six pixels must keep the grey 12.
    for (size_t i = 0; i < px.size(); i += 4) EXPECT_EQ(px[i], 12);
  }
}

TEST(ImbraQoixGrey, Operations) {
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t width, height;
    std::vector<uint8_t> expected;
  };
  // Grey starts at 0 and small differences add nibble - 4 modulo 256: 7 gives 3, 0 gives 3 - 4 =
  // 255, 4 keeps 255. Medium: 9, 15 gives 31 - 16 = 15, then 8, 0 gives 15 - 16 = 255. In the
  // counted run, 15 takes the next two nibbles as the byte 0x01, so 1 + 3 = 4 repeats follow the
  // literal and a final 4 makes six pixels. In the prediction case the second row's next pixel is
  // (150 + 200 + 1) >> 1 = 175.
  const std::vector<Case> cases = {
      {"small differences", greyStream(3, 1, {7, 0, 4}), 3, 1, {3, 255, 255}},
      // 8/9 then m: ((n & 1) << 4 | m) - 16.
      {"medium differences", greyStream(2, 1, {9, 15, 8, 0}), 2, 1, {15, 255}},
      {"literal", greyStream(2, 1, {10, 0xA, 0xB, 4}), 2, 1, {0xAB, 0xAB}},
      {"runs 12-14", greyStream(7, 1, {10, 0, 9, 12, 13, 14}), 7, 1, {9, 9, 9, 9, 9, 9, 9}},
      // Nibble 15 then 0xFF fills the rest of the picture.
      {"run to the end", greyStream(5, 2, {10, 6, 4, 15, 15, 15}), 5, 2, std::vector<uint8_t>(10, 0x64)},
      // 15 then v: v + 3 more.
      {"counted run", greyStream(6, 1, {10, 1, 1, 15, 0, 1, 4}), 6, 1, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
      // Row 1 predicts (L + above + 1) >> 1: L = 200 (end of row 0), above 100 -> 150.
      {"prediction of later rows", greyStream(2, 2, {10, 6, 4, 10, 12, 8, 4, 4}), 2, 2, {100, 200, 150, 175}},
      // Operations past the last pixel (a literal, a run, an alpha prefix, a run to the end) are
      // never read: the picture is complete.
      {"past the last pixel", greyStream(2, 1, {10, 3, 3, 4, 10, 9, 9, 13, 11, 1, 15, 15, 15}), 2, 1, {0x33, 0x33}},
      // The last operation (a literal) lacks one nibble: the current value repeats.
      {"truncated",
       [] {
         // Nibbles A 2 2 4 4 4 A 3: a literal 0x22, three zero differences, then a literal missing
         // its second nibble with no padding after it, so the last two pixels repeat 0x22.
         Bytes b = qoixHeader(6, 1, 1, 8);
         b.insert(b.end(), {0xA2, 0x24, 0x44, 0xA3});
         return b;
       }(),
       6, 1, std::vector<uint8_t>(6, 0x22)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decodeStream(c.stream);
    ASSERT_NE(d.pixels, nullptr);
    EXPECT_EQ(d.type, PixelType::grey8);
    EXPECT_EQ(d.bytes(), c.expected);
  }
}

TEST(ImbraQoixGrey, AlphaOperations) {
  // 11 0 then L, A; 11 m as a prefix (A + m - 8) before the pixel's grey operation.
  Decoded d = decodeStream(greyStream(3, 1, {11, 0, 5, 0, 8, 0, 11, 15, 4, 11, 1, 11, 1, 4}, 2));
  ASSERT_NE(d.pixels, nullptr);
  EXPECT_EQ(d.type, PixelType::greyAlpha8);
  EXPECT_EQ(d.bytes(), (std::vector<uint8_t>{0x50, 0x80, 0x50, 0x87, 0x50, 0x79}));
  // Past the last pixel: an alpha prefix, a grey literal with alpha and a literal, never read.
  d = decodeStream(greyStream(1, 1, {11, 0, 5, 0, 8, 0, 11, 9, 11, 0, 1, 2, 3, 4, 10, 7, 7}, 2));
  ASSERT_NE(d.pixels, nullptr);
  EXPECT_EQ(d.bytes(), (std::vector<uint8_t>{0x50, 0x80}));
}

// In the truncated case the 18 literal bits and three 6-bit zero differences leave four 1-bits in
// the last byte, an incomplete tag, so the last two of six pixels repeat 9.
TEST(ImbraQoix10, Operations) {
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t width;
    int channels;
    std::vector<uint16_t> expected;
  };
  // Differences are two's complement in their field width and wrap modulo 1024: 5-bit 0x1F is -1,
  // so 7 then 6; 9-bit 0x100 is -256, so 0 becomes 768. In the colour case dg = 5, dr = 1 and
  // 3-bit db = 7 (-1) give r = 6, g = 5, b = 4. Alpha starts at 1023: 5-bit 0x10 (-16) gives 1007
  // and 8-bit 0x80 (-128) gives 895. The short run's value 2 adds three pixels to the literal.
  const std::vector<Case> cases = {
      {"grey literal", tenBitStream(1, 1, 1, {{0xFC, 8}, {1023, 10}}), 1, 1, {65535}},
      {"512 expands to 0x8020", tenBitStream(1, 1, 1, {{0xFD, 8}, {512, 10}}), 1, 1, {0x8020}},
      // Tag 0, dg = 5 bits: grey mode has no red and blue parts.
      {"grey difference", tenBitStream(2, 1, 1, {{0, 1}, {7, 5}, {0, 1}, {0x1F, 5}}), 2, 1, {expand(7), expand(6)}},
      // Colour: 10 dg dr db; r = pr + dg + dr.
      {"colour difference",
       tenBitStream(1, 1, 3, {{2, 2}, {5, 4}, {1, 3}, {0x7, 3}}),
       1,
       3,
       {expand(6), expand(5), expand(4)}},
      {"colour literal with alpha",
       tenBitStream(1, 1, 4, {{0xFE, 8}, {1, 10}, {2, 10}, {3, 10}, {4, 10}}),
       1,
       4,
       {expand(1), expand(2), expand(3), expand(4)}},
      // 11101 da then 110 dg for the same pixel; grey+alpha output.
      {"alpha prefix",
       tenBitStream(1, 1, 2, {{0x1D, 5}, {0x10, 5}, {6, 3}, {63, 7}}),
       1,
       2,
       {expand(63), expand(1007)}},
      {"8-bit alpha prefix",
       tenBitStream(1, 1, 2, {{0x3E, 6}, {0x80, 8}, {0, 1}, {1, 5}}),
       1,
       2,
       {expand(1), expand(895)}},
      {"short run",
       tenBitStream(4, 1, 1, {{0xFC, 8}, {9, 10}, {0x1E, 5}, {2, 3}}),
       4,
       1,
       {expand(9), expand(9), expand(9), expand(9)}},
      {"counted run", tenBitStream(9, 1, 1, {{0xFC, 8}, {9, 10}, {0xF7, 8}, {0, 8}}), 9, 1,
       std::vector<uint16_t>(9, expand(9))},
      {"nine-bit difference", tenBitStream(1, 1, 1, {{0x1C, 5}, {0x100, 9}}), 1, 1, {expand(768)}},
      // 0xFF stops decoding: the rest stays zero.
      {"end tag", tenBitStream(3, 1, 1, {{0xFC, 8}, {9, 10}, {0xFF, 8}}), 3, 1, {expand(9), 0, 0}},
      // The stream ends inside a tag (the 1-bits that fill the last byte).
      {"truncated", tenBitStream(6, 1, 1, {{0xFC, 8}, {9, 10}, {0, 6}, {0, 6}, {0, 6}}, false), 6, 1,
       std::vector<uint16_t>(6, expand(9))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decodeStream(c.stream);
    ASSERT_NE(d.pixels, nullptr);
    // Each 16-bit output row is width * channels * 2 bytes with no padding.
    EXPECT_EQ(d.desc.pitch, int(c.width) * c.channels * 2);
    EXPECT_EQ(d.samples16(), c.expected);
  }
}

TEST(ImbraQoixHeader, Refusals) {
  // Appends eight 0xFF bytes so a header refusal cannot be put down to a missing body.
  auto withBody = [](Bytes b) {
    b.insert(b.end(), 8, 0xFF);
    return b;
  };
  // Builds an LZ4-compressed 1 x 1 RGBA stream: the header with compression 1, the decoded size as
  // four big-endian bytes, then the raw block.
  auto lz4 = [](uint32_t n, Bytes block) {
    Bytes b = qoixHeader(1, 1, 4, 8, 0, 1);
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(n >> s));
    b.insert(b.end(), block.begin(), block.end());
    return b;
  };
  struct Case {
    const char* name;
    Bytes stream;
  };
  const Bytes plain = qoixHeader(1, 1, 4, 8);
  const Bytes compressed = qoixHeader(1, 1, 4, 8, 0, 1);
  // Every stream must be refused: a header cut to 24 bytes, a changed magic byte, zero or
  // oversized dimensions including 20000 x 20000 = 400,000,000 pixels, an unknown version, depth,
  // channel count, colour mode or compression, and LZ4 sizes that are missing, have the top bit
  // set, or differ from what the block decodes to; the block 0x40 0xFE 1 2 3 decodes to 4 bytes
  // against sizes 9 and 3.
  const std::vector<Case> cases = {
      {"short", Bytes(plain.begin(), plain.begin() + 24)},
      {"magic",
       [&] {
         Bytes b = withBody(qoixHeader(1, 1, 4, 8));
         // Overwrites one byte of the magic.
         b[3] = 'f';
         return b;
       }()},
      {"zero width", withBody(qoixHeader(0, 1, 4, 8))},
      {"zero height", withBody(qoixHeader(1, 0, 4, 8))},
      {"height at 400,000,000 / width", withBody(qoixHeader(20000, 20000, 1, 8))},
      {"width above 2^24", withBody(qoixHeader(16777217, 1, 4, 8))},
      {"width 2^31 (pitch would overflow 32 bits)", withBody(qoixHeader(0x80000000u, 1, 4, 8))},
      {"version 2", withBody(qoixHeader(1, 1, 4, 8, 0, 0, 2))},
      {"bit depth 9", withBody(qoixHeader(1, 1, 4, 9))},
      {"five channels", withBody(qoixHeader(1, 1, 5, 8))},
      {"zero channels", withBody(qoixHeader(1, 1, 0, 8))},
      {"grey premultiplied", withBody(qoixHeader(1, 1, 2, 8, 2))},
      {"10-bit premultiplied", withBody(qoixHeader(1, 1, 4, 10, 2))},
      {"colour mode 3", withBody(qoixHeader(1, 1, 4, 8, 3))},
      {"compression 2", withBody(qoixHeader(1, 1, 4, 8, 0, 2))},
      {"LZ4 size with the top bit", lz4(0x80000000u, {0x10, 0})},
      {"LZ4 without size", compressed},
      {"LZ4 size beyond what the block can expand to", lz4(0x7FFFFFFFu, {0x10, 0})},
      {"LZ4 block shorter than its size", lz4(9, {0x40, 0xFE, 1, 2, 3})},
      {"LZ4 block longer than its size", lz4(3, {0x40, 0xFE, 1, 2, 3})},
      {"LZ4 block malformed", lz4(9, {0x4F, 0xFE, 1, 2, 3, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decodeStream(c.stream);
    EXPECT_EQ(d.pixels, nullptr);
  }
  // Invalid load flags are refused by the decoder as well.
  EXPECT_EQ(decodeStream(rgbStream(1, 1, {0xFC, 1}), 0x90000).pixels, nullptr);
}

TEST(ImbraQoixLoad, TypesFlagsAndResolution) {
  struct Case {
    const char* name;
    int channels, bitDepth, colorMode, flags;
    PixelType expected;
  };
  const Case cases[] = {
      {"grey 8", 1, 8, 0, 0, PixelType::grey8},
      {"grey+alpha 8", 2, 8, 1, 0, PixelType::greyAlpha8},
      {"RGB 8", 3, 8, 0, 0, PixelType::rgb8},
      {"RGBA 8", 4, 8, 0, 0, PixelType::rgba8},
      {"RGBA 8 premultiplied", 4, 8, 2, 0, PixelType::rgbaPremul8},
      {"grey 10", 1, 10, 0, 0, PixelType::grey16},
      {"grey+alpha 10", 2, 10, 0, 0, PixelType::greyAlpha16},
      {"RGB 10", 3, 10, 0, 0, PixelType::rgb16},
      {"RGBA 10", 4, 10, 0, 0, PixelType::rgba16},
      {"depth map flags", 2, 10, 0, 0x40000, PixelType::grey16},
      {"colour picture flags", 2, 10, 0, 0x21A0C00, PixelType::rgba8},
      {"premultiplied to straight", 4, 8, 2, 0x21A0C00, PixelType::rgba8},
      {"alpha mask flags", 4, 8, 2, 0x2150C00, PixelType::grey8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = 13, h = 7;
    // The encoder stores the aspect ratio and vertical resolution; exact equality below shows 1.5
    // and 72 come back unrounded.
    qoixenc::Options o;
    o.channels = c.channels;
    o.bitDepth = c.bitDepth;
    o.colorMode = c.colorMode;
    o.aspectRatio = 1.5f;
    o.resolutionY = 72.0f;
    // encode takes 8-bit samples or 16-bit samples holding 10-bit values, chosen by the pointer
    // type.
    Bytes file = c.bitDepth == 8 ? qoixenc::encode(imbratest::randomPixels8(w, h, c.channels, 1).data(), w, h, o)
                                 : qoixenc::encode(imbratest::randomPixels10(w, h, c.channels, 1).data(), w, h, o);
    ASSERT_FALSE(file.empty());
    Image image;
    ASSERT_TRUE(imbratest::load(image, file, c.flags)) << image.errorText;
    EXPECT_EQ(image.pixelType, c.expected);
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_EQ(image.layerCount, 1);
    EXPECT_EQ(image.aspectRatio, 1.5f);
    EXPECT_EQ(image.dotsPerInchY, 72.0f);
    // The low 16 bits of the flags come back as layout constraints, e.g. 0x21A0C00 leaves 0x0C00.
    EXPECT_EQ(image.layoutConstraints, uint16_t(c.flags & 0xFFFF));
    if (c.flags & layoutContiguous) {
      EXPECT_GE(image.pitchInBytes, 0);
    }
  }
}

TEST(ImbraQoixLoad, DecodedRGBA8NeedsNoConversion) {
  // The editor's 8-bit RGBA pictures keep the decoder's buffer: no copy after decoding.
  qoixenc::Options o;
  Bytes file = qoixenc::encode(imbratest::randomPixels8(16, 4, 4, 3).data(), 16, 4, o);
  Image image;
  ASSERT_TRUE(imbratest::load(image, file, 0x21A0C00));
  // firstScanline equal to storage means the picture sits at the start of its own buffer with no
  // conversion copy; the pitch is 16 * 4 = 64.
  EXPECT_EQ(image.firstScanline, image.storage);
  EXPECT_EQ(image.pitchInBytes, 64);
}

TEST(ImbraQoixLoad, GreyAlpha10WithAlphaDroppedKeepsTheGrey) {
  // A depth map's load (alpha dropped): its grey channel alone, the values a load of both
  // channels holds in its grey; the alpha's changes (prefix operations) move nothing.
  const int w = 37, h = 11;
  qoixenc::Options o;
  o.channels = 2;
  o.bitDepth = 10;
  Bytes file = qoixenc::encode(imbratest::randomPixels10(w, h, 2, 5).data(), w, h, o);
  ASSERT_FALSE(file.empty());
  Image both, grey;
  ASSERT_TRUE(imbratest::load(both, file, 0));
  ASSERT_EQ(both.pixelType, PixelType::greyAlpha16);
  // The raw flag 0x40000 delivers grey16 from the grey+alpha 10-bit file.
  ASSERT_TRUE(imbratest::load(grey, file, 0x40000)) << grey.errorText;
  ASSERT_EQ(grey.pixelType, PixelType::grey16);
  ASSERT_EQ(grey.width, w);
  ASSERT_EQ(grey.height, h);
  for (int y = 0; y < h; ++y) {
    const auto* a = reinterpret_cast<const uint16_t*>(both.scanline(y));
    const auto* g = reinterpret_cast<const uint16_t*>(grey.scanline(y));
    // In the interleaved grey+alpha row, the grey of pixel x sits at index 2 * x.
    for (int x = 0; x < w; ++x) ASSERT_EQ(g[x], a[2 * x]) << x << ", " << y;
  }
}

TEST(ImbraQoixRoundTrip, EveryCodingAndMode) {
  struct Size {
    int w, h;
  };
  // 1 x 1, an odd-sized block, a wide two-row strip and a tall two-column strip.
  const Size sizes[] = {{1, 1}, {37, 23}, {300, 2}, {2, 130}};
  uint32_t seed = 100;
  for (int bitDepth : {8, 10})
    for (int channels = 1; channels <= 4; ++channels)
      for (int colorMode = 0; colorMode <= 2; ++colorMode)
        for (bool lz4 : {false, true})
          for (const Size& s : sizes) {
            // Colour mode 2, premultiplied as the load test shows, is tried only for 8-bit
            // pictures with three or four channels, matching the header refusals.
            if (colorMode == 2 && !(bitDepth == 8 && channels >= 3)) continue;
            SCOPED_TRACE(testing::Message() << bitDepth << "-bit, " << channels << " channels, mode " << colorMode
                                            << (lz4 ? ", LZ4 " : ", raw ") << s.w << "x" << s.h);
            qoixenc::Options o;
            o.channels = channels;
            o.bitDepth = bitDepth;
            o.colorMode = colorMode;
            o.lz4 = lz4;
            // Each combination draws different pixels.
            ++seed;
            if (bitDepth == 8) {
              const Bytes px = imbratest::randomPixels8(s.w, s.h, channels, seed);
              Decoded d = decodeStream(qoixenc::encode(px.data(), s.w, s.h, o));
              ASSERT_NE(d.pixels, nullptr);
              // desc.compression reports the container's compression, 1 for LZ4 and 0 for raw.
              EXPECT_EQ(d.desc.compression, lz4 ? 1 : 0);
              EXPECT_EQ(d.bytes(), px);
            } else {
              const std::vector<uint16_t> px = imbratest::randomPixels10(s.w, s.h, channels, seed);
              Decoded d = decodeStream(qoixenc::encode(px.data(), s.w, s.h, o));
              ASSERT_NE(d.pixels, nullptr);
              std::vector<uint16_t> expected(px.size());
              // The 10-bit input comes back widened by expand, so the expectation is widened the
              // same way.
              for (size_t i = 0; i < px.size(); ++i) expected[i] = expand(px[i]);
              EXPECT_EQ(d.samples16(), expected);
            }
          }
}

TEST(ImbraQoixRoundTrip, EncoderEndsWithTheExpectedPadding) {
  qoixenc::Options o;
  o.lz4 = false;
  const Bytes rgb = imbratest::randomPixels8(5, 5, 4, 9);
  Bytes f = qoixenc::encode(rgb.data(), 5, 5, o);
  // The RGBA coding ends with four 0xFF bytes, as does the grey coding below.
  EXPECT_EQ(Bytes(f.end() - 4, f.end()), Bytes(4, 0xFF));
  o.channels = 1;
  f = qoixenc::encode(rgb.data(), 5, 5, o);
  EXPECT_EQ(Bytes(f.end() - 4, f.end()), Bytes(4, 0xFF));
  o.bitDepth = 10;
  std::vector<uint16_t> ten(25, 3);
  f = qoixenc::encode(ten.data(), 5, 5, o);
  // The 10-bit coding ends with five.
  EXPECT_EQ(Bytes(f.end() - 5, f.end()), Bytes(5, 0xFF));
  // Options the format cannot hold.
  o.colorMode = 2;
  EXPECT_TRUE(qoixenc::encode(ten.data(), 5, 5, o).empty());
}

TEST(ImbraQoi, RoundTripAndChannels) {
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    const int w = 41, h = 17;
    const Bytes px = imbratest::randomPixels8(w, h, channels, 77);
    const Bytes file = imbratest::encodeQOI(px, w, h, channels);
    qoi::qoi_desc desc;
    // Flags 0 decode in the file's own channel count; the returned buffer is freed with std::free.
    std::unique_ptr<uint8_t, decltype(&std::free)> out(qoi::qoi_decode(file.data(), int64_t(file.size()), &desc, 0),
                                                       &std::free);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(desc.channels, channels);
    // Only the first px.size() bytes are compared, the w * h * channels samples of the picture.
    EXPECT_EQ(Bytes(out.get(), out.get() + px.size()), px);

    Image image;
    ASSERT_TRUE(imbratest::load(image, file, 0));
    EXPECT_EQ(image.pixelType, channels == 3 ? PixelType::rgb8 : PixelType::rgba8);
    // A QOI file has no resolution fields, so both read as -1.
    EXPECT_EQ(image.aspectRatio, -1.0f);
    EXPECT_EQ(image.dotsPerInchY, -1.0f);
  }
  // An RGB file with the editor's flags is delivered with 4 channels straight away.
  const Bytes file = imbratest::encodeQOI(imbratest::randomPixels8(9, 3, 3, 5), 9, 3, 3);
  Image image;
  // 0x21A0C00 with an RGB QOI yields RGBA8 in the decoder's own buffer, with no conversion copy
  // afterwards.
  ASSERT_TRUE(imbratest::load(image, file, 0x21A0C00));
  EXPECT_EQ(image.pixelType, PixelType::rgba8);
  EXPECT_EQ(image.pitchInBytes, 9 * 4);
  EXPECT_EQ(image.firstScanline, image.storage);
}

TEST(ImbraQoi, Refusals) {
  // A valid 1 x 1 RGB file; in the QOI header bytes 4 to 7 hold the big-endian width, 8 to 11 the
  // height, 12 the channel count and 13 the colour space, which with() edits.
  const Bytes good = imbratest::encodeQOI({1, 2, 3}, 1, 1, 3);
  auto with = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // Refused: a cut to 21 bytes, channels 2 and 5, colour space 2, width 0, height 0, width 2^24 +
  // 1 and 20000 x 20000.
  const std::vector<Bytes> cases = {
      Bytes(good.begin(), good.begin() + 21),
      with(12, 2),
      with(12, 5),
      with(13, 2),
      with(7, 0),
      with(11, 0),
      with(4, 0x01),  // width 2^24 + 1
      [] {
        Bytes b = imbratest::encodeQOI({1, 2, 3}, 1, 1, 3);
        b[4] = 0;
        b[5] = 0;
        b[6] = 0x4E;
        b[7] = 0x20;
        b[8] = 0;
        b[9] = 0;
        b[10] = 0x4E;
        b[11] = 0x20;
        return b;
      }(),  // 20000 x 20000
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    qoi::qoi_desc desc;
    EXPECT_EQ(qoi::qoi_decode(cases[i].data(), int64_t(cases[i].size()), &desc, 0), nullptr);
  }
}

TEST(ImbraFinishLoad, SizeLimit) {
  // Widths of -1 and 2^24 + 1 are both out of range; each refusal must leave the pixel type
  // unknown, storage null and the size-limit error text.
  for (int64_t w : {int64_t(-1), int64_t(16777217)}) {
    Image image;
    // The test does not free this buffer after handing it to finishLoad.
    auto* buffer = static_cast<uint8_t*>(std::malloc(4));
    finishLoad(image, buffer, w, 1, PixelType::rgba8, 4, -1, -1, 0);
    EXPECT_STREQ(image.errorText, "Can't have an image that exceeds Imbra size limitations");
    EXPECT_EQ(image.pixelType, PixelType::unknown);
    EXPECT_EQ(image.storage, nullptr);
  }
}
