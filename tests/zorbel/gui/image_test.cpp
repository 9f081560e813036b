/*
 * Checks the image code: decoded storage handed from the image library to an OwnedImage without a
 * copy, pixel type sizes and pixel addresses, storage layout with borders and row padding, border
 * replication, and the loaders that build RGBA and 16-bit depth images from encoded files. Test
 * pictures are encoded in memory, as JPEG through stb_image_write or through the qoixenc encoder.
 * The library's own RGBA decode is the reference the loaders are compared with, since JPEG is
 * lossy. Broken inputs and storage too large to address are expected to end the process.
 */
#include "zorbel/graphics/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "imbra/image.h"
#include "qoixenc.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace zorbel {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes tightly packed 8-bit pixels as a JPEG at quality 95 into memory; the writer may call the
// callback several times, and each call appends its chunk to the vector passed as context, so the
// result is the whole file in order.
Bytes jpeg(const Bytes& pixels, int w, int h, int channels) {
  Bytes out;
  stbi_write_jpg_to_func(
      [](void* context, void* data, int size) {
        auto* v = static_cast<Bytes*>(context);
        v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, w, h, channels, pixels.data(), 95);
  return out;
}

// Takes the pixels as void so samples wider than a byte can be passed; the depth test passes
// 16-bit words holding 10-bit grey with bitDepth 10.
Bytes qoix(const void* pixels, int w, int h, int channels, int bitDepth = 8) {
  qoixenc::Options options;
  options.channels = channels;
  options.bitDepth = bitDepth;
  return qoixenc::encode(pixels, w, h, options);
}

// The picture as the image library decodes it alone, as 8-bit RGBA.
Bytes decodeRGBA(const Bytes& file) {
  imbra::Image image;
  // EXPECT rather than ASSERT because a gtest ASSERT cannot return from a function that returns a
  // value.
  EXPECT_TRUE(image.loadFromMemory(file.data(), file.size(), 0x21A0C00)) << image.errorText;
  Bytes out;
  // Copied scanline by scanline because the pitch may exceed width * 4; only width * 4 bytes of
  // each row are kept, so the result is packed and pixel (x, y) starts at (y * w + x) * 4.
  for (int y = 0; y < image.height; ++y) out.insert(out.end(), image.scanline(y), image.scanline(y) + image.width * 4);
  return out;
}

// The same seed always gives the same bytes, so a failure can be reproduced; each byte is the low
// 8 bits of a 32-bit draw.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// The decoded storage changes hands without a copy and is freed once, by its new owner: ASan
// would report a second free (by the Image) and LeakSanitizer a block nobody freed.
TEST(ImageHandOver, DecodedStorageIsAdoptedWithoutACopy) {
  const int w = 37, h = 23;
  const std::vector<uint8_t> pixels = randomBytes(size_t(w) * h * 4, 7);
  qoixenc::Options options;
  options.channels = 4;
  // Four channels, so the decoder should give rgba8, the type the reinterpretation as RGBA below
  // relies on.
  const std::vector<uint8_t> file = qoixenc::encode(pixels.data(), w, h, options);

  OwnedImage<RGBA> owned;
  {
    imbra::Image image;
    ASSERT_TRUE(image.loadFromMemory(file.data(), file.size(), 0x21A0C00)) << image.errorText;
    // The storage is about to be reinterpreted as RGBA, so the test stops unless the decoded type
    // is rgba8.
    ASSERT_EQ(image.pixelType, imbra::PixelType::rgba8);
    uint8_t* const decodedFirst = image.firstScanline;
    const int32_t decodedPitch = image.pitchInBytes;

    // The released scanline pointer and pitch must be those the image used while decoding, which
    // shows nothing was copied; block is passed to adopt separately from firstScanline.
    const imbra::ReleasedStorage released = image.releaseStorage();
    EXPECT_EQ(released.firstScanline, decodedFirst);
    EXPECT_EQ(released.pitchInBytes, decodedPitch);
    EXPECT_EQ(released.width, w);
    EXPECT_EQ(released.height, h);
    EXPECT_EQ(released.pixelType, imbra::PixelType::rgba8);
    EXPECT_NE(released.block, nullptr);
    // The image is empty: no type, no storage, nothing to free when it goes.
    EXPECT_EQ(image.pixelType, imbra::PixelType::unknown);
    EXPECT_EQ(image.storage, nullptr);
    EXPECT_EQ(image.firstScanline, nullptr);
    EXPECT_EQ(image.width, 0);
    EXPECT_FALSE(image.isValid());

    // From here the OwnedImage holds the block as its allocation and keeps the decoder's pitch,
    // which may include padding.
    owned.adopt(released.block, reinterpret_cast<RGBA*>(released.firstScanline), released.width, released.height,
                released.pitchInBytes);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(owned.pixels), decodedFirst);
    EXPECT_EQ(owned.pitchBytes, decodedPitch);
  }
  // Runs after the Image's scope has closed, so these rows are read from storage that outlived the
  // Image, and they must match the encoded input byte for byte.
  for (int y = 0; y < h; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(std::memcmp(owned.row(y), &pixels[size_t(y) * w * 4], size_t(w) * 4), 0);
  }
}

