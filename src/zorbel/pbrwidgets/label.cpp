/*
 * Draws one centred line of text on the diffuse map and, when clickable, turns a press into
 * opening the link, with feedback on hover and press. The input hooks only mark the label dirty;
 * drawnAlpha reads the context's hover and drag state at draw time to brighten the text. Each
 * setter marks the label dirty before storing its value.
 */
#include "zorbel/pbrwidgets/label.h"

#include <algorithm>

#include "zorbel/gui/context.h"

namespace zorbel {

UILabel::UILabel(UIContext* context, Font* f, std::string_view t) : UIElement(context, flagPBR), font(f), text(t) {}

Click UILabel::onMouseClick(int, int, MouseButton, bool, MouseState) {
  if (!clickable) return Click::unhandled;
  // Returning startDrag makes onBeginDrag and onStopDrag run, which redraw the label for the
  // pressed state.
  opener.open(link);
  return Click::startDrag;
}

void UILabel::redrawWhenClickable() {
  if (clickable) setDirtyWhole(UILayer::guessFromFlags);
}

void UILabel::onBeginDrag() { redrawWhenClickable(); }
void UILabel::onStopDrag() { redrawWhenClickable(); }
void UILabel::onMouseEnter() { redrawWhenClickable(); }
void UILabel::onMouseExit() { redrawWhenClickable(); }

uint8_t UILabel::drawnAlpha() const {
  int alpha = textColor.a;
  if (clickable) {
    // Hover is tested first, so a pressed label still under the pointer gets +40, not +80; alpha
    // 200 + 80 is capped at 255.
    if (context->mouseOver == this)
      alpha += 40;
    else if (context->dragged == this)
      alpha += 80;
  }
  return uint8_t(std::min(alpha, 255));
}

void UILabel::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16>, ImageRef<RGBA>, std::span<const Box> dirtyRects) {
  if (font == nullptr) return;
  const Box p = position();
  const RGBA colour{textColor.r, textColor.g, textColor.b, drawnAlpha()};
  for (const Box& r : dirtyRects) {
    // The element's centre, shifted into each cropped view's coordinates.
    fillText(diffuse.cropImageRef(r.minX, r.minY, r.maxX, r.maxY), *font, text, textSize, letterSpacing, colour,
             float(p.width()) * 0.5f - float(r.minX), float(p.height()) * 0.5f - float(r.minY),
             HorizontalAlignment::center, VerticalAlignment::center);
  }
}

Font* UILabel::setFont(Font* value) {
  setDirtyWhole(UILayer::guessFromFlags);
  return font = value;
}

std::string_view UILabel::setText(std::string_view value) {
  setDirtyWhole(UILayer::guessFromFlags);
  return text = value;
}

float UILabel::setTextSize(float value) {
  setDirtyWhole(UILayer::guessFromFlags);
  return textSize = value;
}

float UILabel::setLetterSpacing(float value) {
  setDirtyWhole(UILayer::guessFromFlags);
  return letterSpacing = value;
}

RGBA UILabel::setTextColor(RGBA value) {
  setDirtyWhole(UILayer::guessFromFlags);
  return textColor = value;
}

}  // namespace zorbel
