/*
 * Maps a key to the character it types for text entry, or 0 for keys that type nothing.
 */
#include "zorbel/window/window.h"

namespace zorbel {

int32_t getCharFromKey(Key key) {
  const int32_t k = int32_t(key);
  if (key == Key::Space) return ' ';
  // Treats the ten enumerators from Digit0, and the 26 from LowerA or UpperA, as consecutive
  // characters in order.
  if (k >= int32_t(Key::Digit0) && k <= int32_t(Key::Digit0) + 9) return '0' + (k - int32_t(Key::Digit0));
  if (k >= int32_t(Key::LowerA) && k <= int32_t(Key::LowerA) + 25) return 'a' + (k - int32_t(Key::LowerA));
  if (k >= int32_t(Key::UpperA) && k <= int32_t(Key::UpperA) + 25) return 'A' + (k - int32_t(Key::UpperA));
  if (key == Key::Backspace) return 9;
  if (key == Key::Delete) return 127;
  return 0;
}

}  // namespace zorbel
