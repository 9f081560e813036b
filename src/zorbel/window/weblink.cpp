/*
 * Checks a link against the opener's rule: a length cap, no zero byte, and an http or https
 * prefix.
 */
#include "zorbel/window/weblink.h"

namespace zorbel {

bool isOpenableWebLink(std::string_view link) {
  if (link.size() > maxWebLinkLength || link.find('\0') != std::string_view::npos) return false;
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (link.size() > scheme.size() && link.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

}  // namespace zorbel