TEST(ImageHandOver, ReleasingAnEmptyImageGivesNothing) {
  imbra::Image image;
  // A default image has nothing to release: null pointers and an unknown type come back rather
  // than a failure.
  const imbra::ReleasedStorage released = image.releaseStorage();
  EXPECT_EQ(released.block, nullptr);
  EXPECT_EQ(released.firstScanline, nullptr);
  EXPECT_EQ(released.pixelType, imbra::PixelType::unknown);
}

TEST(OwnedImage, ColourTypeSizesAndPixelAddresses) {
  // These sizes are what byte offsets rely on, such as x * 12 for RGBf below.
  EXPECT_EQ(sizeof(RGBA), 4u);
  EXPECT_EQ(sizeof(L8), 1u);
  EXPECT_EQ(sizeof(L16), 2u);
  EXPECT_EQ(sizeof(RGB), 3u);
  EXPECT_EQ(sizeof(RGBA16), 8u);
  EXPECT_EQ(sizeof(RGBf), 12u);
  EXPECT_EQ(sizeof(RGBAf), 16u);
  EXPECT_EQ(sizeof(Lf), 4u);

  OwnedImage<RGBf> image;
  image.size(13, 7);
  // 13 RGBf pixels of 12 bytes give a packed pitch of 156 bytes.
  EXPECT_EQ(image.pitchBytes, 13 * 12);
  const ImageRef<RGBf> view = image.ref();
  // Corners and middle points: pixel (x, y) must sit at pixels + y * pitch + x * 12, both through
  // OwnedImage::at and through its ImageRef view.
  for (int y : {0, 3, 6})
    for (int x : {0, 5, 12}) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      const uint8_t* expected = reinterpret_cast<uint8_t*>(image.pixels) + y * image.pitchBytes + x * 12;
      EXPECT_EQ(reinterpret_cast<uint8_t*>(&image.at(x, y)), expected);
      EXPECT_EQ(reinterpret_cast<uint8_t*>(&view.at(x, y)), expected);
    }
}

