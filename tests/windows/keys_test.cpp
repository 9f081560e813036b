/*
 * Checks how convertKeyFromWin32 maps virtual keys with a shift flag: named keys map to their own
 * Key, top-row and keypad digits map to the same values 5 to 14 with shift ignored, letters map to
 * 15 to 40 unshifted and 41 to 66 shifted, and the codes just outside these ranges, plus
 * untranslated keys, map to Key::Other.
 */
#include "zorbel/window/keys_win32.h"

#include <gtest/gtest.h>

namespace zorbel {
namespace {

TEST(Win32Keys, VirtualKeysToKeys) {
  struct Case {
    uint32_t virtualKey;
    bool shift;
    Key expected;
  };
  const Case cases[] = {
      {0x08, false, Key::Backspace}, {0x0D, false, Key::Enter},  {0x1B, false, Key::Escape},
      {0x20, false, Key::Space},     {0x20, true, Key::Space},   {0x25, false, Key::Left},
      {0x26, false, Key::Up},        {0x27, false, Key::Right},  {0x28, false, Key::Down},
      {0x2E, false, Key::Delete},    {'0', false, Key(5)},       {'9', false, Key(14)},
      {'5', true, Key(10)},          {0x60, false, Key(5)},      {0x69, false, Key(14)},
      {'A', false, Key(15)},         {'Z', false, Key(40)},      {'A', true, Key(41)},
      {'Z', true, Key(66)},          {'M', true, Key(53)},
      // Neighbours of the translated ranges, and keys with no translation.
      {'0' - 1, false, Key::Other},  {'9' + 1, false, Key::Other}, {'A' - 1, false, Key::Other},
      {'Z' + 1, false, Key::Other},  {0x5F, false, Key::Other},    {0x6A, false, Key::Other},
      {0x09, false, Key::Other},     {0x10, true, Key::Other},     {0x70, false, Key::Other},
      {0xBA, false, Key::Other},      {0xFFFFFFFF, false, Key::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "virtual key " << c.virtualKey << (c.shift ? " with shift" : ""));
    // Compared as int so a failure prints both values; the trace names the failing case.
    EXPECT_EQ(int(convertKeyFromWin32(c.virtualKey, c.shift)), int(c.expected));
  }
}

}  // namespace
}  // namespace zorbel
