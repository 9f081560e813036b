// Load flags, layout constraints and pixel-storage allocation.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imbra/image.h"
#include "imbra/internals/types.h"

using namespace imbra;
using P = PixelType;

TEST(ImbraLoadFlags, EachFlagMapsEveryType) {
  // One row per pixel type: the type under loadGrey, loadRGB, loadAddAlpha, loadDropAlpha,
  // load8Bit, load16Bit, loadFloat, loadPremultiplied, loadStraightAlpha.
  struct Row {
    P type;
    P grey, rgb, addAlpha, dropAlpha, b8, b16, f32, premul, straight;
  };
  // Visible rules in the table: loadGrey keeps alpha and premultiplication, loadDropAlpha gives
  // the opaque type, and loadStraightAlpha turns premultiplied into straight. loadPremultiplied
  // leaves types without alpha unchanged.
  const Row rows[] = {
      {P::grey8, P::grey8, P::rgb8, P::greyAlpha8, P::grey8, P::grey8, P::grey16, P::greyF32, P::grey8, P::grey8},
      {P::grey16, P::grey16, P::rgb16, P::greyAlpha16, P::grey16, P::grey8, P::grey16, P::greyF32, P::grey16,
       P::grey16},
      {P::greyF32, P::greyF32, P::rgbF32, P::greyAlphaF32, P::greyF32, P::grey8, P::grey16, P::greyF32, P::greyF32,
       P::greyF32},
      {P::greyAlpha8, P::greyAlpha8, P::rgba8, P::greyAlpha8, P::grey8, P::greyAlpha8, P::greyAlpha16, P::greyAlphaF32,
       P::greyPremul8, P::greyAlpha8},
      {P::greyAlpha16, P::greyAlpha16, P::rgba16, P::greyAlpha16, P::grey16, P::greyAlpha8, P::greyAlpha16,
       P::greyAlphaF32, P::greyPremul16, P::greyAlpha16},
      {P::greyAlphaF32, P::greyAlphaF32, P::rgbaF32, P::greyAlphaF32, P::greyF32, P::greyAlpha8, P::greyAlpha16,
       P::greyAlphaF32, P::greyPremulF32, P::greyAlphaF32},
      {P::greyPremul8, P::greyPremul8, P::rgbaPremul8, P::greyPremul8, P::grey8, P::greyPremul8, P::greyPremul16,
       P::greyPremulF32, P::greyPremul8, P::greyAlpha8},
      {P::greyPremul16, P::greyPremul16, P::rgbaPremul16, P::greyPremul16, P::grey16, P::greyPremul8, P::greyPremul16,
       P::greyPremulF32, P::greyPremul16, P::greyAlpha16},
      {P::greyPremulF32, P::greyPremulF32, P::rgbaPremulF32, P::greyPremulF32, P::greyF32, P::greyPremul8,
       P::greyPremul16, P::greyPremulF32, P::greyPremulF32, P::greyAlphaF32},
      {P::rgb8, P::grey8, P::rgb8, P::rgba8, P::rgb8, P::rgb8, P::rgb16, P::rgbF32, P::rgb8, P::rgb8},
      {P::rgb16, P::grey16, P::rgb16, P::rgba16, P::rgb16, P::rgb8, P::rgb16, P::rgbF32, P::rgb16, P::rgb16},
      {P::rgbF32, P::greyF32, P::rgbF32, P::rgbaF32, P::rgbF32, P::rgb8, P::rgb16, P::rgbF32, P::rgbF32, P::rgbF32},
      {P::rgba8, P::greyAlpha8, P::rgba8, P::rgba8, P::rgb8, P::rgba8, P::rgba16, P::rgbaF32, P::rgbaPremul8, P::rgba8},
      {P::rgba16, P::greyAlpha16, P::rgba16, P::rgba16, P::rgb16, P::rgba8, P::rgba16, P::rgbaF32, P::rgbaPremul16,
       P::rgba16},
      {P::rgbaF32, P::greyAlphaF32, P::rgbaF32, P::rgbaF32, P::rgbF32, P::rgba8, P::rgba16, P::rgbaF32,
       P::rgbaPremulF32, P::rgbaF32},
      {P::rgbaPremul8, P::greyPremul8, P::rgbaPremul8, P::rgbaPremul8, P::rgb8, P::rgbaPremul8, P::rgbaPremul16,
       P::rgbaPremulF32, P::rgbaPremul8, P::rgba8},
      {P::rgbaPremul16, P::greyPremul16, P::rgbaPremul16, P::rgbaPremul16, P::rgb16, P::rgbaPremul8, P::rgbaPremul16,
       P::rgbaPremulF32, P::rgbaPremul16, P::rgba16},
      {P::rgbaPremulF32, P::greyPremulF32, P::rgbaPremulF32, P::rgbaPremulF32, P::rgbF32, P::rgbaPremul8,
       P::rgbaPremul16, P::rgbaPremulF32, P::rgbaPremulF32, P::rgbaF32},
  };
  // This array follows the order of the Row fields after `type`, and the loop pairs them by index.
  const int flags[] = {loadGrey,  loadRGB,   loadAddAlpha,      loadDropAlpha,    load8Bit,
                       load16Bit, loadFloat, loadPremultiplied, loadStraightAlpha};
  for (const Row& r : rows) {
    const P expected[] = {r.grey, r.rgb, r.addAlpha, r.dropAlpha, r.b8, r.b16, r.f32, r.premul, r.straight};
    for (int i = 0; i < 9; ++i) {
      SCOPED_TRACE(testing::Message() << "type " << int(r.type) << " flag 0x" << std::hex << flags[i]);
      EXPECT_EQ(applyLoadFlags(r.type, flags[i]), expected[i]);
    }
    // With no flags set, every type maps to itself.
    EXPECT_EQ(applyLoadFlags(r.type, 0), r.type);
  }
  // An unknown type stays unknown whatever flags are applied.
  EXPECT_EQ(applyLoadFlags(P::unknown, loadGrey), P::unknown);
}

