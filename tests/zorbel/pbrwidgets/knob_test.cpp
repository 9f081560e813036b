// The lit knob: hit test, gestures, drag arithmetic with its fine factor, default hold and
// crosspoints, hover and cursors, the drag animation, and its drawing (depth profiles, body,
// LEDs, trail) checked against the formulas pixel by pixel.
#include "zorbel/pbrwidgets/knob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "support/widgetharness.h"

namespace {

using namespace zorbel;
using zbtest::ElementMaps;
using zbtest::WidgetHarness;

constexpr float pi = std::numbers::pi_v<float>;

MouseState withAlt() {
  MouseState s;
  s.altPressed = true;
  return s;
}

// Concatenates the kind letters of the recorded events in order. In these tests 'b' opens a
// gesture, 'e' closes it, and each value change adds 'a'.
std::string eventKinds(WidgetHarness& h) {
  std::string kinds;
  for (const auto& e : h.events()) kinds += e.kind;
  return kinds;
}

double normalized(WidgetHarness& h, int index) { return h.parameter(index)->getNormalized(); }

TEST(UIKnob, OnlyTheInscribedDiscTakesClicks) {
  WidgetHarness h;
  auto* knob = h.add<UIKnob>({100, 100, 220, 160}, h.parameter(zbtest::kFloat));  // 120 x 60: square at x 30
  // The disc is centred at 160, 130 with radius 30; 132, 102 is 28 off on each axis, about 39.6
  // away.
  EXPECT_FALSE(h.click(132, 102)) << "the square's corner is off the disc";
  EXPECT_EQ(h.context()->dragged, nullptr);
  h.release();
  EXPECT_FALSE(h.click(105, 130)) << "beside the square";
  h.release();
  EXPECT_TRUE(h.events().empty());
  // 160, 101 is 29 above the centre, so it lies inside the disc.
  EXPECT_TRUE(h.click(160, 101)) << "top of the disc, off the body radius";
  EXPECT_EQ(h.context()->dragged, knob);
  h.release();
  // The click opened a gesture and the release closed it, with no value change between.
  EXPECT_EQ(eventKinds(h), "be");
}

TEST(UIKnob, AltClickAndDoubleClickSetTheDefaultAndStillDrag) {
  for (bool alt : {true, false}) {
    SCOPED_TRACE(alt ? "alt" : "double");
    WidgetHarness h;
    auto* knob = h.add<UIKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat));
    // 0.8 sits away from the default, so the jump back to 0.25 shows.
    h.parameter(zbtest::kFloat)->setFromHost(0.8);
    EXPECT_TRUE(h.click(130, 130, alt ? withAlt() : MouseState{}, !alt));
    EXPECT_DOUBLE_EQ(normalized(h, zbtest::kFloat), 0.25);
    EXPECT_EQ(h.context()->dragged, knob);
    EXPECT_EQ(eventKinds(h), "baeb") << "the default in a gesture of its own, then the drag's";
    h.release();
  }
  // An integer knob resets to the integer default.
  WidgetHarness h;
  h.add<UIKnob>({100, 100, 160, 160}, h.parameter(zbtest::kInteger));
  h.parameter(zbtest::kInteger)->setFromHost(1.0);
  h.click(130, 130, withAlt());
  h.release();
  // The alt-click sets the integer parameter back to its default of 0.
  EXPECT_EQ(asIntegerParameter(h.parameter(zbtest::kInteger))->get(), 0);
}

