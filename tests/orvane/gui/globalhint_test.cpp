// The hint line: what it shows for dragged and hovered parameters and error messages, how long,
// its bounded texts, its drawing, and its listeners under host threads.
#include "orvane/gui/globalhint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "widgetfixture.h"

namespace orvane {
namespace {

using namespace zorbel;
using test::kChoice;
using test::kGain;
using test::kHidden;
using test::kMode;
using test::kRatio;

// Counts the redraws it asks for.
class CountingHint : public UIGlobalHint {
 public:
  using UIGlobalHint::UIGlobalHint;
  void setDirtyWhole(UILayer layer) override {
    ++redraws;
    UIGlobalHint::setDirtyWhole(layer);
  }
  std::atomic<int> redraws{0};  // host threads report errors too
};

struct HintFixture : test::WidgetFixture {
  HintFixture() {
    hint.setPosition(Box{0, 0, 300, 24});
    hint.onAnimate(0.0, 0.0);
    hint.startListening();  // built outside a tree: whole once constructed
  }
  std::string shown() { return std::string(hint.shownText()); }
  // A widget's drag on the parameter: begin, one value, still held.
  void drag(int index, double normalized) {
    param(index)->beginParamEdit();
    if (FloatParameter* f = floatParam(index))
      f->setFromGUINormalized(normalized);
    else
      intParam(index)->setFromGUINormalized(normalized);
  }
  std::string line(int index, const char* separator = "") {
    return std::string(param(index)->name()) + " = " + display(index) +
           (param(index)->label().empty() ? "" : separator) + std::string(param(index)->label());
  }

