// imbra.plugins.jpeg: JPEG loading (baseline, extended sequential and progressive, through
// stb_image) with the resolution of the JFIF APP0 or EXIF APP1 segment.
#include <cstdlib>
#include <cstring>

#include "imbra/internals/stb.h"
#include "imbra/internals/types.h"
#include "imbra/plugin.h"

namespace imbra {

namespace {

constexpr double kCentimetresPerInchScaled = 100.0 / 39.37008;  // dots/cm -> dots/inch

struct Density {
  bool found = false;
  double x = 0, y = 0;
  int unit = 0;  // 0 none, 1 dots per inch, 2 dots per centimetre
};

uint32_t exifRead(const uint8_t* p, int bytes, bool bigEndian) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(p[bigEndian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
  return v;
}

// IFD0 of the TIFF structure after "Exif\0\0": XResolution, YResolution (rationals) and
// ResolutionUnit (1 none, 2 inch (the default), 3 centimetre). Every offset is checked.
Density parseExif(const uint8_t* p, size_t n) {
  Density d;
  if (n < 8) return d;
  bool be;
  if (p[0] == 'I' && p[1] == 'I')
    be = false;
  else if (p[0] == 'M' && p[1] == 'M')
    be = true;
  else
    return d;
  const uint32_t ifd = exifRead(p + 4, 4, be);
  if (ifd > n || n - ifd < 2) return d;
  const uint32_t count = exifRead(p + ifd, 2, be);
  double xr = 0, yr = 0;
  int unit = 2;
  bool haveX = false, haveY = false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = size_t(ifd) + 2 + size_t(i) * 12;
    if (e + 12 > n) break;
    const uint32_t tag = exifRead(p + e, 2, be);
    const uint32_t type = exifRead(p + e + 2, 2, be);
    if ((tag == 0x011A || tag == 0x011B) && type == 5) {
      const uint32_t off = exifRead(p + e + 8, 4, be);
      if (off > n || n - off < 8) continue;
      const uint32_t num = exifRead(p + off, 4, be), den = exifRead(p + off + 4, 4, be);
      if (den == 0) continue;
      (tag == 0x011A ? xr : yr) = double(num) / double(den);
      (tag == 0x011A ? haveX : haveY) = true;
    } else if (tag == 0x0128 && type == 3) {
      unit = int(exifRead(p + e + 8, 2, be));
    }
  }
  if (!haveX || !haveY) return d;
  d.found = true;
  d.x = xr;
  d.y = yr;
  d.unit = unit == 2 ? 1 : unit == 3 ? 2 : 0;
  return d;
}

// Walks the marker segments up to the first frame or scan header.
void readDensity(const IOStream* io, void* handle, float* aspectRatio, float* dotsPerInchY) {
  *aspectRatio = -1.0f;
  *dotsPerInchY = -1.0f;
  if (io->seek(handle, 2, 0) != 0) return;
  Density jfif, exif;
  uint8_t* segment = nullptr;
  for (int guard = 0; guard < 256; ++guard) {
    uint8_t m[2];
    if (io->read(m, 1, 2, handle) != 2 || m[0] != 0xFF) break;
    const uint8_t marker = m[1];
    if (marker == 0xFF) {  // fill byte
      if (io->seek(handle, -1, 1) != 0) break;
      continue;
    }
    if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) || marker == 0xDA ||
        marker == 0xD9)
      break;
    uint8_t l[2];
    if (io->read(l, 1, 2, handle) != 2) break;
    const int length = (l[0] << 8 | l[1]) - 2;
    if (length < 0) break;
    if (marker == 0xE0 || marker == 0xE1) {
      void* grown = std::realloc(segment, size_t(length) + 1);
      if (!grown) break;
      segment = static_cast<uint8_t*>(grown);
      if (io->read(segment, 1, length, handle) != length) break;
      if (marker == 0xE0 && length >= 14 && std::memcmp(segment, "JFIF\0", 5) == 0 && !jfif.found) {
        jfif.found = true;
        jfif.unit = segment[7];
        jfif.x = segment[8] << 8 | segment[9];
        jfif.y = segment[10] << 8 | segment[11];
      } else if (marker == 0xE1 && length >= 6 && std::memcmp(segment, "Exif\0\0", 6) == 0 && !exif.found) {
        exif = parseExif(segment + 6, size_t(length) - 6);
      }
    } else if (io->seek(handle, length, 1) != 0) {
      break;
    }
  }
  std::free(segment);
  const Density& d = jfif.found ? jfif : exif;
  if (!d.found || d.x <= 0 || d.y <= 0) return;
  *aspectRatio = float(d.x / d.y);
  if (d.unit == 1)
    *dotsPerInchY = float(d.y);
  else if (d.unit == 2)
    *dotsPerInchY = float(d.y * kCentimetresPerInchScaled);
}

