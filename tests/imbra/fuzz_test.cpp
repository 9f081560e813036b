// Bounded fuzz runs of every decoder of outside bytes; under ASan any read outside the input
// or write outside the output ends the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "helpers.h"
#include "imbra/codecs/lz4.h"
#include "imbra/codecs/qoi.h"
#include "imbra/codecs/qoi2avg.h"
#include "imbra/image.h"
#include "qoixenc.h"
#include "support/fuzz.h"

using namespace imbra;
using imbratest::Bytes;

namespace {

// Pixels the header of a QOIX, QOI, PNG or JPEG stream claims (0 when none is found). Large
// pictures are legal, but a fuzz run must stay small and fast.
uint64_t claimedPixels(const uint8_t* d, size_t n) {
  auto be32 = [d](size_t at) {
    return uint64_t(d[at]) << 24 | uint64_t(d[at + 1]) << 16 | uint64_t(d[at + 2]) << 8 | d[at + 3];
  };
  if (n >= 12 && (std::memcmp(d, "qoix", 4) == 0 || std::memcmp(d, "qoif", 4) == 0)) return be32(4) * be32(8);
  if (n >= 24 && d[0] == 0x89 && d[1] == 'P') return be32(16) * be32(20);
  uint64_t most = 0;
  for (size_t i = 0; i + 9 <= n; ++i)
    if (d[i] == 0xFF && (d[i + 1] == 0xC0 || d[i + 1] == 0xC1 || d[i + 1] == 0xC2)) {
      const uint64_t p = uint64_t(d[i + 5] << 8 | d[i + 6]) * uint64_t(d[i + 7] << 8 | d[i + 8]);
      most = p > most ? p : most;
    }
  return most;
}

// Inputs that decoded to a valid image: a campaign where none does never reaches the decoders.
uint64_t decodedCount = 0;

// Loads through the whole library (registry, loader, conversion) with a flag word taken from
// the first byte, so conversions run too.
int loadTarget(const uint8_t* data, size_t size) {
  static const int flags[] = {0, 0x21A0C00, 0x2150C00, 0x40000, loadFloat, load16Bit | loadPremultiplied};
  if (size < 1 || claimedPixels(data + 1, size - 1) > (1u << 12)) return 0;
  // The remaining bytes in their own exact-size heap block.
  auto* copy = static_cast<uint8_t*>(std::malloc(size - 1 ? size - 1 : 1));
  std::memcpy(copy, data + 1, size - 1);
  Image image;
  image.loadFromMemory(copy, size - 1, flags[data[0] % 6]);
  if (image.isValid()) {
    ++decodedCount;
    // Touch every pixel so an undefined one shows under the sanitizers' checks.
    volatile uint8_t sum = 0;
    const int64_t rowBytes = int64_t(image.width) * bytesPerPixel(image.pixelType);
    for (int y = 0; y < image.height; ++y)
      for (int64_t i = 0; i < rowBytes; ++i) sum = uint8_t(sum + image.scanline(y)[i]);
  }
  std::free(copy);
  return 0;
}

int lz4Target(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t capacity = (int64_t(data[0]) << 8 | data[1]) * 4;
  auto* in = static_cast<uint8_t*>(std::malloc(size - 2 ? size - 2 : 1));
  std::memcpy(in, data + 2, size - 2);
  auto* out = static_cast<uint8_t*>(std::malloc(size_t(capacity) + 1));
  const int64_t n = lz4DecodeBlock(in, int64_t(size - 2), out, capacity);
  EXPECT_LE(n, capacity);
  std::free(in);
  std::free(out);
  return 0;
}

Bytes withFlagByte(uint8_t flag, const Bytes& file) {
  Bytes b;
  b.reserve(file.size() + 1);
  b.push_back(flag);
  b.insert(b.end(), file.begin(), file.end());
  return b;
}

std::vector<Bytes> qoixSeeds() {
  std::vector<Bytes> seeds;
  uint8_t flag = 0;
  for (int bitDepth : {8, 10})
    for (int channels = 1; channels <= 4; ++channels)
      for (bool lz4 : {false, true}) {
        qoixenc::Options o;
        o.channels = channels;
        o.bitDepth = bitDepth;
        o.lz4 = lz4;
        o.colorMode = bitDepth == 8 && channels == 4 ? 2 : 0;
        const int w = 9, h = 6;
        Bytes file = bitDepth == 8 ? qoixenc::encode(imbratest::randomPixels8(w, h, channels, 5).data(), w, h, o)
                                   : qoixenc::encode(imbratest::randomPixels10(w, h, channels, 5).data(), w, h, o);
        seeds.push_back(withFlagByte(flag++, file));
      }
  return seeds;
}

}  // namespace

