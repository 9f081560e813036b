/*
 * A click-to-activate text field. Clicks set isActive, key presses while active edit the text
 * vector, and every change marks the whole element dirty. onDrawPBR then repaints each dirty
 * rectangle with the background and the centred text. Leaving the element clears isActive, so
 * typing stops once the mouse is outside.
 */
#include "zorbel/pbrwidgets/textbox.h"

namespace zorbel {

UITextBox::UITextBox(UIContext* context, Font* f, int size, RGBA colour, RGBA background)
    : UIElement(context, flagPBR), font(f), textSize(size), textColor(colour), backgroundColor(background) {}

Click UITextBox::onMouseClick(int, int, MouseButton, bool, MouseState) {
  isActive = true;
  setDirtyWhole(UILayer::guessFromFlags);
  return Click::startDrag;
}

void UITextBox::onMouseEnter() { setDirtyWhole(UILayer::guessFromFlags); }

void UITextBox::onMouseExit() {
  isActive = false;
  setDirtyWhole(UILayer::guessFromFlags);
}

bool UITextBox::onKeyDown(Key key) {
  if (!isActive) return false;
  const int32_t c = getCharFromKey(key);
  // Code 9 removes the last character if there is one, code 0 changes nothing, and any other code
  // is appended as one char.
  if (c == 9) {
    if (text.length > 0) text.removeLast();
  } else if (c != 0) {
    text.append(char(c));
  }
  setDirtyWhole(UILayer::guessFromFlags);
  return true;
}

void UITextBox::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16>, ImageRef<RGBA>, std::span<const Box> dirtyRects) {
  const Box p = position();
  for (const Box& r : dirtyRects) {
    const ImageRef<RGBA> crop = diffuse.cropImageRef(r.minX, r.minY, r.maxX, r.maxY);
    // Rectangles that crop to nothing are skipped.
    if (crop.h <= 0 || crop.w == 0) continue;
    for (int y = 0; y < crop.h; ++y) {
      RGBA* row = crop.row(y);
      for (int x = 0; x < crop.w; ++x) row[x] = backgroundColor;
    }
    // The text centre is the element's centre in crop coordinates: a 100-wide element with a dirty
    // rectangle starting at x 30 centres at 20.
    if (font != nullptr)
      fillText(crop, *font, getText(), float(textSize), 0.5f, textColor, float(p.width()) * 0.5f - float(r.minX),
               float(p.height()) * 0.5f - float(r.minY), HorizontalAlignment::center, VerticalAlignment::center);
  }
}

}  // namespace zorbel
