// Host threads automate the parameters of a knob, a slider and a switch while the window thread
// animates and draws frames (the widgets' drawing runs on the GUI pool): every widget ends
// drawn at the last value, and no mark that arrives during a draw is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "support/widgetharness.h"
#include "zorbel/pbrwidgets/knob.h"
#include "zorbel/pbrwidgets/onoffswitch.h"
#include "zorbel/pbrwidgets/slider.h"

namespace {

using namespace zorbel;
using zbtest::WidgetHarness;

TEST(LitWidgets, ConcurrencyHostAutomationDuringFrames) {
  WidgetHarness h;
  auto* knob = h.add<UIKnob>({100, 100, 181, 181}, h.parameter(zbtest::kFloat));  // centre (140, 140)
  knob->numLEDs = 0;
  auto* slider = h.add<UISlider>({300, 100, 340, 300}, h.parameter(zbtest::kGain));
  auto* sw = h.add<UIOnOffSwitch>({400, 100, 440, 120}, h.parameter(zbtest::kBool));

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const double finalKnob = 0.3 + 0.2 * round, finalSlider = 0.9 - 0.3 * round;
    const bool finalSwitch = round != 1;
    std::atomic<bool> go{true};
    std::vector<std::thread> hosts;
    hosts.emplace_back([&] {
      for (int i = 0; go.load(); ++i) h.parameter(zbtest::kFloat)->setFromHost((i % 100) / 100.0);
      h.parameter(zbtest::kFloat)->setFromHost(finalKnob);
    });
    hosts.emplace_back([&] {
      for (int i = 0; go.load(); ++i) h.parameter(zbtest::kGain)->setFromHost((i % 97) / 97.0);
      h.parameter(zbtest::kGain)->setFromHost(finalSlider);
    });
    hosts.emplace_back([&] {
      for (int i = 0; go.load(); ++i) h.parameter(zbtest::kBool)->setFromHost(double(i & 1));
      h.parameter(zbtest::kBool)->setFromHost(finalSwitch ? 1.0 : 0.0);
    });
    for (int frame = 0; frame < 60; ++frame) {
      h.animate(1.0 / 60);
      h.frame();
    }
    go = false;
    for (std::thread& t : hosts) t.join();
    // The last marks may have arrived during the last frame: the next frames draw them.
    for (int frame = 0; frame < 120; ++frame) {
      h.animate(1.0 / 60);
      h.frame();
    }

    // Knob: lit trail up to the value, unlit beyond.
    auto trail = [&](double u) {
      const double a = -2.35619449 * (1 - u) + 2.35619449 * u;
      return h.diffuse(int(std::lround(140 + 37 * std::sin(a))), int(std::lround(140 - 37 * std::cos(a))));
    };
    EXPECT_EQ(trail(finalKnob - 0.08).r, knob->litTrailDiffuse.r);
    EXPECT_EQ(trail(finalKnob + 0.08).r, knob->unlitTrailDiffuse.r);
    // Slider: the handle's top row is the last value's.
    EXPECT_NEAR(h.parameter(zbtest::kGain)->getNormalized(), finalSlider, 1e-9);
    const int top = int(150.0 * (1.0 - h.parameter(zbtest::kGain)->getNormalized()) + 0.5);
    EXPECT_EQ(h.material(320, 100 + top).r, slider->handleMaterial.r);
    EXPECT_EQ(h.material(320, 100 + top - 1).r, zbtest::HarnessEditor::backgroundMaterial.r);
    EXPECT_EQ(h.material(320, 100 + top + 50).r, zbtest::HarnessEditor::backgroundMaterial.r);
    // Switch: faded to its state; the top of the lever is low when on.
    EXPECT_NEAR(sw->draggedAnimation, finalSwitch ? 1.0f : 0.0f, 0.01f);
    EXPECT_EQ(h.depth(420, 102) < 1000, finalSwitch);
  }
}

}  // namespace