TEST(ImbraLoadFlags, CombinedWordsAndInvalidCombinations) {
  struct Case {
    P type;
    int flags;
    P expected;
  };
  // Each case is a whole flag word applied at once. The entries expecting unknown pair flags that
  // exclude each other, and grey with add alpha is the one mixed pair that works.
  const Case cases[] = {
      {P::greyAlpha16, 0x21A0C00, P::rgba8},  // colour, alpha kept, 8-bit, straight
      {P::rgbaPremulF32, 0x2100000, P::rgba8},
      {P::grey8, 0x20000, P::greyAlpha8},
      {P::greyPremul8, 0x20000, P::greyPremul8},
      {P::rgb8, 0x30000, P::greyAlpha8},      // grey and add alpha are compatible
      {P::grey16, 0x21A0C00, P::rgba8},       // the editor's colour pictures
      {P::rgbaPremul8, 0x2150C00, P::grey8},  // the editor's alpha masks
      {P::greyAlpha16, 0x40000, P::grey16},   // the depth map
      {P::rgba8, 0x90000, P::unknown},        // grey and RGB
      {P::rgba8, 0x3000000, P::unknown},      // premultiplied and straight
      {P::rgba8, 0x300000, P::unknown},       // 8-bit and 16-bit
      {P::rgba8, 0x500000, P::unknown},       // 8-bit and float
      {P::rgba8, 0x600000, P::unknown},       // 16-bit and float
      {P::rgba8, 0x60000, P::unknown},        // add and drop alpha
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    EXPECT_EQ(applyLoadFlags(c.type, c.flags), c.expected);
    // Every input type here is known, so an unknown result can only come from conflicting flags,
    // and isValidLoadFlags must agree.
    EXPECT_EQ(isValidLoadFlags(c.flags), c.expected != P::unknown);
  }
}

TEST(ImbraPixelStorage, PitchesAndFirstPixel) {
  struct Case {
    P type;
    int width, height;
    uint16_t constraints;
    int extraBytes;
    int pitch;
    int64_t firstOffset;  // from the block, before alignment of the block itself
  };
  const Case cases[] = {
      {P::rgba8, 10, 2, 0x0C00, 0, 40, 0},
      {P::rgba8, 10, 2, 0x0C00, 24, 40, 24},
      // Border 1, multiplicity 4, alignment 16: 1 + 10 + 2 pixels per row, pitch roundUp(52, 16).
      {P::rgba8, 10, 2, 0x80 | 0x02 | 0x40, 0, 64, -1},
      {P::grey8, 5, 3, 0x0000, 0, 5, 0},
      {P::grey8, 5, 3, 0x000C, 0, 12, 0},   // at least 7 trailing pixels
      {P::rgbF32, 3, 1, 0x0001, 0, 48, 0},  // multiplicity 2: one trailing pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " constraints 0x" << std::hex << c.constraints);
    // The storage is released with std::free, so the block must come from a malloc-compatible
    // allocation.
    PixelStorage s = allocatePixelStorage(nullptr, c.type, 1, c.width, c.height, c.constraints, c.extraBytes, true);
    ASSERT_FALSE(s.failed);
    EXPECT_EQ(s.pitch, c.pitch);
    // A single layer has no stride between layers, so the stride is 0.
    EXPECT_EQ(s.layerStride, 0);
    if (c.firstOffset >= 0) {
      EXPECT_EQ(s.firstPixel - s.block, c.firstOffset);
    } else {
      // The border pixel before the first one and the border row above are addressable.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s.firstPixel) % 16, 0u);
      // With border 1 the first pixel sits after at least one 4-byte pixel and one 64-byte border
      // row.
      EXPECT_GE(s.firstPixel - s.block, 4 + 64);
    }
    std::free(s.block);
  }
}

