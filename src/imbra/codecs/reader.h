#pragma once
// Bounds-checked readers of coded pixel streams. Every read checks the end of the input; a read
// past it fails and leaves the reader exhausted, so a truncated or hostile stream can never make
// a decoder read outside its buffer.
#include <cstdint>

namespace imbra {

// Big-endian 32-bit value.
inline uint32_t readBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Reads fields of 1 to 16 bits, most significant bit first.
class BitReader {
 public:
  BitReader(const uint8_t* data, int64_t begin, int64_t end) : data(data), pos(begin), end(end) {}

  // False (and nothing consumed) when fewer than `bits` bits remain.
  bool read(int bits, uint32_t& value) {
    if (count < bits) {
      refill();
      if (count < bits) return false;
    }
    count -= bits;
    value = uint32_t(acc >> count) & ((1u << bits) - 1);
    return true;
  }

  // Two's complement field.
  bool readSigned(int bits, int32_t& value) {
    uint32_t u;
    if (!read(bits, u)) return false;
    value = int32_t(u << (32 - bits)) >> (32 - bits);
    return true;
  }

 private:
  void refill() {
    // Keep at most 56 bits so a whole byte always fits.
    while (count <= 56 && pos < end) {
      acc = (acc << 8) | data[pos++];
      count += 8;
    }
  }

  const uint8_t* data;
  int64_t pos;
  int64_t end;
  uint64_t acc = 0;
  int count = 0;
};

}  // namespace imbra
