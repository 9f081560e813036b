/*
 * Draws a knob from an image strip by turning its layers by the parameter's angle and blending
 * them into the diffuse, depth and material maps. A legacy strip of five RGBA8 squares is resized
 * on reflow into separate coverage, depth, diffuse and material pyramids. Otherwise a strip of
 * three RGBA16 squares is resized lazily into one side-by-side image whenever the scaled size
 * changes. drawKnob picks the path with isLegacy and draws nothing while layersReady is false.
 * Both paths map each dirty pixel back into the layers through forEachSourcePoint.
 */
#include "zorbel/pbrwidgets/imageknob.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "zorbel/gui/context.h"

namespace zorbel {

namespace {

constexpr int kMitchellOrCatmullRom = 0;
constexpr int kSharpenedBSpline = 11;
constexpr int kSharp2021 = 13;

// Clamps at 65535 and then rounds to nearest: 300.4 gives 300, and 70000 gives 65535.
uint32_t roundSample(float v) { return uint32_t(std::min(v, 65535.0f) + 0.5f); }
// Adds the half before clamping, so 254.6 gives 255 and 300 gives 255.
uint8_t roundByte(float v) { return uint8_t(std::min(255.0f, v + 0.5f)); }

// Level 0 of a pyramid of one level (only level 0 is ever read) at that size.
template <class T>
OwnedImage<T>& sizeLevel0(Mipmap<T>& pyramid, int w, int h) {
  pyramid.size(0, w, h);
  return pyramid.level(0);
}

// Copies `grey` or resamples it into `target` (16-bit, one channel).
void fitGrey(const OwnedImage<L16>& grey, OwnedImage<L16>& target, int filter, ImageResizer* resizer) {
  // At equal sizes the rows are copied one by one, because the two images may have different
  // pitches.
  if (grey.width == target.width && grey.height == target.height) {
    for (int y = 0; y < grey.height; ++y) std::memcpy(target.row(y), grey.row(y), size_t(grey.width) * sizeof(L16));
    return;
  }
  // Otherwise a single-channel resize runs with the filter passed in, so legacy coverage and depth
  // can use different kernels.
  stbir_resize_uint16(reinterpret_cast<const uint16_t*>(grey.pixels), grey.width, grey.height, grey.pitchBytes,
                      reinterpret_cast<uint16_t*>(target.pixels), target.width, target.height, target.pitchBytes, 1,
                      filter, resizer);
}

void fitColour(const OwnedImage<RGBA>& colour, OwnedImage<RGBA>& target, ImageResizer* resizer) {
  if (colour.width == target.width && colour.height == target.height) {
    for (int y = 0; y < colour.height; ++y)
      std::memcpy(target.row(y), colour.row(y), size_t(colour.width) * sizeof(RGBA));
    return;
  }
  // Colour layers are always resized with the sharpened B-spline kernel.
  stbir_resize_uint8(reinterpret_cast<const uint8_t*>(colour.pixels), colour.width, colour.height, colour.pitchBytes,
                     reinterpret_cast<uint8_t*>(target.pixels), target.width, target.height, target.pitchBytes, 4,
                     kSharpenedBSpline, resizer);
}

// Pixel x of row y of an 8-bit RGBA strip.
RGBA stripPixel(const imbra::Image& image, int x, int y) {
  // Four bytes per pixel from the row start, so x = 2s reads the first pixel of the third square.
  const uint8_t* p = image.scanline(y) + size_t(x) * 4;
  return RGBA{p[0], p[1], p[2], p[3]};
}

// Calls visit(u, v, diffuse, depth, material pixel) for every pixel of the rectangles whose
// source point lies within a W x H layer (by half a pixel): the pixel's offset from the centre
// (cx, cy) turned back by the angle (c = cos, s = sin), times k, from the layer's middle.
template <class Visit>
void forEachSourcePoint(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                        std::span<const Box> rects, float c, float s, float cx, float cy, float k, float W, float H,
                        Visit visit) {
  for (const Box& r : rects) {
    for (int y = r.minY; y < r.maxY; ++y) {
      RGBA* diffuseRow = diffuse.row(y);
      RGBA* materialRow = material.row(y);
      L16* depthRow = depth.row(y);
      const float dy = float(y) - cy;
      for (int x = r.minX; x < r.maxX; ++x) {
        const float dx = float(x) - cx;
        // The pixel's offset is rotated by the angle, scaled by k and moved to the layer's centre.
        // With c = 1, s = 0, k = 1, a 64 x 64 layer and cx = cy = 31.5, pixel (31, 40) maps to u =
        // 31.5, v = 40.5.
        const float u = (c * dx + s * dy) * k + W / 2, v = (c * dy - s * dx) * k + H / 2;
        // Points within half a pixel of the layer's edge are skipped, leaving those map pixels as
        // they were.
        if (u >= 0.5f && u < W - 0.5f && v >= 0.5f && v < H - 0.5f)
          visit(u, v, diffuseRow[x], depthRow[x], materialRow[x]);
      }
    }
  }
}

}  // namespace

UIImageKnob::UIImageKnob(UIContext* context, Parameter* parameter, KnobImage* image)
    : UIKnob(context, parameter), knobImage(image) {}

void UIImageKnob::reflow() {
  if (knobImage == nullptr) return;
  if (knobImage->isLegacy())
    rebuildFiveLayers();
  else
    lazyResizeBADAMA16(context->globalImageResizer());
}

void UIImageKnob::rebuildFiveLayers() {
  // Cleared first, so a failed check below leaves the knob undrawn rather than drawn from old
  // layers.
  layersReady = false;
  const imbra::Image& strip = knobImage->image;
  const int W = position().width(), H = position().height();
  // The strip holds squares of side s side by side. Squares 0 to 3 are read here: 0 for coverage
  // (red), 1 for diffuse, 2 for depth and 3 for material.
  const int s = strip.width / 5;
  if (strip.pixelType != imbra::PixelType::rgba8 || strip.firstScanline == nullptr ||
      s < 1 || strip.height < s || W <= 0 || H <= 0)
    return;
  scratchGrey.size(s, s);
  scratchColor.size(s, s);
  ImageResizer* resizer = context->globalImageResizer();

  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) scratchGrey.at(x, y) = L16{uint16_t(stripPixel(strip, x, y).r * 257)};
  fitGrey(scratchGrey, sizeLevel0(coverageMipmap, W, H), kMitchellOrCatmullRom, resizer);

  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      const RGBA p = stripPixel(strip, 2 * s + x, y);
      // The mean of the three channels at 16 bits: (255 + 255 + 255) * 257 / 3 = 65535.
      scratchGrey.at(x, y) = L16{uint16_t(double(p.r + p.g + p.b) * 257.0 / 3.0 + 0.5)};
    }
  fitGrey(scratchGrey, sizeLevel0(depthMipmap, W, H), kSharp2021, resizer);

  for (int layer : {1, 3}) {
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x) scratchColor.at(x, y) = stripPixel(strip, layer * s + x, y);
    fitColour(scratchColor, sizeLevel0(layer == 1 ? diffuseMipmap : materialMipmap, W, H), resizer);
  }
  layersReady = true;
}

