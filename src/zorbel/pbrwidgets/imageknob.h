// zorbel.pbrwidgets.imageknob: UIImageKnob, the lit knob (UIKnob: binding, gestures, value
// angle, trail, animation) whose body comes from a prepared layer strip (KnobImage) rotated by
// the value angle into the diffuse, depth and material maps.
//
// Two strip formats:
//  - five-layer (layerFormat 0): 8-bit RGBA, five square layers of side s = width / 5 side by
//    side: coverage (red), colour (alpha = emission), depth (mean of red, green, blue),
//    material, and one not read. Every reflow resamples the four used layers to the element's
//    size.
//  - three-layer (any other layerFormat): 16-bit RGBA with premultiplied alpha, three layers of
//    side width / 3: colour, depth (green), material, each layer's alpha its coverage. The layers
//    are resampled to the element's size times resolutionScale, side by side, once per change of
//    that size, and sampled bilinearly or bicubically per layer.
// A strip of the wrong pixel type, one too narrow to hold its layers (below 5 or 3 pixels) or
// with fewer rows than a layer's side, and an element or target size of 0 draw the trail alone:
// nothing is read outside the strip.
//
// Threads: as UIKnob; reflow [window thread], drawKnob [GUI pool] (a size change met while
// drawing resamples with a record of its own).
#pragma once

#include <cstdint>

#include "imbra/image.h"
#include "zorbel/graphics/mipmap.h"
#include "zorbel/graphics/resizer.h"
#include "zorbel/pbrwidgets/knob.h"

namespace zorbel {

// The layer strip of image knobs; made and owned by the application, outliving its knobs.
struct KnobImage {
  int32_t layerFormat = 0;  // 0: five-layer 8-bit; other: three-layer 16-bit
  imbra::Image image;
  bool isLegacy() const { return layerFormat == 0; }
};

class UIImageKnob : public UIKnob {
  ZB_UI_TYPE("zorbel.pbrwidgets.imageknob", UIImageKnob)

  // As UIKnob; `knobImage` is not owned. may allocate
  UIImageKnob(UIContext* context, Parameter* parameter, KnobImage* knobImage);

  // Five-layer: rebuilds the four layers at the element's size. Three-layer:
  // lazyResizeBADAMA16 with the context's resizer. may allocate
  void reflow() override;
  // The layers rotated by the value angle about the knob's centre, after the trail.
  void drawKnob(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                std::span<const Box> dirtyRects) override;
  // Three-layer only: resamples the layers when round(size x resolutionScale) changed (copies
  // them when that is the strip's own layer size). A null resizer uses a temporary one.
  // may allocate
  virtual void lazyResizeBADAMA16(ImageResizer* resizer);

  bool drawDiffuse = true;
  bool drawDepth = true;
  bool drawMaterial = true;
  uint8_t emissiveIdle = 0;
  uint8_t emissiveHovered = 0;
  uint8_t emissiveDragged = 0;
  float resolutionScale = 1.0f;
  int32_t cubicDiffuse = 0;
  int32_t cubicDepth = 0;
  int32_t cubicMaterial = 0;
  ZB_SCRIPT_PROPERTIES(UIKnob, ZB_SCRIPT_PROPERTY(drawDiffuse), ZB_SCRIPT_PROPERTY(drawDepth),
                       ZB_SCRIPT_PROPERTY(drawMaterial), ZB_SCRIPT_PROPERTY(emissiveIdle),
                       ZB_SCRIPT_PROPERTY(emissiveHovered), ZB_SCRIPT_PROPERTY(emissiveDragged),
                       ZB_SCRIPT_PROPERTY(resolutionScale), ZB_SCRIPT_PROPERTY(cubicDiffuse),
                       ZB_SCRIPT_PROPERTY(cubicDepth), ZB_SCRIPT_PROPERTY(cubicMaterial))

  KnobImage* knobImage;  // not owned
  Mipmap<RGBA16> resizedLayers;
  int32_t resizedWidth = -1;
  int32_t resizedHeight = -1;
  Mipmap<L16> coverageMipmap;
  OwnedImage<L16> scratchGrey;
  OwnedImage<RGBA> scratchColor;
  Mipmap<L16> depthMipmap;
  Mipmap<RGBA> diffuseMipmap;
  Mipmap<RGBA> materialMipmap;
  // Whether the layers of the present format hold something to draw.
  bool layersReady = false;

 private:
  void rebuildFiveLayers();
  void drawFiveLayers(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                      std::span<const Box> dirtyRects, float c, float s, float cx, float cy, uint8_t e);
  void drawThreeLayers(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                       std::span<const Box> dirtyRects, float c, float s, float cx, float cy, uint8_t e);
};

}  // namespace zorbel
