// The harmony slider (its right click, disabled colours and inversion mark) and the snapping of
// the pitch and bend knobs.
#include "vokrin/editor/smallwidgets.h"

#include <gtest/gtest.h>

#include "widgettest.h"

namespace vokrintest {
namespace {

using namespace zorbel;
using vokrin::PitchKnob;
using vokrin::PTMSlider;
using vokrin::TuningKnob;

constexpr Box kSliderBox{200, 100, 240, 180};  // 40 x 80: the slider's design height

struct PTMSliderTest : testing::Test {
  EditorHarness h;
  PTMSlider* slider = nullptr;
  PTMSliderTest() {
    slider = h.add<PTMSlider>(kSliderBox, h.parameter(kSub2OctMix), h.parameter(kInvSub2Octave), h.parameter(kPTM),
                              h.parameter(kPTMEnabled));
    h.settle();
  }
  void setMode(int mode) { h.parameter(kPTM)->setFromHost(double(mode)); }
  // The handle's centre column, and the mix's normalized value put at 0.5.
  int handleX() const { return (kSliderBox.minX + kSliderBox.maxX) / 2; }
};

TEST_F(PTMSliderTest, ARightClickInBodeShiftTogglesTheInversionAndEnablesTheSection) {
  h.boolParam(kPTMEnabled)->setFromHost(0.0);
  setMode(0);
  h.settle();
  EXPECT_TRUE(h.click(220, 140, {}, false, MouseButton::Right));
  h.release();
  EXPECT_TRUE(h.boolParam(kInvSub2Octave)->get());
  EXPECT_TRUE(h.boolParam(kPTMEnabled)->get());
  // The drag that follows opens and closes an empty gesture on the mix.
  EXPECT_EQ("b46 a46=1 e46 b61 a61=1 e61 b1 e1", h.takeGestures());
  // A double right click, or any right click in "Freq-shift", is not handled and changes nothing.
  h.boolParam(kPTMEnabled)->setFromHost(0.0);
  const struct Case {
    int mode;
    bool doubleClick;
  } cases[] = {{0, true}, {1, false}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " double " << c.doubleClick);
    setMode(c.mode);
    EXPECT_FALSE(h.click(220, 140, {}, c.doubleClick, MouseButton::Right));
    h.release();
    EXPECT_EQ("", h.takeGestures());
    EXPECT_TRUE(h.boolParam(kInvSub2Octave)->get());
    EXPECT_FALSE(h.boolParam(kPTMEnabled)->get());
  }
  // A left click works the slider and turns the section on.
  EXPECT_TRUE(h.click(220, 140));
  h.release();
  EXPECT_TRUE(h.boolParam(kPTMEnabled)->get());
}

TEST_F(PTMSliderTest, DisabledItGreysOrTakesTheScriptsColours) {
  setMode(1);  // no mark
  h.setPlain(kSub2OctMix, 0.0);
  slider->handleDiffuse = RGBA{200, 100, 40, 255};
  h.boolParam(kPTMEnabled)->setFromHost(0.0);
  h.settle();
  // The handle: find its rows at the centre column, where the diffuse is not the background.
  auto handleColour = [&] {
    for (int y = kSliderBox.minY; y < kSliderBox.maxY; ++y) {
      const RGBA d = h.diffuse(handleX(), y);
      if (d.r == d.g && d.g == d.b && d.r != 90 && d.r != 0) return d;
    }
    return RGBA{0, 0, 0, 0};
  };
  EXPECT_EQ((RGBA{85, 85, 85, 255}), handleColour());
  slider->legacy = false;
  slider->handleDiffuseDisabled = RGBA{222, 222, 222, 0};
  slider->setDirtyWhole(UILayer::guessFromFlags);
  h.settle();
  EXPECT_EQ((RGBA{222, 222, 222, 0}), handleColour());
  h.writeMaps("ptmslider-disabled", Box{kSliderBox.minX - 4, kSliderBox.minY - 4, kSliderBox.maxX + 4, kSliderBox.maxY + 4}, 4);
}

TEST_F(PTMSliderTest, BodeShiftDrawsAThreePixelMarkInTheHandle) {
  slider->litTrailDiffuse = RGBA{10, 200, 30, 255};
  slider->litTrailDiffuseAlt = RGBA{200, 10, 30, 255};
  ASSERT_EQ(0.25f, slider->handleHeightRatio);
  auto markRows = [&](RGBA colour) {
    int rows = 0;
    for (int y = kSliderBox.minY; y < kSliderBox.maxY; ++y) rows += h.diffuse(handleX(), y) == colour;
    return rows;
  };
  const struct Case {
    int mode;
    bool inverted, enabled;
    RGBA mark;
    int rows;
  } cases[] = {
      {0, false, true, {10, 200, 30, 255}, 3},
      {0, true, true, {200, 10, 30, 255}, 3},
      {0, true, false, {60, 60, 60, 255}, 3},  // grey of the alternate colour: (241) >> 2
      {1, true, true, {200, 10, 30, 255}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << c.inverted << c.enabled);
    setMode(c.mode);
    h.boolParam(kInvSub2Octave)->setFromHost(c.inverted ? 1.0 : 0.0);
    h.boolParam(kPTMEnabled)->setFromHost(c.enabled ? 1.0 : 0.0);
    h.settle();
    EXPECT_EQ(c.rows, markRows(c.mark));
  }
  setMode(0);
  h.settle();
  h.writeMaps("ptmslider-mark", Box{kSliderBox.minX - 4, kSliderBox.minY - 4, kSliderBox.maxX + 4, kSliderBox.maxY + 4}, 4);
}

TEST(SnappingKnobs, RoundTheirDragsByButton) {
  EditorHarness h;
  PitchKnob* pitch = h.add<PitchKnob>(Box{100, 100, 150, 150}, h.parameter(kPitchShift));
  TuningKnob* bend = h.add<TuningKnob>(Box{200, 100, 250, 150}, h.parameter(kBendC));
  MouseState none, left, right, both;
  left.leftButtonIsDown = true;
  right.rightButtonIsDown = true;
  both.leftButtonIsDown = both.rightButtonIsDown = true;
  const struct Case {
    bool pitchKnob;
    double v;
    MouseState state;
    double expected;
  } cases[] = {
      {true, 0.52, right, 0.5},  {true, 0.52, left, 0.52}, {true, 0.52, none, 0.52}, {true, 0.99, right, 1.0},
      {true, 0.0, right, 0.0},   {true, 0.5208, right, 0.5}, {true, 0.53, right, double(13.0f / 24.0f)},
      {false, 0.5031, left, double(101.0f / 200.0f)}, {false, 0.5031, right, 0.5}, {false, 0.5031, both, 0.5},
      {false, 0.5031, none, 0.5031}, {false, 0.94, right, 1.0}, {false, 0.0624, right, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.pitchKnob ? "pitch " : "bend ") << c.v);
    UIKnob* knob = c.pitchKnob ? static_cast<UIKnob*>(pitch) : static_cast<UIKnob*>(bend);
    EXPECT_NEAR(c.expected, knob->roundParamValue(c.v, c.state), 1e-7);
  }
}

}  // namespace
}  // namespace vokrintest
