// The queue that carries the editor's calls into the host from the window's threads to the
// host's UI thread: order, the thread that delivers, bounded room, closing.
#include "zorbel/client/hostcallqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/allocprobe.h"

using zorbel::HostCall;
using zorbel::HostCallQueue;

namespace {

// Calls written as in the tables below: "b0" begin, "p0=0.25" value, "e0" end, "r500x300" resize.
std::string describe(const HostCall& c) {
  char text[48];
  switch (c.kind) {
    case HostCall::Kind::BeginEdit:
      std::snprintf(text, sizeof text, "b%d", int(c.paramIndex));
      break;
    case HostCall::Kind::PerformEdit:
      std::snprintf(text, sizeof text, "p%d=%g", int(c.paramIndex), double(c.value));
      break;
    case HostCall::Kind::EndEdit:
      std::snprintf(text, sizeof text, "e%d", int(c.paramIndex));
      break;
    case HostCall::Kind::Resize:
      std::snprintf(text, sizeof text, "r%dx%d", int(c.width), int(c.height));
      break;
  }
  return text;
}

void push(HostCallQueue& q, const std::string& calls) {
  std::istringstream in(calls);
  std::string c;
  while (in >> c) {
    int a = 0, b = 0;
    float v = 0;
    if (std::sscanf(c.c_str(), "b%d", &a) == 1)
      q.beginEdit(a);
    else if (std::sscanf(c.c_str(), "p%d=%f", &a, &v) == 2)
      q.performEdit(a, v);
    else if (std::sscanf(c.c_str(), "e%d", &a) == 1)
      q.endEdit(a);
    else if (std::sscanf(c.c_str(), "r%dx%d", &a, &b) == 2)
      q.resize(a, b);
    else
      ADD_FAILURE() << "bad call " << c;
  }
}

std::string deliver(HostCallQueue& q, bool closing = false) {
  std::string out;
  auto sink = [&](const HostCall& c) {
    if (!out.empty()) out += ' ';
    out += describe(c);
  };
  if (closing)
    q.deliverAndEndGestures(sink);
  else
    q.deliver(sink);
  return out;
}

TEST(HostCallQueue, DeliversInOrderOnTheDeliveringThreadOnly) {
  HostCallQueue q;
  q.allocate(64, 4);
  std::thread window([&] { push(q, "b1 p1=0.25 p1=0.5 e1 r600x300 b2 p2=1 e2"); });
  window.join();
  EXPECT_EQ(q.queued(), 8);
  std::vector<std::thread::id> threads;
  std::string out;
  q.deliver([&](const HostCall& c) {
    threads.push_back(std::this_thread::get_id());
    out += describe(c) + " ";
  });
  EXPECT_EQ(out, "b1 p1=0.25 p1=0.5 e1 r600x300 b2 p2=1 e2 ");
  for (std::thread::id t : threads) EXPECT_EQ(t, std::this_thread::get_id());
  EXPECT_EQ(deliver(q), "") << "each call is delivered once";
  EXPECT_EQ(q.dropped(), 0u);
}

// What the host hears when the room runs out before it takes the calls.
TEST(HostCallQueue, RoomRunningOut) {
  struct Case {
    const char* what;
    int capacity;
    const char* calls;
    const char* heard;
    uint64_t dropped;
  } cases[] = {
      {"a gesture begun when full is dropped whole", 4, "b0 p0=0.1 p0=0.2 e0 b1 p1=0.5 e1", "b0 p0=0.1 p0=0.2 e0", 1},
      {"later values of a queued gesture replace its last one", 4, "b0 p0=0.1 p0=0.2 p0=0.3 e0", "b0 p0=0.1 p0=0.3 e0",
       0},
      {"the end of a queued gesture always finds room", 3, "b0 p0=0.1 b1 p1=0.7 e1 p0=0.2 e0", "b0 p0=0.2 e0", 1},
      {"a gesture that begins keeps room for a value", 4, "b0 b1 p1=0.4 e1 p0=0.9 e0", "b0 p0=0.9 e0", 1},
      {"nested begins", 16, "b0 b0 p0=0.5 e0 e0", "b0 b0 p0=0.5 e0 e0", 0},
      {"a nested begin without room is dropped with its end", 4, "b0 p0=0.1 b0 p0=0.2 e0 p0=0.3 e0",
       "b0 p0=0.1 p0=0.3 e0", 1},
      {"resizes replace the last resize", 3, "r1x1 r2x2 r3x3 r4x4", "r1x1 r2x2 r4x4", 0},
      {"a resize without any queued is dropped", 3, "b0 p0=0.5 r1x1 e0", "b0 p0=0.5 e0", 1},
      {"an end whose begin the host never saw", 8, "e0 p0=0.5", "p0=0.5", 0},
      {"indices beyond the parameters go one by one", 8, "b7 p7=0.5 e7", "b7 p7=0.5 e7", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostCallQueue q;
    q.allocate(c.capacity, 4);
    push(q, c.calls);
    EXPECT_EQ(deliver(q), c.heard);
    EXPECT_EQ(q.dropped(), c.dropped);
  }
}

// Calls taken by the host free their room: a gesture drags on across deliveries with a queue
// that holds only three calls, and the host hears the last value of each stretch.
TEST(HostCallQueue, LongGestureAcrossDeliveries) {
  HostCallQueue q;
  q.allocate(3, 1);
  std::string heard;
  push(q, "b0 p0=0.1 p0=0.2");
  heard += deliver(q);
  push(q, "p0=0.3 p0=0.4 p0=0.5 p0=0.6");
  heard.append(" ").append(deliver(q));
  push(q, "p0=0.7 e0");
  heard.append(" ").append(deliver(q));
  EXPECT_EQ(heard, "b0 p0=0.2 p0=0.3 p0=0.6 p0=0.7 e0");
  EXPECT_EQ(q.dropped(), 0u);
}

TEST(HostCallQueue, ClosingEndsEveryGestureTheHostSawBegin) {
  HostCallQueue q;
  q.allocate(6, 3);
  push(q, "b0 p0=0.3 b1 b2");  // the window closes during two drags; b2 finds no room
  EXPECT_EQ(deliver(q, true), "b0 p0=0.3 b1 e0 e1");
  // Ends that arrive after closing (a widget that still thought it was dragging) are not heard,
  // and the gesture record starts afresh.
  push(q, "e0 e1 e2 b2 p2=1 e2");
  EXPECT_EQ(deliver(q), "b2 p2=1 e2");
  EXPECT_EQ(deliver(q, true), "");
}

// A host's own change of a parameter must not pull back an editor's gesture on it until the host
// has that gesture's end; a gesture dropped whole never holds the parameter.
TEST(HostCallQueue, GestureUnfinishedUntilTheHostHasItsEnd) {
  HostCallQueue q;
  q.allocate(6, 2);
  EXPECT_FALSE(q.gestureUnfinished(0));
  push(q, "b0 p0=0.1 p0=0.2");
  EXPECT_TRUE(q.gestureUnfinished(0));
  EXPECT_FALSE(q.gestureUnfinished(1));
  push(q, "b1 p1=0.5");  // no room: dropped whole
  EXPECT_FALSE(q.gestureUnfinished(1));
  push(q, "e1");
  EXPECT_EQ(deliver(q), "b0 p0=0.1 p0=0.2");
  EXPECT_TRUE(q.gestureUnfinished(0)) << "begun in the host, not ended in the editor";
  push(q, "e0");
  EXPECT_TRUE(q.gestureUnfinished(0)) << "its end waits for the host";
  EXPECT_EQ(deliver(q), "e0");
  EXPECT_FALSE(q.gestureUnfinished(0));
  push(q, "b0 b0 e0");
  EXPECT_EQ(deliver(q), "b0 b0 e0");
  EXPECT_TRUE(q.gestureUnfinished(0)) << "the outer of two nested gestures is open";
  EXPECT_EQ(deliver(q, true), "e0");
  EXPECT_FALSE(q.gestureUnfinished(0)) << "closing ended it in the host";
  EXPECT_FALSE(q.gestureUnfinished(7)) << "an index beyond the parameters";
}

TEST(HostCallQueue, NothingIsQueuedBeforeItHasRoom) {
  HostCallQueue q;
  EXPECT_FALSE(q.isAllocated());
  push(q, "b0 p0=0.5 e0 r100x100");
  EXPECT_EQ(deliver(q), "");
  EXPECT_EQ(q.dropped(), 0u);
  q.allocate(16, 1);
  q.allocate(2, 1);  // the first size stays
  push(q, "b0 p0=0.5 e0 r1x1 r2x2");
  EXPECT_EQ(deliver(q), "b0 p0=0.5 e0 r1x1 r2x2");
}

// A host may call back into the plug-in from a host call, and the plug-in's answer may make more
// calls: they wait for the next delivery, and a delivery from inside delivers nothing.
TEST(HostCallQueue, CallsMadeWhileDelivering) {
  HostCallQueue q;
  q.allocate(16, 2);
  push(q, "b0 p0=0.5 e0");
  std::string out;
  int inner = -1;
  q.deliver([&](const HostCall& c) {
    out += describe(c) + " ";
    if (c.kind == HostCall::Kind::PerformEdit) {
      q.resize(10, 20);
      inner = q.deliver([&](const HostCall& d) { out += "inner:" + describe(d) + " "; });
    }
  });
  EXPECT_EQ(out, "b0 p0=0.5 e0 ");
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(deliver(q), "r10x20");
}

TEST(HostCallQueue, PushingAllocatesNothing) {
  HostCallQueue q;
  q.allocate(8, 4);
  zbtest::AllocationProbe probe;
  push(q, "b0 p0=0.1 p0=0.2 p0=0.3 p0=0.4 p0=0.5 p0=0.6 p0=0.7 p0=0.8 e0 b1 e1 r1x1");
  EXPECT_EQ(probe.allocations(), 0u);
}

// Two window threads drag their own parameters while the host UI thread delivers, with room for
// a few calls only: every gesture the host hears is whole, in order, and ends on its last value.
TEST(HostCallQueueConcurrency, TwoWindowThreadsAndTheHost) {
  constexpr int kGestures = 300;
  constexpr int kValues = 20;
  HostCallQueue q;
  q.allocate(12, 2);
  std::atomic<int> running{2};
  auto drag = [&](int p) {
    for (int g = 0; g < kGestures; ++g) {
      q.beginEdit(p);
      for (int v = 1; v <= kValues; ++v) q.performEdit(p, float(g * kValues + v));
      q.endEdit(p);
    }
    running.fetch_sub(1);
  };
  std::thread a(drag, 0), b(drag, 1);
  struct Heard {
    bool open = false;
    float last = 0;
    int gestures = 0;
    int faults = 0;
  } heard[2];
  auto sink = [&](const HostCall& c) {
    Heard& h = heard[c.paramIndex];
    switch (c.kind) {
      case HostCall::Kind::BeginEdit:
        h.faults += h.open;
        h.open = true;
        break;
      case HostCall::Kind::PerformEdit:
        h.faults += !h.open || !(c.value > h.last);
        h.last = c.value;
        break;
      case HostCall::Kind::EndEdit:
        // Every gesture ends on its own last value.
        h.faults += !h.open || int(h.last) % kValues != 0;
        h.open = false;
        ++h.gestures;
        break;
      case HostCall::Kind::Resize:
        ++h.faults;
        break;
    }
  };
  while (running.load() > 0) {
    q.deliver(sink);
    std::this_thread::yield();
  }
  a.join();
  b.join();
  q.deliverAndEndGestures(sink);
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(heard[p].faults, 0);
    EXPECT_FALSE(heard[p].open);
  }
  EXPECT_GT(heard[0].gestures + heard[1].gestures, 0);
  EXPECT_EQ(uint64_t(heard[0].gestures + heard[1].gestures) + q.dropped(), uint64_t(2 * kGestures));
}

}  // namespace
