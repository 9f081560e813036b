// zorbel.core.string: the text buffer text is built in, and text helpers that do not depend on
// the C locale.
#pragma once

#include <string_view>

#include "zorbel/core/vec.h"

namespace zorbel {

// A growable character buffer, for building text (the LV2 manifest, the script bridge's
// generated module). It holds no terminating zero of its own: `length` characters from `data`.
// clearKeepingCapacity empties it and keeps its block, so text rebuilt to the same size
// allocates nothing. One owner and thread at a time.
using String = Vec<char>;

// Appends text. may allocate
void appendText(String& out, std::string_view text);

// Appends printf-formatted text, whatever its length: a text of up to 255 characters is
// formatted on the stack, a longer one a second time straight into the buffer's tail.
// may allocate
void appendFormat(String& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reads a C-style number literal, whatever the process's locale says about decimal points:
// leading blanks (tab, line feed, form feed, carriage return, space; not vertical tab), an
// optional sign, then decimal digits or "0x"/"0X" and hexadecimal digits. With allowFloat, also
// a fraction of the same base and an exponent ("e"/"E" times 10^n for decimal, "p"/"P" times
// 2^n for hexadecimal); without it the result is limited to [-2147483648, 2147483647].
// Text that is not a number reads as 0. end (the first character not consumed) and error
// (always false: any text is accepted) may be null. [any thread]
double stb__clex_parse_number_literal(const char* text, const char** end, bool* error, bool allowFloat);

}  // namespace zorbel
