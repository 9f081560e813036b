// Layers and colour correction: clicks pass through; the diffuse layer's blend and cleared
// emission; the raw layer's two compositing rules, saturation and saturating sums; resampling
// only on size changes, with a failed one keeping the picture; the correction tables against a
// double-precision reference; the wide table path against the scalar one.
#include "orvane/gui/layers.h"

#include "orvane/gui/colortables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/guardedimage.h"
#include "zorbel/gui/context.h"

namespace orvane {
namespace {

using namespace zorbel;

void fillPicture(OwnedImage<RGBA>& picture, int w, int h, RGBA (*color)(int x, int y)) {
  picture.size(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) picture.at(x, y) = color(x, y);
}

void fillSolid(OwnedImage<RGBA>& image, int w, int h, RGBA c) {
  image.size(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.at(x, y) = c;
}

struct LayerFixture : testing::Test {
  UIContext context{nullptr};
  OwnedImage<L16> depth;
  OwnedImage<RGBA> material;
  LayerFixture() {
    depth.size(16, 8);
    material.size(16, 8);
  }
  // Draws the PBR hook with the whole box dirty, on maps of the element's size.
  void drawPBR(UIElement& e, OwnedImage<RGBA>& diffuse) {
    const Box whole{0, 0, diffuse.width, diffuse.height};
    e.onDrawPBR(diffuse.ref(), depth.ref(), material.ref(), std::span<const Box>(&whole, 1));
  }
  void drawRaw(UIElement& e, OwnedImage<RGBA>& raw) {
    const Box whole{0, 0, raw.width, raw.height};
    e.onDrawRaw(raw.ref(), std::span<const Box>(&whole, 1));
  }
};

TEST_F(LayerFixture, NoLayerTakesTheMouse) {
  OwnedImage<RGBA> picture;
  fillSolid(picture, 4, 4, RGBA{1, 2, 3, 255});
  UIDiffuseLayer diffuse(&context, &picture);
  UIRawLayer raw(&context, &picture);
  UIColorCorrection correction(&context);
  for (UIElement* e : {static_cast<UIElement*>(&diffuse), static_cast<UIElement*>(&raw),
                       static_cast<UIElement*>(&correction)}) {
    e->setPosition(Box{0, 0, 16, 8});
    SCOPED_TRACE(e->uiType()->qualifiedName);
    EXPECT_FALSE(e->contains(0, 0));
    EXPECT_FALSE(e->contains(8, 4));
  }
  EXPECT_STREQ("orvane.gui.layers.UIColorCorrection", correction.uiType()->qualifiedName);
}

TEST_F(LayerFixture, DiffuseLayerBlendsColourAndClearsEmissionEverywhere) {
  // Left half opaque red, right half transparent, one column half-transparent.
  OwnedImage<RGBA> picture;
  fillPicture(picture, 16, 8, [](int x, int) {
    return x < 8 ? RGBA{255, 0, 0, 255} : (x == 8 ? RGBA{0, 0, 255, 128} : RGBA{9, 9, 9, 0});
  });
  UIDiffuseLayer layer(&context, &picture);
  layer.setPosition(Box{0, 0, 16, 8});
  OwnedImage<RGBA> diffuse;
  fillSolid(diffuse, 16, 8, RGBA{100, 100, 100, 77});
  drawPBR(layer, diffuse);
  EXPECT_EQ((RGBA{255, 0, 0, 0}), diffuse.at(2, 3));
  EXPECT_EQ((RGBA{100 * 127 / 255, 100 * 127 / 255, (255 * 128 + 100 * 127) / 255, 0}), diffuse.at(8, 3));
  EXPECT_EQ((RGBA{100, 100, 100, 0}), diffuse.at(12, 3));  // transparent: colour kept, emission cleared
}

TEST_F(LayerFixture, LayersResampleOnlyWhenTheSizeChangesAndKeepThePictureWhenResamplingFails) {
  OwnedImage<RGBA> picture;
  fillSolid(picture, 8, 4, RGBA{200, 0, 0, 255});
  UIDiffuseLayer layer(&context, &picture);
  layer.setPosition(Box{0, 0, 16, 8});
  OwnedImage<RGBA> diffuse;
  fillSolid(diffuse, 16, 8, RGBA{0, 0, 0, 0});
  drawPBR(layer, diffuse);
  ASSERT_EQ(16, layer.resized.width);
  EXPECT_EQ((RGBA{200, 0, 0, 0}), diffuse.at(15, 7));
  // Drawing runs on pool workers, several elements at once: the shared resizer stays untouched.
  EXPECT_EQ(nullptr, context.imageResizer.scratch);
  // Same size: the copy is reused (the picture's later changes do not reach it).
  const RGBA* before = layer.resized.pixels;
  picture.at(0, 0) = RGBA{0, 255, 0, 255};
  drawPBR(layer, diffuse);
  EXPECT_EQ(before, layer.resized.pixels);
  // An empty source cannot be resampled: the previous picture stays and is drawn where it reaches.
  OwnedImage<RGBA> empty;
  layer.picture = &empty;
  layer.setPosition(Box{0, 0, 16, 6});
  OwnedImage<RGBA> smaller;
  fillSolid(smaller, 16, 6, RGBA{0, 0, 0, 0});
  drawPBR(layer, smaller);
  EXPECT_EQ(before, layer.resized.pixels);
  EXPECT_EQ((RGBA{200, 0, 0, 0}), smaller.at(15, 5));
}

TEST_F(LayerFixture, RawLayerCompositesStraightAndPremultiplied) {
  struct Case {
    bool premultiplied;
    RGBA picture, under, expected;
  } cases[] = {
      {false, {200, 100, 0, 128}, {0, 0, 0, 255}, {200 * 128 / 255, 100 * 128 / 255, 0, (128 * 128 + 255 * 127) / 255}},
      {true, {100, 50, 0, 128}, {200, 200, 200, 255}, {100 + 200 * 127 / 255, 50 + 200 * 127 / 255, 200 * 127 / 255, 255}},
      // A colour above its alpha (possible after resampling): the sum saturates instead of wrapping.
      {true, {250, 10, 10, 20}, {255, 255, 255, 255}, {255, 10 + 235, 10 + 235, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.premultiplied);
    OwnedImage<RGBA> picture;
  fillSolid(picture, 4, 2, c.picture);
    UIRawLayer layer(&context, &picture);
    layer.alphaPremultiplied = c.premultiplied;
    layer.setPosition(Box{0, 0, 4, 2});
    OwnedImage<RGBA> raw;
  fillSolid(raw, 4, 2, c.under);
    drawRaw(layer, raw);
    EXPECT_EQ(c.expected, raw.at(1, 1));
  }
}

TEST_F(LayerFixture, LayersBlendEveryPictureAndUnderCombinationExactly) {
  // Every colour value against every alpha and every value underneath (red, green and blue take
  // each a quarter of the values underneath per pass), by the raw layer's two rules and the
  // diffuse layer's, in rows long enough for the four-pixel steps and a remainder: the fast blend
  // gives the integer formula's bits. The resized picture is set directly (no source picture:
  // nothing is resampled).
  enum Rule { straight, premultiplied, diffuseLayer };
  for (const Rule rule : {straight, premultiplied, diffuseLayer}) {
    SCOPED_TRACE(rule);
    UIRawLayer rawLayer(&context, nullptr);
    UIDiffuseLayer diffuse(&context, nullptr);
    rawLayer.alphaPremultiplied = rule == premultiplied;
    OwnedImage<RGBA>& resized = rule == diffuseLayer ? diffuse.resized : rawLayer.resized;
    UIElement& layer = rule == diffuseLayer ? static_cast<UIElement&>(diffuse) : rawLayer;
    layer.setPosition(Box{0, 0, 259, 256});
    fillPicture(resized, 259, 256, [](int x, int y) {
      const uint8_t s = uint8_t(x);
      return RGBA{s, s, s, uint8_t(y)};
    });
    OwnedImage<RGBA> image;
    for (int pass = 0; pass < 64; ++pass) {
      const RGBA u{uint8_t(pass), uint8_t(pass + 64), uint8_t(pass + 128), uint8_t(pass * 4 + 3)};
      fillSolid(image, 259, 256, u);
      if (rule == diffuseLayer) {
        drawPBR(layer, image);
      } else {
        drawRaw(layer, image);
      }
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 259; ++x) {
          const RGBA p = resized.at(x, y);
          const int a = p.a, inverse = 255 - a;
          auto expected = [&](int c, int below) {
            return uint8_t(rule == premultiplied ? std::min(255, c + below * inverse / 255) : (c * a + below * inverse) / 255);
          };
          const RGBA want{expected(p.r, u.r), expected(p.g, u.g), expected(p.b, u.b),
                          rule == diffuseLayer ? uint8_t(0) : expected(p.a, u.a)};
          if (image.at(x, y) != want) {
            ADD_FAILURE() << "pass " << pass << " at (" << x << ", " << y << ")";
            return;
          }
        }
    }
  }
}

TEST_F(LayerFixture, PremultipliedOverlayNeverExceeds255AfterResamplingAndSaturation) {
  // Random colours above their alphas, enlarged (sRGB resampling) and saturated: every sum stays
  // within a byte, which the wrapping sum would not.
  std::mt19937 random(7);
  OwnedImage<RGBA> picture;
  picture.size(9, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const uint8_t a = uint8_t(random() % 60);
      picture.at(x, y) = RGBA{uint8_t(a + random() % (256 - a)), uint8_t(a + random() % (256 - a)),
                              uint8_t(a + random() % (256 - a)), a};
    }
  UIRawLayer layer(&context, &picture);
  layer.alphaPremultiplied = true;
  layer.saturation = 1.6f;
  layer.setPosition(Box{0, 0, 31, 23});
  OwnedImage<RGBA> raw;
  fillSolid(raw, 31, 23, RGBA{230, 240, 250, 255});
  drawRaw(layer, raw);
  int wouldWrap = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 31; ++x) {
      const RGBA p = layer.resized.at(x, y);
      const RGBA under{230, 240, 250, 255};
      const int inverse = 255 - p.a;
      const int sums[3] = {p.r + under.r * inverse / 255, p.g + under.g * inverse / 255, p.b + under.b * inverse / 255};
      for (int c = 0; c < 3; ++c) {
        wouldWrap += sums[c] > 255 ? 1 : 0;
        const uint8_t channel = c == 0 ? raw.at(x, y).r : (c == 1 ? raw.at(x, y).g : raw.at(x, y).b);
        EXPECT_EQ(std::min(255, sums[c]), int(channel));
      }
    }
  EXPECT_GT(wouldWrap, 0);  // the case the saturation guards against does occur
}

TEST_F(LayerFixture, SaturationZeroGivesLumaGrey) {
  OwnedImage<RGBA> picture;
  fillPicture(picture, 3, 1, [](int x, int) { return x == 0 ? RGBA{255, 0, 0, 255} : (x == 1 ? RGBA{0, 255, 0, 255} : RGBA{20, 40, 200, 255}); });
  UIRawLayer layer(&context, &picture);
  layer.saturation = 0.0f;
  layer.setPosition(Box{0, 0, 3, 1});
  OwnedImage<RGBA> raw;
  fillSolid(raw, 3, 1, RGBA{0, 0, 0, 255});
  drawRaw(layer, raw);
  const float luma[3] = {0.2126f * 255, 0.7152f * 255, 0.2126f * 20 + 0.7152f * 40 + 0.0722f * 200};
  for (int x = 0; x < 3; ++x) {
    const uint8_t grey = uint8_t(std::trunc(luma[x] + 0.5f));
    EXPECT_EQ((RGBA{grey, grey, grey, 255}), raw.at(x, 0)) << x;
  }
}

// The correction curve computed independently, in double precision.
int referenceEntry(int i, double lift, double gamma, double gain, double contrast) {
  const double t = i / 255.0;
  const double u = std::min(1.0, std::max(0.0, ((1 - t) * lift + t) * gain));
  const double v = std::pow(u, 1.0 / gamma);
  const double s = v <= 0 ? 0 : (v >= 1 ? 1 : v * v * (3 - 2 * v));
  return int(std::trunc((v * (1 - contrast) + s * contrast) * 255 + 0.5));
}

TEST_F(LayerFixture, CorrectionTablesFollowTheCurve) {
  UIColorCorrection correction(&context);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, correction.tables[c][i]);
  correction.setLiftGammaGainContrast(0, 1, 1, 0);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, correction.tables[c][i]) << "identity";

