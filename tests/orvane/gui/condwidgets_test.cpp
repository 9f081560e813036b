// The conditional widgets: enabled state, disabled colours (legacy and explicit), clicks that
// pass through, sections switched on by use, the switch's two slots and the lamp; and conditions
// flipped by host threads while the window thread draws and forces.
#include "orvane/gui/condwidgets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "support/widgetharness.h"

namespace {

using namespace zorbel;
using orvane::Condition;
using orvane::SubconditionOp;
using orvane::UICondKnob;
using orvane::UICondLED;
using orvane::UICondSlider;
using orvane::UICondSwitch;
using zbtest::ElementMaps;
using zbtest::WidgetHarness;

// Compares all four channels exactly, so a colour that is one step off in any channel, alpha
// included, fails.
bool same(RGBA a, RGBA b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Builds a string of each recorded event's kind followed by its index, with no separators, so a
// whole sequence of gestures can be checked with one string comparison.
std::string eventsOf(WidgetHarness& h) {
  std::string s;
  for (const auto& e : h.events()) {
    s += e.kind;
    s += std::to_string(e.index);
  }
  return s;
}

// Takes every click, counting them.
class ClickCatcher : public UIElement {
  ZB_UI_TYPE("zbtest.condwidgets", ClickCatcher)
  explicit ClickCatcher(UIContext* context) : UIElement(context, 0) {}
  // Returns handled for every button and state, so `clicks` shows whether a click reached the
  // element lying beneath a widget.
  Click onMouseClick(int, int, MouseButton, bool, MouseState) override {
    ++clicks;
    return Click::handled;
  }
  int clicks = 0;
};

// In all three cases alpha passes through unchanged, and white with alpha 0 still becomes grey
// 191, so the grey does not depend on alpha.
TEST(CondWidgets, LegacyColours) {
  EXPECT_TRUE(same(orvane::legacyGrey(RGBA{230, 80, 43, 192}), RGBA{88, 88, 88, 192}));
  EXPECT_TRUE(same(orvane::legacyDarker(RGBA{233, 235, 236, 7}), RGBA{209, 211, 212, 7}));
  EXPECT_TRUE(same(orvane::legacyGrey(RGBA{255, 255, 255, 0}), RGBA{191, 191, 191, 0}));
}

TEST(UICondKnob, FollowsItsConditionAndDrawsDisabledColours) {
  WidgetHarness h;
  // An 81 x 81 rectangle, the same size as the maps below, so local pixel (40, 40) is the middle
  // of the disc.
  auto* knob = h.add<UICondKnob>({100, 100, 181, 181}, h.parameter(zbtest::kFloat));  // centre (40, 40)
  EXPECT_FALSE(knob->isEnabled()) << "no condition yet";
  knob->addCondition(h.parameter(zbtest::kOther), 1);  // "Other" is on
  EXPECT_TRUE(knob->isEnabled());
  // Pins the LED size so that the probe at (40, 16) falls inside LED 0 in every map.
  knob->LEDRadiusMin = knob->LEDRadiusMax = 0.3f;
  // At value 0.5, the trail probe at 0.2 lies on the lit part and the probe at 0.8 lies on the
  // unlit part.
  h.parameter(zbtest::kFloat)->setFromHost(0.5);

  ElementMaps enabled(81, 81), legacy(81, 81), explicitColours(81, 81);
  enabled.draw(*knob);
  h.parameter(zbtest::kOther)->setFromHost(0.0);
  EXPECT_FALSE(knob->isEnabled());
  legacy.draw(*knob);
  // Switches from the legacy derivation to the explicit *Disabled fields for the third drawing.
  knob->legacy = false;
  knob->knobDiffuseDisabled = RGBA{1, 2, 3, 0};
  knob->litTrailDiffuseDisabled = RGBA{4, 5, 6, 77};
  knob->unlitTrailDiffuseDisabled = RGBA{7, 8, 9, 66};
  explicitColours.draw(*knob);
  // Drawing disabled leaves the enabled style fields untouched, so the enabled colours come back
  // when the condition holds again.
  EXPECT_TRUE(same(knob->knobDiffuse, RGBA{233, 235, 236, 0})) << "the style fields come back";
  EXPECT_TRUE(same(knob->litTrailDiffuse, RGBA{230, 80, 43, 192}));

  // The body centre, then trail pixels at radius 37: lit at value 0.2, unlit at 0.8.
  auto trail = [](ElementMaps& maps, double u) {
    // Maps u = 0 to -135 degrees and u = 1 to +135 degrees. For example, u = 0.2 gives a = -1.414,
    // so x = 40 - 36.5 and y = 40 - 5.8, which rounds to pixel (3, 34).
    const double a = -2.35619449 * (1 - u) + 2.35619449 * u;  // 0 = up, clockwise
    return maps.diffuse.at(int(std::lround(40 + 37 * std::sin(a))), int(std::lround(40 - 37 * std::cos(a))));
  };
  EXPECT_TRUE(same(enabled.diffuse.at(40, 40), RGBA{233, 235, 236, 0}));
  // The legacy body is legacyDarker of the enabled body colour, the same pair as in LegacyColours,
  // with alpha 0 carried through.
  EXPECT_TRUE(same(legacy.diffuse.at(40, 40), RGBA{209, 211, 212, 0}));
  EXPECT_TRUE(same(explicitColours.diffuse.at(40, 40), RGBA{1, 2, 3, 0}));
  EXPECT_TRUE(same(trail(enabled, 0.2), RGBA{230, 80, 43, 192}));
  // The legacy lit trail is legacyGrey of the enabled lit colour, matching the first LegacyColours
  // case.
  EXPECT_TRUE(same(trail(legacy, 0.2), RGBA{88, 88, 88, 192}));
  EXPECT_TRUE(same(trail(explicitColours, 0.2), RGBA{4, 5, 6, 77}));
  EXPECT_TRUE(same(trail(legacy, 0.8), RGBA{52, 52, 52, 8}));
  EXPECT_TRUE(same(trail(explicitColours, 0.8), RGBA{7, 8, 9, 66}));
  // LED 0 points up, 0.8 R = 24.3 pixels from the centre: (40, 16) is nearly its centre.
  EXPECT_TRUE(same(enabled.diffuse.at(40, 16), RGBA{255, 140, 220, 40}));
  EXPECT_TRUE(same(legacy.diffuse.at(40, 16), RGBA{255, 140, 220, 40})) << "the LEDs keep their colours";
  enabled.writePNG("condknob-enabled", 4);
  legacy.writePNG("condknob-legacy", 4);
}

TEST(UICondKnob, BlockedClicksFallThroughAndUnblockedOnesDrag) {
  // The same script runs with and without blocking, so the two outcomes can be compared directly.
  for (bool block : {true, false}) {
    SCOPED_TRACE(block ? "blocked" : "not blocked");
    WidgetHarness h;
    auto* below = h.add<ClickCatcher>({100, 100, 160, 160});
    auto* knob = h.add<UICondKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat));
    knob->addCondition(h.parameter(zbtest::kOther), 1);
    if (block) knob->blockClicksUnlessEnabled();
    EXPECT_TRUE(h.click(130, 130));
    h.release();
    EXPECT_EQ(below->clicks, 0) << "enabled, the knob takes it";
    h.parameter(zbtest::kOther)->setFromHost(0.0);
    h.clearEvents();
    EXPECT_TRUE(h.click(130, 130));
    // While disabled, a blocking knob passes the click to the catcher beneath; a non-blocking knob
    // keeps the click and becomes the dragged element.
    EXPECT_EQ(below->clicks, block ? 1 : 0);
    EXPECT_EQ(h.context()->dragged, block ? nullptr : knob);
    // Float starts at 0.25. A 60-pixel upward drag raises it to 0.5, but only when the knob holds
    // the drag.
    h.moveBy(0, -60, 6);
    h.release();
    EXPECT_NEAR(h.parameter(zbtest::kFloat)->getNormalized(), block ? 0.25 : 0.5, 1e-6);
    // Without enableSectionOnUse, a drag changes the value but forces no condition.
    EXPECT_FALSE(knob->isEnabled()) << "dragging does not switch the section on";
  }
}

