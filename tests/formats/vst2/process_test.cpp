// Audio through the VST2 client: set-up changes reaching the audio thread as queued resets, the
// three callbacks and the channels the host brings, the transport, MIDI in and out, hosts that
// break their announcements, and the real-time contracts (no allocation when warm, the caller's
// floating-point state, producers on other threads while the audio thread drains).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "formats/vst2/harness.h"
#include "support/allocprobe.h"
#include "support/fpstate.h"
#include "support/guardedchannels.h"
#include "support/midibursts.h"

namespace zbtest {
namespace {

using namespace zorbel::vst2;

StandInOptions midiIn() {
  StandInOptions o;
  o.receivesMIDI = true;
  return o;
}

// A host-built list of MIDI events.
struct EventList {
  std::vector<VstMidiEvent> midi;
  std::vector<VstEvent*> pointers;
  std::vector<uint8_t> block;

  void add(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2, int32_t type = kVstMidiType) {
    VstMidiEvent e{};
    e.type = type;
    e.byteSize = int32_t(sizeof(VstMidiEvent));
    e.deltaFrames = deltaFrames;
    e.midiData[0] = char(status);
    e.midiData[1] = char(data1);
    e.midiData[2] = char(data2);
    midi.push_back(e);
  }
  // The VstEvents record with its pointers (a null one where asked), valid until the next call.
  VstEvents* events(int nullAt = -1) {
    pointers.clear();
    for (size_t i = 0; i < midi.size(); ++i) {
      if (int(i) == nullAt) pointers.push_back(nullptr);
      pointers.push_back(reinterpret_cast<VstEvent*>(&midi[i]));
    }
    block.assign(16 + 8 * std::max<size_t>(pointers.size(), 2), 0);
    auto* list = reinterpret_cast<VstEvents*>(block.data());
    list->numEvents = int32_t(pointers.size());
    std::memcpy(block.data() + 16, pointers.data(), 8 * pointers.size());
    return list;
  }
};

TEST(VST2Process, SetUpChangesReachTheNextCallbackInOrder) {
  StandInPlug plug(midiIn());
  GuardedChannels in(2, 64), out(2, 64);
  EXPECT_EQ(plug.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f), 0);
  EXPECT_EQ(plug.dispatch(effSetBlockSize, 0, 256), 0);
  EventList list;
  list.add(3, 0x90, 60, 100);
  plug.dispatch(effProcessEvents, 0, 0, list.events());
  EXPECT_TRUE(plug.standIn()->resets.empty());  // the dispatcher never resets the client itself

  plug.processReplacing(in.data(), out.data(), 64);
  const auto& resets = plug.standIn()->resets;
  // The reset of construction and one per change were queued; each holds the whole set-up, so
  // only the last is applied, and the note queued after it reaches the client.
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].sampleRate, 48000.0);
  EXPECT_EQ(resets[0].maxFrames, 256);
  EXPECT_EQ(resets[0].numInputs, 2);
  EXPECT_EQ(resets[0].numOutputs, 2);
  ASSERT_EQ(plug.standIn()->receivedMidi.size(), 1u);
  EXPECT_EQ(plug.standIn()->receivedMidi[0].offset, 3);
  plug.processReplacing(in.data(), out.data(), 64);
  EXPECT_EQ(resets.size(), 1u);
}

