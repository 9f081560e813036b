// vst3host's view mode shows the editor in an X11 window: there is none on Windows yet.
#include <cstdio>

#include "windows/vst3host.h"

namespace zbhost {

int runView(const char*, const std::vector<std::string>&) {
  std::printf("view: the editor's view is shown on Linux (X11) only\n");
  return 64;
}

}  // namespace zbhost
