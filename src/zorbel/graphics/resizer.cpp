#include "zorbel/graphics/resizer.h"

#include <cmath>
#include <cstring>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZB_RESIZER_SSE 1
#endif

namespace zorbel {

ImageResizer::~ImageResizer() { freeBytes(scratch); }

// ---------------------------------------------------------------------------------------------
// Kernels. The first five are the published ones of the library, written with the same single
// precision arithmetic, so their weights are the library's bit for bit.

namespace {

float filterTrapezoid(float x, float scale) {
  const float halfscale = scale / 2;
  const float t = 0.5f + halfscale;
  x = std::fabs(x);
  if (x >= t) return 0;
  const float r = 0.5f - halfscale;
  if (x <= r) return 1;
  return (t - x) / scale;
}

float supportTrapezoid(float scale) { return 0.5f + scale / 2; }

float filterTriangle(float x, float) {
  x = std::fabs(x);
  return x <= 1.0f ? 1 - x : 0;
}

float filterCubic(float x, float) {
  x = std::fabs(x);
  if (x < 1.0f) return (4 + x * x * (3 * x - 6)) / 6;
  if (x < 2.0f) return (8 + x * (-12 + x * (6 - x))) / 6;
  return 0.0f;
}

float filterCatmullRom(float x, float) {
  x = std::fabs(x);
  if (x < 1.0f) return 1 - x * x * (2.5f - 1.5f * x);
  if (x < 2.0f) return 2 - x * (4 + x * (0.5f * x - 2.5f));
  return 0.0f;
}

float filterMitchell(float x, float) {
  x = std::fabs(x);
  if (x < 1.0f) return (16 + x * x * (21 * x - 36)) / 18;
  if (x < 2.0f) return (32 + x * (-60 + x * (36 - 7 * x))) / 18;
  return 0.0f;
}

float supportZero(float) { return 0; }
float supportOne(float) { return 1; }
float supportTwo(float) { return 2; }
float stbir__support_two(float) { return 2; }
float stbir__support_three(float) { return 3; }
float stbir__support_four(float) { return 4; }
float stbir__support_five(float) { return 5; }

float lanczos2(float x, float) { return stbir__filter_lanczos(x, 2.0f); }
float lanczos25(float x, float) { return stbir__filter_lanczos(x, 2.5f); }
float lanczos3(float x, float) { return stbir__filter_lanczos(x, 3.0f); }
float lanczos4(float x, float) { return stbir__filter_lanczos(x, 4.0f); }

// The smallest normal float: the kernels' value at 0 is taken below it (sin t / t is 0 / 0 there).
constexpr float smallestNormal = 1.1754944e-38f;

}  // namespace

float stbir__filter_lanczos(float x, float n) {
  const float a = std::fabs(x);
  if (a <= smallestNormal) return 1;
  if (a >= n) return 0;
  const float t = a * 3.1415927f;
  return n * std::sin(t) * std::sin(t / n) / (t * t);
}

float stbir__filter_mk2013(float x, float) {
  const float a = std::fabs(x);
  if (a < 0.5f) return 0.75f - x * x;
  if (a < 1.5f) {
    const double d = double(a) - 1.5;
    return float(0.5 * d * d);
  }
  return 0;
}

float stbir__filter_mks2013(float x, float) {
  const float a = std::fabs(x);
  const double ad = a;
  if (a <= smallestNormal) return 1.0625f;
  if (a < 0.5f) return float(1.0625 - 1.75 * ad * ad);
  if (a < 1.5f) return float((4.0 * ad * ad - 11.0 * ad + 7.0) / 4.0);
  if (a < 2.5f) {
    const double d = ad - 2.5;
    return float(-0.125 * d * d);
  }
  return 0;
}

float stbir__filter_mks2013_hs(float x, float scale) {
  return 0.86f * stbir__filter_mks2013(x, scale) + 0.14f * stbir__filter_mk2013(x, scale);
}

float stbir__filter_mks2021(float x, float) {
  const float a = std::fabs(x);
  const float x2 = x * x;
  if (a < 0.5f) return 1.0017362f - 1.6597222f * x2;  // 577/576 - (239/144) x^2
  if (a < 1.5f) return (140 * x2 - 379 * a + 239) / 144;
  if (a < 2.5f) return (24 * x2 - 113 * a + 130) / -144;
  if (a < 3.5f) return (4 * x2 - 27 * a + 45) / 144;
  if (a < 4.5f) return (4 * x2 - 36 * a + 81) / -1152;
  return 0;
}

const ResizeFilterInfo stbir__filter_info_table[resizeFilterCount] = {
    {nullptr, supportZero},
    {filterTrapezoid, supportTrapezoid},
    {filterTriangle, supportOne},
    {filterCubic, supportTwo},
    {filterCatmullRom, supportTwo},
    {filterMitchell, supportTwo},
    {lanczos2, stbir__support_two},
    {lanczos25, stbir__support_three},
    {lanczos3, stbir__support_three},
    {lanczos4, stbir__support_four},
    {stbir__filter_mk2013, stbir__support_three},
    {stbir__filter_mks2013_hs, stbir__support_three},
    {stbir__filter_mks2013, stbir__support_three},
    {stbir__filter_mks2021, stbir__support_five},
};

int resizeFilterForAxis(int filter, int inputSize, int outputSize) {
  if (filter != 0) return filter;
  const float scale = float(outputSize) / float(inputSize);
  return scale > 1 ? 4 : 5;
}

// ---------------------------------------------------------------------------------------------
// The resampler.

namespace {

constexpr int maxChannels = 64;
// Added to alpha before colour is weighted by it, so that a transparent pixel keeps its colour
// when every pixel it is averaged with is transparent too (2^-80; it vanishes when rounded).
constexpr float alphaEpsilon = float(1.0 / 1208925819614629174706176.0);

// One axis of a resize: which filter, how many taps an output sample may need at most, and for
// a shrinking axis the margin of input samples read beyond each edge.
struct Axis {
  int inputSize = 0;
  int outputSize = 0;
  float scale = 0;  // output size / input size
  int filter = 0;
  bool enlarges = false;
  int margin = 0;
  int maxTaps = 0;
};

Axis describeAxis(int inputSize, int outputSize, int filter) {
  Axis axis;
  axis.inputSize = inputSize;
  axis.outputSize = outputSize;
  axis.scale = float(outputSize) / float(inputSize);
  axis.filter = resizeFilterForAxis(filter, inputSize, outputSize);
  axis.enlarges = axis.scale > 1;
  const ResizeSupport support = stbir__filter_info_table[axis.filter].support;
  // Input samples that can reach one output sample (the window's width in input samples).
  const float width = axis.enlarges ? support(1 / axis.scale) * 2 : support(axis.scale) * 2 / axis.scale;
  const int pixelWidth = int(std::ceil(width));
  axis.margin = pixelWidth / 2;
  // Rounding of the window's ends may add one sample at each of them.
  axis.maxTaps = pixelWidth + 3;
  return axis;
}

// Per output sample, up to maxTaps (input index, weight) pairs in increasing input order.
struct Taps {
  int32_t* count;
  int32_t* index;
  float* weight;
  int stride;