// Resume applies what the host set up while suspended, on the host's thread and once: the
// client is set up for the last set-up only, not once more for every change since construction
// (rate, block size). The first block on the audio thread finds it sized: no set-up there and no
// allocation, on the stand-in and on the plug-in's own client, after every resume.
TEST(VST2Process, ResumeSetsUpTheClientSoThatTheFirstBlockDoesNot) {
  StandInPlug plug;
  GuardedChannels in(2, 64), out(2, 64);
  EXPECT_EQ(plug.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f), 0);
  EXPECT_EQ(plug.dispatch(effSetBlockSize, 0, 256), 0);
  EXPECT_EQ(plug.dispatch(effMainsChanged, 0, 1), 0);
  const auto& resets = plug.standIn()->resets;
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets.back().sampleRate, 48000.0);
  EXPECT_EQ(resets.back().maxFrames, 256);
  AllocationProbe probe;
  plug.processReplacing(in.data(), out.data(), 64);
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_EQ(resets.size(), 1u);

  // Suspended, a new block size, resumed: one set-up more, on the host's thread again.
  EXPECT_EQ(plug.dispatch(effMainsChanged, 0, 0), 0);
  EXPECT_EQ(plug.dispatch(effSetBlockSize, 0, 128), 0);
  EXPECT_EQ(plug.dispatch(effMainsChanged, 0, 1), 0);
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_EQ(resets.back().maxFrames, 128);
  probe.restart();
  plug.processReplacing(in.data(), out.data(), 64);
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_EQ(resets.size(), 2u);

  Plug product;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    product.dispatch(effSetSampleRate, 0, 0, nullptr, round == 0 ? 48000.0f : 44100.0f);
    product.dispatch(effSetBlockSize, 0, 256);
    product.dispatch(effMainsChanged, 0, 1);
    probe.restart();
    product.effect->processReplacing(product.effect, in.data(), out.data(), 64);
    EXPECT_EQ(probe.allocations(), 0u);
    product.dispatch(effMainsChanged, 0, 0);
  }
}

TEST(VST2Process, OutputsBeyondTheConfigurationDependOnTheCallback) {
  // The host declares 2 x 2 but passes one input: the legal configuration is 1 x 1.
  enum Kind { Replacing, DoubleReplacing, Accumulating };
  struct Case {
    const char* what;
    Kind kind;
    bool secondSilenced;
  } cases[] = {{"replacing", Replacing, true}, {"double", DoubleReplacing, true}, {"accumulating", Accumulating, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInPlug plug;
    VstSpeakerArrangement inArrangement{0, 1};
    VstSpeakerArrangement outArrangement{0, 2};
    plug.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&inArrangement), &outArrangement);
    constexpr int kFrames = 100;
    constexpr float kHeld = 0.75f;  // what the host's output buffers hold before the call
    if (c.kind == DoubleReplacing) {
      GuardedChannelsOf<double> in(1, kFrames), out(2, kFrames);
      for (int ch = 0; ch < 2; ++ch) std::fill(out[ch], out[ch] + kFrames, double(kHeld));
      plug.effect->processDoubleReplacing(plug.effect, in.data(), out.data(), kFrames);
      for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(out[0][i], double(float(in[0][i]))) << i;
        ASSERT_EQ(out[1][i], 0.0) << i;
      }
      EXPECT_TRUE(out.canariesIntact());
    } else {
      GuardedChannels in(1, kFrames), out(2, kFrames);
      for (int ch = 0; ch < 2; ++ch) std::fill(out[ch], out[ch] + kFrames, kHeld);
      if (c.kind == Replacing)
        plug.effect->processReplacing(plug.effect, in.data(), out.data(), kFrames);
      else
        plug.effect->process(plug.effect, in.data(), out.data(), kFrames);
      for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(out[0][i], c.kind == Accumulating ? kHeld + in[0][i] : in[0][i]) << i;
        ASSERT_EQ(out[1][i], c.secondSilenced ? 0.0f : kHeld) << i;
      }
      EXPECT_TRUE(out.canariesIntact());
    }
    EXPECT_EQ(plug.standIn()->lastReset.numInputs, 1);
    EXPECT_EQ(plug.standIn()->lastReset.numOutputs, 1);
  }
}

