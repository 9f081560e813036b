// Push radio and tab bar: selection by clicks (toggle of two, Alt default, clicks outside),
// refused arrays and conditions, re-clamping, the depth and emission it prints, the section it
// switches on, and the pages of the tab bar.
#include "orvane/gui/pushradio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "support/widgetharness.h"
#include "widgetfixture.h"

namespace orvane {
namespace {

using namespace zorbel;
using test::kChoice;
using test::kGain;
using test::kMode;
using test::kPower;

// Counts onSelect.
class CountingRadio : public UIPushRadio {
 public:
  using UIPushRadio::UIPushRadio;
  void onSelect(int index) override {
    ++selects;
    lastSelect = index;
  }
  int selects = 0;
  int lastSelect = -1;
};

constexpr Box kTwo[2] = {{0, 0, 20, 10}, {20, 0, 40, 10}};
constexpr Box kThree[3] = {{0, 0, 10, 10}, {10, 0, 20, 10}, {20, 0, 30, 10}};

struct RadioFixture : test::WidgetFixture {
  Click click(UIPushRadio& radio, int x, int y, bool alt = false) {
    MouseState state;
    state.altPressed = alt;
    return radio.onMouseClick(x, y, MouseButton::Left, false, state);
  }
  // Draws the radio over maps of depth `depthValue` and emission 7, the whole box dirty.
  zbtest::ElementMaps& draw(UIPushRadio& radio, uint16_t depthValue = 30000) {
    const Box box = radio.position();
    maps = std::make_unique<zbtest::ElementMaps>(box.width(), box.height(), RGBA{1, 2, 3, 7}, depthValue,
                                                 RGBA{4, 5, 6, 8});
    maps->draw(radio);
    EXPECT_TRUE(maps->canariesIntact());
    return *maps;
  }
  RGBA diffuse(int x, int y) { return maps->diffuse.at(x, y); }
  uint16_t depth(int x, int y) { return maps->depth.at(x, y).l; }
  // Runs the press animation to its end.
  void settle(UIPushRadio& radio) {
    for (int i = 0; i < 100; ++i) radio.onAnimate(0.1, 0.0);
  }
  std::unique_ptr<zbtest::ElementMaps> maps;
};

TEST_F(RadioFixture, TwoButtonsToggleAndOtherwiseReselect) {
  struct Case {
    bool toggle;
    int expectedIndex;
  } cases[] = {{true, 1}, {false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toggle);
    CountingRadio radio(&context, nullptr, nullptr, 2);
    radio.setPosition(Box{0, 0, 40, 10});
    ASSERT_TRUE(radio.setButtonsPositions(kTwo));
    radio.toggleIfTwoItems = c.toggle;
    EXPECT_EQ(Click::startDrag, click(radio, 5, 5));  // on the selected button 0
    EXPECT_EQ(c.expectedIndex, radio.currentValue());
    EXPECT_EQ(1, radio.selects);
    EXPECT_EQ(c.expectedIndex, radio.lastSelect);
  }
}

TEST_F(RadioFixture, ClicksSetTheSelectionParameter) {
  CountingRadio radio(&context, param(kChoice), nullptr, 3);  // -1..1
  radio.setPosition(Box{0, 0, 30, 10});
  radio.setButtonsPositions(kThree);
  EXPECT_EQ(1, radio.currentValue());  // value 0 is button 1
  click(radio, 25, 5);
  EXPECT_EQ(1, intParam(kChoice)->get());
  EXPECT_EQ(2, radio.currentValue());
  EXPECT_EQ("b3 a3 e3", takeGestures());
  click(radio, 2, 5, true);  // Alt: the default
  EXPECT_EQ(0, intParam(kChoice)->get());
  // A bool selection: button 1 is true.
  UIPushRadio onOff(&context, param(kPower), nullptr, 2);
  onOff.setPosition(Box{0, 0, 40, 10});
  onOff.setButtonsPositions(kTwo);
  onOff.toggleIfTwoItems = false;
  click(onOff, 30, 5);
  EXPECT_TRUE(boolParam(kPower)->get());
  EXPECT_EQ(1, onOff.currentValue());
}

TEST_F(RadioFixture, AClickOutsideEveryButtonIsNotHandled) {
  CountingRadio radio(&context, param(kMode), nullptr, 3);
  radio.setPosition(Box{0, 0, 40, 20});
  radio.setButtonsPositions(kThree);
  EXPECT_EQ(Click::unhandled, click(radio, 35, 5));
  EXPECT_EQ(Click::unhandled, click(radio, 5, 15));
  EXPECT_EQ(0, radio.selects);
  EXPECT_EQ("", takeGestures());
}

TEST_F(RadioFixture, RefusesWrongArraysAndAThirdCondition) {
  UIPushRadio radio(&context, nullptr, nullptr, 2);
  radio.setPosition(Box{0, 0, 40, 10});
  EXPECT_FALSE(radio.setButtonsPositions(kThree));
  EXPECT_TRUE(radio.buttonPositions.empty());
  EXPECT_TRUE(radio.setButtonsPositions(kTwo));
  EXPECT_FALSE(radio.setButtonsPositions(std::span<const Box>(kThree, 1)));
  EXPECT_FALSE(radio.setButtonsPositions(kThree));  // longer than the first: would overflow
  EXPECT_EQ(2u, radio.buttonPositions.size());
  EXPECT_TRUE(radio.addCondition(param(kMode), 1));
  EXPECT_TRUE(radio.addCondition(param(kPower), 1));
  EXPECT_FALSE(radio.addCondition(param(kChoice), 0));
  EXPECT_FALSE(param(kChoice)->listenerCount() > 0);
  UIPushRadio other(&context, nullptr, nullptr, 2);
  EXPECT_FALSE(other.addCondition(param(kGain), 1));  // a float parameter
}

TEST_F(RadioFixture, EqualPositionsDoNotRedrawAndAResizeReclamps) {
  UIPushRadio radio(&context, nullptr, nullptr, 2);
  radio.setPosition(Box{0, 0, 30, 8});
  radio.setButtonsPositions(kTwo);
  EXPECT_EQ((Box{20, 0, 30, 8}), radio.clampedButtonPositions[1]);
  clearDirty();
  radio.setButtonsPositions(kTwo);
  EXPECT_TRUE(takeDirty(context.dirtyListPBR).empty());
  radio.setPosition(Box{0, 0, 50, 20});
  EXPECT_EQ((Box{20, 0, 40, 10}), radio.clampedButtonPositions[1]);
  radio.setPosition(Box{0, 0, 15, 20});
  EXPECT_EQ((Box{15, 0, 15, 10}), radio.clampedButtonPositions[1]);
  // A clamped-away button is never marked.
  clearDirty();
  radio.setDirtyButton(1);
  EXPECT_TRUE(takeDirty(context.dirtyListPBR).empty());
}

TEST_F(RadioFixture, TheSelectedButtonSinksWithSaturationAndGlows) {
  UIPushRadio radio(&context, nullptr, nullptr, 2);
  radio.setPosition(Box{0, 0, 40, 10});
  radio.setButtonsPositions(kTwo);
  settle(radio);
  EXPECT_NEAR(1.0f, radio.buttonAnimations[0], 0.002f);
  EXPECT_NEAR(0.0f, radio.buttonAnimations[1], 0.002f);
  draw(radio, 10000);
  EXPECT_EQ(0, depth(5, 5));  // 10000 - 40000 saturates at 0 (it used to wrap to 35536)
  EXPECT_EQ(10000, depth(25, 5));
  EXPECT_EQ(60, diffuse(5, 5).a);
  EXPECT_EQ((RGBA{1, 2, 3, 60}), diffuse(5, 5));  // colour untouched
  EXPECT_EQ(7, diffuse(25, 5).a);
  EXPECT_EQ((RGBA{4, 5, 6, 8}), maps->material.at(5, 5));
  // Where nothing wraps, the sum is unchanged; a positive offset saturates at the top.
  int32_t expected = 50000 + int32_t(std::trunc(-40000.0 * radio.buttonAnimations[0]));
  draw(radio, 50000);
  EXPECT_EQ(expected, depth(5, 5));
  radio.depthOffset = 40000;
  draw(radio, 50000);
  EXPECT_EQ(65535, depth(5, 5));
  // Hovered, unselected: emissiveMouseOver, only while the radio is the mouse-over element.
  radio.updateMouse(25, 5);
  draw(radio);
  EXPECT_EQ(7, diffuse(25, 5).a);
  context.mouseOver = &radio;
  draw(radio);
  EXPECT_EQ(20, diffuse(25, 5).a);
  context.mouseOver = nullptr;
}

TEST_F(RadioFixture, ADisabledRadioGlowsOnlyWithItsDisabledEmission) {
  UIPushRadio radio(&context, param(kMode), param(kPower), 2);  // power off
  radio.setPosition(Box{0, 0, 40, 10});
  radio.setButtonsPositions(kTwo);
  EXPECT_FALSE(radio.isEnabled());
  draw(radio);
  EXPECT_EQ(7, diffuse(5, 5).a);
  radio.emissiveSelectedDisabled = 15;
  draw(radio);
  EXPECT_EQ(15, diffuse(5, 5).a);
  // Hovering the other button shows nothing while disabled, unless a click would enable it.
  context.mouseOver = &radio;
  radio.updateMouse(25, 5);
  draw(radio);
  EXPECT_EQ(7, diffuse(25, 5).a);
  radio.enableSectionOnUse = true;
  draw(radio);
  EXPECT_EQ(20, diffuse(25, 5).a);
  context.mouseOver = nullptr;
}

TEST_F(RadioFixture, ConditionsEnableTheRadio) {
  UIPushRadio radio(&context, nullptr, nullptr, 2);
  radio.startListening();  // built outside a tree: whole once constructed
  EXPECT_EQ(-1, radio.conditionResult.load());
  radio.addCondition(param(kMode), 2);
  EXPECT_EQ(0, radio.conditionResult.load());
  EXPECT_FALSE(radio.isEnabled());
  clearDirty();
  radio.setPosition(Box{0, 0, 40, 10});
  clearDirty();
  param(kMode)->setFromHost(1.0);  // Mode = 2 from a host thread: atomic result, a redraw
  EXPECT_EQ(1, radio.conditionResult.load());
  EXPECT_TRUE(radio.isEnabled());
  EXPECT_FALSE(takeDirty(context.dirtyListPBR).empty());
  radio.addCondition(param(kPower), 1);  // the first slot holds, the second does not
  EXPECT_FALSE(radio.isEnabled());
}

TEST_F(RadioFixture, EnableSectionOnUseSwitchesPowerAndConditionsInsideGestures) {
  UIPushRadio radio(&context, param(kChoice), param(kPower), 2);
  radio.setPosition(Box{0, 0, 40, 10});
  radio.setButtonsPositions(kTwo);
  radio.addCondition(param(kMode), 7);  // beyond the range: set to the clamped 2
  radio.enableSectionOnUse = true;
  takeGestures();
  click(radio, 5, 5);
  EXPECT_TRUE(boolParam(kPower)->get());
  EXPECT_EQ(2, intParam(kMode)->get());
  EXPECT_EQ(-1, intParam(kChoice)->get());
  EXPECT_EQ("b1 a1 e1 b3 a3 e3 b2 a2 e2", takeGestures());
  // Already on: only the selection.
  click(radio, 25, 5);
  EXPECT_EQ("b3 a3 e3 b2 a2 e2", takeGestures());  // Mode 2 still differs from 7
}

TEST_F(RadioFixture, HoverOpensAndClosesAHoverOnTheSelection) {
  UIPushRadio radio(&context, param(kMode), nullptr, 3);
  radio.setPosition(Box{0, 0, 30, 10});
  radio.setButtonsPositions(kThree);
  radio.onMouseEnter();
  radio.onMouseMove(15, 5, 0, 0, MouseState{});
  EXPECT_EQ(1, radio.hoveredButton);
  radio.onMouseExit();
  EXPECT_EQ(-1, radio.hoveredButton);
}

TEST_F(RadioFixture, TabBarShowsEachPageWithItsButton) {
  UIElement root(&context, 0);
  auto* page0 = createObject<UIElement>(&context, UIElement::flagPBR);
  auto* page1 = createObject<UIElement>(&context, UIElement::flagPBR);
  auto* tabs = createObject<UITabBar>(&context, 2);
  root.addChild(page0);
  root.addChild(page1);
  root.addChild(tabs);
  tabs->setPosition(Box{0, 0, 40, 10});
  tabs->setButtonsPositions(kTwo);
  tabs->addWidget(page0, 0);
  tabs->addWidget(page1, 1);
  EXPECT_TRUE(page0->visibilityStatus);
  EXPECT_FALSE(page1->visibilityStatus);  // hidden at once
  EXPECT_EQ(Click::startDrag, click(*tabs, 30, 5));
  EXPECT_FALSE(page0->visibilityStatus);
  EXPECT_TRUE(page1->visibilityStatus);
  click(*tabs, 30, 5);  // two tabs: a click on the shown one toggles back
  EXPECT_TRUE(page0->visibilityStatus);
  EXPECT_FALSE(page1->visibilityStatus);
  EXPECT_STREQ("orvane.gui.pushradio.UITabBar", tabs->uiType()->qualifiedName);
}

}  // namespace
}  // namespace orvane
