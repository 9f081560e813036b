// zorbel.client.midi: short MIDI messages stamped with a frame offset, and the queue that hands
// them out chunk by chunk in time order.
//
// A MidiQueue keeps every message at its absolute frame position (its offset plus the frames
// already taken out of the queue since the last reset), so the messages of a whole host block can
// be queued first and then taken out per processing chunk. Messages of the same frame come out
// in the order they were given (a binary min-heap with a tie-break on arrival order).
//
// Positions and the running frame count are 64-bit: a 32-bit count would overflow after about
// 12 hours at 48 kHz without a reset. Offsets handed in and out stay 32-bit and relative.
//
// No lock: each queue is used by one thread at a time (the host's audio thread).
#pragma once

#include <cstdint>
#include <span>

#include "zorbel/core/vec.h"

namespace zorbel {

struct MidiMessage {
  int32_t offset = 0;      // frames from the start of the current chunk (may be negative: late)
  uint8_t statusByte = 0;  // MIDI status, channel in the low four bits
  uint8_t data1 = 0;
  uint8_t data2 = 0;
};

// The offset at which a host message stamped `offset` frames into a block of `frames` frames is
// queued: a stamp at or past the block's end is due at its last frame, so the queue never holds
// messages for blocks that have not come (a host stamping far ahead would grow it without bound).
inline int32_t dueWithinBlock(int32_t offset, int32_t frames) {
  return offset < frames ? offset : (frames > 0 ? frames - 1 : 0);
}

class MidiQueue {
 public:
  struct HeapEntry {
    int64_t position;  // absolute frame position since the last reset
    int32_t insertNumber;
    uint8_t statusByte;
    uint8_t data1;
    uint8_t data2;
  };

  // Messages a queue takes without allocating from its first one on, once reserved: a dense
  // burst of controllers or notes in one host block. More still queue (the buffers grow on the
  // audio thread then); none is dropped.
  static constexpr size_t kReservedMessages = 512;

  // Heap with room for 3 entries holding only the unused entry 0. may allocate
  MidiQueue();

  // Room for `messages` pending messages and as many due at once, so that neither addMessage
  // nor getNextMidiMessages allocates until more are held. Never shrinks. may allocate
  void reserve(size_t messages);

  // Drops every message and restarts the frame count; keeps the buffers. [audio-thread]
  void reset();

  // Queues msg at offset frames after the frames already taken out. [audio-thread] allocates
  // only beyond the reserved room (or the largest number of simultaneous messages so far).
  void addMessage(const MidiMessage& msg);

  // The messages due within the next `frames` frames, offsets relative to the start of those
  // frames (a message whose time has passed comes out with a negative offset); then advances the
  // frame count. The view is valid until the next call. [audio-thread] allocates only when more
  // messages fall due at once than the reserved room (or any call before) held.
  std::span<const MidiMessage> getNextMidiMessages(int frames);

  int64_t runningFrameCount = 0;
  Vec<MidiMessage> dueMessages;
  int32_t insertCounter = 0;
  Vec<HeapEntry> heap;  // binary min-heap from index 1; index 0 is an unused entry, always present

  size_t pendingCount() const { return heap.length - 1; }
  // Whether getNextMidiMessages(frames) would return any message. [audio-thread]
  bool anyDueWithin(int frames) const { return heap.length > 1 && heap[1].position < runningFrameCount + frames; }

 private:
  void insertElement(const HeapEntry& entry);
  void popMinElement();
  static bool comesBefore(const HeapEntry& a, const HeapEntry& b);
};

}  // namespace zorbel