TEST(VST2Process, TransportFromTheHostOrCountedFrames) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  constexpr int32_t kPlayingTempo = kVstTransportPlaying | kVstTempoValid;
  struct Case {
    const char* what;
    bool givesTime;
    double samplePos;
    double sampleRate;
    int32_t flags;
    int64_t position;  // expected
    double tempo;
    bool playing;
  } cases[] = {
      {"rounded down", true, 1000.4, 48000, kPlayingTempo, 1000, 90.0, true},
      {"rounded up", true, 1000.5, 48000, kPlayingTempo, 1001, 90.0, true},
      {"no tempo flag", true, 1000.0, 48000, kVstTransportPlaying, 1000, 120.0, true},
      {"stopped", true, 5.0, 48000, kVstTempoValid, 5, 90.0, false},
      {"no time info", false, 0.0, 0.0, 0, 100, 120.0, false},
      {"no sample rate", true, 1000.0, 0.0, kPlayingTempo, 100, 120.0, false},
      {"NaN position", true, nan, 48000, kPlayingTempo, 100, 90.0, true},
      {"infinite position", true, inf, 48000, kPlayingTempo, 100, 90.0, true},
      {"beyond 64 bits", true, 1e19, 48000, kPlayingTempo, 100, 90.0, true},
      {"below 64 bits", true, -1e19, 48000, kPlayingTempo, 100, 90.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInPlug plug;
    GuardedChannels in(2, 100), out(2, 100);
    plug.processReplacing(in.data(), out.data(), 100);  // 100 frames counted, no time info
    plug.host.givesTime = c.givesTime;
    plug.host.timeInfo.samplePos = c.samplePos;
    plug.host.timeInfo.sampleRate = c.sampleRate;
    plug.host.timeInfo.tempo = 90.0;
    plug.host.timeInfo.flags = c.flags;
    plug.host.clear();
    plug.processReplacing(in.data(), out.data(), 100);
    const zorbel::TimeInfo& t = plug.standIn()->calls.back().time;
    EXPECT_EQ(t.timeInSamples, c.position);
    EXPECT_EQ(t.tempo, c.tempo);
    EXPECT_EQ(t.hostIsPlaying, c.playing);
    // One question per block, for the tempo.
    std::vector<HostCall> calls = plug.host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, audioMasterGetTime);
    EXPECT_EQ(calls[0].value, kVstTempoValid);
  }
}

TEST(VST2Process, CountedPositionAdvancesChunkByChunkAndWrapsRound) {
  StandInPlug plug;
  GuardedChannels in(2, 700), out(2, 700);
  // Longer than the 128 frames announced: the client grows once, to its limit of 512 frames,
  // and the blocks are cut into chunks of that length.
  plug.processReplacing(in.data(), out.data(), 700);
  plug.processReplacing(in.data(), out.data(), 700);
  std::vector<int64_t> positions;
  for (const StandInClient::Call& call : plug.standIn()->calls) positions.push_back(call.time.timeInSamples);
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 512, 700, 1212}));
  EXPECT_EQ(plug.standIn()->resets.size(), 2u);

  plug.instance()->samplesProcessed = INT64_MAX - 99;
  plug.processReplacing(in.data(), out.data(), 700);
  EXPECT_EQ(plug.instance()->samplesProcessed, INT64_MIN + 600);
}

TEST(VST2Process, MidiEventsReachTheClientWithTheirOffsets) {
  StandInPlug plug(midiIn());
  GuardedChannels in(2, 64), out(2, 64);
  EventList list;
  list.add(-5, 0x90, 60, 100);             // late: kept negative
  list.add(10, 0x80, 60, 0);
  list.add(20, 0xF0, 1, 2, kVstSysExType);  // not MIDI: skipped
  list.add(30, 0xB1, 7, 127);
  EXPECT_EQ(plug.dispatch(effProcessEvents, 0, 0, list.events(1)), 1);
  EXPECT_EQ(plug.dispatch(effProcessEvents, 0, 0, nullptr), 0);
  plug.processReplacing(in.data(), out.data(), 64);
  const auto& received = plug.standIn()->receivedMidi;
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].offset, -5);
  EXPECT_EQ(received[0].statusByte, 0x90);
  EXPECT_EQ(received[0].data1, 60);
  EXPECT_EQ(received[0].data2, 100);
  EXPECT_EQ(received[1].offset, 10);
  EXPECT_EQ(received[1].statusByte, 0x80);
  EXPECT_EQ(received[2].offset, 30);
  EXPECT_EQ(received[2].statusByte, 0xB1);
  EXPECT_EQ(received[2].data2, 127);
}

