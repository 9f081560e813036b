/*
 * Implements the folding list on a row grid that rowCount and rowHeight derive from the
 * parameter's range and the element's height; hit tests, clicks and drawing all work on that grid.
 * Clicks toggle isOpen and write the parameter inside begin/end edit pairs. onDrawBufferedRaw
 * paints one band per visible row, overlays that value's part of the picture strip that reflow
 * scaled from setImage, and centres the label. Mouse movement, hover exit, folding and parameter
 * changes mark the whole element dirty so the buffer is redrawn.
 */
#include "orvane/gui/dropdown.h"

#include <algorithm>
#include <cstring>

#include "zorbel/core/sync.h"
#include "zorbel/graphics/picture.h"
#include "zorbel/gui/context.h"

namespace orvane {

using namespace zorbel;

UIDropdown::UIDropdown(UIContext* context, IntegerParameter* p, Font* f, const std::string_view* names, int count)
    : UIBufferedElementRaw(context, flagRaw), param(p), font(f), labels(names), labelCount(names != nullptr ? count : 0) {
  listenTo(param, this);
}

UIDropdown::~UIDropdown() { param->removeListener(this); }

int UIDropdown::rowCount() const {
  // Computed in 64 bits and clamped, so a range from INT32_MIN to INT32_MAX does not overflow; a
  // minimum above the maximum gives 0 rows.
  return int(std::clamp<int64_t>(int64_t(param->maxValue) - int64_t(param->minValue) + 1, 0, INT32_MAX));
}

int UIDropdown::rowHeight() const {
  const int n = rowCount();
  // Integer division: height 100 with 3 values gives rows of 33, leaving a 1-pixel strip that is
  // not a row, so an open click there folds without selecting.
  return n > 0 ? position().height() / n : 0;
}

int UIDropdown::selectedEntry() {
  // Read under the parameter's value mutex; a value outside the range yields an entry below 0 or
  // at least n, which callers range-check where it picks a row.
  ScopedLock lock(param->valueMutex);
  return param->get() - param->minValue;
}

void UIDropdown::setImage(Owned<OwnedImage<RGBA>> strip) {
  image = std::move(strip);
  hasImage = true;
  drawText = false;
  // The scaled copy starts empty; drawing uses it only after reflow has sized it to the current
  // width and row grid.
  imageScaled.reset(createObject<OwnedImage<RGBA>>());
}

void UIDropdown::reflow() {
  if (imageScaled == nullptr || image == nullptr) return;
  const Box p = position();
  fitPicture(*image, *imageScaled, p.width(), rowCount() * rowHeight(), PictureResampling::sRGBStraight,
             context->globalImageResizer());
}

bool UIDropdown::contains(int x, int y) {
  const Box p = position();
  const int h = rowHeight();
  if (x < 0 || y < 0 || x >= p.width() || y >= p.height() || h <= 0) return false;
  return isOpen ? y / h < rowCount() : y < h;
}

void UIDropdown::fold() {
  isOpen = false;
  setDirtyWhole(UILayer::guessFromFlags);
}

Click UIDropdown::onMouseClick(int, int y, MouseButton, bool, MouseState state) {
  const int n = rowCount(), h = rowHeight();
  if (h <= 0) return Click::unhandled;
  int entry = -1;
  if (isOpen) {
    if (y < 0) {
      fold();
      return Click::startDrag;
    }
    if (y / h < n) entry = y / h;
  } else {
    if (y < 0 || y / h != 0) return Click::unhandled;
    entry = selectedEntry();
  }
  // Alt-click resets to the default from any row, open or folded, and folds an open list; a click
  // on the remainder (entry -1) skips it.
  if (state.altPressed && entry >= 0) {
    param->beginParamEdit();
    param->setFromGUIInt(param->defaultValue);
    param->endParamEdit();
    if (isOpen) fold();
    return Click::startDrag;
  }
  if (!isOpen) {
    if (entry < 0) return Click::unhandled;
    isOpen = true;
    setDirtyWhole(UILayer::guessFromFlags);
    return Click::startDrag;
  }
  if (entry >= 0) {
    param->beginParamEdit();
    param->setFromGUIInt(param->minValue + entry);
    param->endParamEdit();
  }
  fold();
  return Click::startDrag;
}

void UIDropdown::onMouseMove(int, int y, int, int, MouseState) {
  mouseY = y;
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIDropdown::onMouseEnter() { param->beginParamHover(); }

void UIDropdown::onMouseExit() {
  param->endParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIDropdown::onFocusExit() {
  if (isOpen) fold();
}

void UIDropdown::onDrawBufferedRaw(ImageRef<RGBA> target, ImageRef<L8> opacity) {
  const int n = rowCount(), h = rowHeight(), W = target.w;
  // Opacity starts fully clear, so the remainder below the last row, and every row but the first
  // while folded, stay transparent.
  for (int y = 0; y < opacity.h; ++y) std::memset(opacity.row(y), 0, size_t(opacity.w));
  if (h <= 0) return;
  const int selected = selectedEntry();
  const bool hovered = context->mouseOver == this;
  int hoveredEntry = -1;
  if (isOpen) {
    if (mouseY >= 0 && mouseY / h < n) hoveredEntry = mouseY / h;
  } else if (mouseY >= 0 && mouseY < h) {
    hoveredEntry = selected;
  }
  // The strip is used only when its scaled size matches the current grid, so one not yet reflowed
  // to a new size is skipped rather than read past its end.
  const bool picture = hasImage && imageScaled != nullptr && imageScaled->width == W && imageScaled->height == n * h;
  for (int i = 0; i < (isOpen ? n : 1); ++i) {
    const int entry = isOpen ? i : selected;
    // Open, the hovered row takes hoverColor over selectedColor; folded, the single row turns
    // selectedColor while the pointer is over it.
    RGBA colour = rowColor;
    if (isOpen)
      colour = hovered && i == hoveredEntry ? hoverColor : (i == selected ? selectedColor : rowColor);
    else if (hovered && hoveredEntry >= 0)
      colour = selectedColor;
    const int top = i * h;
    for (int y = top; y < top + h && y < target.h; ++y) {
      RGBA* row = target.row(y);
      for (int x = 0; x < W; ++x) row[x] = colour;
      std::memset(opacity.row(y), colour.a, size_t(opacity.w));
    }
    if (picture && entry >= 0 && entry < n) {
      for (int y = 0; y < h && top + y < target.h; ++y) {
        RGBA* row = target.row(top + y);
        const RGBA* p = imageScaled->row(entry * h + y);
        for (int x = 0; x < W; ++x) {
          const uint32_t a = p[x].a, inverse = 255 - a;
          // Straight-alpha blend with rounding: at a = 128, source 255 over 0 gives (255 * 128 +
          // 127) / 255 = 128.
          auto mix = [&](uint32_t s, uint32_t d) { return uint8_t((s * a + d * inverse + 127) / 255); };
          row[x] = RGBA{mix(p[x].r, row[x].r), mix(p[x].g, row[x].g), mix(p[x].b, row[x].b), mix(p[x].a, row[x].a)};
        }
      }
    }
    if (drawText && font != nullptr && entry >= 0 && entry < labelCount)
      fillText(target, *font, labels[entry], textSize, 0.0f, textColor, float(W) / 2.0f, float(top) + float(h) / 2.0f,
               HorizontalAlignment::center, VerticalAlignment::center);
  }
}

void UIDropdown::onParameterChanged(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }

}  // namespace orvane
