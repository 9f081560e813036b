// zorbel.pbrwidgets.textbox: UITextBox, a one-line text entry field on the PBR layer.
//
// A click activates it; while active it takes printable keys, backspace and delete (which types
// character 127) and redraws; the mouse leaving it deactivates it. It fills its dirty areas of
// the diffuse map with `backgroundColor` (the alpha being the emission) and centres its text on
// them; depth and material stay as they are, and the active state is not drawn.
//
// Threads: input and the fields [window thread]; drawing [GUI pool].
#pragma once

#include <cstdint>
#include <string_view>

#include "zorbel/core/vec.h"
#include "zorbel/graphics/font.h"
#include "zorbel/gui/element.h"

namespace zorbel {

class UITextBox : public UIElement {
  ZB_UI_TYPE("zorbel.pbrwidgets.textbox", UITextBox)

  // PBR layer. `font` (not owned) must outlive the box; null draws no text. may allocate
  UITextBox(UIContext* context, Font* font, int textSize, RGBA textColor, RGBA backgroundColor);

  // Any button, anywhere: active, redrawn, and the box is dragged (so it takes the focus).
  Click onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) override;
  void onMouseEnter() override;
  void onMouseExit() override;  // inactive
  // Inactive: false. Active: backspace removes the last character (if any), keys that type
  // nothing change nothing, any other character is appended; redrawn and true in every case.
  // may allocate
  bool onKeyDown(Key key) override;
  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override;

  // The characters typed so far (no terminating zero); valid until the next key changes them.
  std::string_view getText() const { return std::string_view(text.begin(), text.length); }

  Font* font;  // not owned
  int textSize;
  RGBA textColor;
  RGBA backgroundColor;
  bool isActive = false;
  Vec<char> text;
};

}  // namespace zorbel