TEST(UICondKnob, EnableSectionOnUseForcesTheConditionsOnADrag) {
  WidgetHarness h;
  auto* knob = h.add<UICondKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat));
  knob->addCondition(h.parameter(zbtest::kOther), 1);
  knob->logic->add(Condition{3, h.parameter(zbtest::kInteger), 0});  // and Steps != 0
  knob->enableSectionOnUse = true;
  h.parameter(zbtest::kOther)->setFromHost(0.0);
  // (101, 101) lies inside the rectangle but outside the disc, so the knob refuses the click
  // before anything is forced.
  EXPECT_FALSE(h.click(101, 101)) << "off the disc: no click, nothing forced";
  h.release();
  EXPECT_FALSE(knob->isEnabled());
  EXPECT_TRUE(h.click(130, 130));
  EXPECT_TRUE(knob->isEnabled());
  // Each of the two conditions is forced in a complete three-event gesture. Only then does the
  // knob's own gesture open, and it stays open until the release below.
  EXPECT_EQ(eventsOf(h), "b5a5e5b1a1e1b2") << "each condition in a gesture of its own, then the drag";
  h.release();
}

TEST(UICondSlider, AClickSwitchesTheSectionOnEvenWithoutAChange) {
  WidgetHarness h;
  // The second parameter becomes the section condition at construction, so the slider is enabled
  // without any call to addCondition.
  auto* slider = h.add<UICondSlider>({300, 100, 340, 300}, h.parameter(zbtest::kFloat), h.parameter(zbtest::kOther));
  EXPECT_TRUE(slider->isEnabled());
  h.parameter(zbtest::kOther)->setFromHost(0.0);
  EXPECT_FALSE(slider->isEnabled());
  h.frame();
  // Sampled inside the handle while the slider is disabled, to compare against the redraw after
  // the click.
  const RGBA handleDisabled = h.diffuse(320, 230);  // value 0.25: the handle's rows 213 to 263
  EXPECT_TRUE(h.click(320, 110));
  h.release();
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_DOUBLE_EQ(h.parameter(zbtest::kFloat)->getNormalized(), 0.25) << "the click moved nothing";
  // The section parameter is forced first. The slider's own gesture then opens and closes with no
  // apply in between, because the click changed no value.
  EXPECT_EQ(eventsOf(h), "b5a5e5b2e2");
  h.frame();
  EXPECT_FALSE(same(h.diffuse(320, 230), handleDisabled)) << "redrawn enabled";
  // An enabled slider's click forces nothing.
  h.clearEvents();
  h.click(320, 110);
  h.release();
  // Once the slider is enabled, a click produces only its own empty gesture.
  EXPECT_EQ(eventsOf(h), "b2e2");
}

