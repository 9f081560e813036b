/*
 * Maps a Win32 virtual-key code to the editor's Key. Named keys go through a switch; digits from
 * the main row and from the keypad land on the same ten Digit keys; letters land on the lower or
 * upper run, chosen by the shift flag; anything else is Key::Other.
 */
#include "zorbel/window/keys_win32.h"

namespace zorbel {

namespace {

// Virtual-key codes (winuser.h); letters and digits are their upper-case ASCII codes.
constexpr uint32_t kVkBack = 0x08;
constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkEscape = 0x1B;
constexpr uint32_t kVkSpace = 0x20;
constexpr uint32_t kVkLeft = 0x25;
constexpr uint32_t kVkUp = 0x26;
constexpr uint32_t kVkRight = 0x27;
constexpr uint32_t kVkDown = 0x28;
constexpr uint32_t kVkDelete = 0x2E;
constexpr uint32_t kVkNumpad0 = 0x60;

// Steps along a run of consecutive Key values, and the callers keep `by` inside the run: Digit0
// (5) stepped by 7 gives 12, which is Digit7.
Key offset(Key first, uint32_t by) { return Key(int32_t(first) + int32_t(by)); }

}  // namespace

Key convertKeyFromWin32(uint32_t virtualKey, bool shiftHeld) {
  switch (virtualKey) {
    case kVkBack: return Key::Backspace;
    case kVkReturn: return Key::Enter;
    case kVkEscape: return Key::Escape;
    case kVkSpace: return Key::Space;
    case kVkLeft: return Key::Left;
    case kVkUp: return Key::Up;
    case kVkRight: return Key::Right;
    case kVkDown: return Key::Down;
    case kVkDelete: return Key::Delete;
    default: break;
  }
  if (virtualKey >= '0' && virtualKey <= '9') return offset(Key::Digit0, virtualKey - '0');
  // Keypad codes give the same keys as the main row, so kVkNumpad0 + 3 gives Digit0 + 3.
  if (virtualKey >= kVkNumpad0 && virtualKey <= kVkNumpad0 + 9) return offset(Key::Digit0, virtualKey - kVkNumpad0);
  // A letter key reports its upper-case code whatever the case, and shiftHeld alone picks the run:
  // 'C' without shift gives LowerA + 2 = 17.
  if (virtualKey >= 'A' && virtualKey <= 'Z') return offset(shiftHeld ? Key::UpperA : Key::LowerA, virtualKey - 'A');
  return Key::Other;
}

}  // namespace zorbel
