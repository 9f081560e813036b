#include "zorbel/gui/bufferedelement.h"

#include "zorbel/graphics/draw.h"

namespace zorbel {

namespace {

template <class T>
void fillImage(const OwnedImage<T>& image, T value) {
  for (int32_t y = 0; y < image.height; ++y) {
    T* row = image.row(y);
    for (int32_t x = 0; x < image.width; ++x) row[x] = value;
  }
}

// Sizes every private image to w x h when the first one is not that size; true when it did
// (their contents are undefined then, so they must be redrawn). may allocate
template <class First, class... Rest>
bool sizeBuffers(int32_t w, int32_t h, OwnedImage<First>& first, Rest&... rest) {
  if (first.width == w && first.height == h) return false;
  first.size(w, h);
  (rest.size(w, h), ...);
  return true;
}

// Where the map crop given to a drawing hook starts inside the element: the maps start at the
// layout's origin, so an element reaching past the top or left edge is cropped there, and its
// buffers must be read from that offset to stay in register with the layout.
struct CropOffset {
  int32_t x, y;
};
CropOffset cropOffset(const Box& position) {
  return CropOffset{position.minX < 0 ? -position.minX : 0, position.minY < 0 ? -position.minY : 0};
}

// Blends one private image into a layer crop by its opacity, over the dirty rectangles (relative
// to the crop; those without width or height are skipped). Depth opacities a count as
// A = a * 257 of 65535, so 255 copies the buffer exactly.
template <class T>
void blendBuffer(const ImageRef<T>& map, const OwnedImage<T>& buffer, const OwnedImage<L8>& opacity, CropOffset offset,
                 std::span<const Box> dirtyRects) {
  constexpr uint32_t opacityScale = sizeof(T) == sizeof(L16) ? 257 : 1;
  for (const Box& r : dirtyRects) {
    if (r.empty()) continue;
    for (int32_t y = r.minY; y < r.maxY; ++y) {
      T* layer = map.row(y);
      const T* source = buffer.row(y + offset.y) + offset.x;
      const L8* alphas = opacity.row(y + offset.y) + offset.x;
      for (int32_t x = r.minX; x < r.maxX; ++x) {
        const uint32_t alpha = alphas[x].l;
        if (alpha != 0) layer[x] = blendPixel(layer[x], source[x], alpha * opacityScale);
      }
    }
  }
}

}  // namespace

UIBufferedElementPBR::UIBufferedElementPBR(UIContext* context, uint32_t flags) : UIElement(context, flags) {}

void UIBufferedElementPBR::setDirtyWhole(UILayer layer) {
  // Before the area is listed: a frame that pulls the area must find the flag set.
  mustRedraw.store(true, std::memory_order_release);
  UIElement::setDirtyWhole(layer);
}

void UIBufferedElementPBR::setDirty(Box rect, UILayer layer) {
  mustRedraw.store(true, std::memory_order_release);
  UIElement::setDirty(rect, layer);
}

void UIBufferedElementPBR::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                                     std::span<const Box> dirtyRects) {
  const Box p = position();
  bool redraw = sizeBuffers(p.width(), p.height(), diffuseBuffer, depthBuffer, materialBuffer, diffuseOpacity,
                            depthOpacity, materialOpacity);
  // Taken before drawing: a mark that arrives while the hook runs stays set for the next draw.
  if (mustRedraw.exchange(false, std::memory_order_acq_rel)) redraw = true;
  if (redraw) {
    fillImage(diffuseOpacity, L8{0});
    fillImage(depthOpacity, L8{0});
    fillImage(materialOpacity, L8{0});
    fillImage(diffuseBuffer, RGBA{128, 128, 128, 0});
    fillImage(depthBuffer, L16{15000});
    fillImage(materialBuffer, RGBA{128, 255, 128, 255});
    onDrawBufferedPBR(diffuseBuffer.ref(), depthBuffer.ref(), materialBuffer.ref(), diffuseOpacity.ref(),
                      depthOpacity.ref(), materialOpacity.ref());
  }
  const CropOffset offset = cropOffset(p);
  blendBuffer(diffuseMap, diffuseBuffer, diffuseOpacity, offset, dirtyRects);
  blendBuffer(depthMap, depthBuffer, depthOpacity, offset, dirtyRects);
  blendBuffer(materialMap, materialBuffer, materialOpacity, offset, dirtyRects);
}

UIBufferedElementRaw::UIBufferedElementRaw(UIContext* context, uint32_t flags) : UIElement(context, flags) {}

void UIBufferedElementRaw::setDirtyWhole(UILayer layer) {
  mustRedraw.store(true, std::memory_order_release);
  UIElement::setDirtyWhole(layer);
}

void UIBufferedElementRaw::setDirty(Box rect, UILayer layer) {
  mustRedraw.store(true, std::memory_order_release);
  UIElement::setDirty(rect, layer);
}

void UIBufferedElementRaw::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) {
  const Box p = position();
  bool redraw = sizeBuffers(p.width(), p.height(), rawColorBuffer, rawOpacity);
  if (mustRedraw.exchange(false, std::memory_order_acq_rel)) redraw = true;
  if (redraw) {
    fillImage(rawOpacity, L8{0});
    fillImage(rawColorBuffer, RGBA{0, 0, 0, 255});
    onDrawBufferedRaw(rawColorBuffer.ref(), rawOpacity.ref());
  }
  blendBuffer(rawMap, rawColorBuffer, rawOpacity, cropOffset(p), dirtyRects);
}

}  // namespace zorbel
