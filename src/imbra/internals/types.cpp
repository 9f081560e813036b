/*
 * Turns a decoded pixel type into the one a load-flag word asks for, and lays out pixel blocks
 * under a packed constraint word. applyLoadFlags first rejects contradictory flag words through
 * isValidLoadFlags, then runs the private type mappings in a fixed order. allocatePixelStorage
 * decodes border, row multiple, minimum trailing pixels and alignment from the constraints, sizes
 * everything in 64 bits against the limits, and returns the block with the first pixel, pitch and
 * layer stride.
 */
#include "imbra/internals/types.h"

#include <cstdlib>
#include <cstring>

namespace imbra {

namespace {

using P = PixelType;

// Each mapping leaves the types it does not name unchanged.
P toGrey(P t) {
  switch (t) {
    case P::rgb8:
      return P::grey8;
    case P::rgb16:
      return P::grey16;
    case P::rgbF32:
      return P::greyF32;
    case P::rgba8:
      return P::greyAlpha8;
    case P::rgba16:
      return P::greyAlpha16;
    case P::rgbaF32:
      return P::greyAlphaF32;
    case P::rgbaPremul8:
      return P::greyPremul8;
    case P::rgbaPremul16:
      return P::greyPremul16;
    case P::rgbaPremulF32:
      return P::greyPremulF32;
    default:
      return t;
  }
}

P toRGB(P t) {
  switch (t) {
    case P::grey8:
      return P::rgb8;
    case P::grey16:
      return P::rgb16;
    case P::greyF32:
      return P::rgbF32;
    case P::greyAlpha8:
      return P::rgba8;
    case P::greyAlpha16:
      return P::rgba16;
    case P::greyAlphaF32:
      return P::rgbaF32;
    case P::greyPremul8:
      return P::rgbaPremul8;
    case P::greyPremul16:
      return P::rgbaPremul16;
    case P::greyPremulF32:
      return P::rgbaPremulF32;
    default:
      return t;
  }
}

P addAlpha(P t) {
  switch (t) {
    case P::grey8:
      return P::greyAlpha8;
    case P::grey16:
      return P::greyAlpha16;
    case P::greyF32:
      return P::greyAlphaF32;
    case P::rgb8:
      return P::rgba8;
    case P::rgb16:
      return P::rgba16;
    case P::rgbF32:
      return P::rgbaF32;
    default:
      return t;
  }
}

// The sample index is the type's position inside its group of three, so the result keeps the
// 8-bit, 16-bit or float sample and only chooses between grey and RGB by the channel count.
P dropAlpha(P t) {
  if (!isValidPixelType(t) || !hasAlpha(t)) return t;
  int sample = int(t) % 3;
  return P((channelCount(t) == 2 ? int(P::grey8) : int(P::rgb8)) + sample);
}

// Types are grouped by three (8-bit, 16-bit, float): moving within the group changes the sample.
P withSample(P t, int sample) {
  if (!isValidPixelType(t)) return t;
  return P(int(t) / 3 * 3 + sample);
}

P premultiply(P t) {
  switch (t) {
    case P::greyAlpha8:
      return P::greyPremul8;
    case P::greyAlpha16:
      return P::greyPremul16;
    case P::greyAlphaF32:
      return P::greyPremulF32;
    case P::rgba8:
      return P::rgbaPremul8;
    case P::rgba16:
      return P::rgbaPremul16;
    case P::rgbaF32:
      return P::rgbaPremulF32;
    default:
      return t;
  }
}

P straighten(P t) {
  switch (t) {
    case P::greyPremul8:
      return P::greyAlpha8;
    case P::greyPremul16:
      return P::greyAlpha16;
    case P::greyPremulF32:
      return P::greyAlphaF32;
    case P::rgbaPremul8:
      return P::rgba8;
    case P::rgbaPremul16:
      return P::rgba16;
    case P::rgbaPremulF32:
      return P::rgbaF32;
    default:
      return t;
  }
}

int64_t roundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

}  // namespace

bool isValidLoadFlags(int flags) {
  auto both = [flags](int a, int b) { return (flags & a) && (flags & b); };
  if (both(loadPremultiplied, loadStraightAlpha)) return false;
  if (both(loadGrey, loadRGB)) return false;
  if (both(loadAddAlpha, loadDropAlpha)) return false;
  // At most one of the three sample flags may be set; none keeps the decoded sample.
  int samples = ((flags & load8Bit) ? 1 : 0) + ((flags & load16Bit) ? 1 : 0) + ((flags & loadFloat) ? 1 : 0);
  return samples <= 1;
}

// The order matters because each mapping passes through types it does not name. Premultiply comes
// after addAlpha and the sample change: rgb8 with loadAddAlpha, load16Bit and loadPremultiplied
// goes to rgba8, then rgba16, then rgbaPremul16. Premultiplying first would leave rgb8 unchanged,
// so the result would stay straight.
PixelType applyLoadFlags(PixelType type, int flags) {
  if (!isValidLoadFlags(flags) || !isValidPixelType(type)) return P::unknown;
  if (flags & loadGrey) type = toGrey(type);
  if (flags & loadRGB) type = toRGB(type);
  if (flags & loadAddAlpha) type = addAlpha(type);
  if (flags & loadDropAlpha) type = dropAlpha(type);
  if (flags & load8Bit) type = withSample(type, 0);
  if (flags & load16Bit) type = withSample(type, 1);
  if (flags & loadFloat) type = withSample(type, 2);
  if (flags & loadPremultiplied) type = premultiply(type);
  if (flags & loadStraightAlpha) type = straighten(type);
  return type;
}

PixelStorage allocatePixelStorage(uint8_t* existing, PixelType type, int layers, int width, int height,
                                  uint16_t constraints, int extraBytes, bool zeroFill) {
  PixelStorage failed;
  failed.failed = true;
  if (layers > 0x3FFFFF || layers < 0 || width < 0 || height < 0 || extraBytes < 0) return failed;
  if (width > maxImageDimension || height > maxImageDimension) return failed;
  if (!isValidPixelType(type)) return failed;

  // For example, width 10, border 1, multiple 4, no minimum trailing, 4 bytes per pixel and
  // alignment 16: trailing is roundUp(11, 4) - 10 = 2, a row holds 13 pixels, and the pitch is
  // roundUp(52, 16) = 64. A layer then takes height + 2 rows.
  const int64_t border = (constraints & layoutBorderMask) >> 7;
  const int64_t multiplicity = int64_t(1) << (constraints & layoutMultiplicityMask);
  const int64_t minTrailing = (int64_t(1) << ((constraints & layoutTrailingMask) >> 2)) - 1;
  const int64_t alignment = int64_t(1) << ((constraints & layoutAlignmentMask) >> 4);
  const int64_t bpp = bytesPerPixel(type);

  // The right border lies inside the trailing pixels.
  int64_t trailing = roundUp(width + border, multiplicity) - width;
  if (trailing < minTrailing) trailing = minTrailing;
  const int64_t rowPixels = border + width + trailing;
  const int64_t pitch = roundUp(rowPixels * bpp, alignment);
  const int64_t layerBytes = (height + 2 * border) * pitch;
  // The alignment - 1 extra bytes leave room for rounding the first pixel up to the alignment
  // below, wherever the allocator places the block.
  const int64_t total = (alignment - 1) + extraBytes + int64_t(layers) * layerBytes;
  // All three limits are checked before any allocation, so a refused size leaves `existing` as it
  // was.
  if (total >= 0x800000001LL) return failed;
  if (pitch > 0x7FFFFFFF) return failed;
  if (layers >= 2 && layerBytes >= (int64_t(1) << 31)) return failed;

  // A failing realloc leaves `existing` allocated and unchanged; a zero total may give a null
  // block, which is not treated as a failure.
  void* block = existing != nullptr ? std::realloc(existing, size_t(total)) : allocateLarge(size_t(total));
  if (!block && total != 0) return failed;
  if (block && zeroFill) std::memset(block, 0, size_t(total));

  auto* base = static_cast<uint8_t*>(block);
  // Skips the caller's extra bytes, then `border` rows of the top border and `border` pixels of
  // the left one, to reach the first pixel of layer 0.
  uintptr_t first = uintptr_t(base) + uintptr_t(extraBytes) + uintptr_t(border * (bpp + pitch));
  first = (first + uintptr_t(alignment - 1)) & ~uintptr_t(alignment - 1);

  PixelStorage out;
  out.block = base;
  out.firstPixel = reinterpret_cast<uint8_t*>(first);
  out.pitch = int(pitch);
  // For bottom-up storage the first pixel moves to the last row and the pitch is negated, so
  // scanline(y) still counts from the top while rows lie backwards in memory.
  if ((constraints & layoutBottomUp) && pitch != 0) {
    if (height > 1) out.firstPixel += (height - 1) * pitch;
    out.pitch = -int(pitch);
  }
  out.layerStride = layers < 2 ? 0 : int(layerBytes);
  return out;
}

}  // namespace imbra
