#include "zorbel/client/hostcallqueue.h"

#include <algorithm>

#include "zorbel/core/log.h"

namespace zorbel {

namespace {

// Calls copied out per hold of the lock while delivering: a host call never runs under it, and
// the window's threads wait at most for one such copy.
constexpr int kDeliveryBatch = 64;

}  // namespace

HostCallQueue::HostCallQueue() { lock.lazyThreadSafeInitialization(); }

HostCallQueue::~HostCallQueue() = default;

void HostCallQueue::allocate(int capacity, int numParams) {
  ScopedLock hold(lock);
  if (!ring.empty()) return;
  ring.resize(size_t(std::max(capacity, 3)));
  gestures.resize(size_t(std::max(numParams, 0)));
}

void HostCallQueue::append(const HostCall& call) {
  at(count) = call;
  ++count;
  queuedNow.store(count, std::memory_order_release);
}

HostCallQueue::Gesture* HostCallQueue::gestureOf(int paramIndex) {
  return paramIndex >= 0 && size_t(paramIndex) < gestures.length ? &gestures[size_t(paramIndex)] : nullptr;
}

bool HostCallQueue::drop() {
  // The first drop of the queue's life is worth one line; a host that never takes the calls
  // would otherwise fill the log.
  if (droppedCount.fetch_add(1, std::memory_order_relaxed) == 0)
    debugLogf("host calls: %d queued and the host takes none; gestures are dropped until it does", int(ring.length));
  return false;
}

bool HostCallQueue::replaceLast(const HostCall& call) {
  for (int i = count - 1; i >= 0; --i) {
    HostCall& queued = at(i);
    if (queued.kind != call.kind) continue;
    if (call.kind == HostCall::Kind::PerformEdit && queued.paramIndex != call.paramIndex) continue;
    queued = call;
    return true;
  }
  return false;
}

bool HostCallQueue::beginEdit(int paramIndex) {
  {
    ScopedLock hold(lock);
    if (ring.empty()) return false;
    Gesture* g = gestureOf(paramIndex);
    if (g == nullptr) {
      if (freeRoom() <= keptSlots) return drop();
      append({HostCall::Kind::BeginEdit, paramIndex});
      return true;
    }
    // Inside a dropped gesture every nested begin is dropped too, and counted with the outermost.
    if (g->dropped > 0) {
      ++g->dropped;
      return false;
    }
    // Room for the begin itself beyond the kept slots, then slots for its end and, when the host
    // sees the gesture begin here, for a value.
    const bool outermost = g->queued == 0;
    const int slots = outermost ? 2 : 1;
    if (freeRoom() < keptSlots + 1 + slots) {
      ++g->dropped;
    } else {
      append({HostCall::Kind::BeginEdit, paramIndex});
      ++g->queued;
      keptSlots += slots;
      if (outermost) g->valueSlotKept = true;
      return true;
    }
  }
  return drop();
}

bool HostCallQueue::performEdit(int paramIndex, float normalizedValue) {
  const HostCall call{HostCall::Kind::PerformEdit, paramIndex, normalizedValue};
  {
    ScopedLock hold(lock);
    if (ring.empty()) return false;
    Gesture* g = gestureOf(paramIndex);
    if (g != nullptr && g->queued > 0) {
      // A gesture the host sees: its value goes in, into the slot kept for it if need be, or
      // replaces its last queued value.
      if (g->valueSlotKept) {
        g->valueSlotKept = false;
        --keptSlots;
      } else if (freeRoom() <= keptSlots) {
        return replaceLast(call);
      }
      append(call);
      ++g->valuesQueued;
      return true;
    }
    if (g != nullptr && g->dropped > 0) return false;  // its gesture was dropped and counted
    // A value outside any gesture.
    if (freeRoom() > keptSlots) {
      append(call);
      if (g != nullptr) ++g->valuesQueued;
      return true;
    }
    if (replaceLast(call)) return true;
  }
  return drop();
}

bool HostCallQueue::endEdit(int paramIndex) {
  {
    ScopedLock hold(lock);
    if (ring.empty()) return false;
    Gesture* g = gestureOf(paramIndex);
    if (g == nullptr) {
      if (freeRoom() <= keptSlots) return drop();
      append({HostCall::Kind::EndEdit, paramIndex});
      return true;
    }
    if (g->dropped > 0) {
      --g->dropped;
      return false;
    }
    // The host never saw this gesture begin (or saw it ended when the window closed).
    if (g->queued == 0) return false;
    append({HostCall::Kind::EndEdit, paramIndex});  // into its kept slot
    ++g->endsQueued;
    --g->queued;
    --keptSlots;
    if (g->queued == 0 && g->valueSlotKept) {
      g->valueSlotKept = false;
      --keptSlots;
    }
  }
  return true;
}

bool HostCallQueue::resize(int width, int height) {
  HostCall call{HostCall::Kind::Resize};
  call.width = width;
  call.height = height;
  {
    ScopedLock hold(lock);
    if (ring.empty()) return false;
    if (freeRoom() > keptSlots) {
      append(call);
      return true;
    }
    if (replaceLast(call)) return true;
  }
  return drop();
}

void HostCallQueue::takeValue(int paramIndex) {
  Gesture* g = gestureOf(paramIndex);
  if (g == nullptr) return;
  --g->valuesQueued;
  // A gesture still open in the host whose last queued value leaves keeps a slot for its next
  // one: the room the value leaves.
  if (g->queued > 0 && g->valuesQueued == 0 && !g->valueSlotKept) {
    g->valueSlotKept = true;
    ++keptSlots;
  }
}

bool HostCallQueue::gestureUnfinished(int paramIndex) {
  ScopedLock hold(lock);
  const Gesture* g = gestureOf(paramIndex);
  return g != nullptr && (g->queued > 0 || g->endsQueued > 0);
}

int HostCallQueue::queued() {
  ScopedLock hold(lock);
  return count;
}

int HostCallQueue::deliver(Sink sink) {
  // The host calls this many times a second while the editor is idle: then it costs one load.
  if (!hasQueued()) return 0;
  bool idle = false;
  if (!delivering.compare_exchange_strong(idle, true, std::memory_order_acquire)) return 0;
  int delivered = 0;
  int pending;
  {
    ScopedLock hold(lock);
    pending = count;
  }
  HostCall batch[kDeliveryBatch];
  while (pending > 0) {
    int n = 0;
    {
      ScopedLock hold(lock);
      n = std::min({pending, count, kDeliveryBatch});
      for (int i = 0; i < n; ++i) {
        batch[i] = at(i);
        if (batch[i].kind == HostCall::Kind::PerformEdit) takeValue(batch[i].paramIndex);
        if (batch[i].kind == HostCall::Kind::EndEdit) {
          if (Gesture* g = gestureOf(batch[i].paramIndex)) --g->endsQueued;
        }
      }
      head = ring.empty() ? 0 : (head + n) % int(ring.length);
      count -= n;
      queuedNow.store(count, std::memory_order_release);
    }
    if (n == 0) break;
    for (int i = 0; i < n; ++i) sink(batch[i]);
    delivered += n;
    pending -= n;
  }
  delivering.store(false, std::memory_order_release);
  return delivered;
}

int HostCallQueue::deliverAndEndGestures(Sink sink) {
  {
    ScopedLock hold(lock);
    // The room of these ends was kept when their begins were queued.
    for (size_t i = 0; i < gestures.length; ++i) {
      Gesture& g = gestures[i];
      for (; g.queued > 0; --g.queued) {
        append({HostCall::Kind::EndEdit, int32_t(i)});
        ++g.endsQueued;
      }
      g.dropped = 0;
      g.valueSlotKept = false;
    }
    keptSlots = 0;
  }
  return deliver(sink);
}

}  // namespace zorbel
