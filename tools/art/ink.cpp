/*
 * Draws white shapes and text onto an opaque black RGBA image, so that each pixel's red channel
 * reads back as a coverage from 0 to 1. That coverage is then used as a mask. Shape coordinates
 * are in units and are multiplied by unitScale before they reach the canvas. Paths are built on
 * the canvas and filled through fillPath, while text is written straight into the image. paint()
 * blends a colour into a straight-alpha picture through such a mask, and boxBlur() averages a
 * float plane over a clipped rectangle in two separable passes.
 */
#include <algorithm>
#include <cmath>

#include "art.h"
#include "zorbel/canvas/canvas.h"
#include "zorbel/graphics/image.h"

namespace art {

using zorbel::RGBA;

// Owns the pixels and the canvas that draws into them. Ink holds it through a pointer that the
// constructor allocates and the destructor deletes.
struct Ink::Surface {
  zorbel::OwnedImage<RGBA> image;
  zorbel::Canvas canvas;
};

namespace {
constexpr float kPi = 3.14159265358979f;
const RGBA kWhite{255, 255, 255, 255};
}  // namespace

// The image is sized before clear() runs, because clear() fills every pixel and binds the canvas
// to that image.
Ink::Ink(int width, int height) : w(width), h(height), surface(new Surface) {
  surface->image.size(width, height);
  clear();
}

Ink::~Ink() { delete surface; }

void Ink::clear() {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) surface->image.at(x, y) = RGBA{0, 0, 0, 255};
  // The canvas is bound again after the pixels are reset, and the fill style becomes white, so
  // every later fill pushes coverage toward 1.
  surface->canvas.initialize(surface->image.ref());
  surface->canvas.fillStyle(kWhite);
}

void Ink::fillPath() { surface->canvas.fill(); }

void Ink::circle(float x, float y, float radius) {
  surface->canvas.fillCircle(x * unitScale, y * unitScale, radius * unitScale);
}

void Ink::rect(float x, float y, float width, float height) {
  surface->canvas.beginPath();
  surface->canvas.rect(x * unitScale, y * unitScale, width * unitScale, height * unitScale);
  fillPath();
}

// Draws a quad of the given width along the segment, with a disc at each end for round caps. For
// (0,0) to (10,0) at width 2: length is 10 and half is 1, so the normal is (0, 1) and the corners
// are (0,1), (10,1), (10,-1) and (0,-1).
void Ink::line(float x0, float y0, float x1, float y1, float width) {
  const float dx = x1 - x0, dy = y1 - y0;
  const float length = std::sqrt(dx * dx + dy * dy);
  const float half = width * 0.5f;
  // A zero-length segment skips the quad and leaves only the two end discs, which draw a dot as
  // wide as the line.
  if (length > 0.0f) {
    const float nx = -dy / length * half, ny = dx / length * half;
    zorbel::Canvas& c = surface->canvas;
    c.beginPath();
    c.moveTo((x0 + nx) * unitScale, (y0 + ny) * unitScale);
    c.lineTo((x1 + nx) * unitScale, (y1 + ny) * unitScale);
    c.lineTo((x1 - nx) * unitScale, (y1 - ny) * unitScale);
    c.lineTo((x0 - nx) * unitScale, (y0 - ny) * unitScale);
    fillPath();
  }
  circle(x0, y0, half);
  circle(x1, y1, half);
}

void Ink::roundRect(float x, float y, float width, float height, float radius) {
  const float s = unitScale;
  // The corner radius is capped at half the shorter side. For width 10, height 4 and radius 5, r
  // is 2 units, so the short ends become half circles.
  const float r = std::min({radius, width * 0.5f, height * 0.5f}) * s;
  const float x0 = x * s, y0 = y * s, x1 = (x + width) * s, y1 = (y + height) * s;
  zorbel::Canvas& c = surface->canvas;
  c.beginPath();
  c.moveTo(x0 + r, y0);
  c.arc(x1 - r, y0 + r, r, -kPi * 0.5f, 0.0f);
  c.arc(x1 - r, y1 - r, r, 0.0f, kPi * 0.5f);
  c.arc(x0 + r, y1 - r, r, kPi * 0.5f, kPi);
  c.arc(x0 + r, y0 + r, r, kPi, kPi * 1.5f);
  fillPath();
}

