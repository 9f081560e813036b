/*
 * Checks the UTF-8 decoder by decoding whole strings one code point at a time and comparing the
 * result with expected code point lists. In the malformed cases each rejected sequence is expected
 * to give the replacement character, and decoding is expected to resume at the right byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorbel/core/utf8.h"

namespace zorbel {
namespace {

// Calls decodeUtf8 repeatedly until the cursor reaches end. The two checks on each step require
// every call to move the cursor forward without passing end, so a decoder that stalls or overreads
// on malformed input records a failure.
std::vector<uint32_t> decodeAll(const std::string& text) {
  std::vector<uint32_t> out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* before = p;
    out.push_back(decodeUtf8(p, end));
    EXPECT_GT(p, before);
    EXPECT_LE(p, end);
  }
  return out;
}

TEST(Utf8, DecodesWellFormedAndReplacesMalformedSequences) {
  constexpr uint32_t R = kReplacementCharacter;
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint32_t> expected;
  };
  // Each malformed case expects one R per rejected sequence and then the following bytes decoded
  // normally, which pins down how many bytes the decoder skips. For example, a cut-off three-byte
  // lead followed by a new lead gives R and then the two-byte character.
  const Case cases[] = {
      {"ascii", "Ab/", {'A', 'b', '/'}},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", {0xE9, 0x20AC, 0x1F3B5}},
      {"largest code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"embedded zero", std::string("a\0b", 3), {'a', 0, 'b'}},
      {"overlong slash, two bytes", "a\xC0\xAF" "b", {'a', R, 'b'}},
      {"overlong slash, three bytes", "\xE0\x80\xAF", {R}},
      {"overlong slash, four bytes", "\xF0\x80\x80\xAF", {R}},
      {"lone high surrogate", "x\xED\xA0\x80y", {'x', R, 'y'}},
      {"lone low surrogate", "\xED\xBF\xBF", {R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R}},
      {"stray continuation bytes", "\x80\xBF", {R, R}},
      {"bytes that never start a sequence", "\xF8\xFF" "a", {R, R, 'a'}},
      {"interrupted by ascii", "\xE2\x82" "a", {R, 'a'}},
      {"interrupted by a new lead", "\xE2\xC3\xA9", {R, 0xE9}},
      {"cut short by the end", "a\xF0\x9F\x8E", {'a', R}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeAll(c.text), c.expected);
  }
}

}  // namespace
}  // namespace zorbel
