// Pixel-type conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "imbra/image.h"
#include "imbra/internals/types.h"

using namespace imbra;
using P = PixelType;

namespace {

// An owned one-row image of `type` holding `bytes`.
void makeImage(Image& image, P type, const void* bytes, int width, int height = 1, int pitch = 0) {
  image.clear();
  const int bpp = bytesPerPixel(type);
  if (pitch == 0) pitch = width * bpp;
  // Zero-filled storage, so any padding between rows is defined when the pitch is larger than
  // width × bpp; the source rows are packed, width × bpp bytes apart.
  image.storage = static_cast<uint8_t*>(std::calloc(size_t(pitch) * height + 1, 1));
  for (int y = 0; y < height; ++y)
    std::memcpy(image.storage + y * pitch, static_cast<const uint8_t*>(bytes) + y * width * bpp, size_t(width) * bpp);
  image.firstScanline = image.storage;
  image.pixelType = type;
  image.width = width;
  image.height = height;
  image.layerCount = 1;
  image.pitchInBytes = pitch;
  image.errorText = nullptr;
}

template <typename T>
std::vector<T> pixelsOf(const Image& image) {
  std::vector<T> out;
  // Samples per row, not bytes; only these are read through scanline(y), so padding past them
  // never takes part in a comparison.
  const int n = image.width * channelCount(image.pixelType);
  for (int y = 0; y < image.height; ++y) {
    const T* row = reinterpret_cast<const T*>(image.scanline(y));
    out.insert(out.end(), row, row + n);
  }
  return out;
}

}  // namespace

