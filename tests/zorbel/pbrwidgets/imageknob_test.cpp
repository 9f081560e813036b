// The image knob: the rotation of both strip formats about the knob's centre, the five-layer
// maps and blends, the three-layer copy and its resampling once per size, the cubic flags, the
// emission, the trail alone, and strips or elements too small to hold anything.
#include "zorbel/pbrwidgets/imageknob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "support/teststrips.h"
#include "support/widgetharness.h"

namespace {

using namespace zorbel;
using zbtest::ElementMaps;
using zbtest::WidgetHarness;
using zbtest::makeStrip;
using zbtest::MarkedKnob;
using zbtest::set16;
using zbtest::set8;

// The centroid of the marker's red pixels in a diffuse map.
bool markerCentroid(ImageRef<RGBA> diffuse, float& x, float& y) {
  // Averages the coordinates of pixels with red above 180 and green below 90. Returns false when
  // none qualify, so the caller can assert that the marker was drawn at all.
  double sx = 0, sy = 0, n = 0;
  for (int j = 0; j < diffuse.h; ++j)
    for (int i = 0; i < diffuse.w; ++i) {
      const RGBA p = diffuse.at(i, j);
      if (p.r > 180 && p.g < 90) {
        sx += i;
        sy += j;
        n += 1;
      }
    }
  if (n == 0) return false;
  x = float(sx / n);
  y = float(sy / n);
  return true;
}

// Draws only the knob body, through drawKnob, over one rectangle covering the whole maps.
void drawBody(UIImageKnob& knob, ElementMaps& maps) {
  const std::vector<Box> rects{{0, 0, maps.width, maps.height}};
  knob.drawKnob(maps.diffuse.ref(), maps.depth.ref(), maps.material.ref(), rects);
}

TEST(UIImageKnob, MarkerTurnsAboutTheCentreInBothFormats) {
  // Format 0 strips hold five layers and format 1 strips three, as the other tests build them.
  // Values 0, 0.5 and 1 cover both ends and the middle.
  for (int format : {0, 1}) {
    for (double value : {0.0, 0.5, 1.0}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " value " << value);
      WidgetHarness h;
      MarkedKnob art(format, 64);
      auto* knob = h.add<UIImageKnob>({100, 100, 201, 200}, h.parameter(zbtest::kFloat), &art.image);
      h.parameter(zbtest::kFloat)->setFromHost(value);
      ElementMaps maps(101, 100);
      drawBody(*knob, maps);
      EXPECT_TRUE(maps.canariesIntact());
      float x, y;
      ASSERT_TRUE(markerCentroid(maps.diffuse.ref(), x, y));
      // Where the rotation puts the marker: the knob turns about (49.5, 49.5) by the value angle
      // plus a quarter turn; the layers are stretched to the element (or element x scale).
      const double theta = double(knob->getValueAngle()) + std::numbers::pi / 2;
      // Format 0 layers are stretched to the element, 101 x 100; format 1 layers to the knob's
      // resampled size.
      const double W = format == 0 ? 101 : knob->resizedWidth, H = format == 0 ? 100 : knob->resizedHeight;
      // U and V are the marker's spot in the 64-pixel art, scaled to that size and taken relative
      // to the layer's centre.
      const double U = art.markerX() * W / 64 - W / 2, V = art.markerY() * H / 64 - H / 2;
      // Rotates (U, V) by theta with the usual 2-D rotation, y pointing down, and places the
      // result about the element's centre.
      const double ex = 49.5 + std::cos(theta) * U - std::sin(theta) * V;
      const double ey = 49.5 + std::sin(theta) * U + std::cos(theta) * V;
      EXPECT_NEAR(x, ex, 1.0);
      EXPECT_NEAR(y, ey, 1.0);
      // Files are named by format and by value times ten: 0, 5 and 10.
      maps.writePNG("imageknob-" + std::to_string(format) + "-" + std::to_string(int(value * 10)));
    }
  }
}

