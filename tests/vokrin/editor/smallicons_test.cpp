// The rotate widget, the tuning widget and the level meter; every widget drawn with the vector
// canvas gives the pixels of a full redraw in partial rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/guardedimage.h"
#include "vokrin/editor/assets.h"
#include "vokrin/editor/levelmeter.h"
#include "vokrin/editor/powertoggle.h"
#include "vokrin/editor/rotatewidget.h"
#include "vokrin/editor/scaleselection.h"
#include "vokrin/editor/tuningwidget.h"
#include "widgettest.h"

namespace vokrintest {
namespace {

using namespace zorbel;
using vokrin::UILevelMeter;
using vokrin::UIRotateWidget;
using vokrin::UITuningWidget;

struct RotateWidgetTest : testing::Test {
  EditorHarness h;
  Parameter* allows[12];
  Parameter* bends[12];
  RotateWidgetTest() {
    for (int i = 0; i < 12; ++i) {
      allows[i] = h.parameter(kAllowC + i);
      bends[i] = h.parameter(kBendC + i);
    }
  }
  UIRotateWidget* add(Box box) {
    UIRotateWidget* w = h.add<UIRotateWidget>(box, allows, bends);
    h.settle();
    return w;
  }
  std::vector<double> bendValues() {
    std::vector<double> v;
    for (int i = 0; i < 12; ++i) v.push_back(h.bend(i)->get());
    return v;
  }
};

TEST_F(RotateWidgetTest, AClickMovesEveryNoteUpOrDownInTwentyFourGestures) {
  UIRotateWidget* up = add({100, 100, 117, 124});
  h.setAllowPattern("100000000001");
  h.setPlain(kBendC, 20.0);
  h.setPlain(kBendB, -35.0);
  h.click(105, 110);
  h.release();
  EXPECT_EQ("110000000000", h.allowPattern());
  EXPECT_EQ(-35.0, h.bend(0)->get());  // C took B's settings
  EXPECT_EQ(20.0, h.bend(1)->get());
  const std::string gestures = h.takeGestures();
  // Allow and Bend of each note in turn, each in its own gesture.
  EXPECT_EQ(0u, gestures.find("b22 a22=1 e22 b34 a34="));
  EXPECT_EQ(24 * 3 - 1, std::count(gestures.begin(), gestures.end(), ' '));
  up->mirrored = true;
  h.click(105, 110);
  h.release();
  EXPECT_EQ("100000000001", h.allowPattern());
  EXPECT_EQ(20.0, h.bend(0)->get());
  EXPECT_EQ(-35.0, h.bend(11)->get());
}

TEST_F(RotateWidgetTest, TwelveTurnsOrATurnAndItsReverseRestoreEverything) {
  UIRotateWidget* w = add({100, 100, 117, 124});
  h.setAllowPattern("101101011010");
  const double cents[12] = {0, 12.5, -3, 100, -100, 7, 0, 0, 55, -55, 1, -1};
  for (int i = 0; i < 12; ++i) h.setPlain(kBendC + i, cents[i]);
  const std::vector<double> start = bendValues();
  for (int i = 0; i < 12; ++i) w->rotateKeys(1);
  EXPECT_EQ("101101011010", h.allowPattern());
  EXPECT_EQ(start, bendValues());
  w->rotateKeys(1);
  EXPECT_NE("101101011010", h.allowPattern());
  w->rotateKeys(-1);
  EXPECT_EQ("101101011010", h.allowPattern());
  EXPECT_EQ(start, bendValues());
}

TEST_F(RotateWidgetTest, EqualValuesStillGiveTwentyFourGestures) {
  add({100, 100, 117, 124});
  h.click(105, 110, {}, true);  // a double click is one more click
  h.release();
  EXPECT_EQ("111111111111", h.allowPattern());
  int begins = 0, values = 0;
  for (const auto& e : h.events()) {
    begins += e.kind == 'b';
    values += e.kind == 'a';
  }
  EXPECT_EQ(24, begins);
  EXPECT_EQ(24, values);
}

TEST_F(RotateWidgetTest, DesignPointsLandWhereTheQuarterTurnPutsThem) {
  // A design point (X, Y) lands at (W - Y W / 266.6, X H / 400), X mirrored to 400 - X.
  const int W = 68, H = 96;
  const Box box{200, 200, 200 + W, 200 + H};
  UIRotateWidget* w = add(box);
  w->color = RGBA{255, 0, 0, 255};
  const struct Probe {
    float x, y;
    bool ink;
  } probes[] = {
      {45, 45, true},     // the head, by its corner
      {300, 200, true},   // the shaft
      {300, 60, false},   // inside the curve
      {120, 230, false},  // outside the curve
  };
  for (bool mirrored : {false, true}) {
    w->mirrored = mirrored;
    w->setDirtyWhole(UILayer::guessFromFlags);
    h.frame();
    h.writeMaps(mirrored ? "rotate-mirrored" : "rotate", box, 6);
    for (const Probe& p : probes) {
      SCOPED_TRACE(testing::Message() << mirrored << " " << p.x << "," << p.y);
      const float x = mirrored ? 400 - p.x : p.x;
      const int px = box.minX + int(W - p.y * W / 266.6f), py = box.minY + int(x * H / 400);
      EXPECT_EQ(p.ink, sameColor(h.raw(px, py), RGBA{255, 0, 0, 255}));
    }
  }
}

TEST_F(RotateWidgetTest, HoverRedrawsInTheHoverColourAndBack) {
  UIRotateWidget* w = add({200, 200, 268, 296});
  w->color = RGBA{0, 0, 255, 255};
  w->colorHovered = RGBA{0, 255, 0, 255};
  w->setDirtyWhole(UILayer::guessFromFlags);
  h.settle();
  const int px = 200 + int(68 - 200 * 68 / 266.6f), py = 200 + int(300 * 96 / 400);  // the shaft
  EXPECT_TRUE(sameColor(h.raw(px, py), w->color));
  h.moveTo(px, py);
  EXPECT_FALSE(h.frame().empty());
  EXPECT_TRUE(sameColor(h.raw(px, py), w->colorHovered));
  h.moveTo(50, 50);
  EXPECT_FALSE(h.frame().empty());
  EXPECT_TRUE(sameColor(h.raw(px, py), w->color));
}

struct TuningWidgetTest : testing::Test {
  EditorHarness h;
  static constexpr Box kBox{300, 300, 400, 400};  // 100 x 100: a quarter of the design frame
  UITuningWidget* add() {
    UITuningWidget* w = h.add<UITuningWidget>(kBox, h.parameter(kTuneKeyboard));
    h.settle();
    return w;
  }
  // The pixel of design point (x, y).
  RGBA at(float x, float y) { return h.raw(kBox.minX + int(x / 4), kBox.minY + int(y / 4)); }
};

TEST_F(TuningWidgetTest, AClickInvertsTuneKeyboardInOneGestureAndAltSetsItsDefault) {
  add();
  h.click(350, 350);
  h.release();
  EXPECT_EQ("b64 a64=1 e64", h.takeGestures());
  h.click(310, 390, {}, false, MouseButton::Right);
  h.release();
  EXPECT_EQ("b64 a64=0 e64", h.takeGestures());
  h.boolParam(kTuneKeyboard)->setFromHost(1.0);
  MouseState alt;
  alt.altPressed = true;
  h.click(350, 350, alt);
  h.release();
  EXPECT_EQ("b64 a64=0 e64", h.takeGestures());
}

TEST_F(TuningWidgetTest, TheCogTurnsWhileOnAndItsCounterStaysEmpty) {
  add();
  const RGBA background = at(395, 395);
  const RGBA ink = UITuningWidget::iconColor;
  // A tooth straight up, at 170 units from the hub: the valley once turned by 30 degrees.
  const float r = 170, phi = -2 * 3.14159265f / 180;
  const float toothX = 190 + r * std::sin(phi), toothY = 190 - r * std::cos(phi);
  // Where the same tooth goes when turned about (200, 200).
  const float c = 0.8660254f, s = 0.5f;
  const float turnedX = 200 + (toothX - 200) * c - (toothY - 200) * s;
  const float turnedY = 200 + (toothX - 200) * s + (toothY - 200) * c;
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    h.boolParam(kTuneKeyboard)->setFromHost(on ? 1.0 : 0.0);
    EXPECT_FALSE(h.frame().empty());
    h.writeMaps(on ? "tuning-on" : "tuning-off", kBox, 4);
    EXPECT_EQ(!on, sameColor(at(toothX, toothY), ink));
    EXPECT_EQ(on, sameColor(at(turnedX, turnedY), ink));
    // The counter between the hub disc (60) and the counter's edge (80): neither ink nor hub.
    const float ringX = on ? 200 + (262 - 200) * c - (190 - 200) * s : 262;
    const float ringY = on ? 200 + (262 - 200) * s + (190 - 200) * c : 190;
    EXPECT_TRUE(sameColor(at(ringX, ringY), background));
    // The hub: white at half opacity over the background.
    const RGBA hub = at(190, 190);
    EXPECT_GT(hub.r, background.r + 50);
  }
}

TEST_F(TuningWidgetTest, LeavingRedrawsInTheNormalColour) {
  add();
  const float x = 190, y = 20;  // a tooth
  h.moveTo(kBox.minX + int(x / 4), kBox.minY + int(y / 4));
  h.frame();
  EXPECT_TRUE(sameColor(at(x, y), UITuningWidget::iconColorHovered));
  h.moveTo(10, 10);
  EXPECT_FALSE(h.frame().empty());
  EXPECT_TRUE(sameColor(at(x, y), UITuningWidget::iconColor));
}

TEST(TuningWidgetDeathTest, AParameterOtherThanABoolIsAProgrammingError) {
  zbtest::StandInClient client(editorOptions());
  UIContext context(nullptr);
  EXPECT_DEATH(UITuningWidget(&context, client.parameter(kBendC)), "");
}

struct LevelMeterTest : testing::Test {
  EditorHarness h;
  static constexpr Box kBox{500, 100, 510, 186};  // 10 x 86
  UILevelMeter* meter = nullptr;
  RGBA background;
  LevelMeterTest() {
    meter = h.add<UILevelMeter>(kBox);
    meter->colorBand = RGBA{0, 255, 0, 255};
    meter->colorLevel = RGBA{0, 0, 255, 255};
    meter->colorGain = RGBA{255, 0, 0, 255};
    h.settle();
    background = h.raw(kBox.minX + 5, kBox.minY + 40);
  }
  // What covers the meter's middle column at row y: 'g' gain, 'b' band, 'l' level, '.' none.
  char at(int y) {
    const RGBA p = h.raw(kBox.minX + 5, kBox.minY + y);
    if (sameColor(p, meter->colorGain)) return 'g';
    if (sameColor(p, meter->colorBand)) return 'b';
    if (sameColor(p, meter->colorLevel)) return 'l';
    return sameColor(p, background) ? '.' : '?';
  }
  std::string column() {
    std::string s;
    for (int y = 0; y < kBox.height(); ++y) s += at(y);
    return s;
  }
  void show(float peak, float average, float gain) {
    meter->peakDb = peak;
    meter->averageDb = average;
    meter->gainDb = gain;
    meter->setDirtyWhole(UILayer::guessFromFlags);
    h.frame();
  }
};

TEST_F(LevelMeterTest, BarsFollowTheLevelsAndTheGain) {
  struct Case {
    float peak, average, gain;
    int gainEnd, bandStart, levelStart;  // rows, 86 for none
  } cases[] = {
      {-54, -54, 0, 0, 86, 86},        // silence: no band, no level bar
      {30, 30, 0, 0, 0, 0},            // the top
      {-12, -54, 0, 0, 43, 86},        // the band between the two lines
      {-54, -54, -27, 43, 86, 86},     // the gain bar down to y 43
      {-54, -54, -0.005f, 0, 86, 86},  // within 0.01 dB of no reduction: no gain bar
      {-54, -54, -54, 86, 86, 86},
      {-12, -12, 0, 0, 43, 43},        // peak and average together: no band
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.peak << " " << c.average << " " << c.gain);
    show(c.peak, c.average, c.gain);
    const std::string expected = std::string(size_t(c.gainEnd), 'g') +
                                 std::string(size_t(std::max(0, c.bandStart - c.gainEnd)), '.') +
                                 std::string(size_t(c.levelStart - std::max(c.bandStart, c.gainEnd)), 'b') +
                                 std::string(size_t(86 - c.levelStart), 'l');
    EXPECT_EQ(expected, column());
  }
}

