/*
 * Tests MidiQueue as a frame-timed buffer. Messages are added with offsets that count from the
 * frames already taken out. getNextMidiMessages(n) returns those due within the next n frames, in
 * time order, with offsets relative to the start of that chunk, and advances runningFrameCount by
 * n. Messages due later wait for later chunks. Arrival order is kept among equal times, ordering
 * still holds past 2^31 frames, reset empties the queue, and a warmed-up queue allocates nothing.
 */
#include "zorbel/client/midi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/allocprobe.h"

namespace zorbel {
namespace {

// The key serves only as a tag, so each message can be recognised in the results.
MidiMessage noteOn(int offset, uint8_t key) { return MidiMessage{offset, 0x90, key, 100}; }

// Reduces messages to (offset, key) pairs so that whole results compare as plain vectors.
std::vector<std::pair<int, int>> offsetsAndKeys(std::span<const MidiMessage> messages) {
  std::vector<std::pair<int, int>> out;
  for (const MidiMessage& m : messages) out.push_back({m.offset, m.data1});
  return out;
}

using Due = std::vector<std::pair<int, int>>;

TEST(MidiQueue, TimeOrderKeepsArrivalOrderWithinAFrame) {
  MidiQueue queue;
  queue.addMessage(noteOn(5, 1));
  queue.addMessage(noteOn(3, 2));
  queue.addMessage(noteOn(3, 3));
  queue.addMessage(noteOn(0, 4));
  EXPECT_EQ(offsetsAndKeys(queue.getNextMidiMessages(512)), (Due{{0, 4}, {3, 2}, {3, 3}, {5, 1}}));
}

TEST(MidiQueue, MessagesAreTakenOutChunkByChunk) {
  MidiQueue queue;
  queue.addMessage(noteOn(600, 1));
  EXPECT_TRUE(queue.getNextMidiMessages(512).empty());
  // The message at 600 misses the first 512-frame chunk and comes out of the second at 600 - 512 =
  // 88.
  EXPECT_EQ(offsetsAndKeys(queue.getNextMidiMessages(512)), (Due{{88, 1}}));

  // Offsets given later count from the frames already taken out: absolute 1024 + 10.
  queue.addMessage(noteOn(10, 2));
  EXPECT_EQ(offsetsAndKeys(queue.getNextMidiMessages(512)), (Due{{10, 2}}));
  // Three chunks of 512 frames: 3 × 512 = 1536.
  EXPECT_EQ(queue.runningFrameCount, 1536);

  // An empty queue still advances; a message whose time has passed comes out late (negative).
  EXPECT_TRUE(queue.getNextMidiMessages(100).empty());
  EXPECT_EQ(queue.runningFrameCount, 1636);
  // Offset -30 at count 1636 is absolute frame 1606, already passed, so it comes out with its
  // negative offset unchanged.
  queue.addMessage(noteOn(-30, 3));
  EXPECT_EQ(offsetsAndKeys(queue.getNextMidiMessages(64)), (Due{{-30, 3}}));
}

TEST(MidiQueue, StaysInOrderAfterCrossingTwoToThe31Frames) {
  MidiQueue queue;
  // About 12.4 hours at 48 kHz without a reset.
  const int64_t target = (int64_t(1) << 31) - 700;
  // Chunks are capped at 2^30 frames so that each count fits in the int that getNextMidiMessages
  // takes.
  while (queue.runningFrameCount < target) {
    int frames = static_cast<int>(std::min<int64_t>(target - queue.runningFrameCount, 1 << 30));
    queue.getNextMidiMessages(frames);
  }
  // Target is 2^31 - 700, so this message sits at 2^31 + 300. After 512 + 400 frames the count is
  // 2^31 + 212, which leaves offset 88 in the third chunk.
  queue.addMessage(noteOn(1000, 1));  // lies past 2^31
  queue.addMessage(noteOn(200, 2));   // before it
  EXPECT_EQ(offsetsAndKeys(queue.getNextMidiMessages(512)), (Due{{200, 2}}));
  EXPECT_TRUE(queue.getNextMidiMessages(400).empty());
  EXPECT_EQ(offsetsAndKeys(queue.getNextMidiMessages(512)), (Due{{88, 1}}));
  EXPECT_GT(queue.runningFrameCount, int64_t(1) << 31);
}

TEST(MidiQueue, ResetDropsPendingMessagesAndRestartsTheCount) {
  MidiQueue queue;
  for (int i = 0; i < 20; ++i) queue.addMessage(noteOn(1000 + i, uint8_t(i)));
  queue.getNextMidiMessages(256);
  queue.reset();
  EXPECT_EQ(queue.runningFrameCount, 0);
  EXPECT_EQ(queue.pendingCount(), 0u);
  queue.addMessage(noteOn(7, 99));
  EXPECT_EQ(offsetsAndKeys(queue.getNextMidiMessages(8)), (Due{{7, 99}}));
}

// The reference is a stable sort by offset, so equal offsets keep their arrival index. Adding each
// chunk's start to its offsets rebuilds the block offsets. The fixed seed keeps every run the
// same.
TEST(MidiQueue, MatchesAStableSortOfRandomMessages) {
  std::mt19937 random(42);
  MidiQueue queue;
  for (int block = 0; block < 50; ++block) {
    // a host block of 1024 frames taken out in chunks of 100
    std::vector<std::pair<int, int>> given;
    int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      int offset = static_cast<int>(random() % 1024);
      given.push_back({offset, i});
      queue.addMessage(noteOn(offset, uint8_t(i)));
    }
    std::stable_sort(given.begin(), given.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Due taken;
    for (int start = 0; start < 1024; start += 100) {
      // The final chunk holds 1024 - 1000 = 24 frames.
      int frames = std::min(100, 1024 - start);
      for (const MidiMessage& m : queue.getNextMidiMessages(frames)) {
        ASSERT_GE(m.offset, 0);
        ASSERT_LT(m.offset, frames);
        taken.push_back({start + m.offset, m.data1});
      }
    }
    ASSERT_EQ(taken, given) << block;
  }
}

TEST(MidiQueue, WarmQueueAllocatesNothing) {
  MidiQueue queue;
  auto round = [&] {
    for (int i = 0; i < 64; ++i) queue.addMessage(noteOn(i * 7 % 512, uint8_t(i)));
    queue.getNextMidiMessages(512);
  };
  // An unmeasured first round lets the queue's storage grow, so the probe sees only the rounds
  // after it.
  round();
  zbtest::AllocationProbe probe;
  for (int i = 0; i < 10; ++i) round();
  EXPECT_EQ(probe.allocations(), 0u);
}

}  // namespace
}  // namespace zorbel
