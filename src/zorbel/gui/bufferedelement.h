// zorbel.gui.bufferedelement: elements that draw themselves once into private images of their
// own size and then only blend those images into the editor's layers where an update needs
// them. A widget whose drawing is expensive redraws only when it has really changed, while a
// neighbour's update costs it a blend.
//
//  - UIBufferedElementPBR: private diffuse (RGBA), depth (L16) and material (RGBA) images, each
//    with an L8 opacity image. A redraw clears the opacities to 0, the diffuse to
//    (128, 128, 128, 0), the depth to 15000 and the material to (128, 255, 128, 255), then calls
//    onDrawBufferedPBR, which draws the shapes and raises the opacities where it drew.
//  - UIBufferedElementRaw: a private RGBA image and its L8 opacity for the raw layer; a redraw
//    clears the opacity to 0 and the colour to opaque black, then calls onDrawBufferedRaw.
//
// Each dirty rectangle is then blended into the layer by the opacities: colour channels as
// (buffer * a + layer * (255 - a)) / 255, depth with A = a * 257 as
// (A * buffer + (65535 - A) * layer) / 65535, both rounded down; zero opacity keeps the layer.
//
// A redraw happens on the first draw, after a size change and after any dirty mark. The mark
// may come from any thread (a parameter listener) while the element is drawn on a pool worker:
// the redraw flag is set before the area is listed and taken (exchanged to false) before the
// drawing hook runs, so a mark that arrives during a draw is drawn by the next one, never lost.
//
// Threads: the drawing (onDrawPBR / onDrawRaw and the buffered hooks) [GUI pool]; dirty marks
// [any thread]; the rest as UIElement.
#pragma once

#include <atomic>

#include "zorbel/gui/element.h"

namespace zorbel {

class UIBufferedElementPBR : public UIElement {
  ZB_UI_TYPE("zorbel.gui.bufferedelement", UIBufferedElementPBR)

  // The private images start empty (0 x 0). may allocate
  UIBufferedElementPBR(UIContext* context, uint32_t flags);

  // As UIElement, and the next draw redraws the private images. [any thread]
  void setDirtyWhole(UILayer layer) override;
  void setDirty(Box rect, UILayer layer) override;
  // Redraws the private images when needed, then blends the dirty rectangles into the maps.
  // [GUI pool] may allocate (on a size change)
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const Box> dirtyRects) override;
  // Draws the element into its whole-element images. [GUI pool]
  virtual void onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                                 ImageRef<L8> diffuseOpacity, ImageRef<L8> depthOpacity, ImageRef<L8> materialOpacity) = 0;

  OwnedImage<RGBA> diffuseBuffer;
  OwnedImage<L16> depthBuffer;
  OwnedImage<RGBA> materialBuffer;
  OwnedImage<L8> diffuseOpacity;
  OwnedImage<L8> depthOpacity;
  OwnedImage<L8> materialOpacity;
  std::atomic<bool> mustRedraw{false};
};

class UIBufferedElementRaw : public UIElement {
  ZB_UI_TYPE("zorbel.gui.bufferedelement", UIBufferedElementRaw)

  UIBufferedElementRaw(UIContext* context, uint32_t flags);

  void setDirtyWhole(UILayer layer) override;
  void setDirty(Box rect, UILayer layer) override;
  void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) override;
  // Draws the element into its whole-element colour image and opacity. [GUI pool]
  virtual void onDrawBufferedRaw(ImageRef<RGBA> color, ImageRef<L8> opacity) = 0;

  OwnedImage<RGBA> rawColorBuffer;
  OwnedImage<L8> rawOpacity;
  std::atomic<bool> mustRedraw{false};
};

}  // namespace zorbel
