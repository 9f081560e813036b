// The widgets in a headless editor, driven through the root's input as a user drives them: a
// knob's drag on the hint line and the value label, tab pages, the window resizer asking the
// window for sizes; and a host thread changing a label's value while frames draw it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvane/gui/globalhint.h"
#include "orvane/gui/pushradio.h"
#include "orvane/gui/valuelabel.h"
#include "orvane/gui/windowresizer.h"
#include "support/dejavu.h"
#include "support/widgetharness.h"
#include "zorbel/pbrwidgets/knob.h"

namespace orvane {
namespace {

using namespace zorbel;
using zbtest::kFloat;
using zbtest::kInteger;

std::string displayed(Parameter* p) {
  char text[256];
  p->toDisplayN(text, sizeof text);
  return std::string(p->name()) + " = " + text + std::string(p->label());
}

struct InEditor : testing::Test {
  InEditor() {
    hint = h.add<UIGlobalHint>(Box{40, 600, 767, 630}, h.client.parameters.view(), &font);
    knob = h.add<UIKnob>(Box{100, 100, 160, 160}, h.parameter(kFloat));
    steps = h.add<UIKnob>(Box{200, 100, 260, 160}, h.parameter(kInteger));
  }
  zbtest::WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  UIGlobalHint* hint;
  UIKnob* knob;
  UIKnob* steps;
};

TEST_F(InEditor, ADraggedKnobShowsItsNameValueAndUnitOnTheHintLine) {
  h.frame();
  EXPECT_EQ("", std::string(hint->shownText()));
  h.moveTo(130, 130);
  h.click(130, 130);
  h.moveBy(0, -30, 3);
  h.animate(0.02);
  EXPECT_EQ(displayed(h.parameter(kFloat)), std::string(hint->shownText()));
  EXPECT_NE("Amount = 25.00%", std::string(hint->shownText()));  // it moved
  // Drawn on the raw layer in the next frame.
  const Box dirty = h.frame();
  EXPECT_TRUE(dirty.contains(Box{40, 600, 767, 630}));
  h.release();
  // Automation of the other knob's parameter outside a gesture shows nothing new.
  const std::string before(hint->shownText());
  h.parameter(kInteger)->setFromHost(1.0);
  h.animate(0.02);
  EXPECT_EQ(before, std::string(hint->shownText()));
  // After holdDuration the line goes.
  for (int i = 0; i < 300; ++i) h.animate(0.02);
  EXPECT_EQ("", std::string(hint->shownText()));
}

TEST_F(InEditor, ALabelTakesItsColoursFromAnotherWidgetsHoverAndDrag) {
  auto* label = h.add<UIValueLabel>(Box{100, 170, 160, 190}, &font, h.parameter(kFloat));
  label->color = RGBA{200, 200, 200, 10};
  label->colorHovered = RGBA{200, 200, 200, 20};
  label->colorEdited = RGBA{200, 200, 200, 30};
  // The emission of the label's inked pixels in the diffuse map after a frame.
  auto emission = [&] {
    h.frame();
    for (int y = 170; y < 190; ++y)
      for (int x = 100; x < 160; ++x)
        if (h.diffuse(x, y).a != zbtest::HarnessEditor::backgroundDiffuse.a) return int(h.diffuse(x, y).a);
    return 0;
  };
  EXPECT_EQ(10, emission());
  h.moveTo(130, 130);  // over the knob: its hover
  EXPECT_EQ(20, emission());
  h.click(130, 130);
  h.moveBy(0, -10);
  EXPECT_EQ(30, emission());
  h.release();
  EXPECT_EQ(20, emission());
  h.moveTo(400, 400);
  EXPECT_EQ(10, emission());
}

TEST_F(InEditor, TabPagesFollowTheTabBar) {
  auto* tabs = h.add<UITabBar>(Box{300, 20, 500, 50}, 2);
  const Box buttons[2] = {{0, 0, 100, 30}, {100, 0, 200, 30}};
  tabs->setButtonsPositions(buttons);
  tabs->addWidget(knob, 0);
  tabs->addWidget(steps, 1);
  h.frame();
  EXPECT_TRUE(knob->visibilityStatus);
  EXPECT_FALSE(steps->visibilityStatus);
  EXPECT_FALSE(h.click(230, 130));  // the hidden knob takes no click
  h.release();
  EXPECT_TRUE(h.click(450, 35));  // the second tab
  h.release();
  EXPECT_FALSE(knob->visibilityStatus);
  EXPECT_TRUE(steps->visibilityStatus);
  EXPECT_TRUE(h.click(230, 130));
  h.release();
  EXPECT_FALSE(h.frame().empty());
}

TEST_F(InEditor, TheGripAsksTheWindowForTheNextValidSize) {
  auto* grip = h.add<UIWindowResizer>(Box{779, 610, 807, 638});
  h.moveTo(790, 620);
  ASSERT_TRUE(h.click(790, 620));
  EXPECT_EQ(grip, h.context()->dragged);
  h.moveBy(5, 5);  // under one step: 812 x 643 snaps back to 807 x 638
  EXPECT_TRUE(h.window->resizeRequests.empty());
  h.moveBy(95, 75);  // 907 x 718: the next scale, 1.125
  ASSERT_EQ(1u, h.window->resizeRequests.size());
  EXPECT_EQ((std::pair<int, int>{908, 718}), h.window->resizeRequests[0]);
  h.release();
  // The window takes the size and the editor lays out at it.
  h.resizeWindow(908, 718);
  h.frame();
  EXPECT_EQ((UISize{908, 718}), h.context()->getUISizeInPixelsUser());
  // A refusal flashes the grip.
  h.window->grantsResize = false;
  h.moveTo(grip->position().minX + 5, grip->position().minY + 5);
  h.click(h.pointerX, h.pointerY);
  h.moveBy(120, 100);
  h.release();
  EXPECT_EQ(grip->failureDisplayTime, grip->failureTimeLeft);
}

TEST_F(InEditor, ConcurrencyAHostThreadChangesALabelsValueDuringFrames) {
  auto* label = h.add<UIValueLabel>(Box{100, 170, 160, 190}, &font, h.parameter(kFloat));
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (int i = 0; i <= 3000; ++i) h.parameter(kFloat)->setFromHost(i / 3000.0 * 0.6);
    done = true;
  });
  while (!done.load()) {
    h.animate(0.016);
    h.frame();
  }
  host.join();
  h.frame();
  EXPECT_FALSE(label->textStale.load());  // the last change was drawn
  EXPECT_EQ("60.00 %", std::string(label->currentText()));
}

}  // namespace
}  // namespace orvane
