// The script's printing on Linux: standard output, each text followed by a line break (as puts).
#include <cstdio>

#include "zorbel/wren/wrensupport.h"

namespace zorbel {

void zorbel_wrenPrint(WrenVM*, const char* text) { std::puts(text); }

}  // namespace zorbel
