/*
 * Handles the slider's input. Any click on an accepted binding starts a drag, setting the default
 * first with Alt or a double click. Each drag step turns the pointer's motion along the chosen
 * axis into a normalized change through dragStep.
 */
#include "zorbel/flatwidgets/flatslider.h"

#include "zorbel/pbrwidgets/gesture.h"

namespace zorbel {

UIFilmstripSlider::UIFilmstripSlider(UIContext* context, Parameter* p, OwnedImage<RGBA>* strip, int32_t count,
                                     int32_t rows, int32_t axis)
    : UIFilmstripWidget(context, p, false, "UIFilmstripSlider", strip, count),
      orientation(axis),
      sourceFrameHeight(rows) {}

Click UIFilmstripSlider::onMouseClick(int, int, MouseButton, bool isDoubleClick, MouseState state) {
  if (!accepted) return Click::unhandled;
  if (state.altPressed || isDoubleClick) setDefaultFromGUI(param);
  return Click::startDrag;
}

void UIFilmstripSlider::onMouseDrag(int x, int y, int dx, int dy, MouseState state) {
  const bool vertical = orientation == 0;
  const int length = vertical ? position().height() : position().width();
  if (disabled || !editing || length <= 0) return;
  const double current = param->getNormalized();
  // Horizontal motion and its coordinate are negated so that moving right acts like moving up,
  // keeping "more" alike on both axes.
  const double delta = (vertical ? double(dy) : -double(dx)) / double(length);
  double value;
  if (!dragStep(current, delta, vertical ? float(y) : -float(x), state, value)) return;
  if (value != current) setNormalizedFromGUI(param, value);
  setDirtyWhole(UILayer::guessFromFlags);
}

}  // namespace zorbel
