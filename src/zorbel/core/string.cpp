/*
 * Appends plain and printf-formatted text to a String, growing it through reserveMore so repeated
 * appends copy rarely, and reads C-style number literals into a double without consulting the C
 * locale. appendFormat formats into a 256-byte stack buffer first, and formats a second time
 * straight into the buffer's tail only when the text did not fit.
 */
#include "zorbel/core/string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zorbel {

namespace {

// Room for `extra` more characters, grown by the rule of every growable array so that text
// built piece by piece is not copied once per piece.
void reserveMore(String& out, size_t extra) {
  const size_t needed = out.length + extra;
  if (needed > out.capacity) out.reserve(vecGrownCapacity(needed, 1));
}

}  // namespace

void appendText(String& out, std::string_view text) {
  if (text.empty()) return;
  reserveMore(out, text.size());
  std::memcpy(out.data + out.length, text.data(), text.size());
  out.length += text.size();
}

void appendFormat(String& out, const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the full length of the text even when it cut it short, so a 300-character
  // result gives n = 300 and takes the second path below.
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // On a formatting error out is left unchanged.
  if (n < 0) return;
  if (size_t(n) < sizeof small) {
    appendText(out, {small, size_t(n)});
    return;
  }
  // vsnprintf also writes a terminating zero, which lies beyond the new length.
  reserveMore(out, size_t(n) + 1);
  // The first vsnprintf consumed args, so they are started again before the second pass.
  va_start(args, format);
  std::vsnprintf(out.data + out.length, size_t(n) + 1, format, args);
  va_end(args);
  out.length += size_t(n);
}

namespace {

int digitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

// base^exponent by repeated squaring.
double power(double base, unsigned exponent) {
  double result = 1.0;
  while (exponent != 0) {
    if (exponent & 1u) result *= base;
    base *= base;
    exponent >>= 1;
  }
  return result;
}

}  // namespace

double stb__clex_parse_number_literal(const char* text, const char** end, bool* error, bool allowFloat) {
  const char* p = text;
  while (*p == '\t' || *p == '\n' || *p == '\f' || *p == '\r' || *p == ' ') ++p;

  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }

  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }

  double value = 0.0;
  // Each digit shifts the value one place: "0x1A" reads 1, then 1 * 16 + 10 = 26; in base 10 a
  // letter gives -1 and ends the digits.
  for (int d; (d = digitValue(*p, base)) >= 0; ++p) value = value * base + d;

  if (allowFloat) {
    if (*p == '.') {
      ++p;
      double scale = 1.0;
      // Each fraction digit weighs one power of the base less: "2.5" adds 5 / 10, "0x1.8" adds 8 /
      // 16 = 0.5.
      for (int d; (d = digitValue(*p, base)) >= 0; ++p) {
        scale *= base;
        value += d / scale;
      }
    }
    bool exponentMark = base == 16 ? (*p == 'p' || *p == 'P') : (*p == 'e' || *p == 'E');
    if (exponentMark) {
      ++p;
      bool negativeExponent = false;
      if (*p == '-') {
        negativeExponent = true;
        ++p;
      } else if (*p == '+') {
        ++p;
      }
      unsigned exponent = 0;
      bool anyDigit = false;
      for (; *p >= '0' && *p <= '9'; ++p) {
        anyDigit = true;
        // Beyond this every double has long become 0 or infinity; stop the count from wrapping.
        if (exponent < 100000) exponent = exponent * 10 + unsigned(*p - '0');
      }
      if (anyDigit) {
        // A hexadecimal exponent scales by 2 ("0x1p3" reads 8), a decimal one by 10 ("1e3" reads
        // 1000).
        double factor = power(base == 16 ? 2.0 : 10.0, exponent);
        value = negativeExponent ? value / factor : value * factor;
      }
    }
  }

  if (negative) value = -value;
  if (!allowFloat) {
    // Limited after the sign is applied, so "-3000000000" reads -2147483648; without allowFloat a
    // '.' ends the read, so "1.5" reads 1.
    if (value > 2147483647.0) value = 2147483647.0;
    if (value < -2147483648.0) value = -2147483648.0;
  }
  if (end != nullptr) *end = p;
  if (error != nullptr) *error = false;
  return value;
}

}  // namespace zorbel
