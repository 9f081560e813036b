/*
 * Flips a bool parameter from a cog button. A click reads the current value under the parameter's
 * lock and stores its opposite; with Alt held it stores the default instead. Hover is passed on to
 * the parameter. Listener calls mark the widget dirty, so the next raw draw reads the value again
 * and sets the cog's angle.
 */
#include "vokrin/editor/tuningwidget.h"

#include "vokrin/editor/flatdraw.h"
#include "vokrin/editor/icons.h"
#include "vokrin/editor/notes.h"
#include "zorbel/core/sync.h"

namespace vokrin {

using namespace zorbel;

UITuningWidget::UITuningWidget(UIContext* context, Parameter* parameter)
    : UIElement(context, flagRaw), param(checkedBool(parameter)) {
  listenTo(param, this);
}

UITuningWidget::~UITuningWidget() { param->removeListener(this); }

Click UITuningWidget::onMouseClick(int, int, MouseButton, bool, MouseState state) {
  // Begin and end wrap the store in both branches, so either one is a single edit gesture; the
  // button, position and double-click flag play no part.
  param->beginParamEdit();
  if (state.altPressed) {
    setParamDefault();
  } else {
    bool on;
    {
      // The lock covers only the read; the store below goes through setFromGUIBool after it is
      // released.
      ScopedLock lock(param->valueMutex);
      on = param->get();
    }
    setParamValueAsBool(!on);
  }
  param->endParamEdit();
  return Click::handled;
}

void UITuningWidget::onMouseEnter() { param->beginParamHover(); }

void UITuningWidget::onMouseExit() {
  param->endParamHover();
  // Redrawn on exit because the icon colour is chosen at each draw from isHoveredForColors.
  setDirtyWhole(UILayer::guessFromFlags);
}

void UITuningWidget::setParamDefault() { param->setFromGUIBool(param->defaultValue); }

void UITuningWidget::setParamValueAsBool(bool value) { param->setFromGUIBool(value); }

void UITuningWidget::onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) {
  bool on;
  {
    ScopedLock lock(param->valueMutex);
    on = param->get();
  }
  const RGBA color = isHoveredForColors(this) ? iconColorHovered : iconColor;
  const Box box = position();
  for (const Box& rect : dirtyRects) {
    startCanvasOnRect(canvas, raw, rect);
    // Scaling maps the icon's frame units onto the box, so the rotation pivot and the hub disc
    // below are given in frame units, not pixels.
    canvas.scale(float(box.width()) / cogIcon.frameWidth, float(box.height()) / cogIcon.frameHeight);
    canvas.fillStyle(color);
    if (on) {
      canvas.translate(200, 200);
      canvas.rotate(0.5235988f);  // 30 degrees
      canvas.translate(-200, -200);
    }
    canvas.beginPath();
    addIconPath(canvas, cogIcon);
    canvas.fill();
    canvas.fillStyle(hubColor);
    canvas.fillCircle(190, 190, 60);
  }
}

}  // namespace vokrin
