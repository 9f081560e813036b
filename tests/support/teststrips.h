// Test pictures made in code for the widgets that draw prepared images: knob layer strips in
// both formats with a rotation marker, filmstrips of numbered frames, two-state pictures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zorbel/graphics/image.h"
#include "zorbel/pbrwidgets/imageknob.h"

namespace zbtest {

// An empty strip of that format and size (8-bit or 16-bit RGBA), owning zeroed pixels.
inline void makeStrip(zorbel::KnobImage& k, int layerFormat, int width, int height) {
  imbra::Image& im = k.image;
  im.clear();
  k.layerFormat = layerFormat;
  const int bytes = layerFormat == 0 ? 4 : 8;
  im.pixelType = layerFormat == 0 ? imbra::PixelType::rgba8 : imbra::PixelType::rgba16;
  im.width = width;
  im.height = height;
  im.layerCount = 1;
  im.pitchInBytes = width * bytes;
  im.storage = static_cast<uint8_t*>(std::calloc(size_t(std::max(1, width * height * bytes)), 1));
  im.firstScanline = im.storage;
  im.errorText = nullptr;
}

inline void set8(zorbel::KnobImage& k, int x, int y, zorbel::RGBA p) { std::memcpy(k.image.scanline(y) + x * 4, &p, 4); }
inline void set16(zorbel::KnobImage& k, int x, int y, zorbel::RGBA16 p) { std::memcpy(k.image.scanline(y) + x * 8, &p, 8); }

// A round knob of side s with a red marker near its top, in either format: the disc covers
// radius 0.45 s, the marker is the square of side s / 8 centred at (s / 2, 0.2 s).
struct MarkedKnob {
  static constexpr zorbel::RGBA body{100, 100, 110, 10}, marker{255, 0, 0, 10}, material{0, 200, 100, 255};
  static constexpr int depthSum = 3 * 150;  // five-layer depth layer (150, 150, 150)
  MarkedKnob(int format, int s) : side(s) {
    const int layers = format == 0 ? 5 : 3;
    makeStrip(image, format, layers * s, s);
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x) {
        const float dx = float(x) + 0.5f - float(s) / 2, dy = float(y) + 0.5f - float(s) / 2;
        if (dx * dx + dy * dy > 0.2025f * float(s * s)) continue;
        const bool onMarker = std::fabs(float(x) + 0.5f - markerX()) < float(s) / 16 &&
                              std::fabs(float(y) + 0.5f - markerY()) < float(s) / 16;
        const zorbel::RGBA c = onMarker ? marker : body;
        if (format == 0) {
          set8(image, x, y, zorbel::RGBA{255, 0, 0, 255});
          set8(image, s + x, y, c);
          set8(image, 2 * s + x, y, zorbel::RGBA{150, 150, 150, 255});
          set8(image, 3 * s + x, y, material);
        } else {
          auto wide = [](uint8_t v) { return uint16_t(v * 257); };
          set16(image, x, y, zorbel::RGBA16{wide(c.r), wide(c.g), wide(c.b), 65535});
          set16(image, s + x, y, zorbel::RGBA16{0, 40000, 0, 65535});
          set16(image, 2 * s + x, y, zorbel::RGBA16{wide(material.r), wide(material.g), wide(material.b), 65535});
        }
      }
  }
  float markerX() const { return float(side) / 2; }
  float markerY() const { return 0.2f * float(side); }
  int side;
  zorbel::KnobImage image;
};

// A filmstrip of `frames` frames of width x frameHeight stacked vertically; frame i is filled with
// filmstripColour(i, alpha).
inline zorbel::RGBA filmstripColour(int frame, uint8_t alpha = 255) {
  return zorbel::RGBA{uint8_t(20 + 30 * frame), uint8_t(230 - 25 * frame), uint8_t(60 + 7 * frame), alpha};
}
inline void makeFilmstrip(zorbel::OwnedImage<zorbel::RGBA>& strip, int frames, int width, int frameHeight,
                          uint8_t alpha = 255) {
  strip.size(width, frames * frameHeight);
  for (int y = 0; y < frames * frameHeight; ++y)
    for (int x = 0; x < width; ++x) strip.at(x, y) = filmstripColour(y / frameHeight, alpha);
}

}  // namespace zbtest
