// When a widget's parameter listeners are registered: a host may call them from its audio thread
// at any moment, so never before the widget is whole nor once it has begun to die.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/widgetharness.h"
#include "zorbel/pbrwidgets/knob.h"
#include "zorbel/pbrwidgets/slider.h"

namespace {

using namespace zorbel;
using zbtest::WidgetHarness;

// A slider of the editor's kind (a subclass with listener overrides of its own, built after the
// base slider's constructor has run) that records how it was reached.
class ProbeSlider : public UISlider {
  ZB_UI_TYPE("zbtest.listening", ProbeSlider)

  ProbeSlider(UIContext* context, Parameter* parameter, std::atomic<int>* heard)
      : UISlider(context, parameter), heardBySubclass(heard) {}
  ~ProbeSlider() override { listenersWhenDying = parameterOf->listenerCount(); }

  void onParameterChanged(Parameter* p) override {
    heardBySubclass->fetch_add(1);
    UISlider::onParameterChanged(p);
  }

  std::atomic<int>* heardBySubclass;
  Parameter* parameterOf = nullptr;
  static inline int listenersWhenDying = -1;
};

TEST(ElementListening, RegisteredFromJoiningTheTreeUntilDestructionBegins) {
  WidgetHarness h;
  Parameter* amount = h.parameter(zbtest::kFloat);
  const int before = amount->listenerCount();
  std::atomic<int> heard{0};

  ProbeSlider* slider = createObject<ProbeSlider>(h.context(), amount, &heard);
  slider->parameterOf = amount;
  EXPECT_EQ(amount->listenerCount(), before) << "registered while the widget was being built";
  amount->setFromHost(0.75);
  EXPECT_EQ(heard.load(), 0);

  h.editor->addChild(slider);
  EXPECT_EQ(amount->listenerCount(), before + 1);
  amount->setFromHost(0.5);
  EXPECT_EQ(heard.load(), 1);

  // A parent that dies takes its children's registrations away before any child starts dying.
  UIElement* panel = createObject<UIElement>(h.context(), 0u);
  ProbeSlider* inner = createObject<ProbeSlider>(h.context(), amount, &heard);
  inner->parameterOf = amount;
  panel->addChild(inner);
  EXPECT_EQ(amount->listenerCount(), before + 2);
  ProbeSlider::listenersWhenDying = -1;
  destroyObject(panel);
  EXPECT_EQ(ProbeSlider::listenersWhenDying, before + 1);
  EXPECT_EQ(amount->listenerCount(), before + 1);
}

// The same under a host that automates the parameter from another thread all the while:
// ThreadSanitizer reports a virtual call racing with the construction or destruction of the
// widget it lands on.
TEST(ElementListeningConcurrency, WidgetsMadeAndDestroyedUnderAutomation) {
  WidgetHarness h;
  Parameter* amount = h.parameter(zbtest::kFloat);
  Parameter* level = h.parameter(zbtest::kGain);
  const int amountListeners = amount->listenerCount(), levelListeners = level->listenerCount();
  std::atomic<bool> stop{false};
  std::atomic<int> heard{0};
  std::thread host([&] {
    for (int i = 0; !stop.load(); ++i) {
      amount->setFromHost(double(i % 100) / 99.0);
      level->setFromHost(double(i % 37) / 36.0);
    }
  });
  for (int round = 0; round < 200; ++round) {
    UIElement* panel = createObject<UIElement>(h.context(), 0u);
    for (int i = 0; i < 4; ++i) {
      ProbeSlider* slider = createObject<ProbeSlider>(h.context(), amount, &heard);
      slider->parameterOf = amount;
      panel->addChild(slider);
      panel->addChild(createObject<UIKnob>(h.context(), level));
    }
    h.editor->addChild(panel);
    h.editor->children.removeLast();
    destroyObject(panel);
  }
  stop = true;
  host.join();
  EXPECT_EQ(amount->listenerCount(), amountListeners);
  EXPECT_EQ(level->listenerCount(), levelListeners);
}

}  // namespace
