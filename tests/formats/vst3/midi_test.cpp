// MIDI through VST3Client: controller pseudo-parameters, host events, output events.
#include <gtest/gtest.h>

#include <cmath>

#include "formats/vst3/harness.h"
#include "support/allocprobe.h"
#include "support/midibursts.h"

namespace zbtest {
namespace {

struct Expected {
  int32_t offset;
  uint8_t status, data1, data2;
};

void expectMessages(const std::vector<zorbel::MidiMessage>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].offset, want[i].offset);
    EXPECT_EQ(got[i].statusByte, want[i].status);
    EXPECT_EQ(got[i].data1, want[i].data1);
    EXPECT_EQ(got[i].data2, want[i].data2);
  }
}

// Pseudo-parameter IDs take 130 slots per channel above kMidiCCParamBase: controllers 0 to 127,
// then 128 (channel pressure in the cases below) and 129 (pitch bend). For example, cc(2, 129) is
// the base plus 389.
ParamID cc(int channel, int controller) { return zorbel::kMidiCCParamBase + ParamID(channel * 130 + controller); }

TEST(VST3Midi, ControllerPseudoParametersBecomeMessages) {
  // Values scale to each message's range. Pitch bend 0.5 gives 8192, which is data1 0x00 (the low
  // 7 bits) and data2 0x40 (the high 7 bits). A controller at 0.5 gives 64. The status carries the
  // channel in its low nibble, so 0xB5 is a control change on channel 5.
  struct Case {
    ParamID id;
    double value;
    Expected message;
  } cases[] = {
      {cc(2, 129), 1.0, {0, 0xE2, 0x7F, 0x7F}},    // pitch bend, top
      {cc(2, 129), 0.5, {0, 0xE2, 0x00, 0x40}},    // pitch bend, centre
      {cc(0, 129), -0.5, {0, 0xE0, 0x00, 0x00}},   // clamped below
      {cc(5, 7), 0.5, {3, 0xB5, 7, 64}},           // control change
      {cc(5, 7), 1.0, {3, 0xB5, 7, 127}},          // 128 clamps to 127
      {cc(15, 128), 0.25, {9, 0xDF, 32, 0}},       // channel pressure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " = " << c.value);
    // Each case gets a fresh harness, so no message from an earlier case can reach receivedMidi.
    Harness h;
    h.setup(48000, 512);
    ParamChanges changes;
    // The point's offset equals the expected message offset, so the message lands on the frame
    // where the point lies.
    changes.add(c.id, {{c.message.offset, c.value}});
    h.runStereo(64, &changes);
    expectMessages(h.probe->receivedMidi, {c.message});
    // Nothing of it reaches the client's parameters.
    EXPECT_DOUBLE_EQ(h.plug->getParamNormalized(0), 0.5);
  }
}

// Velocities become bytes: 1.0 gives 127, 0.004 still gives 1 rather than 0, and 0.5 gives 64. A
// note-off's velocity comes out as 0.
TEST(VST3Midi, HostEventsBecomeMessages) {
  Harness h;
  h.setup(48000, 512);
  EventList events;
  // Each event starts zeroed, so any field the fill lambda leaves alone, such as channel, is 0.
  auto add = [&](uint16 type, int32 offset, auto fill) {
    Event e{};
    e.type = type;
    e.sampleOffset = offset;
    fill(e);
    events.events.push_back(e);
  };
  add(Event::kNoteOnEvent, 0, [](Event& e) {
    e.noteOn.channel = 3;
    e.noteOn.pitch = 60;
    e.noteOn.velocity = 1.0f;
  });
  add(Event::kNoteOnEvent, 1, [](Event& e) {
    e.noteOn.pitch = 61;
    e.noteOn.velocity = 0.004f;
  });
  add(Event::kNoteOffEvent, 2, [](Event& e) {
    e.noteOff.channel = 1;
    e.noteOff.pitch = 60;
    e.noteOff.velocity = 0.7f;
  });
  add(Event::kLegacyMIDICCOutEvent, 3, [](Event& e) {
    e.midiCCOut.channel = 4;
    e.midiCCOut.controlNumber = 7;
    e.midiCCOut.value = 100;
  });
  add(Event::kLegacyMIDICCOutEvent, 4, [](Event& e) {
    e.midiCCOut.channel = 4;
    e.midiCCOut.controlNumber = kPitchBend;
    e.midiCCOut.value = 0x12;
    e.midiCCOut.value2 = 0x34;
  });
  add(Event::kLegacyMIDICCOutEvent, 5, [](Event& e) { e.midiCCOut.controlNumber = kAfterTouch; });  // skipped
  add(Event::kPolyPressureEvent, 6, [](Event&) {});                                                   // skipped
  add(Event::kNoteOnEvent, 7, [](Event& e) { e.noteOn.pitch = 99; });  // unreadable, skipped
  // failingEvent is an index into events.events, and index 7 is the pitch-99 note-on, the eighth
  // one added.
  events.failingEvent = 7;
  add(Event::kNoteOnEvent, 600, [](Event& e) {
    e.noteOn.pitch = 62;
    e.noteOn.velocity = 0.5f;
  });
  // 700 frames run as chunks of 512 and 188, so the event at 600 is due at frame 88 of the second
  // chunk.
  h.runStereo(700, nullptr, &events);
  expectMessages(h.probe->receivedMidi, {{0, 0x93, 60, 127},
                                         {1, 0x90, 61, 1},
                                         {2, 0x81, 60, 0},
                                         {3, 0xB4, 7, 100},
                                         {4, 0xE4, 0x12, 0x34},
                                         {600 - 512, 0x90, 62, 64}});  // in the second chunk
}