TEST(ImbraFuzz, Qoix) {
  zbtest::FuzzOptions options;
  options.iterations = 20000;
  options.maxSize = 4096;
  decodedCount = 0;
  EXPECT_GT(zbtest::runFuzz(loadTarget, qoixSeeds(), options), 20000u);
  EXPECT_GT(decodedCount, 0u);
}

TEST(ImbraFuzz, Qoi) {
  std::vector<Bytes> seeds;
  for (int channels : {3, 4})
    seeds.push_back(withFlagByte(uint8_t(channels),
                                 imbratest::encodeQOI(imbratest::randomPixels8(11, 7, channels, 2), 11, 7, channels)));
  zbtest::FuzzOptions options;
  options.iterations = 20000;
  options.maxSize = 4096;
  decodedCount = 0;
  EXPECT_GT(zbtest::runFuzz(loadTarget, seeds, options), 20000u);
  EXPECT_GT(decodedCount, 0u);
}

TEST(ImbraFuzz, Png) {
  std::vector<Bytes> seeds;
  const imbratest::Phys phys{100, 200, 1};
  for (int channels = 1; channels <= 4; ++channels) {
    const Bytes px = imbratest::randomPixels8(6, 5, channels, 9);
    seeds.push_back(
        withFlagByte(uint8_t(channels), imbratest::makePNG8(px, 6, 5, channels, channels == 2 ? &phys : nullptr)));
    std::vector<uint16_t> px16(px.begin(), px.end());
    seeds.push_back(withFlagByte(uint8_t(channels + 1), imbratest::makePNG16(px16, 6, 5, channels)));
  }
  zbtest::FuzzOptions options;
  options.iterations = 20000;
  options.maxSize = 2048;
  decodedCount = 0;
  EXPECT_GT(zbtest::runFuzz(loadTarget, seeds, options), 20000u);
  EXPECT_GT(decodedCount, 0u);
}

TEST(ImbraFuzz, Jpeg) {
  const Bytes rgb = imbratest::randomPixels8(16, 16, 3, 4);
  const Bytes baseline = imbratest::makeBaselineJPEG(rgb, 16, 16, 3, 50);
  std::vector<Bytes> seeds = {withFlagByte(0, baseline), withFlagByte(1, imbratest::withEXIF(baseline, 7, 9, 3, true)),
                              withFlagByte(2, imbratest::withJFIF(baseline, 2, 5, 6))};
  if (imbratest::haveLibjpeg()) {
    seeds.push_back(withFlagByte(3, imbratest::makeLibjpegJPEG(rgb, 16, 16, true, 50)));
    seeds.push_back(withFlagByte(4, imbratest::makeLibjpegJPEG(rgb, 16, 16, false, 5)));
  }
  zbtest::FuzzOptions options;
  options.iterations = 20000;
  options.maxSize = 4096;
  decodedCount = 0;
  EXPECT_GT(zbtest::runFuzz(loadTarget, seeds, options), 20000u);
  EXPECT_GT(decodedCount, 0u);
}

TEST(ImbraFuzz, Lz4) {
  std::vector<Bytes> seeds;
  for (bool lz4Body : {true}) {
    (void)lz4Body;
    qoixenc::Options o;
    const Bytes file = qoixenc::encode(imbratest::randomPixels8(20, 10, 4, 6).data(), 20, 10, o);
    // Capacity word, then the LZ4 block of the picture.
    const uint32_t n = uint32_t(file[25]) << 24 | uint32_t(file[26]) << 16 | uint32_t(file[27]) << 8 | file[28];
    Bytes seed = {uint8_t((n / 4 + 1) >> 8), uint8_t(n / 4 + 1)};
    seed.insert(seed.end(), file.begin() + 29, file.end());
    seeds.push_back(seed);
  }
  seeds.push_back({0, 10, 0x25, 'a', 'b', 2, 0, 0x00});
  zbtest::FuzzOptions options;
  options.iterations = 20000;
  options.maxSize = 4096;
  EXPECT_GT(zbtest::runFuzz(lz4Target, seeds, options), 20000u);
}
