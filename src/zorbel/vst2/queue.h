// zorbel.vst2.queue: the bounded queue that carries a VST2 host's set-up changes and MIDI events
// from whichever thread delivers them to the audio thread.
//
// The dispatcher runs on the host's UI thread, except effProcessEvents, which a host calls on its
// audio thread: the queue's only consumer. A push that waited for room could therefore wait for
// itself, so no push ever waits. A MIDI message that finds the ring full is dropped and counted.
// A reset message is a whole snapshot of the set-up, so it is never dropped: one that finds the
// ring full waits in a slot of its own (a later one replaces it), and is handed out after every
// message that was held when it arrived, so the audio thread still applies everything in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zorbel/client/midi.h"
#include "zorbel/core/sync.h"

namespace zorbel {

// One queue entry: a reset (set-up snapshot) or one MIDI event.
struct HostToAudioMessage {
  enum Kind : int32_t { Reset = 0, Midi = 1 };

  int32_t kind = Reset;
  int32_t maxFrames = 0;      // block size (reset)
  float sampleRate = 0.0f;    // (reset)
  int32_t hostInputs = 0;     // channel counts the host announced (reset)
  int32_t hostOutputs = 0;
  int32_t usedInputs = 0;     // legal I/O chosen for them (reset)
  int32_t usedOutputs = 0;
  MidiMessage midiMessage;    // (MIDI)
};

class LockedQueue {
 public:
  // A ring of `capacity` messages. may allocate
  explicit LockedQueue(size_t capacity);
  ~LockedQueue();
  LockedQueue(const LockedQueue&) = delete;
  LockedQueue& operator=(const LockedQueue&) = delete;

  // Never waits for room. False only for a message dropped because the ring is full (MIDI).
  // [any thread] locks: lock, only while a slot is written
  bool pushBack(const HostToAudioMessage& message);

  // The oldest message, or false when none is held. [audio-thread] locks: lock, only while a
  // slot is read
  bool tryPopFront(HostToAudioMessage* message);

  // Messages held, the waiting reset included. [any thread] locks: lock
  size_t size();

  // MIDI messages dropped for want of room since creation. [any thread]
  uint64_t droppedCount() const { return dropped.load(std::memory_order_relaxed); }

  const size_t capacity;

 private:
  HostToAudioMessage* storage = nullptr;
  size_t first = 0;  // slot of the oldest message
  size_t count = 0;  // messages in the ring
  bool resetWaiting = false;
  HostToAudioMessage waitingReset;
  size_t messagesBeforeReset = 0;  // ring messages to hand out before the waiting reset
  UncheckedMutex lock;
  std::atomic<uint64_t> dropped{0};
};

}  // namespace zorbel
