#include "imbra/codecs/qoi2avg.h"

#include <cstdlib>
#include <cstring>

#include "imbra/codecs/lz4.h"
#include "imbra/codecs/reader.h"
#include "imbra/internals/types.h"

namespace imbra {

namespace {

float readBEFloat(const uint8_t* p) {
  const uint32_t u = readBE32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Median edge detector of left a, above b and above-left c: max(a, b) when c <= min(a, b),
// min(a, b) when c >= max(a, b), else a + b - c. That is a + b - c clamped to
// [min(a, b), max(a, b)], which compiles without branches.
inline int med(int a, int b, int c) {
  const int lo = a < b ? a : b;
  const int hi = a < b ? b : a;
  const int p = a + b - c;
  return p < lo ? lo : (p > hi ? hi : p);
}

PixelType decodedType(int channels, int bitDepth, int colorMode) {
  const bool premul = colorMode == 2;
  const bool deep = bitDepth == 10;
  switch (channels) {
    case 1:
      return deep ? PixelType::grey16 : PixelType::grey8;
    case 2:
      if (deep) return premul ? PixelType::greyPremul16 : PixelType::greyAlpha16;
      return premul ? PixelType::greyPremul8 : PixelType::greyAlpha8;
    case 3:
      return deep ? PixelType::rgb16 : PixelType::rgb8;
    default:
      if (deep) return premul ? PixelType::rgbaPremul16 : PixelType::rgba16;
      return premul ? PixelType::rgbaPremul8 : PixelType::rgba8;
  }
}

}  // namespace

bool qoixReadHeader(const uint8_t* data, int64_t size, qoi_desc* desc, int64_t minimumSize) {
  if (!data || !desc || size < minimumSize || size < qoixHeaderSize) return false;
  desc->width = readBE32(data + 4);
  desc->height = readBE32(data + 8);
  desc->channels = data[13];
  desc->bitDepth = data[14];
  desc->colorMode = data[15];
  desc->compression = data[16];
  desc->aspectRatio = readBEFloat(data + 17);
  desc->resolutionY = readBEFloat(data + 21);
  desc->pitch = 0;
  if (std::memcmp(data, "qoix", 4) != 0) return false;
  if (desc->width == 0 || desc->height == 0) return false;
  if (desc->width > maxImageDimension || desc->height > maxImageDimension) return false;
  if (desc->height >= 400000000u / desc->width) return false;
  if (data[12] >= 2) return false;  // version
  return desc->compression == 0;
}

uint8_t* qoix_decode(const uint8_t* data, int64_t size, qoi_desc* desc, int channels) {
  if (!qoixReadHeader(data, size, desc, 29)) return nullptr;
  if ((desc->channels != 3 && desc->channels != 4) || desc->bitDepth != 8 || desc->colorMode > 2) return nullptr;
  if (channels != 0 && channels != 3 && channels != 4) return nullptr;
  const int c = channels ? channels : desc->channels;
  const int64_t w = desc->width, h = desc->height;
  const int64_t pitch = w * c;
  desc->pitch = int32_t(pitch);

  // The picture, then two line buffers of RGBA pixels (current and previous row).
  auto* out = static_cast<uint8_t*>(allocateZeroedLarge(size_t(h * pitch + 2 * w * 4)));
  if (!out) return nullptr;
  uint8_t* lines[2] = {out + h * pitch, out + h * pitch + w * 4};

  uint8_t px[4] = {0, 0, 0, 255};
  uint8_t index[64][4] = {};
  unsigned indexCounter = 0;
  int64_t run = 0;
  int64_t pos = qoixHeaderSize;
  // The last four bytes are padding and never start an operation.
  const int64_t limit = size - 4;

  for (int64_t y = 0; y < h; ++y) {
    uint8_t* cur = lines[y & 1];
    const uint8_t* prev = lines[(y + 1) & 1];
    int64_t x = 0;
    for (; x < w; ++x) {
      if (run > 0) {
        --run;
        std::memcpy(cur + 4 * x, px, 4);
        continue;
      }
      int pr, pg, pb;
      if (y == 0) {
        pr = px[0], pg = px[1], pb = px[2];
      } else if (x == 0) {
        pr = prev[0], pg = prev[1], pb = prev[2];
      } else {
        const uint8_t* a = cur + 4 * (x - 1);
        const uint8_t* b = prev + 4 * x;
        const uint8_t* cc = prev + 4 * (x - 1);
        pr = med(a[0], b[0], cc[0]);
        pg = med(a[1], b[1], cc[1]);
        pb = med(a[2], b[2], cc[2]);
      }
      bool rowEnded = false;
      for (;;) {
        // Every operation start, also after an alpha prefix, is checked against the limit;
        // an exhausted stream repeats the current pixel to the end of the picture.
        if (pos >= limit) {
          run = INT64_MAX;
          break;
        }
        const uint8_t t = data[pos++];
        if (t < 0x80) {
          const int k = (t >> 4) & 7;
          const int base = k <= 3 ? k - 5 : k - 6;
          px[1] = uint8_t(pg + k - 4);
          px[0] = uint8_t(pr + base + ((t >> 2) & 3));
          px[2] = uint8_t(pb + base + (t & 3));
        } else if (t < 0xC0) {
          std::memcpy(px, index[t & 63], 4);
          break;
        } else if (t < 0xE0) {
          const int u = data[pos++];
          const int d = (t & 31) - 16;
          px[1] = uint8_t(pg + d);
          px[0] = uint8_t(pr + d - 8 + (u >> 4));
          px[2] = uint8_t(pb + d - 8 + (u & 15));
        } else if (t < 0xE8) {
          const int u = data[pos++];
          const int v = data[pos++];
          const int d = (((t & 7) << 4) | (u >> 4)) - 64;
          px[1] = uint8_t(pg + d);
          px[0] = uint8_t(pr + d - 32 + (((u & 15) << 2) | (v >> 6)));
          px[2] = uint8_t(pb + d - 32 + (v & 63));
        } else if (t < 0xF0) {
          px[3] = uint8_t(px[3] + (t & 7) - 4);
          continue;  // prefix: the next operation codes the same pixel
        } else if (t < 0xF8) {
          run = t & 7;
          break;
        } else if (t < 0xFC) {
          run = (int64_t(t & 3) << 8) | data[pos++];
          break;
        } else if (t == 0xFC) {
          const uint8_t v = data[pos++];
          px[0] = px[1] = px[2] = v;
        } else if (t == 0xFD) {
          px[0] = data[pos], px[1] = data[pos + 1], px[2] = data[pos + 2];
          pos += 3;
        } else if (t == 0xFE) {
          std::memcpy(px, data + pos, 4);
          pos += 4;
        } else {
          rowEnded = true;
          break;
        }
        std::memcpy(index[indexCounter++ & 63], px, 4);
        break;
      }
      if (rowEnded) break;
      std::memcpy(cur + 4 * x, px, 4);
    }
    // A row cut short leaves its remaining pixels at zero, also for the next row's prediction.
    if (x < w) std::memset(cur + 4 * x, 0, size_t(4 * (w - x)));
    uint8_t* row = out + y * pitch;
    if (c == 4) {
      std::memcpy(row, cur, size_t(4 * w));
    } else {
      for (int64_t i = 0; i < w; ++i) {
        row[3 * i] = cur[4 * i];
        row[3 * i + 1] = cur[4 * i + 1];
        row[3 * i + 2] = cur[4 * i + 2];
      }
    }
  }
  return out;
}

uint8_t* qoix_lz4_decode(const uint8_t* data, int64_t size, qoi_desc* desc, int flags, PixelType* outType) {
  *outType = PixelType::unknown;
  if (!data || !desc || size < qoixHeaderSize || !isValidLoadFlags(flags)) return nullptr;
  const int channels = data[13];
  const int bitDepth = data[14];
  const int colorMode = data[15];
  const int compression = data[16];
  if ((bitDepth != 8 && bitDepth != 10) || channels < 1 || channels > 4) return nullptr;
  PixelType type = decodedType(channels, bitDepth, colorMode);
  // A straight 10-bit grey + alpha picture whose alpha the load drops: only the grey is decoded,
  // the very values the conversion would keep, without a picture twice that size first.
  if (type == PixelType::greyAlpha16 && applyLoadFlags(type, flags) == PixelType::grey16) type = PixelType::grey16;

  const uint8_t* coded = data;
  int64_t codedSize = size;
  uint8_t* scratch = nullptr;
  if (compression == 1) {
    if (size < 29) return nullptr;
    const uint32_t n = readBE32(data + 25);
    if (n >= 0x80000000u) return nullptr;
    // No LZ4 block expands more than 255-fold (each length byte adds at most 255), so a
    // larger N is a lie: refuse it before allocating for it.
    if (int64_t(n) > (size - 29) * 256) return nullptr;
    scratch = static_cast<uint8_t*>(allocateLarge(size_t(n) + qoixHeaderSize));
    if (!scratch) return nullptr;
    std::memcpy(scratch, data, qoixHeaderSize);
    scratch[16] = 0;
    if (lz4DecodeBlock(data + 29, size - 29, scratch + qoixHeaderSize, n) != int64_t(n)) {
      std::free(scratch);
      return nullptr;
    }
    coded = scratch;
    codedSize = int64_t(n) + qoixHeaderSize;
  } else if (compression != 0) {
    return nullptr;
  }

  *outType = type;
  const int c = channelCount(type);
  uint8_t* pixels;
  if (bitDepth == 10)
    pixels = qoi10b_decode(coded, codedSize, desc, c);
  else if (channels <= 2)
    pixels = qoiplane_decode(coded, codedSize, desc, c);
  else
    pixels = qoix_decode(coded, codedSize, desc, c);
  std::free(scratch);
  // The descriptor reports what the container said.
  desc->compression = uint8_t(compression);
  return pixels;
}

}  // namespace imbra
