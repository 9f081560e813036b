// orvane.gui.windowresizer: UIWindowResizer, the corner grip that resizes the editor window by
// dragging. The size follows the pointer from the size at the start of the drag, snapped to the
// sizes the editor allows; a size the host or the window refuses flashes the grip in
// colorCannotResize for failureDisplayTime seconds.
//
// It takes clicks only when the editor can take more than one size. The editor gives it the
// resize cursor for hovering and dragging.
//
// Threads: input, animation and the fields: [window thread]; drawing: [GUI pool].
#pragma once

#include <cstdint>
#include <span>

#include "zorbel/canvas/canvas.h"
#include "zorbel/graphics/color.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace orvane {

class UIWindowResizer : public zorbel::UIElement {
  ZB_UI_TYPE("orvane.gui.windowresizer", UIWindowResizer)

  // Raw layer, animated.
  explicit UIWindowResizer(zorbel::UIContext* context);

  // Inside the box when the editor's size constraints allow more than one size; never otherwise,
  // so clicks reach what lies beneath.
  bool contains(int x, int y) override;
  // Remembers the window size and starts a drag.
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onBeginDrag() override;
  // start size + the drag so far, snapped with getUINearestValidSize; a size other than the
  // window's is asked for with requestUIResize, and a refusal starts the warning colour.
  void onMouseDrag(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  // Counts the warning time down, redrawing every frame while it lasts.
  void onAnimate(double dt, double time) override;
  // Three diagonal bands pointing to the bottom-right corner, in the colour of the state:
  // refused, else dragged, else hovered, else at rest.
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> raw, std::span<const zorbel::Box> dirtyRects) override;

  // Style (script names).
  zorbel::RGBA color{255, 255, 255, 96};
  zorbel::RGBA colorHovered{255, 255, 255, 150};
  zorbel::RGBA colorDragged{255, 255, 128, 200};
  zorbel::RGBA colorCannotResize{255, 96, 96, 200};
  float failureDisplayTime = 1.2f;  // seconds
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(color), ZB_SCRIPT_PROPERTY(colorHovered),
                       ZB_SCRIPT_PROPERTY(colorDragged), ZB_SCRIPT_PROPERTY(colorCannotResize),
                       ZB_SCRIPT_PROPERTY(failureDisplayTime))

  zorbel::Canvas canvas;
  int32_t dragStartWidth = 0;
  int32_t dragStartHeight = 0;
  int32_t accumulatedDX = 0;
  int32_t accumulatedDY = 0;
  float failureTimeLeft = 0;
};

}  // namespace orvane