TEST(OwnedImage, StorageLayoutWithBordersAndRowAlignment) {
  struct Case {
    const char* what;
    int32_t width, height, border, borderRight, rowAlignment;
    int32_t pitch;
  };
  // L16 pixels are 2 bytes. Border 1 on the left and 2 on the right widen a 10-pixel row to 13
  // pixels, 26 bytes. With 16-byte alignment 9 pixels (18 bytes) round up to 32, and 9 plus 3
  // border pixels (24 bytes) round up to 32 too.
  const Case cases[] = {
      {"depth map: border 1, 2 on the right", 10, 6, 1, 2, 1, (10 + 3) * 2},
      {"no border", 10, 6, 0, 0, 1, 20},
      {"rows padded to 16 bytes", 9, 4, 0, 0, 16, 32},
      {"border and padding", 9, 4, 1, 2, 16, 32},
      {"empty", 0, 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedImage<L16> image;
    image.size(c.width, c.height, c.border, c.borderRight, c.rowAlignment);
    EXPECT_EQ(image.pitchBytes, c.pitch);
    EXPECT_NE(image.allocation, nullptr);  // even a 0 x 0 image owns a (tiny) block
    const uint8_t* start = static_cast<uint8_t*>(image.allocation);
    // The first image pixel lies border rows down and border columns in: for the first case 1 * 26
    // + 1 * 2 = 28 bytes from the block's start.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(image.pixels), start + c.border * c.pitch + c.border * 2);
    if (c.width > 0) {
      // The last addressable pixel, at the bottom-right corner of the border, is writable.
      image.at(c.width + c.borderRight - 1, c.height + c.border - 1).l = 1;
      // at takes negative coordinates down to -border, which reach the top-left border corner.
      image.at(-c.border, -c.border).l = 1;
    }
    // A 0 x 0 image counts as empty even though it owns a block.
    EXPECT_EQ(image.ref().empty(), c.width == 0);
  }
}

TEST(OwnedImageDeathTest, StorageTooLargeToAddressEndsTheProcess) {
  OwnedImage<RGBA16> image;
  // The death test runs the call in a child process and requires the text out of memory in what it
  // prints as it ends.
  EXPECT_DEATH(image.size(1 << 29, 2), "out of memory");  // 4 GiB rows do not fit the pitch
}

// Every border pixel of a fully replicated image equals the image pixel nearest to it.
TEST(OwnedImage, ReplicateBordersTouching) {
  const int w = 9, h = 5;
  std::mt19937 rng(3);
  OwnedImage<L16> image;
  // Border 1 above, left and below and 2 on the right, so the loops span x from -1 to w + 1 and y
  // from -1 to h.
  image.size(w, h, 1, 2);
  // Border pixels start at this marker and image pixels at random values, so any border pixel the
  // call writes shows as a change.
  const uint16_t sentinel = 0xBEEF;
  auto reset = [&] {
    for (int y = -1; y <= h; ++y)
      for (int x = -1; x < w + 2; ++x) image.at(x, y).l = (x < 0 || y < 0 || x >= w || y >= h) ? sentinel : uint16_t(rng());
  };
  // The value a replicated border pixel must hold: the image pixel found by clamping both
  // coordinates, so border corners take the image's corner pixel.
  auto nearest = [&](int x, int y) { return image.at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)).l; };

  reset();
  // A box touching no image edge must leave every border pixel at the marker.
  image.replicateBordersTouching(Box{2, 1, 7, 4});  // away from every edge
  for (int y = -1; y <= h; ++y)
    for (int x = -1; x < w + 2; ++x)
      if (x < 0 || y < 0 || x >= w || y >= h) {
        EXPECT_EQ(image.at(x, y).l, sentinel) << x << ", " << y;
      }

  reset();
  // A box covering the whole image fills every border pixel, corners included.
  image.replicateBordersTouching(Box{0, 0, w, h});
  for (int y = -1; y <= h; ++y)
    for (int x = -1; x < w + 2; ++x) EXPECT_EQ(image.at(x, y).l, nearest(x, y)) << x << ", " << y;

  // The top-left corner only: the border next to the area, nothing else.
  reset();
  image.replicateBordersTouching(Box{0, 0, 3, 2});
  for (int y = -1; y <= h; ++y)
    for (int x = -1; x < w + 2; ++x) {
      if (x >= 0 && y >= 0 && x < w && y < h) continue;
      // The box touches the top edge over columns 0 to 2 and the left edge over rows 0 and 1; the
      // corner (-1, -1) counts through y == -1 with x < 3.
      const bool next = (y == -1 && x < 3) || (x == -1 && y < 2);
      EXPECT_EQ(image.at(x, y).l, next ? nearest(x, y) : sentinel) << x << ", " << y;
    }

  // The bottom-right corner only.
  reset();
  image.replicateBordersTouching(Box{6, 3, w, h});
  for (int y = -1; y <= h; ++y)
    for (int x = -1; x < w + 2; ++x) {
      if (x >= 0 && y >= 0 && x < w && y < h) continue;
      // The bottom border row from column 6 on, both right border columns included, and the right
      // border columns from row 3 down through the bottom border row.
      const bool next = (y == h && x >= 6) || (x >= w && y >= 3);
      EXPECT_EQ(image.at(x, y).l, next ? nearest(x, y) : sentinel) << x << ", " << y;
    }

  OwnedImage<L16> empty;
  empty.size(0, 0, 1, 2);
  // The box is empty, so nothing may be written through the image's block.
  empty.replicateBordersTouching(Box{0, 0, 0, 0});  // nothing to copy, nothing written
}