  void clear(int outputSize) { std::memset(count, 0, sizeof(int32_t) * size_t(outputSize)); }
  void add(int output, int input, float w) {
    int32_t& n = count[output];
    ZB_CHECK(n < stride);
    index[size_t(output) * size_t(stride) + size_t(n)] = input;
    weight[size_t(output) * size_t(stride) + size_t(n)] = w;
    ++n;
  }
  // Weights scaled to sum to 1 (summed in input order), zero weights dropped: they add nothing.
  void normalize(int output) {
    const size_t base = size_t(output) * size_t(stride);
    float total = 0;
    for (int32_t t = 0; t < count[output]; ++t) total += weight[base + size_t(t)];
    const float scale = 1 / total;
    int32_t kept = 0;
    for (int32_t t = 0; t < count[output]; ++t) {
      const float w = weight[base + size_t(t)] * scale;
      if (w == 0) continue;
      index[base + size_t(kept)] = index[base + size_t(t)];
      weight[base + size_t(kept)] = w;
      ++kept;
    }
    count[output] = kept;
  }
};

// The weights of every output sample of an axis, with input indices as computed (possibly
// outside the picture).
void computeTaps(const Axis& axis, Taps& taps) {
  const ResizeFilterInfo& filter = stbir__filter_info_table[axis.filter];
  const float scale = axis.scale;
  taps.clear(axis.outputSize);
  if (axis.enlarges) {
    // Each output sample gathers the input samples its window covers.
    const float outputRadius = filter.support(1 / scale) * scale;
    for (int n = 0; n < axis.outputSize; ++n) {
      const float center = float(n) + 0.5f;
      const float lower = (center - outputRadius) / scale;
      const float upper = (center + outputRadius) / scale;
      const float inputCenter = center / scale;
      const int first = int(std::floor(double(lower) + 0.5));
      const int last = int(std::floor(double(upper) - 0.5));
      for (int k = first; k <= last; ++k) taps.add(n, k, filter.kernel(inputCenter - (float(k) + 0.5f), 1 / scale));
      taps.normalize(n);
    }
  } else {
    // Each input sample (margin included) spreads over the output samples its window reaches,
    // scaled to the output's units; each output's weights are then normalised.
    const float inputRadius = filter.support(scale) / scale;
    for (int j = 0; j < axis.inputSize + 2 * axis.margin; ++j) {
      const int n = j - axis.margin;
      const float center = float(n) + 0.5f;
      const float lower = (center - inputRadius) * scale;
      const float upper = (center + inputRadius) * scale;
      const float outputCenter = center * scale;
      const int first = int(std::floor(double(lower) + 0.5));
      const int last = int(std::floor(double(upper) - 0.5));
      for (int i = first < 0 ? 0 : first; i <= last && i < axis.outputSize; ++i) {
        const float x = (float(i) + 0.5f) - outputCenter;
        taps.add(i, n, filter.kernel(x, scale) * scale);
      }
    }
    for (int i = 0; i < axis.outputSize; ++i) taps.normalize(i);
  }
}

// An index outside [0, size) read as the edge mode says; -1 for a zero sample.
int edgeIndex(int n, int size, ResizeEdge edge) {
  if (n >= 0 && n < size) return n;
  switch (edge) {
    case ResizeEdge::clamp:
      return n < 0 ? 0 : size - 1;
    case ResizeEdge::reflect: {
      int m = n < 0 ? -n : (n >= 2 * size ? 0 : 2 * size - n - 1);
      return m < 0 ? 0 : m >= size ? size - 1 : m;  // a window wider than the picture stays inside it
    }
    case ResizeEdge::wrap: {
      const int m = n % size;
      return m < 0 ? m + size : m;
    }
    case ResizeEdge::zero:
      return -1;
  }
  return -1;
}

// Maps the horizontal taps to input columns; the zero edge drops its taps (they add nothing).
void resolveColumns(const Axis& axis, Taps& taps, ResizeEdge edge) {
  for (int x = 0; x < axis.outputSize; ++x) {
    const size_t base = size_t(x) * size_t(taps.stride);
    int32_t kept = 0;
    for (int32_t t = 0; t < taps.count[x]; ++t) {
      const int column = edgeIndex(taps.index[base + size_t(t)], axis.inputSize, edge);
      if (column < 0) continue;
      taps.index[base + size_t(kept)] = column;
      taps.weight[base + size_t(kept)] = taps.weight[base + size_t(t)];
      ++kept;
    }
    taps.count[x] = kept;
  }
}

// sRGB transfer tables, built once on first use (thread-safe static initialisation).
struct SRGBTables {
  float toLinear8[256];
  // The smallest linear value that rounds to each code: codes v with threshold[v] <= f.
  float threshold[256];

