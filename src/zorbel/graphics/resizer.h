// zorbel.graphics.resizer: resampling images to another size, with working memory kept in a
// caller-owned record so that repeated resizes do not allocate.
//
// Widgets resample their pictures (background maps, logo, layers, image strips) to the layout
// size with these entry points. The resampler is separable (rows, then columns) and behaves as
// the public stb_image_resize 0.97 does: filter windows and contributors computed per output
// pixel, the weights of each output pixel normalised to sum 1, samples decoded to floats
// (sRGB through its transfer curve, alpha left linear), colour weighted by alpha unless the
// image is premultiplied, results rounded and saturated. To its five filters it adds eight
// kernels (6 to 13): Lanczos windows and the 2013 and 2021 sharpening kernels.
//
// Filters (the same on both axes): 0 the default, chosen per axis (4, Catmull-Rom, when that
// axis enlarges; 5, Mitchell, when it shrinks or keeps its size); 1 box (a trapezoid with
// one-pixel ramps, a box for integer ratios); 2 triangle; 3 cubic B-spline; 4 Catmull-Rom;
// 5 Mitchell-Netravali (B = C = 1/3); 6 to 9 Lanczos with N = 2, 2.5, 3, 4; 10 the 2013
// quadratic B-spline; 11 the 2013 sharpening kernel blended with it; 12 the 2013 sharpening
// kernel; 13 the 2021 sharpening kernel.
//
// Every entry point returns 1 on success and 0 on failure. A 0 leaves the output and the record
// as they were: the arguments are inconsistent (a size below 1, a channel count outside 1-64, a
// filter outside 0-13, an alpha index not below the channel count) or the working memory could
// not be grown. Every caller must check it and keep its previous image rather than show an
// unwritten buffer. Row strides are in bytes; 0 means rows packed without gaps. Input and output
// must not overlap.
//
// Concurrency: re-entrant except through the record. One record serves one resize at a time;
// resizes that run in parallel (the background maps on pool workers, the diffuse layer) use
// records of their own. Debug and sanitizer builds end the process when a record is entered by
// two resizes at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zorbel {

// The scratch record: working memory that only grows, to exactly the size the largest resize
// so far asked for. Its owner frees the memory by destroying the record.
struct ImageResizer {
  void* scratch = nullptr;  // C allocator, freed with the record
  size_t scratchBytes = 0;
  std::atomic<bool> busy{false};  // entered by a resize (watched in debug and sanitizer builds)
  uint64_t resizesDone = 0;       // successful resizes through this record (widgets resample once per size)

  ImageResizer() = default;
  ImageResizer(const ImageResizer&) = delete;
  ImageResizer& operator=(const ImageResizer&) = delete;
  ~ImageResizer();
};

// How samples outside the picture are read.
enum class ResizeEdge : int32_t {
  clamp = 1,    // the nearest edge pixel (every entry point but the generic one uses this)
  reflect = 2,  // mirrored at the edge
  wrap = 3,     // from the opposite side
  zero = 4,     // zero
};

enum class ResizeColorspace : int32_t {
  linear = 0,
  sRGB = 1,
};

// Flags of the entry points that take them.
// The picture's colour is premultiplied by its alpha: alpha is resampled like any channel.
// Without it, colour is weighted by alpha while resampling (premultiplied, then divided back).
constexpr int resizeFlagAlphaPremultiplied = 1 << 0;
// The alpha channel goes through the sRGB curve too.
constexpr int resizeFlagAlphaUsesColorspace = 1 << 1;

// 8-bit samples, linear, no alpha channel, clamped edges. [any thread] may allocate
int stbir_resize_uint8(const uint8_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                       uint8_t* outputPixels, int outputWidth, int outputHeight, int outputStride, int channels,
                       int filter, ImageResizer* resizer);

// 16-bit samples, linear, no alpha channel, clamped edges. [any thread] may allocate
int stbir_resize_uint16(const uint16_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                        uint16_t* outputPixels, int outputWidth, int outputHeight, int outputStride, int channels,
                        int filter, ImageResizer* resizer);

// The output rows [firstRow, endRow) of the two resizes above (no other row is written; 0 when
// the rows are not 0 <= firstRow < endRow <= outputHeight). Each output row depends on the input
// alone, so bands resized apart, at once on several threads with a record each, make the very
// picture that one whole resize makes. [any thread] may allocate
int stbir_resize_uint8_rows(const uint8_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                            uint8_t* outputPixels, int outputWidth, int outputHeight, int outputStride, int channels,
                            int filter, int firstRow, int endRow, ImageResizer* resizer);
int stbir_resize_uint16_rows(const uint16_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                             uint16_t* outputPixels, int outputWidth, int outputHeight, int outputStride, int channels,
                             int filter, int firstRow, int endRow, ImageResizer* resizer);

// 8-bit sRGB samples with an alpha channel (-1 for none) and flags, clamped edges.
// [any thread] may allocate
int stbir_resize_uint8_srgb(const uint8_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                            uint8_t* outputPixels, int outputWidth, int outputHeight, int outputStride,
                            int channels, int alphaChannel, int flags, ImageResizer* resizer, int filter);

// 16-bit samples with every choice open. [any thread] may allocate
int stbir_resize_uint16_generic(const uint16_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                                uint16_t* outputPixels, int outputWidth, int outputHeight, int outputStride,
                                int channels, int alphaChannel, int flags, ResizeEdge edge, int filter,
                                ResizeColorspace space, ImageResizer* resizer);

// The filter table: kernel (weight at distance x, in the filter's own units, for a scale) and
// support (half-width of the non-zero range for a scale), indexed by filter value. Entry 0 has
// no kernel: it is replaced by 4 or 5 before use. The added supports are 3, 4 or 5 whatever the
// scale; where that is wider than the kernel's non-zero range the extra taps get weight 0.
using ResizeKernel = float (*)(float x, float scale);
using ResizeSupport = float (*)(float scale);
struct ResizeFilterInfo {
  ResizeKernel kernel;
  ResizeSupport support;
};
constexpr int resizeFilterCount = 14;
extern const ResizeFilterInfo stbir__filter_info_table[resizeFilterCount];

// The filter an axis uses for a filter value: the value itself, or for 0 Catmull-Rom (4) when
// the axis enlarges (output larger than input) and Mitchell (5) otherwise.
int resizeFilterForAxis(int filter, int inputSize, int outputSize);

// The added kernels (single precision; some pieces are evaluated in double, as noted).
// Lanczos with window n: 1 at 0, n sin(t) sin(t / n) / t^2 with t = pi |x| below n, 0 beyond.
float stbir__filter_lanczos(float x, float n);
// Quadratic B-spline: 0.75 - x^2 below 0.5, 0.5 (|x| - 1.5)^2 below 1.5 (double), 0 beyond.
float stbir__filter_mk2013(float x, float scale);
// 2013 sharpening kernel: 1.0625 at 0, 1.0625 - 1.75 x^2 below 0.5, (4 x^2 - 11 |x| + 7) / 4
// below 1.5, -0.125 (|x| - 2.5)^2 below 2.5 (all double), 0 beyond.
float stbir__filter_mks2013(float x, float scale);
// 0.86 of the sharpening kernel plus 0.14 of the quadratic B-spline.
float stbir__filter_mks2013_hs(float x, float scale);
// 2021 sharpening kernel, five pieces up to 4.5.
float stbir__filter_mks2021(float x, float scale);

}  // namespace zorbel
