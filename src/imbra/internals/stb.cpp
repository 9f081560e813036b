// The one translation unit that compiles stb_image (PNG and JPEG only) and stb_image_write;
// every stb symbol is static here.
#include "imbra/internals/stb.h"

#include <cstdlib>
#include <cstring>

#include "imbra/internals/types.h"

// stb_image copies zero bytes from or to a null pointer on empty PNG chunks (an empty IDAT
// before any data): harmless, but undefined for memcpy. Its copies go through this guard.
static inline void* imbraStbCopy(void* to, const void* from, size_t n) { return n ? std::memcpy(to, from, n) : to; }
#define memcpy(to, from, n) imbraStbCopy(to, from, n)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
// Its pictures and component planes are large: they ask for huge pages like the decoders'.
#define STBI_MALLOC(bytes) imbra::allocateLarge(bytes)
#define STBI_REALLOC(block, bytes) std::realloc(block, bytes)
#define STBI_FREE(block) std::free(block)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#pragma GCC diagnostic pop
#undef memcpy

namespace imbra::stbglue {

namespace {

struct StreamContext {
  const IOStream* io;
  void* handle;
};

int streamRead(void* user, char* data, int size) {
  auto* c = static_cast<StreamContext*>(user);
  return int(c->io->read(data, 1, size, c->handle));
}

void streamSkip(void* user, int n) {
  auto* c = static_cast<StreamContext*>(user);
  // Skipping past the end leaves the stream at its end, where reads give nothing.
  if (c->io->seek(c->handle, n, 1) != 0) c->io->seek(c->handle, 0, 2);
}

int streamEof(void* user) {
  auto* c = static_cast<StreamContext*>(user);
  return c->io->eof(c->handle);
}

const stbi_io_callbacks kCallbacks = {streamRead, streamSkip, streamEof};

uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void putBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// stb_image_write writes 8-bit PNGs only; 16-bit ones are assembled here around its deflate:
// rows with filter 0 and big-endian samples, then IHDR, IDAT and IEND.
uint8_t* encodePNG16(const uint8_t* firstPixel, int pitch, int width, int height, int channels, int* length) {
  const int64_t rowBytes = int64_t(width) * channels * 2;
  const int64_t rawSize = (rowBytes + 1) * height;
  if (rawSize > 0x7FFFFFFF) return nullptr;
  auto* raw = static_cast<uint8_t*>(std::malloc(size_t(rawSize) + 1));
  if (!raw) return nullptr;
  for (int y = 0; y < height; ++y) {
    uint8_t* dst = raw + y * (rowBytes + 1);
    const uint8_t* src = firstPixel + int64_t(y) * pitch;
    dst[0] = 0;
    for (int64_t i = 0; i < rowBytes / 2; ++i) {
      uint16_t v;
      std::memcpy(&v, src + 2 * i, 2);
      dst[1 + 2 * i] = uint8_t(v >> 8);
      dst[2 + 2 * i] = uint8_t(v);
    }
  }
  int zlen = 0;
  unsigned char* z = stbi_zlib_compress(raw, int(rawSize), &zlen, 8);
  std::free(raw);
  if (!z) return nullptr;
  static const uint8_t colourTypes[5] = {0, 0, 4, 2, 6};
  const size_t total = 8 + 25 + (12 + size_t(zlen)) + 12;
  auto* png = static_cast<uint8_t*>(std::malloc(total));
  if (!png) {
    STBIW_FREE(z);
    return nullptr;
  }
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t* p = png;
  std::memcpy(p, signature, 8);
  p += 8;
  auto chunk = [&p](const char* type, const uint8_t* data, uint32_t n) {
    putBE32(p, n);
    std::memcpy(p + 4, type, 4);
    if (n) std::memcpy(p + 8, data, n);
    putBE32(p + 8 + n, crc32(p + 4, n + 4));
    p += 12 + n;
  };
  uint8_t ihdr[13];
  putBE32(ihdr, uint32_t(width));
  putBE32(ihdr + 4, uint32_t(height));
  ihdr[8] = 16;
  ihdr[9] = colourTypes[channels];
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  chunk("IHDR", ihdr, 13);
  chunk("IDAT", z, uint32_t(zlen));
  chunk("IEND", nullptr, 0);
  STBIW_FREE(z);
  *length = int(total);
  return png;
}

}  // namespace

bool pngIs16(const IOStream* io, void* handle) {
  StreamContext c{io, handle};
  stbi__context s;
  stbi__start_callbacks(&s, const_cast<stbi_io_callbacks*>(&kCallbacks), &c);
  return stbi__png_is16(&s) != 0;
}

uint8_t* decode(const IOStream* io, void* handle, int requestedChannels, bool sixteen, int* width, int* height,
                int* fileChannels) {
  StreamContext c{io, handle};
  stbi__context s;
  stbi__start_callbacks(&s, const_cast<stbi_io_callbacks*>(&kCallbacks), &c);
  if (sixteen)
    return reinterpret_cast<uint8_t*>(
        stbi__load_and_postprocess_16bit(&s, width, height, fileChannels, requestedChannels));
  return stbi__load_and_postprocess_8bit(&s, width, height, fileChannels, requestedChannels);
}

uint8_t* encodePNG(const uint8_t* firstPixel, int pitch, int width, int height, int channels, bool sixteen,
                   int* length) {
  *length = 0;
  if (channels < 1 || channels > 4 || width <= 0 || height <= 0) return nullptr;
  if (sixteen) return encodePNG16(firstPixel, pitch, width, height, channels, length);
  return stbi_write_png_to_mem(firstPixel, pitch, width, height, channels, length);
}

}  // namespace imbra::stbglue
