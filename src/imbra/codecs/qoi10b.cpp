// imbra.codecs.qoi10b: the 10-bit coding of 1 to 4 channels, 2-bit units.
#include <cstdlib>
#include <cstring>

#include "imbra/codecs/qoi2avg.h"
#include "imbra/codecs/reader.h"
#include "imbra/internals/types.h"

namespace imbra {

namespace {

// 10-bit value to the full 16-bit range.
inline uint16_t expand10(unsigned v) { return uint16_t((v << 6) | (v >> 4)); }

}  // namespace

// Decodes the 10-bit coding into 16-bit samples. Each pixel is coded against a prediction: the
// rounded-up average of the previous pixel and the pixel above, or the previous pixel alone on the
// first row. Variable-length tags are read from a bounds-checked bit stream.
uint8_t* qoi10b_decode(const uint8_t* data, int64_t size, qoi_desc* desc, int channels) {
  // This coding needs at least 30 bytes.
  if (!qoixReadHeader(data, size, desc, 30)) return nullptr;
  if (desc->channels < 1 || desc->channels > 4 || desc->bitDepth != 10 || desc->colorMode > 1) return nullptr;
  if (channels < 0 || channels > 4) return nullptr;
  // A `channels` of 0 keeps the stored count.
  const int c = channels ? channels : desc->channels;
  // Grey pictures store one value for red, green and blue. Their differences and literals carry
  // only that one value.
  const bool grey = desc->channels <= 2;
  const int64_t w = desc->width, h = desc->height;
  // Two bytes per output sample: width 100 with 3 channels gives 600 bytes.
  const int64_t pitch = w * c * 2;
  desc->pitch = int32_t(pitch);

  // The picture, then two line buffers of four 10-bit values per pixel.
  auto* out = static_cast<uint8_t*>(allocateZeroedLarge(size_t(h * pitch + 2 * w * 4 * 2)));
  if (!out) return nullptr;
  // The two line buffers follow the picture in the same block. They keep the full 10-bit red,
  // green, blue and alpha of the current and previous rows, and swap roles by the parity of `y`.
  uint16_t* lines[2] = {reinterpret_cast<uint16_t*>(out + h * pitch),
                        reinterpret_cast<uint16_t*>(out + h * pitch) + w * 4};

  BitReader in(data, qoixHeaderSize, size);
  // Colour, alpha and run length carry across row ends. Alpha starts at 1023, the largest 10-bit
  // value.
  unsigned r = 0, g = 0, b = 0, alpha = 1023;
  int64_t run = 0;
  for (int64_t y = 0; y < h; ++y) {
    uint16_t* cur = lines[y & 1];
    const uint16_t* prev = lines[(y + 1) & 1];
    auto* row = reinterpret_cast<uint16_t*>(out + y * pitch);
    for (int64_t x = 0; x < w; ++x) {
      if (run > 0) {
        --run;
      } else {
        int pr = int(r), pg = int(g), pb = int(b);
        if (y > 0) {
          // With last red 100 and 201 above: (100 + 201 + 1) >> 1 = 151.
          pr = (pr + prev[4 * x] + 1) >> 1;
          pg = (pg + prev[4 * x + 1] + 1) >> 1;
          pb = (pb + prev[4 * x + 2] + 1) >> 1;
        }
        bool ended = false;
        bool failed = false;
        // Reads a field or marks the stream exhausted.
        auto field = [&](int bits, int32_t& v) {
          if (!failed && !in.readSigned(bits, v)) failed = true;
          return !failed;
        };
        auto ufield = [&](int bits, uint32_t& v) {
          if (!failed && !in.read(bits, v)) failed = true;
          return !failed;
        };
        // A colour difference: green first, red and blue relative to it.
        auto diff = [&](int gBits, int rbBits) {
          int32_t dg = 0, dr = 0, db = 0;
          if (!field(gBits, dg)) return;
          if (grey) {
            r = g = b = unsigned(pg + dg) & 1023;
            return;
          }
          if (!field(rbBits, dr) || !field(rbBits, db)) return;
          g = unsigned(pg + dg) & 1023;
          // Red and blue are offsets from green's change: with prediction 500, dg = 3 and dr = -2,
          // red is 501. The mask wraps results modulo 1024.
          r = unsigned(pr + dg + dr) & 1023;
          b = unsigned(pb + dg + db) & 1023;
        };
        // Tags, read bit by bit: 0 is a 5/4-bit difference; 10 is 4/3-bit; 110 is 7/6-bit; 11100
        // is 9/8-bit; 11101 is a 5-bit alpha step; 11110 is a run; 111110 is an 8-bit alpha step.
        // 111111 is followed by 2 bits choosing a literal, or the end when the bits are 3.
        for (;;) {
          uint32_t bit;
          if (!ufield(1, bit)) break;
          if (bit == 0) {
            diff(5, 4);
            break;
          }
          if (!ufield(1, bit)) break;
          if (bit == 0) {
            diff(4, 3);
            break;
          }
          if (!ufield(1, bit)) break;
          if (bit == 0) {
            diff(7, 6);
            break;
          }
          if (!ufield(1, bit)) break;
          if (bit == 0) {
            if (!ufield(1, bit)) break;
            if (bit == 0) {
              diff(9, 8);
              break;
            }
            int32_t da;
            if (!field(5, da)) break;
            alpha = unsigned(int(alpha) + da) & 1023;
            // The prediction is not recomputed for the next tag.
            continue;  // prefix: the next tag codes the same pixel
          }
          if (!ufield(1, bit)) break;
          if (bit == 0) {
            uint32_t n;
            if (!ufield(3, n)) break;
            if (n < 7) {
              // A run leaves the colour unchanged, so this pixel and `n` more repeat it. The
              // escape value 7 reads 8 more bits: u = 0 gives 7 further pixels, u = 255 gives 262.
              run = n;
            } else {
              uint32_t u;
              if (!ufield(8, u)) break;
              run = int64_t(u) + 7;
            }
            break;
          }
          if (!ufield(1, bit)) break;
          if (bit == 0) {
            int32_t da;
            if (!field(8, da)) break;
            alpha = unsigned(int(alpha) + da) & 1023;
            continue;
          }
          uint32_t kind;
          if (!ufield(2, kind)) break;
          if (kind == 3) {
            ended = true;  // 0xFF: the rest of the picture stays zero
            break;
          }
          uint32_t v0, v1 = 0, v2 = 0, va = 0;
          if (!ufield(10, v0)) break;
          // Kind 0 is one grey value. Kind 1 adds green and blue for colour pictures. Kind 2 also
          // carries alpha.
          if (kind != 0 && !grey && (!ufield(10, v1) || !ufield(10, v2))) break;
          if (kind == 2 && !ufield(10, va)) break;
          if (kind == 0 || grey) {
            r = g = b = v0;
          } else {
            r = v0, g = v1, b = v2;
          }
          if (kind == 2) alpha = va;
          break;
        }
        // The current pixel is not written, so it and everything after it keep the zero from
        // allocation.
        if (ended) return out;
        // Out of input: the current pixel repeats to the end of the picture.
        if (failed) run = INT64_MAX;
      }
      // The line buffer keeps every channel for the next row's prediction, even when the output
      // drops some.
      cur[4 * x] = uint16_t(r);
      cur[4 * x + 1] = uint16_t(g);
      cur[4 * x + 2] = uint16_t(b);
      cur[4 * x + 3] = uint16_t(alpha);
      uint16_t* o = row + x * c;
      // Each value is widened by repeating its top bits: 1023 becomes (1023 << 6) | (1023 >> 4) =
      // 65535, and 0 stays 0. One output channel takes red alone.
      switch (c) {
        case 1:
          o[0] = expand10(r);
          break;
        case 2:
          o[0] = expand10(r), o[1] = expand10(alpha);
          break;
        case 3:
          o[0] = expand10(r), o[1] = expand10(g), o[2] = expand10(b);
          break;
        default:
          o[0] = expand10(r), o[1] = expand10(g), o[2] = expand10(b), o[3] = expand10(alpha);
          break;
      }
    }
  }
  return out;
}

}  // namespace imbra
