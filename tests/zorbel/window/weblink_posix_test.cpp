// Opening web links on Linux, with a stub "xdg-open" first on PATH: the address arrives
// unchanged as the one argument, with no shell in between; open returns while the opener still
// runs, and finished openers are collected without waiting; refused addresses start nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/stubopener.h"
#include "support/x11.h"
#include "zorbel/window/weblink.h"

namespace zorbel {
namespace {

bool exists(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

TEST(WebLinkPosix, PassesTheAddressAsOneArgumentAndReturnsBeforeTheOpenerEnds) {
  zbtest::StubOpener stub;
  const std::string marker = stub.directory + "/x";
  const std::string links[] = {"https://orvaneverari.com/", "https://example.invalid/a;touch " + marker,
                               "http://example.invalid/$(touch " + marker + ") `touch " + marker + "` a b"};
  WebLinkOpener opener;
  for (const std::string& link : links) ASSERT_TRUE(opener.open(link)) << link;
  // Every stub is still waiting for the release: open did not wait for any of them.
  EXPECT_EQ(3u, opener.runningCount());
  ASSERT_TRUE(zbtest::waitUntil([&] { return stub.runs().size() == 3; }));
  EXPECT_TRUE(stub.files("done.").empty());
  std::vector<std::string> received;
  for (const auto& run : stub.runs()) {
    ASSERT_EQ(1u, run.size());
    received.push_back(run[0]);
  }
  for (const std::string& link : links) EXPECT_NE(received.end(), std::find(received.begin(), received.end(), link)) << link;
  EXPECT_FALSE(exists(marker));

  // Collected without waiting once they end.
  opener.reapFinished();
  EXPECT_EQ(3u, opener.runningCount());
  stub.release();
  ASSERT_TRUE(zbtest::waitUntil([&] {
    opener.reapFinished();
    return opener.runningCount() == 0;
  }));
  EXPECT_EQ(3u, stub.files("done.").size());
  EXPECT_FALSE(exists(marker));
}

TEST(WebLinkPosix, RefusedAddressesStartNothing) {
  zbtest::StubOpener stub;
  stub.release();
  WebLinkOpener opener;
  for (const std::string& link : {std::string("file:///etc/passwd"), std::string(""),
                                  "https://example.invalid/" + std::string(247 - 24, 'a')}) {
    SCOPED_TRACE(link.size());
    EXPECT_FALSE(opener.open(link));
  }
  EXPECT_EQ(0u, opener.runningCount());
  // One accepted address afterwards proves the stub would have recorded the others.
  ASSERT_TRUE(opener.open("https://example.invalid/"));
  ASSERT_TRUE(zbtest::waitUntil([&] { return stub.runs().size() == 1; }));
  EXPECT_EQ("https://example.invalid/", stub.runs()[0][0]);
}

TEST(WebLinkPosix, AMissingOpenerFails) {
  const char* path = std::getenv("PATH");
  const std::string old = path != nullptr ? path : "";
  setenv("PATH", "/nonexistent", 1);
  WebLinkOpener opener;
  EXPECT_FALSE(opener.open("https://example.invalid/"));
  setenv("PATH", old.c_str(), 1);
  EXPECT_EQ(0u, opener.runningCount());
}

}  // namespace
}  // namespace zorbel
