/*
 * A power button bound to one Bool or Float parameter. A click opens one edit gesture around
 * either the default or the flipped state. Hover bracketing is passed to the parameter. Each draw
 * reads the state under the parameter's mutex to choose its colour. The constructor registers the
 * toggle as a listener and the destructor dereferences param to remove it, so the parameter must
 * outlive the toggle.
 */
#include "vokrin/editor/powertoggle.h"

#include "vokrin/editor/flatdraw.h"
#include "vokrin/editor/icons.h"
#include "zorbel/core/check.h"
#include "zorbel/core/sync.h"

namespace vokrin {

using namespace zorbel;

UIPowerToggle::UIPowerToggle(UIContext* context, Parameter* parameter) : UIElement(context, flagRaw), param(parameter) {
  // The check comes before listenTo, so a null or wrong-kind parameter never gets a listener
  // registered.
  ZB_CHECK(param != nullptr && (param->isBool() || param->isFloat()));
  listenTo(param, this);
}

UIPowerToggle::~UIPowerToggle() { param->removeListener(this); }

Click UIPowerToggle::onMouseClick(int, int, MouseButton, bool, MouseState state) {
  param->beginParamEdit();
  if (state.altPressed) {
    setParamDefault();
  } else {
    // The read takes valueMutex and releases it before the setter runs, so the lock is not held
    // while listeners are told.
    setParamValueAsBool(!getParamValueAsBool());
  }
  param->endParamEdit();
  // Returned for every button and modifier, so a click never starts a drag.
  return Click::handled;
}

void UIPowerToggle::onMouseEnter() {
  param->beginParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIPowerToggle::onMouseExit() {
  param->endParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

bool UIPowerToggle::getParamValueAsBool() {
  ScopedLock lock(param->valueMutex);
  if (BoolParameter* b = asBoolParameter(param)) return b->get();
  FloatParameter* f = asFloatParameter(param);
  // A Float reads as on whenever it is not exactly minValue; with range 0 to 1, 0.3 is on and a
  // click stores 0.
  return f->get() != f->minValue;
}

void UIPowerToggle::setParamValueAsBool(bool value) {
  if (BoolParameter* b = asBoolParameter(param)) {
    b->setFromGUIBool(value);
  } else {
    FloatParameter* f = asFloatParameter(param);
    f->setFromGUIFloat(value ? f->maxValue : f->minValue);
  }
}

void UIPowerToggle::setParamDefault() {
  if (BoolParameter* b = asBoolParameter(param)) {
    b->setFromGUIBool(b->defaultValue);
  } else {
    FloatParameter* f = asFloatParameter(param);
    f->setFromGUIFloat(f->defaultValue);  // clamped to the range by the setter
  }
}

void UIPowerToggle::onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) {
  // The state is read once per call, so every dirty rectangle uses the same colour.
  const bool on = getParamValueAsBool();
  const bool hovered = isHoveredForColors(this);
  const RGBA color = on ? (hovered ? colorOnHovered : colorOn) : (hovered ? colorOffHovered : colorOff);
  const Box box = position();
  for (const Box& rect : dirtyRects) {
    startCanvasOnRect(canvas, raw, rect);
    // The icon's design frame is stretched to the element on each axis separately, so a different
    // aspect ratio distorts the symbol.
    canvas.scale(float(box.width()) / powerIcon.frameWidth, float(box.height()) / powerIcon.frameHeight);
    canvas.fillStyle(color);
    canvas.beginPath();
    addIconPath(canvas, powerIcon);
    canvas.fill();
  }
}

}  // namespace vokrin
