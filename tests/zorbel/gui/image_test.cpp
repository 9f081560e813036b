#include "zorbel/graphics/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imbra/image.h"
#include "qoixenc.h"

namespace zorbel {
namespace {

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
  const std::vector<uint8_t> file = qoixenc::encode(pixels.data(), w, h, options);

  OwnedImage<RGBA> owned;
  {
    imbra::Image image;
    ASSERT_TRUE(image.loadFromMemory(file.data(), file.size(), 0x21A0C00)) << image.errorText;
    ASSERT_EQ(image.pixelType, imbra::PixelType::rgba8);
    uint8_t* const decodedFirst = image.firstScanline;
    const int32_t decodedPitch = image.pitchInBytes;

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

    owned.adopt(released.block, reinterpret_cast<RGBA*>(released.firstScanline), released.width, released.height,
                released.pitchInBytes);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(owned.pixels), decodedFirst);
    EXPECT_EQ(owned.pitchBytes, decodedPitch);
  }
  for (int y = 0; y < h; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(std::memcmp(owned.row(y), &pixels[size_t(y) * w * 4], size_t(w) * 4), 0);
  }
}

TEST(ImageHandOver, ReleasingAnEmptyImageGivesNothing) {
  imbra::Image image;
  const imbra::ReleasedStorage released = image.releaseStorage();
  EXPECT_EQ(released.block, nullptr);
  EXPECT_EQ(released.firstScanline, nullptr);
  EXPECT_EQ(released.pixelType, imbra::PixelType::unknown);
}

}  // namespace
}  // namespace zorbel
