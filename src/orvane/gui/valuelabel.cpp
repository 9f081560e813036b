/*
 * Implements a vertical-drag helper for float parameters and two widgets that draw into the PBR
 * diffuse map. UIValueLabel hands its input to SliderLogic only when sliderBehaviour is on and the
 * parameter is a float one. Its listener calls only flip atomic flags and mark it dirty.
 * currentText, called by the constructor and by each draw, formats when textStale or the unit
 * options ask for it. UIClickableValue sets a fixed value on a click and draws a disc or a square.
 */
#include "orvane/gui/valuelabel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "zorbel/core/check.h"
#include "zorbel/graphics/draw.h"
#include "zorbel/gui/context.h"

namespace orvane {

using namespace zorbel;

namespace {
// trunc(v) within 0 to 255; NaN gives 0.
uint32_t toByte(float v) {
  // Truncating first makes 254.9 give 254; NaN fails both comparisons and gives 0.
  const float t = std::trunc(v);
  return t >= 255.0f ? 255u : (t >= 0.0f ? uint32_t(t) : 0u);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// SliderLogic

Click SliderLogic::mouseClick(bool isDoubleClick, MouseState state) {
  // Each press starts with clear cross points, so a limit reached in an earlier drag cannot hold
  // this one.
  clearCrossPoints();
  gesture.begin(parameter);
  if (state.altPressed || isDoubleClick) parameter->setFromGUIFloat(parameter->defaultValue);
  return Click::startDrag;
}

void SliderLogic::mouseDrag(int y, int dy, MouseState state, float sensitivity) {
  const float height = float(owner->position().height());
  // With no open gesture or no height to divide by, the drag changes nothing.
  if (!gesture.isOpen() || height <= 0.0f) return;
  const double old = parameter->getNormalized();
  const double fine = (state.ctrlPressed || state.shiftPressed) ? double(0.1f) : 1.0;
  // Example: height 100, sensitivity 1, old 0.5 and dy +10 (pointer down) give 0.4, or 0.49 with
  // Ctrl. Alt gives the default on every move.
  const double candidate = state.altPressed ? parameter->getNormalizedDefault()
                                            : old - (double(dy) / double(height)) * fine * double(sensitivity);
  const float mouseY = float(y);
  // While a cross point is set, motion past it is ignored. Example: old 0.05 and dy +10 at y 60 in
  // a 100-pixel label give candidate -0.05, so crossPointLow becomes 60 and the value 0. Moves at
  // y 70 then return here, and the first move back above 60 applies only that move's dy.
  if (mouseY > crossPointLow || mouseY < crossPointHigh) return;
  if (old > 0.0 && candidate <= 0.0) crossPointLow = mouseY;
  if (old < 1.0 && candidate >= 1.0) crossPointHigh = mouseY;
  const double result = std::clamp(candidate, 0.0, 1.0);
  // A result off a limit clears that limit's cross point, so a point survives only while the value
  // sits exactly on 0 or 1.
  if (result > 0.0) crossPointLow = INFINITY;
  if (result < 1.0) crossPointHigh = -INFINITY;
  // std::clamp passes NaN through, so a NaN candidate is caught here and never written.
  if (result == old || std::isnan(result)) return;
  parameter->setFromGUINormalized(result);
}

void SliderLogic::stopDrag() {
  clearCrossPoints();
  gesture.end();
}

// ---------------------------------------------------------------------------------------------
// UIValueLabel

UIValueLabel::UIValueLabel(UIContext* context, Font* textFont, Parameter* shown)
    : UIElement(context, flagPBR), font(textFont), parameter(shown) {
  // One full sweep is this label's height. For a parameter of another kind, slider.parameter is
  // null and the input handlers give up.
  slider.owner = this;
  slider.parameter = asFloatParameter(shown);
  listenTo(parameter, this);
  currentText();
}

UIValueLabel::~UIValueLabel() {
  // Closes a hover or a drag still open, then stops listening.
  if (hoverOpen) parameter->endParamHover();
  slider.stopDrag();
  parameter->removeListener(this);
}

std::string_view UIValueLabel::currentText() {
  // The unit options are style fields the script may change after construction: a change
  // reformats too.
  const bool optionsChanged = showUnit != formattedShowUnit || spaceSep != formattedSpaceSep;
  // exchange reads and clears the flag in one step. A change that lands after it sets the flag
  // again, so the next call reformats and no update is lost.
  if (textStale.exchange(false) || optionsChanged) {
    formattedShowUnit = showUnit;
    formattedSpaceSep = spaceSep;
    parameter->toDisplayN(valueBuffer, sizeof valueBuffer);
    const std::string_view unit = parameter->label();
    int n;
    if (showUnit && !unit.empty()) {
      n = std::snprintf(textBuffer, sizeof textBuffer, "%s%s%.*s", valueBuffer, spaceSep ? " " : "", int(unit.size()),
                        unit.data());
    } else {
      n = std::snprintf(textBuffer, sizeof textBuffer, "%s", valueBuffer);
    }
    // snprintf returns the untruncated length, so it is capped to the buffer: 300 characters give
    // textLength 255, and an encoding error gives an empty text.
    textLength = n < 0 ? 0 : std::min(size_t(n), sizeof textBuffer - 1);
  }
  return std::string_view(textBuffer, textLength);
}

Click UIValueLabel::onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
  if (!sliderBehaviour || slider.parameter == nullptr) return Click::unhandled;
  return slider.mouseClick(isDoubleClick, state);
}

void UIValueLabel::onMouseDrag(int x, int y, int dx, int dy, MouseState state) {
  if (sliderBehaviour && slider.parameter != nullptr) slider.mouseDrag(y, dy, state, sensitivity);
}

void UIValueLabel::onStopDrag() { slider.stopDrag(); }

void UIValueLabel::onMouseEnter() {
  if (!sliderBehaviour || slider.parameter == nullptr) return;
  // hoverOpen records that this element began the hover, so onMouseExit and the destructor end
  // only a hover it opened.
  hoverOpen = true;
  parameter->beginParamHover();
}

void UIValueLabel::onMouseExit() {
  if (!hoverOpen) return;
  hoverOpen = false;
  parameter->endParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIValueLabel::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                             std::span<const Box> dirtyRects) {
  const std::string_view text = currentText();
  const RGBA c = isEdited.load() ? colorEdited : (isHovered.load() ? colorHovered : color);
  const Box box = position();
  const float centreX = float(box.width()) / 2.0f, centreY = float(box.height()) / 2.0f;
  // A value wider than the box (a minus sign, three digits, a long unit) is set smaller rather
  // than cut: a clipped "-12.00 st" reads as "12.00 s". A pixel stays clear on each side for the
  // centring, which rounds to whole pixels.
  const float size = fitFontSize(*font, text, fontSizePx, letterSpacing, float(box.width() - 2));
  for (const Box& rect : dirtyRects) {
    // fillText works in the cropped view's coordinates, so the centre is shifted by each dirty
    // rectangle's corner.
    fillText(diffuse.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY), *font, text, size, letterSpacing,
             c, centreX - float(rect.minX), centreY - float(rect.minY), HorizontalAlignment::center,
             VerticalAlignment::center);
  }
}

void UIValueLabel::setFlagAndRedraw(std::atomic<bool>& flag, bool value) {
  flag.exchange(value);
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIValueLabel::onParameterChanged(Parameter*) { setFlagAndRedraw(textStale, true); }
void UIValueLabel::onBeginParameterEdit(Parameter*) { setFlagAndRedraw(isEdited, true); }
void UIValueLabel::onEndParameterEdit(Parameter*) { setFlagAndRedraw(isEdited, false); }
void UIValueLabel::onBeginParameterHover(Parameter*) { setFlagAndRedraw(isHovered, true); }
void UIValueLabel::onEndParameterHover(Parameter*) { setFlagAndRedraw(isHovered, false); }

// ---------------------------------------------------------------------------------------------
// UIClickableValue

UIClickableValue::UIClickableValue(UIContext* context, Parameter* target, float plainValue)
    : UIElement(context, flagPBR), parameter(asFloatParameter(target)), value(plainValue) {
  // A parameter that is not a float one gives null here and stops the process before any click.
  ZB_CHECK(parameter != nullptr);
}

Click UIClickableValue::onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
  parameter->beginParamEdit();
  parameter->setFromGUIFloat(value);
  parameter->endParamEdit();
  return Click::startDrag;
}

void UIClickableValue::onMouseEnter() { setDirtyWhole(UILayer::guessFromFlags); }
void UIClickableValue::onMouseExit() { setDirtyWhole(UILayer::guessFromFlags); }

void UIClickableValue::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                                 std::span<const Box> dirtyRects) {
  const bool over = context->mouseOver == this;
  if (!over && visibleOnlyWhenMouseOver) return;
  const RGBA c = over ? diffuseOver : diffuseOff;
  const Box box = position();
  // Centre of the pixel grid: a width of 9 gives cx 4, the middle pixel.
  const float cx = float(box.width() - 1) / 2.0f, cy = float(box.height() - 1) / 2.0f;
  const float r = pointRadius;
  for (const Box& rect : dirtyRects) {
    if (style == 1) {
      aaFillRectFloat(diffuse.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY), cx - r - float(rect.minX),
                      cy - r - float(rect.minY), cx + r - float(rect.minX), cy + r - float(rect.minY), c, alpha);
      continue;
    }
    if (style != 0) continue;
    // Squared distances avoid a square root per pixel. The edge ramps linearly in d2 from (r - 1)²
    // to r². Example: r 3 and alpha 1 put a pixel at d2 6.5 at k = (1 - 2.5 / 5) x 255 + 0.5,
    // truncated to 128.
    const float outer = r * r, inner = (r - 1.0f) * (r - 1.0f);
    const uint32_t full = toByte(alpha * 255.0f + 0.5f);
    for (int y = rect.minY; y < rect.maxY; ++y) {
      RGBA* line = diffuse.row(y);
      for (int x = rect.minX; x < rect.maxX; ++x) {
        const float dx = float(x) - cx, dy = float(y) - cy;
        const float d2 = dx * dx + dy * dy;
        if (!(d2 < outer)) continue;
        const uint32_t k = d2 < inner ? full : toByte((1.0f - (d2 - inner) / (outer - inner)) * 255.0f * alpha + 0.5f);
        const uint32_t inverse = 255 - k;
        RGBA& p = line[x];
        // Every channel, alpha included, mixes as (c x k + p x (255 - k)) / 255, so k 255 writes
        // the colour exactly.
        p = RGBA{uint8_t((c.r * k + p.r * inverse) / 255), uint8_t((c.g * k + p.g * inverse) / 255),
                 uint8_t((c.b * k + p.b * inverse) / 255), uint8_t((c.a * k + p.a * inverse) / 255)};
      }
    }
  }
}

}  // namespace orvane
