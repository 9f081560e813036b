// zorbel.window: the keys a platform window reports to the editor, the same on every system.
#pragma once

#include <cstdint>

namespace zorbel {

enum class Key : int32_t {
  Space = 0,
  Up = 1,
  Down = 2,
  Left = 3,
  Right = 4,
  Digit0 = 5,  // ... Digit0 + 9: main keyboard and numeric keypad
  LowerA = 15,  // ... LowerA + 25
  UpperA = 41,  // ... UpperA + 25
  Backspace = 67,
  Enter = 68,  // main and keypad
  Escape = 69,
  Delete = 70,
  Other = 71,
};

}  // namespace zorbel