  SRGBTables() {
    for (int v = 0; v < 256; ++v) toLinear8[v] = float(toLinear(v / 255.0));
    threshold[0] = -1;
    for (int v = 1; v < 256; ++v) threshold[v] = float(toLinear((v - 0.5) / 255.0));
  }
  static double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
  static double fromLinear(double f) { return f <= 0.0031308 ? f * 12.92 : 1.055 * std::pow(f, 1 / 2.4) - 0.055; }

  uint8_t encode8(float f) const {
    if (!(f > 0)) return 0;  // also NaN
    int v = 0;
    for (int step = 128; step > 0; step >>= 1)
      if (threshold[v + step] <= f) v += step;
    return uint8_t(v);
  }
};

const SRGBTables& srgbTables() {
  static const SRGBTables tables;
  return tables;
}

float saturate(float x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

// What one resize does with its samples.
struct Format {
  bool sixteenBit;
  ResizeColorspace space;
  int channels;
  int alphaChannel;  // -1: none
  int flags;
  ResizeEdge edge;
};

// One input row to floats: decoded (sRGB through its curve, alpha linear unless the flags say
// otherwise) and, unless premultiplied, colour weighted by alpha (+ the epsilon).
void decodeRow(const Format& f, const void* row, int width, float* out) {
  const int ch = f.channels;
  const int n = width * ch;
  const bool srgb = f.space == ResizeColorspace::sRGB;
  const bool linearAlpha = srgb && !(f.flags & resizeFlagAlphaUsesColorspace);
  if (!f.sixteenBit) {
    const auto* in = static_cast<const uint8_t*>(row);
    if (!srgb) {
      for (int i = 0; i < n; ++i) out[i] = float(in[i]) / 255.0f;
    } else {
      const float* table = srgbTables().toLinear8;
      for (int i = 0; i < n; ++i) out[i] = table[in[i]];
      if (linearAlpha)
        for (int x = 0; x < width; ++x) out[x * ch + f.alphaChannel] = float(in[x * ch + f.alphaChannel]) / 255.0f;
    }
  } else {
    const auto* in = static_cast<const uint16_t*>(row);
    if (!srgb) {
      for (int i = 0; i < n; ++i) out[i] = float(in[i]) / 65535.0f;
    } else {
      for (int i = 0; i < n; ++i) out[i] = float(SRGBTables::toLinear(double(float(in[i]) / 65535.0f)));
      if (linearAlpha)
        for (int x = 0; x < width; ++x)
          out[x * ch + f.alphaChannel] = float(in[x * ch + f.alphaChannel]) / 65535.0f;
    }
  }
  if (!(f.flags & resizeFlagAlphaPremultiplied)) {
    for (int x = 0; x < width; ++x) {
      float* p = out + x * ch;
      const float alpha = p[f.alphaChannel] + alphaEpsilon;
      p[f.alphaChannel] = alpha;
      for (int c = 0; c < ch; ++c)
        if (c != f.alphaChannel) p[c] *= alpha;
    }
  }
}

// One output row from floats: colour divided back by alpha unless premultiplied, then encoded.
void encodeRow(const Format& f, float* in, int width, void* row) {
  const int ch = f.channels;
  const int n = width * ch;
  if (!(f.flags & resizeFlagAlphaPremultiplied)) {
    for (int x = 0; x < width; ++x) {
      float* p = in + x * ch;
      const float alpha = p[f.alphaChannel];
      const float reciprocal = alpha != 0 ? 1.0f / alpha : 0;
      for (int c = 0; c < ch; ++c)
        if (c != f.alphaChannel) p[c] *= reciprocal;
    }
  }
  const bool srgb = f.space == ResizeColorspace::sRGB;
  const int linearChannel = srgb && !(f.flags & resizeFlagAlphaUsesColorspace) ? f.alphaChannel : -1;
  if (!f.sixteenBit) {
    auto* out = static_cast<uint8_t*>(row);
    auto linear8 = [](float v) { return uint8_t(int(double(saturate(v) * 255.0f) + 0.5)); };
    if (!srgb) {
      for (int i = 0; i < n; ++i) out[i] = linear8(in[i]);
    } else {
      const SRGBTables& tables = srgbTables();
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < ch; ++c) {
          const int i = x * ch + c;
          out[i] = c == linearChannel ? linear8(in[i]) : tables.encode8(in[i]);
        }
    }
  } else {
    auto* out = static_cast<uint16_t*>(row);
    auto linear16 = [](float v) { return uint16_t(int(double(saturate(v) * 65535.0f) + 0.5)); };
    if (!srgb) {
      for (int i = 0; i < n; ++i) out[i] = linear16(in[i]);
    } else {
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < ch; ++c) {
          const int i = x * ch + c;
          const float curve = float(SRGBTables::fromLinear(double(saturate(in[i]))));
          out[i] = c == linearChannel ? linear16(in[i]) : uint16_t(int(double(curve * 65535.0f) + 0.5));
        }
    }
  }
}

// out[x] = sum over the taps of in[tap] * weight, per channel, in tap order.
void resampleRow(const Taps& taps, int outputWidth, int channels, const float* in, float* out) {
#if ZB_RESIZER_SSE
  if (channels == 4) {
    for (int x = 0; x < outputWidth; ++x) {
      const size_t base = size_t(x) * size_t(taps.stride);
      __m128 sum = _mm_setzero_ps();
      for (int32_t t = 0; t < taps.count[x]; ++t) {
        const __m128 v = _mm_loadu_ps(in + 4 * taps.index[base + size_t(t)]);
        sum = _mm_add_ps(sum, _mm_mul_ps(v, _mm_set1_ps(taps.weight[base + size_t(t)])));
      }
      _mm_storeu_ps(out + 4 * x, sum);
    }
    return;
  }
#endif
  if (channels == 1) {  // grey maps (the depth map): one running sum, added in the same order
    for (int x = 0; x < outputWidth; ++x) {
      const size_t base = size_t(x) * size_t(taps.stride);
      const int32_t* index = taps.index + base;
      const float* weight = taps.weight + base;
      float sum = 0;
      for (int32_t t = 0, n = taps.count[x]; t < n; ++t) sum += in[index[t]] * weight[t];
      out[x] = sum;
    }
    return;
  }
  for (int x = 0; x < outputWidth; ++x) {
    const size_t base = size_t(x) * size_t(taps.stride);
    float* o = out + x * channels;
    for (int c = 0; c < channels; ++c) o[c] = 0;
    for (int32_t t = 0; t < taps.count[x]; ++t) {
      const float* p = in + taps.index[base + size_t(t)] * channels;
      const float w = taps.weight[base + size_t(t)];
      for (int c = 0; c < channels; ++c) o[c] += p[c] * w;
    }
  }
}

// acc[i] += row[i] * w.
void accumulate(float* acc, const float* row, float w, size_t n) {
  size_t i = 0;
#if ZB_RESIZER_SSE
  const __m128 weight = _mm_set1_ps(w);
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), _mm_mul_ps(_mm_loadu_ps(row + i), weight)));
#endif
  for (; i < n; ++i) acc[i] += row[i] * w;
}