void UIImageKnob::lazyResizeBADAMA16(ImageResizer* resizer) {
  if (knobImage == nullptr || knobImage->isLegacy()) return;
  const Box p = position();
  // The target size is the box scaled by resolutionScale and rounded, so 40 pixels at 1.5 gives
  // 60.
  const auto w = int32_t(float(p.width()) * resolutionScale + 0.5f);
  const auto h = int32_t(float(p.height()) * resolutionScale + 0.5f);
  // Layers already resized at this size are kept, so drawKnob can call this on every frame. The
  // size is recorded before the checks below, so a strip that fails them is not examined again
  // until the size changes.
  if (w == resizedWidth && h == resizedHeight) return;
  resizedWidth = w;
  resizedHeight = h;
  layersReady = false;
  const imbra::Image& strip = knobImage->image;
  const int s = strip.width / 3;
  if (strip.pixelType != imbra::PixelType::rgba16 || strip.firstScanline == nullptr || s < 1 || strip.height < s || w <= 0 || h <= 0) return;
  // Three w x h squares sit side by side: diffuse at x = 0, depth at w and material at 2w. This
  // matches the layer offsets used by drawThreeLayers.
  OwnedImage<RGBA16>& target = sizeLevel0(resizedLayers, 3 * w, h);
  // When the strip's squares already have the target size, whole rows of all three squares are
  // copied.
  if (w == s && h == s) {
    for (int y = 0; y < s; ++y) std::memcpy(target.row(y), strip.scanline(y), size_t(3 * s) * sizeof(RGBA16));
    layersReady = true;
    return;
  }
  ImageResizer temporary;
  // Without a shared resizer, a local one serves this call.
  ImageResizer* record = resizer != nullptr ? resizer : &temporary;
  static constexpr int kernels[3] = {kSharpenedBSpline, kSharp2021, kMitchellOrCatmullRom};
  bool done = true;
  for (int k = 0; k < 3; ++k) {
    // Each square is resized as its own s x s image, its source pointer moved by k * s pixels of
    // four channels, with clamped edges. done stays true only if all three resizes succeed.
    done &= stbir_resize_uint16_generic(reinterpret_cast<const uint16_t*>(strip.scanline(0)) + size_t(k * s) * 4, s, s,
                                        strip.pitchInBytes, reinterpret_cast<uint16_t*>(target.row(0) + k * w), w, h,
                                        target.pitchBytes, 4, 3, resizeFlagAlphaPremultiplied, ResizeEdge::clamp,
                                        kernels[k], ResizeColorspace::linear, record) != 0;
  }
  layersReady = done;
}

