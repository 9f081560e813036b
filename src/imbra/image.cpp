/*
 * Holds one decoded picture in a single C-allocated block, with `firstScanline` pointing into it
 * and a pitch that may be negative, and converts it between pixel types and row layouts.
 * `convertTo` compares the requested layout flags with flags derived from the current layout, then
 * copies or converts rows into a new block. Conversion goes through an integer RGBA8 row when both
 * types are straight 8-bit, and through a float RGBA row otherwise. Premultiplied-to-straight
 * RGBA8 uses a lookup table instead. `finishLoad` hands a decoder's buffer to an `Image` and
 * applies the load flags. `loadFromMemory` probes the plugins and calls the matching loader,
 * treating a null `errorText` as success.
 */
#include "imbra/image.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "imbra/internals/types.h"
#include "imbra/plugin.h"

namespace imbra {

namespace {

// `setError` stores the pointer, not a copy, so every message given to it must outlive the image;
// string constants do.
constexpr const char* kUnsupportedConversion = "Unsupported image pixel type conversion";
constexpr const char* kOutOfMemory = "Out of memory";

// 8-bit and 16-bit results of a float sample. Samples outside [0, 1] are clamped and NaN
// becomes 0, so no out-of-range value reaches an integer cast.
inline uint8_t floatTo8(float x) {
  // Adding 0.5 before truncation rounds to nearest: 0.5 gives 128.0, so 128. The negated test also
  // sends NaN and anything below 1 to 0.
  float v = x * 255.0f + 0.5f;
  if (!(v >= 1.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(v);
}

inline uint16_t floatTo16(float x) {
  float v = x * 65535.0f + 0.5f;
  if (!(v >= 1.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return uint16_t(v);
}

// The grey results are formed as (r + g + b) x 255 / 3 before rounding, not from the mean.
inline uint8_t sumTo8(float sum) {
  // The sum is scaled before the division, so three full channels (sum 3) give 255.5 and clamp to
  // 255, and a sum of 1.5 gives 128.
  float v = sum * 255.0f / 3.0f + 0.5f;
  if (!(v >= 1.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(v);
}

inline uint16_t sumTo16(float sum) {
  float v = sum * 65535.0f / 3.0f + 0.5f;
  if (!(v >= 1.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return uint16_t(v);
}

// Only these four types can go through the integer RGBA8 intermediate; every other pair uses float
// RGBA.
bool isStraight8(PixelType t) {
  return t == PixelType::grey8 || t == PixelType::greyAlpha8 || t == PixelType::rgb8 || t == PixelType::rgba8;
}

// `index` counts samples, not bytes. The memcpy reads 16-bit and float samples without assuming
// their alignment.
template <SampleType S>
inline float loadSample(const uint8_t* p, int index) {
  if constexpr (S == SampleType::u8) {
    return float(p[index]) * (1.0f / 255.0f);
  } else if constexpr (S == SampleType::u16) {
    uint16_t v;
    std::memcpy(&v, p + 2 * index, 2);
    return float(v) * (1.0f / 65535.0f);
  } else {
    float v;
    std::memcpy(&v, p + 4 * index, 4);
    return v;
  }
}

template <SampleType S>
inline void storeSample(uint8_t* p, int index, float v) {
  if constexpr (S == SampleType::u8) {
    p[index] = floatTo8(v);
  } else if constexpr (S == SampleType::u16) {
    const uint16_t u = floatTo16(v);
    std::memcpy(p + 2 * index, &u, 2);
  } else {
    std::memcpy(p + 4 * index, &v, 4);
  }
}

// Source row to float RGBA: 8-bit samples / 255, 16-bit / 65535, floats as they are;
// premultiplied colours are divided by alpha when alpha is not 0. One instance per source
// type keeps the per-pixel loop free of type tests.
template <int C, SampleType S, bool Premul>
void toFloatRGBAImpl(const uint8_t* src, float* out, int width) {
  // A zero alpha leaves the premultiplied colours unchanged instead of dividing by zero.
  for (int x = 0; x < width; ++x) {
    float r, g, b, a = 1.0f;
    const int i = x * C;
    if constexpr (C <= 2) {
      r = g = b = loadSample<S>(src, i);
      if constexpr (C == 2) a = loadSample<S>(src, i + 1);
    } else {
      r = loadSample<S>(src, i);
      g = loadSample<S>(src, i + 1);
      b = loadSample<S>(src, i + 2);
      if constexpr (C == 4) a = loadSample<S>(src, i + 3);
    }
    if constexpr (Premul) {
      if (a != 0.0f) {
        r /= a;
        g /= a;
        b /= a;
      }
    }
    out[4 * x] = r;
    out[4 * x + 1] = g;
    out[4 * x + 2] = b;
    out[4 * x + 3] = a;
  }
}

template <int C, SampleType S, bool Premul>
void fromFloatRGBAImpl(const float* in, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x) {
    const float r = in[4 * x], g = in[4 * x + 1], b = in[4 * x + 2], a = in[4 * x + 3];
    const int i = x * C;
    if constexpr (C <= 2) {
      // Premultiplied grey targets multiply the summed colour by alpha before scaling.
      const float sum = Premul ? (r + g + b) * a : (r + g + b);
      if constexpr (S == SampleType::u8) {
        dst[i] = sumTo8(sum);
      } else if constexpr (S == SampleType::u16) {
        const uint16_t u = sumTo16(sum);
        std::memcpy(dst + 2 * i, &u, 2);
      } else {
        // Float grey targets store the plain mean, with no rounding or clamping.
        const float m = sum / 3.0f;
        std::memcpy(dst + 4 * i, &m, 4);
      }
      if constexpr (C == 2) storeSample<S>(dst, i + 1, a);
    } else {
      const float k = Premul ? a : 1.0f;
      storeSample<S>(dst, i, r * k);
      storeSample<S>(dst, i + 1, g * k);
      storeSample<S>(dst, i + 2, b * k);
      if constexpr (C == 4) storeSample<S>(dst, i + 3, a);
    }
  }
}

using ToFloatRow = void (*)(const uint8_t*, float*, int);
using FromFloatRow = void (*)(const float*, uint8_t*, int);

// Indexed by pixel type: the table rows follow the order of PixelType.
#define IMBRA_ROW_FUNCTIONS(F)                                                                   \
  {                                                                                              \
    F<1, SampleType::u8, false>, F<1, SampleType::u16, false>, F<1, SampleType::f32, false>,     \
        F<2, SampleType::u8, false>, F<2, SampleType::u16, false>, F<2, SampleType::f32, false>, \
        F<2, SampleType::u8, true>, F<2, SampleType::u16, true>, F<2, SampleType::f32, true>,    \
        F<3, SampleType::u8, false>, F<3, SampleType::u16, false>, F<3, SampleType::f32, false>, \
        F<4, SampleType::u8, false>, F<4, SampleType::u16, false>, F<4, SampleType::f32, false>, \
        F<4, SampleType::u8, true>, F<4, SampleType::u16, true>, F<4, SampleType::f32, true>     \
  }

void toFloatRGBA(PixelType source, const uint8_t* src, float* out, int width) {
  // The table is indexed by `int(source)`, so its entries must stay in the same order as the
  // `PixelType` values.
  static const ToFloatRow rows[pixelTypeCount] = IMBRA_ROW_FUNCTIONS(toFloatRGBAImpl);
  rows[int(source)](src, out, width);
}

void fromFloatRGBA(const float* in, PixelType target, uint8_t* dst, int width) {
  static const FromFloatRow rows[pixelTypeCount] = IMBRA_ROW_FUNCTIONS(fromFloatRGBAImpl);
  rows[int(target)](in, dst, width);
}

#undef IMBRA_ROW_FUNCTIONS

// rgbaPremul8 to rgba8 as the float rows above make it, looked up: each colour channel's result
// depends only on its own byte and alpha, so the float rows, run once over every (alpha, byte)
// pair, fill a table that gives the same bytes at a small part of the cost. [any thread]
struct UnpremultiplyTable {
  // The result for a premultiplied byte under a given alpha, plus the alpha byte after its own
  // round trip.
  uint8_t colour[256][256];  // [alpha][premultiplied byte]
  uint8_t alpha[256];
};

const UnpremultiplyTable& unpremultiplyTable() {
  // A function-local static is initialised once, even when several threads call at the same time.
  // The table is built on first use and only read afterwards.
  static const UnpremultiplyTable* const table = [] {
    static UnpremultiplyTable t;
    uint8_t in[256 * 4], out[256 * 4];
    float wide[256 * 4];
    for (int a = 0; a < 256; ++a) {
      for (int c = 0; c < 256; ++c) {
        // Each pass makes 256 grey pixels, one for every byte value, all sharing alpha `a`. One
        // float round trip then fills a whole row of the table.
        in[4 * c] = in[4 * c + 1] = in[4 * c + 2] = uint8_t(c);
        in[4 * c + 3] = uint8_t(a);
      }
      toFloatRGBA(PixelType::rgbaPremul8, in, wide, 256);
      fromFloatRGBA(wide, PixelType::rgba8, out, 256);
      // Red, green and blue were equal, so the red result stands for all three channels.
      for (int c = 0; c < 256; ++c) t.colour[a][c] = out[4 * c];
      t.alpha[a] = out[3];
    }
    return &t;
  }();
  return *table;
}

// One row, pixel by pixel; `src` may be `dst` (each pixel is read before it is written).
void unpremultiplyRow(const uint8_t* src, uint8_t* dst, int width) {
  const UnpremultiplyTable& t = unpremultiplyTable();
  for (int x = 0; x < width; ++x, src += 4, dst += 4) {
    // All four bytes are read before any write, which is what allows `src == dst`.
    const uint8_t r = src[0], g = src[1], b = src[2], a = src[3];
    const uint8_t* k = t.colour[a];
    dst[0] = k[r];
    dst[1] = k[g];
    dst[2] = k[b];
    dst[3] = t.alpha[a];
  }
}

// Reached only when both types are straight 8-bit. The default case copies 4 bytes per pixel,
// which suits rgba8.
void toRGBA8(PixelType source, const uint8_t* src, uint8_t* out, int width) {
  switch (source) {
    case PixelType::grey8:
      for (int x = 0; x < width; ++x) {
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = src[x];
        out[4 * x + 3] = 255;
      }
      break;
    case PixelType::greyAlpha8:
      for (int x = 0; x < width; ++x) {
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = src[2 * x];
        out[4 * x + 3] = src[2 * x + 1];
      }
      break;
    case PixelType::rgb8:
      for (int x = 0; x < width; ++x) {
        out[4 * x] = src[3 * x];
        out[4 * x + 1] = src[3 * x + 1];
        out[4 * x + 2] = src[3 * x + 2];
        out[4 * x + 3] = 255;
      }
      break;
    default:
      std::memcpy(out, src, size_t(width) * 4);
      break;
  }
}

// Grey targets take the red byte here (no mean) to stay in integers.
void fromRGBA8(const uint8_t* in, PixelType target, uint8_t* dst, int width) {
  switch (target) {
    case PixelType::grey8:
      for (int x = 0; x < width; ++x) dst[x] = in[4 * x];
      break;
    case PixelType::greyAlpha8:
      for (int x = 0; x < width; ++x) {
        dst[2 * x] = in[4 * x];
        dst[2 * x + 1] = in[4 * x + 3];
      }
      break;
    case PixelType::rgb8:
      for (int x = 0; x < width; ++x) {
        dst[3 * x] = in[4 * x];
        dst[3 * x + 1] = in[4 * x + 1];
        dst[3 * x + 2] = in[4 * x + 2];
      }
      break;
    default:
      std::memcpy(dst, in, size_t(width) * 4);
      break;
  }
}

void convertToIntermediateScanline(PixelType source, const uint8_t* src, PixelType intermediate, uint8_t* out,
                                   int width) {
  // With the float intermediate, `out` is reused as a row of four floats per pixel.
  if (intermediate == PixelType::rgba8)
    toRGBA8(source, src, out, width);
  else
    toFloatRGBA(source, src, reinterpret_cast<float*>(out), width);
}

void convertFromIntermediate(PixelType intermediate, const uint8_t* in, PixelType target, uint8_t* dst, int width) {
  if (intermediate == PixelType::rgba8)
    fromRGBA8(in, target, dst, width);
  else
    fromFloatRGBA(reinterpret_cast<const float*>(in), target, dst, width);
}

void convertScanlines(PixelType source, const uint8_t* src, int64_t srcPitch, PixelType target, uint8_t* dst,
                      int64_t dstPitch, int width, int height, PixelType intermediate, uint8_t* scratch) {
  // This pair always takes the table, whatever intermediate is passed. That is why `convertTo` can
  // run it in place with a null scratch.
  if (source == PixelType::rgbaPremul8 && target == PixelType::rgba8) {
    for (int y = 0; y < height; ++y) unpremultiplyRow(src + y * srcPitch, dst + y * dstPitch, width);
    return;
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + y * srcPitch;
    uint8_t* d = dst + y * dstPitch;
    // A source already in intermediate form skips the first step. A target in intermediate form
    // receives the first step directly. Otherwise one scratch row carries the intermediate.
    if (intermediate == source) {
      convertFromIntermediate(intermediate, s, target, d, width);
    } else if (intermediate == target) {
      convertToIntermediateScanline(source, s, intermediate, d, width);
    } else {
      convertToIntermediateScanline(source, s, intermediate, scratch, width);
      convertFromIntermediate(intermediate, scratch, target, d, width);
    }
  }
}

// Largest power of two dividing `v`, capped at 128; zero counts as fully aligned. For example, 48
// gives 16.
int alignmentOf(uintptr_t v) {
  if (v == 0) return 128;
  int a = 1;
  while (a < 128 && (v & uintptr_t(a)) == 0) a <<= 1;
  return a;
}

// Smallest k with 2^k >= v: 8 gives 3, 16 gives 4, 128 gives 7.
int log2Small(int v) {
  int k = 0;
  while ((1 << k) < v) ++k;
  return k;
}

}  // namespace

// Built by move assignment, which takes over the other image's block and leaves the other image
// cleared.
Image::Image(Image&& other) noexcept { *this = std::move(other); }

Image& Image::operator=(Image&& other) noexcept {
  // Without this check, the block would be freed and then taken over as if still valid.
  if (this == &other) return *this;
  std::free(storage);
  pixelType = other.pixelType;
  layoutConstraints = other.layoutConstraints;
  firstScanline = other.firstScanline;
  storage = other.storage;
  width = other.width;
  height = other.height;
  layerCount = other.layerCount;
  pitchInBytes = other.pitchInBytes;
  layerStride = other.layerStride;
  errorText = other.errorText;
  aspectRatio = other.aspectRatio;
  dotsPerInchY = other.dotsPerInchY;
  // Nulled first so that `clear()` does not free the block this object now owns.
  other.storage = nullptr;
  other.clear();
  return *this;
}

Image::~Image() { std::free(storage); }

// Frees the pixels and resets every field. The error text marks the image as not loaded, and -1
// marks aspect ratio and resolution as unknown.
void Image::clear() {
  std::free(storage);
  storage = nullptr;
  firstScanline = nullptr;
  pixelType = PixelType::unknown;
  layoutConstraints = 0;
  width = height = layerCount = pitchInBytes = layerStride = 0;
  errorText = "Uninitialized image";
  aspectRatio = dotsPerInchY = -1.0f;
}

// The caller takes over `block` and must free it. `firstScanline` and the pitch describe where the
// rows lie inside it, and the pitch may be negative.
ReleasedStorage Image::releaseStorage() {
  ReleasedStorage released;
  released.block = storage;
  released.firstScanline = firstScanline;
  released.pitchInBytes = pitchInBytes;
  released.width = width;
  released.height = height;
  released.pixelType = pixelType;
  storage = nullptr;  // no longer ours: clear() must not free it
  clear();
  return released;
}

// Frees the pixels but keeps the size fields. A non-null `errorText` is what marks failure, for
// example in `loadFromMemory`.
void Image::setError(const char* message) {
  std::free(storage);
  storage = nullptr;
  firstScanline = nullptr;
  pixelType = PixelType::unknown;
  errorText = message;
}

// Flags derived from the present layout. `g` counts the whole spare pixels after each row. For
// rgba8 at width 10 with pitch 48: row bytes are 40, so g = 2, `fromTrailing` = 1, and width 10
// gives `fromWidth` = 1.
uint16_t Image::getAdHocLayoutConstraints() const {
  const int64_t p = bytesPerPixel(pixelType);
  const int64_t rowBytes = int64_t(width) * p;
  const int64_t absPitch = pitchInBytes < 0 ? -int64_t(pitchInBytes) : int64_t(pitchInBytes);
  const int64_t g = (p > 0 && absPitch > rowBytes) ? (absPitch - rowBytes) / p : 0;

  int multiplicity = layoutConstraints & layoutMultiplicityMask;
  // Spare pixels of 1, 3 and 7 or more map to codes 1, 2 and 3. Width divisible by 2, 4 or 8 maps
  // the same way. The multiplicity keeps the largest of the stored and derived codes.
  const int fromTrailing = g >= 7 ? 3 : g >= 3 ? 2 : g >= 1 ? 1 : 0;
  const int fromWidth = width % 8 == 0 ? 3 : width % 4 == 0 ? 2 : width % 2 == 0 ? 1 : 0;
  if (fromTrailing > multiplicity) multiplicity = fromTrailing;
  if (fromWidth > multiplicity) multiplicity = fromWidth;

  // Both the first row's address and the pitch must share the alignment for every row to have it.
  // An address aligned to 64 with pitch 48 gives 16, stored as log2 = 4.
  int alignment = alignmentOf(reinterpret_cast<uintptr_t>(firstScanline));
  const int pitchAlignment = alignmentOf(uintptr_t(absPitch));
  if (pitchAlignment < alignment) alignment = pitchAlignment;

  uint16_t c = uint16_t(multiplicity | (fromTrailing << 2) | (log2Small(alignment) << 4));
  // A zero pitch counts as both top-down and bottom-up.
  if (pitchInBytes >= 0) c |= layoutTopDown;
  if (pitchInBytes <= 0) c |= layoutBottomUp;
  // Contiguous when rows run forward and either there is one layer or layers follow each other
  // with no gap.
  if (pitchInBytes >= 0 && (layerCount < 2 || int64_t(layerStride) == absPitch * height)) c |= layoutContiguous;
  // Border bits are not derived; they are kept from the stored constraints.
  c |= layoutConstraints & layoutBorderMask;
  return c;
}

bool Image::convertTo(PixelType target, uint16_t request) {
  // An invalid target also drops the pixels, since `setError` frees them.
  if (!isValidPixelType(target)) {
    setError(kUnsupportedConversion);
    return false;
  }
  // With no pixels there is nothing to convert, so only the type and request are recorded.
  if (firstScanline == nullptr) {
    pixelType = target;
    layoutConstraints = request;
    return true;
  }
  const uint16_t present = getAdHocLayoutConstraints();
  bool satisfied = true;
  // Each requested direction or contiguity flag must be present. Each multi-bit field must be at
  // least the requested value.
  for (uint16_t flag : {layoutContiguous, layoutBottomUp, layoutTopDown})
    if ((request & flag) && !(present & flag)) satisfied = false;
  for (uint16_t mask : {layoutMultiplicityMask, layoutTrailingMask, layoutAlignmentMask, layoutBorderMask})
    if ((present & mask) < (request & mask)) satisfied = false;

  if (satisfied && target == pixelType) {
    layoutConstraints = request;
    return true;
  }

  const bool sameType = target == pixelType;
  // Premultiplied to straight 8-bit RGBA where the layout already suits: in place, without a
  // second picture.
  if (satisfied && storage != nullptr && pixelType == PixelType::rgbaPremul8 && target == PixelType::rgba8 &&
      layerCount == 1) {
    // `convertScanlines` takes its table path for this pair, so the float intermediate and null
    // scratch are never used. Each pixel is read before it is written.
    convertScanlines(pixelType, firstScanline, pitchInBytes, target, firstScanline, pitchInBytes, width, height,
                     PixelType::rgbaF32, nullptr);
    layoutConstraints = request;
    pixelType = target;
    errorText = nullptr;
    return true;
  }
  // For example, rgb16 to rgba8 goes through float, while grey8 to rgb8 stays in integers.
  const PixelType intermediate = isStraight8(pixelType) && isStraight8(target) ? PixelType::rgba8 : PixelType::rgbaF32;
  // One row of intermediate pixels is needed. The size is checked because it is passed on as an
  // int.
  const int64_t scratchBytes = sameType ? 0 : int64_t(width) * bytesPerPixel(intermediate);
  if (scratchBytes > 0x7FFFFFFF) {
    setError(kOutOfMemory);
    return false;
  }
  // The new block follows `request`. The conversion below uses its start, `s.block`, as the row
  // scratch.
  PixelStorage s = allocatePixelStorage(nullptr, target, layerCount, width, height, request, int(scratchBytes), false);
  if (s.failed) {
    setError(kOutOfMemory);
    return false;
  }
  // Zero layers: the new block is freed and the conversion is refused.
  if (layerCount < 1) {
    std::free(s.block);
    setError(kUnsupportedConversion);
    return false;
  }
  for (int layer = 0; layer < layerCount; ++layer) {
    // Layers lie `layerStride` apart, and rows within them lie `y * pitch` apart, which works for
    // negative pitches too.
    const uint8_t* src = firstScanline + int64_t(layer) * layerStride;
    uint8_t* dst = s.firstPixel + int64_t(layer) * s.layerStride;
    // Same type but an unsuitable layout: rows are copied unchanged into the new layout.
    if (sameType) {
      const size_t rowBytes = size_t(width) * size_t(bytesPerPixel(target));
      for (int y = 0; y < height; ++y)
        std::memcpy(dst + int64_t(y) * s.pitch, src + int64_t(y) * pitchInBytes, rowBytes);
    } else {
      convertScanlines(pixelType, src, pitchInBytes, target, dst, s.pitch, width, height, intermediate, s.block);
    }
  }
  // The old pixels are needed until every layer is done, so they are freed only now.
  std::free(storage);
  storage = s.block;
  firstScanline = s.firstPixel;
  pitchInBytes = s.pitch;
  layerStride = s.layerStride;
  layoutConstraints = request;
  pixelType = target;
  errorText = nullptr;
  return true;
}

void finishLoad(Image& image, uint8_t* buffer, int64_t width, int64_t height, PixelType type, int64_t pitch,
                float aspectRatio, float dotsPerInchY, int flags) {
  // On refusal the image takes ownership of nothing, and the decoder's buffer is freed here.
  if (width < 0 || height < 0 || width > maxImageDimension || height > maxImageDimension || pitch > 0x7FFFFFFF) {
    std::free(buffer);
    image.setError("Can't have an image that exceeds Imbra size limitations");
    return;
  }
  // From here the image owns `buffer`, which holds one top-down layer with no layout flags
  // claimed.
  std::free(image.storage);
  image.storage = buffer;
  image.firstScanline = buffer;
  image.width = int32_t(width);
  image.height = int32_t(height);
  image.pixelType = type;
  image.pitchInBytes = int32_t(pitch);
  image.layerCount = 1;
  image.layerStride = 0;
  image.layoutConstraints = 0;
  image.aspectRatio = aspectRatio;
  image.dotsPerInchY = dotsPerInchY;
  image.errorText = nullptr;
  // The low 16 bits of `flags` are the layout request. A failure is not returned; it shows in
  // `errorText`.
  image.convertTo(applyLoadFlags(type, flags), uint16_t(flags & 0xFFFF));
}

bool Image::loadFromMemory(const void* bytes, size_t size, int flags) {
  std::free(storage);
  storage = nullptr;
  firstScanline = nullptr;
  pixelType = PixelType::unknown;
  errorText = "Image has no type";

  MemoryFile file;
  file.ownsBytes = false;
  file.readOnly = true;
  // The stream is read-only: the caller's bytes are never written.
  file.bytes = static_cast<uint8_t*>(const_cast<void*>(bytes));
  // Null bytes make an empty stream, whatever `size` says.
  file.size = bytes ? size : 0;
  const IOStream* io = &memoryStream();

  const ImageFormat format = identifyFormatFromStream(io, &file);
  // Cleared before the load, so success means that no later `setError` ran, whether here or in the
  // plugin.
  errorText = nullptr;
  if (format < 0 || format >= imageFormatCount) {
    setError("Unidentified image format");
  } else if (!g_plugins[format].load) {
    setError("Cannot decode this image format in this build");
  } else {
    g_plugins[format].load(*this, io, &file, 0, flags, nullptr);
  }
  // `ownsBytes` starts false. If it is set during loading, the buffer then in `file.bytes` is
  // freed here.
  if (file.ownsBytes) std::free(file.bytes);
  return errorText == nullptr;
}

// Probes in this fixed order, and the first detector that accepts wins. Formats without a detector
// are skipped, and -1 means none matched.
ImageFormat Image::identifyFormatFromStream(const IOStream* io, void* handle) {
  static const ImageFormat order[] = {formatJPEG, formatPNG, formatQOI, formatQOIX,
                                      formatDDS,  formatGIF, formatBMP, formatJXL};
  for (ImageFormat f : order)
    if (g_plugins[f].detect && g_plugins[f].detect(io, handle)) return f;
  return -1;
}

}  // namespace imbra
