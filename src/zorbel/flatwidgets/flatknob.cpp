/*
 * Handles the round knob's input and frame choice. A click inside the circle inscribed in the
 * element starts a drag. Each drag step goes through dragStep from the stored dragValue.
 * setCurrentImage derives the shown frame and its rows in the cache.
 */
#include "zorbel/flatwidgets/flatknob.h"

#include <algorithm>

#include "zorbel/pbrwidgets/gesture.h"

namespace zorbel {

UIFilmstripKnob::UIFilmstripKnob(UIContext* context, Parameter* p, OwnedImage<RGBA>* strip, int32_t count)
    : UIFilmstripWidget(context, p, true, "UIFilmstripKnob", strip, count) {}

int32_t UIFilmstripKnob::sourceFrameRows() const {
  return filmstrip != nullptr && numFrames > 0 ? filmstrip->height / numFrames : 0;
}

Click UIFilmstripKnob::onMouseClick(int x, int y, MouseButton, bool isDoubleClick, MouseState state) {
  if (!accepted) return Click::unhandled;
  const Box p = position();
  const int side = std::min(p.width(), p.height());
  // Centre of the largest square, centred in the element: for 40 x 30, side is 30, cx = 5 + 14.5 =
  // 19.5 and cy = 0 + 14.5 = 14.5.
  const float cx = float((p.width() - side) / 2) + float(side - 1) / 2.0f;
  const float cy = float((p.height() - side) / 2) + float(side - 1) / 2.0f;
  // Only points strictly closer than half the side are taken; in the example above, (19, 0) lies
  // about 14.51 away and is accepted.
  if (!(float(side) / 2.0f > distance(cx, float(x), cy, float(y)))) return Click::unhandled;
  if (state.altPressed || isDoubleClick) setDefaultFromGUI(param);
  // Later steps start from dragValue, which changes only when a step stores a new value, rather
  // than rereading the parameter.
  dragValue = float(param->getNormalized());
  return Click::startDrag;
}

void UIFilmstripKnob::onMouseDrag(int, int y, int, int dy, MouseState state) {
  const int height = position().height();
  if (disabled || !editing || height <= 0) return;
  const double old = dragValue;
  double value;
  if (!dragStep(old, double(dy) / double(height), float(y), state, value)) return;
  if (value != old) {
    setNormalizedFromGUI(param, value);
    dragValue = float(value);
  }
}

void UIFilmstripKnob::setCurrentImage() {
  currentFrame = filmstripFrame(param->getNormalized(), frames.numFrames);
  const int32_t h = frames.frameHeight();
  // Frame n covers cache rows n x h to (n + 1) x h across the cache's full width; with no frame to
  // show the rect is empty.
  currentFrameRect = currentFrame >= 0 ? Box{0, currentFrame * h, frames.frameCache.width, (currentFrame + 1) * h} : Box{};
}

int32_t UIFilmstripKnob::shownFrame() {
  setCurrentImage();
  return currentFrame;
}

}  // namespace zorbel
