/*
 * Writes formatted debug text to standard output with a line feed, flushed at once so it still
 * appears when fatalCheckFailed aborts right after.
 */
#include <cstdio>

#include "zorbel/core/log.h"

namespace zorbel {

void debugLogf(const char* format, ...) {
  char text[debugLogBufferSize];
  va_list args;
  va_start(args, format);
  formatDebugLog(text, format, args);
  va_end(args);
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace zorbel
