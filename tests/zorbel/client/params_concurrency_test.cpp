// The editor adds and removes listeners on its thread while a host delivers automation on the
// audio thread: no lock on the delivering side, no use of a freed array, and a removed listener
// is never called once removeListener has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "zorbel/client/params.h"
#include "zorbel/client/testclient.h"

using namespace zorbel;

namespace {

struct CountingListener : IParameterListener {
  std::atomic<int> changes{0};
  std::atomic<bool> removed{false};
  std::atomic<int> callsAfterRemoval{0};
  void onParameterChanged(Parameter*) override {
    if (removed.load()) callsAfterRemoval.fetch_add(1);
    changes.fetch_add(1, std::memory_order_relaxed);
  }
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}
};

}  // namespace

TEST(ParameterListenerConcurrency, AddAndRemoveWhileTheHostDeliversChanges) {
  // Several parameters, so that the listener array of each is outgrown (copied and published)
  // while the host is reading it.
  constexpr int kParameters = 6;
  std::vector<std::unique_ptr<LinearFloatParameter>> parameters;
  for (int i = 0; i < kParameters; ++i) parameters.push_back(std::make_unique<LinearFloatParameter>(i, "p", "", 0, 1, 0));
  std::atomic<bool> stop{false};
  std::atomic<int64_t> deliveries{0};

  std::thread host([&] {
    double x = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      for (auto& p : parameters) p->setFromHost(x);
      x = x > 0.99 ? 0 : x + 0.01;
      deliveries.fetch_add(1, std::memory_order_relaxed);
    }
  });
  while (deliveries.load() < 100) std::this_thread::yield();

  // Each round fills one parameter's list with 40 listeners, waits for a delivery into the full
  // list, then empties it again in a varying order.
  constexpr int kListeners = 40;
  std::vector<CountingListener> listeners(kListeners);
  for (int round = 0; round < 48; ++round) {
    Parameter& parameter = *parameters[size_t(round % kParameters)];
    for (CountingListener& l : listeners) {
      l.removed.store(false);
      parameter.addListener(&l);
    }
    CountingListener& last = listeners[kListeners - 1];
    for (int seen = last.changes.load(); last.changes.load() == seen;) std::this_thread::yield();
    for (int i = 0; i < kListeners; ++i) {
      CountingListener& l = listeners[size_t((i * 7 + round) % kListeners)];
      parameter.removeListener(&l);
      l.removed.store(true);
    }
  }
  stop.store(true);
  host.join();

  for (auto& p : parameters) EXPECT_EQ(p->listenerCount(), 0);
  for (CountingListener& l : listeners) {
    EXPECT_EQ(l.callsAfterRemoval.load(), 0);
    EXPECT_GT(l.changes.load(), 0);
  }
}

namespace {

// Counts the values the toggles publish; safe from any thread.
struct CountingHostCommand : zbtest::RecordingHostCommand {
  std::atomic<int> ones{0}, zeros{0};
  void paramAutomate(int, float value) override { (value == 1.0f ? ones : zeros).fetch_add(1); }
};

}  // namespace

// Two threads toggle one switch at once, outside gestures. Each flip must land: the stored
// values alternate, so the host is told 1 and 0 equally often, and an even number of flips
// leaves the value where it began. A read and a store in two locked sections lose flips here
// (two toggles reading the same value store the same negation).
TEST(ParameterToggleConcurrency, EveryToggleLands) {
  zbtest::TestClient client;
  CountingHostCommand host;
  client.setHostCommand(&host);
  BoolParameter& parameter = *asBoolParameter(client.parameter(0));
  for (bool initial : {false, true}) {
    SCOPED_TRACE(initial);
    parameter.setFromGUIBool(initial);
    host.ones = 0;
    host.zeros = 0;
    constexpr int kToggles = 10000;
    std::atomic<int> ready{0};
    auto toggler = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      for (int i = 0; i < kToggles; ++i) parameter.toggleFromGUI();
    };
    std::thread a(toggler), b(toggler);
    a.join();
    b.join();
    EXPECT_EQ(parameter.get(), initial);
    EXPECT_EQ(host.ones.load(), kToggles);
    EXPECT_EQ(host.zeros.load(), kToggles);
  }
}
