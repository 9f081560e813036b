// PNG and JPEG loading with their resolution fields, and PNG saving.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "helpers.h"
#include "imbra/image.h"
#include "imbra/plugin.h"

using namespace imbra;
using imbratest::Bytes;

namespace {

// Smooth picture: JPEG reproduces it within a few levels.
Bytes gradient(int w, int h, int channels) {
  // Samples are interleaved and rows follow each other with no padding, so a row is w * channels
  // bytes. Channel 3, when present, is opaque; the others rise by 2 per step in x or y plus 20 per
  // channel index, so for 48 x 32 the largest value is 94 + 62 + 40 = 196 and the uint8_t
  // conversion never wraps.
  Bytes p(size_t(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        p[(size_t(y) * w + x) * channels + c] = uint8_t(c == 3 ? 255 : x * 2 + y * 2 + c * 20);
  return p;
}

// Largest absolute difference between any two corresponding bytes, used as the JPEG error bound;
// it stays 0 when n is 0.
int maxDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  int worst = 0;
  for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

}  // namespace

// Each channel count from 1 to 4 is loaded as 8- and 16-bit PNG, with and without a pHYs chunk,
// checking the pixel type, the unpadded pitch, the resolution fields and the exact samples.
TEST(ImbraPNG, EightAndSixteenBitWithAndWithoutPhys) {
  const int w = 19, h = 11;
  const imbratest::Phys metre{3780, 1890, 1};  // 96 x 48 dots per inch
  const imbratest::Phys unknownUnit{2, 1, 0};
  for (int channels = 1; channels <= 4; ++channels) {
    const Bytes px8 = imbratest::randomPixels8(w, h, channels, uint32_t(channels));
    std::vector<uint16_t> px16(px8.size());
    // Each 16-bit sample mixes the 8-bit value scaled by 251 with its index, so high and low bytes
    // both vary and a byte-order or depth slip changes the comparison; the largest possible value,
    // 255 * 251 + 835 = 64840, stays below 65536.
    for (size_t i = 0; i < px8.size(); ++i) px16[i] = uint16_t(px8[i] * 251 + i);
    struct Case {
      const char* name;
      Bytes file;
      bool sixteen;
      float aspect, dpi;  // NaN: no pHYs
    };
    const float nan = NAN;
    // From the metre chunk, aspect is 3780 / 1890 = 2 and the vertical density 1890 dots per
    // metre, about 48 per inch; the unitless chunk still yields the ratio 2 / 1 but -1 as its
    // density.
    const Case cases[] = {
        {"8-bit", imbratest::makePNG8(px8, w, h, channels), false, nan, nan},
        {"8-bit, pHYs per metre", imbratest::makePNG8(px8, w, h, channels, &metre), false, 2.0f,
         float(1890 / 39.37008)},
        {"8-bit, pHYs without unit", imbratest::makePNG8(px8, w, h, channels, &unknownUnit), false, 2.0f, -1.0f},
        {"16-bit", imbratest::makePNG16(px16, w, h, channels), true, nan, nan},
        {"16-bit, pHYs per metre", imbratest::makePNG16(px16, w, h, channels, &metre), true, 2.0f,
         float(1890 / 39.37008)},
    };
    // Indexed by channels - 1, so one to four channels map to grey, grey+alpha, RGB and RGBA of
    // the matching depth.
    static const PixelType t8[4] = {PixelType::grey8, PixelType::greyAlpha8, PixelType::rgb8, PixelType::rgba8};
    static const PixelType t16[4] = {PixelType::grey16, PixelType::greyAlpha16, PixelType::rgb16, PixelType::rgba16};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << channels << " channels");
      Image image;
      ASSERT_TRUE(imbratest::load(image, c.file, 0)) << image.errorText;
      EXPECT_EQ(image.pixelType, c.sixteen ? t16[channels - 1] : t8[channels - 1]);
      EXPECT_EQ(image.pitchInBytes, w * channels * (c.sixteen ? 2 : 1));
      // NaN never compares equal to itself, so the absent case is checked with isnan rather than
      // EXPECT_FLOAT_EQ.
      if (std::isnan(c.aspect)) {
        EXPECT_TRUE(std::isnan(image.aspectRatio));
        EXPECT_TRUE(std::isnan(image.dotsPerInchY));
      } else {
        EXPECT_FLOAT_EQ(image.aspectRatio, c.aspect);
        EXPECT_FLOAT_EQ(image.dotsPerInchY, c.dpi);
      }
      const size_t n = px8.size() * (c.sixteen ? 2 : 1);
      // The 16-bit reference is compared as raw bytes in host order, so the loader must deliver
      // 16-bit samples in native byte order.
      EXPECT_EQ(std::memcmp(image.firstScanline, c.sixteen ? static_cast<const void*>(px16.data()) : px8.data(), n), 0);
    }
  }
}

