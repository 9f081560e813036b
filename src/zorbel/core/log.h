// Debug log: printf-style text formatted into a 256-byte buffer (longer messages are cut to 255
// characters). Linux writes it to standard output followed by a line feed; Windows hands it to
// the debugger (no line feed added). [any thread] no allocation
#pragma once

#include <cstdarg>

namespace zorbel {

void debugLogf(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// The formatting shared by every platform: writes the cut, zero-terminated text into out.
static constexpr int debugLogBufferSize = 256;
void formatDebugLog(char (&out)[debugLogBufferSize], const char* format, va_list args);

}  // namespace zorbel