// Where everything lives inside the scratch block.
struct Layout {
  size_t columnCounts, columnIndices, columnWeights;
  size_t rowCounts, rowIndices, rowWeights;
  size_t decoded, ring, ringTags, accumulator;
  size_t total;
  int ringEntries;
};

size_t aligned16(size_t bytes) { return (bytes + 15) & ~size_t(15); }

Layout planMemory(const Axis& columns, const Axis& rows, int inputWidth, int channels) {
  Layout l;
  size_t at = 0;
  auto take = [&](size_t count, size_t elementBytes) {
    const size_t offset = at;
    at += aligned16(checkedArrayBytes(count, elementBytes));
    return offset;
  };
  const size_t outputRow = size_t(columns.outputSize) * size_t(channels);
  l.columnCounts = take(size_t(columns.outputSize), sizeof(int32_t));
  l.columnIndices = take(size_t(columns.outputSize) * size_t(columns.maxTaps), sizeof(int32_t));
  l.columnWeights = take(size_t(columns.outputSize) * size_t(columns.maxTaps), sizeof(float));
  l.rowCounts = take(size_t(rows.outputSize), sizeof(int32_t));
  l.rowIndices = take(size_t(rows.outputSize) * size_t(rows.maxTaps), sizeof(int32_t));
  l.rowWeights = take(size_t(rows.outputSize) * size_t(rows.maxTaps), sizeof(float));
  l.decoded = take(size_t(inputWidth) * size_t(channels), sizeof(float));
  // Every input row one output row needs stays in the ring: their span is at most maxTaps.
  l.ringEntries = rows.maxTaps;
  l.ring = take(size_t(l.ringEntries) * outputRow, sizeof(float));
  l.ringTags = take(size_t(l.ringEntries), sizeof(int32_t));
  l.accumulator = take(outputRow, sizeof(float));
  l.total = at;
  return l;
}

