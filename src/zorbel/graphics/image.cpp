#include "zorbel/graphics/image.h"

#include "imbra/image.h"
#include "zorbel/core/log.h"

namespace zorbel {

namespace {

// Straight alpha, 8-bit, RGB with alpha added, top-down and contiguous: always rgba8.
constexpr int colourFlags = 0x21A0C00;
// Straight alpha, 8-bit, grey with alpha dropped, top-down and contiguous: always grey8.
constexpr int alphaFlags = 0x2150C00;
// Alpha dropped only: a grey depth map keeps its sample type.
constexpr int depthFlags = 0x40000;
// Top-down, contiguous.
constexpr uint16_t depthConstraints = 0x0C00;

[[noreturn]] void fatalLoad(const char* what, const char* why) {
  debugLogf("fatal: embedded picture (%s): %s", what, why);
  fatalCheckFailed("an embedded picture loads", __FILE__, __LINE__);
}

void decodeOrDie(imbra::Image& image, std::span<const uint8_t> bytes, int flags, const char* what) {
  if (!image.loadFromMemory(bytes.data(), bytes.size(), flags)) fatalLoad(what, image.errorText);
}

// Moves the image library's storage into a new owned image, without copying.
template <class T>
Owned<OwnedImage<T>> adoptDecoded(imbra::Image& image) {
  const imbra::ReleasedStorage released = image.releaseStorage();
  auto owned = makeOwned<OwnedImage<T>>();
  owned->adopt(released.block, reinterpret_cast<T*>(released.firstScanline), released.width, released.height,
               released.pitchInBytes);
  return owned;
}

Owned<OwnedImage<RGBA>> loadColour(std::span<const uint8_t> data, const char* what) {
  imbra::Image image;
  decodeOrDie(image, data, colourFlags, what);
  if (image.pixelType != imbra::PixelType::rgba8) fatalLoad(what, "not decoded as 8-bit RGBA");
  return adoptDecoded<RGBA>(image);
}

}  // namespace

Owned<OwnedImage<RGBA>> loadImageSeparateAlpha(std::span<const uint8_t> colour, std::span<const uint8_t> alpha) {
  imbra::Image alphaImage;
  decodeOrDie(alphaImage, alpha, alphaFlags, "alpha");
  if (alphaImage.pixelType != imbra::PixelType::grey8) fatalLoad("alpha", "not decoded as 8-bit grey");
  Owned<OwnedImage<RGBA>> result = loadColour(colour, "colour");
  if (result->width != alphaImage.width || result->height != alphaImage.height)
    fatalLoad("colour and alpha", "sizes differ");
  for (int32_t y = 0; y < result->height; ++y) {
    RGBA* out = result->row(y);
    const uint8_t* in = alphaImage.scanline(y);
    for (int32_t x = 0; x < result->width; ++x) out[x].a = in[x];
  }
  return result;
}

Owned<OwnedImage<RGBA>> loadOwnedImageRGBA(std::span<const uint8_t> data) { return loadColour(data, "colour"); }

Owned<OwnedImage<RGBA>> loadImageWithFilledAlpha(std::span<const uint8_t> data, uint8_t alpha) {
  Owned<OwnedImage<RGBA>> result = loadColour(data, "colour");
  for (int32_t y = 0; y < result->height; ++y) {
    RGBA* out = result->row(y);
    for (int32_t x = 0; x < result->width; ++x) out[x].a = alpha;
  }
  return result;
}

Owned<OwnedImage<L16>> loadOwnedImageDepth(std::span<const uint8_t> data) {
  imbra::Image image;
  decodeOrDie(image, data, depthFlags, "depth");
  if (image.pixelType == imbra::PixelType::rgb8) {
    // A depth map stored as 8-bit colour: the mean of the three channels, widened to 16 bits.
    auto result = makeOwned<OwnedImage<L16>>();
    result->size(image.width, image.height);
    for (int32_t y = 0; y < image.height; ++y) {
      const uint8_t* in = image.scanline(y);
      L16* out = result->row(y);
      for (int32_t x = 0; x < image.width; ++x, in += 3)
        out[x].l = uint16_t(((uint32_t(in[0]) + in[1] + in[2]) * 257u) / 3u);
    }
    return result;
  }
  // A grey16 top-down picture (the program's 10-bit depth map) is not copied here.
  if (!image.convertTo(imbra::PixelType::grey16, depthConstraints)) fatalLoad("depth", image.errorText);
  return adoptDecoded<L16>(image);
}

}  // namespace zorbel