// Values outside what MIDI can carry: no byte may wrap round into another note or another
// meaning (velocity 2.02 would wrap to 0, a note-off; pitch 316 to note 60).
TEST(VST3Midi, HostEventsOutsideTheMidiRangesAreDroppedOrClamped) {
  Harness h;
  h.setup(48000, 512);
  EventList events;
  // Only pitch and velocity vary, so every message lands on channel 0 (status 0x90).
  auto noteOn = [&](int32 offset, int16 pitch, float velocity) {
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = offset;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    events.events.push_back(e);
  };
  noteOn(0, 316, 1.0f);          // no note: dropped
  noteOn(1, -4, 1.0f);           // dropped
  noteOn(2, 60, 2.02f);          // loudest
  noteOn(3, 61, -1.0f);          // silent
  noteOn(4, 62, float(NAN));     // silent
  Event off{};
  off.type = Event::kNoteOffEvent;
  off.sampleOffset = 5;
  off.noteOff.pitch = 200;       // dropped
  events.events.push_back(off);
  Event bend{};
  bend.type = Event::kLegacyMIDICCOutEvent;
  bend.sampleOffset = 6;
  bend.midiCCOut.controlNumber = kPitchBend;
  // Negative bend bytes clamp to 0 instead of wrapping into the 0 to 127 range.
  bend.midiCCOut.value = -1;
  bend.midiCCOut.value2 = -128;
  events.events.push_back(bend);
  // Copying the bend keeps its channel and value2; only the controller number, value and offset
  // change.
  Event control = bend;
  control.sampleOffset = 7;
  control.midiCCOut.controlNumber = 7;
  control.midiCCOut.value = -100;
  events.events.push_back(control);
  h.runStereo(64, nullptr, &events);
  expectMessages(h.probe->receivedMidi, {{2, 0x90, 60, 127},
                                         {3, 0x90, 61, 0},
                                         {4, 0x90, 62, 0},
                                         {6, 0xE0, 0, 0},
                                         {7, 0xB0, 7, 0}});
}

// Events and controller points stamped at or past the block's end are due at its last frame: a
// host stamping a billion frames ahead cannot make the queue hold more than one block's events.
TEST(VST3Midi, MessagesStampedPastTheBlockAreDueAtItsLastFrame) {
  Harness h;
  h.setup(48000, 1 << 30);  // an announcement of 2^30 frames takes no buffer of that length
  // The final check expects receivedMidi to hold only the last run's two messages, so the loop's
  // 2000 note-ons must not be recorded.
  h.probe->recordCalls = false;
  EventList events;
  Event e{};
  e.type = Event::kNoteOnEvent;
  e.noteOn.pitch = 60;
  e.noteOn.velocity = 0.5f;
  e.sampleOffset = 1000000000;
  // 100 identical note-ons per block, all stamped a billion frames ahead.
  events.events.assign(100, e);
  ParamChanges changes;
  changes.add(cc(0, 7), {{1000000000, 0.5}});
  GuardedChannels in(2, 512), out(2, 512);
  for (int block = 0; block < 20; ++block) {
    SCOPED_TRACE(block);
    h.run({in.data(), 2, out.data(), 2, 512, &changes, &events});
    // Every block's events are delivered within that block, so nothing carries over into the
    // queue.
    EXPECT_EQ(h.probe->midiInputQueue.pendingCount(), 0u);
  }
  EXPECT_EQ(h.probe->resets.size(), 1u);
  // The client is set up once, for 512-frame chunks, even though 2^30 frames were announced.
  EXPECT_EQ(h.probe->lastReset.maxFrames, 512);

  h.probe->recordCalls = true;
  // One note-on remains, still stamped a billion frames ahead.
  events.events.resize(1);
  h.runStereo(300, &changes, &events);
  // Both land on frame 299, the last of the 300-frame block, with the note before the controller.
  // Velocity 0.5 and controller value 0.5 both give 64.
  expectMessages(h.probe->receivedMidi, {{299, 0x90, 60, 64}, {299, 0xB0, 7, 64}});
}