// Marks the record as in use for one resize; a second resize entering it at the same time is a
// caller error, caught where assertions are built in.
class BusyRecord {
 public:
  explicit BusyRecord(ImageResizer& r) : record(r) {
#if ZB_ASSERTS_ENABLED
    ZB_CHECK(!record.busy.exchange(true, std::memory_order_acquire) && "one ImageResizer, two resizes at once");
#endif
  }
  ~BusyRecord() {
#if ZB_ASSERTS_ENABLED
    record.busy.store(false, std::memory_order_release);
#endif
  }

 private:
  ImageResizer& record;
};

// Output rows [firstRow, endRow) of the resize; -1 for endRow: to the last one.
int resize(const void* input, int inputWidth, int inputHeight, int inputStride, void* output, int outputWidth,
           int outputHeight, int outputStride, int filter, Format f, ImageResizer* resizer, int firstRow = 0,
           int endRow = -1) {
  if (resizer == nullptr) return 0;
  if (inputWidth < 1 || inputHeight < 1 || outputWidth < 1 || outputHeight < 1) return 0;
  if (endRow < 0) endRow = outputHeight;
  if (firstRow < 0 || firstRow >= endRow || endRow > outputHeight) return 0;
  if (f.channels < 1 || f.channels > maxChannels || filter < 0 || filter >= resizeFilterCount) return 0;
  if (f.alphaChannel >= f.channels) return 0;
  if (f.edge < ResizeEdge::clamp || f.edge > ResizeEdge::zero) return 0;
  if (f.space != ResizeColorspace::linear && f.space != ResizeColorspace::sRGB) return 0;
  // Without an alpha channel every channel is colour, resampled as it is.
  if (f.alphaChannel < 0) f.flags |= resizeFlagAlphaUsesColorspace | resizeFlagAlphaPremultiplied;

  BusyRecord busy(*resizer);
  const Axis columns = describeAxis(inputWidth, outputWidth, filter);
  const Axis rows = describeAxis(inputHeight, outputHeight, filter);
  const Layout layout = planMemory(columns, rows, inputWidth, f.channels);
  if (resizer->scratchBytes < layout.total) {
    // The one road of the allocation layer whose failure returns null: the old block and size
    // stay, and the next resize tries to grow again.
    void* grown = alignedReallocImpl(resizer->scratch, layout.total, 1);
    if (grown == nullptr) return 0;
    resizer->scratch = grown;
    resizer->scratchBytes = layout.total;
  }
  if (resizer->scratch == nullptr) return 0;

  auto* base = static_cast<uint8_t*>(resizer->scratch);
  auto at = [&](size_t offset) { return base + offset; };
  Taps columnTaps{reinterpret_cast<int32_t*>(at(layout.columnCounts)), reinterpret_cast<int32_t*>(at(layout.columnIndices)),
                  reinterpret_cast<float*>(at(layout.columnWeights)), columns.maxTaps};
  Taps rowTaps{reinterpret_cast<int32_t*>(at(layout.rowCounts)), reinterpret_cast<int32_t*>(at(layout.rowIndices)),
               reinterpret_cast<float*>(at(layout.rowWeights)), rows.maxTaps};
  auto* decoded = reinterpret_cast<float*>(at(layout.decoded));
  auto* ring = reinterpret_cast<float*>(at(layout.ring));
  auto* ringTags = reinterpret_cast<int32_t*>(at(layout.ringTags));
  auto* accumulator = reinterpret_cast<float*>(at(layout.accumulator));

  computeTaps(columns, columnTaps);
  resolveColumns(columns, columnTaps, f.edge);
  computeTaps(rows, rowTaps);

  const size_t sampleBytes = f.sixteenBit ? 2 : 1;
  const size_t inputPitch = inputStride != 0 ? size_t(inputStride) : size_t(inputWidth) * size_t(f.channels) * sampleBytes;
  const size_t outputPitch =
      outputStride != 0 ? size_t(outputStride) : size_t(outputWidth) * size_t(f.channels) * sampleBytes;
  const size_t rowFloats = size_t(outputWidth) * size_t(f.channels);
  const int entries = layout.ringEntries;
  // No input row is in the ring yet: a tag that no row index can have.
  for (int e = 0; e < entries; ++e) ringTags[e] = INT32_MIN;

  for (int y = firstRow; y < endRow; ++y) {
    std::memset(accumulator, 0, rowFloats * sizeof(float));
    const size_t tapBase = size_t(y) * size_t(rowTaps.stride);
    for (int32_t t = 0; t < rowTaps.count[y]; ++t) {
      const int n = rowTaps.index[tapBase + size_t(t)];
      const int sourceRow = edgeIndex(n, inputHeight, f.edge);
      if (sourceRow < 0) continue;  // a zero row adds nothing
      // Rows are kept by their index as computed (edges may repeat a picture row), so the rows
      // of consecutive output rows move through the ring in order.
      const int slot = ((n % entries) + entries) % entries;
      float* horizontal = ring + size_t(slot) * rowFloats;
      if (ringTags[slot] != n) {
        decodeRow(f, static_cast<const uint8_t*>(input) + size_t(sourceRow) * inputPitch, inputWidth, decoded);
        resampleRow(columnTaps, outputWidth, f.channels, decoded, horizontal);
        ringTags[slot] = n;
      }
      accumulate(accumulator, horizontal, rowTaps.weight[tapBase + size_t(t)], rowFloats);
    }
    encodeRow(f, accumulator, outputWidth, static_cast<uint8_t*>(output) + size_t(y) * outputPitch);
  }
  ++resizer->resizesDone;
  return 1;
}

}  // namespace

