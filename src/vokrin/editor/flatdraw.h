// What the editor's flat widgets (drawn with a vector canvas on the raw layer) share.
#pragma once

#include "zorbel/canvas/canvas.h"
#include "zorbel/gui/context.h"
#include "zorbel/gui/element.h"

namespace vokrin {

// Sets the canvas up on the element's raw layer, in the element's own coordinates, clipped to one
// dirty rectangle: the pixels it draws there are those of a full redraw. [GUI pool]
inline void startCanvasOnRect(zorbel::Canvas& canvas, zorbel::ImageRef<zorbel::RGBA> raw, zorbel::Box rect) {
  canvas.initialize(raw, rect.minX, rect.minY, rect.maxX, rect.maxY);
}

// Hovered, for the colours: the context's mouse-over element and not its dragged one.
inline bool isHoveredForColors(const zorbel::UIElement* element) {
  return element->context->mouseOver == element && element->context->dragged != element;
}

}  // namespace vokrin
