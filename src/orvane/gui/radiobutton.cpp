/*
 * Draws a column of radio rows for an integer parameter and writes the clicked row's value back.
 * The row count comes from the parameter's range at construction and the row height from the
 * current element height. Each row's light eases toward lit while the parameter holds its value.
 * Clicks, hover tracking and parameter changes only mark the set dirty; onAnimate keeps itemLight
 * in step and onDrawPBR reads it.
 */
#include "orvane/gui/radiobutton.h"

#include <algorithm>
#include <cmath>

#include "zorbel/graphics/draw.h"
#include "zorbel/gui/context.h"
#include "zorbel/pbrwidgets/knob.h"

namespace orvane {

using namespace zorbel;

UIRadioButtonSet::UIRadioButtonSet(UIContext* context, IntegerParameter* p)
    : UIElement(context, flagPBR | flagAnimated), param(p) {
  // Computed in 64 bits so a wide range cannot overflow; an inverted range gives no row. Example:
  // 0 to 3 gives 4 rows.
  const int64_t rows = int64_t(p->maxValue) - int64_t(p->minValue) + 1;
  itemLight.resize(size_t(std::max<int64_t>(0, rows)));
  listenTo(param, this);
}

UIRadioButtonSet::~UIRadioButtonSet() { param->removeListener(this); }

int UIRadioButtonSet::getHeightByItem() const {
  return rowCount() > 0 ? position().height() / rowCount() : 0;
}

Click UIRadioButtonSet::onMouseClick(int, int y, MouseButton, bool, MouseState) {
  const int n = rowCount(), h = getHeightByItem();
  // Example: height 50 with 4 rows gives h = 12, so rows cover y 0 to 47 and y = 49 is not taken.
  if (h <= 0 || y < 0 || y >= n * h) return Click::unhandled;
  const int row = std::clamp(y / h, 0, n - 1);
  param->beginParamEdit();
  param->setFromGUIInt(param->minValue + row);
  param->endParamEdit();
  return Click::startDrag;
}

void UIRadioButtonSet::onMouseMove(int, int y, int, int, MouseState) {
  mouseY = y;
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIRadioButtonSet::onMouseExit() { setDirtyWhole(UILayer::guessFromFlags); }

void UIRadioButtonSet::onAnimate(double dt, double) {
  // With dt = 1/60 s, a = 1 - exp(-0.25) ≈ 0.22 of the remaining distance per frame.
  const float a = float(1.0 - std::exp(-15.0 * dt));
  const int selected = param->get() - param->minValue;
  bool changed = false;
  for (int i = 0; i < rowCount(); ++i) {
    float& light = itemLight[size_t(i)];
    const float next = light * (1.0f - a) + (i == selected ? 1.0f : 0.0f) * a;
    if (std::fabs(next - light) > 0.001f) {
      light = next;
      changed = true;
    }
  }
  if (changed) setDirtyWhole(UILayer::guessFromFlags);
}

void UIRadioButtonSet::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                                 std::span<const Box> dirtyRects) {
  const int n = rowCount(), h = getHeightByItem();
  if (h <= 0) return;
  const int selected = param->get() - param->minValue;
  // Row under the mouse, from the last onMouseMove position, only while the mouse is over this
  // set.
  const int hovered = context->mouseOver == this ? mouseY / h : -1;
  const float r = discRadius, q = 0.7f * r;
  const int width = position().width();
  for (const Box& rect : dirtyRects) {
    // The cropped views take coordinates relative to the dirty rectangle, hence the disc centres
    // below subtract rect.minX and rect.minY.
    const ImageRef<RGBA> diffuseView = diffuse.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY);
    const ImageRef<RGBA> materialView = material.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY);
    const ImageRef<L16> depthView = depth.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY);
    for (int i = 0; i < n; ++i) {
      const Box band = Box{0, i * h, width, (i + 1) * h}.intersection(rect);
      if (band.empty()) continue;
      const uint8_t emissive = i == hovered && i != selected ? 30 : 0;
      for (int y = band.minY; y < band.maxY; ++y)
        for (int x = band.minX; x < band.maxX; ++x) diffuse.at(x, y).a = emissive;
      // Distances are measured to pixel centres: the disc routines measure to pixel corners.
      const float cx = 0.85f * float(h) / 2.0f - 0.5f - float(rect.minX);
      const float cy = float(i * h) + float(h) / 2.0f - 0.5f - float(rect.minY);
      aaSoftDisc<1.0f>(depthView, cx, cy, 0.0f, r, L16{40000}, 1.0f);
      blendDisc(diffuseView, cx, cy, r - 1.0f, r, discColor);
      const float light = itemLight[size_t(i)];
      // Alpha runs from 20 when unlit to 245 when fully lit.
      const RGBA indicator{indicatorColor.r, indicatorColor.g, indicatorColor.b, uint8_t(20.0f + 225.0f * light)};
      blendDisc(diffuseView, cx, cy - 1.0f, q - 1.0f, q, indicator);
      blendDisc(materialView, cx, cy, r - 1.0f, r, RGBA{0, 40, 40, 255});
    }
  }
}

void UIRadioButtonSet::onParameterChanged(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }

}  // namespace orvane
