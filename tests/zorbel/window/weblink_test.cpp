// Which addresses the web link opener accepts: absolute http and https addresses of at most 246
// characters; nothing else starts the system's opener.
#include "zorbel/window/weblink.h"

#include <gtest/gtest.h>

#include <string>

namespace zorbel {
namespace {

TEST(WebLink, AcceptsOnlyHttpAndHttpsAddressesUpTo246Characters) {
  const std::string longest = "https://example.invalid/" + std::string(246 - 24, 'a');
  ASSERT_EQ(246u, longest.size());
  struct Case {
    std::string link;
    bool accepted;
  } cases[] = {
      {"https://orvaneverari.com/", true},
      {"http://example.invalid/a?b=c&d=e", true},
      {"https://example.invalid/a;touch /tmp/x", true},  // harmless: it is never given to a shell
      {longest, true},
      {longest + "b", false},
      {"", false},
      {"https://", false},
      {"http:/example.invalid", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"-e https://example.invalid/", false},  // an option for the opener, not an address
      {" https://example.invalid/", false},
      {std::string("https://a\0b", 11), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(c.accepted, isOpenableWebLink(c.link));
  }
}

}  // namespace
}  // namespace zorbel
