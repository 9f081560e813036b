// Byte readers and writers for the binary formats of the client: the state chunk, FXB banks and
// the chunk headers that the format clients put around them.
//
// Readers work on a ByteView that they advance as they read. Every read first checks the error
// flag and that enough bytes remain; a short read sets the flag, yields 0 and leaves the view at
// its end. Sizes are compared in 64 bits against the remaining length, never by adding to a
// pointer. [any thread] no allocation (readers)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zorbel/core/vec.h"

namespace zorbel {

struct ByteView {
  const uint8_t* data = nullptr;
  size_t length = 0;

  ByteView() = default;
  ByteView(const void* bytes, size_t size) : data(static_cast<const uint8_t*>(bytes)), length(size) {}
};

class ByteReader {
 public:
  explicit ByteReader(ByteView v, bool* errorFlag) : view(v), error(errorFlag) {}

  bool failed() const { return *error; }
  // Marks the input invalid (a wrong magic or version); later reads yield 0.
  bool setFailed() { return fail(); }
  size_t remaining() const { return view.length; }
  ByteView rest() const { return view; }

  uint32_t readU32BE() {
    uint8_t b[4];
    if (!take(b, 4)) return 0;
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
  }
  uint32_t readU32LE() {
    uint8_t b[4];
    if (!take(b, 4)) return 0;
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  }
  int32_t readI32BE() { return static_cast<int32_t>(readU32BE()); }
  int32_t readI32LE() { return static_cast<int32_t>(readU32LE()); }
  float readFloatBE() { return bitsToFloat(readU32BE()); }
  float readFloatLE() { return bitsToFloat(readU32LE()); }

  // Copies count bytes into out, which holds count bytes (zero-filled on a short read).
  bool readBytes(void* out, size_t count) { return take(static_cast<uint8_t*>(out), count); }

  // Skips count bytes; a count beyond the remaining length is an error.
  bool skip(uint64_t count) {
    if (!has(count)) return fail();
    advance(size_t(count));
    return true;
  }

  static float bitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }

 private:
  bool has(uint64_t count) const { return !*error && count <= uint64_t(view.length); }
  bool fail() {
    *error = true;
    view.data += view.length;
    view.length = 0;
    return false;
  }
  bool take(uint8_t* out, size_t count) {
    if (!has(count)) {
      std::memset(out, 0, count);
      return fail();
    }
    std::memcpy(out, view.data, count);
    advance(count);
    return true;
  }
  void advance(size_t count) {
    view.data += count;
    view.length -= count;
  }

  ByteView view;
  bool* error;
};

// Appends a 4-byte value, most significant byte first / least significant byte first. may allocate
inline void writeIntegerBE(Vec<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<uint8_t>(value >> shift));
}
inline void writeIntegerLE(Vec<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift <= 24; shift += 8) out.append(static_cast<uint8_t>(value >> shift));
}
inline uint32_t floatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// A 4-byte identifier read most significant byte first, then a 4-byte size read least
// significant byte first. Both are 0 and *error is set when fewer than 8 bytes remain.
inline void readRIFFChunkHeader(ByteReader& reader, uint32_t* chunkId, uint32_t* chunkSize) {
  *chunkId = reader.readU32BE();
  *chunkSize = reader.readU32LE();
  if (reader.failed()) {
    *chunkId = 0;
    *chunkSize = 0;
  }
}

// 'abcd' as a 32-bit code, first character most significant.
constexpr uint32_t fourCC(const char (&text)[5]) {
  return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) | (uint32_t(uint8_t(text[2])) << 8) |
         uint32_t(uint8_t(text[3]));
}

}  // namespace zorbel
