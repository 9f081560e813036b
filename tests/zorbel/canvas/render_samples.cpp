// Renders text and canvas scenes to PNG files, to look at what the font and the canvas draw:
//     canvas_render_samples <output folder> [zoom]
// writes text.png, shapes.png and gradients.png there, each pixel drawn as zoom x zoom pixels
// (default 1). Not a test: nothing is checked.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
#include "support/dejavu.h"
#include "zorbel/canvas/canvas.h"
#include "zorbel/graphics/font.h"

using namespace zorbel;

namespace {

void fillImage(OwnedImage<RGBA>& image, RGBA color) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.at(x, y) = color;
}

int zoom = 1;

bool save(const OwnedImage<RGBA>& image, const std::string& path) {
  OwnedImage<RGBA> zoomed;
  zoomed.size(image.width * zoom, image.height * zoom);
  for (int y = 0; y < zoomed.height; ++y)
    for (int x = 0; x < zoomed.width; ++x) zoomed.at(x, y) = image.at(x / zoom, y / zoom);
  const bool ok = stbi_write_png(path.c_str(), zoomed.width, zoomed.height, 4, zoomed.pixels, zoomed.pitchBytes) != 0;
  std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
  return ok;
}

void drawText(const std::string& folder) {
  auto bytes = zbtest::dejaVuSansBytes();
  if (bytes.empty()) {
    std::printf("no font at %s\n", zbtest::kDejaVuSansPath);
    return;
  }
  Font font(bytes);
  OwnedImage<RGBA> image;
  image.size(420, 260);
  fillImage(image, RGBA{24, 26, 32, 255});
  float y = 20.0f;
  for (float size : {9.0f, 12.0f, 16.0f, 24.0f, 36.0f}) {
    fillText(image.ref(), font, "Vokrin AV To 0.5 st \xC3\xA9\xE2\x82\xAC bad:\xC0\xAF", size, 0.0f,
             RGBA{235, 235, 240, 255}, 8.3f, y);
    y += size * 1.35f + 4.0f;
  }
  // Centred both ways on a cross-hair; the glyph hanging over the left edge is clipped.
  for (int x = 0; x < image.width; ++x) image.at(x, 215) = RGBA{200, 60, 60, 255};
  for (int yy = 180; yy < 250; ++yy) image.at(300, yy) = RGBA{200, 60, 60, 255};
  fillText(image.ref(), font, "Centre", 22.0f, 1.0f, RGBA{120, 220, 140, 255}, 300.0f, 215.0f,
           HorizontalAlignment::center, VerticalAlignment::center);
  fillText(image.ref(), font, "Wj", 40.0f, 0.0f, RGBA{255, 200, 80, 255}, -12.0f, 245.0f);
  save(image, folder + "/text.png");
}

void drawShapes(const std::string& folder) {
  OwnedImage<RGBA> image;
  image.size(321, 200);  // not a multiple of 4
  fillImage(image, RGBA{255, 255, 255, 255});
  Canvas canvas;
  canvas.initialize(image.ref());
  canvas.fillStyle(RGBA{30, 90, 200, 255});
  canvas.fillCircle(50, 50, 40);
  canvas.fillStyle(RGBA{220, 40, 40, 160});
  canvas.fillCircle(80, 70, 30);

  // Star: NonZero fills the middle, EvenOdd leaves it empty.
  for (int rule = 0; rule < 2; ++rule) {
    canvas.setFillRule(rule == 0 ? WindingRule::NonZero : WindingRule::EvenOdd);
    canvas.fillStyle(RGBA{20, 20, 20, 255});
    canvas.beginPath();
    const float cx = 170.0f + 70.0f * float(rule), cy = 50.0f;
    for (int i = 0; i < 5; ++i) {
      const float a = -1.5707964f + float(i) * 2.5132742f;  // every second corner of a pentagon
      if (i == 0) canvas.moveTo(cx + 30 * std::cos(a), cy + 30 * std::sin(a));
      else canvas.lineTo(cx + 30 * std::cos(a), cy + 30 * std::sin(a));
    }
    canvas.fill();
  }
  canvas.setFillRule(WindingRule::NonZero);

  // Arcs: a pie slice, a ring (two arcs in opposite directions), a rotated rectangle.
  canvas.fillStyle(RGBA{40, 160, 80, 255});
  canvas.beginPath();
  canvas.moveTo(50, 150);
  canvas.arc(50, 150, 40, -0.5f, 2.5f);
  canvas.fill();
  canvas.fillStyle(RGBA{140, 60, 170, 255});
  canvas.beginPath();
  canvas.moveTo(175, 150);
  canvas.arc(145, 150, 30, 0.0f, 6.2831855f);
  canvas.moveTo(163, 150);
  canvas.arc(145, 150, 18, 0.0f, -6.2831855f, true);
  canvas.fill();
  canvas.translate(250, 150);
  canvas.rotate(0.4f);
  canvas.fillStyle(RGBA{250, 150, 30, 255});
  canvas.beginPath();
  canvas.rect(-40, -15, 80, 30);
  canvas.fill();
  // A path beyond the right side: fills up to the edge (321 wide) and no further.
  canvas.initialize(image.ref());
  canvas.fillStyle(RGBA{0, 0, 0, 255});
  canvas.beginPath();
  canvas.rect(300.5f, 185, 100, 10);
  canvas.fill();
  save(image, folder + "/shapes.png");
}

void drawGradients(const std::string& folder) {
  OwnedImage<RGBA> image;
  image.size(300, 160);
  fillImage(image, RGBA{255, 255, 255, 255});
  Canvas canvas;
  canvas.initialize(image.ref());
  CanvasGradient& linear = canvas.createLinearGradient(10, 0, 140, 0);
  linear.addColorStop(0.0f, RGBA{255, 0, 0, 255});
  linear.addColorStop(0.5f, RGBA{255, 255, 0, 255});
  linear.addColorStop(1.0f, RGBA{0, 0, 255, 255});
  canvas.fillStyle(linear);
  canvas.beginPath();
  canvas.rect(10, 10, 130, 60);
  canvas.fill();

  CanvasGradient& knob = canvas.createEllipticalGradient(220, 80, 270, 80, 30);
  knob.addColorStop(0.0f, RGBA{250, 250, 250, 255});
  knob.addColorStop(0.7f, RGBA{90, 90, 110, 255});
  knob.addColorStop(1.0f, RGBA{20, 20, 30, 0});
  canvas.fillStyle(knob);
  canvas.fillCircle(220, 80, 60);

  // Composite operations make every pixel of the rows they sweep opaque: drawn on a view of
  // their own, as widgets do, that stays inside the view.
  canvas.initialize(image.ref().cropImageRef(0, 75, 150, 160));
  canvas.translate(0, -75);
  canvas.setCompositeOp(CompositeOp::darken);
  canvas.fillStyle(RGBA{0, 120, 200, 255});
  canvas.fillCircle(70, 115, 35);
  save(image, folder + "/gradients.png");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  if (argc > 2) zoom = std::max(1, std::atoi(argv[2]));
  drawText(folder);
  drawShapes(folder);
  drawGradients(folder);
  return 0;
}
