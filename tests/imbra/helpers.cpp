/*
 * Builds every test fixture in memory at run time: seeded random sample arrays, PNGs
 * (stb_image_write for 8-bit, hand-built chunks for 16-bit), JPEGs from stb_image_write or
 * libjpeg, JFIF and EXIF header rewrites, a plain QOI encoder and the QOIX header. Hand-built PNG
 * chunks all go through appendChunk, which uses putBE32 and crc32. The JPEG rewriters first strip
 * a leading APP0 with withoutAPP0, then write their own SOI and segment and skip the SOI of what
 * remains.
 */
#include "helpers.h"

#include <cstdio>
#include <cstring>

#if IMBRA_TESTS_HAVE_LIBJPEG
#include <jpeglib.h>
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace imbratest {

namespace {

// Most significant byte first, as PNG and QOI headers need: 0x01020304 appends 01 02 03 04.
void putBE32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// Bitwise CRC-32 in the form PNG chunks carry: starts from all ones and is inverted at the end.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t crc = ~0u;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // Branch-free step: 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so
    // the polynomial is XORed in only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Writes length, type, data and CRC; the length counts the data alone, while the CRC covers type
// and data, which is why start is taken after the length word.
void appendChunk(Bytes& out, const char* type, const Bytes& data) {
  putBE32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putBE32(out, crc32(out.data() + start, out.size() - start));
}

// Puts a pHYs chunk right after IHDR (signature 8 bytes + IHDR 25 bytes).
Bytes insertPhys(const Bytes& png, const Phys& phys) {
  // Needs at least 33 bytes with IHDR as the first chunk, which the stb_image_write output has.
  Bytes out(png.begin(), png.begin() + 33);
  Bytes data;
  putBE32(data, phys.x);
  putBE32(data, phys.y);
  data.push_back(phys.unit);
  appendChunk(out, "pHYs", data);
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// Sink for stbi_write_jpg_to_func: context is the output vector, and each block the writer hands
// over is appended in order.
void appendToVector(void* context, void* data, int size) {
  auto* v = static_cast<Bytes*>(context);
  auto* p = static_cast<uint8_t*>(data);
  v->insert(v->end(), p, p + size);
}

}  // namespace

// Deterministic for a given seed. left is the same channel of the previous pixel; the first pixel
// has none and uses 0 instead.
Bytes randomPixels8(int width, int height, int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes p(size_t(width) * height * channels);
  for (size_t i = 0; i < p.size(); ++i) {
    const uint32_t r = rng();
    const size_t left = i >= size_t(channels) ? i - channels : i;
    // r % 4 picks noise, an exact copy, a change of -4..+4 or of -20..+20; the uint8_t cast wraps,
    // e.g. left 250 plus 8 gives 2.
    switch (r % 4) {
      case 0:
        p[i] = uint8_t(r >> 8);
        break;
      case 1:
        p[i] = i >= size_t(channels) ? p[left] : 0;
        break;
      case 2:
        p[i] = uint8_t((i >= size_t(channels) ? p[left] : 0) + int((r >> 8) % 9) - 4);
        break;
      default:
        p[i] = uint8_t((i >= size_t(channels) ? p[left] : 0) + int((r >> 8) % 41) - 20);
        break;
    }
  }
  // Whole repeated pixels for the runs.
  for (size_t px = 1; px < size_t(width) * height; ++px)
    if (rng() % 5 == 0) std::memcpy(&p[px * channels], &p[(px - 1) * channels], size_t(channels));
  // The second pass repeats a whole pixel with chance 1 in 5, which plain per-sample copies rarely
  // produce.
  return p;
}

// Like randomPixels8 but with five choices and 10-bit samples; & 1023 wraps, e.g. left 1020 plus
// 10 gives 6.
std::vector<uint16_t> randomPixels10(int width, int height, int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> p(size_t(width) * height * channels);
  for (size_t i = 0; i < p.size(); ++i) {
    const uint32_t r = rng();
    const int left = i >= size_t(channels) ? p[i - channels] : 0;
    switch (r % 5) {
      case 0:
        p[i] = uint16_t((r >> 8) & 1023);
        break;
      case 1:
        p[i] = uint16_t(left);
        break;
      case 2:
        p[i] = uint16_t((left + int((r >> 8) % 9) - 4) & 1023);
        break;
      case 3:
        p[i] = uint16_t((left + int((r >> 8) % 129) - 64) & 1023);
        break;
      default:
        p[i] = uint16_t((left + int((r >> 8) % 513) - 256) & 1023);
        break;
    }
  }
  // memcpy counts bytes, hence channels * 2 for uint16_t samples.
  for (size_t px = 1; px < size_t(width) * height; ++px)
    if (rng() % 5 == 0) std::memcpy(&p[px * channels], &p[(px - 1) * channels], size_t(channels) * 2);
  return p;
}

Bytes makePNG8(const Bytes& pixels, int width, int height, int channels, const Phys* phys) {
  int length = 0;
  // Rows are tightly packed, so the stride is width * channels; the returned buffer belongs to stb
  // and is released with STBIW_FREE.
  unsigned char* png = stbi_write_png_to_mem(pixels.data(), width * channels, width, height, channels, &length);
  Bytes out(png, png + length);
  STBIW_FREE(png);
  return phys ? insertPhys(out, *phys) : out;
}

Bytes makePNG16(const std::vector<uint16_t>& pixels, int width, int height, int channels, const Phys* phys) {
  // Indexed by channel count: 1 grey, 2 grey with alpha, 3 RGB, 4 RGBA as PNG colour types; index
  // 0 is unused, so channels must be 1 to 4.
  static const uint8_t colourTypes[5] = {0, 0, 4, 2, 6};
  Bytes raw;
  for (int y = 0; y < height; ++y) {
    // Each scanline starts with filter type 0, so the data are the raw samples.
    raw.push_back(0);
    for (int i = 0; i < width * channels; ++i) {
      const uint16_t v = pixels[size_t(y) * width * channels + i];
      // PNG stores 16-bit samples big-endian.
      raw.push_back(uint8_t(v >> 8));
      raw.push_back(uint8_t(v));
    }
  }
  int zlen = 0;
  unsigned char* z = stbi_zlib_compress(raw.data(), int(raw.size()), &zlen, 8);
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  putBE32(ihdr, uint32_t(width));
  putBE32(ihdr, uint32_t(height));
  // Bit depth 16, then compression, filter and interlace methods all 0.
  ihdr.insert(ihdr.end(), {16, colourTypes[channels], 0, 0, 0});
  appendChunk(out, "IHDR", ihdr);
  // The pHYs chunk has to come before IDAT, so it is written between IHDR and IDAT.
  if (phys) {
    Bytes data;
    putBE32(data, phys->x);
    putBE32(data, phys->y);
    data.push_back(phys->unit);
    appendChunk(out, "pHYs", data);
  }
  appendChunk(out, "IDAT", Bytes(z, z + zlen));
  appendChunk(out, "IEND", {});
  STBIW_FREE(z);
  return out;
}

Bytes makeBaselineJPEG(const Bytes& pixels, int width, int height, int channels, int quality) {
  Bytes out;
  stbi_write_jpg_to_func(appendToVector, &out, width, height, channels, pixels.data(), quality);
  return out;
}

bool haveLibjpeg() {
#if IMBRA_TESTS_HAVE_LIBJPEG
  return true;
#else
  return false;
#endif
}

// Reads rows from the caller's buffer with a stride of width * channels; jpeg_mem_dest allocates
// mem, which is copied into out and then freed with std::free.
Bytes makeLibjpegJPEG(const Bytes& rgb, int width, int height, bool progressive, int quality, int channels) {
#if IMBRA_TESTS_HAVE_LIBJPEG
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = channels;
  c.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  // Not limited to baseline: at low quality the quantisation steps exceed 255, which needs
  // 16-bit tables and so an extended-sequential (SOF1) frame.
  jpeg_set_quality(&c, quality, FALSE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * width * channels]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
#else
  (void)rgb, (void)width, (void)height, (void)progressive, (void)quality, (void)channels;
  return {};
#endif
}

// Scans every byte, so the first FF xx pair anywhere is found, including one inside a segment's
// payload.
int64_t findMarker(const Bytes& jpeg, uint8_t marker) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return int64_t(i);
  return -1;
}

Bytes withoutAPP0(const Bytes& jpeg) {
  // Only an APP0 right after SOI is removed; anything else comes back unchanged.
  if (jpeg.size() < 6 || jpeg[2] != 0xFF || jpeg[3] != 0xE0) return jpeg;
  // The length field counts itself but not the marker, so the segment ends at 4 + length: with
  // length 16, bytes 2..19 go and the copy resumes at 20.
  const size_t length = size_t(jpeg[4]) << 8 | jpeg[5];
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), jpeg.begin() + 4 + long(length), jpeg.end());
  return out;
}