void UIImageKnob::drawKnob(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                           std::span<const Box> dirtyRects) {
  if (knobImage == nullptr) return;
  // Resizes here only if the scaled size changed since the last call, using a temporary resizer.
  if (!knobImage->isLegacy()) lazyResizeBADAMA16(nullptr);
  if (!layersReady) return;
  const Box p = position();
  const int W = p.width(), H = p.height();
  const int side = std::min(W, H);
  // Centre of the largest centred square. W = 60 and H = 40 give side 40, cx = 10 + 19.5 = 29.5
  // and cy = 0 + 19.5 = 19.5.
  const float cx = float((W - side) / 2) + float(side - 1) / 2.0f;
  const float cy = float((H - side) / 2) + float(side - 1) / 2.0f;
  // A quarter turn is added to the value's angle in long double before narrowing to float.
  const auto theta = float((long double)getValueAngle() + std::numbers::pi_v<long double> / 2);
  const float c = std::cos(theta), s = std::sin(theta);
  // The emission level follows the widget's state: dragged first, then hovered, then idle. Both
  // draw paths feed it into the diffuse alpha.
  const uint8_t e =
      isDragged() ? emissiveDragged : (context->mouseOver == this ? emissiveHovered : emissiveIdle);
  if (knobImage->isLegacy())
    drawFiveLayers(diffuse, depth, material, dirtyRects, c, s, cx, cy, e);
  else
    drawThreeLayers(diffuse, depth, material, dirtyRects, c, s, cx, cy, e);
}

