/*
 * Opens an accepted link through the shell's "open" verb. No process is kept, so the destructor
 * and reapFinished have nothing to do.
 */
#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "zorbel/window/weblink.h"

namespace zorbel {

WebLinkOpener::~WebLinkOpener() = default;

bool WebLinkOpener::open(std::string_view link) {
  if (!isOpenableWebLink(link)) return false;
  // The size was capped by the check above, so the copy and its terminator fit.
  char address[maxWebLinkLength + 1];
  std::memcpy(address, link.data(), link.size());
  address[link.size()] = 0;
  // Values above 32 mean success.
  const HINSTANCE result = ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<intptr_t>(result) > 32;
}

void WebLinkOpener::reapFinished() {}

}  // namespace zorbel