Bytes withJFIF(const Bytes& jpeg, uint8_t unit, uint16_t x, uint16_t y) {
  Bytes rest = withoutAPP0(jpeg);
  // SOI, APP0 marker, length 16, "JFIF\0", version 1.1, the unit, X and Y density big-endian, and
  // a 0×0 thumbnail.
  Bytes out = {0xFF,
               0xD8,
               0xFF,
               0xE0,
               0,
               16,
               'J',
               'F',
               'I',
               'F',
               0,
               1,
               1,
               unit,
               uint8_t(x >> 8),
               uint8_t(x),
               uint8_t(y >> 8),
               uint8_t(y),
               0,
               0};
  out.reserve(out.size() + rest.size());
  // Skips the two SOI bytes of rest, since out already begins with SOI.
  out.insert(out.end(), rest.begin() + 2, rest.end());
  return out;
}

Bytes withEXIF(const Bytes& jpeg, uint32_t x, uint32_t y, uint16_t unit, bool be) {
  Bytes tiff;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) tiff.push_back(uint8_t(v >> (8 * (be ? bytes - 1 - i : i))));
  };
  tiff.insert(tiff.end(), be ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
  put(42, 2);
  put(8, 4);  // IFD0 right after the header
  put(3, 2);  // three entries
  // Offset of the two rationals: 8-byte TIFF header, 2-byte count, three 12-byte entries and the
  // 4-byte next-IFD link give 50, so X is at 50 and Y at 58.
  const uint32_t data = 8 + 2 + 3 * 12 + 4;
  put(0x011A, 2), put(5, 2), put(1, 4), put(data, 4);
  put(0x011B, 2), put(5, 2), put(1, 4), put(data + 8, 4);
  // A SHORT value sits in the first two bytes of the 4-byte value field, padded with two zero
  // bytes.
  put(0x0128, 2), put(3, 2), put(1, 4), put(unit, 2), put(0, 2);
  put(0, 4);  // no next IFD
  put(x, 4), put(1, 4), put(y, 4), put(1, 4);
  Bytes segment = {'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  Bytes rest = withoutAPP0(jpeg);
  // The APP1 length counts the segment body plus its own two bytes.
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t((segment.size() + 2) >> 8), uint8_t(segment.size() + 2)};
  out.reserve(out.size() + segment.size() + rest.size());
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), rest.begin() + 2, rest.end());
  return out;
}

