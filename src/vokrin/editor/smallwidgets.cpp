/*
 * Small knob and slider variants. PTMSlider adds a right-click invert toggle and, while the mode
 * parameter is 0, draws a lit trail over its PBR handle. It listens to the invert and mode
 * parameters from construction to destruction. The two knobs snap normalised values to grids
 * chosen by the mouse button held down.
 */
#include "vokrin/editor/smallwidgets.h"

#include <algorithm>

#include "vokrin/editor/notes.h"
#include "zorbel/core/sync.h"
#include "zorbel/graphics/draw.h"

namespace vokrin {

using namespace zorbel;

namespace {

// float(int(v * steps + 0.5)) / steps, within [0, 1].
double snapped(double normalized, double steps) {
  // For example, 0.51 with 24 steps gives int(12.74) = 12, then 12 / 24 = 0.5.
  return std::clamp(double(float(int(normalized * steps + 0.5)) / float(steps)), 0.0, 1.0);
}

}  // namespace

PTMSlider::PTMSlider(UIContext* context, Parameter* mix, Parameter* invert, Parameter* mode, Parameter* enabling)
    : UICondSlider(context, mix, enabling), invertParam(checkedBool(invert)), modeParam(checkedEnum(mode)) {
  listenTo(invertParam, this);
  listenTo(modeParam, this);
}

PTMSlider::~PTMSlider() {
  invertParam->removeListener(this);
  modeParam->removeListener(this);
}

Click PTMSlider::onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
  // The mode is copied under its mutex, so the lock is not held during the edit below.
  int mode;
  {
    ScopedLock lock(modeParam->valueMutex);
    mode = modeParam->get();
  }
  if (button == MouseButton::Right) {
    // A right click outside mode 0, or a right double click, is left unhandled and forces nothing.
    if (mode != 0 || isDoubleClick) return Click::unhandled;
    invertParam->beginParamEdit();
    invertParam->toggleFromGUI();
    invertParam->endParamEdit();
  } else {
    UISlider::onMouseClick(x, y, button, isDoubleClick, state);
  }
  // Both the invert toggle and the ordinary click force enabling and start a drag.
  logic->forceEnable();
  return Click::startDrag;
}

void PTMSlider::onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                                  ImageRef<L8> diffuseOpacity, ImageRef<L8> depthOpacity,
                                  ImageRef<L8> materialOpacity) {
  int mode;
  bool inverted;
  {
    ScopedLock lock(modeParam->valueMutex);
    mode = modeParam->get();
  }
  {
    ScopedLock lock(invertParam->valueMutex);
    inverted = invertParam->get();
  }
  const bool enabled = isEnabled();
  UICondSlider::onDrawBufferedPBR(diffuse, depth, material, diffuseOpacity, depthOpacity, materialOpacity);
  // The trail is drawn only in mode 0; other modes keep the base slider as drawn.
  if (mode != 0) return;

  const int W = diffuse.w, H = diffuse.h;
  // v is one unit of an 80-unit-high design.
  const float v = float(H) / 80.0f;
  const float n = float(parameter->getNormalized());
  const int hh = int(float(H) * handleHeightRatio + 0.5f);
  // For example, H = 160 and handleHeightRatio 0.25 give hh = 40; n = 0.5 gives top = int(120 *
  // 0.5 + 0.5) = 60, then y0 = 68 and mh = 40 - 8 - 26 = 6.
  const int top = int(float(H - hh) * (1.0f - n) + 0.5f);
  RGBA color = inverted ? litTrailDiffuseAlt : litTrailDiffuse;
  if (!enabled) color = orvane::legacyGrey(color);
  const int y0 = top + int(4.0f * v);
  const int mh = hh - int(4.0f * v) - int(13.0f * v);
  // The trail is skipped when the handle is too short for it.
  if (mh <= 0) return;
  const int hw = int(float(W) * handleWidthRatio + 0.5f);
  const int inset = int(3.0f * v);
  // It is also skipped when the insets use up the whole handle width.
  if (hw - 2 * inset <= 0) return;
  const int x0 = int(float(W - hw) * 0.5f + 0.5f) + inset;
  // aaFillRect writes only inside the image.
  aaFillRect(diffuse, x0, y0, x0 + hw - 2 * inset, y0 + mh, color);
}

double PitchKnob::roundParamValue(double normalized, MouseState state) {
  // With the right button held, the value snaps to 24 steps; otherwise it stays free.
  return state.rightButtonIsDown ? snapped(normalized, 24.0) : normalized;
}

double TuningKnob::roundParamValue(double normalized, MouseState state) {
  // The right button snaps to steps of 1/8 (0, 0.125 and so on), the left button to steps of
  // 1/200, and neither leaves the value free.
  if (state.rightButtonIsDown) return std::clamp(double(float(int(normalized * 8.0 + 0.5)) * 0.125f), 0.0, 1.0);
  if (state.leftButtonIsDown) return snapped(normalized, 200.0);
  return normalized;
}

}  // namespace vokrin