TEST(ImbraPixelStorage, BottomUpAndLayers) {
  PixelStorage s = allocatePixelStorage(nullptr, P::rgba8, 1, 10, 3, layoutBottomUp, 0, true);
  ASSERT_FALSE(s.failed);
  // Bottom-up storage walks rows with a negative pitch, so row 0 starts at (3 - 1) * 40 = 80.
  EXPECT_EQ(s.pitch, -40);
  EXPECT_EQ(s.firstPixel - s.block, 80);  // row 0 is the highest row in memory
  std::free(s.block);

  // Three grey16 layers of 4x2: the pitch is 4 * 2 = 8 bytes and each layer takes 8 * 2 = 16
  // bytes.
  s = allocatePixelStorage(nullptr, P::grey16, 3, 4, 2, 0, 0, true);
  ASSERT_FALSE(s.failed);
  EXPECT_EQ(s.pitch, 8);
  EXPECT_EQ(s.layerStride, 16);
  std::free(s.block);
}

TEST(ImbraPixelStorage, RefusesBeyondTheLimits) {
  struct Case {
    int layers, width, height;
    P type;
  };
  const Case cases[] = {
      {0x400000, 1, 1, P::grey8},  // too many layers
      {-1, 1, 1, P::grey8},        {1, -1, 1, P::grey8},
      {1, 1, -5, P::grey8},        {1, 16777217, 1, P::grey8},           // above 2^24
      {1, 1, 16777217, P::grey8},  {1, 16777216, 16777216, P::rgbaF32},  // total above 32 GiB
      {2, 65536, 65536, P::grey8},                                       // a layer of 2^32 bytes: stride does not fit
      {1, 1, 1, P::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layers << " x " << c.width << " x " << c.height);
    // A refused allocation must leave every pointer null and the pitch 0, which is why these cases
    // free nothing.
    PixelStorage s = allocatePixelStorage(nullptr, c.type, c.layers, c.width, c.height, 0, 0, false);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.block, nullptr);
    EXPECT_EQ(s.firstPixel, nullptr);
    EXPECT_EQ(s.pitch, 0);
  }
}

TEST(ImbraImage, FreshDefaultsAndAdHocConstraints) {
  Image image;
  EXPECT_EQ(image.pixelType, P::unknown);
  EXPECT_STREQ(image.errorText, "Uninitialized image");
  EXPECT_EQ(image.aspectRatio, -1.0f);
  EXPECT_EQ(image.dotsPerInchY, -1.0f);
  EXPECT_EQ(image.storage, nullptr);

  // rgba8, width 6, pitch 48 (6 trailing pixels: at least 3 -> field 2, multiplicity 4),
  // pixels at a 16-byte boundary.
  alignas(64) static uint8_t pixels[48 * 2];
  image.pixelType = P::rgba8;
  image.width = 6;
  image.height = 2;
  image.layerCount = 1;
  image.pitchInBytes = 48;
  image.firstScanline = pixels;
  image.layoutConstraints = 0x0100;  // border 2 is carried over
  // The constraints are derived back from the pitch, the address and the row order. The border
  // bits cannot be seen in memory, so they come from the existing layoutConstraints.
  const uint16_t c = image.getAdHocLayoutConstraints();
  EXPECT_EQ(c & layoutMultiplicityMask, 2);
  EXPECT_EQ((c & layoutTrailingMask) >> 2, 2);
  EXPECT_EQ((c & layoutAlignmentMask) >> 4, 4);
  EXPECT_EQ(c & layoutBorderMask, 0x0100);
  EXPECT_EQ(c & (layoutTopDown | layoutBottomUp | layoutContiguous), layoutTopDown | layoutContiguous);

  // Starting at the second row with a negative pitch reads as bottom-up. The result no longer
  // includes the contiguous flag.
  image.firstScanline = pixels + 48;
  image.pitchInBytes = -48;
  EXPECT_EQ(image.getAdHocLayoutConstraints() & (layoutTopDown | layoutBottomUp | layoutContiguous), layoutBottomUp);
  image.firstScanline = nullptr;  // not owned
}
