// zorbel.window.weblink: opening a web page in the user's browser, for widgets that link to one
// (the logo, text labels).
//
// Only absolute "http://" and "https://" addresses of 1 to maxWebLinkLength characters are
// opened; anything else (another scheme such as "file:", an empty or over-long text) is refused
// and starts nothing. The address reaches the system's opener unchanged, as one argument, never
// through a shell, so characters such as ';' or '$' in it are only characters of the address.
//
//  - Linux: "xdg-open" (searched on PATH) is started with posix_spawnp and the address as its
//    only argument. open returns as soon as the process exists; finished openers are collected
//    by reapFinished without waiting, which the owner calls now and then (each open calls it
//    too). A process still running when the opener is destroyed is left to the host process.
//  - Windows: ShellExecuteA with the verb "open" and no owner window.
//
// One WebLinkOpener belongs to one thread at a time (the editor's window thread).
#pragma once

#include <cstdint>
#include <string_view>

#include "zorbel/core/vec.h"

namespace zorbel {

constexpr size_t maxWebLinkLength = 246;

// Whether `link` is an address the opener accepts: "http://" or "https://" followed by at least
// one character, at most maxWebLinkLength characters in all, no zero byte. [any thread]
bool isOpenableWebLink(std::string_view link);

class WebLinkOpener {
 public:
  WebLinkOpener() = default;
  // Collects finished openers once more; running ones are not waited for.
  ~WebLinkOpener();
  WebLinkOpener(const WebLinkOpener&) = delete;
  WebLinkOpener& operator=(const WebLinkOpener&) = delete;

  // Starts the browser on `link` without waiting for it: true when the system's opener was
  // started, false when the link is refused or the opener could not be started. may allocate
  bool open(std::string_view link);

  // Collects the openers that have ended, without blocking. Nothing to do on Windows.
  void reapFinished();

  // Openers started and not yet collected (always 0 on Windows).
  size_t runningCount() const { return children.size(); }

  Vec<int64_t> children;  // process ids of running openers
};

}  // namespace zorbel
