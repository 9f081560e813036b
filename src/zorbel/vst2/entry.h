// The VST2 entry as the native tests and the native test host call it (no library is loaded).
#pragma once

#include "zorbel/vst2/abi.h"

// Creates an instance for the host's callback; null when the callback is null. may allocate
extern "C" zorbel::vst2::AEffect* VSTPluginMain(zorbel::vst2::audioMasterCallback audioMaster);
