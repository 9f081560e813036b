// The window systems an editor view accepts on Windows (a Win32 window handle only). The
// editor's window runs on the host UI thread there, so its queued calls leave at once and no
// timer is needed.
#include <cstring>

#include "zorbel/vst3/client.h"

namespace zorbel {

const bool hostCallsLeaveAtOnce = true;

bool isNativePlatformType(const char* type) { return std::strcmp(type, Steinberg::kPlatformTypeHWND) == 0; }

bool startHostCallTimer(ZorbelView*) { return false; }

void stopHostCallTimer(ZorbelView*) {}

}  // namespace zorbel
