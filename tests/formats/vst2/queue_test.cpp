// The host-to-audio queue: bounded, never waiting, MIDI beyond its room dropped and counted,
// resets never lost and applied in order; and the same under producers on two threads while the
// consumer drains.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zorbel/vst2/queue.h"

namespace zbtest {
namespace {

using zorbel::HostToAudioMessage;
using zorbel::LockedQueue;

HostToAudioMessage midi(int32_t serial) {
  HostToAudioMessage m;
  m.kind = HostToAudioMessage::Midi;
  m.midiMessage.offset = serial;
  m.midiMessage.statusByte = 0x90;
  return m;
}

HostToAudioMessage reset(int32_t frames) {
  HostToAudioMessage m;
  m.kind = HostToAudioMessage::Reset;
  m.maxFrames = frames;
  return m;
}

// What the consumer sees, as "m<serial>" and "r<frames>".
std::vector<std::string> drain(LockedQueue& q) {
  std::vector<std::string> seen;
  HostToAudioMessage m;
  while (q.tryPopFront(&m)) {
    const bool isMidi = m.kind == HostToAudioMessage::Midi;
    std::string entry = std::to_string(isMidi ? m.midiMessage.offset : m.maxFrames);
    entry.insert(entry.begin(), isMidi ? 'm' : 'r');
    seen.push_back(entry);
  }
  return seen;
}

TEST(VST2Queue, MidiBeyondTheRoomIsDroppedAndCounted) {
  LockedQueue q(4);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(q.pushBack(midi(i)), i < 4) << i;
  EXPECT_EQ(q.size(), 4u);
  EXPECT_EQ(q.droppedCount(), 2u);
  EXPECT_EQ(drain(q), (std::vector<std::string>{"m0", "m1", "m2", "m3"}));
  // Room again, and the ring wraps round.
  for (int i = 10; i < 13; ++i) EXPECT_TRUE(q.pushBack(midi(i)));
  EXPECT_EQ(drain(q), (std::vector<std::string>{"m10", "m11", "m12"}));
  EXPECT_EQ(q.droppedCount(), 2u);
}

TEST(VST2Queue, ResetIntoAFullQueueWaitsInItsSlotAndKeepsItsPlace) {
  LockedQueue q(3);
  q.pushBack(midi(0));
  q.pushBack(midi(1));
  q.pushBack(midi(2));
  EXPECT_TRUE(q.pushBack(reset(64)));
  // A newer reset replaces the waiting one: it is the whole set-up as it now stands.
  EXPECT_TRUE(q.pushBack(reset(128)));
  EXPECT_EQ(q.size(), 4u);
  HostToAudioMessage m;
  ASSERT_TRUE(q.tryPopFront(&m));
  EXPECT_EQ(m.midiMessage.offset, 0);
  // Room for one: MIDI that arrives now comes after the waiting reset.
  EXPECT_TRUE(q.pushBack(midi(3)));
  EXPECT_FALSE(q.pushBack(midi(4)));
  EXPECT_EQ(drain(q), (std::vector<std::string>{"m1", "m2", "r128", "m3"}));
  EXPECT_EQ(q.droppedCount(), 1u);
  EXPECT_EQ(q.size(), 0u);
}

TEST(VST2QueueConcurrency, TwoProducersAndTheDrainingConsumerLoseNothingOutOfOrder) {
  LockedQueue q(64);
  constexpr int kMidi = 20000;
  constexpr int kResets = 2000;
  std::atomic<bool> producing{true};
  std::atomic<int> midiAccepted{0};
  std::thread midiProducer([&] {
    for (int i = 0; i < kMidi; ++i) midiAccepted += q.pushBack(midi(i)) ? 1 : 0;
  });
  std::thread resetProducer([&] {
    for (int i = 1; i <= kResets; ++i) q.pushBack(reset(i));
  });
  std::thread stopper([&] {
    midiProducer.join();
    resetProducer.join();
    producing = false;
  });

  int lastMidi = -1;
  int lastReset = 0;
  int midiSeen = 0;
  bool inOrder = true;
  for (;;) {
    const bool stillProducing = producing.load();
    HostToAudioMessage m;
    while (q.tryPopFront(&m)) {
      if (m.kind == HostToAudioMessage::Midi) {
        inOrder = inOrder && m.midiMessage.offset > lastMidi;
        lastMidi = m.midiMessage.offset;
        ++midiSeen;
      } else {
        // Resets may be superseded, never reordered.
        inOrder = inOrder && m.maxFrames > lastReset;
        lastReset = m.maxFrames;
      }
    }
    if (!stillProducing) break;
    std::this_thread::yield();
  }
  stopper.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(lastReset, kResets);  // the newest set-up always arrives
  EXPECT_EQ(midiSeen, midiAccepted.load());
  EXPECT_EQ(uint64_t(midiSeen) + q.droppedCount(), uint64_t(kMidi));
}

}  // namespace
}  // namespace zbtest