TEST_F(LevelMeterTest, TheBarsKeepTheirMargins) {
  show(0, -10, -20);
  for (int x = 0; x < 10; ++x) {
    SCOPED_TRACE(x);
    const bool inBar = x >= 2 && x < 8;  // margin 0.2 x 10 on each side
    EXPECT_EQ(inBar, sameColor(h.raw(kBox.minX + x, kBox.maxY - 2), meter->colorLevel));
  }
}

// Every widget drawn with the canvas, whole and in small tiles of odd sizes and places over a
// background of noise: the same pixels (the canvas's coverage does not depend on the clip).
TEST(CanvasWidgets, PartialRectanglesGiveThePixelsOfAFullRedraw) {
  EditorHarness h;
  const EditorHarness::Notes n = h.notes();
  Parameter* allows[12];
  Parameter* bends[12];
  for (int i = 0; i < 12; ++i) {
    allows[i] = h.parameter(kAllowC + i);
    bends[i] = h.parameter(kBendC + i);
  }
  Font font{vokrin::findAsset(vokrin::assetnames::kMainFont)};
  h.boolParam(kTuneKeyboard)->setFromHost(1.0);  // the cog turned
  auto* meter = h.add<UILevelMeter>(Box{500, 100, 513, 186});
  meter->peakDb = -6.5f;
  meter->averageDb = -17.3f;
  meter->gainDb = -11.1f;
  auto* scale = h.add<vokrin::UIScaleSelectionControl>(Box{245, 400, 507, 519}, &font, n.allows);
  scale->opened = true;
  const struct {
    const char* name;
    UIElement* element;
  } cases[] = {
      {"rotate", h.add<UIRotateWidget>(Box{10, 10, 77, 111}, allows, bends)},
      {"tuning", h.add<UITuningWidget>(Box{300, 300, 401, 401}, h.parameter(kTuneKeyboard))},
      {"power", h.add<vokrin::UIPowerToggle>(Box{100, 300, 143, 341}, h.parameter(kCorrection))},
      {"meter", meter},
      {"scale chooser", scale},
  };
  h.settle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Box box = c.element->position();
    const int w = box.width(), ht = box.height();
    auto draw = [&](const std::vector<Box>& rects) {
      zbtest::GuardedImage<RGBA> image(w, ht);
      std::mt19937 noise(5);
      for (int y = 0; y < ht; ++y)
        for (int x = 0; x < w; ++x) image.at(x, y) = RGBA{uint8_t(noise()), uint8_t(noise()), uint8_t(noise()), 255};
      c.element->onDrawRaw(image.ref(), rects);
      EXPECT_TRUE(image.canariesIntact());
      std::vector<RGBA> pixels;
      for (int y = 0; y < ht; ++y)
        for (int x = 0; x < w; ++x) pixels.push_back(image.at(x, y));
      return pixels;
    };
    const std::vector<RGBA> whole = draw({Box{0, 0, w, ht}});
    EXPECT_NE(whole, draw({})) << "draws something";
    std::vector<Box> tiles;
    for (int y = 0; y < ht; y += 5)
      for (int x = 0; x < w; x += 7) tiles.push_back(Box{x, y, std::min(x + 7, w), std::min(y + 5, ht)});
    const std::vector<RGBA> tiled = draw(tiles);
    int differing = 0;
    for (size_t i = 0; i < whole.size(); ++i) differing += whole[i] != tiled[i];
    EXPECT_EQ(0, differing);
  }
}

}  // namespace
}  // namespace vokrintest