void Ink::tick(float cx, float cy, float angle, float r0, float r1, float width) {
  // Angle 0 points straight up on a y-down picture and the angle grows clockwise, so π/2 gives the
  // direction (1, 0), to the right.
  const float dx = std::sin(angle), dy = -std::cos(angle);
  line(cx + dx * r0, cy + dy * r0, cx + dx * r1, cy + dy * r1, width);
}

void Ink::text(zorbel::Font& font, std::string_view text, float size, float spacing, float x, float y, bool centre) {
  // Text is rasterised straight into the image in white, not through the canvas path, and y is the
  // baseline.
  zorbel::fillText(surface->image.ref(), font, text, size * unitScale, spacing * unitScale, kWhite, x * unitScale,
                   y * unitScale, centre ? zorbel::HorizontalAlignment::center : zorbel::HorizontalAlignment::left,
                   zorbel::VerticalAlignment::baseline);
}

float Ink::textWidth(zorbel::Font& font, std::string_view text, float size, float spacing) const {
  // Measured at the size and spacing as given, without multiplying by unitScale.
  const zorbel::Box box = font.measureText(text, size, spacing);
  return float(box.maxX - box.minX);
}

// Shapes are white on black, so the red byte alone gives coverage: 255 reads as 1.0 and 0 as 0.
float Ink::coverage(int x, int y) const { return float(surface->image.at(x, y).r) * (1.0f / 255.0f); }

void paint(Plane<Pixel>& picture, const Ink& mask, Colour colour, float alpha) {
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      // Pixels without coverage are skipped, so they keep their colour and alpha untouched.
      const float a = mask.coverage(x, y) * alpha;
      if (a <= 0.0f) continue;
      Pixel& p = picture.at(x, y);
      // Straight-alpha "over". With a = 0.5 on an opaque pixel, out is 1 and keep is 0.5, so the
      // result is half the new colour and half the old. On a fully transparent pixel keep is 0 and
      // the colour becomes exactly the ink colour. Since a > 0, out is never zero.
      const float out = a + p.a * (1.0f - a);
      const float keep = p.a * (1.0f - a);
      p.r = (colour.r * a + p.r * keep) / out;
      p.g = (colour.g * a + p.g * keep) / out;
      p.b = (colour.b * a + p.b * keep) / out;
      p.a = out;
    }
  }
}

namespace {

// Running mean along one line of n values, read and written through index functions.
template <class Get, class Set>
void runningMean(int n, int radius, Get get, Set set) {
  float sum = 0;
  int count = 0;
  // The loop starts at -radius so that the window sum is already primed when i reaches 0.
  for (int i = -radius; i < n + radius; ++i) {
    // count tracks how many samples lie in range, so edge outputs average fewer values. For n = 5
    // and radius 1, output 0 averages indices 0 and 1, and output 4 averages indices 3 and 4.
    const int add = i + radius, drop = i - radius - 1;
    if (add < n) sum += get(add), ++count;
    if (drop >= 0) sum -= get(drop), --count;
    if (i >= 0 && i < n) set(i, sum / float(count));
  }
}

}  // namespace

Plane<float> boxBlur(const Plane<float>& in, int radiusX, int radiusY) {
  // The horizontal pass writes into rows and the vertical pass reads rows into out. Each result is
  // the mean over the (2·radiusX+1) by (2·radiusY+1) box, clipped at the plane's edges.
  Plane<float> rows(in.width, in.height), out(in.width, in.height);
  for (int y = 0; y < in.height; ++y)
    runningMean(in.width, radiusX, [&](int x) { return in.at(x, y); }, [&](int x, float v) { rows.at(x, y) = v; });
  for (int x = 0; x < in.width; ++x)
    runningMean(in.height, radiusY, [&](int y) { return rows.at(x, y); }, [&](int y, float v) { out.at(x, y) = v; });
  return out;
}

}  // namespace art