TEST(ImageLoaders, FilledAlphaKeepsTheColours) {
  const int w = 21, h = 13;
  Bytes rgb(size_t(w) * h * 3);
  std::mt19937 rng(11);
  for (uint8_t& b : rgb) b = uint8_t(rng());
  // Each file is checked against the library's own decode of it, so JPEG loss does not matter;
  // alpha 0 and 255 are the ends of the range.
  for (const Bytes& file : {jpeg(rgb, w, h, 3), qoix(rgb.data(), w, h, 3)}) {
    const Bytes reference = decodeRGBA(file);
    for (uint8_t alpha : {uint8_t(0), uint8_t(77), uint8_t(255)}) {
      SCOPED_TRACE(int(alpha));
      Owned<OwnedImage<RGBA>> image = loadImageWithFilledAlpha(file, alpha);
      ASSERT_EQ(image->width, w);
      ASSERT_EQ(image->height, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const RGBA p = image->at(x, y);
          const uint8_t* r = &reference[(size_t(y) * w + x) * 4];
          // Colour must come through unchanged and alpha must be the requested value, whatever
          // alpha the decode had.
          ASSERT_EQ(p, (RGBA{r[0], r[1], r[2], alpha})) << x << ", " << y;
        }
    }
  }
}

TEST(ImageLoaders, RGBAKeepsTheStoredAlphaOrIsOpaque) {
  const int w = 9, h = 5;
  Bytes rgba(size_t(w) * h * 4);
  std::mt19937 rng(13);
  for (uint8_t& b : rgba) b = uint8_t(rng());
  // Four-channel input keeps its stored alpha exactly.
  Owned<OwnedImage<RGBA>> four = loadOwnedImageRGBA(qoix(rgba.data(), w, h, 4));
  ASSERT_EQ(four->width, w);
  ASSERT_EQ(four->height, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* r = &rgba[(size_t(y) * w + x) * 4];
      ASSERT_EQ(four->at(x, y), (RGBA{r[0], r[1], r[2], r[3]})) << x << ", " << y;
    }
  Bytes rgb(size_t(w) * h * 3);
  for (uint8_t& b : rgb) b = uint8_t(rng());
  const Bytes colour = jpeg(rgb, w, h, 3);
  const Bytes reference = decodeRGBA(colour);
  // A three-channel JPEG has no alpha, so every pixel loads as opaque 255.
  Owned<OwnedImage<RGBA>> opaque = loadOwnedImageRGBA(colour);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* r = &reference[(size_t(y) * w + x) * 4];
      ASSERT_EQ(opaque->at(x, y), (RGBA{r[0], r[1], r[2], 255})) << x << ", " << y;
    }
}