// One element height of drag, 60 pixels, moves the normalized value by 0.25; ctrl or shift scale
// that by 0.1f. Up 60 in 12 steps, then down 120 in 5, ends a net 60 below the start.
TEST(UIKnob, DragOfOneHeightMovesASensivity) {
  struct Case {
    const char* name;
    MouseState state;
    double change;
  };
  MouseState ctrl, shift;
  ctrl.ctrlPressed = true;
  shift.shiftPressed = true;
  const Case cases[] = {
      {"plain", {}, 0.25}, {"ctrl", ctrl, 0.25 * double(0.1f)}, {"shift", shift, 0.25 * double(0.1f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetHarness h;
    h.add<UIKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat));
    h.click(130, 130);
    h.moveBy(0, -60, 12, c.state);  // up: higher
    EXPECT_NEAR(normalized(h, zbtest::kFloat), 0.25 + c.change, 1e-6);
    h.moveBy(0, 120, 5, c.state);  // down: lower
    EXPECT_NEAR(normalized(h, zbtest::kFloat), 0.25 - c.change, 1e-6);
    h.release();
    // Seventeen moves, 12 + 5, each add one automation between begin and end.
    const std::string kinds = eventKinds(h);
    EXPECT_EQ(kinds.front(), 'b');
    EXPECT_EQ(kinds.back(), 'e');
    EXPECT_EQ(kinds.size(), 2u + 17u) << "one automation per move";
    for (const auto& e : h.events()) EXPECT_EQ(e.index, zbtest::kFloat);
  }
}

// Alt during a drag snaps to the default 0.25 and holds it, even on a move of zero pixels.
TEST(UIKnob, AltDragHoldsTheDefault) {
  WidgetHarness h;
  h.add<UIKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat));
  h.parameter(zbtest::kFloat)->setFromHost(0.6);
  h.click(130, 130);
  h.moveBy(0, -10, 2);
  EXPECT_GT(normalized(h, zbtest::kFloat), 0.6);
  h.moveBy(0, -20, 4, withAlt());
  EXPECT_DOUBLE_EQ(normalized(h, zbtest::kFloat), 0.25);
  h.moveBy(0, 0, 1, withAlt());
  EXPECT_DOUBLE_EQ(normalized(h, zbtest::kFloat), 0.25);
  h.release();
}

// From 0.1 the drag reaches 0 after 0.1 / 0.25 x 60 = 24 pixels. Moving back up changes nothing
// while the pointer is still below that point; one pixel above it, the value follows at once, at
// 0.25 / 60.
TEST(UIKnob, PastALimitTheValueHoldsUntilThePointerReturns) {
  WidgetHarness h;
  h.add<UIKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat));
  h.parameter(zbtest::kFloat)->setFromHost(0.1);
  h.click(130, 120);
  int zeroAt = -1;
  for (int y = 121; y <= 190; ++y) {
    h.moveTo(130, y);
    if (zeroAt < 0 && normalized(h, zbtest::kFloat) == 0.0) zeroAt = y;
  }
  ASSERT_GT(zeroAt, 0);
  EXPECT_NEAR(zeroAt - 120, 24, 1) << "0.1 at 0.25 per 60 pixels";
  for (int y = 189; y >= zeroAt; --y) {
    h.moveTo(130, y);
    ASSERT_EQ(normalized(h, zbtest::kFloat), 0.0) << "held at y " << y;
  }
  h.moveTo(130, zeroAt - 1);
  EXPECT_NEAR(normalized(h, zbtest::kFloat), 0.25 / 60, 1e-4) << "follows at once";

  // Above 1 the same, upwards.
  h.release();
  h.parameter(zbtest::kFloat)->setFromHost(0.95);
  h.click(130, 140);
  // From 0.95, the remaining 0.05 at 240 pixels per unit takes 12 pixels, so starting at 140 the
  // value reaches 1 at row 128 and the pointer ends at 100. Then 27 down leaves it at 127, still
  // above row 128, and 2 more put it at 129, below, so the value falls.
  h.moveBy(0, -40, 40);  // reaches 1 after 12 pixels
  EXPECT_EQ(normalized(h, zbtest::kFloat), 1.0);
  h.moveBy(0, 27, 27);
  EXPECT_EQ(normalized(h, zbtest::kFloat), 1.0) << "still above where 1 was reached";
  h.moveBy(0, 2, 2);
  EXPECT_LT(normalized(h, zbtest::kFloat), 1.0);

  // Down to 0 again, release: the next drag, starting below that point, is not held.
  h.moveBy(0, 250, 250);
  ASSERT_EQ(normalized(h, zbtest::kFloat), 0.0);
  // The point where 0 was reached does not survive the release, so a new drag from 158 rises on
  // the first pixel up.
  h.release();
  h.click(130, 158);
  h.moveTo(130, 157);
  EXPECT_GT(normalized(h, zbtest::kFloat), 0.0);
  h.release();
}