  const float editor[3][4] = {{-0.05f, 1.12f, 1, 0.49f}, {-0.05f, 1.13f, 1, 0.36f}, {0.01f, 1.12f, 1, 0.21f}};
  correction.setLiftGammaGainContrastRGB(editor);
  for (int i = 0; i <= 12; ++i) EXPECT_EQ(0, correction.tables[0][i]) << i;
  EXPECT_EQ(3, correction.tables[2][0]);
  const int at64[3] = {53, 56, 72}, at128[3] = {133, 133, 140};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(at64[c], correction.tables[c][64]);
    EXPECT_EQ(at128[c], correction.tables[c][128]);
    EXPECT_EQ(255, correction.tables[c][255]);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(referenceEntry(i, editor[c][0], editor[c][1], editor[c][2], editor[c][3]), correction.tables[c][i]) << i;
  }
  // Full contrast is the smoothstep of the identity; gain above 1 clips the highlights.
  correction.setLiftGammaGainContrast(0, 1, 1, 1);
  EXPECT_EQ(referenceEntry(64, 0, 1, 1, 1), correction.tables[1][64]);
  EXPECT_LT(correction.tables[1][64], 64);
  correction.setLiftGammaGainRGB(0, 1, 2, 0, 1, 1, 0, 1, 1);
  EXPECT_EQ(255, correction.tables[0][128]);
  EXPECT_EQ(128, correction.tables[1][128]);
}