TEST(UICondSlider, DisabledColours) {
  WidgetHarness h;
  auto* slider = h.add<UICondSlider>({300, 100, 340, 300}, h.parameter(zbtest::kFloat), h.parameter(zbtest::kOther));
  h.parameter(zbtest::kFloat)->setFromHost(0.5);
  h.parameter(zbtest::kOther)->setFromHost(0.0);
  h.frame();
  // Handle (306, 175)-(334, 225), lit trail below it, unlit above.
  EXPECT_TRUE(same(h.diffuse(310, 200), orvane::legacyGrey(RGBA{248, 245, 233, 16})));
  EXPECT_TRUE(same(h.diffuse(318, 250), orvane::legacyGrey(RGBA{240, 165, 102, 130})));
  EXPECT_TRUE(same(h.diffuse(318, 150), orvane::legacyGrey(RGBA{130, 90, 45, 5})));
  slider->legacy = false;
  slider->handleDiffuseDisabled = RGBA{9, 9, 9, 9};
  // Marks the whole slider for redraw so the next frame picks up the changed colour field.
  slider->setDirtyWhole(UILayer::guessFromFlags);
  h.frame();
  EXPECT_TRUE(same(h.diffuse(310, 200), RGBA{9, 9, 9, 9}));
  EXPECT_TRUE(same(slider->handleDiffuse, RGBA{248, 245, 233, 16}));
  // Here the host flip alone redraws the slider, with no explicit dirty marking.
  h.parameter(zbtest::kOther)->setFromHost(1.0);
  h.frame();
  EXPECT_TRUE(same(h.diffuse(310, 200), RGBA{248, 245, 233, 16})) << "the flip redrew it";
}

TEST(UICondSwitch, TwoSlotsOfEquality) {
  WidgetHarness h;
  auto* sw = h.add<UICondSwitch>({100, 100, 140, 120}, h.parameter(zbtest::kBool));
  EXPECT_FALSE(sw->isEnabled()) << "no condition: never evaluated";
  // Slot one requires Integer to equal 1. It fails until the host sets Integer to that value.
  sw->addCondition(h.parameter(zbtest::kInteger), 1);
  EXPECT_FALSE(sw->isEnabled());
  h.parameter(zbtest::kInteger)->setFromHost(1.0);
  EXPECT_TRUE(sw->isEnabled()) << "one condition: the free slot holds";
  // Both slots must hold at once, so adding a failing second condition disables the switch.
  sw->addCondition(h.parameter(zbtest::kOther), 0);
  EXPECT_FALSE(sw->isEnabled());
  h.parameter(zbtest::kOther)->setFromHost(0.0);
  EXPECT_TRUE(sw->isEnabled());
  h.parameter(zbtest::kInteger)->setFromHost(0.0);
  EXPECT_FALSE(sw->isEnabled());
  // Its own parameter only redraws it.
  h.frame();
  // A change to the switch's own parameter produces a non-empty frame but leaves the enabled state
  // as it was.
  h.parameter(zbtest::kBool)->setFromHost(1.0);
  EXPECT_FALSE(h.frame().empty());
  EXPECT_FALSE(sw->isEnabled());
}