int stbir_resize_uint8(const uint8_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                       uint8_t* outputPixels, int outputWidth, int outputHeight, int outputStride, int channels,
                       int filter, ImageResizer* resizer) {
  const Format f{false, ResizeColorspace::linear, channels, -1, 0, ResizeEdge::clamp};
  return resize(inputPixels, inputWidth, inputHeight, inputStride, outputPixels, outputWidth, outputHeight,
                outputStride, filter, f, resizer);
}

int stbir_resize_uint16(const uint16_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                        uint16_t* outputPixels, int outputWidth, int outputHeight, int outputStride, int channels,
                        int filter, ImageResizer* resizer) {
  const Format f{true, ResizeColorspace::linear, channels, -1, 0, ResizeEdge::clamp};
  return resize(inputPixels, inputWidth, inputHeight, inputStride, outputPixels, outputWidth, outputHeight,
                outputStride, filter, f, resizer);
}

int stbir_resize_uint8_rows(const uint8_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                            uint8_t* outputPixels, int outputWidth, int outputHeight, int outputStride, int channels,
                            int filter, int firstRow, int endRow, ImageResizer* resizer) {
  const Format f{false, ResizeColorspace::linear, channels, -1, 0, ResizeEdge::clamp};
  return resize(inputPixels, inputWidth, inputHeight, inputStride, outputPixels, outputWidth, outputHeight,
                outputStride, filter, f, resizer, firstRow, endRow);
}

