// The window systems an editor view accepts on Linux: X11 only.
#include <cstring>

#include "zorbel/vst3/client.h"

namespace zorbel {

bool isNativePlatformType(const char* type) { return std::strcmp(type, Steinberg::kPlatformTypeX11EmbedWindowID) == 0; }

}  // namespace zorbel