// The packaged stb_image builds each Huffman table without checking that its 16 code counts
// add up to at most 256 symbols, and then writes past the table. Every DHT segment of the
// stream (they may also come between the scans of a progressive picture) is checked first.
bool huffmanTablesAreSound(const uint8_t* d, int64_t n) {
  int64_t i = 2;
  while (i < n) {
    if (d[i] != 0xFF) return false;
    while (i < n && d[i] == 0xFF) ++i;  // fill bytes
    if (i >= n) return false;
    const uint8_t marker = d[i++];
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (n - i < 2) return false;
    const int64_t length = int64_t(d[i]) << 8 | d[i + 1];
    if (length < 2 || length > n - i) return false;
    if (marker == 0xC4) {
      int64_t at = i + 2;
      const int64_t end = i + length;
      while (at < end) {
        if (end - at < 17) return false;
        int symbols = 0;
        for (int k = 1; k <= 16; ++k) symbols += d[at + k];
        if (symbols > 256 || end - at - 17 < symbols) return false;
        at += 17 + symbols;
      }
    }
    i += length;
    if (marker == 0xDA) {
      // Entropy-coded data runs to the next marker other than a stuffed zero or a restart.
      while (i + 1 < n && !(d[i] == 0xFF && d[i + 1] != 0 && !(d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7))) ++i;
      if (i + 1 >= n) return true;  // a stream that stops inside a scan ends here
    }
  }
  return true;
}

}  // namespace

void loadJPEG(Image& image, const IOStream* io, void* handle, int, int flags, void*) {
  if (!isValidLoadFlags(flags)) {
    image.setError("Invalid image decoding flags");
    return;
  }
  int requested = -1;
  if (flags & loadGrey) {
    if ((flags & loadDropAlpha) && !(flags & loadAddAlpha)) requested = 1;
  } else if (flags & loadRGB) {
    if (flags & loadAddAlpha)
      requested = 4;
    else if (flags & loadDropAlpha)
      requested = 3;
  }
  int64_t size = 0;
  uint8_t* bytes = readWholeStream(image, io, handle, &size, flags);
  if (!bytes) return;
  const bool sound = huffmanTablesAreSound(bytes, size);
  std::free(bytes);
  if (!sound) {
    image.setError("Image decoding failed");
    return;
  }
  if (io->seek(handle, 0, 0) != 0) {
    image.setError("I/O failure while decoding image");
    return;
  }
  int width = 0, height = 0, fileChannels = 0;
  uint8_t* pixels = stbglue::decode(io, handle, requested > 0 ? requested : 0, false, &width, &height, &fileChannels);
  if (!pixels) {
    image.setError("Image decoding failed");
    return;
  }
  if (fileChannels != 1 && fileChannels != 3 && fileChannels != 4) {
    std::free(pixels);
    image.setError("Invalid number of component for image");
    return;
  }
  const int channels = requested > 0 ? requested : fileChannels;
  const PixelType type = channels == 1 ? PixelType::grey8 : channels == 3 ? PixelType::rgb8 : PixelType::rgba8;
  float aspectRatio, dotsPerInchY;
  readDensity(io, handle, &aspectRatio, &dotsPerInchY);
  finishLoad(image, pixels, width, height, type, int64_t(width) * channels, aspectRatio, dotsPerInchY, flags);
}

}  // namespace imbra
