/*
 * A fixed ring of messages under one lock, plus one slot for a reset that found the ring full;
 * pops hand that reset out once the messages ahead of it are gone.
 */
#include "zorbel/vst2/queue.h"

#include "zorbel/core/alloc.h"

namespace zorbel {

LockedQueue::LockedQueue(size_t capacityInMessages) : capacity(capacityInMessages) {
  storage = allocateArray<HostToAudioMessage>(capacity);
  lock.lazyThreadSafeInitialization();
}

LockedQueue::~LockedQueue() {
  freeBytes(storage);
  lock.destroy();
}

bool LockedQueue::pushBack(const HostToAudioMessage& message) {
  ScopedLock held(lock);
  if (count < capacity) {
    // The ring wraps: with first 6, count 3 and capacity 8, this writes slot 1.
    storage[(first + count) % capacity] = message;
    ++count;
    return true;
  }
  if (message.kind == HostToAudioMessage::Reset) {
    // The newest snapshot replaces an older waiting one: it holds everything that one held.
    waitingReset = message;
    resetWaiting = true;
    // Every message now held comes before it; a newer reset counts afresh.
    messagesBeforeReset = count;
    return true;
  }
  dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

bool LockedQueue::tryPopFront(HostToAudioMessage* message) {
  ScopedLock held(lock);
  if (resetWaiting && messagesBeforeReset == 0) {
    *message = waitingReset;
    resetWaiting = false;
    return true;
  }
  if (count == 0) return false;
  *message = storage[first];
  first = (first + 1) % capacity;
  --count;
  // Only messages ahead of the waiting reset count down; those pushed after it come out after it.
  if (resetWaiting) --messagesBeforeReset;
  return true;
}

size_t LockedQueue::size() {
  ScopedLock held(lock);
  return count + (resetWaiting ? 1 : 0);
}

}  // namespace zorbel