  CountingHint hint{&context, client.parameters.view(), &font()};
};

TEST_F(HintFixture, ShowsTheDraggedParametersNewestFirst) {
  EXPECT_EQ("", shown());
  drag(kGain, 0.75);
  hint.onAnimate(0.02, 0.0);
  EXPECT_EQ(line(kGain), shown());
  EXPECT_EQ("Gain = 6.00dB", shown());
  // A second drag while the first is still held: both, the newest first, three spaces apart.
  drag(kChoice, 1.0);
  hint.onAnimate(0.02, 0.0);
  EXPECT_EQ(line(kChoice) + "   " + line(kGain), shown());
  // Once the first is released, the next change of the second shows it alone.
  param(kGain)->endParamEdit();
  intParam(kChoice)->setFromGUINormalized(0.0);
  hint.onAnimate(0.02, 0.0);
  EXPECT_EQ(line(kChoice), shown());
  param(kChoice)->endParamEdit();
}

TEST_F(HintFixture, EachSeparatorFollowsItsOwnUnit) {
  hint.spaceSeparator = true;
  drag(kGain, 0.5);
  drag(kRatio, 0.5);  // no unit: no separator
  hint.onAnimate(0.02, 0.0);
  EXPECT_EQ("Ratio = 5.00   Gain = 0.00 dB", shown());
  param(kGain)->endParamEdit();
  param(kRatio)->endParamEdit();
}

TEST_F(HintFixture, AutomationOutsideGesturesAndNonAutomatableParametersShowNothing) {
  param(kGain)->setFromHost(0.9);
  hint.onAnimate(0.02, 0.0);
  EXPECT_EQ("", shown());
  // Not listened to at all.
  EXPECT_EQ(1, param(kGain)->listenerCount());
  EXPECT_EQ(0, param(kHidden)->listenerCount());
  drag(kHidden, 0.2);
  hint.onAnimate(0.02, 0.0);
  EXPECT_EQ("", shown());
  param(kHidden)->endParamEdit();
  // Hovers show only with showHovered.
  param(kMode)->beginParamHover();
  hint.onAnimate(0.02, 0.0);
  EXPECT_EQ("", shown());
  hint.showHovered = true;
  param(kMode)->beginParamHover();
  hint.onAnimate(0.02, 0.0);
  EXPECT_EQ("Mode = 0", shown());
}

TEST_F(HintFixture, TheLineGoesHoldDurationAfterTheLastChange) {
  hint.holdDuration = 3;
  drag(kGain, 0.6);
  param(kGain)->endParamEdit();
  double elapsed = 0;
  hint.onAnimate(0.25, 0.0);  // the step that takes the change: time since change 0
  while (!shown().empty() && elapsed < 10) {
    hint.onAnimate(0.25, 0.0);
    elapsed += 0.25;
  }
  EXPECT_EQ(3.0, elapsed);
}

TEST_F(HintFixture, ErrorMessagesReplaceTheHintForTheirTimeAndAreCut) {
  hint.displayErrorMessage("nothing", 0);
  hint.onAnimate(0.02, 0.0);
  EXPECT_EQ("", shown());
  drag(kGain, 0.6);
  param(kGain)->endParamEdit();
  hint.displayErrorMessage("Preset not found", 100);
  hint.onAnimate(0.05, 0.0);
  EXPECT_EQ("Preset not found", shown());
  // Expiry: one redraw, then the hint again.
  hint.redraws = 0;
  hint.onAnimate(0.05, 0.0);
  EXPECT_EQ(line(kGain), shown());
  EXPECT_EQ(1, hint.redraws);
  hint.onAnimate(0.05, 0.0);
  EXPECT_EQ(1, hint.redraws);

  const std::string long300(300, 'x');
  hint.displayErrorMessage(long300, 1000);
  hint.onAnimate(0.02, 0.0);
  EXPECT_EQ(std::string(255, 'x'), shown());
  OwnedImage<RGBA> raw;
  raw.size(300, 24);
  const Box whole{0, 0, 300, 24};
  hint.onDrawRaw(raw.ref(), std::span<const Box>(&whole, 1));  // reads a terminated text (ASan)
}

TEST_F(HintFixture, AHoveredParameterWithAVeryLongNameIsCut) {
  using P = zbtest::StandInParameter;
  static const std::string longName(300, 'n');
  zbtest::StandInOptions o;
  o.parameters = {{P::Linear, longName, "Hz", 0.0, 1.0, 0.0}};
  o.presets = 0;
  zbtest::StandInClient other(o);
  UIGlobalHint longHint(&context, other.parameters.view(), &font());
  longHint.startListening();
  longHint.showHovered = true;
  other.parameter(0)->beginParamHover();
  longHint.onAnimate(0.02, 0.0);
  EXPECT_EQ(std::string(255, 'n'), std::string(longHint.shownText()));
}

TEST_F(HintFixture, DrawsTheShownTextOnly) {
  OwnedImage<RGBA> raw;
  raw.size(300, 24);
  const Box whole{0, 0, 300, 24};
  auto changedPixels = [&] {
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 300; ++x) raw.at(x, y) = RGBA{0, 0, 0, 255};
    hint.onDrawRaw(raw.ref(), std::span<const Box>(&whole, 1));
    int changed = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 300; ++x) {
        if (raw.at(x, y) == RGBA{0, 0, 0, 255}) continue;
        ++changed;
        EXPECT_EQ(hint.textColor.a, raw.at(x, y).a);  // the glyph boxes take the colour's alpha
      }
    return changed;
  };
  EXPECT_EQ(0, changedPixels());
  drag(kGain, 0.6);
  param(kGain)->endParamEdit();
  hint.onAnimate(0.02, 0.0);
  EXPECT_GT(changedPixels(), 0);
}

TEST_F(HintFixture, ConcurrencyHostThreadsHoverAndAutomateWhileTheHintAnimatesAndDraws) {
  hint.showHovered = true;
  OwnedImage<RGBA> raw;
  raw.size(300, 24);
  const Box whole{0, 0, 300, 24};
  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  for (int t = 0; t < 3; ++t) {
    hosts.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        param((t + i) % test::kCount)->beginParamHover();
        param(kRatio)->setFromHost((i % 100) / 100.0);
        hint.displayErrorMessage(i % 2 ? "odd" : "even", (i % 3) * 10.0);
      }
    });
  }
  for (int frame = 0; frame < 300; ++frame) {
    hint.onAnimate(0.016, frame * 0.016);
    hint.onDrawRaw(raw.ref(), std::span<const Box>(&whole, 1));
  }
  stop = true;
  for (std::thread& h : hosts) h.join();
}

TEST_F(HintFixture, ConcurrencyDestroyingTheHintWhileHostThreadsAutomateAndHoverReturns) {
  auto* other = createObject<UIGlobalHint>(&context, client.parameters.view(), &font());
  other->startListening();
  other->showHovered = true;
  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  for (int t = 0; t < 3; ++t) {
    hosts.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        param(t)->beginParamHover();
        param(kGain)->setFromHost((i % 50) / 50.0);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  destroyObject(other);
  stop = true;
  for (std::thread& h : hosts) h.join();
  EXPECT_EQ(1, param(kGain)->listenerCount());  // the fixture's hint alone
}

}  // namespace
}  // namespace orvane
