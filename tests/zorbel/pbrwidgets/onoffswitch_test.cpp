// The on/off switch: one gesture per click, toggling bools and integers, Alt for the default, the
// fade, and its drawing (lever box, colour and emission, material, hole, depth ramps, borders
// that leave no lever).
#include "zorbel/pbrwidgets/onoffswitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/widgetharness.h"

namespace {

using namespace zorbel;
using zbtest::ElementMaps;
using zbtest::WidgetHarness;

// Joins the kind of every event the harness recorded, in order, so a run of gestures can be
// checked as one string; each press-and-release below adds "bae".
std::string switchEventKinds(WidgetHarness& h) {
  std::string kinds;
  for (const auto& e : h.events()) kinds += e.kind;
  return kinds;
}

// The value flips on the press itself, and the gesture stays open until the release. A second
// press before that release returns false and leaves the value alone. After the release the
// parameter's edit count is back at 0, so the begin and end are balanced.
TEST(UIOnOffSwitch, OneClickOneGestureAndNoSecondClickBeforeTheRelease) {
  WidgetHarness h;
  auto* sw = h.add<UIOnOffSwitch>({100, 100, 140, 120}, h.parameter(zbtest::kBool));
  auto* b = asBoolParameter(h.parameter(zbtest::kBool));
  EXPECT_TRUE(h.click(110, 110));
  EXPECT_TRUE(b->get());
  EXPECT_FALSE(sw->clickArmed);
  EXPECT_EQ(switchEventKinds(h), "ba") << "the gesture stays open until the release";
  EXPECT_FALSE(h.click(111, 110)) << "a second press before the release";
  EXPECT_TRUE(b->get());
  h.release();
  EXPECT_EQ(switchEventKinds(h), "bae");
  EXPECT_EQ(b->editCountForTest(), 0);
  EXPECT_TRUE(h.click(110, 110));
  h.release();
  EXPECT_FALSE(b->get());
  EXPECT_EQ(switchEventKinds(h), "baebae");
}

// Each case starts from a normalized value set by the host, clicks once (with Alt or not) and
// reads the plain value back, so integer and enum parameters are checked as well as bools.
TEST(UIOnOffSwitch, TogglesAndDefaults) {
  struct Case {
    int parameter;
    double before;  // normalized
    bool alt;
    int after;  // plain (a bool as 0 or 1)
  };
  const Case cases[] = {
      {zbtest::kBool, 0.0, false, 1},    {zbtest::kBool, 1.0, false, 0},    {zbtest::kBool, 1.0, true, 0},
      {zbtest::kOther, 0.0, true, 1},  // "Other" defaults to true
      {zbtest::kInteger, 0.5, false, 1}, {zbtest::kInteger, 1.0, false, 0}, {zbtest::kInteger, 0.0, false, 0},
      {zbtest::kInteger, 1.0, true, 0},  {zbtest::kEnum, 1.0, false, 0},    {zbtest::kEnum, 0.0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.parameter << " from " << c.before << (c.alt ? " alt" : ""));
    // A fresh harness per case keeps one case's value and recorded events from carrying into the
    // next.
    WidgetHarness h;
    h.add<UIOnOffSwitch>({100, 100, 140, 120}, h.parameter(c.parameter));
    h.parameter(c.parameter)->setFromHost(c.before);
    MouseState s;
    s.altPressed = c.alt;
    h.click(110, 110, s);
    h.release();
    Parameter* p = h.parameter(c.parameter);
    // Only bools are read through asBoolParameter; integers and enums both go through
    // asIntegerParameter.
    const int plain = p->isBool() ? int(asBoolParameter(p)->get()) : asIntegerParameter(p)->get();
    EXPECT_EQ(plain, c.after);
    // Alt or not, each case must make exactly one full gesture.
    EXPECT_EQ(switchEventKinds(h), "bae");
  }
}

TEST(UIOnOffSwitch, FloatParametersAreRefused) {
  // The "threadsafe" style runs the death statement in a newly re-executed process rather than a
  // plain fork; the failure output must contain "isBool".
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WidgetHarness h;
  EXPECT_DEATH(h.add<UIOnOffSwitch>({0, 0, 40, 20}, h.parameter(zbtest::kFloat)), "isBool");
}

// The listener marks the switch dirty however the parameter changes, and the fade follows it.
TEST(UIOnOffSwitch, FadesWithTheParameterWhoeverChangesIt) {
  WidgetHarness h;
  auto* sw = h.add<UIOnOffSwitch>({100, 100, 140, 120}, h.parameter(zbtest::kBool));
  h.frame();
  h.parameter(zbtest::kBool)->setFromHost(1.0);
  EXPECT_FALSE(h.frame().empty()) << "the listener marks it";
  h.animate(0.05);
  // One 0.05 s step moves the animation from 0 to 1 - exp(-0.5), about 0.393, so the approach is
  // exponential at a rate of 10 per second.
  EXPECT_FLOAT_EQ(sw->draggedAnimation, float(1.0 - std::exp(-0.5)));
  // After a further 5 s the fade is within 0.003 of 1.
  for (int i = 0; i < 100; ++i) h.animate(0.05);
  EXPECT_GT(sw->draggedAnimation, 0.997f);
  h.frame();
  h.animate(0.05);
  EXPECT_TRUE(h.frame().empty()) << "a step of 0.001 or less redraws nothing";
}

// Drawing, on maps of the element's size: diffuse (1, 2, 3, 4), depth 12345, material 0.
struct SwitchDrawRig {
  // The maps match the element's size, so the map coordinates below are element-local even though
  // the switch sits at (200, 200).
  SwitchDrawRig(int w = 40, int hgt = 20) : maps(w, hgt, RGBA{1, 2, 3, 4}, 12345, RGBA{0, 0, 0, 0}) {
    sw = h.add<UIOnOffSwitch>({200, 200, 200 + w, 200 + hgt}, h.parameter(zbtest::kBool));
  }
  uint16_t depth(int x, int y) { return maps.depth.at(x, y).l; }
  WidgetHarness h;
  UIOnOffSwitch* sw;
  ElementMaps maps;
};

// Interpolates between first and last in 16-bit fixed point: m is k/n scaled to 0..65535 and
// rounded, and the weighted sum is then truncated. For example, k=8, n=16, first=30000, last=0
// gives m=32768 and 30000*32767/65535 = 14999.
uint16_t slope(int k, int n, uint16_t first, uint16_t last) {
  const auto m = uint32_t(double(k) / double(n) * 65535.0 + 0.5);
  return uint16_t((uint32_t(last) * m + uint32_t(first) * (65535u - m)) / 65535u);
}

// With a 40 x 20 element the lever box is inset by 4 pixels across and 2 down. Its right and
// bottom edges are exclusive, so (35, 17) is inside and (36, 10) and (20, 18) are not.
TEST(UIOnOffSwitch, LeverBoxColourAndRamps) {
  struct Case {
    const char* name;
    float a;
    int orientation;
    bool hovered;
    RGBA colour;
  };
  const Case cases[] = {
      {"off", 0.0f, 0, false, {230, 80, 43, 0}},
      {"on", 1.0f, 0, false, {230, 80, 43, 200}},
      {"half, hovered", 0.5f, 0, true, {230, 80, 43, 140}},
      {"off, across", 0.0f, 1, false, {230, 80, 43, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchDrawRig rig;
    rig.sw->draggedAnimation = c.a;
    rig.sw->orientation = c.orientation;
    rig.sw->diffuseOff = RGBA{230, 80, 43, 0};
    if (c.hovered) rig.h.moveTo(210, 210);
    rig.maps.draw(*rig.sw);
    EXPECT_EQ(rig.sw->leverBox(40, 20), (Box{4, 2, 36, 18}));
    for (auto [x, y, inside] :
         {std::tuple{4, 2, true}, {35, 17, true}, {3, 10, false}, {36, 10, false}, {20, 1, false}, {20, 18, false}}) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const RGBA d = rig.maps.diffuse.at(x, y);
      // Outside the lever the background diffuse is kept, material stays 0 and depth is 0; inside,
      // the case's colour and a material red of 192 are written.
      const RGBA expected = inside ? c.colour : RGBA{1, 2, 3, 4};
      EXPECT_EQ(d.r, expected.r);
      EXPECT_EQ(d.a, expected.a);
      EXPECT_EQ(rig.maps.material.at(x, y).r, inside ? 192 : 0);
      if (!inside) {
        EXPECT_EQ(rig.depth(x, y), 0) << "the hole";
      }
    }
    // Off, the top (left) end is raised to 30000 and the far end falls towards 0; on, the other way.
    const uint16_t first = uint16_t(30000 * (1 - c.a)), last = uint16_t(30000 * c.a);
    // At a=0.5 first and last are both 15000, so the ramp is flat. The down ramp spans 16 rows
    // starting at row 2, and the across ramp spans 32 columns starting at column 4.
    if (c.orientation == 0) {
      for (int y = 2; y < 18; ++y) ASSERT_EQ(rig.depth(20, y), slope(y - 2, 16, first, last)) << "row " << y;
    } else {
      for (int x = 4; x < 36; ++x) ASSERT_EQ(rig.depth(x, 10), slope(x - 4, 32, first, last)) << "column " << x;
    }
    // Each case writes an image named for its orientation and animation, "across", "on", "half" or
    // "off".
    rig.maps.writePNG(std::string("switch-") + (c.orientation ? "across"
                                                : c.a > 0.7f  ? "on"
                                                : c.a > 0     ? "half"
                                                              : "off"),
                      8);
  }
}

// The animation is never set, so the switch is off and the top of the lever is raised to 30000.
// holeDepth replaces the depth outside the lever, and drawHole=false leaves the background there.
TEST(UIOnOffSwitch, DrawingSwitches) {
  {
    SwitchDrawRig rig;
    rig.sw->holeDepth = 777;
    rig.maps.draw(*rig.sw);
    EXPECT_EQ(rig.depth(0, 0), 777);
    EXPECT_EQ(rig.depth(39, 19), 777);
  }
  {
    SwitchDrawRig rig;
    rig.sw->drawHole = false;
    rig.maps.draw(*rig.sw);
    EXPECT_EQ(rig.depth(0, 0), 12345);
    EXPECT_EQ(rig.depth(20, 2), 30000);
  }
  {
    SwitchDrawRig rig;
    // With depth drawing off, every depth pixel keeps the background 12345.
    rig.sw->drawDepth = false;
    rig.maps.draw(*rig.sw);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(rig.depth(x, y), 12345);
  }
  {
    SwitchDrawRig rig;
    // Diffuse off with emission on keeps the background red but writes diffuseOff's alpha; with
    // both off, the background alpha 4 stays.
    rig.sw->drawDiffuse = false;
    rig.sw->diffuseOff.a = 9;
    rig.sw->drawMaterial = false;
    rig.maps.draw(*rig.sw);
    const RGBA d = rig.maps.diffuse.at(20, 10);
    EXPECT_EQ(d.r, 1) << "only the emission";
    EXPECT_EQ(d.a, 9);
    EXPECT_EQ(rig.maps.material.at(20, 10).r, 0);
  }
  {
    SwitchDrawRig rig;
    rig.sw->drawDiffuse = false;
    rig.sw->drawEmissive = false;
    rig.maps.draw(*rig.sw);
    EXPECT_EQ(rig.maps.diffuse.at(20, 10).a, 4);
  }
}

// Any horizontal border of 0.5 or more leaves no lever: the whole element gets the hole depth and
// no diffuse or material. The canaries confirm nothing was written past the maps.
TEST(UIOnOffSwitch, BordersOfHalfOrMoreLeaveOnlyTheHole) {
  for (float border : {0.5f, 0.6f, 1.5f}) {
    SCOPED_TRACE(border);
    SwitchDrawRig rig;
    rig.sw->borderHorz = border;
    rig.sw->holeDepth = 500;
    rig.maps.draw(*rig.sw);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 40; ++x) {
        ASSERT_EQ(rig.depth(x, y), 500);
        ASSERT_EQ(rig.maps.diffuse.at(x, y).r, 1);
        ASSERT_EQ(rig.maps.material.at(x, y).r, 0);
      }
    }
    EXPECT_TRUE(rig.maps.canariesIntact());
  }
}

// Drawing through three dirty boxes that tile the element must give the same depth and alpha as
// one whole draw. The ramp therefore has to follow the lever box, not each clip.
TEST(UIOnOffSwitch, DirtyRectanglesClipTheRamp) {
  SwitchDrawRig whole, parts;
  whole.maps.draw(*whole.sw);
  parts.maps.draw(*parts.sw, {Box{0, 0, 40, 7}, Box{0, 7, 13, 20}, Box{13, 7, 40, 20}});
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) {
      ASSERT_EQ(parts.depth(x, y), whole.depth(x, y)) << x << "," << y;
      ASSERT_EQ(parts.maps.diffuse.at(x, y).a, whole.maps.diffuse.at(x, y).a);
    }
  }
}

}  // namespace
