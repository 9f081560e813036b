// orvane.gui.channelmixer: UIChannelMixer, an invisible raw-layer element that re-mixes the
// colour channels of whatever lies under it with a 3 x 4 matrix (a colour grading layer above
// other widgets). It never takes the mouse: clicks and hover go to the elements below.
//
// Threads: fields [window thread]; drawing [GUI pool].
#pragma once

#include <span>

#include "zorbel/gui/element.h"

namespace orvane {

class UIChannelMixer : public zorbel::UIElement {
  ZB_UI_TYPE("orvane.gui.channelmixer", UIChannelMixer)

  // Raw layer. may allocate
  explicit UIChannelMixer(zorbel::UIContext* context);

  bool contains(int x, int y) override { return false; }
  // applyColorMatrix on each dirty rectangle when enabled.
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> rawMap, std::span<const zorbel::Box> dirtyRects) override;
  // Each pixel's red, green and blue become the matrix rows times (r, g, b) plus the row's
  // offset, held in [0, 255] (not a number: 0) before rounding (add 0.5, truncate); alpha stays.
  // An image without width or height is left alone. [any thread]
  virtual void applyColorMatrix(zorbel::ImageRef<zorbel::RGBA> image);

  bool enabled = true;
  // Row by row: red (r, g, b), green, blue, then the offsets (red, green, blue).
  float matrix[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

}  // namespace orvane
