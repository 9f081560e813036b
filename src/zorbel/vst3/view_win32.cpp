// The window systems an editor view accepts on Windows (a Win32 window handle only). The
// editor's window runs on the host UI thread there, so its queued calls leave at once and nothing
// needs to wake it.
#include <cstring>

#include "zorbel/vst3/client.h"

namespace zorbel {

const bool hostCallsLeaveAtOnce = true;

bool isNativePlatformType(const char* type) { return std::strcmp(type, Steinberg::kPlatformTypeHWND) == 0; }

bool startHostCallHandler(ZorbelView*) { return false; }

void stopHostCallHandler(ZorbelView*) {}

// Nothing to wake: the calls leave as they are queued.
HostCallWake::~HostCallWake() = default;
int HostCallWake::descriptor() { return -1; }
void HostCallWake::nudge() {}
void HostCallWake::clear() {}

}  // namespace zorbel