int stbir_resize_uint16_rows(const uint16_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                             uint16_t* outputPixels, int outputWidth, int outputHeight, int outputStride, int channels,
                             int filter, int firstRow, int endRow, ImageResizer* resizer) {
  const Format f{true, ResizeColorspace::linear, channels, -1, 0, ResizeEdge::clamp};
  return resize(inputPixels, inputWidth, inputHeight, inputStride, outputPixels, outputWidth, outputHeight,
                outputStride, filter, f, resizer, firstRow, endRow);
}

int stbir_resize_uint8_srgb(const uint8_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                            uint8_t* outputPixels, int outputWidth, int outputHeight, int outputStride,
                            int channels, int alphaChannel, int flags, ImageResizer* resizer, int filter) {
  const Format f{false, ResizeColorspace::sRGB, channels, alphaChannel, flags, ResizeEdge::clamp};
  return resize(inputPixels, inputWidth, inputHeight, inputStride, outputPixels, outputWidth, outputHeight,
                outputStride, filter, f, resizer);
}

int stbir_resize_uint16_generic(const uint16_t* inputPixels, int inputWidth, int inputHeight, int inputStride,
                                uint16_t* outputPixels, int outputWidth, int outputHeight, int outputStride,
                                int channels, int alphaChannel, int flags, ResizeEdge edge, int filter,
                                ResizeColorspace space, ImageResizer* resizer) {
  const Format f{true, space, channels, alphaChannel, flags, edge};
  return resize(inputPixels, inputWidth, inputHeight, inputStride, outputPixels, outputWidth, outputHeight,
                outputStride, filter, f, resizer);
}

}  // namespace zorbel
