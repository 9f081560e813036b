// zorbel.core.string: text helpers that do not depend on the C locale.
#pragma once

namespace zorbel {

// Reads a C-style number literal, whatever the process's locale says about decimal points:
// leading blanks (tab, line feed, form feed, carriage return, space; not vertical tab), an
// optional sign, then decimal digits or "0x"/"0X" and hexadecimal digits. With allowFloat, also
// a fraction of the same base and an exponent ("e"/"E" times 10^n for decimal, "p"/"P" times
// 2^n for hexadecimal); without it the result is limited to [-2147483648, 2147483647].
// Text that is not a number reads as 0. end (the first character not consumed) and error
// (always false: any text is accepted) may be null. [any thread]
double stb__clex_parse_number_literal(const char* text, const char** end, bool* error, bool allowFloat);

}  // namespace zorbel