TEST(ImbraPNG, SampleDepthAndChannelsFollowTheFlags) {
  const Bytes px = imbratest::randomPixels8(5, 4, 3, 8);
  const Bytes png = imbratest::makePNG8(px, 5, 4, 3);
  // The 16-bit file holds the same values widened, each below 256.
  std::vector<uint16_t> px16(px.begin(), px.end());
  const Bytes png16 = imbratest::makePNG16(px16, 5, 4, 3);
  struct Case {
    const char* name;
    const Bytes* file;
    int flags;
    PixelType expected;
  };
  // Each case names its source file by pointer and a load-flag combination; the raw value
  // 0x21A0C00 is expected to give RGBA8 from the 16-bit RGB file, so it both lowers the depth and
  // adds alpha.
  const Case cases[] = {
      {"8-bit read as 16", &png, load16Bit, PixelType::rgb16},
      {"16-bit read as 8", &png16, load8Bit, PixelType::rgb8},
      {"RGB with added alpha", &png, loadRGB | loadAddAlpha, PixelType::rgba8},
      {"grey with alpha", &png, loadGrey | loadAddAlpha, PixelType::greyAlpha8},
      {"grey", &png, loadGrey | loadDropAlpha, PixelType::grey8},
      {"float", &png, loadFloat, PixelType::rgbF32},
      {"editor colour flags", &png16, 0x21A0C00, PixelType::rgba8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    ASSERT_TRUE(imbratest::load(image, *c.file, c.flags)) << image.errorText;
    EXPECT_EQ(image.pixelType, c.expected);
  }
}

TEST(ImbraPNG, SaveRoundTrip) {
  const int w = 7, h = 5;
  const PixelType accepted[] = {PixelType::grey8,  PixelType::greyAlpha8,  PixelType::rgb8,  PixelType::rgba8,
                                PixelType::grey16, PixelType::greyAlpha16, PixelType::rgb16, PixelType::rgba16};
  for (PixelType t : accepted) {
    SCOPED_TRACE(int(t));
    // Channel count and sample size come from the pixel type, so each accepted type builds a
    // matching PNG fixture before saving.
    const int channels = channelCount(t);
    const bool sixteen = sampleType(t) == SampleType::u16;
    Image image;
    const Bytes px8 = imbratest::randomPixels8(w, h, channels, 3);
    std::vector<uint16_t> px16(px8.size());
    // Arbitrary 16-bit values; the subtraction wraps modulo 65536 where the index exceeds the
    // scaled sample, e.g. 0 * 257 - 1 gives 65535.
    for (size_t i = 0; i < px8.size(); ++i) px16[i] = uint16_t(px8[i] * 257 - i);
    ASSERT_TRUE(imbratest::load(
        image, sixteen ? imbratest::makePNG16(px16, w, h, channels) : imbratest::makePNG8(px8, w, h, channels), 0));
    ASSERT_EQ(image.pixelType, t);
    // Saved bottom-up storage must come out top-down.
    ASSERT_TRUE(image.convertTo(t, layoutBottomUp | 0x0040));

    MemoryFile out;
    // The default-constructed MemoryFile further down is expected to be refused, so this one is
    // made writable first.
    out.readOnly = false;
    ASSERT_TRUE(savePNG(image, &memoryStream(), &out, 0, 0, nullptr));
    Image back;
    ASSERT_TRUE(back.loadFromMemory(out.bytes, size_t(out.size), 0)) << back.errorText;
    // The saved buffer is released with std::free before the pixels are compared, so back must
    // hold its own copy of them.
    std::free(out.bytes);
    EXPECT_EQ(back.pixelType, t);
    // Comparing with the unmodified fixture pixels shows the bottom-up image was written top-down
    // with its samples kept.
    EXPECT_EQ(std::memcmp(back.firstScanline, sixteen ? static_cast<const void*>(px16.data()) : px8.data(),
                          px8.size() * (sixteen ? 2 : 1)),
              0);
  }
  // Refused: other pixel types, page 1, a stream that takes no bytes.
  Image image;
  // A 2 x 2 RGB file with every sample 9, loaded as float, gives a pixel type savePNG must refuse.
  ASSERT_TRUE(imbratest::load(image, imbratest::makePNG8(Bytes(3 * 4, 9), 2, 2, 3), loadFloat));
  MemoryFile out;
  out.readOnly = false;
  EXPECT_FALSE(savePNG(image, &memoryStream(), &out, 0, 0, nullptr));
  // Converting to rgb8 first means the two refusals below fail on the page number and on the
  // read-only file, not on the type.
  ASSERT_TRUE(image.convertTo(PixelType::rgb8, 0));
  EXPECT_FALSE(savePNG(image, &memoryStream(), &out, 1, 0, nullptr));
  MemoryFile readOnly;
  EXPECT_FALSE(savePNG(image, &memoryStream(), &readOnly, 0, 0, nullptr));
  // std::free accepts a null pointer, so this holds whether or not the refused saves left a buffer
  // in out.
  std::free(out.bytes);
}

TEST(ImbraJPEG, KindsAndDensities) {
  const int w = 48, h = 32;
  const Bytes rgb = gradient(w, h, 3);
  const Bytes grey = gradient(w, h, 1);
  const Bytes baseline = imbratest::makeBaselineJPEG(rgb, w, h, 3);
  struct Case {
    const char* name;
    Bytes file;
    int channels;
    float aspect, dpi;
    uint8_t frameMarker;
  };
  // JFIF 300 and 150 dots per inch give aspect 2 and 150 dpi; 100 per centimetre gives 100 * 100 /
  // 39.37008, about 254 dpi; EXIF 72 and 144 per inch give 0.5 and 144; unitless fields keep the
  // ratio with density -1, and no fields at all give -1 for both.
  std::vector<Case> cases = {
      // stb_image_write's JFIF header carries density 1:1 without a unit.
      {"baseline", baseline, 3, 1.0f, -1.0f, 0xC0},
      {"JFIF dots per inch", imbratest::withJFIF(baseline, 1, 300, 150), 3, 2.0f, 150.0f, 0xC0},
      {"JFIF dots per centimetre", imbratest::withJFIF(baseline, 2, 100, 100), 3, 1.0f, float(100 * 100 / 39.37008),
       0xC0},
      {"EXIF inch, little-endian", imbratest::withEXIF(baseline, 72, 144, 2, false), 3, 0.5f, 144.0f, 0xC0},
      {"EXIF centimetre, big-endian", imbratest::withEXIF(baseline, 50, 50, 3, true), 3, 1.0f,
       float(50 * 100 / 39.37008), 0xC0},
      {"EXIF without unit", imbratest::withEXIF(baseline, 10, 20, 1, true), 3, 0.5f, -1.0f, 0xC0},
      {"no resolution fields", imbratest::withoutAPP0(baseline), 3, -1.0f, -1.0f, 0xC0},
  };
  // These fixtures need libjpeg; without it only the stb_image_write baseline cases run.
  if (imbratest::haveLibjpeg()) {
    // Quality 5 needs quantisation steps above 255: 16-bit tables, an extended sequential frame.
    cases.push_back({"extended sequential",
                     imbratest::withJFIF(imbratest::makeLibjpegJPEG(rgb, w, h, false, 5), 1, 72, 72), 3, 1.0f, 72.0f,
                     0xC1});
    cases.push_back({"baseline grey", imbratest::makeLibjpegJPEG(grey, w, h, false, 95, 1), 1, 1.0f, -1.0f, 0xC0});
    cases.push_back({"progressive", imbratest::withJFIF(imbratest::makeLibjpegJPEG(rgb, w, h, true), 2, 40, 20), 3,
                     2.0f, float(20 * 100 / 39.37008), 0xC2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0xC0, 0xC1 and 0xC2 are the JPEG frame markers for baseline, extended sequential and
    // progressive coding, so the fixture itself is checked before the loader is judged.
    ASSERT_GE(imbratest::findMarker(c.file, c.frameMarker), 0) << "fixture has no frame of the wanted kind";
    Image image;
    ASSERT_TRUE(imbratest::load(image, c.file, 0)) << image.errorText;
    EXPECT_EQ(image.pixelType, c.channels == 1 ? PixelType::grey8 : PixelType::rgb8);
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_FLOAT_EQ(image.aspectRatio, c.aspect);
    EXPECT_FLOAT_EQ(image.dotsPerInchY, c.dpi);
    const int tolerance = c.frameMarker == 0xC1 ? 80 : 24;  // quality 5 is coarse
    EXPECT_LE(
        maxDifference(image.firstScanline, c.channels == 1 ? grey.data() : rgb.data(), size_t(w) * h * c.channels),
        tolerance);
  }
  // The skip comes after the loop, so the baseline cases still run before the test is marked
  // skipped.
  if (!imbratest::haveLibjpeg()) GTEST_SKIP() << "built without libjpeg: no SOF1 / progressive fixtures";
}

TEST(ImbraJPEG, RequestedComponents) {
  const int w = 16, h = 8;
  const Bytes file = imbratest::makeBaselineJPEG(gradient(w, h, 3), w, h, 3);
  struct Case {
    int flags;
    PixelType expected;
    int pitch;
  };
  // Flags 0 keep the file's RGB; the other cases add or drop components, and each pitch is the
  // width times the delivered channel count.
  const Case cases[] = {
      {0, PixelType::rgb8, w * 3},          {loadRGB | loadAddAlpha, PixelType::rgba8, w * 4},
      {0x21A0C00, PixelType::rgba8, w * 4}, {loadGrey | loadDropAlpha, PixelType::grey8, w},
      {loadGrey, PixelType::grey8, w},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Image image;
    ASSERT_TRUE(imbratest::load(image, file, c.flags));
    EXPECT_EQ(image.pixelType, c.expected);
    EXPECT_EQ(image.pitchInBytes, c.pitch);
    if (c.expected == PixelType::rgba8) {
      // An added alpha channel is filled opaque, checked on the first pixel.
      EXPECT_EQ(image.firstScanline[3], 255);
    }
  }
}

TEST(ImbraJPEG, DamagedStreams) {
  const Bytes good = imbratest::makeBaselineJPEG(gradient(16, 16, 3), 16, 16, 3);
  // Each damaged stream must fail with the same generic error text: a lone start-of-image marker,
  // the first third of a good file, a frame marker turned lossless, and an oversized Huffman
  // table.
  const std::vector<Bytes> cases = {
      {0xFF, 0xD8},
      Bytes(good.begin(), good.begin() + long(good.size() / 3)),
      [&] {
        Bytes b = good;
        // findMarker gives the offset of the marker's 0xFF, so + 1 is its code byte; 0xC3 is the
        // lossless frame marker.
        b[size_t(imbratest::findMarker(b, 0xC0)) + 1] = 0xC3;
        return b;
      }(),  // lossless frame
      // A Huffman table of 300 symbols (at most 256 exist): refused before the decoder
      // would write past its tables.
      [&] {
        // The segment length counts its own two bytes, the class/id byte, the 16 code-length
        // counts and the 300 symbols: 2 + 17 + 300 = 319, written big-endian as 0x01 0x3F,
        // followed by class/id 0x00.
        Bytes dht = {0xFF, 0xC4, uint8_t((2 + 17 + 300) >> 8), uint8_t(2 + 17 + 300), 0x00};
        // 150 codes of length 8 and 150 of length 9 give the 300 symbols.
        for (int k = 1; k <= 16; ++k) dht.push_back(k == 8 || k == 9 ? 150 : 0);
        dht.resize(dht.size() + 300, 1);
        Bytes b = good;
        // Inserted right after the 2-byte start-of-image marker, before any other segment.
        b.insert(b.begin() + 2, dht.begin(), dht.end());
        return b;
      }(),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Image image;
    EXPECT_FALSE(imbratest::load(image, cases[i], 0));
    EXPECT_STREQ(image.errorText, "Image decoding failed");
  }
}