// effProcessEvents and the next callback allocate nothing, from the first event an instance ever
// gets to bursts of 512 in a block; a bigger burst arrives whole.
TEST(VST2Process, MidiFromTheFirstEventAndInBurstsAllocatesNothing) {
  for (const MidiBurst& c : kMidiBursts) {
    SCOPED_TRACE(c.name);
    StandInPlug plug(midiIn());
    plug.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    plug.dispatch(effSetBlockSize, 0, 512);
    plug.dispatch(effMainsChanged, 0, 1);
    GuardedChannels in(2, 512), out(2, 512);
    EventList list;
    for (int i = 0; i < c.messages; ++i) list.add(c.offset(i), 0x90, c.key(i), 100);
    VstEvents* events = list.events();
    AllocationProbe probe;
    EXPECT_EQ(plug.dispatch(effProcessEvents, 0, 0, events), 1);
    plug.processReplacing(in.data(), out.data(), 512);
    if (!c.allocates) {
      EXPECT_EQ(probe.allocations(), 0u);
    }
    expectBurstReceived(plug.standIn()->receivedMidi, c);
  }
}

TEST(VST2Process, MidiOfTheClientReachesTheHostOneEventPerMessage) {
  StandInOptions o;
  o.sendsMIDI = true;
  StandInPlug plug(o);
  plug.dispatch(effSetBlockSize, 0, 256);
  GuardedChannels in(2, 600), out(2, 600);
  plug.processReplacing(in.data(), out.data(), 600);  // grows the client to 512
  plug.standIn()->midiToSendPerCall = {
      {3, 0x91, 64, 90},   // note on: three bytes
      {5, 0xC2, 7, 99},    // program change: two bytes, the third written as 0
      {6, 0xF8, 0, 0},     // a system message: not sent
      {7, 0xE0, 1, 64},    // pitch bend: three bytes
  };
  plug.host.clear();
  plug.processReplacing(in.data(), out.data(), 600);  // chunks at 0 and 512
  std::vector<std::string> sent;
  for (const HostCall& call : plug.host.calls()) {
    if (call.opcode == audioMasterProcessEvents) sent.push_back(call.text);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"3:91 40 5A", "5:C2 07 00", "7:E0 01 40", "515:91 40 5A", "517:C2 07 00",
                                            "519:E0 01 40"}));
}

TEST(VST2Process, EventsBeyondTheQueuesRoomAreDroppedWithoutWaiting) {
  StandInPlug plug(midiIn());
  GuardedChannels in(2, 64), out(2, 64);
  plug.processReplacing(in.data(), out.data(), 64);  // takes the reset of construction
  EventList list;
  for (int i = 0; i < 3000; ++i) list.add(i % 64, 0x90, uint8_t(i % 128), 1);
  // On the audio thread, where no push may wait for the queue's only consumer.
  EXPECT_EQ(plug.dispatch(effProcessEvents, 0, 0, list.events()), 1);
  EXPECT_EQ(plug.instance()->messages.size(), 2048u);
  EXPECT_EQ(plug.instance()->messages.droppedCount(), 952u);
  plug.processReplacing(in.data(), out.data(), 64);
  EXPECT_EQ(plug.standIn()->receivedMidi.size(), 2048u);
}

TEST(VST2Process, ResetIntoAFullQueueIsAppliedAfterWhatWasQueued) {
  StandInPlug plug(midiIn());
  GuardedChannels in(2, 64), out(2, 64);
  plug.processReplacing(in.data(), out.data(), 64);
  EventList list;
  for (int i = 0; i < 2048; ++i) list.add(0, 0x90, 60, 1);
  plug.dispatch(effProcessEvents, 0, 0, list.events());
  EXPECT_EQ(plug.dispatch(effSetBlockSize, 0, 64), 0);
  EXPECT_EQ(plug.dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f), 0);
  EXPECT_EQ(plug.instance()->messages.droppedCount(), 0u);
  plug.processReplacing(in.data(), out.data(), 64);
  EXPECT_EQ(plug.standIn()->lastReset.maxFrames, 64);
  EXPECT_EQ(plug.standIn()->lastReset.sampleRate, 96000.0);
  // The reset came last, so it cleared the MIDI queued before it.
  EXPECT_TRUE(plug.standIn()->receivedMidi.empty());
}

