/*
 * Shows a parameter's value and label on a pop-up panel. Listener calls from any thread only flip
 * two atomic flags. onAnimate, on the window thread, consumes those flags, refreshes shownText
 * during a gesture and steps visibility toward its target. onDrawBufferedPBR turns visibility into
 * the panel, the plate, the text and one opacity shared by all three layers. shownText views
 * textBuffer, so each paramString call rewrites what it shows.
 */
#include "zorbel/pbrwidgets/paramhint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zorbel/graphics/draw.h"

namespace zorbel {

namespace {

// Rounded linear blend: from 90 to 245 at t = 0.5 gives 167.5, which lround makes 168.
uint8_t mixChannel(uint8_t from, uint8_t to, float t) {
  return uint8_t(std::lround(float(from) * (1.0f - t) + float(to) * t));
}

RGBA mixColour(RGBA from, RGBA to, float t) {
  return RGBA{mixChannel(from.r, to.r, t), mixChannel(from.g, to.g, t), mixChannel(from.b, to.b, t),
              mixChannel(from.a, to.a, t)};
}

void fillOpacity(ImageRef<L8> image, uint8_t value) {
  // Fills each row's first w bytes separately, so padding past the width is never written.
  for (int y = 0; y < image.h; ++y) std::memset(image.row(y), value, size_t(image.w));
}

}  // namespace

UIParamHint::UIParamHint(UIContext* context, Parameter* parameter, Font* f)
    : UIBufferedElementPBR(context, flagPBR | flagAnimated), param(parameter), font(f) {
  std::memset(textBuffer, 0xFF, sizeof(textBuffer));
  listenTo(param, this);
}

UIParamHint::~UIParamHint() { param->removeListener(this); }

std::string_view UIParamHint::paramString() {
  param->toDisplayN(textBuffer, valueTextSize);
  // Capped at 127, so the space lands inside the value area even when the value fills it.
  const size_t valueLength = strnlen(textBuffer, valueTextSize - 1);
  textBuffer[valueLength] = ' ';
  const std::string_view label = param->label();
  // The label takes at most what remains after the space: a 127-byte value leaves 128, exactly
  // filling the 256 bytes. The view carries its own length and needs no terminator.
  const size_t labelLength = std::min(label.size(), textBufferSize - valueLength - 1);
  std::memcpy(textBuffer + valueLength + 1, label.data(), labelLength);
  return std::string_view(textBuffer, valueLength + 1 + labelLength);
}

void UIParamHint::onParameterChanged(Parameter*) { textChanged.exchange(true); }

void UIParamHint::onBeginParameterEdit(Parameter*) {
  isEditing.exchange(true);
  textChanged.exchange(true);
}

void UIParamHint::onEndParameterEdit(Parameter*) { isEditing.exchange(false); }

void UIParamHint::onAnimate(double dt, double) {
  bool expected = true;
  // The flag is cleared even outside a gesture, so such a change is dropped rather than shown
  // later.
  const bool taken = textChanged.compare_exchange_strong(expected, false);
  bool redraw = false;
  if (isEditing.load()) {
    // Reset every editing frame, so the hold counts from the gesture's end.
    timeSinceEdit = 0;
    if (taken) {
      shownText = paramString();
      redraw = true;
    }
  }
  const double target = timeSinceEdit < holdTime ? 1.0 : 0.0;
  if (double(visibility) < target) {
    // With fadeInTime 0.15 and dt 0.016, each frame adds about 0.107. The clamp to target stops
    // overshoot.
    visibility = float(std::min(target, double(visibility) + dt / fadeInTime));
    redraw = true;
  } else if (double(visibility) > target) {
    visibility = float(std::max(target, double(visibility) - dt / fadeOutTime));
    redraw = true;
  }
  if (redraw) setDirtyWhole(UILayer::guessFromFlags);
  timeSinceEdit += dt;
}

void UIParamHint::onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                                    ImageRef<L8> diffuseOpacity, ImageRef<L8> depthOpacity,
                                    ImageRef<L8> materialOpacity) {
  const float W = float(diffuse.w), H = float(diffuse.h);
  // At v = 0.25: e = 0.5, t = -0.5, tc = 0, and the plate scale o is 0.7.
  const float e = std::clamp(2.0f * visibility, 0.0f, 1.0f);
  const float t = 2.0f * visibility - 1.0f;
  // Colours and depth between their two ends only: t below 0 would leave their fields' ranges.
  const float tc = std::clamp(t, 0.0f, 1.0f);
  // The panel's top edge falls from H to 0 as e rises. At v = 0 only the cover material is drawn.
  const float top = H * (1.0f - e);
  aaFillRectFloat(material, 0.0f, 0.0f, W, top, coverMaterial, coverMaterialAlpha);
  if (diffuse.w == 0 || top == H) return;

  aaFillRectFloat(depth, 0.0f, top, W, H, L16{0}, 1.0f);
  aaFillRectFloat(diffuse, 0.0f, top, W, H, panelDiffuse, 1.0f);

  const float o = 0.8f + 0.2f * t;
  const float x0 = (W - o * W) * 0.5f, x1 = x0 + o * W;
  // The plate is clipped to the part of the panel slid in so far.
  const float y0 = std::max((H - o * H) * 0.5f, top), y1 = std::min((H - o * H) * 0.5f + o * H, H);
  const int ix0 = int(x0 + 0.5f), ix1 = int(x1 + 0.5f), iy0 = int(y0 + 0.5f), iy1 = int(y1 + 0.5f);
  if (ix1 <= ix0 || iy1 <= iy0) return;

  const auto plateDepth = uint16_t(float(innerDepthFrom) + (float(innerDepthTo) - float(innerDepthFrom)) * tc);
  aaFillRectFloat(depth, x0, y0, x1, y1, L16{plateDepth}, 1.0f);
  aaFillRectFloat(material, x0, y0, x1, y1, innerMaterial, 1.0f);
  aaFillRectFloat(diffuse, x0, y0, x1, y1, mixColour(innerDiffuseFrom, innerDiffuseTo, tc), 1.0f);

  if (font != nullptr && !shownText.empty()) {
    const ImageRef<RGBA> plate = diffuse.cropImageRef(ix0, iy0, ix1, iy1);
    const float size = o * textSize;
    // Measured from the plate's bottom, so clipping at the top does not move the text. The
    // x-height is centred o*H/2 above that edge.
    fillText(plate, *font, shownText, size, 0.0f, mixColour(textColorFrom, textColorTo, tc), float(plate.w) * 0.5f,
             float(plate.h) - o * H * 0.5f + font->getHeightOfx(size) * 0.5f, HorizontalAlignment::center,
             VerticalAlignment::baseline);
  }

  // At e = 0.5 this gives 127.5, which rounds to 128.
  const auto opacity = uint8_t(std::lround(e * 255.0f));
  fillOpacity(diffuseOpacity, opacity);
  fillOpacity(depthOpacity, opacity);
  fillOpacity(materialOpacity, opacity);
}

}  // namespace zorbel
