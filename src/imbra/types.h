#pragma once
// imbra.types: pixel types, load flags and layout constraints of the image library.
#include <cstdint>

namespace imbra {

// The number of channels, the sample type and the bytes per pixel follow from the value.
enum class PixelType : int32_t {
  unknown = -1,
  grey8 = 0,
  grey16 = 1,
  greyF32 = 2,
  greyAlpha8 = 3,
  greyAlpha16 = 4,
  greyAlphaF32 = 5,
  greyPremul8 = 6,
  greyPremul16 = 7,
  greyPremulF32 = 8,
  rgb8 = 9,
  rgb16 = 10,
  rgbF32 = 11,
  rgba8 = 12,
  rgba16 = 13,
  rgbaF32 = 14,
  rgbaPremul8 = 15,
  rgbaPremul16 = 16,
  rgbaPremulF32 = 17,
};

constexpr int pixelTypeCount = 18;

enum class SampleType : int32_t { u8 = 0, u16 = 1, f32 = 2 };

// Pixel types are laid out as four channel groups (grey, grey+alpha, grey premultiplied, ...)
// of three sample types each, except that grey+alpha and RGBA have a premultiplied twin.
// All helpers answer 0 / false for `unknown` or any out-of-range value. [any thread]
inline bool isValidPixelType(PixelType t) { return int(t) >= 0 && int(t) < pixelTypeCount; }
inline int channelCount(PixelType t) {
  constexpr int ch[pixelTypeCount] = {1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 4, 4};
  return isValidPixelType(t) ? ch[int(t)] : 0;
}
inline SampleType sampleType(PixelType t) { return SampleType(isValidPixelType(t) ? int(t) % 3 : 0); }
inline int bytesPerSample(PixelType t) {
  if (!isValidPixelType(t)) return 0;
  constexpr int b[3] = {1, 2, 4};
  return b[int(t) % 3];
}
inline int bytesPerPixel(PixelType t) { return channelCount(t) * bytesPerSample(t); }
inline bool hasAlpha(PixelType t) { return channelCount(t) == 2 || channelCount(t) == 4; }
inline bool isPremultiplied(PixelType t) {
  int v = int(t);
  return (v >= 6 && v <= 8) || (v >= 15 && v <= 17);
}

// Load flags: bits 0-15 are layout constraints, the upper bits choose the decoded pixel type.
constexpr int loadGrey = 0x10000;
constexpr int loadAddAlpha = 0x20000;
constexpr int loadDropAlpha = 0x40000;
constexpr int loadRGB = 0x80000;
constexpr int load8Bit = 0x100000;
constexpr int load16Bit = 0x200000;
constexpr int loadFloat = 0x400000;
constexpr int loadPremultiplied = 0x1000000;
constexpr int loadStraightAlpha = 0x2000000;

// Layout constraints (16-bit).
// bits 0-1: multiplicity 2^k pixels; bits 2-3: at least 2^k - 1 trailing pixels;
// bits 4-6: rows aligned to 2^k bytes; bits 7-8: border of k pixels around the image.
constexpr uint16_t layoutMultiplicityMask = 0x0003;
constexpr uint16_t layoutTrailingMask = 0x000C;
constexpr uint16_t layoutAlignmentMask = 0x0070;
constexpr uint16_t layoutBorderMask = 0x0180;
constexpr uint16_t layoutBottomUp = 0x0200;
constexpr uint16_t layoutTopDown = 0x0400;
constexpr uint16_t layoutContiguous = 0x0800;

// Largest width or height an image may have.
constexpr int64_t maxImageDimension = 16777216;

}  // namespace imbra
