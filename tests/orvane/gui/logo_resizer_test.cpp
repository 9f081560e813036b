// The logo (its link opened through a stub opener, its glow, its emission) and the window
// resizer (when it takes clicks, snapping, refusals, its drawing).
#include <gtest/gtest.h>

#include <cmath>

#include "orvane/gui/logo.h"
#include "orvane/gui/windowresizer.h"
#include "support/stubopener.h"
#include "support/widgetharness.h"
#include "widgetfixture.h"
#include "zorbel/gui/graphics.h"

// After GoogleTest (Xlib's macros).
#include "support/x11.h"

namespace orvane {
namespace {

using namespace zorbel;

Owned<OwnedImage<RGBA>> solidPicture(int w, int h, RGBA c) {
  auto picture = makeOwned<OwnedImage<RGBA>>();
  picture->size(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) picture->at(x, y) = c;
  return picture;
}

struct LogoFixture : test::WidgetFixture {
  UILogo logo{&context, solidPicture(8, 4, RGBA{255, 255, 255, 255})};
};

TEST_F(LogoFixture, AClickHandsTheLinkToTheOpenerAsOneArgumentWithoutWaiting) {
  zbtest::StubOpener stub;
  struct Case {
    std::string link;
    bool opens;
  } cases[] = {
      {"https://orvaneverari.com/", true},
      {"https://example.invalid/a;touch " + stub.directory + "/marker", true},
      {"file:///etc/passwd", false},
      {"", false},
      {"https://example.invalid/" + std::string(247 - 24, 'a'), false},
  };
  size_t opened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    logo.setLink(c.link);
    EXPECT_EQ(Click::startDrag, logo.onMouseClick(1, 1, MouseButton::Left, false, MouseState{}));
    if (!c.opens) {
      EXPECT_EQ(opened, logo.opener.runningCount());
      continue;
    }
    ++opened;
    EXPECT_EQ(opened, logo.opener.runningCount());  // returned while the opener still runs
    ASSERT_TRUE(zbtest::waitUntil([&] { return stub.runs().size() == opened; }));
    bool found = false;
    for (const auto& run : stub.runs()) found = found || (run.size() == 1 && run[0] == c.link);
    EXPECT_TRUE(found);
  }
  EXPECT_TRUE(stub.files("done.").empty());
  EXPECT_TRUE(stub.files("marker").empty());
  // Finished openers are collected by the animation, which never waits for them.
  stub.release();
  ASSERT_TRUE(zbtest::waitUntil([&] {
    logo.onAnimate(0.01, 0.0);
    return logo.opener.runningCount() == 0;
  }));
  EXPECT_TRUE(stub.files("marker").empty());
}

TEST_F(LogoFixture, GlowRisesWhileHoveredAndFadesAtItsRate) {
  const double dt = 0.01;
  const float a = 1.0f - float(std::exp(-30.0 * dt));
  logo.onAnimate(dt, 0.0);
  EXPECT_EQ(0.0f, logo.glow);
  context.mouseOver = &logo;
  logo.onAnimate(dt, 0.0);
  EXPECT_FLOAT_EQ(a, logo.glow);
  for (int i = 0; i < 50; ++i) logo.onAnimate(dt, 0.0);
  EXPECT_GT(logo.glow, 0.99f);
  context.mouseOver = nullptr;
  const float before = logo.glow;
  logo.onAnimate(dt, 0.0);
  EXPECT_FLOAT_EQ(before * (1.0f - a), logo.glow);
}

TEST_F(LogoFixture, DrawsTheLogoWithItsEmissionSaturated) {
  logo.setPosition(Box{0, 0, 8, 4});  // the picture's size: row copies
  zbtest::ElementMaps maps(8, 4);
  auto draw = [&] {
    maps.diffuse.fill(RGBA{0, 0, 0, 0});
    maps.draw(logo);
    EXPECT_TRUE(maps.canariesIntact());
    return maps.diffuse.at(3, 2);
  };
  EXPECT_EQ((RGBA{255, 255, 255, 0}), draw());  // at rest, emissiveOff 0
  logo.glow = 1.0f;
  EXPECT_EQ((RGBA{255, 255, 255, (255 * 40 + 128) / 256}), draw());
  logo.defaultEmissive = 255;  // 255 * 40 + 255 * 256: above a byte, kept at 255
  EXPECT_EQ((RGBA{255, 255, 255, 255}), draw());
  // Resampled to another size by reflow.
  logo.setPosition(Box{0, 0, 16, 8});
  EXPECT_EQ(16, logo.resized.width);
  EXPECT_EQ(8, logo.resized.height);
}

// The client side of a resize: counts the requests and answers as told.
struct ResizeClient : IClient {
  bool requestResize(int width, int height) override {
    requests.push_back({width, height});
    return accept;
  }
  bool notifyResized() override { return true; }
  DAW getDAW() override { return DAW(0); }
  PluginFormat getPluginFormat() override { return PluginFormat::VST3; }
  std::vector<UISize> requests;
  bool accept = true;
};

class ResizerEditor : public GUIGraphics {
  ZB_UI_TYPE("zbtest.orvane.gui", ResizerEditor)
  explicit ResizerEditor(std::initializer_list<float> scales)
      : GUIGraphics(*SizeConstraints::makeScaleDiscrete(200, 100, scales), flagPBR | flagAnimated) {
    resizer = createObject<UIWindowResizer>(context);
    addChild(resizer);
    resizer->setPosition(Box{172, 72, 200, 100});
    client = &resizeClient;
  }
  ~ResizerEditor() override { client = nullptr; }
  UIWindowResizer* resizer;
  ResizeClient resizeClient;
};

TEST(WindowResizer, TakesClicksOnlyWhenTheEditorHasMoreThanOneSize) {
  ResizerEditor single({1.0f});
  EXPECT_FALSE(single.resizer->contains(5, 5));
  // A click on the grip goes to what lies beneath (here: nobody).
  EXPECT_FALSE(single.mouseClick(180, 80, MouseButton::Left, false, MouseState{}));
  ResizerEditor several({1.0f, 2.0f});
  EXPECT_TRUE(several.resizer->contains(5, 5));
  EXPECT_FALSE(several.resizer->contains(28, 5));
  EXPECT_TRUE(several.mouseClick(180, 80, MouseButton::Left, false, MouseState{}));
  EXPECT_EQ(several.resizer, several.context->dragged);
}

TEST(WindowResizer, DragsSnapAndAskOnlyForOtherSizes) {
  ResizerEditor editor({1.0f, 1.5f, 2.0f});
  UIWindowResizer& grip = *editor.resizer;
  grip.onMouseClick(5, 5, MouseButton::Left, false, MouseState{});
  // Back and forth within the snapping distance of 200 x 100: nothing asked.
  for (int d : {10, 10, -30, 5, 15}) grip.onMouseDrag(5, 5, d, d / 2, MouseState{});
  EXPECT_TRUE(editor.resizeClient.requests.empty());
  grip.onMouseDrag(5, 5, 80, 40, MouseState{});  // 290 x 145: nearest is 1.5
  ASSERT_EQ(1u, editor.resizeClient.requests.size());
  EXPECT_EQ((UISize{300, 150}), editor.resizeClient.requests[0]);
  EXPECT_EQ(0.0f, grip.failureTimeLeft);
}

TEST(WindowResizer, ARefusedSizeFlashesTheGripForItsTime) {
  ResizerEditor editor({1.0f, 2.0f});
  editor.resizeClient.accept = false;  // and no window to fall back on
  UIWindowResizer& grip = *editor.resizer;
  OwnedImage<RGBA> raw;
  raw.size(28, 28);
  const Box whole{0, 0, 28, 28};
  auto drawnAt = [&](int x, int y) {
    for (int yy = 0; yy < 28; ++yy)
      for (int xx = 0; xx < 28; ++xx) raw.at(xx, yy) = RGBA{0, 0, 0, 255};
    grip.onDrawRaw(raw.ref(), std::span<const Box>(&whole, 1));
    return raw.at(x, y);
  };
  const RGBA rest = drawnAt(26, 26);
  grip.onMouseClick(5, 5, MouseButton::Left, false, MouseState{});
  grip.onMouseDrag(5, 5, 200, 100, MouseState{});
  EXPECT_EQ(1u, editor.resizeClient.requests.size());
  EXPECT_FLOAT_EQ(1.2f, grip.failureTimeLeft);
  const RGBA refused = drawnAt(26, 26);  // (255, 96, 96) at alpha 200 over black
  EXPECT_NEAR(200, refused.r, 2);
  EXPECT_NEAR(75, refused.g, 2);
  for (int step = 1; step <= 4; ++step) {
    grip.onAnimate(0.25, 0.0);
    EXPECT_EQ(refused, drawnAt(26, 26)) << step * 0.25 << " s";
  }
  grip.onAnimate(0.25, 0.0);  // 1.25 s
  EXPECT_EQ(0.0f, grip.failureTimeLeft);
  EXPECT_EQ(rest, drawnAt(26, 26));
}

TEST(WindowResizer, DrawsThreeBandsTowardsTheCorner) {
  ResizerEditor editor({1.0f, 2.0f});
  OwnedImage<RGBA> raw;
  raw.size(28, 28);
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 28; ++x) raw.at(x, y) = RGBA{0, 0, 0, 255};
  // Two dirty halves: the drawing is the same as one whole.
  const Box halves[2] = {{0, 0, 28, 14}, {0, 14, 28, 28}};
  editor.resizer->onDrawRaw(raw.ref(), halves);
  OwnedImage<RGBA> once;
  once.size(28, 28);
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 28; ++x) once.at(x, y) = RGBA{0, 0, 0, 255};
  const Box whole{0, 0, 28, 28};
  editor.resizer->onDrawRaw(once.ref(), std::span<const Box>(&whole, 1));
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 28; ++x) ASSERT_EQ(once.at(x, y), raw.at(x, y)) << x << "," << y;
  struct Probe {
    int x, y;
    bool inked;
  } probes[] = {
      {14, 15, true},   // band 1: x + y between 28 and 33.6
      {17, 19, false},  // between bands 1 and 2
      {20, 21, true},   // band 2: between 39.2 and 44.8
      {23, 24, false},  // between bands 2 and 3
      {26, 26, true},   // band 3: from 50.4 to the corner
      {5, 5, false},    // above the first band
      {27, 1, true},    // band 1 reaches the top-right corner
      {2, 27, true},    // and the bottom-left one
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    const RGBA c = raw.at(p.x, p.y);
    if (p.inked) {
      EXPECT_NEAR(96, c.r, 2);  // white at alpha 96 over black
      EXPECT_EQ(c.r, c.b);
    } else {
      EXPECT_EQ((RGBA{0, 0, 0, 255}), c);
    }
  }
}

}  // namespace
}  // namespace orvane
