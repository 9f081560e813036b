// zorbel.core.utf8: decoding UTF-8 text one code point at a time.
//
// Text reaches the drawing code from scripts, parameter names and value strings; none of it is
// trusted to be well formed. A malformed sequence never yields a code point it does not spell:
// it becomes U+FFFD. The lead byte decides the sequence length; the bytes taken for a malformed
// sequence are:
//  - a stray continuation byte or a byte that can never start a sequence (0x80-0xBF, 0xF8-0xFF):
//    that one byte;
//  - a sequence cut short by the end of the text or by a byte that is not a continuation: the
//    lead and the continuation bytes before the interruption (the interrupting byte starts the
//    next code point);
//  - a complete sequence that spells an overlong form (such as 0xC0 0xAF for "/"), a surrogate
//    (U+D800-U+DFFF) or a value above U+10FFFF: the whole sequence, as one U+FFFD.
#pragma once

#include <cstdint>

namespace zorbel {

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point starting at `p` (which must be < end) and moves `p` past the bytes it
// used (at least one). [any thread]
inline uint32_t decodeUtf8(const char*& p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const unsigned char lead = s[0];
  if (lead < 0x80) {
    p += 1;
    return lead;
  }
  int length;
  uint32_t value;
  uint32_t smallest;  // the first value that needs this many bytes
  if (lead >= 0xC0 && lead < 0xE0) {
    length = 2;
    value = lead & 0x1Fu;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    value = lead & 0x0Fu;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
    value = lead & 0x07u;
    smallest = 0x10000;
  } else {
    p += 1;
    return kReplacementCharacter;
  }
  const auto available = reinterpret_cast<const unsigned char*>(end) - s;
  int used = 1;
  for (; used < length; ++used) {
    if (used >= available || (s[used] & 0xC0u) != 0x80u) {
      p += used;
      return kReplacementCharacter;
    }
    value = (value << 6) | (s[used] & 0x3Fu);
  }
  p += length;
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kReplacementCharacter;
  return value;
}

}  // namespace zorbel