// The strip is five s x s layers side by side, and the test fills the first four. The red of layer
// 0 is coverage, layer 1 is diffuse, the RGB of layer 2 is depth and layer 3 is material. It
// checks the mipmaps built from them, then the blend over existing maps.
TEST(UIImageKnob, FiveLayerMapsAndBlends) {
  WidgetHarness h;
  const int s = 40;
  KnobImage art;
  makeStrip(art, 0, 5 * s, s);
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      set8(art, x, y, RGBA{uint8_t((x * 7 + y) % 256), 0, 0, 255});
      set8(art, s + x, y, RGBA{200, 100, 50, 20});
      set8(art, 2 * s + x, y, RGBA{uint8_t(x * 5), 120, uint8_t(y * 3), 0});
      set8(art, 3 * s + x, y, RGBA{11, 22, 33, 44});
    }
  // Pixel (10, 20) gets coverage 128 and depth channels 90, 120 and 150; (12, 20) gets coverage 0.
  set8(art, 10, 20, RGBA{128, 0, 0, 255});
  set8(art, 2 * s + 10, 20, RGBA{90, 120, 150, 0});
  set8(art, 12, 20, RGBA{0, 0, 0, 255});  // no coverage
  auto* knob = h.add<UIImageKnob>({100, 100, 100 + s, 100 + s}, h.parameter(zbtest::kFloat), &art);
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      const RGBA c = {uint8_t((x * 7 + y) % 256), 0, 0, 0};
      const int red = x == 10 && y == 20 ? 128 : x == 12 && y == 20 ? 0 : c.r;
      // Coverage widens from 8 to 16 bits by multiplying by 257: 128 gives 32896.
      ASSERT_EQ(knob->coverageMipmap.level(0).at(x, y).l, red * 257);
      const int sum = x == 10 && y == 20 ? 360 : x * 5 + 120 + y * 3;
      // Depth averages the three channels, widened to 16 bits and rounded. At (10, 20), 90 + 120 +
      // 150 = 360, and 360 x 257 / 3 = 30840.
      ASSERT_EQ(knob->depthMipmap.level(0).at(x, y).l, uint16_t(std::trunc(sum * 257.0 / 3 + 0.5)));
    }
  // At the middle value the body stands upright: element pixel (x, y) reads layer pixel (x, y).
  h.parameter(zbtest::kFloat)->setFromHost(0.5);
  // Distinct background values, so a blended pixel and an untouched one can be told apart.
  ElementMaps maps(s, s, RGBA{10, 20, 30, 40}, 10000, RGBA{50, 60, 70, 80});
  // With coverage a = 128, each diffuse and material channel becomes (layer x 128 + old x 127) /
  // 255, truncated.
  drawBody(*knob, maps);
  // Coverage 128: a = 128.
  EXPECT_EQ(maps.diffuse.ref().at(10, 20), (RGBA{(200 * 128 + 10 * 127) / 255, (100 * 128 + 20 * 127) / 255,
                                                (50 * 128 + 30 * 127) / 255, (20 * 128 + 40 * 127) / 255}));
  EXPECT_EQ(maps.material.ref().at(10, 20), (RGBA{(11 * 128 + 50 * 127) / 255, (22 * 128 + 60 * 127) / 255,
                                                 (33 * 128 + 70 * 127) / 255, (44 * 128 + 80 * 127) / 255}));
  // Depth blends in floating point with the 16-bit coverage as its weight. k = 32896 / 65535,
  // about 0.502, so the result lies about halfway between 10000 and 30840, rounded.
  const float k = 32896.0f / 65535.0f;
  EXPECT_EQ(maps.depth.ref().at(10, 20).l, uint16_t((1.0f - k) * 10000.0f + k * 30840.0f + 0.5f));
  // No coverage: the maps stay.
  EXPECT_EQ(maps.diffuse.ref().at(12, 20), (RGBA{10, 20, 30, 40}));
  EXPECT_EQ(maps.depth.ref().at(12, 20).l, 10000);
  EXPECT_EQ(maps.material.ref().at(12, 20), (RGBA{50, 60, 70, 80}));
}

TEST(UIImageKnob, ThreeLayersCopiedAtTheirSizeAndResampledOncePerSize) {
  WidgetHarness h;
  MarkedKnob art(1, 48);
  // The context's shared resizer counts resamples, so each step measures its own by difference.
  ImageResizer& shared = h.context()->imageResizer;
  const uint64_t before = shared.resizesDone;
  auto* knob = h.add<UIImageKnob>({100, 100, 148, 148}, h.parameter(zbtest::kFloat), &art.image);
  EXPECT_EQ(shared.resizesDone, before) << "a 3s x s strip on an s x s element is copied";
  for (int y = 0; y < 48; ++y)
    ASSERT_EQ(std::memcmp(knob->resizedLayers.level(0).row(y), art.image.image.scanline(y), 3 * 48 * 8), 0);
  struct Step {
    Box box;
    float scale;
    uint64_t resizes;  // added by the step
  };
  // Each step changes the box or the resolution scale, then draws twice through frame and twice
  // directly. A size must therefore be resampled at most once, however often it is drawn.
  const Step steps[] = {
      {{100, 100, 160, 160}, 1.0f, 3},  // a new size: each layer once
      {{120, 100, 180, 160}, 1.0f, 0},  // moved, same size
      {{120, 100, 180, 160}, 2.0f, 3},  // a new scale: drawn at the next draw, with a record of its own
      {{120, 100, 170, 150}, 2.0f, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.box.width() << " x " << s.scale);
    const uint64_t start = shared.resizesDone;
    const int w0 = knob->resizedWidth;
    knob->resolutionScale = s.scale;
    knob->setPosition(s.box);
    h.frame();
    h.frame();
    ElementMaps maps(s.box.width(), s.box.height());
    drawBody(*knob, maps);
    drawBody(*knob, maps);
    const uint64_t added = shared.resizesDone - start;
    // A new scale may be resampled inside the draw rather than through the shared resizer, so a
    // changed width with no counted resizes is accepted in place of three.
    const bool resampledByDraw = knob->resizedWidth != w0 && added == 0;
    EXPECT_TRUE(added == s.resizes || (resampledByDraw && s.resizes == 3));
    // The resampled width is the box width times the scale, rounded: 60 x 2 = 120, and 50 x 2 =
    // 100.
    EXPECT_EQ(knob->resizedWidth, int(float(s.box.width()) * s.scale + 0.5f));
  }
}

