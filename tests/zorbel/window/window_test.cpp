/*
 * Pins the numeric values of the window enumerations, the layout of MouseState as eight
 * consecutive bools, and the character getCharFromKey gives for every key from 0 to 71.
 */
#include "zorbel/window/window.h"

#include <gtest/gtest.h>

namespace zorbel {
namespace {

TEST(WindowVocabulary, EnumerationValues) {
  struct Case {
    const char* name;
    int32_t value;
    int32_t expected;
  };
  const Case cases[] = {
      {"MouseButton::Left", int32_t(MouseButton::Left), 0},
      {"MouseButton::Right", int32_t(MouseButton::Right), 1},
      {"MouseButton::Middle", int32_t(MouseButton::Middle), 2},
      {"MouseButton::X1", int32_t(MouseButton::X1), 3},
      {"MouseButton::X2", int32_t(MouseButton::X2), 4},
      {"WindowPixelFormat::BGRA8", int32_t(WindowPixelFormat::BGRA8), 0},
      {"WindowPixelFormat::ARGB8", int32_t(WindowPixelFormat::ARGB8), 1},
      {"WindowPixelFormat::RGBA8", int32_t(WindowPixelFormat::RGBA8), 2},
      {"MouseCursor::Pointer", int32_t(MouseCursor::Pointer), 0},
      {"MouseCursor::OverControl", int32_t(MouseCursor::OverControl), 2},
      {"MouseCursor::DraggingSlider", int32_t(MouseCursor::DraggingSlider), 3},
      {"MouseCursor::WindowResizer", int32_t(MouseCursor::WindowResizer), 6},
      {"MouseCursor::DraggingKnob", int32_t(MouseCursor::DraggingKnob), 7},
      {"WindowUsage::Embedded", int32_t(WindowUsage::Embedded), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reordered or renumbered enumerator fails here, under its own name.
    EXPECT_EQ(c.value, c.expected);
  }
}

TEST(WindowVocabulary, MouseStateHoldsEightFlagsInOrder) {
  // A size of 8 rules out padding, and the loop checks that each flag lies at offset i from
  // leftButtonIsDown, so the flags read as an array in the order left, right, middle, x1, x2,
  // ctrl, shift, alt; each starts false.
  static_assert(sizeof(MouseState) == 8);
  MouseState state;
  bool* flags = &state.leftButtonIsDown;
  bool* expected[] = {&state.leftButtonIsDown, &state.rightButtonIsDown, &state.middleButtonIsDown,
                      &state.x1ButtonIsDown,   &state.x2ButtonIsDown,    &state.ctrlPressed,
                      &state.shiftPressed,     &state.altPressed};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(flags + i, expected[i]);
    EXPECT_FALSE(*expected[i]);
  }
}

TEST(WindowVocabulary, CharacterOfEveryKey) {
  for (int32_t k = 0; k <= 71; ++k) {
    SCOPED_TRACE(k);
    int32_t expected = 0;  // arrows (1-4), enter (68), escape (69), any other key (71)
    if (k == 0) expected = 32;
    // The offsets come from the key order: key 5 + 43 = 48, '0'; key 15 + 82 = 97, 'a'; key 41 +
    // 24 = 65, 'A'.
    if (k >= 5 && k <= 14) expected = k + 43;   // '0' ... '9'
    if (k >= 15 && k <= 40) expected = k + 82;  // 'a' ... 'z'
    if (k >= 41 && k <= 66) expected = k + 24;  // 'A' ... 'Z'
    if (k == 67) expected = 9;                  // backspace: 9, which the text box erases on
    // Key 70 is Delete, which gives 127.
    if (k == 70) expected = 127;
    EXPECT_EQ(getCharFromKey(Key(k)), expected);
  }
  // The values named in the key table, once more by hand.
  const struct {
    Key key;
    int32_t character;
  } named[] = {{Key::Space, 32},    {Key(14), '9'},      {Key(41), 'A'},       {Key(40), 'z'},
               {Key::Backspace, 9}, {Key::Enter, 0},     {Key::Delete, 127},   {Key::Other, 0},
               {Key::Up, 0},        {Key::Escape, 0},    {Key::Digit0, '0'},   {Key::LowerA, 'a'}};
  for (const auto& n : named) {
    SCOPED_TRACE(int32_t(n.key));
    EXPECT_EQ(getCharFromKey(n.key), n.character);
  }
}

}  // namespace
}  // namespace zorbel
