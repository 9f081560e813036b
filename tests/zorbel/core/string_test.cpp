/*
 * Tests that appendFormat writes its whole output at any length. It also tests that refilling a
 * string after clearKeepingCapacity reuses the same block without allocating.
 */
#include "zorbel/core/string.h"

#include <gtest/gtest.h>

#include <string>

#include "support/allocprobe.h"

namespace zorbel {
namespace {

// Copies exactly length bytes from data, so the check does not depend on a terminating zero.
std::string str(const String& s) { return {s.data, s.length}; }

TEST(String, AppendFormatOfAnyLengthArrivesWhole) {
  // Around the 256-byte first attempt: 255 characters fit it with the zero, 256 do not.
  for (size_t length : {0u, 1u, 254u, 255u, 256u, 257u, 1000u, 70000u}) {
    SCOPED_TRACE(length);
    const std::string word(length, 'w');
    String s;
    appendText(s, "<");
    appendFormat(s, "%s|%d", word.c_str(), 42);
    appendText(s, ">");
    EXPECT_EQ(str(s), "<" + word + "|42>");
  }
}

TEST(String, RefillingAfterClearKeepingCapacityAllocatesNothing) {
  const std::string longWord(600, 'x');
  auto fill = [&](String& s) {
    for (int i = 0; i < 50; ++i) {
      appendText(s, "piece ");
      appendFormat(s, "%d %s\n", i, i % 10 == 0 ? longWord.c_str() : "short");
    }
  };
  String s;
  fill(s);
  const std::string first = str(s);
  const char* block = s.data;
  s.clearKeepingCapacity();
  zbtest::AllocationProbe probe;
  fill(s);
  EXPECT_EQ(probe.allocations(), 0u);
  // The same data pointer shows that the original block was reused rather than freed and allocated
  // again.
  EXPECT_EQ(s.data, block);
  EXPECT_EQ(str(s), first);
}

}  // namespace
}  // namespace zorbel