TEST(ImbraConvert, Values) {
  struct Case {
    const char* name;
    P from;
    std::vector<uint8_t> source;  // raw bytes of one pixel
    P to;
    std::vector<uint8_t> expected;
  };
  auto u16 = [](std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  // Worked values: 255 × 128 / 255 = 128 and 128 × 128 / 255 ≈ 64.25, which gives 64; 65535 / 257
  // = 255; the mean of 30, 60 and 90 is 60; 51 / 255 = 0.2; 0.5 × 255 = 127.5 rounds to 128;
  // greyPremul 51 at alpha 51 is straight 255, so 65535, and alpha 51 × 257 = 13107.
  const Case cases[] = {
      // 100/255 / (128/255) = 0.78125 -> 199; 50 -> 0.390625 -> 100.
      {"premultiplied to straight", P::rgbaPremul8, {100, 50, 0, 128}, P::rgba8, {199, 100, 0, 128}},
      {"premultiplied with zero alpha", P::rgbaPremul8, {10, 20, 30, 0}, P::rgba8, {10, 20, 30, 0}},
      {"grey+alpha 16 to rgba8", P::greyAlpha16, u16({65535, 0}), P::rgba8, {255, 255, 255, 0}},
      {"10-bit 1023 expanded", P::grey16, u16({65535}), P::grey8, {255}},
      {"10-bit 512 expanded", P::grey16, u16({0x8020}), P::grey8, {128}},
      {"rgb8 to grey8 takes red", P::rgb8, {30, 60, 90}, P::grey8, {30}},
      {"rgb16 to grey8 takes the mean", P::rgb16, u16({30 * 257, 60 * 257, 90 * 257}), P::grey8, {60}},
      {"rgba8 to greyAlpha8", P::rgba8, {7, 8, 9, 10}, P::greyAlpha8, {7, 10}},
      {"grey8 to rgba8", P::grey8, {77}, P::rgba8, {77, 77, 77, 255}},
      {"greyAlpha8 to rgb8", P::greyAlpha8, {77, 3}, P::rgb8, {77, 77, 77}},
      {"rgba8 to premultiplied", P::rgba8, {255, 128, 0, 128}, P::rgbaPremul8, {128, 64, 0, 128}},
      {"rgba8 to premultiplied grey", P::rgba8, {255, 255, 255, 51}, P::greyPremul8, {51, 51}},
      {"greyPremul8 to greyAlpha16", P::greyPremul8, {51, 51}, P::greyAlpha16, u16({65535, 13107})},
      {"rgb8 to rgbF32", P::rgb8, {0, 51, 255}, P::rgbF32, f32({0.0f, 0.2f, 1.0f})},
      {"float above 1 clamps", P::rgbF32, f32({1.5f, -0.25f, 0.5f}), P::rgb8, {255, 0, 128}},
      {"float NaN becomes 0", P::greyF32, f32({std::numeric_limits<float>::quiet_NaN()}), P::grey16, u16({0})},
      {"float infinities clamp", P::rgbF32, f32({INFINITY, -INFINITY, 0.0f}), P::rgb16, u16({65535, 0, 0})},
      {"float grey mean clamps", P::rgbF32, f32({3.0f, 3.0f, 3.0f}), P::grey8, {255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    makeImage(image, c.from, c.source.data(), 1);
    // Constraints 0: only the pixel type changes.
    ASSERT_TRUE(image.convertTo(c.to, 0));
    EXPECT_EQ(image.pixelType, c.to);
    EXPECT_EQ(image.errorText, nullptr);
    // Only the first pixel's bytes in the target type are compared; every case has a single pixel.
    std::vector<uint8_t> got(image.firstScanline, image.firstScanline + bytesPerPixel(c.to));
    // Float targets are compared within 1e-6 because values such as 0.2f from a literal need not
    // equal the converter's quotient bit for bit.
    if (sampleType(c.to) == SampleType::f32) {
      for (size_t i = 0; i < got.size() / 4; ++i) {
        float a, b;
        std::memcpy(&a, got.data() + 4 * i, 4);
        std::memcpy(&b, c.expected.data() + 4 * i, 4);
        EXPECT_NEAR(a, b, 1e-6f);
      }
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(ImbraConvert, PremultipliedToStraightEveryPair) {
  // Every (colour, alpha) pair, three colours per pixel, against the float rows (premultiplied
  // to float, then float to 8 bits: two conversions that go through them). Where the layout
  // already suits, the picture is converted in place; an alignment it lacks takes new storage.
  std::vector<uint8_t> px;
  // A 256 × 256 picture: row a is the alpha and column c the colour. The blue c × 7 wraps through
  // uint8_t, so c = 40 gives 280 − 256 = 24.
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      const uint8_t pixel[4] = {uint8_t(c), uint8_t(255 - c), uint8_t(c * 7), uint8_t(a)};
      px.insert(px.end(), pixel, pixel + 4);
    }
  }
  Image reference;
  makeImage(reference, P::rgbaPremul8, px.data(), 256, 256);
  // The reference goes through float and back, a second path whose result the direct conversion
  // must equal exactly.
  ASSERT_TRUE(reference.convertTo(P::rgbaF32, 0));
  ASSERT_TRUE(reference.convertTo(P::rgba8, 0));
  const std::vector<uint8_t> expected = pixelsOf<uint8_t>(reference);
  struct Case {
    const char* name;
    uint16_t constraints;
    bool inPlace;
  };
  // Only the first case keeps its storage; the second needs a different pitch and so takes new
  // storage.
  const Case cases[] = {{"top-down, contiguous", 0x0C00, true}, {"seven spare pixels per row", 0x000C, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    makeImage(image, P::rgbaPremul8, px.data(), 256, 256);
    const uint8_t* before = image.firstScanline;
    ASSERT_TRUE(image.convertTo(P::rgba8, c.constraints));
    EXPECT_EQ(image.pixelType, P::rgba8);
    EXPECT_EQ(image.layoutConstraints, c.constraints);
    EXPECT_EQ(image.firstScanline == before, c.inPlace);
    EXPECT_EQ(pixelsOf<uint8_t>(image), expected);
  }
}

TEST(ImbraConvert, LayoutAlreadySatisfiedCopiesNothing) {
  const uint8_t px[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Image image;
  makeImage(image, P::rgba8, px, 3);
  uint8_t* before = image.firstScanline;
  // Three rgba8 pixels packed at pitch 12 already suit these constraints, so the pointer and the
  // pitch stay the same.
  ASSERT_TRUE(image.convertTo(P::rgba8, 0x0C00));
  EXPECT_EQ(image.firstScanline, before);
  EXPECT_EQ(image.layoutConstraints, 0x0C00);
  EXPECT_EQ(image.pitchInBytes, 12);
}

TEST(ImbraConvert, RealignsIntoNewStorage) {
  std::vector<uint8_t> px(12 * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
  struct Case {
    uint16_t constraints;
    int pitch;
  };
  // Alignment 16 with pitch 12 needs a pitch of 16; bottom-up negates it.
  const Case cases[] = {{0x0040, 16}, {0x0040 | layoutBottomUp, -16}, {0x000C, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constraints);
    Image image;
    makeImage(image, P::rgba8, px.data(), 3, 3);
    ASSERT_TRUE(image.convertTo(P::rgba8, c.constraints));
    EXPECT_EQ(image.pitchInBytes, c.pitch);
    // Every case, including the pitch-40 one, must start its first row on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.firstScanline) % 16, 0u);
    EXPECT_EQ(image.layoutConstraints, c.constraints);
    EXPECT_EQ(pixelsOf<uint8_t>(image), px);
  }
}

TEST(ImbraConvert, TypeChangeKeepsEveryRow) {
  // A 16-bit three-row picture to float and back, through new storage each time.
  std::vector<uint16_t> px = {0, 65535, 257, 1000, 2000, 3000, 40000, 50000, 60000};
  Image image;
  makeImage(image, P::rgb16, px.data(), 1, 3);
  // Bottom-up storage shows as a negative pitch; converting back with constraints 0 must still
  // return the rows in their original order.
  ASSERT_TRUE(image.convertTo(P::rgbF32, layoutBottomUp));
  EXPECT_LT(image.pitchInBytes, 0);
  ASSERT_TRUE(image.convertTo(P::rgb16, 0));
  EXPECT_EQ(pixelsOf<uint16_t>(image), px);
}

TEST(ImbraConvert, Failures) {
  const uint8_t px[4] = {1, 2, 3, 4};
  Image image;
  makeImage(image, P::rgba8, px, 1);
  // A failed conversion leaves the type unknown, as well as returning false with a message.
  EXPECT_FALSE(image.convertTo(P::unknown, 0));
  EXPECT_STREQ(image.errorText, "Unsupported image pixel type conversion");
  EXPECT_EQ(image.pixelType, P::unknown);

  makeImage(image, P::rgba8, px, 1);
  // No layers is refused with the same message as an unknown target type.
  image.layerCount = 0;
  EXPECT_FALSE(image.convertTo(P::grey8, 0));
  EXPECT_STREQ(image.errorText, "Unsupported image pixel type conversion");

  // 16777216 x 16777216 float pixels exceed the 32 GiB cap of pixel storage.
  makeImage(image, P::rgba8, px, 1);
  // 2^24 × 2^24 pixels of four 4-byte floats is 2^52 bytes, far past the cap; the failure comes as
  // "Out of memory" before anything is allocated.
  image.width = 16777216;
  image.height = 16777216;
  image.pitchInBytes = 0;
  EXPECT_FALSE(image.convertTo(P::rgbaF32, 0));
  EXPECT_STREQ(image.errorText, "Out of memory");
  EXPECT_EQ(image.pixelType, P::unknown);
}

TEST(ImbraConvert, WithoutPixelsOnlyRecordsTheRequest) {
  Image image;
  // A default Image with no pixels accepts any request: it only records the target type and
  // constraints and returns true.
  EXPECT_TRUE(image.convertTo(P::rgba16, 0x0400));
  EXPECT_EQ(image.pixelType, P::rgba16);
  EXPECT_EQ(image.layoutConstraints, 0x0400);
}