TEST(VST2Process, BlocksLongerThanAnnouncedAreCutIntoChunksWithoutAllocating) {
  enum Kind { Replacing, DoubleReplacing, Accumulating };
  for (Kind kind : {Replacing, DoubleReplacing, Accumulating}) {
    SCOPED_TRACE(kind);
    StandInOptions o;
    o.gain = 0.5f;
    o.gainParameter = -1;
    StandInPlug plug(o);
    plug.dispatch(effSetBlockSize, 0, 256);
    GuardedChannels small(2, 64);
    plug.processReplacing(small.data(), small.data(), 64);
    ASSERT_EQ(plug.standIn()->lastReset.maxFrames, 256);

    auto run = [&] {
      if (kind == DoubleReplacing) {
        GuardedChannelsOf<double> in(2, 1024), out(2, 1024);
        plug.effect->processDoubleReplacing(plug.effect, in.data(), out.data(), 1024);
        for (int c = 0; c < 2; ++c) {
          for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[c][i], double(float(in[c][i]) * 0.5f)) << c << " " << i;
        }
        EXPECT_TRUE(out.canariesIntact());
        EXPECT_TRUE(in.canariesIntact());
        return;
      }
      GuardedChannels in(2, 1024), out(2, 1024);
      for (int c = 0; c < 2; ++c) std::fill(out[c], out[c] + 1024, 0.0f);
      if (kind == Replacing)
        plug.effect->processReplacing(plug.effect, in.data(), out.data(), 1024);
      else
        plug.effect->process(plug.effect, in.data(), out.data(), 1024);
      for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[c][i], in[c][i] * 0.5f) << c << " " << i;
      }
      EXPECT_TRUE(out.canariesIntact());
      EXPECT_TRUE(in.canariesIntact());
    };
    run();
    // The client grew once to the largest chunk (its limit); every call stayed within it.
    EXPECT_EQ(plug.standIn()->lastReset.maxFrames, 512);
    for (const StandInClient::Call& call : plug.standIn()->calls) EXPECT_LE(call.frames, 512);

    // The next such block allocates nothing on the audio path.
    plug.standIn()->recordCalls = false;
    GuardedChannels in(2, 1024), out(2, 1024);
    GuardedChannelsOf<double> inDouble(2, 1024), outDouble(2, 1024);
    AllocationProbe probe;
    if (kind == DoubleReplacing)
      plug.effect->processDoubleReplacing(plug.effect, inDouble.data(), outDouble.data(), 1024);
    else if (kind == Replacing)
      plug.effect->processReplacing(plug.effect, in.data(), out.data(), 1024);
    else
      plug.effect->process(plug.effect, in.data(), out.data(), 1024);
    EXPECT_EQ(probe.allocations(), 0u);
  }
}

TEST(VST2Process, InPlaceBuffersGiveTheSameResultAsSeparateOnes) {
  StandInOptions o;
  o.gain = 0.5f;
  o.gainParameter = -1;
  StandInPlug plug(o);
  GuardedChannels buffers(2, 300), reference(2, 300);
  plug.processReplacing(buffers.data(), buffers.data(), 300);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 300; ++i) ASSERT_EQ(buffers[c][i], reference[c][i] * 0.5f) << c << " " << i;
  }
}

TEST(VST2Process, MissingHostBuffersReadAsSilenceAndAreNotWritten) {
  StandInOptions o;
  o.gain = 1.0f;
  o.gainParameter = -1;
  StandInPlug plug(o);
  GuardedChannels out(2, 100);
  plug.processReplacing(nullptr, out.data(), 100);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[c][i], 0.0f);
  }
  GuardedChannels in(2, 100);
  float* partial[] = {in[0], nullptr};
  plug.processReplacing(in.data(), partial, 100);
  plug.processReplacing(in.data(), nullptr, 100);
  plug.processReplacing(in.data(), out.data(), 0);
  plug.processReplacing(in.data(), out.data(), -5);
  EXPECT_TRUE(out.canariesIntact());
  EXPECT_EQ(plug.instance()->samplesProcessed, 300);
}

