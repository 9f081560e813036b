// The lit slider: its buffers drawn directly (geometry, trail rows, handle profiles, opacities,
// tiny handles against guarded buffers) and its input through the harness (click anywhere,
// crosspoints, integer remainder, hover, cursors, animation).
#include "zorbel/pbrwidgets/slider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/widgetharness.h"

namespace {

using namespace zorbel;
using zbtest::GuardedImage;
using zbtest::WidgetHarness;

// The slider's six buffers, guarded and cleared as the buffered element clears them.
struct SliderBuffers {
  // Each buffer gets guard bytes sized from the row width. Draws that stray outside a buffer then
  // show up through canariesIntact.
  SliderBuffers(int w, int h)
      : diffuse(w, h, 8, zbtest::guardBytes<RGBA>(w)),
        depth(w, h, 8, zbtest::guardBytes<L16>(w)),
        material(w, h, 8, zbtest::guardBytes<RGBA>(w)),
        diffuseOpacity(w, h, 8, zbtest::guardBytes<L8>(w)),
        depthOpacity(w, h, 8, zbtest::guardBytes<L8>(w)),
        materialOpacity(w, h, 8, zbtest::guardBytes<L8>(w)) {
    // The three fills hold the values the tests expect wherever the slider does not write: cleared
    // diffuse, depth 15000 and the background material.
    diffuse.fill(RGBA{128, 128, 128, 0});
    depth.fill(L16{15000});
    material.fill(RGBA{128, 255, 128, 255});
  }
  void draw(UISlider& slider) {
    // Draws straight into these buffers, bypassing the harness, at the slider's local coordinates.
    slider.onDrawBufferedPBR(diffuse.ref(), depth.ref(), material.ref(), diffuseOpacity.ref(), depthOpacity.ref(),
                             materialOpacity.ref());
  }
  bool canariesIntact() const {
    return diffuse.canariesIntact() && depth.canariesIntact() && material.canariesIntact() &&
           diffuseOpacity.canariesIntact() && depthOpacity.canariesIntact() && materialOpacity.canariesIntact();
  }
  bool sameColour(int x, int y, RGBA c) {
    // All four channels are compared, because the alpha holds the emission.
    const RGBA p = diffuse.at(x, y);
    return p.r == c.r && p.g == c.g && p.b == c.b && p.a == c.a;
  }
  GuardedImage<RGBA> diffuse;
  GuardedImage<L16> depth;
  GuardedImage<RGBA> material;
  GuardedImage<L8> diffuseOpacity, depthOpacity, materialOpacity;
};

// Equals the diffuse fill, so cleared marks pixels the slider left alone. unlit and lit are the
// trail colours the expectations use.
const RGBA cleared{128, 128, 128, 0};
const RGBA unlit{130, 90, 45, 5};
const RGBA lit{240, 165, 102, 130};

// A 40 x 200 slider on the float parameter at value v, with a handle only 4 pixels wide (columns
// 18 to 21) so that trail column 16 shows under it.
struct Rig {
  explicit Rig(double v, bool narrowHandle = true) {
    // The slider is 40 x 200, the same size as the buffers. A width ratio of 0.1 gives a 4-pixel
    // handle.
    slider = h.add<UISlider>({300, 100, 340, 300}, h.parameter(zbtest::kFloat));
    if (narrowHandle) slider->handleWidthRatio = 0.1f;
    // The value is set after the slider exists, through the host path.
    h.parameter(zbtest::kFloat)->setFromHost(v);
  }
  WidgetHarness h;
  UISlider* slider;
  SliderBuffers b{40, 200};
};

TEST(UISlider, GeometryAtRest) {
  Rig rig(0.5, false);
  rig.b.draw(*rig.slider);
  SliderBuffers& b = rig.b;
  // Trail body: columns 16 to 24 (exclusive), rows 21 to 179 (exclusive), depth 30000, opaque.
  for (int y : {21, 60, 178}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(b.depthOpacity.at(16, y).l, 255);
    EXPECT_EQ(b.depthOpacity.at(23, y).l, 255);
    EXPECT_EQ(b.depthOpacity.at(15, y).l, 0);
    EXPECT_EQ(b.depthOpacity.at(24, y).l, 0);
    EXPECT_EQ(b.diffuseOpacity.at(16, y).l, 255);
    EXPECT_EQ(b.depth.at(16, y).l, 30000);
    EXPECT_EQ(b.materialOpacity.at(16, y).l, 0) << "the material is the background's";
  }
  // Rows 20 and 179 lie just outside the trail body.
  EXPECT_EQ(b.depthOpacity.at(16, 20).l, 0);
  EXPECT_EQ(b.depthOpacity.at(16, 179).l, 0);
  // Handle 28 x 50 at (6, 75): travel 150, v = 0.5.
  for (auto [x, y, inside] : {std::tuple{6, 75, true},
                              {33, 124, true},
                              {5, 100, false},
                              {34, 100, false},
                              {20, 74, false},
                              {20, 125, false}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_EQ(b.materialOpacity.at(x, y).l, inside ? 255 : 0);
    if (inside) {
      EXPECT_TRUE(b.sameColour(x, y, RGBA{248, 245, 233, 16}));
      EXPECT_EQ(b.material.at(x, y).r, 0);
    }
  }
  EXPECT_TRUE(b.canariesIntact());
}

TEST(UISlider, TrailRowsOfValues) {
  struct Case {
    const char* name;
    double value;
    float base;
    bool alternate;
    int litFrom, litTo;  // rows, exclusive end
  };
  // The lit end is 177 - v * 154, rounded. At 0.5 that gives 100; at 0.8, 53.8 rounds to 54; at
  // 0.2, 146.2 rounds to 146.
  const Case cases[] = {
      {"full", 1.0, 0.0f, false, 23, 177},
      {"half", 0.5, 0.0f, false, 100, 177},
      {"empty", 0.0, 0.0f, false, 177, 177},
      {"above a centred base", 0.8, 0.5f, false, 54, 100},
      {"below a centred base", 0.2, 0.5f, false, 100, 146},
      {"below a centred base, alternate", 0.2, 0.5f, true, 100, 146},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.value);
    rig.slider->trailBase = c.base;
    rig.slider->hasAlternateTrail = c.alternate;
    rig.slider->litTrailDiffuseAlt = RGBA{10, 20, 250, 99};
    rig.b.draw(*rig.slider);
    const RGBA expectedLit = c.alternate ? RGBA{10, 20, 250, 99} : lit;
    for (int y = 0; y < 200; ++y) {
      // Rows inside the lit range must be lit, the rest of rows 23 to 176 unlit, and everything
      // else cleared.
      const RGBA expected = y >= c.litFrom && y < c.litTo ? expectedLit : (y >= 23 && y < 177 ? unlit : cleared);
      ASSERT_TRUE(rig.b.sameColour(16, y, expected)) << "row " << y;
      ASSERT_TRUE(rig.b.sameColour(23, y, expected)) << "row " << y;
      ASSERT_TRUE(rig.b.sameColour(24, y, cleared)) << "row " << y;
    }
  }
}

TEST(UISlider, HandleDepthProfiles) {
  // Handle rows 75 to 125; X = 88, mid = 100, Y = 113.
  auto slope = [](int i, int t, int b, int top, int bottom) {
    const auto k = uint32_t(double(i - t) / double(b - t) * 65535.0 + 0.5);
    return uint16_t((uint32_t(bottom) * k + uint32_t(top) * (65535u - k)) / 65535u);
  };
  struct Case {
    int style;
    std::vector<std::pair<int, uint16_t>> rows;
  };
  const Case cases[] = {
      {0,
       {{75, 15000},
        {80, slope(80, 75, 88, 15000, 65535)},
        {88, 65535},
        {100, 51400},
        {113, 65535},
        {124, slope(124, 113, 125, 65535, 15000)}}},
      {1,
       {{75, 20000}, {90, slope(90, 75, 100, 20000, 50000)}, {100, 50000}, {124, slope(124, 100, 125, 50000, 20000)}}},
      {2, {{75, 50000}, {100, 20000}, {110, slope(110, 100, 125, 20000, 50000)}}},
      {3, {{75, 50000}, {100, 50000}, {124, 50000}}},
      {4, {{75, 15000}, {100, 15000}, {124, 15000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Rig rig(0.5, false);
    rig.slider->handleStyle = c.style;
    rig.b.draw(*rig.slider);
    for (auto [row, value] : c.rows) {
      // Both outer columns of the 28-wide handle must have the same depth profile.
      EXPECT_EQ(rig.b.depth.at(6, row).l, value) << "row " << row;
      EXPECT_EQ(rig.b.depth.at(33, row).l, value) << "row " << row;
      EXPECT_EQ(rig.b.depthOpacity.at(6, row).l, 255);
    }
    EXPECT_EQ(rig.b.depth.at(5, 100).l, 15000) << "beside the handle";
  }
}

TEST(UISlider, TinyHandlesStayInsideTheBuffers) {
  // Handles of 0 to 5 pixels: the trail rows would run from row -1 to row H.
  for (float ratio : {0.0f, 0.005f, 0.01f, 0.015f, 0.02f, 0.025f}) {
    for (double v : {0.0, 1.0}) {
      SCOPED_TRACE(testing::Message() << ratio << " " << v);
      Rig rig(v);
      rig.slider->handleHeightRatio = ratio;
      rig.b.draw(*rig.slider);
      EXPECT_TRUE(rig.b.canariesIntact());
    }
  }
  // And the widths: a handle wider than the element, no trail.
  Rig rig(0.5);
  // 1.5 * 40 gives a 60-pixel handle on a 40-pixel element. The canaries show it is clipped, and
  // column 0 is still covered.
  rig.slider->handleWidthRatio = 1.5f;
  rig.slider->trailWidth = 0.0f;
  rig.b.draw(*rig.slider);
  EXPECT_TRUE(rig.b.canariesIntact());
  EXPECT_EQ(rig.b.materialOpacity.at(0, 100).l, 255);
}

TEST(UISlider, HoverLightsAndDragShrinksTheHandle) {
  WidgetHarness h;
  auto* slider = h.add<UISlider>({300, 100, 340, 300}, h.parameter(zbtest::kFloat));
  h.parameter(zbtest::kFloat)->setFromHost(0.5);
  h.frame();
  EXPECT_EQ(h.diffuse(306, 175).a, 16);
  h.moveTo(320, 110);
  EXPECT_EQ(h.cursor(), MouseCursor::OverControl);
  h.frame();
  // A hovered handle's diffuse alpha rises from 16 to 66.
  EXPECT_EQ(h.diffuse(306, 175).a, 66) << "hovered: emission + 50";
  h.click(320, 110);
  EXPECT_EQ(h.cursor(), MouseCursor::DraggingSlider);
  h.frame();
  EXPECT_EQ(h.diffuse(306, 175).a, 16) << "dragged is not hovered";
  // Thirty steps of 1/60 is half a second of animation.
  for (int i = 0; i < 30; ++i) h.animate(1.0 / 60);
  EXPECT_NEAR(slider->draggedAnimation, 1.0, 0.0026) << "the last steps of 0.001 or less are skipped";
  h.frame();
  // Handle 26 x 44 at (7, 78) of the slider: the rows above 78 are the trail again.
  EXPECT_EQ(h.material(320, 177).r, zbtest::HarnessEditor::backgroundMaterial.r);
  EXPECT_EQ(h.material(320, 178).r, 0);
  EXPECT_EQ(h.material(307, 200).r, 0);
  EXPECT_EQ(h.material(306, 200).r, zbtest::HarnessEditor::backgroundMaterial.r);
  h.writeMaps("slider-dragged", Box{290, 90, 350, 310}, 4);
  h.release();
}

TEST(UISlider, AClickAnywhereStartsADragAndTheLimitsHold) {
  WidgetHarness h;
  auto* slider = h.add<UISlider>({300, 100, 340, 300}, h.parameter(zbtest::kFloat));
  Parameter* amount = h.parameter(zbtest::kFloat);
  amount->setFromHost(0.5);
  EXPECT_TRUE(h.click(302, 295)) << "far from the handle";
  EXPECT_EQ(h.context()->dragged, slider);
  EXPECT_DOUBLE_EQ(amount->getNormalized(), 0.5) << "a click alone moves nothing";
  h.release();
  // From the top, 100 pixels of 0.005 reach 0; further down holds it.
  h.click(302, 110);
  int zeroAt = -1;
  for (int y = 111; y <= 260; ++y) {
    h.moveTo(302, y);
    if (zeroAt < 0 && amount->getNormalized() == 0.0) zeroAt = y;
  }
  EXPECT_NEAR(zeroAt, 210, 1);
  for (int y = 259; y > zeroAt; --y) {
    h.moveTo(302, y);
    ASSERT_EQ(amount->getNormalized(), 0.0) << "held below the point 0 was reached, y " << y;
  }
  h.moveTo(302, zeroAt);
  EXPECT_NEAR(amount->getNormalized(), 0.005, 1e-6) << "follows at once";
  h.moveBy(0, 40, 40);
  ASSERT_EQ(amount->getNormalized(), 0.0);
  h.release();
  // Releasing resets the low crosspoint to infinity, so the next drag is not held at the old
  // point.
  EXPECT_EQ(slider->crossPointLow, std::numeric_limits<float>::infinity());
  h.click(302, zeroAt + 20);
  h.moveBy(0, -1);
  EXPECT_NEAR(amount->getNormalized(), 0.005, 1e-6) << "the next drag, below the old point, is not held";
  // Alt holds the default; Ctrl moves a tenth.
  MouseState alt, ctrl;
  alt.altPressed = true;
  ctrl.ctrlPressed = true;
  h.moveBy(0, -10, 1, alt);
  EXPECT_DOUBLE_EQ(amount->getNormalized(), 0.25);
  h.moveBy(0, -20, 1, ctrl);
  // Twenty pixels up is 20 * 0.005 = 0.1. Ctrl scales that by 0.1f, giving about 0.26 from 0.25.
  EXPECT_NEAR(amount->getNormalized(), 0.25 + 0.1 * double(0.1f), 1e-6);
  h.release();
  std::string kinds;
  for (const auto& e : h.events()) kinds += e.kind;
  EXPECT_EQ(kinds.front(), 'b');
  EXPECT_EQ(kinds.back(), 'e');
  // Neither the wheel nor the key is handled by the slider.
  EXPECT_FALSE(h.wheel(320, 200, 1));
  EXPECT_FALSE(h.keyDown(Key::Down));
}

TEST(UISlider, AltAndDoubleClickSetTheDefault) {
  for (bool alt : {true, false}) {
    WidgetHarness h;
    h.add<UISlider>({300, 100, 340, 300}, h.parameter(zbtest::kInteger));
    h.parameter(zbtest::kInteger)->setFromHost(1.0);
    MouseState s;
    s.altPressed = alt;
    // The last argument asks for a double click when Alt is not held. Either way the value goes to
    // 0 and a drag still starts.
    h.click(320, 290, s, !alt);
    EXPECT_EQ(asIntegerParameter(h.parameter(zbtest::kInteger))->get(), 0);
    EXPECT_NE(h.context()->dragged, nullptr);
    h.release();
  }
}

TEST(UISlider, ASlowDragStepsAnIntegerThroughTheRemainder) {
  WidgetHarness h;
  auto* slider = h.add<UISlider>({300, 100, 340, 300}, h.parameter(zbtest::kInteger));  // -1 ... 1
  auto* steps = asIntegerParameter(h.parameter(zbtest::kInteger));
  h.click(320, 200);
  int firstStepAt = -1;
  for (int i = 1; i <= 60; ++i) {
    h.moveBy(0, -1);
    if (firstStepAt < 0 && steps->get() == 1) firstStepAt = i;
  }
  // -1 to 1 is two steps, half the normalized range each. Starting at 0.5, 50 pixels at 0.005 adds
  // 0.25, and 0.75 rounds to 1.0, which is the value 1.
  EXPECT_NEAR(firstStepAt, 50, 1) << "0.25 of travel at 0.005 a pixel rounds up to the next step";
  EXPECT_NE(slider->dragRemainder, 0.0f);
  for (int i = 0; i < 200 && steps->get() > -1; ++i) h.moveBy(0, 1);
  EXPECT_EQ(steps->get(), -1);
  h.release();
  EXPECT_EQ(slider->dragRemainder, 0.0f) << "reset at release";
}

TEST(UISlider, BoolParametersAreRefused) {
  // The threadsafe death-test style runs the child from the start. The message must contain
  // isFloat.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WidgetHarness h;
  EXPECT_DEATH(h.add<UISlider>({0, 0, 40, 200}, h.parameter(zbtest::kBool)), "isFloat");
}

}  // namespace
