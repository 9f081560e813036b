#include "imbra/codecs/lz4.h"

#include <cstring>

namespace imbra {

namespace {

// Reads the extension bytes of a length field whose 4-bit part was 15: each byte adds its value,
// and a byte of 255 asks for one more. False when the input ends inside the field.
inline bool readLengthExtension(const uint8_t* src, int64_t srcSize, int64_t& ip, int64_t& length) {
  for (;;) {
    if (ip >= srcSize) return false;
    const uint8_t b = src[ip++];
    length += b;
    if (b != 255) return true;
  }
}

}  // namespace

int64_t lz4DecodeBlock(const uint8_t* src, int64_t srcSize, uint8_t* dst, int64_t dstCapacity) {
  if (!src || srcSize <= 0 || dstCapacity < 0) return -1;
  int64_t ip = 0;
  int64_t op = 0;
  for (;;) {
    // Sequence: token (literal length : match length - 4), literals, 16-bit little-endian
    // offset, extra match length. The last sequence stops after its literals.
    if (ip >= srcSize) return -1;
    const uint8_t token = src[ip++];
    int64_t literals = token >> 4;
    if (literals == 15 && !readLengthExtension(src, srcSize, ip, literals)) return -1;
    if (literals > srcSize - ip || literals > dstCapacity - op) return -1;
    // Short runs are copied as one fixed 16-byte block when both buffers have the room:
    // the bytes written past the run are overwritten by what follows.
    if (literals <= 16 && srcSize - ip >= 16 && dstCapacity - op >= 16)
      std::memcpy(dst + op, src + ip, 16);
    else
      std::memcpy(dst + op, src + ip, size_t(literals));
    ip += literals;
    op += literals;
    if (ip == srcSize) return op;

    if (srcSize - ip < 2) return -1;
    const int64_t offset = int64_t(src[ip]) | int64_t(src[ip + 1]) << 8;
    ip += 2;
    if (offset == 0 || offset > op) return -1;
    int64_t length = token & 15;
    if (length == 15 && !readLengthExtension(src, srcSize, ip, length)) return -1;
    length += 4;
    if (length > dstCapacity - op) return -1;

    uint8_t* out = dst + op;
    const uint8_t* from = out - offset;
    if (offset >= 16 && length <= 16 && dstCapacity - op >= 16) {
      std::memcpy(out, from, 16);
    } else if (offset >= length) {
      std::memcpy(out, from, size_t(length));
    } else if (offset >= 8) {
      // Overlapping, but each 8-byte step reads only bytes already written.
      int64_t i = 0;
      for (; i + 8 <= length; i += 8) std::memcpy(out + i, from + i, 8);
      for (; i < length; ++i) out[i] = from[i];
    } else {
      for (int64_t i = 0; i < length; ++i) out[i] = from[i];
    }
    op += length;
  }
}

}  // namespace imbra