TEST(VST2Process, WarmCallbacksDoNotAllocate) {
  Plug plug;  // the plug-in's own client
  plug.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  plug.dispatch(effSetBlockSize, 0, 256);
  GuardedChannels in(2, 256), out(2, 256);
  GuardedChannelsOf<double> inDouble(2, 256), outDouble(2, 256);
  EventList list;
  list.add(3, 0x90, 62, 90);
  list.add(100, 0x80, 62, 0);
  auto everyCallback = [&] {
    plug.dispatch(effProcessEvents, 0, 0, list.events());
    plug.effect->processReplacing(plug.effect, in.data(), out.data(), 256);
    plug.effect->processDoubleReplacing(plug.effect, inDouble.data(), outDouble.data(), 256);
    plug.effect->process(plug.effect, in.data(), out.data(), 256);
    plug.effect->setParameter(plug.effect, 7, 0.5f);
    plug.effect->getParameter(plug.effect, 7);
  };
  for (int i = 0; i < 20; ++i) everyCallback();
  AllocationProbe probe;
  everyCallback();
  EXPECT_EQ(probe.allocations(), 0u);
}

TEST(VST2Process, EveryEntryRestoresTheCallersFloatingPointState) {
  StandInPlug plug(midiIn());
  GuardedChannels in(2, 64), out(2, 64);
  GuardedChannelsOf<double> inDouble(2, 64), outDouble(2, 64);
  EventList list;
  list.add(0, 0x90, 60, 1);
  char text[64] = {};
  void* chunk = nullptr;
  struct Entry {
    const char* what;
    std::function<void()> call;
  } entries[] = {
      {"processReplacing", [&] { plug.effect->processReplacing(plug.effect, in.data(), out.data(), 64); }},
      {"processDoubleReplacing",
       [&] { plug.effect->processDoubleReplacing(plug.effect, inDouble.data(), outDouble.data(), 64); }},
      {"process", [&] { plug.effect->process(plug.effect, in.data(), out.data(), 64); }},
      {"setParameter", [&] { plug.effect->setParameter(plug.effect, 0, 0.3f); }},
      {"getParameter", [&] { plug.effect->getParameter(plug.effect, 0); }},
      {"effGetParamDisplay", [&] { plug.dispatch(effGetParamDisplay, 0, 0, text); }},
      {"effString2Parameter", [&] { plug.dispatch(effString2Parameter, 0, 0, std::strcpy(text, "0.5")); }},
      {"effSetSampleRate", [&] { plug.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f); }},
      {"effProcessEvents", [&] { plug.dispatch(effProcessEvents, 0, 0, list.events()); }},
      {"effGetChunk", [&] { plug.dispatch(effGetChunk, 0, 0, &chunk); }},
      {"effSetChunk", [&] { plug.dispatch(effSetChunk, 0, 32, chunk); }},
      {"effSetProgram", [&] { plug.dispatch(effSetProgram, 0, 1); }},
      {"refused opcode", [&] { plug.dispatch(effEditIdle); }},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.what);
    OddCallerFPState caller;
    e.call();
    caller.expectRestored();
  }
  {
    SCOPED_TRACE("VSTPluginMain and effClose");
    OddCallerFPState caller;
    AEffect* effect = VSTPluginMain(&RecordingHost::callback);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    caller.expectRestored();
  }
}

TEST(VST2Process, CallsIntoTheHostRunUnderTheGuard) {
  // From the editor, outside any callback: the host still sees the guard's state.
  StandInPlug plug;
  plug.host.clear();
  {
    OddCallerFPState caller;
    plug.client()->hostCommand->beginParamEdit(0);
    plug.client()->hostCommand->paramAutomate(0, 0.5f);
    plug.client()->hostCommand->endParamEdit(0);
    plug.client()->getDAW();
    plug.client()->requestResize(100, 100);
    caller.expectRestored();
  }
  GuardedChannels in(2, 64), out(2, 64);
  plug.processReplacing(in.data(), out.data(), 64);
  std::vector<HostCall> calls = plug.host.calls();
  EXPECT_EQ(calls.size(), 8u);
  for (const HostCall& call : calls) {
    SCOPED_TRACE(call.opcode);
    EXPECT_EQ(call.mxcsr, zorbel::kGuardMXCSR);
  }
}

