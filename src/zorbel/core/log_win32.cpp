#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "zorbel/core/log.h"

namespace zorbel {

// Windows has no console for a plug-in: the text goes to the debugger (or to whatever listens to
// the system's debug-output channel), as it is, with no line feed added.
void debugLogf(const char* format, ...) {
  char text[debugLogBufferSize];
  va_list args;
  va_start(args, format);
  formatDebugLog(text, format, args);
  va_end(args);
  OutputDebugStringA(text);
}

}  // namespace zorbel
