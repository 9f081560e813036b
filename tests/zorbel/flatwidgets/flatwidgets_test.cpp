// The image-strip widgets: frame selection, the frame cache (one resampling per frame and size),
// composing by alpha, the switch's one toggle per press, the knob's circle, resets and drags, the
// slider's crosspoints, and what refused bindings, an unset sensivity and short strips do.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/guardedimage.h"
#include "support/teststrips.h"
#include "support/widgetharness.h"
#include "zorbel/flatwidgets/flatknob.h"
#include "zorbel/flatwidgets/flatslider.h"
#include "zorbel/flatwidgets/flatswitch.h"

namespace {

using namespace zorbel;
using zbtest::WidgetHarness;

// Joins the kind letter of every recorded event, in order, so a whole gesture is checked as one
// string such as "bae", and an empty string means nothing reached the host.
std::string eventKinds(WidgetHarness& h) {
  std::string kinds;
  for (const auto& e : h.events()) kinds += e.kind;
  return kinds;
}

// A default MouseState with only Alt held, used for the clicks that are expected to reset to the
// default.
MouseState withAlt() {
  MouseState s;
  s.altPressed = true;
  return s;
}

TEST(Filmstrip, FrameSelection) {
  struct Case {
    double value;
    int frames, frame;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The expectations agree with rounding value × (frames − 1) half up and clamping to the strip.
  // For example, 0.125 of 5 gives 0.5 and frame 1, 0.1249 gives 0.4996 and frame 0, and 1.5 clamps
  // to 4. A zero or negative count, or a NaN value, yields −1.
  const Case cases[] = {
      {0.0, 1, 0},     {0.7, 1, 0},    {1.0, 1, 0},       {0.0, 5, 0},      {0.1249, 5, 0},     {0.125, 5, 1},
      {0.8749, 5, 3},  {0.875, 5, 4},  {1.0, 5, 4},       {1.5, 5, 4},      {-0.5, 5, 0},       {0.5, 2, 1},
      {0.4999, 2, 0},  {0.75, 3, 2},   {0.0, 0, -1},      {0.5, -2, -1},    {nan, 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " of " << c.frames);
    EXPECT_EQ(filmstripFrame(c.value, c.frames), c.frame);
  }
}

TEST(Filmstrip, OneResamplingPerFrameAndSize) {
  WidgetHarness h;
  OwnedImage<RGBA> strip;
  zbtest::makeFilmstrip(strip, 4, 30, 30);
  // A 4-frame strip of 30 × 30 frames in a 40 × 40 box, so even the first frame shown costs a
  // resampling, as the first step's count of 1 shows.
  auto* knob = h.add<UIFilmstripKnob>({100, 100, 140, 140}, h.parameter(zbtest::kFloat), &strip, 4);
  Parameter* p = h.parameter(zbtest::kFloat);
  struct Step {
    double value;
    Box box;
    uint64_t resizes;  // in all so far
  };
  // Values up to 0.5 show frame 0 and 1.0 shows frame 3. The count rises only for a frame not yet
  // resampled at the box's size: frame 0 at 40 × 40 (1), then frame 3 (2), then the 50 × 50 box
  // for frame 0 (3) and for frame 3 (4).
  const Step steps[] = {
      {0.0, {100, 100, 140, 140}, 1}, {0.0, {100, 100, 140, 140}, 1}, {1.0, {100, 100, 140, 140}, 2},
      {0.0, {100, 100, 140, 140}, 2}, {0.0, {120, 100, 160, 140}, 2},  // moved: the cache stays
      {0.0, {120, 100, 170, 150}, 3}, {1.0, {120, 100, 170, 150}, 4}, {1.0, {120, 100, 170, 150}, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.value << " at " << s.box.width());
    p->setFromHost(s.value);
    knob->setPosition(s.box);
    h.frame();
    // Marking the whole widget dirty forces a second draw even when nothing changed, so a repeated
    // step proves that redrawing reuses the cached frame.
    knob->setDirtyWhole(UILayer::guessFromFlags);
    h.frame();
    EXPECT_EQ(knob->resizer.resizesDone, s.resizes);
    const RGBA shown = h.raw(s.box.minX + 10, s.box.minY + 10);
    const RGBA expected = zbtest::filmstripColour(s.value > 0.5 ? 3 : 0);
    EXPECT_NEAR(shown.r, expected.r, 1);
    EXPECT_NEAR(shown.g, expected.g, 1);
  }
}

TEST(Filmstrip, ComposedByAlphaOnFourChannels) {
  WidgetHarness h;
  OwnedImage<RGBA> strip;
  zbtest::makeFilmstrip(strip, 3, 20, 20, 100);
  // The strip's frames carry alpha 100, matched by filmstripColour(1, 100) below; a value of 0.5
  // over 3 frames selects frame 1.
  auto* slider = h.add<UIFilmstripSlider>({100, 100, 120, 120}, h.parameter(zbtest::kFloat), &strip, 3, 20);
  h.parameter(zbtest::kFloat)->setFromHost(0.5);
  zbtest::GuardedImage<RGBA> raw(20, 20);
  const RGBA under{200, 10, 90, 250};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) raw.ref().at(x, y) = under;
  // The two dirty rectangles leave columns 0–4 of rows 10–19 out, which is why (3, 15) must keep
  // the colour beneath.
  const std::vector<Box> rects{{0, 0, 20, 10}, {5, 10, 20, 20}};
  slider->onDrawRaw(raw.ref(), rects);
  const RGBA c = zbtest::filmstripColour(1, 100);
  // Weights the frame by its alpha 100 and what lies below by 155, over 255; alpha blends the same
  // way, so 250 below gives (100·100 + 250·155) / 255 = 191.
  auto mix = [](int top, int below) { return uint8_t((top * 100 + below * 155) / 255); };
  EXPECT_EQ(raw.ref().at(3, 3), (RGBA{mix(c.r, under.r), mix(c.g, under.g), mix(c.b, under.b), mix(100, under.a)}));
  EXPECT_EQ(raw.ref().at(3, 15), under) << "outside the dirty rectangles";
  EXPECT_TRUE(raw.canariesIntact());
}

TEST(UIImageSwitch, OneTogglePerPressAndAltTellsTheHostAgain) {
  WidgetHarness h;
  OwnedImage<RGBA> on, off;
  zbtest::makeFilmstrip(on, 1, 10, 10);
  zbtest::makeFilmstrip(off, 1, 10, 10, 0);
  auto* b = asBoolParameter(h.parameter(zbtest::kBool));
  // A 30 × 20 switch whose on picture is an opaque frame and whose off picture is made with alpha
  // 0.
  auto* sw = h.add<UIImageSwitch>({100, 100, 130, 120}, b, &on, &off);
  EXPECT_TRUE(h.click(110, 110));
  // Dragging 40 pixels out of the switch and back before releasing must still give a single toggle
  // and one gesture.
  h.moveBy(40, 30, 20);
  h.moveBy(-40, -30, 20);
  h.release();
  EXPECT_TRUE(b->get());
  EXPECT_EQ(eventKinds(h), "bae");
  EXPECT_TRUE(sw->canToggle);
  h.clearEvents();
  // Alt sets the default, and tells the host even when the value already is the default.
  for (int i = 0; i < 2; ++i) {
    h.click(110, 110, withAlt());
    h.release();
    EXPECT_FALSE(b->get());
    ASSERT_EQ(eventKinds(h), "bae");
    // The middle event carries the value sent to the host, 0 for false, including the second
    // round, when the value already was 0.
    EXPECT_EQ(h.events()[1].value, 0.0f);
    h.clearEvents();
  }
  h.frame();
  // (150, 150) lies outside the switch's box and serves as the untouched background reference.
  EXPECT_EQ(h.raw(115, 110), h.raw(150, 150)) << "the off picture is transparent";
  b->setFromHost(1.0);
  h.frame();
  EXPECT_NEAR(h.raw(115, 110).r, zbtest::filmstripColour(0).r, 1) << "the on picture";
}

TEST(UIFilmstripKnob, CircleResetsDragAndForgetsCrosspoints) {
  WidgetHarness h;
  OwnedImage<RGBA> strip;
  zbtest::makeFilmstrip(strip, 5, 20, 20);
  Parameter* p = h.parameter(zbtest::kFloat);
  // A 40 × 40 knob that takes clicks only inside its circle; sensivity 1 sets the drag rate the
  // expectations below rely on.
  auto* knob = h.add<UIFilmstripKnob>({100, 100, 140, 140}, p, &strip, 5);
  knob->setSensivity(1.0f);
  EXPECT_FALSE(h.click(101, 101)) << "a corner outside the circle";
  EXPECT_FALSE(h.click(139, 139));
  EXPECT_TRUE(h.events().empty());
  // The value is moved away before each reset, so landing on 0.25 proves the reset; the double
  // click is the fourth click argument.
  p->setFromHost(0.9);
  h.click(120, 120, withAlt());
  h.release();
  EXPECT_DOUBLE_EQ(p->getNormalized(), 0.25) << "Alt-click";
  p->setFromHost(0.9);
  h.click(120, 120, {}, true);
  h.release();
  EXPECT_DOUBLE_EQ(p->getNormalized(), 0.25) << "double click";

  h.clearEvents();
  h.click(120, 120);
  // At sensivity 1, each 4 pixels downwards lower the value by 0.1.
  h.moveBy(0, 4);
  EXPECT_NEAR(p->getNormalized(), 0.25 - 0.1, 1e-6) << "down lowers";
  h.moveBy(0, 20);  // reaches 0 with the pointer at y = 44
  EXPECT_DOUBLE_EQ(p->getNormalized(), 0.0);
  // Once clamped at 0, the knob keeps a crosspoint. Moving back up changes nothing until the
  // pointer is above that point again.
  h.moveBy(0, 6);
  h.moveBy(0, -4);
  EXPECT_DOUBLE_EQ(p->getNormalized(), 0.0) << "still below where it reached 0";
  h.moveBy(0, -4);
  EXPECT_NEAR(p->getNormalized(), 0.1, 1e-6) << "above that point again";
  h.moveBy(0, 30);  // 0 again, the pointer far below
  h.release();
  // Release sets the low crosspoint to infinity, so the next drag is not held back even though it
  // starts far below where 0 was reached.
  EXPECT_TRUE(std::isinf(knob->crossPointLow)) << "forgotten after the drag";
  h.click(120, 120);
  h.moveBy(0, -4);
  EXPECT_NEAR(p->getNormalized(), 0.1, 1e-6) << "a new drag moves at once";
  h.release();
  EXPECT_EQ(h.events().front().kind, 'b');
  EXPECT_EQ(h.events().back().kind, 'e');
}

TEST(UIFilmstripSlider, WaitsBeyondTheLimitPointsInBothOrientations) {
  for (int orientation : {0, 1}) {
    SCOPED_TRACE(orientation);
    WidgetHarness h;
    OwnedImage<RGBA> strip;
    zbtest::makeFilmstrip(strip, 3, 20, 20);
    Parameter* p = h.parameter(zbtest::kFloat);
    // A 100 × 100 slider reading 20-row frames; orientation 0 is the vertical case that the lambda
    // below moves along y.
    auto* slider = h.add<UIFilmstripSlider>({100, 100, 200, 200}, p, &strip, 3, 20, orientation);
    slider->setSensivity(1.0f);
    // "Down" along the slider's axis: down when vertical, left when horizontal.
    auto lower = [&](int pixels) { orientation == 0 ? h.moveBy(0, pixels) : h.moveBy(-pixels, 0); };
    // Each start is driven to its nearer limit: 0.1 down to 0, and 0.9 up to 1, where the negative
    // sign turns every lower() into a raise.
    for (double start : {0.1, 0.9}) {
      SCOPED_TRACE(start);
      const double sign = start < 0.5 ? 1 : -1;  // towards the nearer limit
      const double limit = start < 0.5 ? 0.0 : 1.0;
      p->setFromHost(start);
      // The slider keeps its crosspoints after a release, so they are cleared here; otherwise the
      // points from 0.1 would affect the run from 0.9.
      slider->clearCrosspoints();
      h.moveTo(150, 150);
      h.click(150, 150);
      lower(int(20 * sign));  // reaches the limit 20 pixels on
      EXPECT_DOUBLE_EQ(p->getNormalized(), limit);
      // Going 5 pixels past the limit and 3 back leaves the pointer beyond the recorded point; 5
      // more back must leave the limit by 0.05.
      lower(int(5 * sign));
      lower(int(-3 * sign));
      EXPECT_DOUBLE_EQ(p->getNormalized(), limit) << "beyond the point";
      lower(int(-5 * sign));
      EXPECT_NEAR(p->getNormalized(), limit + 0.05 * sign, 1e-6) << "moves again past the point";
      lower(int(20 * sign));  // the limit again, recorded where the pointer is now
      lower(int(10 * sign));
      h.release();
      // A later drag starting beyond the kept point waits as well.
      h.click(h.pointerX, h.pointerY);
      lower(int(-5 * sign));
      EXPECT_DOUBLE_EQ(p->getNormalized(), limit) << "the slider keeps its points";
      lower(int(-10 * sign));
      EXPECT_NEAR(p->getNormalized(), limit + 0.1 * sign, 1e-6);
      h.release();
    }
  }
}

TEST(Filmstrip, RefusedBindingsAndAnUnsetSensivityLeaveTheParameterAlone) {
  struct Case {
    const char* widget;
    int parameter;
    bool setSensivity;
  };
  // The first three cases pair a widget with a parameter type it refuses, and the last three never
  // call setSensivity. In each case a click and drag must leave the value and the event list
  // untouched, and the frame must still draw.
  const Case cases[] = {
      {"slider", zbtest::kInteger, true}, {"slider", zbtest::kBool, true}, {"knob", zbtest::kBool, true},
      {"slider", zbtest::kFloat, false},  {"knob", zbtest::kFloat, false}, {"knob", zbtest::kInteger, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.widget << " " << c.parameter << " " << c.setSensivity);
    WidgetHarness h;
    OwnedImage<RGBA> strip;
    zbtest::makeFilmstrip(strip, 3, 20, 20);
    Parameter* p = h.parameter(c.parameter);
    if (std::string(c.widget) == "slider") {
      auto* w = h.add<UIFilmstripSlider>({100, 100, 140, 140}, p, &strip, 3, 20);
      if (c.setSensivity) w->setSensivity(1.0f);
    } else {
      auto* w = h.add<UIFilmstripKnob>({100, 100, 140, 140}, p, &strip, 3);
      if (c.setSensivity) w->setSensivity(1.0f);
    }
    const double before = p->getNormalized();
    h.click(120, 120);
    h.moveBy(0, 15, 3);
    h.release();
    EXPECT_EQ(p->getNormalized(), before);
    EXPECT_EQ(eventKinds(h), "");
    h.frame();
  }
}

TEST(Filmstrip, NoFramesAndShortStripsDrawSafely) {
  struct Case {
    int frames;
    int stripFrames;     // frames the strip holds
    int declaredHeight;  // the slider's source frame height
    double value;
  };
  // The cases cover zero and negative frame counts, and more frames than the strip holds at both
  // ends of the range. They also cover an empty strip, declared frame heights of 0 and of 25 over
  // 20-row frames, and 200 frames declared 1 row high over a one-frame strip.
  const Case cases[] = {
      {0, 3, 20, 0.5}, {-2, 3, 20, 0.5}, {5, 3, 20, 1.0}, {5, 3, 20, 0.0}, {4, 0, 20, 0.5}, {3, 3, 0, 0.5},
      {3, 3, 25, 1.0}, {200, 1, 1, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, strip of " << c.stripFrames << ", rows "
                                    << c.declaredHeight << ", value " << c.value);
    WidgetHarness h;
    OwnedImage<RGBA> strip;
    zbtest::makeFilmstrip(strip, c.stripFrames, 20, 20);
    Parameter* p = h.parameter(zbtest::kFloat);
    p->setFromHost(c.value);
    auto* knob = h.add<UIFilmstripKnob>({100, 100, 130, 130}, p, &strip, c.frames);
    auto* slider = h.add<UIFilmstripSlider>({200, 100, 230, 130}, p, &strip, c.frames, c.declaredHeight);
    // Each widget draws straight into its own 30 × 30 guarded buffer, whose intact canaries show
    // no write went past it.
    for (UIElement* w : {static_cast<UIElement*>(knob), static_cast<UIElement*>(slider)}) {
      zbtest::GuardedImage<RGBA> raw(30, 30);
      const std::vector<Box> rects{{0, 0, 30, 30}};
      w->onDrawRaw(raw.ref(), rects);
      EXPECT_TRUE(raw.canariesIntact());
    }
    h.frame();
  }
}

}  // namespace
