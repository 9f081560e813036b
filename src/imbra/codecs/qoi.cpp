/*
 * Decodes a QOI image into a newly allocated buffer of interleaved 8-bit channels. The header and
 * size limits are checked first, then the operation stream is walked once. The walk keeps the
 * current pixel, a 64-entry table of recently seen colours and a pending run count, and writes one
 * pixel per output slot.
 */
#include "imbra/codecs/qoi.h"

#include <cstdlib>
#include <cstring>

#include "imbra/codecs/reader.h"
#include "imbra/internals/types.h"
#include "imbra/types.h"

namespace imbra::qoi {

uint8_t* qoi_decode(const uint8_t* data, int64_t size, qoi_desc* desc, int channels) {
  constexpr int64_t headerSize = 14, paddingSize = 8;
  if (!data || !desc || size < headerSize + paddingSize) return nullptr;
  if (channels != 0 && channels != 3 && channels != 4) return nullptr;
  if (std::memcmp(data, "qoif", 4) != 0) return nullptr;
  desc->width = readBE32(data + 4);
  desc->height = readBE32(data + 8);
  desc->channels = data[12];
  desc->colorspace = data[13];
  if (desc->channels < 3 || desc->channels > 4 || desc->colorspace > 1) return nullptr;
  if (desc->width == 0 || desc->height == 0) return nullptr;
  if (desc->width > maxImageDimension || desc->height > maxImageDimension) return nullptr;
  // Caps the pixel count below 400 million; for example, a width of 20000 refuses any height of
  // 20000 or more.
  if (desc->height >= 400000000u / desc->width) return nullptr;

  const int c = channels ? channels : desc->channels;
  const int64_t pixels = int64_t(desc->width) * desc->height;
  auto* out = static_cast<uint8_t*>(allocateLarge(size_t(pixels * c)));
  if (!out) return nullptr;

  uint8_t px[4] = {0, 0, 0, 255};
  uint8_t index[64][4] = {};
  int run = 0;
  int64_t p = headerSize;
  // An operation starts only before the padding; the longest one (5 bytes) then ends inside
  // the buffer, so no read can leave it.
  const int64_t chunksEnd = size - paddingSize;
  for (int64_t i = 0; i < pixels; ++i) {
    if (run > 0) {
      --run;
    } else if (p < chunksEnd) {
      const uint8_t b1 = data[p++];
      if (b1 == 0xFE) {
        px[0] = data[p], px[1] = data[p + 1], px[2] = data[p + 2];
        p += 3;
      } else if (b1 == 0xFF) {
        std::memcpy(px, data + p, 4);
        p += 4;
      } else if ((b1 & 0xC0) == 0x00) {
        std::memcpy(px, index[b1], 4);
      } else if ((b1 & 0xC0) == 0x40) {
        px[0] = uint8_t(px[0] + ((b1 >> 4) & 3) - 2);
        px[1] = uint8_t(px[1] + ((b1 >> 2) & 3) - 2);
        px[2] = uint8_t(px[2] + (b1 & 3) - 2);
      } else if ((b1 & 0xC0) == 0x80) {
        const uint8_t b2 = data[p++];
        const int vg = (b1 & 0x3F) - 32;
        px[0] = uint8_t(px[0] + vg - 8 + ((b2 >> 4) & 15));
        px[1] = uint8_t(px[1] + vg);
        px[2] = uint8_t(px[2] + vg - 8 + (b2 & 15));
      } else {
        // Tags 0xFE and 0xFF are tested first, so this is a run: this pixel plus b1 & 63 more;
        // 0xC2 gives 3 pixels.
        run = b1 & 0x3F;
      }
      // Runs never reach this line, so the table only changes when an operation is read.
      std::memcpy(index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) & 63], px, 4);
    }
    // With c = 3, alpha is dropped; with c = 4 on a 3-channel image, alpha stays 255.
    std::memcpy(out + i * c, px, size_t(c));
  }
  return out;
}

}  // namespace imbra::qoi
