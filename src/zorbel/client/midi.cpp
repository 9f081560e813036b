/*
 * Implements MidiQueue as a binary min-heap stored from index 1, keyed by absolute frame position,
 * with ties broken by insertion number. addMessage stamps each message at runningFrameCount plus
 * its offset. getNextMidiMessages pops every entry due before the chunk's end into dueMessages,
 * makes their offsets relative again, then advances runningFrameCount. Keeping placeholder entry 0
 * puts the children of entry i at 2i and 2i+1.
 */
#include "zorbel/client/midi.h"

#include <limits>
#include <utility>

#include "zorbel/core/check.h"

namespace zorbel {

MidiQueue::MidiQueue() { reset(); }

void MidiQueue::reserve(size_t messages) {
  heap.reserve(messages + 1);  // entry 0 is unused
  dueMessages.reserve(messages);
}

void MidiQueue::reset() {
  runningFrameCount = 0;
  insertCounter = 0;
  // A queue never reserved gets room for the placeholder and two entries; a reserved one keeps its
  // buffer.
  if (heap.capacity == 0) heap.reserve(3);
  heap.length = 1;
  heap[0] = HeapEntry{};
}

bool MidiQueue::comesBefore(const HeapEntry& a, const HeapEntry& b) {
  if (a.position != b.position) return a.position < b.position;
  // Insertion numbers compare through their difference, so the counter may wrap around.
  int32_t difference = static_cast<int32_t>(static_cast<uint32_t>(a.insertNumber) - static_cast<uint32_t>(b.insertNumber));
  ZB_CHECK(difference != 0);  // every entry has its own number
  return difference < 0;
}

void MidiQueue::addMessage(const MidiMessage& msg) {
  HeapEntry entry{};
  entry.position = runningFrameCount + msg.offset;
  entry.statusByte = msg.statusByte;
  entry.data1 = msg.data1;
  entry.data2 = msg.data2;
  insertElement(entry);
}

void MidiQueue::insertElement(const HeapEntry& entry) {
  HeapEntry added = entry;
  added.insertNumber = insertCounter;
  insertCounter = static_cast<int32_t>(static_cast<uint32_t>(insertCounter) + 1);
  heap.append(added);
  size_t i = heap.length - 1;
  // Sift up: swap with the parent at i/2 until the root (index 1) or an earlier parent is reached.
  while (i >= 2 && comesBefore(heap[i], heap[i / 2])) {
    std::swap(heap[i], heap[i / 2]);
    i /= 2;
  }
}

void MidiQueue::popMinElement() {
  // Needs at least one entry; the last entry fills the root and sifts down.
  size_t last = heap.length - 1;
  heap[1] = heap[last];
  heap.length = last;
  size_t size = heap.length;
  size_t i = 1;
  for (;;) {
    size_t first = i;
    size_t left = 2 * i;
    size_t right = left + 1;
    if (left < size && comesBefore(heap[left], heap[first])) first = left;
    if (right < size && comesBefore(heap[right], heap[first])) first = right;
    if (first == i) break;
    std::swap(heap[i], heap[first]);
    i = first;
  }
}

std::span<const MidiMessage> MidiQueue::getNextMidiMessages(int frames) {
  dueMessages.clearKeepingCapacity();
  int64_t end = runningFrameCount + frames;
  // Strictly before the end: with runningFrameCount 0 and 64 frames, a message at 64 waits for the
  // next chunk.
  while (heap.length > 1 && heap[1].position < end) {
    const HeapEntry& due = heap[1];
    int64_t relative = due.position - runningFrameCount;
    if (relative < std::numeric_limits<int32_t>::min()) relative = std::numeric_limits<int32_t>::min();
    MidiMessage msg;
    msg.offset = static_cast<int32_t>(relative);
    msg.statusByte = due.statusByte;
    msg.data1 = due.data1;
    msg.data2 = due.data2;
    dueMessages.append(msg);
    popMinElement();
  }
  // Advances even when nothing was due, so later offsets stay relative to the next chunk.
  runningFrameCount = end;
  return dueMessages.view();
}

}  // namespace zorbel
