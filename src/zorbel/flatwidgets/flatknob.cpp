#include "zorbel/flatwidgets/flatknob.h"

#include <algorithm>

#include "zorbel/pbrwidgets/gesture.h"

namespace zorbel {

UIFilmstripKnob::UIFilmstripKnob(UIContext* context, Parameter* p, OwnedImage<RGBA>* strip, int32_t count)
    : UIElement(context, flagRaw),
      param(p),
      filmstrip(strip),
      numFrames(count),
      accepted(acceptFilmstripBinding(p, true, "UIFilmstripKnob")) {
  param->addListener(this);
}

UIFilmstripKnob::~UIFilmstripKnob() { param->removeListener(this); }

void UIFilmstripKnob::reflow() {
  const Box p = position();
  frames.fit(p.width(), p.height(), numFrames);
}

void UIFilmstripKnob::cacheImage(int32_t frame) {
  const int32_t rows = filmstrip != nullptr && numFrames > 0 ? filmstrip->height / numFrames : 0;
  frames.cacheImage(filmstrip, frame, rows, PictureResampling::sRGBUnweighted, resizer);
}

Click UIFilmstripKnob::onMouseClick(int x, int y, MouseButton, bool isDoubleClick, MouseState state) {
  if (!accepted) return Click::unhandled;
  const Box p = position();
  const int side = std::min(p.width(), p.height());
  const float cx = float((p.width() - side) / 2) + float(side - 1) / 2.0f;
  const float cy = float((p.height() - side) / 2) + float(side - 1) / 2.0f;
  if (!(float(side) / 2.0f > distance(cx, float(x), cy, float(y)))) return Click::unhandled;
  if (state.altPressed || isDoubleClick) setDefaultFromGUI(param);
  dragValue = float(param->getNormalized());
  return Click::startDrag;
}

void UIFilmstripKnob::onBeginDrag() {
  editing = accepted && std::isfinite(sensivity);
  if (editing) param->beginParamEdit();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIFilmstripKnob::onStopDrag() {
  if (editing) param->endParamEdit();
  editing = false;
  clearCrosspoints();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIFilmstripKnob::onMouseDrag(int, int y, int, int dy, MouseState state) {
  const int height = position().height();
  if (disabled || !editing || height <= 0) return;
  const double old = dragValue;
  double value = state.altPressed ? param->getNormalizedDefault()
                                  : old - double(dy) / double(height) * dragFineFactor(state) * double(sensivity);
  if (!followDragWithinLimits(old, value, float(y), crossPointLow, crossPointHigh)) return;
  if (value != old) {
    setNormalizedFromGUI(param, value);
    dragValue = float(value);
  }
}

void UIFilmstripKnob::onMouseEnter() { param->beginParamHover(); }
void UIFilmstripKnob::onMouseExit() { param->endParamHover(); }

void UIFilmstripKnob::setCurrentImage() {
  currentFrame = filmstripFrame(param->getNormalized(), frames.numFrames);
  const int32_t h = frames.frameHeight();
  currentFrameRect = currentFrame >= 0 ? Box{0, currentFrame * h, frames.frameCache.width, (currentFrame + 1) * h} : Box{};
}

void UIFilmstripKnob::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) {
  setCurrentImage();
  cacheImage(currentFrame);
  frames.compose(rawMap, dirtyRects, currentFrame);
}

void UIFilmstripKnob::onParameterChanged(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }

void UIFilmstripKnob::clearCrosspoints() { clearDragCrosspoints(crossPointLow, crossPointHigh); }

}  // namespace zorbel
