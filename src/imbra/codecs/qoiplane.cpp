// imbra.codecs.qoiplane: the 8-bit grey and grey+alpha coding, 4-bit operations.
#include <cstdlib>

#include "imbra/codecs/qoi2avg.h"
#include "imbra/codecs/reader.h"
#include "imbra/internals/types.h"

namespace imbra {

// Decodes the 8-bit grey and grey+alpha coding from 4-bit operations. The prediction averages the
// last grey value with the grey value of the pixel above, which is read back from the output
// itself.
uint8_t* qoiplane_decode(const uint8_t* data, int64_t size, qoi_desc* desc, int channels) {
  if (!qoixReadHeader(data, size, desc, 29)) return nullptr;
  if ((desc->channels != 1 && desc->channels != 2) || desc->bitDepth != 8 || desc->colorMode > 1) return nullptr;
  if (channels < 0 || channels > 2) return nullptr;
  const int c = channels ? channels : desc->channels;
  const int64_t w = desc->width, h = desc->height;
  const int64_t pitch = w * c;
  desc->pitch = int32_t(pitch);
  auto* out = static_cast<uint8_t*>(allocateZeroedLarge(size_t(h * pitch)));
  if (!out) return nullptr;

  // Nibbles, high nibble of each byte first; 8-bit values are two nibbles, high part first.
  BitReader in(data, qoixHeaderSize, size);
  uint8_t lum = 0, alpha = 255;
  int64_t run = 0;
  uint8_t* dst = out;
  for (int64_t y = 0; y < h; ++y) {
    // `above` is only read when y > 0.
    const uint8_t* above = out + (y - 1) * pitch;
    for (int64_t x = 0; x < w; ++x, dst += c) {
      if (run > 0) {
        --run;
      } else {
        // With last grey 10 and 21 above: (10 + 21 + 1) >> 1 = 16.
        const int pred = y == 0 ? lum : (lum + above[x * c] + 1) >> 1;
        uint32_t n, m, v, a;
        for (;;) {
          // Out of input: the current pixel repeats to the end of the picture.
          if (!in.read(4, n)) {
            run = INT64_MAX;
            break;
          }
          // Nibbles 0-7 add -4 to 3. Nibbles 8-9 with one more nibble add -16 to 15. 10 is a
          // literal and 11 touches alpha. 12-14 are short runs of 0-2 further pixels, and 15 is a
          // long run.
          if (n <= 7) {
            lum = uint8_t(pred + int(n) - 4);
          } else if (n <= 9) {
            if (!in.read(4, m)) {
              run = INT64_MAX;
              break;
            }
            // n = 9 and m = 2 give ((1 << 4) | 2) - 16 = 2.
            lum = uint8_t(pred + int(((n & 1) << 4) | m) - 16);
          } else if (n == 10) {
            if (!in.read(8, v)) {
              run = INT64_MAX;
              break;
            }
            lum = uint8_t(v);
          } else if (n == 11) {
            if (!in.read(4, m)) {
              run = INT64_MAX;
              break;
            }
            // A nonzero `m` steps alpha by -7 to 7. Zero introduces a literal grey and alpha pair.
            if (m != 0) {
              alpha = uint8_t(alpha + int(m) - 8);
              continue;  // prefix: the next operation codes the same pixel
            }
            if (!in.read(8, v) || !in.read(8, a)) {
              run = INT64_MAX;
              break;
            }
            lum = uint8_t(v);
            alpha = uint8_t(a);
          } else if (n <= 14) {
            run = n & 3;
          } else {
            if (!in.read(8, v)) {
              run = INT64_MAX;
              break;
            }
            // 255 fills the rest of the picture. Any other v repeats v + 3 more pixels, so v = 0
            // gives 3.
            run = v == 255 ? INT64_MAX : int64_t(v) + 3;
          }
          break;
        }
      }
      // With one output channel, any decoded alpha is dropped.
      dst[0] = lum;
      if (c == 2) dst[1] = alpha;
    }
  }
  return out;
}

}  // namespace imbra
