// orvane.gui.layers: three passive elements that no mouse event reaches (contains is always
// false, so clicks go to what lies beneath):
//  - UIDiffuseLayer lays a picture into the diffuse map of the lit layers (printed panel art);
//  - UIRawLayer composites a picture over the finished raw image (a full-window overlay);
//  - UIColorCorrection applies a lift, gamma, gain and contrast curve per channel to the raw
//    image beneath it.
//
// The layers keep the picture at the element's size, resampled at the first draw after a size
// change. The draw hooks run on the GUI pool, possibly several at once, so each resamples with
// working memory of its own, never the context's shared resizer; when resampling fails the
// previous picture stays (drawn where it reaches).
//
// Threads: construction, setters and the fields: [window thread]; drawing: [GUI pool].
#pragma once

#include <cstdint>
#include <span>

#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace orvane {

class UIDiffuseLayer : public zorbel::UIElement {
  ZB_UI_TYPE("orvane.gui.layers", UIDiffuseLayer)

  // PBR layer only. `picture` is not owned: its creator keeps it alive and destroys it.
  UIDiffuseLayer(zorbel::UIContext* context, const zorbel::OwnedImage<zorbel::RGBA>* picture);

  bool contains(int x, int y) override { return false; }
  // Red, green and blue become (picture * a + layer * (255 - a)) / 255 with a the picture's
  // alpha; the emission (the diffuse alpha) becomes 0 everywhere in the box, even where the
  // picture is transparent. Depth and material stay.
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;

  const zorbel::OwnedImage<zorbel::RGBA>* picture;
  zorbel::OwnedImage<zorbel::RGBA> resized;  // the picture at the element's size, made when drawn

  // Scripts place it; it has no style of its own.
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement)
};

class UIRawLayer : public zorbel::UIElement {
  ZB_UI_TYPE("orvane.gui.layers", UIRawLayer)

  // Raw layer only. `picture` is not owned, as for the diffuse layer.
  UIRawLayer(zorbel::UIContext* context, const zorbel::OwnedImage<zorbel::RGBA>* picture);

  bool contains(int x, int y) override { return false; }
  // Resamples the picture when the size changed (sRGB, the alpha in channel 3, premultiplied as
  // alphaPremultiplied says), then, when saturation is not 1, moves every colour of the resized
  // picture from its luma L = 0.2126 R + 0.7152 G + 0.0722 B by the factor:
  // clamp(trunc((c - L) * saturation + L + 0.5), 0, 255). Each dirty pixel then becomes, with
  // alphaPremultiplied, picture + image * (255 - picture alpha) / 255 in all four channels,
  // saturated at 255 (a resampled or re-saturated colour may exceed its alpha); otherwise
  // (picture * a + image * (255 - a)) / 255. Drawn in a raw batch of its own, its rows spread
  // over the GUI pool.
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> raw, std::span<const zorbel::Box> dirtyRects) override;
  // The resampling and saturation above, then the blend of one rectangle: each pixel by itself.
  bool prepareRawBands() override;
  void drawRawBand(zorbel::ImageRef<zorbel::RGBA> raw, const zorbel::Box& rect) override;

  bool alphaPremultiplied = false;  // the picture's colours are premultiplied by its alpha
  float saturation = 1.0f;          // read when the picture is resampled; 1 leaves it unchanged

  const zorbel::OwnedImage<zorbel::RGBA>* picture;
  zorbel::OwnedImage<zorbel::RGBA> resized;
};

// One channel's curve of UIColorCorrection, for each index i of the 256 entries: t = i / 255;
// u = clamp(((1 - t) * lift + t) * gain, 0, 1); v = u ^ (1 / gamma) in extended precision; s the
// smoothstep v^2 (3 - 2v) (0 at or below 0, 1 at or above 1); entry = trunc((v (1 - contrast) +
// s contrast) * 255 + 0.5), kept within 0 to 255 (NaN gives 0). A gamma that is not above
// minimumGamma (zero, negative, NaN) is taken as minimumGamma: a steep but finite curve.
// [any thread]
constexpr double minimumGamma = 1e-3;
void buildColorCorrectionTable(uint8_t table[256], float lift, float gamma, float gain, float contrast);

class UIColorCorrection : public zorbel::UIElement {
  ZB_UI_TYPE("orvane.gui.layers", UIColorCorrection)

  // Raw layer only; identity tables.
  explicit UIColorCorrection(zorbel::UIContext* context);

  bool contains(int x, int y) override { return false; }
  // Red, green and blue of every dirty pixel replaced by their table entries; alpha stays. Drawn
  // in a raw batch of its own, its rows spread over the GUI pool.
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> raw, std::span<const zorbel::Box> dirtyRects) override;
  // Each pixel by itself: drawn band by band when it comes last.
  bool prepareRawBands() override { return true; }
  void drawRawBand(zorbel::ImageRef<zorbel::RGBA> raw, const zorbel::Box& rect) override;

  // The same curve for the three channels.
  virtual void setLiftGammaGainContrast(float lift, float gamma, float gain, float contrast);
  // Contrast 0 for every channel.
  virtual void setLiftGammaGainRGB(float liftR, float gammaR, float gainR, float liftG, float gammaG, float gainG,
                                   float liftB, float gammaB, float gainB);
  // Rebuilds the three tables and marks the element dirty.
  virtual void setLiftGammaGainContrastRGB(float liftR, float gammaR, float gainR, float contrastR, float liftG,
                                           float gammaG, float gainG, float contrastG, float liftB, float gammaB,
                                           float gainB, float contrastB);
  // Rows red, green, blue; columns lift, gamma, gain, contrast.
  virtual void setLiftGammaGainContrastRGB(const float matrix[3][4]);

  // Red, green, blue. Written by the setters on the window thread, read by the drawing, which
  // the editor root never runs at the same time.
  uint8_t tables[3][256];

  // Scripts place it; it has no style of its own.
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement)
};

}  // namespace orvane
