#include <errno.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstring>

#include "zorbel/window/weblink.h"

extern char** environ;

namespace zorbel {

WebLinkOpener::~WebLinkOpener() { reapFinished(); }

bool WebLinkOpener::open(std::string_view link) {
  reapFinished();
  if (!isOpenableWebLink(link)) return false;
  char address[maxWebLinkLength + 1];
  std::memcpy(address, link.data(), link.size());
  address[link.size()] = 0;
  char program[] = "xdg-open";
  char* arguments[] = {program, address, nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, arguments, environ) != 0) return false;
  children.append(int64_t(pid));
  return true;
}

void WebLinkOpener::reapFinished() {
  size_t i = 0;
  while (i < children.size()) {
    int status = 0;
    const pid_t result = waitpid(pid_t(children[i]), &status, WNOHANG);
    // 0: still running (or interrupted: try again next time). Anything else ends our interest:
    // the process was collected here, or elsewhere (the host reaps, or ignores SIGCHLD).
    if (result == 0 || (result < 0 && errno == EINTR)) {
      ++i;
      continue;
    }
    children[i] = children.back();
    children.removeLast();
  }
}

}  // namespace zorbel
