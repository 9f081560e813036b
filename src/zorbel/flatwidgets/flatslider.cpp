#include "zorbel/flatwidgets/flatslider.h"

#include "zorbel/pbrwidgets/gesture.h"

namespace zorbel {

UIFilmstripSlider::UIFilmstripSlider(UIContext* context, Parameter* p, OwnedImage<RGBA>* strip, int32_t count,
                                     int32_t rows, int32_t axis)
    : UIElement(context, flagRaw),
      orientation(axis),
      param(p),
      filmstrip(strip),
      numFrames(count),
      sourceFrameHeight(rows),
      accepted(acceptFilmstripBinding(p, false, "UIFilmstripSlider")) {
  param->addListener(this);
}

UIFilmstripSlider::~UIFilmstripSlider() { param->removeListener(this); }

void UIFilmstripSlider::reflow() {
  const Box p = position();
  frames.fit(p.width(), p.height(), numFrames);
}

void UIFilmstripSlider::cacheImage(int32_t frame) {
  frames.cacheImage(filmstrip, frame, sourceFrameHeight, PictureResampling::sRGBStraight, resizer);
}

Click UIFilmstripSlider::onMouseClick(int, int, MouseButton, bool isDoubleClick, MouseState state) {
  if (!accepted) return Click::unhandled;
  if (state.altPressed || isDoubleClick) setDefaultFromGUI(param);
  return Click::startDrag;
}

void UIFilmstripSlider::onBeginDrag() {
  editing = accepted && std::isfinite(sensivity);
  if (editing) param->beginParamEdit();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIFilmstripSlider::onStopDrag() {
  if (editing) param->endParamEdit();
  editing = false;
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIFilmstripSlider::onMouseDrag(int x, int y, int dx, int dy, MouseState state) {
  if (disabled || !editing) return;
  const bool vertical = orientation == 0;
  const float p = vertical ? float(y) : -float(x);
  const double d = vertical ? double(dy) : -double(dx);
  const int length = vertical ? position().height() : position().width();
  if (length <= 0) return;
  const double current = param->getNormalized();
  double value = state.altPressed ? param->getNormalizedDefault()
                                  : current - d / double(length) * dragFineFactor(state) * double(sensivity);
  if (!followDragWithinLimits(current, value, p, crossPointLow, crossPointHigh)) return;
  if (value != current) setNormalizedFromGUI(param, value);
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIFilmstripSlider::onMouseEnter() { param->beginParamHover(); }
void UIFilmstripSlider::onMouseExit() { param->endParamHover(); }

void UIFilmstripSlider::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) {
  const int32_t frame = filmstripFrame(param->getNormalized(), frames.numFrames);
  cacheImage(frame);
  frames.compose(rawMap, dirtyRects, frame);
}

void UIFilmstripSlider::onParameterChanged(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }

void UIFilmstripSlider::clearCrosspoints() { clearDragCrosspoints(crossPointLow, crossPointHigh); }

}  // namespace zorbel
