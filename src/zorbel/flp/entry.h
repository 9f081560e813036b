// The FL Studio entry as the native tests and the native test host call it (no library is loaded).
#pragma once

#include <cstdint>

#include "zorbel/flp/abi.h"

// A new instance of the plug-in for the host, which names it `tag` in every call back; null for
// a null host. may allocate
extern "C" zorbel::flp::TFruityPlug* CreatePlugInstance(zorbel::flp::TFruityPlugHost* host, intptr_t tag);