TEST_F(LayerFixture, CorrectionGammaAtOrBelowZeroGivesAFiniteSteepCurve) {
  for (float gamma : {0.0f, -2.0f, NAN}) {
    SCOPED_TRACE(gamma);
    uint8_t table[256];
    buildColorCorrectionTable(table, 0, gamma, 1, 0);
    EXPECT_EQ(0, table[0]);
    EXPECT_EQ(0, table[200]);  // (200/255)^1000
    EXPECT_EQ(5, table[254]);  // (254/255)^1000
    EXPECT_EQ(255, table[255]);
  }
}

TEST_F(LayerFixture, CorrectionAppliesTheTablesToColourOnly) {
  UIColorCorrection correction(&context);
  correction.setPosition(Box{0, 0, 2, 1});
  correction.setLiftGammaGainRGB(0, 1, 2, 0, 1, 1, 0, 1, 0.5f);
  OwnedImage<RGBA> raw;
  fillSolid(raw, 2, 1, RGBA{100, 100, 100, 33});
  drawRaw(correction, raw);
  EXPECT_EQ((RGBA{200, 100, 50, 33}), raw.at(1, 0));
}

// Every table entry is reached (indices above and below 128 take different permutes), every
// pixel count around the 16-pixel step, and no byte past the run is touched.
TEST(ColorTables, WidePathGivesTheBytesOfTheScalarOne) {
  std::mt19937 random(7);
  uint8_t tables[3][256];
  for (auto& table : tables)
    for (uint8_t& entry : table) entry = uint8_t(random());
  std::vector<RGBA> source(1024 + 40);
  for (RGBA& p : source) p = RGBA{uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
  for (int i = 0; i < 256; ++i) source[size_t(i)] = RGBA{uint8_t(i), uint8_t(255 - i), uint8_t(i ^ 0x80), uint8_t(i)};
  for (int count : {0, 1, 15, 16, 17, 31, 33, 256, 1024 + 7}) {
    SCOPED_TRACE(count);
    std::vector<RGBA> wide(source), scalar(source);
    applyColorTables(tables, wide.data() + 1, count);
    applyColorTablesScalar(tables, scalar.data() + 1, count);
    ASSERT_EQ(0, std::memcmp(wide.data(), scalar.data(), wide.size() * sizeof(RGBA)));
    EXPECT_EQ(0, std::memcmp(&wide[size_t(count) + 1], &source[size_t(count) + 1], 4)) << "after the run";
  }
}

}  // namespace
}  // namespace orvane
