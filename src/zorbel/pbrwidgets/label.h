// zorbel.pbrwidgets.label: UILabel, a line of text on the diffuse map; optionally clickable, then
// it brightens while hovered (alpha + 40) or pressed (+ 80, at most 255) and a click opens its
// web link in the user's browser.
//
// The link goes through the system's opener (zorbel/window/weblink.h): only http:// and https://
// addresses of at most 246 characters, passed as one argument without a shell and without
// waiting; anything else starts nothing. The text and the link are views: the creator keeps
// their characters alive.
//
// Threads: input, setters and fields [window thread]; drawing [GUI pool].
#pragma once

#include <string_view>

#include "zorbel/graphics/font.h"
#include "zorbel/gui/element.h"
#include "zorbel/window/weblink.h"
#include "zorbel/wren/describe.h"

namespace zorbel {

class UILabel : public UIElement {
  ZB_UI_TYPE("zorbel.pbrwidgets.label", UILabel)

  static constexpr std::string_view placeholderLink = "http://example.com";

  // PBR layer; `font` (not owned) must outlive the label. may allocate
  UILabel(UIContext* context, Font* font, std::string_view text);

  // Not clickable: unhandled. Clickable: opens the link (refused links start nothing), start
  // drag. may allocate
  Click onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) override;
  // Clickable: redrawn (the alpha follows hover and press); otherwise nothing.
  void onBeginDrag() override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override;

  // The alpha the text is drawn with now.
  uint8_t drawnAlpha() const;

  // Each setter redraws the whole label, stores the value and returns it.
  Font* getFont() const { return font; }
  Font* setFont(Font* value);
  std::string_view getText() const { return text; }
  std::string_view setText(std::string_view value);
  float getTextSize() const { return textSize; }
  float setTextSize(float value);
  float getLetterSpacing() const { return letterSpacing; }
  float setLetterSpacing(float value);
  RGBA getTextColor() const { return textColor; }
  RGBA setTextColor(RGBA value);

  bool clickable = false;
  std::string_view link = placeholderLink;  // not owned
  Font* font;                               // not owned
  std::string_view text;                    // not owned
  float textSize = 16;
  float letterSpacing = 0;
  RGBA textColor{0, 0, 0, 0};
  ZB_SCRIPT_PROPERTIES(UIElement, ZB_SCRIPT_PROPERTY(clickable), ZB_SCRIPT_PROPERTY(textSize),
                       ZB_SCRIPT_PROPERTY(letterSpacing), ZB_SCRIPT_PROPERTY(textColor))

  WebLinkOpener opener;

 private:
  void redrawWhenClickable();
};

}  // namespace zorbel