TEST(UICondSwitch, AThirdConditionIsRefused) {
  // The threadsafe style re-executes the test binary for each death test, which gtest recommends
  // when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WidgetHarness h;
  auto* sw = h.add<UICondSwitch>({100, 100, 140, 120}, h.parameter(zbtest::kBool));
  sw->addCondition(h.parameter(zbtest::kInteger), 0);
  sw->addCondition(h.parameter(zbtest::kOther), 1);
  EXPECT_TRUE(sw->isEnabled());
#if ZB_ASSERTS_ENABLED
  // With asserts on, a third condition aborts with a message containing "free". Without asserts it
  // is ignored and registers no listener.
  EXPECT_DEATH(sw->addCondition(h.parameter(zbtest::kEnum), 2), "free");
#else
  sw->addCondition(h.parameter(zbtest::kEnum), 2);
  EXPECT_TRUE(sw->isEnabled()) << "ignored";
  EXPECT_EQ(h.parameter(zbtest::kEnum)->listenerCount(), 0);
#endif
  // Outside the assert switch, so a non-bool condition parameter dies in every build.
  EXPECT_DEATH(sw->addCondition(h.parameter(zbtest::kFloat), 1), "isBool");
}

TEST(UICondSwitch, ClicksBlockingAndEnablingTheSection) {
  WidgetHarness h;
  auto* below = h.add<ClickCatcher>({100, 100, 140, 120});
  auto* sw = h.add<UICondSwitch>({100, 100, 140, 120}, h.parameter(zbtest::kBool));
  sw->addCondition(h.parameter(zbtest::kInteger), 1);
  sw->addCondition(h.parameter(zbtest::kOther), 1);
  // Both conditions fail, so while blocking, the switch neither toggles nor takes the click.
  sw->blockClicksUnlessEnabled();
  EXPECT_FALSE(sw->isEnabled());
  EXPECT_TRUE(h.click(110, 110));
  h.release();
  EXPECT_EQ(below->clicks, 1) << "disabled and blocking: the click falls through";
  EXPECT_FALSE(asBoolParameter(h.parameter(zbtest::kBool))->get());

  sw->blockClicks = false;
  sw->enableSectionOnUse = true;
  h.clearEvents();
  EXPECT_TRUE(h.click(110, 110));
  h.release();
  EXPECT_TRUE(asBoolParameter(h.parameter(zbtest::kBool))->get());
  EXPECT_EQ(asIntegerParameter(h.parameter(zbtest::kInteger))->get(), 1);
  EXPECT_TRUE(sw->isEnabled());
  // The Integer gesture opens and closes inside the switch's own gesture, which ends last. Other
  // already holds, so it gets no event.
  EXPECT_EQ(eventsOf(h), "b0a0b1a1e1e0") << "Other already held: untouched";
}

TEST(UICondSwitch, DisabledColours) {
  WidgetHarness h;
  auto* sw = h.add<UICondSwitch>({100, 100, 140, 120}, h.parameter(zbtest::kBool));
  sw->addCondition(h.parameter(zbtest::kOther), 0);
  // kOther starts at 1 while the condition wants 0, so the switch is disabled and off and draws
  // this colour.
  sw->diffuseDisabledOff = RGBA{10, 20, 30, 0};
  h.frame();
  EXPECT_TRUE(same(h.diffuse(120, 110), RGBA{10, 20, 30, 0}));
  h.parameter(zbtest::kOther)->setFromHost(0.0);
  h.frame();
  // When enabled and off, it draws its normal off colour.
  EXPECT_TRUE(same(h.diffuse(120, 110), RGBA{230, 80, 43, 0}));
}