void UIImageKnob::drawFiveLayers(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                                 std::span<const Box> dirtyRects, float c, float s, float cx, float cy, uint8_t e) {
  // Legacy layers have the box's size, so source points are taken with k = 1.
  const float W = float(coverageMipmap.level(0).width), H = float(coverageMipmap.level(0).height);
  forEachSourcePoint(diffuse, depth, material, dirtyRects, c, s, cx, cy, 1.0f, W, H,
                     [&](float u, float v, RGBA& d, L16& z, RGBA& m) {
                       const float A = coverageMipmap.linearSample(0, u, v).r;
                       // Zero or NaN coverage leaves all three maps untouched.
                       if (!(A > 0.0f)) return;
                       // Coverage 65535 gives a = 255, so the layer replaces the pixel. Coverage
                       // 32768 gives a = 128, about half of each.
                       const uint32_t a = roundSample(A / 257.0f), inverse = 255 - a;
                       auto blend = [&](uint32_t top, uint32_t under) { return uint8_t((top * a + under * inverse) / 255); };
                       if (drawDiffuse) {
                         const RGBAf t = diffuseMipmap.linearSample(0, u, v);
                         // Diffuse alpha is the layer's alpha plus the emission, capped at 255,
                         // then blended like the colours.
                         const uint32_t alpha = std::min(255u, uint32_t(t.a + 0.5f + float(e)));
                         d = RGBA{blend(roundByte(t.r), d.r), blend(roundByte(t.g), d.g), blend(roundByte(t.b), d.b),
                                  blend(alpha, d.a)};
                       }
                       if (drawMaterial) {
                         const RGBAf t = materialMipmap.linearSample(0, u, v);
                         m = RGBA{blend(roundByte(t.r), m.r), blend(roundByte(t.g), m.g), blend(roundByte(t.b), m.b),
                                  blend(roundByte(t.a), m.a)};
                       }
                       if (drawDepth) {
                         const float D = depthMipmap.linearSample(0, u, v).r;
                         // Depth is mixed by coverage as a fraction from 0 to 1, without reducing
                         // it to 8 bits first.
                         const float k = A / 65535.0f;
                         z = L16{uint16_t(std::min(65535.0f, (1.0f - k) * float(z.l) + k * D + 0.5f))};
                       }
                     });
}

void UIImageKnob::drawThreeLayers(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                                  std::span<const Box> dirtyRects, float c, float s, float cx, float cy, uint8_t e) {
  // Layers here have the scaled size, so source points are scaled by resolutionScale.
  const float S = float(resizedWidth), V = float(resizedHeight);
  auto sample = [&](int layer, bool cubic, float u, float v) {
    // Layer n lies n * S pixels to the right in the shared image.
    return cubic ? resizedLayers.cubicSample(0, u + float(layer) * S, v)
                 : resizedLayers.linearSample(0, u + float(layer) * S, v);
  };
  // Premultiplied colour over the map: sample + pixel x (255 - a) / 255.
  auto over = [](float top, uint32_t under, uint32_t a) {
    // Example: a sample of 32896 (128 at 8 bits) over 200 with a = 128 gives 128 + 200 * 127 / 255
    // = 128 + 99 = 227.
    return uint8_t(std::min(255u, roundSample(top / 257.0f) + under * (255 - a) / 255));
  };
  forEachSourcePoint(diffuse, depth, material, dirtyRects, c, s, cx, cy, resolutionScale, S, V,
                     [&](float u, float v, RGBA& d, L16& z, RGBA& m) {
                       if (drawDiffuse) {
                         const RGBAf t = sample(0, cubicDiffuse != 0, u, v);
                         if (t.a > 0.0f) {
                           const uint32_t a = std::min(255u, roundSample(t.a / 257.0f));
                           d = RGBA{over(t.r, d.r, a), over(t.g, d.g, a), over(t.b, d.b, a),
                                    uint8_t(a * e / 255 + uint32_t(d.a) * (255 - a) / 255)};
                         }
                       }
                       if (drawMaterial) {
                         const RGBAf t = sample(2, cubicMaterial != 0, u, v);
                         if (t.a > 0.0f) {
                           const uint32_t a = std::min(255u, roundSample(t.a / 257.0f));
                           m = RGBA{over(t.r, m.r, a), over(t.g, m.g, a), over(t.b, m.b, a),
                                    uint8_t(uint32_t(m.a) * (255 - a) / 255)};
                         }
                       }
                       if (drawDepth) {
                         const RGBAf t = sample(1, cubicDepth != 0, u, v);
                         if (t.a > 0.0f) {
                           // The old depth is scaled by 1 - K, and the green channel is then added
                           // without further weighting.
                           const float K = t.a / 65535.0f;
                           z = L16{uint16_t(std::min(65535.0f, (1.0f - K) * float(z.l) + t.g) + 0.5f)};
                         }
                       }
                     });
}

}  // namespace zorbel
