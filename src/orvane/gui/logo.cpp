/*
 * Draws the logo into the diffuse map. reflow resizes the owned logo to the box, and onDrawPBR
 * blends that copy with straight alpha into the diffuse colours. It then scales the emission by a
 * glow that onAnimate eases toward 1 while the logo is hovered or dragged. A click hands the
 * stored link to the web link opener, whose finished openers onAnimate collects.
 */
#include "orvane/gui/logo.h"

#include <algorithm>
#include <cmath>

#include "orvane/gui/picture.h"
#include "zorbel/gui/context.h"

namespace orvane {

using namespace zorbel;

UILogo::UILogo(UIContext* context, Owned<OwnedImage<RGBA>> logo)
    : UIElement(context, flagPBR | flagAnimated), picture(std::move(logo)) {
  // Starts with a placeholder address until setLink is called again.
  setLink(placeholderLink);
}

void UILogo::setLink(std::string_view address) {
  // Keeps the buffer's capacity, so a new address can reuse it.
  link.clearKeepingCapacity();
  appendText(link, address);
}

void UILogo::reflow() {
  const Box box = position();
  if (picture != nullptr)
    fitPicture(*picture, resized, box.width(), box.height(), PictureResampling::plain, context->globalImageResizer());
}

Click UILogo::onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
  // startDrag takes the click; onAnimate also keeps the glow target at 1 while the logo is the
  // dragged element.
  opener.open(linkText());
  return Click::startDrag;
}

void UILogo::onAnimate(double dt, double time) {
  opener.reapFinished();
  const float target = (context->dragged == this || context->mouseOver == this) ? 1.0f : 0.0f;
  // Exponential easing: at 60 frames per second with the default constant, a = 1 - exp(-30 / 60) =
  // 0.39 of the remaining gap per frame.
  const float a = 1.0f - float(std::exp(-double(animationTimeConstant) * dt));
  const float next = glow * (1.0f - a) + target * a;
  // Steps of 0.001 or less leave glow unchanged and mark nothing dirty, so redrawing stops once
  // the glow has settled.
  if (std::fabs(next - glow) > 0.001f) {
    glow = next;
    setDirtyWhole(UILayer::guessFromFlags);
  }
}

void UILogo::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                       std::span<const Box> dirtyRects) {
  // E rounds the glow mix: off 0, on 40 and glow 0.5 give trunc(20.5) = 20.
  const uint32_t e = uint32_t(std::trunc(float(emissiveOff) * (1.0f - glow) + float(emissiveOn) * glow + 0.5f));
  // The +128 rounds the division by 256. For an opaque logo pixel with E 40 and defaultEmissive 0:
  // (255 * 40 + 128) / 256 = 40.
  const uint32_t base = uint32_t(defaultEmissive) * 256 + 128;
  for (const Box& rect : dirtyRects) {
    // Only the resized copy from the last reflow is drawn, clipped to its size.
    const Box area = rect.intersection(Box{0, 0, resized.width, resized.height});
    for (int y = area.minY; y < area.maxY; ++y) {
      RGBA* line = diffuse.row(y);
      const RGBA* source = resized.row(y);
      for (int x = area.minX; x < area.maxX; ++x) {
        const RGBA p = source[x];
        RGBA& d = line[x];
        const uint32_t a = p.a, inverse = 255 - a;
        auto blend = [&](uint32_t s, uint32_t under) { return (s * a + under * inverse) / 255; };
        const uint32_t alpha = blend(p.a, d.a);
        d = RGBA{uint8_t(blend(p.r, d.r)), uint8_t(blend(p.g, d.g)), uint8_t(blend(p.b, d.b)),
                 uint8_t(std::min<uint32_t>(255, (alpha * e + base) / 256))};
      }
    }
  }
}

}  // namespace orvane