TEST(UICondLED, ShowsItsLogic) {
  WidgetHarness h;
  auto* led = h.add<UICondLED>({100, 100, 110, 110});
  auto* below = h.add<ClickCatcher>({100, 100, 110, 110});
  // Raises the lamp above the catcher added after it, so the click test below checks pass-through
  // rather than order.
  led->setZOrder(1);
  h.frame();
  EXPECT_TRUE(same(h.diffuse(105, 105), RGBA{255, 140, 220, 40})) << "no condition: off";
  // The lamp writes no depth, so the background depth shows through.
  EXPECT_EQ(h.depth(105, 105), zbtest::HarnessEditor::backgroundDepth);
  led->logic->combine(SubconditionOp::Or);
  led->logic->add(Condition{5, h.parameter(zbtest::kFloat), 50.0});
  led->logic->add(Condition{3, h.parameter(zbtest::kInteger), 0});
  h.frame();
  EXPECT_TRUE(same(h.diffuse(105, 105), RGBA{255, 140, 220, 40}));
  // After this host change the Or-combined logic holds, and the lamp's alpha rises from 40 to 215.
  h.parameter(zbtest::kInteger)->setFromHost(0.0);
  h.frame();
  EXPECT_TRUE(same(h.diffuse(105, 105), RGBA{255, 140, 220, 215}));
  // The click goes to the catcher even though the lamp lies on top.
  EXPECT_TRUE(h.click(105, 105));
  h.release();
  EXPECT_EQ(below->clicks, 1) << "the lamp takes no click";
}

// Host threads flip the section parameters while the window thread draws frames and, now and
// then, switches the section on by use: every widget ends in the colours of its final state.
TEST(CondWidgets, ConcurrencyHostFlipsWhileTheWindowThreadDrawsAndForces) {
  WidgetHarness h;
  auto* knob = h.add<UICondKnob>({100, 100, 141, 141}, h.parameter(zbtest::kFloat));
  knob->addCondition(h.parameter(zbtest::kOther), 1);
  // With no LEDs and no trail, the probe at the knob's centre (120, 120) sees only the body
  // colour.
  knob->numLEDs = 0;
  knob->hasTrail = false;
  auto* slider = h.add<UICondSlider>({300, 100, 340, 300}, h.parameter(zbtest::kGain), h.parameter(zbtest::kOther));
  auto* sw = h.add<UICondSwitch>({400, 100, 440, 120}, h.parameter(zbtest::kBool));
  sw->addCondition(h.parameter(zbtest::kOther), 1);
  sw->addCondition(h.parameter(zbtest::kInteger), 0);
  auto* led = h.add<UICondLED>({500, 100, 510, 110});
  led->logic->add(Condition{2, h.parameter(zbtest::kOther), 1});
  sw->diffuseDisabledOff = RGBA{1, 1, 1, 0};

  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  // Toggles Other between 0 and 1 as fast as the thread can, racing the frames.
  hosts.emplace_back([&] {
    for (int i = 0; !stop.load(); ++i) h.parameter(zbtest::kOther)->setFromHost(double(i & 1));
  });
  hosts.emplace_back([&] {
    // Writes 0.5 one time in three and 1.0 otherwise, so the switch's Integer slot flips as well.
    for (int i = 0; !stop.load(); ++i) h.parameter(zbtest::kInteger)->setFromHost(i % 3 == 0 ? 0.5 : 1.0);
  });
  for (int frame = 0; frame < 150; ++frame) {
    // Every tenth frame, the window thread forces the knob's section on while the host threads
    // keep overwriting it.
    if (frame % 10 == 0) knob->logic->forceEnable();
    h.animate(1.0 / 60);
    h.frame();
  }
  stop = true;
  // Both host threads have stopped, so the final values below are set only by this thread.
  for (std::thread& t : hosts) t.join();

  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    h.parameter(zbtest::kOther)->setFromHost(on ? 1.0 : 0.0);
    // Holds Integer at the value the test expects to satisfy the switch's second slot, so the
    // switch's state follows Other alone.
    h.parameter(zbtest::kInteger)->setFromHost(0.5);
    h.frame();
    EXPECT_EQ(knob->isEnabled(), on);
    EXPECT_EQ(slider->isEnabled(), on);
    EXPECT_EQ(sw->isEnabled(), on);
    EXPECT_EQ(led->logic->isTrue(), on);
    // 233 is the enabled body red; 209 is its legacyDarker value.
    EXPECT_EQ(h.diffuse(120, 120).r, on ? 233 : 209);
    // The handle travels 150 pixels (a height of 200 minus the 50-pixel handle). Gain 0.5 gives
    // top 75, so the probe sits at y = 185.
    const int handleTop = int(150.0 * (1.0 - h.parameter(zbtest::kGain)->getNormalized()) + 0.5);
    EXPECT_EQ(h.diffuse(310, 100 + handleTop + 10).r, on ? 248 : orvane::legacyGrey(RGBA{248, 245, 233, 16}).r);
    // 230 is the enabled off colour; 1 is the diffuseDisabledOff set above.
    EXPECT_EQ(h.diffuse(420, 110).r, on ? 230 : 1);
    // The lamp's alpha is 215 when its logic holds and 40 when it does not.
    EXPECT_EQ(h.diffuse(505, 105).a, on ? 215 : 40);
  }
}

}  // namespace