// The host's events allocate nothing in process, from the first an instance ever gets to bursts
// of 512 in a block; a bigger burst arrives whole.
TEST(VST3Midi, EventsFromTheFirstAndInBurstsAllocateNothing) {
  for (const MidiBurst& c : kMidiBursts) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.setup(48000, 512);
    // Activating and starting processing before the probe exists keeps set-up allocations out of
    // the count.
    ASSERT_EQ(h.plug->setActive(true), kResultOk);
    h.plug->setProcessing(true);
    EventList events;
    for (int i = 0; i < c.messages; ++i) {
      Event e{};
      e.type = Event::kNoteOnEvent;
      e.sampleOffset = c.offset(i);
      e.noteOn.pitch = c.key(i);
      e.noteOn.velocity = 0.5f;
      events.events.push_back(e);
    }
    GuardedChannels in(2, 512), out(2, 512);
    // The probe counts only from here, after the events and buffers were built.
    AllocationProbe probe;
    h.run({in.data(), 2, out.data(), 2, 512, nullptr, &events});
    // A burst marked as allocating is still checked for whole delivery below.
    if (!c.allocates) {
      EXPECT_EQ(probe.allocations(), 0u);
    }
    expectBurstReceived(h.probe->receivedMidi, c);
  }
}

TEST(VST3Midi, OutputMessagesAreBlockRelative) {
  StandInOptions options = probeOptions();
  options.sendsMIDI = true;
  Harness h(options);
  h.setup(48000, 2048);
  // The probe sends these five messages on each client call. 0xF8 is the clock message, which is
  // dropped.
  h.probe->midiToSendPerCall = {{10, 0x91, 64, 100}, {11, 0x81, 64, 0}, {12, 0xB2, 1, 5},
                                {13, 0xE0, 3, 4},    {14, 0xF8, 0, 0}};
  EventList out;
  // 1200 frames run as three chunks of 512, 512 and 176 frames, each yielding four events, 12 in
  // all.
  h.runStereo(1200, nullptr, nullptr, &out);
  // Three chunks at 0, 512 and 1024; the clock message has no VST3 form.
  ASSERT_EQ(out.events.size(), 12u);
  const int32 starts[] = {0, 512, 1024};
  for (size_t chunk = 0; chunk < 3; ++chunk) {
    SCOPED_TRACE(chunk);
    // Each chunk's four events sit consecutively in out.events.
    const Event* e = &out.events[chunk * 4];
    EXPECT_EQ(e[0].type, Event::kNoteOnEvent);
    EXPECT_EQ(e[0].sampleOffset, starts[chunk] + 10);
    EXPECT_EQ(e[0].noteOn.channel, 1);
    EXPECT_EQ(e[0].noteOn.pitch, 64);
    // Velocity byte 100 maps back to 100/127, and no note ID is given (-1).
    EXPECT_FLOAT_EQ(e[0].noteOn.velocity, 100.0f / 127.0f);
    EXPECT_EQ(e[0].noteOn.noteId, -1);
    EXPECT_EQ(e[1].type, Event::kNoteOffEvent);
    EXPECT_EQ(e[1].sampleOffset, starts[chunk] + 11);
    EXPECT_EQ(e[2].type, Event::kLegacyMIDICCOutEvent);
    EXPECT_EQ(e[2].midiCCOut.controlNumber, 1);
    EXPECT_EQ(e[2].midiCCOut.value, 5);
    EXPECT_EQ(e[3].midiCCOut.controlNumber, kPitchBend);
    // Pitch bend keeps its two data bytes unchanged as value and value2.
    EXPECT_EQ(e[3].midiCCOut.value, 3);
    EXPECT_EQ(e[3].midiCCOut.value2, 4);
    EXPECT_EQ(e[3].sampleOffset, starts[chunk] + 13);
  }
}

TEST(VST3Midi, ControllerAssignments) {
  Harness h;
  ParamID id = 0;
  // Bus index 0, channel 2: pitch bend maps to slot 129 of that channel.
  EXPECT_EQ(h.plug->getMidiControllerAssignment(0, 2, kPitchBend, id), kResultOk);
  EXPECT_EQ(id, cc(2, 129));
  EXPECT_EQ(h.plug->getMidiControllerAssignment(3, 15, 0, id), kResultOk);
  EXPECT_EQ(id, cc(15, 0));
  // Channel 16 lies outside 0 to 15 and is refused.
  EXPECT_EQ(h.plug->getMidiControllerAssignment(0, 16, 0, id), kResultFalse);
  // Controller 130 lies past the 130 slots per channel (0 to 129) and is refused.
  EXPECT_EQ(h.plug->getMidiControllerAssignment(0, 0, 130, id), kResultFalse);
}

}  // namespace
}  // namespace zbtest
