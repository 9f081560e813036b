// The Win32 window's key translation: a virtual-key code (the wParam of WM_KEYDOWN / WM_KEYUP)
// and whether shift is held at that moment. [any thread]
#pragma once

#include <cstdint>

#include "zorbel/window/key.h"

namespace zorbel {

Key convertKeyFromWin32(uint32_t virtualKey, bool shiftHeld);

}  // namespace zorbel
