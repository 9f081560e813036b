/*
 * Formats debug text shared by every platform; vsnprintf cuts it to fit, and an encoding error
 * leaves it empty.
 */
#include "zorbel/core/log.h"

#include <cstdio>

namespace zorbel {

void formatDebugLog(char (&out)[debugLogBufferSize], const char* format, va_list args) {
  int written = std::vsnprintf(out, sizeof(out), format, args);
  if (written < 0) out[0] = '\0';
}

}  // namespace zorbel
