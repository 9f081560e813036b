/*
 * Tests the resizer's filter kernels, including indices 6 to 13 added to the library's table, and
 * the per-axis default filter choice. They compare the resizer's output with stb_image_resize on
 * the filters both share. They also check invariants the library is not asked for: constant
 * pictures stay exact, the one-channel path matches each channel of a three-channel copy, and
 * writes stay inside the strided output. The ImageResizer record's scratch block must grow only
 * and be reused without allocation, refused calls must leave the output and record untouched, and
 * concurrent entry into one record must end the process.
 */
#include "zorbel/graphics/resizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/allocprobe.h"
#include "support/guardedimage.h"
#include "zorbel/core/check.h"

// Debian's stb_image_resize (0.97), only as the oracle of the published filters 1 to 5.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#pragma GCC diagnostic pop

namespace zorbel {
namespace {

// ---------------------------------------------------------------------------------------------
// Kernels

TEST(ResizeKernels, AddedKernelsAtZero) {
  // Filter index and the kernel's value at x = 0 with scale 1.
  struct Case {
    int filter;
    float expected;
  };
  const Case cases[] = {{6, 1.0f},  {7, 1.0f},  {8, 1.0f},      {9, 1.0f},
                        {10, 0.75f}, {11, 1.01875f}, {12, 1.0625f}, {13, 1.0017362f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // Reaching each kernel through stbir__filter_info_table also checks that the table puts each
    // kernel at the index the expected values assume.
    EXPECT_FLOAT_EQ(stbir__filter_info_table[c.filter].kernel(0.0f, 1.0f), c.expected);
  }
  // 0.86 × 1.0625 + 0.14 × 0.75 = 0.91375 + 0.105 = 1.01875. The two constants are the centre
  // values listed for filters 12 and 10, and the sum equals the value listed for filter 11.
  EXPECT_FLOAT_EQ(stbir__filter_mks2013_hs(0, 1), 0.86f * 1.0625f + 0.14f * 0.75f);
}

TEST(ResizeKernels, ContinuousAtBreakpointsAndZeroAtTheOuterEdge) {
  // breakpoints are the x values where two pieces of a piecewise kernel meet; outerEdge is the
  // smallest |x| from which the kernel must be exactly zero.
  struct Case {
    const char* name;
    ResizeKernel kernel;
    std::vector<float> breakpoints;
    float outerEdge;
  };
  // Wraps the two-argument Lanczos with a window of 2.5 so it fits ResizeKernel's (x, scale)
  // shape; the scale is ignored.
  auto lanczos25 = [](float x, float) { return stbir__filter_lanczos(x, 2.5f); };
  const Case cases[] = {
      {"mk2013", stbir__filter_mk2013, {0.5f}, 1.5f},
      {"mks2013", stbir__filter_mks2013, {0.5f, 1.5f}, 2.5f},
      {"mks2013_hs", stbir__filter_mks2013_hs, {0.5f, 1.5f}, 2.5f},
      {"mks2021", stbir__filter_mks2021, {0.5f, 1.5f, 2.5f, 3.5f}, 4.5f},
      {"lanczos 2.5", lanczos25, {}, 2.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (float b : c.breakpoints) {
      SCOPED_TRACE(b);
      // nextafter(b, 0) is the largest float below b, so below and above are the two neighbouring
      // pieces evaluated on each side of the seam.
      const float below = c.kernel(std::nextafter(b, 0.0f), 1), above = c.kernel(b, 1);
      EXPECT_NEAR(below, above, 1e-5);
      // Exact equality, not a tolerance: the kernel must give bit-identical values at x and -x.
      EXPECT_EQ(c.kernel(-b, 1), above);  // symmetric
    }
    // Approaching the outer edge from inside must fall to zero, so there is no jump where the
    // support ends.
    EXPECT_NEAR(c.kernel(std::nextafter(c.outerEdge, 0.0f), 1), 0.0f, 1e-5);
    // Points far outside the support (7, 100) catch a piece whose range test lets it leak past the
    // edge; each must give exactly 0.
    for (float x : {c.outerEdge, c.outerEdge + 0.25f, 7.0f, 100.0f}) {
      EXPECT_EQ(c.kernel(x, 1), 0.0f) << x;
      EXPECT_EQ(c.kernel(-x, 1), 0.0f) << -x;
    }
  }
  // The values the pieces meet at.
  EXPECT_FLOAT_EQ(stbir__filter_mks2013(0.5f, 1), 0.625f);
  // The mks2013 pieces meet at 0.625 at x = 0.5 and at -0.125 at x = 1.5, on both sides of each
  // seam.
  EXPECT_FLOAT_EQ(stbir__filter_mks2013(std::nextafter(0.5f, 0.0f), 1), 0.625f);
  EXPECT_FLOAT_EQ(stbir__filter_mks2013(1.5f, 1), -0.125f);
  EXPECT_FLOAT_EQ(stbir__filter_mks2013(std::nextafter(1.5f, 0.0f), 1), -0.125f);
  EXPECT_FLOAT_EQ(stbir__filter_mk2013(0.5f, 1), 0.5f);
}

TEST(ResizeKernels, LanczosIsZeroAtWholeNumbersInsideItsWindow) {
  // Lanczos with window 3 crosses zero at each whole number inside the window. The 1e-7 tolerance
  // allows the rounding of sin at these points.
  for (float x : {1.0f, 2.0f, -1.0f, -2.0f}) EXPECT_NEAR(stbir__filter_lanczos(x, 3.0f), 0.0f, 1e-7) << x;
  EXPECT_EQ(stbir__filter_lanczos(3.0f, 3.0f), 0.0f);
  // The signs check the lobes: positive near the centre, negative between 1 and 2.
  EXPECT_GT(stbir__filter_lanczos(0.5f, 3.0f), 0.5f);
  EXPECT_LT(stbir__filter_lanczos(1.5f, 3.0f), 0.0f);
}

TEST(ResizeKernels, SupportTable) {
  // Expected support radius for each filter index at every scale. Filter 1 is the exception,
  // handled on the next line.
  const float expected[resizeFilterCount] = {0, -1, 1, 2, 2, 2, 2, 3, 3, 4, 3, 3, 3, 5};
  for (int f = 0; f < resizeFilterCount; ++f) {
    SCOPED_TRACE(f);
    for (float scale : {0.25f, 0.5f, 1.0f}) {
      // Filter 1's radius follows the scale: 0.5 + scale / 2, e.g. 0.625 at scale 0.25 and 1.0 at
      // scale 1.
      const float want = f == 1 ? 0.5f + scale / 2 : expected[f];
      EXPECT_EQ(stbir__filter_info_table[f].support(scale), want) << scale;
    }
    // Filter 0 must be the only entry without a kernel, since it stands for the per-axis default
    // rather than a kernel of its own.
    EXPECT_EQ(stbir__filter_info_table[f].kernel == nullptr, f == 0);
  }
}

TEST(ResizeKernels, DefaultFilterPerAxis) {
  struct Case {
    int inputSize, outputSize, filter, expected;
  };
  // Filter 0 resolves to 4 when the output is larger than the input, even by one pixel, and to 5
  // otherwise. Any other filter passes through unchanged whatever the sizes.
  const Case cases[] = {
      {100, 200, 0, 4},  // enlarging: Catmull-Rom
      {200, 100, 0, 5},  // shrinking: Mitchell
      {100, 100, 0, 5},  // equal size counts as shrinking
      {100, 101, 0, 4},  {100, 200, 11, 11}, {200, 100, 13, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inputSize << " -> " << c.outputSize << ", filter " << c.filter);
    EXPECT_EQ(resizeFilterForAxis(c.filter, c.inputSize, c.outputSize), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Resampling

template <class T>
std::vector<T> randomSamples(size_t n, uint32_t seed, int maxValue) {
  // Seeded, so every run and every retry of a failed case sees the same samples.
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  // Modulo maxValue + 1 keeps samples in [0, maxValue]; done in uint32_t so 65535 + 1 does not
  // overflow the int.
  for (T& s : v) s = T(rng() % uint32_t(maxValue + 1));
  return v;
}

struct Size {
  int inW, inH, outW, outH;
};
// Enlarging, shrinking (by whole and odd ratios), mixed, equal, and to and from one pixel.
const Size sizes[] = {{13, 9, 29, 22}, {40, 31, 13, 7}, {64, 48, 32, 24}, {30, 20, 45, 9},
                      {17, 33, 8, 50}, {21, 21, 21, 21}, {9, 7, 1, 1},    {1, 1, 5, 3}};

// Label for SCOPED_TRACE, e.g. "13 x 9 -> 29 x 22".
std::string describe(const Size& s) {
  return std::to_string(s.inW) + " x " + std::to_string(s.inH) + " -> " + std::to_string(s.outW) + " x " +
         std::to_string(s.outH);
}

template <class T>
int largestDifference(const std::vector<T>& a, const std::vector<T>& b) {
  int worst = 0;
  // Subtracts as int so the difference of two unsigned samples cannot wrap. It reads b at a's
  // indices, so b must be at least as long as a.
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// Filters 1 to 5 exist in both resizers, so the library acts as oracle. A difference of one is
// allowed for rounding in the last step to integers.
TEST(ImageResizer, MatchesTheLibraryWithinOneForItsFilters) {
  ImageResizer resizer;
  for (const Size& s : sizes) {
    for (int filter = 1; filter <= 5; ++filter) {
      SCOPED_TRACE(testing::Message() << describe(s) << ", filter " << filter);
      const int channels = 4;
      const size_t inCount = size_t(s.inW) * s.inH * channels, outCount = size_t(s.outW) * s.outH * channels;
      const auto in8 = randomSamples<uint8_t>(inCount, uint32_t(filter * 100 + s.inW), 255);
      const auto in16 = randomSamples<uint16_t>(inCount, uint32_t(filter * 100 + s.inH), 65535);
      // Converts the index straight to the library's enum, so the test relies on both sides
      // numbering filters 1 to 5 alike.
      const auto f = stbir_filter(filter);

      std::vector<uint8_t> ours8(outCount), theirs8(outCount);
      // The zorbel:: and :: qualifiers pick between our entry points and the library's functions
      // of the same names in the global namespace. A stride of 0 is given to both for every image.
      ASSERT_EQ(zorbel::stbir_resize_uint8(in8.data(), s.inW, s.inH, 0, ours8.data(), s.outW, s.outH, 0, channels,
                                           filter, &resizer),
                1);
      // The library is called through its generic entry with no alpha channel (-1), clamped edges
      // and linear colour. That is the combination the plain entry point is compared against.
      ASSERT_EQ(::stbir_resize_uint8_generic(in8.data(), s.inW, s.inH, 0, theirs8.data(), s.outW, s.outH, 0, channels,
                                             -1, 0, STBIR_EDGE_CLAMP, f, STBIR_COLORSPACE_LINEAR, nullptr),
                1);
      EXPECT_LE(largestDifference(ours8, theirs8), 1) << "8-bit";

      std::vector<uint16_t> ours16(outCount), theirs16(outCount);
      ASSERT_EQ(zorbel::stbir_resize_uint16(in16.data(), s.inW, s.inH, 0, ours16.data(), s.outW, s.outH, 0, channels,
                                            filter, &resizer),
                1);
      ASSERT_EQ(::stbir_resize_uint16_generic(in16.data(), s.inW, s.inH, 0, theirs16.data(), s.outW, s.outH, 0,
                                              channels, -1, 0, STBIR_EDGE_CLAMP, f, STBIR_COLORSPACE_LINEAR, nullptr),
                1);
      EXPECT_LE(largestDifference(ours16, theirs16), 1) << "16-bit";

      // sRGB colour with a straight alpha channel (colour weighted by alpha), and premultiplied.
      for (int flags : {0, STBIR_FLAG_ALPHA_PREMULTIPLIED}) {
        std::vector<uint8_t> oursSRGB(outCount), theirsSRGB(outCount);
        // The sRGB entry takes the alpha index (3) and flags before the record, and the filter
        // last, unlike the plain entry.
        ASSERT_EQ(zorbel::stbir_resize_uint8_srgb(in8.data(), s.inW, s.inH, 0, oursSRGB.data(), s.outW, s.outH, 0,
                                                  channels, 3, flags, &resizer, filter),
                  1);
        ASSERT_EQ(::stbir_resize_uint8_generic(in8.data(), s.inW, s.inH, 0, theirsSRGB.data(), s.outW, s.outH, 0,
                                               channels, 3, flags, STBIR_EDGE_CLAMP, f, STBIR_COLORSPACE_SRGB, nullptr),
                  1);
        EXPECT_LE(largestDifference(oursSRGB, theirsSRGB), 1) << "sRGB with alpha, flags " << flags;
      }
    }
  }
}

TEST(ImageResizer, GenericEntryMatchesTheLibraryForEveryEdgeAndColourSpace) {
  ImageResizer resizer;
  // Each of our edge modes paired with the library mode it must reproduce.
  const std::pair<ResizeEdge, stbir_edge> edges[] = {{ResizeEdge::clamp, STBIR_EDGE_CLAMP},
                                                     {ResizeEdge::reflect, STBIR_EDGE_REFLECT},
                                                     {ResizeEdge::wrap, STBIR_EDGE_WRAP},
                                                     {ResizeEdge::zero, STBIR_EDGE_ZERO}};
  const Size genericSizes[] = {{23, 17, 41, 30}, {40, 31, 13, 9}, {30, 20, 45, 12}};
  for (const Size& s : genericSizes)
    for (const auto& [ours, theirs] : edges)
      for (int space : {0, 1})
        for (int filter : {2, 4, 5}) {
          SCOPED_TRACE(testing::Message() << describe(s) << ", edge " << int(ours) << ", space " << space
                                          << ", filter " << filter);
          const int channels = 2;
          const auto in = randomSamples<uint16_t>(size_t(s.inW) * s.inH * channels, uint32_t(filter + space), 65535);
          std::vector<uint16_t> a(size_t(s.outW) * s.outH * channels), b(a.size());
          // Two channels with channel 1 as alpha. ResizeColorspace(space) is paired with
          // stbir_colorspace(space), so the two enums must share numbering for 0 and 1.
          ASSERT_EQ(stbir_resize_uint16_generic(in.data(), s.inW, s.inH, 0, a.data(), s.outW, s.outH, 0, channels, 1, 0,
                                                ours, filter, ResizeColorspace(space), &resizer),
                    1);
          ASSERT_EQ(::stbir_resize_uint16_generic(in.data(), s.inW, s.inH, 0, b.data(), s.outW, s.outH, 0, channels, 1,
                                                  0, theirs, stbir_filter(filter), stbir_colorspace(space), nullptr),
                    1);
          EXPECT_LE(largestDifference(a, b), 1);
        }
}

// Runs every filter, including 0 and the added ones. A constant input must come back sample for
// sample, so any gain other than one, or an overshoot at 0, 255 or 65535 that is not clamped,
// shows as a changed sample.
TEST(ImageResizer, ConstantPicturesStayConstantThroughEveryFilter) {
  ImageResizer resizer;
  for (const Size& s : sizes)
    for (int filter = 0; filter < resizeFilterCount; ++filter) {
      SCOPED_TRACE(testing::Message() << describe(s) << ", filter " << filter);
      const int channels = 4;
      std::vector<uint8_t> in8(size_t(s.inW) * s.inH * channels);
      std::vector<uint16_t> in16(in8.size());
      const uint8_t colour8[4] = {17, 200, 255, 90};
      const uint16_t colour16[4] = {0, 12345, 65535, 40000};
      for (size_t i = 0; i < in8.size(); ++i) {
        in8[i] = colour8[i % 4];
        in16[i] = colour16[i % 4];
      }
      std::vector<uint8_t> out8(size_t(s.outW) * s.outH * channels), outSRGB(out8.size());
      std::vector<uint16_t> out16(out8.size());
      ASSERT_EQ(stbir_resize_uint8(in8.data(), s.inW, s.inH, 0, out8.data(), s.outW, s.outH, 0, channels, filter, &resizer), 1);
      ASSERT_EQ(stbir_resize_uint16(in16.data(), s.inW, s.inH, 0, out16.data(), s.outW, s.outH, 0, channels, filter,
                                    &resizer),
                1);
      // With a constant alpha of 90, weighting colour by alpha and dividing it back out must still
      // return the input colour exactly in sRGB.
      ASSERT_EQ(stbir_resize_uint8_srgb(in8.data(), s.inW, s.inH, 0, outSRGB.data(), s.outW, s.outH, 0, channels, 3, 0,
                                        &resizer, filter),
                1);
      for (size_t i = 0; i < out8.size(); ++i) {
        ASSERT_EQ(out8[i], colour8[i % 4]) << "8-bit, sample " << i;
        ASSERT_EQ(out16[i], colour16[i % 4]) << "16-bit, sample " << i;
        ASSERT_EQ(outSRGB[i], colour8[i % 4]) << "sRGB, sample " << i;
      }
    }
}

// Grey pictures take a road of their own: it must add the same terms in the same order as the
// road of wider pictures, so each channel of a three-channel copy comes out the same.
TEST(ImageResizer, GreyPicturesResampleAsEachChannelOfAWiderOne) {
  ImageResizer resizer;
  for (const Size& s : sizes)
    for (int filter = 0; filter < resizeFilterCount; ++filter) {
      SCOPED_TRACE(testing::Message() << describe(s) << ", filter " << filter);
      // Grey images have one sample per pixel, so sample counts equal pixel counts.
      const size_t inCount = size_t(s.inW) * s.inH, outCount = size_t(s.outW) * s.outH;
      const auto grey8 = randomSamples<uint8_t>(inCount, uint32_t(filter + 7 * s.inW), 255);
      const auto grey16 = randomSamples<uint16_t>(inCount, uint32_t(filter + 7 * s.inH), 65535);
      std::vector<uint8_t> wide8(inCount * 3);
      std::vector<uint16_t> wide16(inCount * 3);
      for (size_t i = 0; i < wide8.size(); ++i) {
        // Index i / 3 copies each grey sample into all three channels of its pixel.
        wide8[i] = grey8[i / 3];
        wide16[i] = grey16[i / 3];
      }
      std::vector<uint8_t> out8(outCount), wideOut8(outCount * 3);
      std::vector<uint16_t> out16(outCount), wideOut16(outCount * 3);
      ASSERT_EQ(stbir_resize_uint8(grey8.data(), s.inW, s.inH, 0, out8.data(), s.outW, s.outH, 0, 1, filter, &resizer), 1);
      ASSERT_EQ(stbir_resize_uint8(wide8.data(), s.inW, s.inH, 0, wideOut8.data(), s.outW, s.outH, 0, 3, filter,
                                   &resizer),
                1);
      ASSERT_EQ(stbir_resize_uint16(grey16.data(), s.inW, s.inH, 0, out16.data(), s.outW, s.outH, 0, 1, filter,
                                    &resizer),
                1);
      ASSERT_EQ(stbir_resize_uint16(wide16.data(), s.inW, s.inH, 0, wideOut16.data(), s.outW, s.outH, 0, 3, filter,
                                    &resizer),
                1);
      for (size_t i = 0; i < wideOut8.size(); ++i) {
        // Each of the three channels must equal the grey result exactly, not within one.
        ASSERT_EQ(wideOut8[i], out8[i / 3]) << "8-bit, sample " << i;
        ASSERT_EQ(wideOut16[i], out16[i / 3]) << "16-bit, sample " << i;
      }
    }
}

TEST(ImageResizer, WritesOnlyTheOutputRowsThroughItsStride) {
  ImageResizer resizer;
  const int w = 31, h = 17, outW = 19, outH = 23;
  // GuardedImage surrounds the image with canary bytes; the third argument is passed through as
  // given.
  zbtest::GuardedImage<RGBA> source(w, h, 12);
  std::mt19937 rng(2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) source.at(x, y) = RGBA{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  for (int filter : {0, 1, 11, 13}) {
    SCOPED_TRACE(filter);
    zbtest::GuardedImage<RGBA> target(outW, outH, 20);
    const ImageRef<RGBA> s = source.ref(), t = target.ref();
    // Passes each image's own pitch rather than 0, so rows must be stepped by the given stride.
    // Filters 0, 1, 11 and 13 cover the default and kernels of different support widths.
    ASSERT_EQ(stbir_resize_uint8(reinterpret_cast<const uint8_t*>(s.pixels), w, h, int(s.pitch),
                                 reinterpret_cast<uint8_t*>(t.pixels), outW, outH, int(t.pitch), 4, filter, &resizer),
              1);
    EXPECT_TRUE(target.canariesIntact());
    // The source is checked too, so a resize that writes into its input also fails.
    EXPECT_TRUE(source.canariesIntact());
  }
}

TEST(ImageResizer, ScratchGrowsOnlyAndIsReusedWithoutAllocation) {
  ImageResizer resizer;
  const auto in = randomSamples<uint8_t>(size_t(200) * 150 * 4, 3, 255);
  std::vector<uint8_t> out(size_t(300) * 220 * 4);
  // The first resize on a fresh record allocates its scratch block; its pointer and size are the
  // baseline for the rest of the test.
  ASSERT_EQ(stbir_resize_uint8(in.data(), 200, 150, 0, out.data(), 300, 220, 0, 4, 11, &resizer), 1);
  void* const block = resizer.scratch;
  const size_t bytes = resizer.scratchBytes;
  ASSERT_NE(block, nullptr);
  ASSERT_GT(bytes, 0u);
  {
    // AllocationProbe counts allocations made while it is in scope.
    zbtest::AllocationProbe probe;
    // The same resize, and smaller ones, need no more memory.
    ASSERT_EQ(stbir_resize_uint8(in.data(), 200, 150, 0, out.data(), 300, 220, 0, 4, 11, &resizer), 1);
    ASSERT_EQ(stbir_resize_uint8(in.data(), 200, 150, 0, out.data(), 100, 75, 0, 4, 11, &resizer), 1);
    // Filter 0 resolves per axis, and every one of these sizes needs no more than the first resize
    // did.
    ASSERT_EQ(stbir_resize_uint8(in.data(), 100, 75, 0, out.data(), 150, 110, 0, 4, 0, &resizer), 1);
    EXPECT_EQ(probe.allocations(), 0u);
  }
  EXPECT_EQ(resizer.scratch, block);
  EXPECT_EQ(resizer.scratchBytes, bytes);  // never shrunk
  // A larger resize grows the block to exactly what it needs.
  std::vector<uint8_t> big(size_t(600) * 450 * 4);
  // 600 x 450 with filter 13 needs more scratch than any resize before it, so the block must grow.
  ASSERT_EQ(stbir_resize_uint8(in.data(), 200, 150, 0, big.data(), 600, 450, 0, 4, 13, &resizer), 1);
  EXPECT_GT(resizer.scratchBytes, bytes);
}

TEST(ImageResizer, RefusedResizesTouchNeitherOutputNorRecord) {
  ImageResizer resizer;
  const auto in = randomSamples<uint8_t>(size_t(16) * 16 * 4, 4, 255);
  std::vector<uint8_t> out(size_t(8) * 8 * 4, 0xA5);
  // A successful resize first gives the record a non-null scratch block, so "unchanged" below is
  // checked against real values.
  ASSERT_EQ(stbir_resize_uint8(in.data(), 16, 16, 0, out.data(), 8, 8, 0, 4, 5, &resizer), 1);
  // Refilled because the priming resize overwrote the buffer.
  std::fill(out.begin(), out.end(), uint8_t(0xA5));
  void* const block = resizer.scratch;
  const size_t bytes = resizer.scratchBytes;

  struct Case {
    const char* what;
    int (*call)(const uint8_t*, uint8_t*, ImageResizer*);
  };
  // Each case breaks one rule: filter out of range (14, -1), alpha index not below the channel
  // count, zero channels, zero output width, zero input height, or an edge value that is none of
  // the four modes.
  const Case cases[] = {
      {"filter 14", [](const uint8_t* i, uint8_t* o, ImageResizer* r) { return stbir_resize_uint8(i, 16, 16, 0, o, 8, 8, 0, 4, 14, r); }},
      {"filter -1", [](const uint8_t* i, uint8_t* o, ImageResizer* r) { return stbir_resize_uint8(i, 16, 16, 0, o, 8, 8, 0, 4, -1, r); }},
      {"alpha index 4 of 4 channels",
       [](const uint8_t* i, uint8_t* o, ImageResizer* r) { return stbir_resize_uint8_srgb(i, 16, 16, 0, o, 8, 8, 0, 4, 4, 0, r, 0); }},
      {"no channel", [](const uint8_t* i, uint8_t* o, ImageResizer* r) { return stbir_resize_uint8(i, 16, 16, 0, o, 8, 8, 0, 0, 0, r); }},
      {"empty output", [](const uint8_t* i, uint8_t* o, ImageResizer* r) { return stbir_resize_uint8(i, 16, 16, 0, o, 0, 8, 0, 4, 0, r); }},
      {"empty input", [](const uint8_t* i, uint8_t* o, ImageResizer* r) { return stbir_resize_uint8(i, 16, 0, 0, o, 8, 8, 0, 4, 0, r); }},
      {"bad edge mode",
       [](const uint8_t* i, uint8_t* o, ImageResizer* r) {
         // The byte buffers are reused as 16-bit: 8 x 8 x 2 samples need 256 bytes of the 1024 in
         // the input, and the 4 x 4 x 2 output needs 64 bytes of the 256 in out.
         return stbir_resize_uint16_generic(reinterpret_cast<const uint16_t*>(i), 8, 8, 0, reinterpret_cast<uint16_t*>(o), 4,
                                            4, 0, 2, -1, 0, ResizeEdge(7), 0, ResizeColorspace::linear, r);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(in.data(), out.data(), &resizer), 0);
    EXPECT_EQ(resizer.scratch, block);
    EXPECT_EQ(resizer.scratchBytes, bytes);
    // A single changed byte would mean the call wrote before refusing.
    for (uint8_t b : out) ASSERT_EQ(b, 0xA5);
  }
  // A null record is refused as well.
  EXPECT_EQ(stbir_resize_uint8(in.data(), 16, 16, 0, out.data(), 8, 8, 0, 4, 0, nullptr), 0);
}

#if ZB_ASSERTS_ENABLED
// Compiled only when assertions are on, since the busy check is an assertion.
TEST(ImageResizerDeathTest, OneRecordEnteredTwiceAtOnceEndsTheProcess) {
  ImageResizer resizer;
  const auto in = randomSamples<uint8_t>(64, 5, 255);
  std::vector<uint8_t> out(64);
  // EXPECT_DEATH runs the call in a child process, so this flag stays set in this process and must
  // be cleared by hand.
  resizer.busy = true;  // as if another thread were inside a resize with this record
  EXPECT_DEATH(stbir_resize_uint8(in.data(), 4, 4, 0, out.data(), 4, 4, 0, 4, 0, &resizer), "two resizes");
  resizer.busy = false;
  // After clearing the flag the same record resizes normally.
  EXPECT_EQ(stbir_resize_uint8(in.data(), 4, 4, 0, out.data(), 4, 4, 0, 4, 0, &resizer), 1);
}
#endif

}  // namespace
}  // namespace zorbel
