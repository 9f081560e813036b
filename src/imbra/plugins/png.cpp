// imbra.plugins.png: PNG loading (stb_image) with the pHYs resolution, and PNG saving.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "imbra/codecs/reader.h"
#include "imbra/internals/stb.h"
#include "imbra/internals/types.h"
#include "imbra/plugin.h"

namespace imbra {

namespace {

// Walks the chunks before the image data for pHYs: densities x and y per unit, unit 1 = metre.
void readPhys(const IOStream* io, void* handle, float* aspectRatio, float* dotsPerInchY) {
  // NaN on return means no pHYs chunk came before IDAT or IEND, or the walk stopped on an I/O
  // problem. The value -1 is kept for a pHYs chunk that gives no usable density.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  *aspectRatio = nan;
  *dotsPerInchY = nan;
  // Skips the 8-byte PNG signature. Each chunk header is a 4-byte big-endian length followed by a
  // 4-byte type.
  if (io->seek(handle, 8, 0) != 0) return;
  for (;;) {
    uint8_t head[8];
    if (io->read(head, 1, 8, handle) != 8) return;
    const uint32_t length = readBE32(head);
    if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) return;
    if (std::memcmp(head + 4, "pHYs", 4) == 0) {
      uint8_t phys[9];
      // Only the 9 payload bytes are read. The walk returns right after, so the rest of the chunk
      // and its CRC are never skipped.
      if (length < 9 || io->read(phys, 1, 9, handle) != 9) return;
      const uint32_t x = readBE32(phys), y = readBE32(phys + 4);
      if (x == 0 || y == 0) {
        *aspectRatio = -1.0f;
        *dotsPerInchY = -1.0f;
        return;
      }
      *aspectRatio = float(double(x) / double(y));
      *dotsPerInchY = phys[8] == 1 ? float(double(y) / 39.37008) : -1.0f;
      return;
    }
    // Data and CRC of any other chunk.
    if (io->seek(handle, int64_t(length) + 4, 1) != 0) return;
  }
}

}  // namespace

void loadPNG(Image& image, const IOStream* io, void* handle, int, int flags, void*) {
  // The 16-bit probe runs before anything else. The rewind below puts the stream back at 0 before
  // decoding.
  const bool fileIs16 = stbglue::pngIs16(io, handle);
  if (!isValidLoadFlags(flags)) {
    image.setError("Invalid image decoding flags");
    return;
  }
  // A value of 0 keeps the file's channel count. loadGrey is tested first, so it wins when loadRGB
  // is also set. For example, loadRGB with loadAddAlpha requests 4 channels.
  int requested = 0;
  if (flags & loadGrey) {
    if (flags & loadAddAlpha)
      requested = 2;
    else if (flags & loadDropAlpha)
      requested = 1;
  } else if (flags & loadRGB) {
    if (flags & loadAddAlpha)
      requested = 4;
    else if (flags & loadDropAlpha)
      requested = 3;
  }
  if (io->seek(handle, 0, 0) != 0) {
    image.setError("I/O failure while decoding image");
    return;
  }
  // Samples are 16-bit when load16Bit forces it, or when the file is 16-bit and load8Bit is
  // absent.
  const bool sixteen = (flags & load16Bit) || (fileIs16 && !(flags & load8Bit));
  int width = 0, height = 0, fileChannels = 0;
  uint8_t* pixels = stbglue::decode(io, handle, requested, sixteen, &width, &height, &fileChannels);
  if (!pixels) {
    image.setError("Image decoding failed");
    return;
  }
  const int channels = requested ? requested : fileChannels;
  if (channels < 1 || channels > 4) {
    std::free(pixels);
    image.setError("Image decoding failed");
    return;
  }
  // The channel count minus one indexes these tables, so 2 channels gives greyAlpha8 or
  // greyAlpha16.
  static const PixelType types8[4] = {PixelType::grey8, PixelType::greyAlpha8, PixelType::rgb8, PixelType::rgba8};
  static const PixelType types16[4] = {PixelType::grey16, PixelType::greyAlpha16, PixelType::rgb16, PixelType::rgba16};
  const PixelType type = sixteen ? types16[channels - 1] : types8[channels - 1];
  float aspectRatio, dotsPerInchY;
  readPhys(io, handle, &aspectRatio, &dotsPerInchY);
  // The pitch is width × channels × bytes per sample, so width 100 in rgba16 gives 800.
  finishLoad(image, pixels, width, height, type, int64_t(width) * channels * (sixteen ? 2 : 1), aspectRatio,
             dotsPerInchY, flags);
}

bool savePNG(const Image& image, const IOStream* io, void* handle, int page, int, void*) {
  // Only page 0 of an image that has pixels is written.
  if (page != 0 || !image.firstScanline) return false;
  const PixelType t = image.pixelType;
  const bool accepted = t == PixelType::grey8 || t == PixelType::grey16 || t == PixelType::greyAlpha8 ||
                        t == PixelType::greyAlpha16 || t == PixelType::rgb8 || t == PixelType::rgb16 ||
                        t == PixelType::rgba8 || t == PixelType::rgba16;
  // Float and premultiplied types are refused before anything is written.
  if (!accepted) return false;
  int length = 0;
  uint8_t* block = stbglue::encodePNG(image.firstScanline, image.pitchInBytes, image.width, image.height,
                                      channelCount(t), sampleType(t) == SampleType::u16, &length);
  if (!block) return false;
  // Success needs the whole encoded block written. The block is freed either way.
  const bool written = io->write(block, 1, length, handle) == length;
  std::free(block);
  return written;
}

}  // namespace imbra
