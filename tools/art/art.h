// The editor's art, generated: the lit background's four maps, the sky picture, the logo, the
// two panel pictures and the full-window overlay. Everything is computed from the layout below
// and a fixed seed, in plain single-threaded code, so every build writes the same bytes.
//
// Coordinates are design units of the 807 x 638 editor (the positions of the layout script);
// the background maps are drawn at twice that size, the panels at twice their 357 x 137 box,
// the overlay at the design size itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorbel/graphics/font.h"

namespace art {

constexpr int kDesignWidth = 807;
constexpr int kDesignHeight = 638;
constexpr int kMapScale = 2;
constexpr int kMapWidth = kDesignWidth * kMapScale;    // 1614
constexpr int kMapHeight = kDesignHeight * kMapScale;  // 1276
constexpr int kSkyWidth = 1066;
constexpr int kSkyHeight = 600;
constexpr int kLogoWidth = 128;
constexpr int kLogoHeight = 112;
// The two panels fill the box (255, 98) to (612, 235) of the tab pages, at twice its size.
constexpr float kPanelX = 255.0f, kPanelY = 98.0f;
constexpr int kPanelWidth = 714;
constexpr int kPanelHeight = 274;

// A small, fixed pseudo-random generator (SplitMix64): the same numbers on every platform.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  float uniform() { return float(next() >> 40) * (1.0f / 16777216.0f); }
  // Uniform in [-1, 1).
  float signedUniform() { return uniform() * 2.0f - 1.0f; }
};

template <class T>
struct Plane {
  int width = 0;
  int height = 0;
  std::vector<T> values;
  Plane() = default;
  Plane(int w, int h, T fill = T{}) : width(w), height(h), values(size_t(w) * size_t(h), fill) {}
  T& at(int x, int y) { return values[size_t(y) * size_t(width) + size_t(x)]; }
  const T& at(int x, int y) const { return values[size_t(y) * size_t(width) + size_t(x)]; }
};

struct Colour {
  float r, g, b;
};

// Straight colour and alpha in floats, 0-255; the pictures are written from these.
struct Pixel {
  float r = 0, g = 0, b = 0, a = 0;
};

// Coverage masks drawn with the framework's own vector canvas and text renderer. A mask is a
// plane of coverage, 0 to 1; shapes and text are drawn white on black and the red channel read
// back, so the framework's anti-aliasing is what the pictures get.
class Ink {
 public:
  Ink(int width, int height);
  ~Ink();
  Ink(const Ink&) = delete;
  Ink& operator=(const Ink&) = delete;

  // Everything below draws at `scale` pixels per unit.
  void setScale(float scale) { unitScale = scale; }
  void clear();
  void circle(float x, float y, float radius);
  void rect(float x, float y, float width, float height);
  // A line of the given width with round ends.
  void line(float x0, float y0, float x1, float y1, float width);
  void roundRect(float x, float y, float width, float height, float radius);
  // A radial tick from radius r0 to r1 around (cx, cy); angle 0 points up, growing clockwise.
  void tick(float cx, float cy, float angle, float r0, float r1, float width);
  // Text with its baseline at y; `centre` centres it on x, else it starts at x.
  void text(zorbel::Font& font, std::string_view text, float size, float spacing, float x, float y, bool centre);
  float textWidth(zorbel::Font& font, std::string_view text, float size, float spacing) const;
  // Coverage at pixel (x, y), 0 to 1.
  float coverage(int x, int y) const;
  int width() const { return w; }
  int height() const { return h; }

 private:
  void fillPath();
  int w, h;
  float unitScale = 1.0f;
  struct Surface;
  Surface* surface;
};

// The mean over a (2 radiusX + 1) x (2 radiusY + 1) box around each value; near the edges, over
// the part of the box inside the plane.
Plane<float> boxBlur(const Plane<float>& in, int radiusX, int radiusY);

// Composites a colour through a mask onto straight-alpha pixels ("over").
void paint(Plane<Pixel>& picture, const Ink& mask, Colour colour, float alpha);

struct Fonts {
  zorbel::Font* sans;
  zorbel::Font* condensed;
};

// The background maps at kMapWidth x kMapHeight.
struct BackgroundMaps {
  Plane<Colour> diffuse;       // 0-255
  Plane<uint8_t> emissive;     // glow amount
  Plane<uint8_t> material;     // R roughness, G sky reflection, B highlight, A unused (4 per pixel)
  Plane<uint16_t> depth;       // 10-bit heights
};

BackgroundMaps drawBackground(const Fonts& fonts);
Plane<Colour> drawSky();
Plane<Pixel> drawLogo(const Fonts& fonts);
Plane<Pixel> drawEffectsPanel(const Fonts& fonts);
Plane<Pixel> drawHarmonyPanel(const Fonts& fonts);
Plane<Pixel> drawOverlay(const Fonts& fonts);

// An approximation of the editor's lighting (the light rig at amount 1.0, the sky in its
// reflections), to look at the maps as a lit panel. Not used by the editor. Writes RGB bytes.
std::vector<uint8_t> lightPreview(const BackgroundMaps& maps, const Plane<Colour>& sky, int scaleDown);

}  // namespace art