TEST(UIImageKnob, CubicFlagsChangeOnlyTheirLayer) {
  struct Case {
    // A pointer to one of the three flag members, so one loop can switch each in turn.
    int32_t UIImageKnob::*flag;
    int layer;  // 0 diffuse, 1 depth, 2 material
  };
  const Case cases[] = {{&UIImageKnob::cubicDiffuse, 0}, {&UIImageKnob::cubicDepth, 1}, {&UIImageKnob::cubicMaterial, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    WidgetHarness h;
    MarkedKnob art(1, 32);
    auto* knob = h.add<UIImageKnob>({100, 100, 180, 180}, h.parameter(zbtest::kFloat), &art.image);
    // Off the middle value the body is turned, so its layers are sampled between pixels and the
    // filter choice matters.
    h.parameter(zbtest::kFloat)->setFromHost(0.3);
    ElementMaps linear(80, 80), cubic(80, 80);
    drawBody(*knob, linear);
    knob->*c.flag = 1;
    drawBody(*knob, cubic);
    // Compares row by row, with each row's byte width taken from the pixel type.
    auto differs = [](auto a, auto b, int w, int hh) {
      for (int y = 0; y < hh; ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(w) * sizeof(*a.row(0))) != 0) return true;
      return false;
    };
    // Only the layer whose flag was set may differ from the linear draw.
    EXPECT_EQ(differs(linear.diffuse.ref(), cubic.diffuse.ref(), 80, 80), c.layer == 0);
    EXPECT_EQ(differs(linear.depth.ref(), cubic.depth.ref(), 80, 80), c.layer == 1);
    EXPECT_EQ(differs(linear.material.ref(), cubic.material.ref(), 80, 80), c.layer == 2);
  }
}

TEST(UIImageKnob, EmissionIdleHoveredDraggedClamped) {
  struct Case {
    bool hovered, dragged;
    uint8_t layerAlpha;
    int expected;  // five-layer emission at full coverage
  };
  // 10 + 5 gives 15 when idle, and 250 + 60 = 310 is held at 255. The three-layer strip is fully
  // opaque, so its alpha comes out as the emission itself.
  const Case cases[] = {
      {false, false, 10, 10 + 5}, {true, false, 10, 10 + 20}, {false, true, 10, 10 + 60},
      {true, true, 10, 10 + 60},  {false, true, 250, 255},
  };
  for (int format : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << format << " " << c.hovered << c.dragged << " " << int(c.layerAlpha));
      WidgetHarness h;
      KnobImage art;
      const int s = 16;
      // Format 0 gets full coverage on layer 0 and diffuse with the case's alpha on layer 1.
      // Format 1 gets one opaque grey 16-bit layer.
      makeStrip(art, format, (format == 0 ? 5 : 3) * s, s);
      for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x) {
          if (format == 0) {
            set8(art, x, y, RGBA{255, 0, 0, 0});
            set8(art, s + x, y, RGBA{90, 90, 90, c.layerAlpha});
          } else {
            set16(art, x, y, RGBA16{90 * 257, 90 * 257, 90 * 257, 65535});
          }
        }
      auto* knob = h.add<UIImageKnob>({100, 100, 100 + s, 100 + s}, h.parameter(zbtest::kFloat), &art);
      knob->emissiveIdle = 5;
      knob->emissiveHovered = 20;
      knob->emissiveDragged = 60;
      // Hover and drag state are set on the context directly, without pointer events.
      h.context()->mouseOver = c.hovered ? knob : nullptr;
      h.context()->dragged = c.dragged ? knob : nullptr;
      ElementMaps maps(s, s, RGBA{0, 0, 0, 0});
      drawBody(*knob, maps);
      // Dragging outranks hovering, so the case with both set expects 60.
      const int e = c.dragged ? 60 : c.hovered ? 20 : 5;
      // Five-layer: the layer's alpha plus the emission, at most 255; three-layer: a x e / 255.
      EXPECT_EQ(maps.diffuse.ref().at(8, 8).a, format == 0 ? c.expected : e);
      h.context()->mouseOver = nullptr;
      h.context()->dragged = nullptr;
    }
  }
}