TEST(VST2ProcessConcurrency, MidiAndResetsFromTwoThreadsWhileTheAudioThreadDrains) {
  StandInOptions o = midiIn();
  o.gain = 1.0f;
  o.gainParameter = -1;
  StandInPlug plug(o);
  plug.standIn()->recordCalls = false;
  std::atomic<bool> running{true};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    GuardedChannels in(2, 200), out(2, 200);
    while (running.load()) {
      EventList list;  // the host's audio thread delivers MIDI too
      list.add(5, 0x90, 60, 100);
      plug.dispatch(effProcessEvents, 0, 0, list.events());
      plug.processReplacing(in.data(), out.data(), 200);
      ++blocks;
    }
    EXPECT_TRUE(out.canariesIntact());
  });
  std::thread midi([&] {
    EventList list;
    for (int i = 0; i < 32; ++i) list.add(i, 0x80, uint8_t(i), 0);
    for (int i = 0; i < 300; ++i) plug.dispatch(effProcessEvents, 0, 0, list.events());
  });
  // The host's UI thread: set-up changes.
  for (int i = 0; i < 300; ++i) {
    plug.dispatch(effSetBlockSize, 0, 64 + i % 8 * 32);
    plug.dispatch(effSetSampleRate, 0, 0, nullptr, i % 2 == 0 ? 44100.0f : 48000.0f);
  }
  plug.dispatch(effSetBlockSize, 0, 160);
  midi.join();
  const int before = blocks.load();
  while (blocks.load() < before + 2) std::this_thread::yield();
  running = false;
  audio.join();
  EXPECT_EQ(plug.standIn()->lastReset.sampleRate, 48000.0);
  EXPECT_EQ(plug.standIn()->lastReset.maxFrames, 200);  // 160 announced, 200 sent
}

// A block that comes while a resume on the host's thread holds the set-up lock goes out without
// the client, and silent: the host compensates the latency the plug-in reports, so the block's own
// input passed through would come out that much early (a click at each edge, and the audio heard
// again a latency later). The accumulating callback adds nothing; the next block is processed.
TEST(VST2Process, ABlockDuringAResumeOnAnotherThreadIsSilent) {
  enum Kind { Replacing, DoubleReplacing, Accumulating };
  const struct {
    const char* what;
    Kind kind;
  } cases[] = {{"replacing", Replacing}, {"double", DoubleReplacing}, {"accumulating", Accumulating}};
  constexpr int kFrames = 512;
  constexpr float kHeld = 0.25f;  // what the host's output buffers hold before the call
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandInOptions o;
    o.gain = 0.5f;
    o.gainParameter = -1;
    StandInPlug plug(o);
    plug.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    plug.dispatch(effSetBlockSize, 0, kFrames);
    plug.dispatch(effMainsChanged, 0, 1);
    // A 220 Hz tone, block after block; out[ch][i] is what the block put out.
    GuardedChannelsOf<double> inDouble(2, kFrames), outDouble(2, kFrames);
    GuardedChannels in(2, kFrames), out(2, kFrames);
    int64_t at = 0;
    auto block = [&] {
      for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < kFrames; ++i) {
          in[ch][i] = float(0.5 * std::sin(2.0 * M_PI * 220.0 * double(at + i) / 48000.0));
          inDouble[ch][i] = double(in[ch][i]);
          out[ch][i] = kHeld;
          outDouble[ch][i] = double(kHeld);
        }
      }
      at += kFrames;
      if (c.kind == DoubleReplacing) {
        plug.effect->processDoubleReplacing(plug.effect, inDouble.data(), outDouble.data(), kFrames);
        for (int ch = 0; ch < 2; ++ch) {
          for (int i = 0; i < kFrames; ++i) out[ch][i] = float(outDouble[ch][i]);
        }
      } else if (c.kind == Replacing) {
        plug.processReplacing(in.data(), out.data(), kFrames);
      } else {
        plug.effect->process(plug.effect, in.data(), out.data(), kFrames);
      }
    };
    // What a block processed by the client puts out, and what a silent one does.
    auto processed = [&](int ch, int i) { return (c.kind == Accumulating ? kHeld : 0.0f) + 0.5f * in[ch][i]; };
    const float silent = c.kind == Accumulating ? kHeld : 0.0f;
    block();
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(out[0][i], processed(0, i)) << i;

    std::atomic<bool> held{false}, release{false};
    std::thread resume([&] {
      plug.instance()->resetMutex.lock();
      held = true;
      while (!release.load()) std::this_thread::yield();
      plug.instance()->resetMutex.unlock();
    });
    while (!held.load()) std::this_thread::yield();
    block();
    release = true;
    resume.join();
    for (int ch = 0; ch < 2; ++ch) {
      for (int i = 0; i < kFrames; ++i) ASSERT_EQ(out[ch][i], silent) << "channel " << ch << ", frame " << i;
    }

    block();
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(out[1][i], processed(1, i)) << i;
    EXPECT_TRUE(out.canariesIntact());
    EXPECT_TRUE(outDouble.canariesIntact());
  }
}

