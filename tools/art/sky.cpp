// The sky of the reflections: a soft studio, light above and dark below, with a few soft
// boxes. Flat parts of the panel reflect its middle; slopes reflect its edges.
#include <algorithm>
#include <cmath>

#include "art.h"

namespace art {

namespace {

struct Light {
  float x, y;          // centre, fractions of the picture
  float rx, ry;        // half sizes, fractions
  float softness;      // width of the fall-off, fractions of the half size
  Colour colour;
};

// A rounded rectangle of light with a smooth edge.
float lightAmount(const Light& l, float u, float v) {
  const float dx = std::fabs(u - l.x) / l.rx, dy = std::fabs(v - l.y) / l.ry;
  const float d = std::pow(std::pow(dx, 4.0f) + std::pow(dy, 4.0f), 0.25f);  // 1 at the edge
  const float t = std::clamp((1.0f + l.softness - d) / (2.0f * l.softness), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

}  // namespace

Plane<Colour> drawSky() {
  const Light lights[] = {
      {0.50f, 0.16f, 0.20f, 0.07f, 0.6f, {255, 250, 244}},  // the big soft box above
      {0.14f, 0.38f, 0.035f, 0.20f, 0.7f, {235, 240, 255}}, // strip lights either side
      {0.86f, 0.38f, 0.035f, 0.20f, 0.7f, {235, 240, 255}},
      {0.70f, 0.66f, 0.06f, 0.05f, 0.9f, {255, 214, 190}},  // a warm lamp low right
      {0.30f, 0.30f, 0.05f, 0.04f, 0.9f, {250, 236, 240}},  // a small reflector
  };
  Plane<Colour> sky(kSkyWidth, kSkyHeight);
  Random random(0x536B79426F783031ull);
  for (int y = 0; y < kSkyHeight; ++y) {
    const float v = (float(y) + 0.5f) / kSkyHeight;
    for (int x = 0; x < kSkyWidth; ++x) {
      const float u = (float(x) + 0.5f) / kSkyWidth;
      // Studio walls: warm grey above the horizon, a darker floor below, a soft band between.
      const float wall = 118.0f - 40.0f * v;
      const float floor = 46.0f + 18.0f * (1.0f - v);
      const float t = std::clamp((v - 0.55f) / 0.12f, 0.0f, 1.0f);
      const float base = wall + (floor - wall) * (t * t * (3 - 2 * t));
      const float vignette = 1.0f - 0.25f * std::pow(std::fabs(u - 0.5f) * 2.0f, 2.0f);
      Colour c{base * vignette * 1.02f, base * vignette, base * vignette * 1.04f};
      for (const Light& l : lights) {
        const float a = lightAmount(l, u, v);
        c.r += (l.colour.r - c.r) * a;
        c.g += (l.colour.g - c.g) * a;
        c.b += (l.colour.b - c.b) * a;
      }
      // A trace of noise keeps the JPEG from banding in the slow gradients.
      const float n = random.signedUniform() * 1.2f;
      sky.at(x, y) = Colour{c.r + n, c.g + n, c.b + n};
    }
  }
  return sky;
}

}  // namespace art
