// Resampling in bands of output rows.
#include "zorbel/graphics/resizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zorbel {
namespace {

// A picture with edges and gradients, so that every tap of every kernel matters.
template <class T>
std::vector<T> pattern(int width, int height, int channels, int maxValue) {
  // One value per channel, row-major with the channels interleaved; the size_t product keeps width
  // * height * channels from overflowing int.
  std::vector<T> pixels(size_t(width) * height * channels);
  // A fixed seed gives the same picture on every run, so a failure can be reproduced.
  uint32_t state = 12345;
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Unsigned arithmetic makes this linear congruential step wrap modulo 2^32.
    state = state * 1664525u + 1013904223u;
    // Pixel coordinates come from the flat index: with 4 channels and width 161, i = 650 is pixel
    // 162, so x = 1 and y = 1.
    const size_t x = (i / channels) % width, y = i / channels / width;
    // A diagonal gradient, wrapped into [0, maxValue].
    const int smooth = int((x * 7 + y * 13) % size_t(maxValue + 1));
    // When the top four bits of state are below 3 (3 of 16 values), the sample is noise in [0,
    // maxValue]; otherwise it takes the gradient. The noise makes the sharp edges.
    pixels[i] = T((state >> 28) < 3 ? (state >> 8) % uint32_t(maxValue + 1) : uint32_t(smooth));
  }
  return pixels;
}

// Bands resized one by one, each with a record of its own, make the whole resize's picture, and
// a band writes its own rows only.
TEST(ResizeRows, BandsMakeTheWholePicture) {
  struct Case {
    const char* name;
    int inputWidth, inputHeight, outputWidth, outputHeight, filter, bandRows;
  };
  const Case cases[] = {
      {"halved, sharpening blend", 161, 127, 80, 63, 11, 16},
      {"halved, default kernel", 161, 127, 80, 63, 0, 7},
      {"2021 kernel, one-row bands", 97, 45, 60, 30, 13, 1},
      {"enlarged, Lanczos 3", 31, 23, 70, 50, 8, 13},
      {"one band", 40, 40, 17, 19, 5, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 8-bit picture has four channels and the 16-bit one has a single channel, so both entry
    // points and both channel counts are covered.
    const auto in8 = pattern<uint8_t>(c.inputWidth, c.inputHeight, 4, 255);
    const auto in16 = pattern<uint16_t>(c.inputWidth, c.inputHeight, 1, 65535);
    // The 16-bit output has one channel, so it needs a quarter of the 8-bit size.
    const size_t out8Size = size_t(c.outputWidth) * c.outputHeight * 4, out16Size = out8Size / 4;
    // The band buffers start filled with a marker, so any row that no band writes differs from the
    // whole resize.
    std::vector<uint8_t> whole8(out8Size), bands8(out8Size, 0xAB);
    std::vector<uint16_t> whole16(out16Size), bands16(out16Size, 0xABCD);
    // The same record serves both whole resizes.
    ImageResizer record;
    ASSERT_EQ(stbir_resize_uint8(in8.data(), c.inputWidth, c.inputHeight, 0, whole8.data(), c.outputWidth,
                                 c.outputHeight, 0, 4, c.filter, &record),
              1);
    ASSERT_EQ(stbir_resize_uint16(in16.data(), c.inputWidth, c.inputHeight, 0, whole16.data(), c.outputWidth,
                                  c.outputHeight, 0, 1, c.filter, &record),
              1);
    // Last band first: no band relies on rows resized before it.
    for (int first = (c.outputHeight - 1) / c.bandRows * c.bandRows; first >= 0; first -= c.bandRows) {
      // The last band is clipped to the picture: 48 to 63 covers 15 rows.
      const int end = std::min(first + c.bandRows, c.outputHeight);
      // Each band gets a fresh record, so it cannot depend on state that another band left behind.
      ImageResizer own;
      ASSERT_EQ(stbir_resize_uint8_rows(in8.data(), c.inputWidth, c.inputHeight, 0, bands8.data(), c.outputWidth,
                                        c.outputHeight, 0, 4, c.filter, first, end, &own),
                1);
      ASSERT_EQ(stbir_resize_uint16_rows(in16.data(), c.inputWidth, c.inputHeight, 0, bands16.data(), c.outputWidth,
                                         c.outputHeight, 0, 1, c.filter, first, end, &own),
                1);
      // The rows above the band are still untouched.
      for (size_t i = 0; i < size_t(first) * c.outputWidth * 4; ++i) ASSERT_EQ(bands8[i], 0xAB) << i;
    }
    EXPECT_EQ(bands8, whole8);
    EXPECT_EQ(bands16, whole16);
  }
}

TEST(ResizeRows, RowsOutsideThePictureAreRefusedAndNothingIsWritten) {
  const auto in = pattern<uint8_t>(20, 10, 4, 255);
  // A 10 x 5 output with 4 channels, filled with a marker so that any write shows up.
  std::vector<uint8_t> out(10 * 5 * 4, 0x5A);
  const std::vector<uint8_t> untouched = out;
  struct Case {
    int first, end;
  };
  // The cases are a negative first row, an empty range, a reversed range, an end past the 5 rows,
  // and a first row at the height.
  const Case cases[] = {{-1, 3}, {3, 3}, {4, 2}, {0, 6}, {5, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " to " << c.end);
    ImageResizer record;
    // Each case must return 0 and leave the output equal to its copy.
    EXPECT_EQ(stbir_resize_uint8_rows(in.data(), 20, 10, 0, out.data(), 10, 5, 0, 4, 11, c.first, c.end, &record), 0);
    EXPECT_EQ(out, untouched);
  }
}

}  // namespace
}  // namespace zorbel