TEST(UIKnob, IntegerParametersTakeTheRoundedValue) {
  WidgetHarness h;
  h.add<UIKnob>({100, 100, 160, 160}, h.parameter(zbtest::kInteger));
  h.click(130, 130);
  h.moveBy(0, -30, 30);  // +0.125: still 0
  EXPECT_EQ(asIntegerParameter(h.parameter(zbtest::kInteger))->get(), 0);
  h.moveBy(0, -40, 40);  // 0.79: rounds to 1
  EXPECT_EQ(asIntegerParameter(h.parameter(zbtest::kInteger))->get(), 1);
  h.release();
}

TEST(UIKnob, WheelAndKeysChangeNothingAndCursorsFollowTheState) {
  WidgetHarness h;
  h.add<UIKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat));
  h.moveTo(130, 130);
  EXPECT_EQ(h.cursor(), MouseCursor::OverControl);
  EXPECT_FALSE(h.wheel(130, 130, 1));
  EXPECT_FALSE(h.keyDown(Key::Up));
  EXPECT_DOUBLE_EQ(normalized(h, zbtest::kFloat), 0.25);
  h.click(130, 130);
  EXPECT_EQ(h.cursor(), MouseCursor::DraggingKnob);
  EXPECT_FALSE(h.wheel(130, 130, 1)) << "not even while dragged";
  h.release();
  EXPECT_EQ(h.cursor(), MouseCursor::OverControl);
  EXPECT_TRUE(h.events().size() == 2u);
}

TEST(UIKnob, HoverOpensAndClosesAndLightsTheBody) {
  WidgetHarness h;
  auto* knob = h.add<UIKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat));
  // No LEDs, so the centre pixel's diffuse alpha shows only the body's hover lighting: 0 at rest,
  // 30 while the pointer is over the disc.
  knob->numLEDs = 0;
  h.frame();
  EXPECT_EQ(h.diffuse(130, 130).a, 0);
  h.moveTo(130, 130);
  EXPECT_TRUE(knob->mouseOverBody);
  h.frame();
  EXPECT_EQ(h.diffuse(130, 130).a, 30);
  h.moveTo(101, 101);  // in the box, off the disc
  EXPECT_FALSE(knob->mouseOverBody);
  h.frame();
  EXPECT_EQ(h.diffuse(130, 130).a, 0);
  h.moveTo(130, 130);
  // Leaving the element clears the hover state as well.
  h.moveTo(300, 300);
  EXPECT_FALSE(knob->mouseOverBody);
}

TEST(UIKnob, BoolParametersAreRefused) {
  // The threadsafe style re-runs the test binary for the death statement instead of forking the
  // current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WidgetHarness h;
  // A bool parameter must end the process with a message containing isFloat.
  EXPECT_DEATH(h.add<UIKnob>({0, 0, 40, 40}, h.parameter(zbtest::kBool)), "isFloat");
}

