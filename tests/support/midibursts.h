#pragma once
// The host MIDI that every format's audio path takes without allocating on the audio thread: the
// first message an instance ever gets, and bursts of up to 512 in one block of 512 frames, held
// by the queue over the block or due at one frame. A bigger burst may allocate (the queues grow)
// but loses nothing. Message i is a note-on (or a controller) for note i % 128.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zorbel/client/midi.h"

namespace zbtest {

struct MidiBurst {
  const char* name;
  int messages;
  int spacing;  // frames between messages (0: all at one frame)
  bool allocates;

  int32_t offset(int i) const { return i * spacing % 512; }
  static uint8_t key(int i) { return uint8_t(i % 128); }
};

inline constexpr MidiBurst kMidiBursts[] = {
    {"the first message", 1, 0, false},
    {"512 over the block", 512, 1, false},  // all held by the queue at once
    {"512 at one frame", 512, 0, false},    // and all due at once
    {"1000 at one frame", 1000, 0, true},
};

// Every message of the burst reached the plug-in, in order.
inline void expectBurstReceived(const std::vector<zorbel::MidiMessage>& received, const MidiBurst& burst) {
  ASSERT_EQ(received.size(), size_t(burst.messages));
  for (int i = 0; i < burst.messages; ++i) ASSERT_EQ(received[size_t(i)].data1, MidiBurst::key(i)) << i;
}

}  // namespace zbtest
