// The editor adds and removes listeners on its thread while a host delivers automation on the
// audio thread: no lock on the delivering side, no use of a freed array, and a removed listener
// is never called once removeListener has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zorbel/client/params.h"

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
  LinearFloatParameter parameter(0, "p", "", 0, 1, 0);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> deliveries{0};

  std::thread host([&] {
    double x = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      parameter.setFromHost(x);
      x = x > 0.99 ? 0 : x + 0.01;
      deliveries.fetch_add(1, std::memory_order_relaxed);
    }
  });

  // Each round grows the list past its capacity (a new array is published while the host reads
  // the old one), then empties it again, in varying orders.
  while (deliveries.load() < 100) std::this_thread::yield();
  constexpr int kListeners = 40;
  std::vector<CountingListener> listeners(kListeners);
  for (int round = 0; round < 60; ++round) {
    for (CountingListener& l : listeners) {
      l.removed.store(false);
      parameter.addListener(&l);
    }
    // Let the host deliver into the full list at least once before it shrinks again.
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

  EXPECT_EQ(parameter.listenerCount(), 0);
  int total = 0;
  for (CountingListener& l : listeners) {
    EXPECT_EQ(l.callsAfterRemoval.load(), 0);
    total += l.changes.load();
  }
  EXPECT_GT(total, 0);
}
