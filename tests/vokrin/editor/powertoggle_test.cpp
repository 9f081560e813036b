// The power toggle: its gestures, Alt, float parameters, hover and its drawing.
#include "vokrin/editor/powertoggle.h"

#include <gtest/gtest.h>

#include "widgettest.h"

namespace vokrintest {
namespace {

using namespace zorbel;
using vokrin::UIPowerToggle;

// The box is 50 x 50 pixels. Every click at (120, 120) lands inside it.
constexpr Box kBox{100, 100, 150, 150};

struct PowerToggleTest : testing::Test {
  EditorHarness h;
  // Each toggle is bound to the parameter at index, and the harness is settled before the toggle
  // is returned.
  UIPowerToggle* add(int index) {
    UIPowerToggle* toggle = h.add<UIPowerToggle>(kBox, h.parameter(index));
    h.settle();
    return toggle;
  }
};

// A gesture reads "b60 a60=0 e60": begin, value, end for parameter 60. kFXEnabled starts on, so
// the first click writes 0.
TEST_F(PowerToggleTest, AClickIsOneGestureThatFlipsTheParameter) {
  add(kFXEnabled);
  EXPECT_TRUE(h.click(120, 120));
  h.release();
  EXPECT_EQ("b60 a60=0 e60", h.takeGestures());
  EXPECT_FALSE(h.boolParam(kFXEnabled)->get());
  h.click(120, 120);
  h.release();
  EXPECT_EQ("b60 a60=1 e60", h.takeGestures());
  EXPECT_TRUE(h.boolParam(kFXEnabled)->get());
  // Any button does the same.
  h.click(120, 120, {}, false, MouseButton::Right);
  h.release();
  EXPECT_EQ("b60 a60=0 e60", h.takeGestures());
}

// The second click, flagged as a double click, counts as one more toggle. kCorrection starts on,
// goes off, then ends on.
TEST_F(PowerToggleTest, ADoubleClickTogglesTwice) {
  add(kCorrection);
  h.click(120, 120);
  h.release();
  h.click(120, 120, {}, true);
  h.release();
  EXPECT_EQ("b62 a62=0 e62 b62 a62=1 e62", h.takeGestures());
  EXPECT_TRUE(h.boolParam(kCorrection)->get());
}

// kFormant's default is 0 and the other three default to 1. The same gesture is expected from
// either starting state, so Alt writes the default even when the value already holds it.
TEST_F(PowerToggleTest, AltClickSetsTheDefaultWhateverTheState) {
  struct Case {
    int index;
    const char* gesture;
  } cases[] = {{kFormant, "b63 a63=0 e63"}, {kFXEnabled, "b60 a60=1 e60"}, {kPTMEnabled, "b61 a61=1 e61"},
               {kCorrection, "b62 a62=1 e62"}};
  MouseState alt;
  alt.altPressed = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    UIPowerToggle* toggle = add(c.index);
    for (bool start : {false, true}) {
      // setFromHost records no gesture. The only gesture taken afterwards is the click's.
      h.boolParam(c.index)->setFromHost(start ? 1.0 : 0.0);
      h.click(120, 120, alt);
      h.release();
      EXPECT_EQ(c.gesture, h.takeGestures());
    }
    // Every case uses the same kBox. The previous toggle is hidden so the next click reaches the
    // new one.
    toggle->setVisible(false);
  }
}

// A gesture's value is normalised: a17=1 stands for 100 %. Any value above the minimum counts as
// on. A click from on goes to the minimum, 0, and a click from off goes to the maximum, 100.
TEST_F(PowerToggleTest, AFloatParameterIsOnAboveItsMinimumAndTogglesBetweenItsEnds) {
  UIPowerToggle* toggle = add(kCorrAmount);  // 0 ... 100 %, default 100
  FloatParameter* amount = h.floatParam(kCorrAmount);
  h.setPlain(kCorrAmount, 0.001);
  EXPECT_TRUE(toggle->getParamValueAsBool());
  h.click(120, 120);
  h.release();
  EXPECT_EQ(0.0, amount->get());
  EXPECT_FALSE(toggle->getParamValueAsBool());
  EXPECT_EQ("b17 a17=0 e17", h.takeGestures());
  h.click(120, 120);
  h.release();
  EXPECT_EQ(100.0, amount->get());
  EXPECT_EQ("b17 a17=1 e17", h.takeGestures());
  // From 40, an Alt click goes to the default of 100, not to either end reached by toggling.
  h.setPlain(kCorrAmount, 40.0);
  MouseState alt;
  alt.altPressed = true;
  h.click(120, 120, alt);
  h.release();
  EXPECT_EQ(100.0, amount->get());
}

TEST_F(PowerToggleTest, HoverRepaintsAndOpensAndClosesOneParameterHover) {
  UIPowerToggle* toggle = add(kFXEnabled);
  toggle->colorOn = RGBA{10, 20, 30, 255};
  toggle->colorOnHovered = RGBA{250, 240, 230, 255};
  // Marking the whole toggle dirty makes settle redraw it in the new colours before the first
  // pixel is read.
  toggle->setDirtyWhole(UILayer::guessFromFlags);
  h.settle();
  CountingListener hover(h.parameter(kFXEnabled));
  const int barX = 100 + 25, barY = 100 + 10;  // inside the bar: design (1882, 750)
  EXPECT_TRUE(sameColor(h.raw(barX, barY), RGBA{10, 20, 30, 255}));
  h.moveTo(barX, barY);
  // A non-empty frame shows that entering the toggle caused a repaint.
  EXPECT_FALSE(h.frame().empty());
  EXPECT_TRUE(sameColor(h.raw(barX, barY), RGBA{250, 240, 230, 255}));
  EXPECT_EQ(1, hover.hoverBegins.load());
  h.moveTo(300, 300);
  EXPECT_FALSE(h.frame().empty());
  EXPECT_TRUE(sameColor(h.raw(barX, barY), RGBA{10, 20, 30, 255}));
  EXPECT_EQ(1, hover.hoverEnds.load());
  // Hovering opens and closes one hover on the parameter without writing its value.
  EXPECT_EQ(0, hover.changes.load());
}

TEST_F(PowerToggleTest, DrawsTheSymbolWithAnEmptyCounterInTheColourOfTheState) {
  UIPowerToggle* toggle = add(kFormant);
  toggle->colorOn = RGBA{255, 0, 0, 255};
  toggle->colorOff = RGBA{0, 0, 255, 255};
  toggle->setDirtyWhole(UILayer::guessFromFlags);
  h.settle();
  const RGBA background = h.raw(105, 105);  // the frame's corner: outside the symbol
  // Probes in design units of the 3750 frame, mapped onto the 50-pixel box.
  auto at = [&](float x, float y) { return h.raw(100 + int(x * 50 / 3750), 100 + int(y * 50 / 3750)); };
  const struct Probe {
    float x, y;
    bool ink;
  } probes[] = {
      {1882, 900, true},    // the bar
      {1882, 3300, true},   // the ring's bottom
      {600, 2040, true},    // the ring's left
      {3160, 2040, true},   // the ring's right
      {1882, 2600, false},  // the counter, below the bar's end
      {1300, 2100, false},  // the counter, left
      {1000, 300, false},   // above the ring, left of the bar
      {1882 - 400, 900, false},   // in the gap, left of the bar
  };
  for (bool on : {false, true}) {
    h.boolParam(kFormant)->setFromHost(on ? 1.0 : 0.0);
    EXPECT_FALSE(h.frame().empty());
    h.writeMaps(on ? "powertoggle-on" : "powertoggle-off", kBox, 8);
    for (const Probe& p : probes) {
      SCOPED_TRACE(testing::Message() << on << " " << p.x << "," << p.y);
      if (p.ink) {
        const RGBA got = at(p.x, p.y);
        EXPECT_TRUE(sameColor(got, on ? RGBA{255, 0, 0, 255} : RGBA{0, 0, 255, 255})) << int(got.r) << " " << int(got.g) << " " << int(got.b);
      } else {
        // Probes off the ink must match the frame's corner, so the counter and the gaps are left
        // unpainted in both states.
        EXPECT_TRUE(sameColor(at(p.x, p.y), background));
      }
    }
  }
}

}  // namespace
}  // namespace vokrintest
