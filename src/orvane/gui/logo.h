// orvane.gui.logo: UILogo, the maker's logo printed into the diffuse map. It glows while
// hovered and opens its web link in the user's browser when clicked.
//
// Threads: construction, reflow, input, animation and the fields: [window thread]; drawing:
// [GUI pool].
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "zorbel/core/alloc.h"
#include "zorbel/core/string.h"
#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"
#include "zorbel/gui/element.h"
#include "zorbel/window/weblink.h"
#include "zorbel/wren/describe.h"

namespace orvane {

class UILogo : public zorbel::UIElement {
  ZB_UI_TYPE("orvane.gui.logo", UILogo)

  static constexpr std::string_view placeholderLink = "https://example.com/";

  // PBR layer, animated. Takes the decoded logo (8-bit RGBA, straight alpha). may allocate
  UILogo(zorbel::UIContext* context, zorbel::Owned<zorbel::OwnedImage<zorbel::RGBA>> picture);

  // Resamples the logo to the element's size with the context's shared resizer (kernel 11); a
  // failed resampling keeps the previous picture.
  void reflow() override;
  // Opens the link (see zorbel/window/weblink.h: only http and https addresses of at most 246
  // characters; the click returns at once) and takes the click.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  // The glow follows 1 while the logo is hovered or dragged, else 0, at animationTimeConstant;
  // also collects finished browser openers.
  void onAnimate(double dt, double time) override;
  // Each channel becomes (p * pa + d * (255 - pa)) / 255 with p the logo pixel; then the
  // emission (alpha) becomes (alpha * E + defaultEmissive * 256 + 128) / 256, at most 255,
  // with E = trunc(emissiveOff * (1 - glow) + emissiveOn * glow + 0.5).
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;

  // The address a click opens. may allocate
  virtual void setLink(std::string_view address);
  std::string_view linkText() const { return std::string_view(link.begin(), link.size()); }

  // Style (script names).
  float animationTimeConstant = 30;  // per second
  uint8_t defaultEmissive = 0;       // emission added everywhere on the logo
  uint8_t emissiveOn = 40;           // at full glow
  uint8_t emissiveOff = 0;           // at rest
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(animationTimeConstant),
                       ZB_SCRIPT_PROPERTY(defaultEmissive), ZB_SCRIPT_PROPERTY(emissiveOn),
                       ZB_SCRIPT_PROPERTY(emissiveOff))

  zorbel::String link;
  float glow = 0;  // 0 to 1
  zorbel::Owned<zorbel::OwnedImage<zorbel::RGBA>> picture;
  zorbel::OwnedImage<zorbel::RGBA> resized;
  zorbel::WebLinkOpener opener;
};

}  // namespace orvane
