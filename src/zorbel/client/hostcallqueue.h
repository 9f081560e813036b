// zorbel.client.hostcallqueue: the editor's calls into the host, carried from the window's
// threads to the host's UI thread.
//
// A host takes edit gestures (begin, values, end) and resize requests only on its UI thread,
// while the editor makes them on its window's threads. A format client's host command pushes
// each call here, in the order made, and the host UI thread delivers them later: from the VST3
// frame's run-loop timer, from the LV2 UI's idle call, and once more when the window closes.
// The parameter itself has changed before its call is queued; only the host hears of it later.
//
// Bounded: the room is sized on the host UI thread before the window opens, and pushing never
// allocates. When the room runs out, a gesture begun then is dropped whole (its begin, values and
// end), a value of a gesture already queued replaces that gesture's last queued value, and a
// resize replaces the last queued resize; the first drop is logged. Room is kept for the end of
// every queued begin and for a value of every open queued gesture, so the host never sees a
// begin without its end, nor an end of a gesture it did not see begin, and always hears the
// last value of every gesture it saw. Closing ends in the host every gesture still open there.
//
// Gestures are tracked for the parameter indices 0 .. numParams-1 given to allocate (the only
// ones the parameters send); calls for other indices are taken one by one.
//
// Locks: one lock of the queue's own, held only while calls are copied in or out, never during a
// call into the host; the window's threads wait on nothing else here.
#pragma once

#include <atomic>
#include <cstdint>

#include "zorbel/core/delegate.h"
#include "zorbel/core/sync.h"
#include "zorbel/core/vec.h"

namespace zorbel {

struct HostCall {
  enum class Kind : uint8_t { BeginEdit, PerformEdit, EndEdit, Resize };
  Kind kind = Kind::BeginEdit;
  int32_t paramIndex = 0;  // the edits
  float value = 0.0f;      // PerformEdit: the normalized value
  int32_t width = 0;       // Resize
  int32_t height = 0;
};

class HostCallQueue {
 public:
  using Sink = FunctionRef<void(const HostCall&)>;

  // Room for the calls of a fast drag between two deliveries many times over, and for a few
  // seconds of them in a host that delivers only when the window closes.
  static constexpr int kDefaultCapacity = 1024;

  HostCallQueue();
  ~HostCallQueue();
  HostCallQueue(const HostCallQueue&) = delete;
  HostCallQueue& operator=(const HostCallQueue&) = delete;

  // Room for `capacity` calls (at least 3) and gestures on numParams parameters. The first call
  // sizes the queue; later ones keep it. Not while the window's threads run. [host UI thread]
  // may allocate
  void allocate(int capacity, int numParams);
  bool isAllocated() const { return !ring.empty(); }

  // Queue one call; false when it was dropped. Before allocate every call is dropped (and not
  // counted: there is no window to make it).
  // [window thread] [any thread] locks: the queue's lock. no allocation
  bool beginEdit(int paramIndex);
  bool performEdit(int paramIndex, float normalizedValue);
  bool endEdit(int paramIndex);
  bool resize(int width, int height);

  // Hands every queued call to sink, in order, outside the lock; calls queued meanwhile wait for
  // the next delivery. A delivery started from inside another one (a host that calls back into
  // the plug-in) delivers nothing, so the outer one keeps the order. Returns the calls delivered.
  // [host UI thread]
  int deliver(Sink sink);
  // Closing, once the window's threads have ended: the queued calls, then an end for every
  // gesture the host saw begin and not end; the gesture record starts afresh. [host UI thread]
  int deliverAndEndGestures(Sink sink);

  // Whether the host has yet to be handed the end of a gesture on the parameter that the queue
  // took: the gesture is still open in the editor, or its end waits here. A gesture dropped whole
  // never counts. [any thread] locks: the queue's lock
  bool gestureUnfinished(int paramIndex);

  // [any thread]
  int queued();
  // Whether a call waits, without the lock: a call queued meanwhile may be missed, and waits
  // for the next delivery. [any thread]
  bool hasQueued() const { return queuedNow.load(std::memory_order_acquire) > 0; }
  // Calls dropped for want of room (a dropped gesture counts once). [any thread]
  uint64_t dropped() const { return droppedCount.load(std::memory_order_relaxed); }

 private:
  // The gestures of one parameter. Begins nest: those queued (their ends owed to the host) and
  // those dropped (their ends dropped too; always the inner ones). While one is open in the host
  // it has a value in the ring or a slot kept for one.
  struct Gesture {
    int32_t queued = 0;
    int32_t dropped = 0;
    int32_t valuesQueued = 0;
    int32_t endsQueued = 0;  // ends in the ring, not yet delivered
    bool valueSlotKept = false;
  };

  // The caller holds lock.
  int freeRoom() const { return int(ring.length) - count; }
  HostCall& at(int position) { return ring[size_t((head + position) % int(ring.length))]; }
  void append(const HostCall& call);
  Gesture* gestureOf(int paramIndex);
  // The newest queued value of the parameter, or the newest resize, takes the call's values;
  // false when there is none.
  bool replaceLast(const HostCall& call);
  bool drop();
  // A value leaves the ring for the host.
  void takeValue(int paramIndex);

  UncheckedMutex lock;
  Vec<HostCall> ring;
  Vec<Gesture> gestures;
  int head = 0;
  int count = 0;
  std::atomic<int> queuedNow{0};  // count, published under lock for hasQueued
  int keptSlots = 0;  // room kept for owed ends and for the values of open gestures
  std::atomic<uint64_t> droppedCount{0};
  std::atomic<bool> delivering{false};
};

}  // namespace zorbel
