// Value labels: the text, the colours driven by other widgets' gestures and hovers, the slider
// behaviour (default on Alt or double click, cross points that never outlive a drag); clickable
// values.
#include "orvane/gui/valuelabel.h"

#include <gtest/gtest.h>

#include "support/widgetharness.h"
#include "widgetfixture.h"

namespace orvane {
namespace {

using namespace zorbel;
using test::kChoice;
using test::kGain;
using test::kMode;
using test::kRatio;

// Adds label construction and a way to read back a label's drawn state to the shared widget
// fixture.
struct LabelFixture : test::WidgetFixture {
  // The label's PBR draw on fresh maps; returns the alpha of the inked pixels (the colour's
  // alpha is the emission), 0 when nothing was drawn.
  int drawnAlpha(UIValueLabel& label) {
    const Box box = label.position();
    // The maps start with alpha 1 everywhere. The first pixel found with another alpha holds the
    // label's colour alpha, so the colours used in these tests must not have alpha 1.
    zbtest::ElementMaps maps(box.width(), box.height(), RGBA{1, 1, 1, 1});
    maps.draw(label);
    EXPECT_TRUE(maps.canariesIntact());
    for (int y = 0; y < box.height(); ++y)
      for (int x = 0; x < box.width(); ++x)
        if (maps.diffuse.at(x, y).a != 1) return maps.diffuse.at(x, y).a;
    return 0;
  }
  // Makes an 80×20 label at (10, 10). Its three state colours differ only in alpha (10 at rest, 20
  // hovered, 30 edited), so drawnAlpha reveals which state was drawn. `owned` keeps each label
  // alive until the fixture ends.
  UIValueLabel* label(int index) {
    auto* l = createObject<UIValueLabel>(&context, &font(), param(index));
    l->startListening();  // built outside a tree: whole once constructed
    l->setPosition(Box{10, 10, 90, 30});
    l->color = RGBA{200, 200, 200, 10};
    l->colorHovered = RGBA{200, 200, 200, 20};
    l->colorEdited = RGBA{200, 200, 200, 30};
    owned.emplace_back(l);
    return l;
  }
  std::vector<Owned<UIValueLabel>> owned;
};

TEST_F(LabelFixture, FormatsValueAndUnit) {
  struct Case {
    int index;
    bool showUnit, spaceSep;
    const char* expected;
  } cases[] = {
      {kGain, true, true, "0.00 dB"}, {kGain, true, false, "0.00dB"}, {kGain, false, true, "0.00"},
      {kRatio, true, true, "2.00"},  // an empty unit: the value alone
      {kChoice, true, true, "0 st"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    UIValueLabel* l = label(c.index);
    l->showUnit = c.showUnit;
    l->spaceSep = c.spaceSep;
    EXPECT_EQ(c.expected, l->currentText());
  }
}

TEST_F(LabelFixture, ChangesOnlyMarkTheLabelAndTheDrawingFormats) {
  UIValueLabel* l = label(kGain);
  drawnAlpha(*l);
  clearDirty();
  // The value is normalized: 1.0 on Gain's -12..12 range is 12 dB. Only the label's own box should
  // be reported dirty, and only in the PBR list.
  param(kGain)->setFromHost(1.0);
  EXPECT_TRUE(l->textStale.load());
  EXPECT_STREQ("0.00 dB", l->textBuffer);  // not formatted by the listener
  EXPECT_EQ(std::vector<Box>{(Box{10, 10, 90, 30})}, takeDirty(context.dirtyListPBR));
  drawnAlpha(*l);
  EXPECT_STREQ("12.00 dB", l->textBuffer);
}

TEST_F(LabelFixture, ColoursFollowOtherWidgetsGesturesAndHovers) {
  UIValueLabel* l = label(kGain);
  EXPECT_EQ(10, drawnAlpha(*l));
  param(kGain)->beginParamHover();  // another widget hovered
  EXPECT_EQ(20, drawnAlpha(*l));
  // While both a hover and an edit are open, the edited colour (alpha 30) is drawn. Ending the
  // edit falls back to the hover's 20.
  param(kGain)->beginParamEdit();  // and dragged: edited wins
  EXPECT_EQ(30, drawnAlpha(*l));
  param(kGain)->endParamEdit();
  EXPECT_EQ(20, drawnAlpha(*l));
  param(kGain)->endParamHover();
  EXPECT_EQ(10, drawnAlpha(*l));
}

TEST_F(LabelFixture, WithoutSliderBehaviourClicksPassThrough) {
  UIValueLabel* l = label(kGain);
  EXPECT_EQ(Click::unhandled, l->onMouseClick(5, 5, MouseButton::Left, false, MouseState{}));
  l->sliderBehaviour = true;
  UIValueLabel* integer = label(kMode);
  integer->sliderBehaviour = true;  // float parameters only
  // kMode is an integer parameter, so even with slider behaviour on it passes the click through.
  // No gesture may be sent.
  EXPECT_EQ(Click::unhandled, integer->onMouseClick(5, 5, MouseButton::Left, false, MouseState{}));
  EXPECT_EQ("", takeGestures());
}

TEST_F(LabelFixture, AltOrDoubleClickSetsTheDefault) {
  UIValueLabel* l = label(kGain);
  l->sliderBehaviour = true;
  for (bool doubleClick : {false, true}) {
    SCOPED_TRACE(doubleClick);
    // Moves the value away from the 0 dB default and throws away the gestures this causes, so only
    // the click's begin, automate and end remain to check.
    floatParam(kGain)->setFromHost(0.9);
    takeGestures();
    MouseState state;
    state.altPressed = !doubleClick;
    EXPECT_EQ(Click::startDrag, l->onMouseClick(5, 5, MouseButton::Left, doubleClick, state));
    EXPECT_EQ(0.0, floatParam(kGain)->get());
    l->onStopDrag();
    EXPECT_EQ("b0 a0 e0", takeGestures());
  }
}

TEST_F(LabelFixture, DragsMoveByHeightAndSensitivityAndADragAfterALimitMovesAtOnce) {
  UIValueLabel* l = label(kGain);  // 20 pixels high
  l->sliderBehaviour = true;
  l->sensitivity = 0.5f;
  floatParam(kGain)->setFromHost(0.5);
  MouseState none, fine;
  fine.ctrlPressed = true;
  l->onMouseClick(5, 10, MouseButton::Left, false, none);
  // Up 4 of 20 pixels at sensitivity 0.5 adds 4/20 × 0.5 = 0.1, giving 0.6. The Ctrl move below
  // adds the same 0.1 scaled by 0.1f, giving about 0.61.
  l->onMouseDrag(5, 6, 0, -4, none);  // up 4 of 20 pixels, at half sensitivity
  EXPECT_NEAR(0.6, param(kGain)->getNormalized(), 1e-12);
  l->onMouseDrag(5, 2, 0, -4, fine);
  EXPECT_NEAR(0.6 + 0.1 * double(0.1f), param(kGain)->getNormalized(), 1e-9);
  // Down past 0: the value holds at 0 below the y where it got there...
  l->onMouseDrag(5, 62, 0, 60, none);
  EXPECT_EQ(0.0, param(kGain)->getNormalized());
  EXPECT_EQ(62.0f, l->slider.crossPointLow);
  l->onMouseDrag(5, 70, 0, 8, none);
  // y = 66 is still below the cross point of 62, so coming back up does not yet move the value.
  l->onMouseDrag(5, 66, 0, -4, none);
  EXPECT_EQ(0.0, param(kGain)->getNormalized());
  l->onStopDrag();
  // ...but the next drag, starting lower still, moves at once.
  l->onMouseClick(5, 80, MouseButton::Left, false, none);
  // A fresh drag starts with no cross point, so moving up 4 pixels gives 0.1 at once. onStopDrag
  // resets the point to infinity.
  l->onMouseDrag(5, 76, 0, -4, none);
  EXPECT_NEAR(0.1, param(kGain)->getNormalized(), 1e-12);
  l->onStopDrag();
  EXPECT_EQ(INFINITY, l->slider.crossPointLow);
}

TEST_F(LabelFixture, HoveringTheSliderLabelOpensAndClosesAHover) {
  UIValueLabel* l = label(kGain);
  l->sliderBehaviour = true;
  l->onMouseEnter();
  EXPECT_TRUE(l->isHovered.load());
  clearDirty();
  l->onMouseExit();
  EXPECT_FALSE(l->isHovered.load());
  EXPECT_FALSE(takeDirty(context.dirtyListPBR).empty());
}

TEST_F(LabelFixture, ClickableValueSetsItsValueClampedToTheRange) {
  struct Case {
    float value;
    double expected;
  } cases[] = {{7.0f, 7.0}, {-12.0f, -12.0}, {30.0f, 12.0}, {-100.0f, -12.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Gain's range is -12..12. 30 is clamped to 12 and -100 to -12. Each click sends exactly one
    // begin, automate and end for parameter 0.
    UIClickableValue dot(&context, param(kGain), c.value);
    EXPECT_EQ(Click::startDrag, dot.onMouseClick(1, 1, MouseButton::Left, false, MouseState{}));
    EXPECT_EQ(c.expected, floatParam(kGain)->get());
    EXPECT_EQ("b0 a0 e0", takeGestures());
  }
}

TEST_F(LabelFixture, ClickableValueDrawsOnlyWhileHoveredWhenAsked) {
  UIClickableValue dot(&context, param(kGain), 0.0f);
  dot.setPosition(Box{0, 0, 9, 9});
  dot.visibleOnlyWhenMouseOver = true;
  zbtest::ElementMaps maps(9, 9);
  // Clears the map before each draw, so a pixel left from an earlier call cannot pass for a fresh
  // one.
  auto centre = [&] {
    maps.diffuse.fill(RGBA{0, 0, 0, 0});
    maps.draw(dot);
    EXPECT_TRUE(maps.canariesIntact());
    return maps.diffuse.at(4, 4);
  };
  EXPECT_EQ((RGBA{0, 0, 0, 0}), centre());
  context.mouseOver = &dot;
  EXPECT_EQ(dot.diffuseOver, centre());
  EXPECT_EQ((RGBA{0, 0, 0, 0}), maps.diffuse.at(0, 0));  // outside the 3-pixel radius
  context.mouseOver = nullptr;
  EXPECT_EQ((RGBA{0, 0, 0, 0}), centre());
  dot.visibleOnlyWhenMouseOver = false;
  EXPECT_EQ(dot.diffuseOff, centre());
  dot.style = 1;
  // Style 1 gives the same centre colour, and the corner is still left untouched.
  EXPECT_EQ(dot.diffuseOff, centre());
  EXPECT_EQ((RGBA{0, 0, 0, 0}), maps.diffuse.at(0, 0));
}

}  // namespace
}  // namespace orvane
