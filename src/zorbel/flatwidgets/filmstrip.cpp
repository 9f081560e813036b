/*
 * Maps a normalized parameter value to a frame of a vertical filmstrip image and keeps one cache
 * image with every frame resampled to the widget's size. Each frame is resampled lazily, the first
 * time it is drawn, and marked in cachedFrames. UIFilmstripWidget refits the cache on reflow,
 * caches and then composes the shown frame on draw, and turns drags into parameter edits only when
 * the binding was accepted at construction.
 */
#include "zorbel/flatwidgets/filmstrip.h"

#include <cmath>

#include "zorbel/core/log.h"
#include "zorbel/pbrwidgets/gesture.h"

namespace zorbel {

// Example: numFrames 5, normalized 0.6 gives 2.4, which rounds to frame 2. Values below 0 clamp to
// frame 0 and values above 1 to the last frame; NaN or no frames gives -1.
int32_t filmstripFrame(double normalized, int32_t numFrames) {
  if (numFrames <= 0 || std::isnan(normalized)) return -1;
  const double frame = std::round(normalized * double(numFrames - 1));
  if (!(frame > 0.0)) return 0;
  return frame >= double(numFrames - 1) ? numFrames - 1 : int32_t(frame);
}

// Negative sizes become 0, and zero frames forces height 0. An unchanged size keeps the cached
// frames; any change reallocates and clears every flag.
void FilmstripCache::fit(int32_t width, int32_t height, int32_t frames) {
  width = width > 0 ? width : 0;
  height = height > 0 && frames > 0 ? height : 0;
  frames = frames > 0 ? frames : 0;
  if (frameCache.allocation != nullptr && frameCache.width == width && frameCache.height == height * frames &&
      numFrames == frames)
    return;
  frameCache.size(width, height * frames);
  numFrames = frames;
  cachedFrames.resize(size_t(frames));
  for (uint8_t& cached : cachedFrames) cached = 0;
}

bool FilmstripCache::cacheImage(const OwnedImage<RGBA>* strip, int32_t frame, int32_t sourceFrameHeight,
                                PictureResampling resampling, ImageResizer& resizer) {
  if (frame < 0 || frame >= numFrames) return false;
  if (cachedFrames[size_t(frame)] != 0) return true;
  const int32_t h = frameHeight();
  if (strip == nullptr || frameCache.width <= 0 || h <= 0 || sourceFrameHeight <= 0 || strip->width <= 0) return false;
  // The strip must hold every row of this frame. The product is taken in 64 bits so it cannot
  // overflow.
  if (int64_t(frame + 1) * sourceFrameHeight > int64_t(strip->height)) return false;
  const ImageRef<RGBA> source = strip->ref().cropImageRef(0, frame * sourceFrameHeight, strip->width,
                                                          (frame + 1) * sourceFrameHeight);
  const ImageRef<RGBA> target = frameCache.ref().cropImageRef(0, frame * h, frameCache.width, (frame + 1) * h);
  // On failure the flag stays 0, so the next draw tries again.
  if (!resamplePicture(source, target, resampling, &resizer)) return false;
  cachedFrames[size_t(frame)] = 1;
  return true;
}

void FilmstripCache::compose(ImageRef<RGBA> raw, std::span<const Box> dirtyRects, int32_t frame) const {
  const int32_t h = frameHeight();
  // Out-of-range frames, including -1, and frames not yet cached draw nothing.
  if (frame < 0 || frame >= numFrames || cachedFrames[size_t(frame)] == 0) return;
  composeByAlpha(raw, frameCache.ref().cropImageRef(0, frame * h, frameCache.width, (frame + 1) * h), dirtyRects);
}

// Float parameters are accepted, and integer ones only with integersToo. Anything else is logged
// and leaves the widget ignoring the mouse.
bool acceptFilmstripBinding(Parameter* parameter, bool integersToo, const char* widget) {
  if (parameter != nullptr && (parameter->isFloat() || (integersToo && parameter->isInteger()))) return true;
  debugLogf("%s: parameter \"%.*s\" is of a kind it cannot edit; the mouse is ignored", widget,
            parameter != nullptr ? int(parameter->name().size()) : 0,
            parameter != nullptr ? parameter->name().data() : "");
  return false;
}

UIFilmstripWidget::UIFilmstripWidget(UIContext* context, Parameter* p, bool integersToo, const char* widgetName,
                                     OwnedImage<RGBA>* strip, int32_t count)
    : UIElement(context, flagRaw),
      param(p),
      filmstrip(strip),
      numFrames(count),
      accepted(acceptFilmstripBinding(p, integersToo, widgetName)) {
  listenTo(param, this);
}

UIFilmstripWidget::~UIFilmstripWidget() { param->removeListener(this); }

void UIFilmstripWidget::reflow() {
  const Box p = position();
  frames.fit(p.width(), p.height(), numFrames);
}

void UIFilmstripWidget::cacheImage(int32_t frame) {
  frames.cacheImage(filmstrip, frame, sourceFrameRows(), frameResampling(), resizer);
}

void UIFilmstripWidget::onBeginDrag() {
  // The edit is opened only for an accepted binding and a finite sensivity, and onStopDrag closes
  // it only if it was opened.
  editing = accepted && std::isfinite(sensivity);
  if (editing) param->beginParamEdit();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIFilmstripWidget::onStopDrag() {
  if (editing) param->endParamEdit();
  editing = false;
  if (forgetsCrosspointsAfterDrag()) clearCrosspoints();
  setDirtyWhole(UILayer::guessFromFlags);
}

bool UIFilmstripWidget::dragStep(double current, double delta, float p, MouseState state, double& value) {
  // Alt jumps to the default. Otherwise a positive delta lowers the value, and
  // followDragWithinLimits applies the crosspoint limits.
  value = state.altPressed ? param->getNormalizedDefault() : current - delta * dragFineFactor(state) * double(sensivity);
  return followDragWithinLimits(current, value, p, crossPointLow, crossPointHigh);
}

void UIFilmstripWidget::onMouseEnter() { param->beginParamHover(); }
void UIFilmstripWidget::onMouseExit() { param->endParamHover(); }

void UIFilmstripWidget::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) {
  const int32_t frame = shownFrame();
  // Caching first lets a frame show on its first draw.
  cacheImage(frame);
  frames.compose(rawMap, dirtyRects, frame);
}

void UIFilmstripWidget::onParameterChanged(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }

void UIFilmstripWidget::clearCrosspoints() { clearDragCrosspoints(crossPointLow, crossPointHigh); }

}  // namespace zorbel