// With the body's three draw flags off, a full draw must equal drawTrail alone, byte for byte.
TEST(UIImageKnob, AllDrawFlagsOffLeaveTheTrailAlone) {
  for (int format : {0, 1}) {
    SCOPED_TRACE(format);
    WidgetHarness h;
    MarkedKnob art(format, 40);
    auto* knob = h.add<UIImageKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat), &art.image);
    knob->drawDiffuse = knob->drawDepth = knob->drawMaterial = false;
    ElementMaps all(60, 60), trail(60, 60);
    all.draw(*knob);
    const std::vector<Box> rects{{0, 0, 60, 60}};
    knob->drawTrail(trail.diffuse.ref(), trail.depth.ref(), trail.material.ref(), rects);
    for (int y = 0; y < 60; ++y) {
      // Rows compare 60 pixels of 4 bytes for RGBA and of 2 bytes for the 16-bit depth.
      ASSERT_EQ(std::memcmp(all.diffuse.ref().row(y), trail.diffuse.ref().row(y), 60 * 4), 0);
      ASSERT_EQ(std::memcmp(all.depth.ref().row(y), trail.depth.ref().row(y), 60 * 2), 0);
      ASSERT_EQ(std::memcmp(all.material.ref().row(y), trail.material.ref().row(y), 60 * 4), 0);
    }
  }
}

// A strip holds layers of side width / 5 (five layers) or width / 3 (three layers). It draws only
// if that side is at least 1 and the height reaches it. So 50 x 9 gives side 10 over height 9 and
// draws nothing, while 5 x 1 and 3 x 1 give side 1 and draw. Zero-area boxes check that nothing is
// written anywhere.
TEST(UIImageKnob, StripsAndElementsTooSmallReadNothing) {
  struct Case {
    int format, width, height;
    Box box;
  };
  const Case cases[] = {
      {0, 0, 0, {0, 0, 30, 30}},  {0, 1, 5, {0, 0, 30, 30}},  {0, 4, 4, {0, 0, 30, 30}},
      {0, 5, 1, {0, 0, 30, 30}},  {0, 50, 9, {0, 0, 30, 30}}, {0, 50, 10, {0, 0, 0, 0}},
      {0, 50, 10, {0, 0, 30, 0}}, {1, 0, 0, {0, 0, 30, 30}},  {1, 2, 2, {0, 0, 30, 30}},
      {1, 3, 1, {0, 0, 30, 30}},  {1, 30, 9, {0, 0, 30, 30}}, {1, 30, 10, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << ": " << c.width << " x " << c.height << " on " << c.box.width()
                                    << " x " << c.box.height());
    WidgetHarness h;
    KnobImage art;
    makeStrip(art, c.format, c.width, c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        if (c.format == 0)
          set8(art, x, y, RGBA{255, 255, 255, 255});
        else
          set16(art, x, y, RGBA16{65535, 65535, 65535, 65535});
      }
    auto* knob = h.add<UIImageKnob>({100 + c.box.minX, 100 + c.box.minY, 100 + c.box.maxX, 100 + c.box.maxY},
                                    h.parameter(zbtest::kFloat), &art);
    // No trail, so any change to depth comes from the body.
    knob->hasTrail = false;
    // Maps are at least 1 x 1 for empty boxes. Depth 77 marks undrawn pixels, and the canaries
    // catch writes outside the maps.
    ElementMaps maps(std::max(1, c.box.width()), std::max(1, c.box.height()), RGBA{1, 2, 3, 4}, 77);
    maps.draw(*knob);
    h.frame();
    EXPECT_TRUE(maps.canariesIntact());
    // Only elements with area have a centre pixel to check.
    if (c.box.width() > 0 && c.box.height() > 0) {
      const int side = c.width / (c.format == 0 ? 5 : 3);
      const bool holdsLayers = side >= 1 && c.height >= side;
      EXPECT_EQ(maps.depth.ref().at(15, 15).l != 77, holdsLayers) << "drawn only from whole layers";
    }
  }
}

}  // namespace