TEST(UIKnob, AnimationApproachesItsTargetAndSkipsTinySteps) {
  WidgetHarness h;
  auto* knob = h.add<UIKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat));
  h.frame();
  // Idle, the animation stays at 0 and there is nothing to redraw.
  h.animate(0.5);
  EXPECT_EQ(knob->draggedAnimation, 0.0f);
  EXPECT_TRUE(h.frame().empty());
  h.click(130, 130);
  h.frame();
  // While dragged, the value approaches 1 at rate 40 per second. After 1/60 s it is 1 -
  // exp(-40/60), about 0.487, and a frame redraws.
  h.animate(1.0 / 60);
  EXPECT_FLOAT_EQ(knob->draggedAnimation, float(1.0 - std::exp(-40.0 / 60)));
  EXPECT_FALSE(h.frame().empty());
  const float a = knob->draggedAnimation;
  h.animate(1e-5);  // a step of about 1.5e-4
  // A step too small to apply is skipped, leaving both the value and the maps unchanged.
  EXPECT_EQ(knob->draggedAnimation, a);
  EXPECT_TRUE(h.frame().empty()) << "no redraw";
  h.release();
  h.frame();
  // After release the value decays toward 0. Each 1/60 s step would remove about 0.487 of what
  // remains, so decay stops once the value drops below 0.001 / 0.487, about 0.00205, which gives
  // the bound below.
  for (int i = 0; i < 60; ++i) h.animate(1.0 / 60);
  EXPECT_LT(knob->draggedAnimation, 0.0021f) << "steps of 0.001 or less are skipped";
}

// Drawing. A knob of 41 x 41: centre (20, 20), R = 15.375.
struct DrawRig {
  // Maps start black and transparent with depth 10000. Trail and LEDs are off, so only the body
  // draws until a test turns them on.
  explicit DrawRig(int size = 41) : maps(size, size, RGBA{0, 0, 0, 0}, 10000, RGBA{0, 0, 0, 0}) {
    knob = h.add<UIKnob>({100, 100, 100 + size, 100 + size}, h.parameter(zbtest::kFloat));
    knob->hasTrail = false;
    knob->numLEDs = 0;
  }
  void draw() { maps.draw(*knob); }
  uint16_t depth(int x, int y) { return maps.depth.at(x, y).l; }

  WidgetHarness h;
  UIKnob* knob;
  ElementMaps maps;
};

// The soft disc's value at squared distance d2 over a background of 10000.
uint16_t softDiscDepth(double d2, double inner, double outer, uint16_t value, double falloff = 1.0) {
  double w = 1.0;
  // The weight is 1 inside inner and falls to 0 at outer as 1 - t^falloff, where t runs from 0 to
  // 1 over the squared radii. For style 2 at d = 9, t = 81 / 236.39, so the weight is about 0.657;
  // it is then rounded to 16 bits and blended over 10000.
  if (d2 >= inner * inner) w = 1.0 - std::pow((d2 - inner * inner) / (outer * outer - inner * inner), falloff);
  const auto a = uint32_t(w * 65535.0 + 0.5);
  return uint16_t((uint32_t(value) * a + 10000u * (65535u - a)) / 65535u);
}

TEST(UIKnob, BodyDepthFollowsTheDragAnimation) {
  const struct {
    float a;
    uint16_t depth;
  } cases[] = {{0.0f, 65535}, {1.0f, 45000}, {0.5f, 55268}};
  for (auto c : cases) {
    SCOPED_TRACE(c.a);
    DrawRig rig;
    rig.knob->style = 1;
    rig.knob->draggedAnimation = c.a;
    rig.draw();
    // (23, 18) is 3 and 2 off the centre, so d² = 13, well within 10.375².
    EXPECT_EQ(rig.depth(20, 20), c.depth);
    EXPECT_EQ(rig.depth(23, 18), c.depth) << "inside R - 5";
  }
}

