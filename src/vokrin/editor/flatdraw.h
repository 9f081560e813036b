// What the editor's flat widgets (drawn with a vector canvas on the raw layer) share.
#pragma once

#include "zorbel/canvas/canvas.h"
#include "zorbel/gui/context.h"
#include "zorbel/gui/element.h"

namespace vokrin {

// Sets the canvas up on the raw layer cropped to one dirty rectangle, translated so that the
// element's own coordinates apply. [GUI pool]
inline void startCanvasOnRect(zorbel::Canvas& canvas, zorbel::ImageRef<zorbel::RGBA> raw, zorbel::Box rect) {
  canvas.initialize(raw.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY));
  canvas.translate(-float(rect.minX), -float(rect.minY));
}

// Hovered, for the colours: the context's mouse-over element and not its dragged one.
inline bool isHoveredForColors(const zorbel::UIElement* element) {
  return element->context->mouseOver == element && element->context->dragged != element;
}

}  // namespace vokrin