// channels must be 3 or 4: three samples are read per pixel regardless. Encoding starts from the
// previous pixel {0,0,0,255} and an all-zero index. For one RGB pixel {1,2,3}: hash 23 misses, dr
// 1 but dg 2 is out of the small range, so the luma form gives A2 79.
Bytes encodeQOI(const Bytes& pixels, int width, int height, int channels) {
  Bytes out = {'q', 'o', 'i', 'f'};
  putBE32(out, uint32_t(width));
  putBE32(out, uint32_t(height));
  out.push_back(uint8_t(channels));
  out.push_back(0);
  uint8_t index[64][4] = {};
  uint8_t px[4] = {0, 0, 0, 255};
  int run = 0;
  const size_t n = size_t(width) * height;
  for (size_t i = 0; i < n; ++i) {
    uint8_t p[4] = {pixels[i * channels], pixels[i * channels + 1], pixels[i * channels + 2],
                    uint8_t(channels == 4 ? pixels[i * channels + 3] : 255)};
    if (std::memcmp(p, px, 4) == 0) {
      // Runs stop at 62 because 0xC0 | 62 and 0xC0 | 63 would be 0xFE and 0xFF, the tags of the
      // full-pixel forms; a run still open at the last pixel is flushed there.
      if (++run == 62 || i + 1 == n) {
        out.push_back(uint8_t(0xC0 | (run - 1)));
        run = 0;
      }
      continue;
    }
    if (run) {
      out.push_back(uint8_t(0xC0 | (run - 1)));
      run = 0;
    }
    const int h = (p[0] * 3 + p[1] * 5 + p[2] * 7 + p[3] * 11) & 63;
    if (std::memcmp(index[h], p, 4) == 0) {
      out.push_back(uint8_t(h));
    } else {
      std::memcpy(index[h], p, 4);
      if (p[3] == px[3]) {
        // Differences wrap through int8_t, so 255 to 1 counts as +2.
        const int dr = int8_t(p[0] - px[0]), dg = int8_t(p[1] - px[1]), db = int8_t(p[2] - px[2]);
        const int dgr = dr - dg, dgb = db - dg;
        if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
          out.push_back(uint8_t(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2)));
        } else if (dgr >= -8 && dgr <= 7 && dg >= -32 && dg <= 31 && dgb >= -8 && dgb <= 7) {
          out.push_back(uint8_t(0x80 | (dg + 32)));
          out.push_back(uint8_t((dgr + 8) << 4 | (dgb + 8)));
        } else {
          out.insert(out.end(), {0xFE, p[0], p[1], p[2]});
        }
      } else {
        out.insert(out.end(), {0xFF, p[0], p[1], p[2], p[3]});
      }
    }
    std::memcpy(px, p, 4);
  }
  // Stream end: seven zero bytes then 1.
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

// 4 magic bytes, 8 of dimensions, 5 single-byte fields and two 4-byte floats make 25 bytes.
Bytes qoixHeader(uint32_t width, uint32_t height, int channels, int bitDepth, int colorMode, int compression,
                 int version) {
  Bytes out = {'q', 'o', 'i', 'x'};
  putBE32(out, width);
  putBE32(out, height);
  out.insert(out.end(),
             {uint8_t(version), uint8_t(channels), uint8_t(bitDepth), uint8_t(colorMode), uint8_t(compression)});
  putBE32(out, 0xBF800000u);  // -1.0f
  putBE32(out, 0xBF800000u);
  return out;
}

bool load(imbra::Image& image, const Bytes& bytes, int flags) {
  // For an empty vector data() may be null, with size 0.
  return image.loadFromMemory(bytes.data(), bytes.size(), flags);
}

}  // namespace imbratest