TEST(UIKnob, DepthProfilesAtTheCentreAndTheEdge) {
  // The dimple radius is 3R / 5 = 9.225.
  const double R = 15.375, dimple = 3 * R / 5;
  // Mirrors the knob's 16-bit weighting: the weight is rounded to steps of 1/65535, then a
  // weighted mean is taken, truncated.
  auto blend = [](uint16_t old, uint16_t value, double w) {
    const auto v = uint32_t(w * 65535.0 + 0.5);
    return uint16_t((uint32_t(value) * v + uint32_t(old) * (65535u - v)) / 65535u);
  };
  struct Case {
    int style;
    uint16_t centre;
    uint16_t at12;  // pixel (32, 20), d = 12
    uint16_t at9;   // pixel (29, 20), d = 9
  };
  // Style 0 dims the centre to 38400 inside the dimple, ramping from 65535 at the dimple edge; at
  // d = 9 the weight 1 - 81/85.1 is only about 0.048. Beyond the dimple it falls off as a soft
  // disc to R. Style 1 is flat to R - 5, style 2 is a cone from the centre, style 3 starts at 2
  // with falloff 1.2, and styles 4 and 7 leave depth at 10000.
  const uint16_t d12style0 = softDiscDepth(144, dimple, R, 65535);
  const Case cases[] = {
      {0, 38400, d12style0, blend(65535, 38400, 1.0 - 81.0 / (dimple * dimple))},
      {1, 65535, softDiscDepth(144, R - 5, R, 65535), 65535},
      {2, 65535, softDiscDepth(144, 0, R, 65535), softDiscDepth(81, 0, R, 65535)},
      {3, 65535, softDiscDepth(144, 2, R, 65535, 1.2), softDiscDepth(81, 2, R, 65535, 1.2)},
      {4, 10000, 10000, 10000},
      {7, 10000, 10000, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    DrawRig rig;
    rig.knob->style = c.style;
    rig.draw();
    EXPECT_EQ(rig.depth(20, 20), c.centre);
    // Edge values may be off by one from rounding.
    EXPECT_NEAR(rig.depth(32, 20), c.at12, 1);
    EXPECT_NEAR(rig.depth(29, 20), c.at9, 1);
    EXPECT_EQ(rig.depth(36, 20), 10000) << "d = 16 is beyond R";
    EXPECT_EQ(rig.depth(0, 0), 10000);
    rig.maps.writePNG("knob-style" + std::to_string(c.style), 8);
  }
}

TEST(UIKnob, BodyColourAndMaterialCoverage) {
  DrawRig rig;
  rig.knob->emissive = 7;
  rig.draw();
  // Body colour {233, 235, 236}, with the emissive value as alpha.
  const RGBA body{233, 235, 236, 7};
  const RGBA centre = rig.maps.diffuse.at(20, 20);
  EXPECT_EQ(centre.r, body.r);
  EXPECT_EQ(centre.b, body.b);
  EXPECT_EQ(centre.a, body.a);
  // The diffuse edge ramps between R - 1 and R, the material's between R - 5 and R.
  const double R = 15.375;
  // Coverage falls linearly in squared distance from 255 at inner to 0 at R, rounded; the channel
  // is then colour x coverage / 255, truncated.
  const auto cover = [&](double d2, double inner) {
    return int((1.0 - (d2 - inner * inner) / (R * R - inner * inner)) * 255.0 + 0.5);
  };
  EXPECT_EQ(rig.maps.diffuse.at(35, 20).r, 233 * cover(225, R - 1) / 255);  // d = 15
  EXPECT_EQ(rig.maps.material.at(32, 20).g, 255 * cover(144, R - 5) / 255);
  EXPECT_EQ(rig.maps.material.at(30, 20).g, 255) << "d = 10 is inside R - 5";
  EXPECT_EQ(rig.maps.material.at(36, 20).g, 0);
}

TEST(UIKnob, SmallKnobsPaintNoInnerDisc) {
  // 7 x 7: centre (3, 3), R = 2.625. The inner radii R - 1 ... R - 5 fall below 0 and are
  // clamped: the pixel at distance 1 is on the ramp, not fully covered.
  DrawRig rig(7);
  rig.knob->style = 1;
  rig.draw();
  const double R = 2.625;
  // At distance 1, with inner clamped to 0, 1 - 1 / 2.625² is about 0.855, which gives 218 of 255.
  const auto ramp = int((1.0 - 1.0 / (R * R)) * 255.0 + 0.5);
  EXPECT_EQ(rig.maps.material.at(4, 3).g, 255 * ramp / 255);
  EXPECT_NEAR(rig.depth(4, 3), softDiscDepth(1, 0, R, 65535), 1);
  // The centre keeps the full body colour.
  EXPECT_EQ(rig.maps.diffuse.at(3, 3).r, 233);
  EXPECT_TRUE(rig.maps.canariesIntact());
  // Knobs of 1 to 4 pixels, with LEDs and trail, write nothing outside their maps.
  for (int size = 1; size <= 4; ++size) {
    DrawRig rig(size);
    rig.knob->numLEDs = 7;
    rig.knob->hasTrail = true;
    rig.knob->style = 1;
    rig.draw();
    EXPECT_TRUE(rig.maps.canariesIntact()) << size;
  }
}

TEST(UIKnob, LEDsTurnWithTheValue) {
  for (double v : {0.0, 0.5, 0.8}) {
    SCOPED_TRACE(v);
    DrawRig rig(61);      // centre 30, R = 22.875
    // Style 4 draws no body depth, so any depth above 10000 comes from LEDs.
    rig.knob->style = 4;  // the depth map keeps 10000 but for the LEDs
    rig.knob->numLEDs = 0;
    rig.h.parameter(zbtest::kFloat)->setFromHost(v);
    rig.draw();
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 61; ++x) ASSERT_EQ(rig.depth(x, y), 10000) << "no LED at all";

    DrawRig lit(61);
    lit.knob->style = 4;
    lit.knob->numLEDs = 1;
    lit.h.parameter(zbtest::kFloat)->setFromHost(v);
    lit.draw();
    // LED 0 on the value angle, at 0.8 R from the centre.
    const float angle = (-3 * pi / 4 + 3 * pi / 2) * float(1 - v) + (3 * pi / 4 + 3 * pi / 2) * float(v);
    const float ex = 30 + std::cos(angle) * 22.875f * 0.8f, ey = 30 + std::sin(angle) * 22.875f * 0.8f;
    int bx = 0, by = 0;
    for (int y = 0; y < 61; ++y) {
      for (int x = 0; x < 61; ++x) {
        // The brightest depth pixel stands for the LED. It must lie within a pixel of the expected
        // spot and exceed 60000.
        if (lit.depth(x, y) > lit.depth(bx, by)) bx = x, by = y;
      }
    }
    EXPECT_NEAR(bx, ex, 1.0);
    EXPECT_NEAR(by, ey, 1.0);
    EXPECT_GT(lit.depth(bx, by), 60000);
    lit.maps.writePNG("knob-led-" + std::to_string(int(v * 10)), 6);
  }
}