// A host that resumes (with or without suspending first) on its UI thread while its audio thread
// is still in the callbacks, as some hosts do: the resume's set-up and the blocks never overlap
// (under ThreadSanitizer: no data race). Each block is processed, or silent while the other
// thread sets the client up; nothing else comes out.
TEST(VST2ProcessConcurrency, ResumeOnTheHostsThreadWhileTheAudioThreadProcesses) {
  StandInOptions o = midiIn();
  o.gain = 0.5f;
  o.gainParameter = -1;
  o.processMicroseconds = 20;
  StandInPlug plug(o);
  plug.standIn()->recordCalls = false;
  plug.dispatch(effMainsChanged, 0, 1);
  std::atomic<bool> running{true};
  std::atomic<int> blocks{0};
  std::atomic<int> wrongBlocks{0};
  std::thread audio([&] {
    GuardedChannels in(2, 100), out(2, 100);
    while (running.load()) {
      EventList list;
      list.add(5, 0x90, 60, 100);
      plug.dispatch(effProcessEvents, 0, 0, list.events());
      plug.processReplacing(in.data(), out.data(), 100);
      for (int c = 0; c < 2; ++c) {
        const bool processed = out[c][1] == in[c][1] * 0.5f;
        for (int i = 0; i < 100; ++i) {
          if (out[c][i] != (processed ? in[c][i] * 0.5f : 0.0f)) ++wrongBlocks;
        }
      }
      ++blocks;
    }
    EXPECT_TRUE(in.canariesIntact());
    EXPECT_TRUE(out.canariesIntact());
  });
  // Blocks of 100 frames stay within every block size announced here. The host goes on until the
  // audio thread has run a few hundred blocks meanwhile.
  while (blocks.load() == 0) std::this_thread::yield();
  const int start = blocks.load();
  int rounds = 0;
  for (; rounds < 400 || blocks.load() < start + 300; ++rounds) {
    plug.dispatch(effSetBlockSize, 0, rounds % 2 == 0 ? 128 : 256);
    plug.dispatch(effSetSampleRate, 0, 0, nullptr, rounds % 3 == 0 ? 44100.0f : 48000.0f);
    if (rounds % 4 != 0) plug.dispatch(effMainsChanged, 0, 0);
    plug.dispatch(effMainsChanged, 0, 1);
  }
  const int last = rounds - 1;
  const int before = blocks.load();
  while (blocks.load() < before + 2) std::this_thread::yield();
  running = false;
  audio.join();
  EXPECT_EQ(wrongBlocks.load(), 0);
  EXPECT_EQ(plug.standIn()->resetsWhileProcessing.load(), 0);
  EXPECT_EQ(plug.standIn()->lastReset.maxFrames, last % 2 == 0 ? 128 : 256);
  EXPECT_EQ(plug.standIn()->lastReset.sampleRate, last % 3 == 0 ? 44100.0 : 48000.0);
}

}  // namespace
}  // namespace zbtest
