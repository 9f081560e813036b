// The script's printing on Windows: each text unchanged to the debugger.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "zorbel/wren/wrensupport.h"

namespace zorbel {

void zorbel_wrenPrint(WrenVM*, const char* text) { OutputDebugStringA(text); }

}  // namespace zorbel
