// The window systems an editor view accepts on Windows: a Win32 window handle only.
#include <cstring>

#include "zorbel/vst3/client.h"

namespace zorbel {

bool isNativePlatformType(const char* type) { return std::strcmp(type, Steinberg::kPlatformTypeHWND) == 0; }

}  // namespace zorbel
