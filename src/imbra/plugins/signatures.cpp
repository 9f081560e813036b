// Signature tests of every registered format. Each one leaves the stream where it found it.
#include <cstring>

#include "imbra/plugin.h"

namespace imbra {

bool matchSignature(const IOStream* io, void* handle, const void* signature, int length) {
  const int64_t position = io->tell(handle);
  if (position < 0) return false;  // a position that cannot be told cannot be restored
  uint8_t buffer[16];
  const int64_t got = io->read(buffer, 1, length, handle);
  const bool restored = io->seek(handle, position, 0) == 0;
  return restored && got == length && std::memcmp(buffer, signature, size_t(length)) == 0;
}

bool detectJPEG(const IOStream* io, void* handle) {
  static const uint8_t s[] = {0xFF, 0xD8};
  return matchSignature(io, handle, s, 2);
}

bool detectPNG(const IOStream* io, void* handle) {
  static const uint8_t s[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  return matchSignature(io, handle, s, 8);
}

bool detectQOI(const IOStream* io, void* handle) { return matchSignature(io, handle, "qoif", 4); }

bool detectQOIX(const IOStream* io, void* handle) { return matchSignature(io, handle, "qoix", 4); }

bool detectDDS(const IOStream* io, void* handle) { return matchSignature(io, handle, "DDS ", 4); }

// TGA has no signature; it is never recognised from its bytes.
bool detectTGA(const IOStream*, void*) { return false; }

bool detectGIF(const IOStream* io, void* handle) {
  return matchSignature(io, handle, "GIF87a", 6) || matchSignature(io, handle, "GIF89a", 6);
}

// "BM", then the size of the info header at offset 14, which names the BMP variant.
bool detectBMP(const IOStream* io, void* handle) {
  const int64_t position = io->tell(handle);
  if (position < 0) return false;
  uint8_t magic[2];
  uint8_t size[4];
  bool ok = io->read(magic, 1, 2, handle) == 2 && magic[0] == 'B' && magic[1] == 'M' && io->seek(handle, 12, 1) == 0 &&
            io->read(size, 1, 4, handle) == 4;
  if (ok) {
    const uint32_t headerSize =
        uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 | uint32_t(size[3]) << 24;
    ok = headerSize == 12 || headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
         headerSize == 124;
  }
  // Restored on every road, also when a read ran short.
  const bool restored = io->seek(handle, position, 0) == 0;
  return ok && restored;
}

// The bare JPEG XL codestream; the boxed container is not recognised.
bool detectJXL(const IOStream* io, void* handle) {
  static const uint8_t s[] = {0xFF, 0x0A};
  return matchSignature(io, handle, s, 2);
}

}  // namespace imbra