TEST(UIKnob, TrailLightsFromTheBaseToTheValue) {
  struct Case {
    const char* name;
    double value;
    float baseAngle;
    bool alternate;
    bool dragged;
  };
  const Case cases[] = {
      {"from the minimum", 0.5, -3 * pi / 4, false, false},
      {"dragged", 0.5, -3 * pi / 4, false, true},
      {"below a centred base", 0.2, 0.0f, false, false},
      {"below a centred base, alternate", 0.2, 0.0f, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawRig rig(81);  // centre 40, trail radii 34.4 to 39.3
    rig.knob->hasTrail = true;
    rig.knob->hasAlternateTrail = c.alternate;
    rig.knob->trailBaseAngle = c.baseAngle;
    rig.h.parameter(zbtest::kFloat)->setFromHost(c.value);
    // 140, 140 is the rig's centre, so the click starts a drag and the trail draws in its dragged
    // form; the release follows the draw.
    if (c.dragged) rig.h.click(140, 140);
    rig.draw();
    if (c.dragged) rig.h.release();
    // The trail pixel at radius 37 for a value (0: lower left, clockwise to lower right).
    auto at = [&](double u) {
      const double a = (-3 * pi / 4) * (1 - u) + (3 * pi / 4) * u;  // 0 = up, clockwise
      return rig.maps.diffuse.at(int(std::lround(40 + 37 * std::sin(a))), int(std::lround(40 - 37 * std::cos(a))));
    };
    RGBA lit = c.alternate ? RGBA{43, 80, 230, 192} : RGBA{230, 80, 43, 192};
    if (c.dragged) lit.a = 255;
    const RGBA unlit{150, 40, 20, 8};
    // A centred base at angle 0 stands for value 0.5. The trail lights strictly between base and
    // value, so 0.2 against a centred base lights 0.3, 0.4 and 0.45 only.
    const double base = c.baseAngle == 0.0f ? 0.5 : 0.0;
    const double lo = std::min(base, c.value), hi = std::max(base, c.value);
    for (double u : {0.05, 0.15, 0.3, 0.4, 0.45, 0.6, 0.7, 0.95}) {
      SCOPED_TRACE(u);
      const RGBA p = at(u);
      const RGBA expected = u > lo && u < hi ? lit : unlit;
      EXPECT_EQ(p.r, expected.r);
      EXPECT_EQ(p.b, expected.b);
      EXPECT_EQ(p.a, expected.a);
    }
    EXPECT_EQ(rig.maps.diffuse.at(40, 79).a, 0) << "the gap at the bottom";
    rig.maps.writePNG(std::string("knob-trail-") + (c.dragged ? "dragged" : c.alternate ? "alt" : "rest"), 4);
  }
}

TEST(UIKnob, DrawsOnlyItsDirtyRectangles) {
  DrawRig rig;
  rig.knob->numLEDs = 7;
  rig.knob->hasTrail = true;
  // Drawing only the left half must leave x = 25 at the background depth and draw x = 15.
  rig.maps.draw(*rig.knob, {Box{0, 0, 20, 41}});
  EXPECT_EQ(rig.depth(25, 20), 10000);
  EXPECT_NE(rig.depth(15, 20), 10000);
  // Drawn in two halves, the knob is the same as drawn whole (but for rounding: the halves see
  // the centre at other coordinates).
  DrawRig whole;
  whole.knob->numLEDs = 7;
  whole.knob->hasTrail = true;
  whole.draw();
  // The right half then completes the knob, which must match the whole draw within one.
  rig.maps.draw(*rig.knob, {Box{20, 0, 41, 41}});
  for (int y = 0; y < 41; ++y) {
    for (int x = 0; x < 41; ++x) {
      ASSERT_NEAR(rig.depth(x, y), whole.depth(x, y), 1) << x << "," << y;
      ASSERT_NEAR(rig.maps.diffuse.at(x, y).r, whole.maps.diffuse.at(x, y).r, 1) << x << "," << y;
      ASSERT_NEAR(rig.maps.material.at(x, y).g, whole.maps.material.at(x, y).g, 1) << x << "," << y;
    }
  }
}

TEST(UIKnob, LitInTheEditor) {
  WidgetHarness h;
  // Four styles side by side in the harness; 100, 100 is the first knob's centre.
  Box boxes[4] = {{60, 60, 140, 140}, {160, 60, 240, 140}, {260, 60, 340, 140}, {360, 60, 440, 140}};
  for (int style = 0; style < 4; ++style) {
    auto* knob = h.add<UIKnob>(boxes[style], h.parameter(zbtest::kFloat));
    knob->style = style;
  }
  h.parameter(zbtest::kFloat)->setFromHost(0.6);
  h.frame();
  EXPECT_NE(h.depth(100, 100), zbtest::HarnessEditor::backgroundDepth);
  h.writeMaps("knobs", Box{50, 50, 450, 150}, 2);
}

}  // namespace