TEST(ImageLoaders, SeparateAlphaTakesTheFirstChannelOfTheAlphaPicture) {
  const int w = 16, h = 12;
  Bytes rgb(size_t(w) * h * 3), grey(size_t(w) * h);
  std::mt19937 rng(12);
  for (uint8_t& b : rgb) b = uint8_t(rng());
  for (uint8_t& b : grey) b = uint8_t(rng());
  // Pins one known alpha at column 5, row 7, checked before the full comparison.
  grey[7 * w + 5] = 200;
  const Bytes colour = jpeg(rgb, w, h, 3);
  const Bytes reference = decodeRGBA(colour);
  // The colour comes from the JPEG and the alpha from the first channel of a one-channel qoixenc
  // picture of the same size.
  Owned<OwnedImage<RGBA>> image = loadImageSeparateAlpha(colour, qoix(grey.data(), w, h, 1));
  EXPECT_EQ(image->at(5, 7).a, 200);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* r = &reference[(size_t(y) * w + x) * 4];
      ASSERT_EQ(image->at(x, y), (RGBA{r[0], r[1], r[2], grey[size_t(y) * w + x]})) << x << ", " << y;
    }
}

TEST(ImageLoaders, DepthFromColourAndFromTenBitGrey) {
  const uint8_t rgb[] = {255, 255, 255, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  Owned<OwnedImage<L16>> fromColour = loadOwnedImageDepth(qoix(rgb, 4, 1, 3));
  ASSERT_EQ(fromColour->width, 4);
  // Four L16 pixels of 2 bytes with no border give a pitch of 8 bytes.
  EXPECT_EQ(fromColour->pitchBytes, 8);
  // These equal the channel sum times 257 over 3, rounded down: 3 * 255 * 257 / 3 = 65535, 3 * 257
  // / 3 = 257 and (1 + 0 + 0) * 257 / 3 = 85.
  const uint16_t expected[] = {65535, 257, 85, 0};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(fromColour->at(x, 0).l, expected[x]) << x;

  // 10-bit grey and alpha: the alpha is dropped, 512 becomes (512 << 6) | (512 >> 4).
  const uint16_t greyAlpha[] = {512, 1023, 0, 7, 1023, 0, 1, 512};
  Owned<OwnedImage<L16>> fromGrey = loadOwnedImageDepth(qoix(greyAlpha, 2, 2, 2, 10));
  ASSERT_EQ(fromGrey->width, 2);
  ASSERT_EQ(fromGrey->height, 2);
  // Grey samples in order are 512, 0, 1023 and 1; 1023 gives (1023 << 6) | (1023 >> 4) = 65472 |
  // 63 = 65535, so full scale stays full scale.
  EXPECT_EQ(fromGrey->at(0, 0).l, 32800);
  EXPECT_EQ(fromGrey->at(1, 0).l, 0);
  EXPECT_EQ(fromGrey->at(0, 1).l, 65535);
  EXPECT_EQ(fromGrey->at(1, 1).l, (1 << 6) | (1 >> 4));

  // An 8-bit grey picture widens each sample to 16 bits.
  const uint8_t grey[] = {0, 1, 128, 255};
  Owned<OwnedImage<L16>> fromGrey8 = loadOwnedImageDepth(qoix(grey, 4, 1, 1));
  // Multiplying by 257 repeats the byte in both halves: 128 becomes 32896 and 255 becomes 65535.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(fromGrey8->at(x, 0).l, grey[x] * 257) << x;
}

TEST(ImageLoadersDeathTest, BrokenEmbeddedPicturesEndTheProcess) {
  Bytes rgb(8 * 8 * 3, 100), grey(8 * 7, 50);
  const Bytes colour = qoix(rgb.data(), 8, 8, 3);
  // An 8 x 8 colour picture with an 8 x 7 alpha picture; the empty pattern accepts any message as
  // the process ends.
  EXPECT_DEATH(loadImageSeparateAlpha(colour, qoix(grey.data(), 8, 7, 1)), "");  // sizes differ
  // Half of a valid file, data the decoder cannot finish.
  const Bytes damaged(colour.begin(), colour.begin() + colour.size() / 2);
  EXPECT_DEATH(loadImageWithFilledAlpha(damaged, 255), "");
  EXPECT_DEATH(loadOwnedImageRGBA(damaged), "");
  // Three bytes that are no image file at all.
  EXPECT_DEATH(loadOwnedImageDepth(Bytes{1, 2, 3}), "");
}

}  // namespace
}  // namespace zorbel
