// The LV2 instance driven by a fake host: port numbering, options, growth, control ports,
// atom input (MIDI and transport), MIDI output, latency, host command and the warm audio path.
#include "zorbel/lv2/lv2client.h"

#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "formats/lv2/lv2host.h"
#include "support/allocprobe.h"
#include "zorbel/lv2/lv2_init.h"

namespace {

using zbtest::StandInClient;
using lv2test::FakeClientOptions;

// One instance with its host-side buffers, ports connected the way a host does.
struct Instance {
  explicit Instance(FakeClientOptions o = {}, int descriptor = 0) : features(urids), events(urids), output(urids) {
    fake = zorbel::createObject<StandInClient>(o.standIn());
    lv2 = zorbel::makeOwned<zorbel::LV2Client>(fake, descriptor);
  }
  bool instantiate(double rate = 48000.0) { return lv2->instantiate(rate, "/bundle/", features.build()); }

  // Connects every port to host buffers sized for `frames`.
  void connectAll(int frames) {
    int n = fake->numParameters();
    controls.assign(size_t(n), 0.0f);
    for (int i = 0; i < n; ++i) controls[size_t(i)] = float(fake->parameter(i)->getNormalized());
    for (int i = 0; i < n; ++i) lv2->connect_port(uint32_t(i), &controls[size_t(i)]);
    ins.assign(size_t(lv2->numInputs), std::vector<float>(size_t(frames), 1.0f));
    outs.assign(size_t(lv2->numOutputs), std::vector<float>(size_t(frames), -9.0f));
    uint32_t port = uint32_t(n);
    for (auto& b : ins) lv2->connect_port(port++, b.data());
    for (auto& b : outs) lv2->connect_port(port++, b.data());
    if (lv2->numOutputs > 0) lv2->connect_port(port++, &latency);
    lv2->connect_port(port++, events.sequence());
    if (fake->pluginInfo.sendsMIDI) lv2->connect_port(port++, output.sequence());
  }

  lv2test::UridMap urids;
  lv2test::FeatureSet features;
  lv2test::SequenceWriter events;
  lv2test::SequenceWriter output;
  StandInClient* fake = nullptr;
  zorbel::Owned<zorbel::LV2Client> lv2;
  std::vector<float> controls;
  std::vector<std::vector<float>> ins, outs;
  float latency = -1.0f;
};

TEST(LV2Instance, RefusesAHostWithoutTheURIDMap) {
  Instance t;
  EXPECT_FALSE(t.lv2->instantiate(48000.0, "/b/", t.features.build(false, true)));
  Instance none;
  EXPECT_FALSE(none.lv2->instantiate(48000.0, "/b/", nullptr));
}

TEST(LV2Instance, MaxBlockLengthOptions) {
  struct Case {
    const char* name;
    std::vector<int32_t> announced;
    bool withOptions;
    int expected;
  };
  const Case cases[] = {
      {"no option", {}, true, 512},
      {"no options feature", {2048}, false, 512},
      {"one option", {256}, true, 256},
      {"the later of two wins", {4096, 128}, true, 128},
      {"a non-positive length is ignored", {1024, 0}, true, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance t;
    for (int32_t v : c.announced) t.features.addMaxBlockLength(v);
    ASSERT_TRUE(t.lv2->instantiate(44100.0, "/b/", t.features.build(true, c.withOptions)));
    EXPECT_EQ(t.lv2->maxFrames, c.expected);
    t.connectAll(64);
    t.lv2->run(64);
    ASSERT_EQ(t.fake->resets.size(), 1u);
    EXPECT_EQ(t.fake->resets[0].maxFrames, std::min(c.expected, 512));
    EXPECT_EQ(t.fake->resets[0].sampleRate, 44100.0);
  }
}

// A longer block than announced resets the client once when its chunks must grow (the client
// was sized for less than its own limit), and is cut into chunks of the client's length: nothing
// grows, whatever the host sends. A client already sized for its limit is not reset at all.
TEST(LV2Instance, ALongerBlockThanAnnouncedResetsOnlyWhenTheChunksGrow) {
  Instance t({.ios = {{2, 2}}});
  t.features.addMaxBlockLength(256);
  ASSERT_TRUE(t.instantiate());
  t.connectAll(2048);
  t.lv2->activate();
  t.lv2->run(256);
  ASSERT_EQ(t.fake->resets.size(), 1u);
  EXPECT_EQ(t.fake->resets[0].maxFrames, 256);
  EXPECT_EQ(t.lv2->blocks.chunkCapacity(), 512);

  zbtest::AllocationProbe probe;
  t.lv2->run(1024);
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_EQ(t.lv2->maxFrames, 1024);
  ASSERT_EQ(t.fake->resets.size(), 2u);
  EXPECT_EQ(t.fake->resets[1].maxFrames, 512);  // the client caps its own chunk size
  for (size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(t.outs[c][i], 0.5f) << i;
  }

  // Smaller, equal and longer blocks do not reset again: the chunks are as long as they get.
  t.lv2->run(1000);
  t.lv2->run(1024);
  t.lv2->run(2048);
  EXPECT_EQ(t.fake->resets.size(), 2u);
  EXPECT_EQ(t.lv2->blocks.chunkCapacity(), 512);
}

// A host may announce any block length and stamp MIDI anywhere: the instance's memory follows
// neither. An announced 2^30 frames takes no buffer of that length; events stamped a billion
// frames ahead are due at the block's last frame, so the queue holds one block's events at most.
TEST(LV2Instance, HostileAnnouncementsAndStampsTakeNoMemory) {
  Instance t({.ios = {{2, 2}}});
  t.features.addMaxBlockLength(1 << 30);
  ASSERT_TRUE(t.instantiate());
  EXPECT_EQ(t.lv2->maxFrames, 1 << 30);
  EXPECT_EQ(t.lv2->blocks.chunkCapacity(), 512);
  t.connectAll(512);
  t.fake->recordCalls = false;
  for (int block = 0; block < 20; ++block) {
    SCOPED_TRACE(block);
    t.events.clear();
    for (int e = 0; e < 100; ++e) t.events.addMidi(1000000000, {0x90, uint8_t(e % 128), 100});
    zbtest::AllocationProbe probe;
    t.lv2->run(512);
    if (block > 0) {
      EXPECT_EQ(probe.allocations(), 0u);
    }
    EXPECT_EQ(t.fake->midiInputQueue.pendingCount(), 0u);
  }
  ASSERT_EQ(t.fake->resets.size(), 1u);
  EXPECT_EQ(t.fake->resets[0].maxFrames, 512);

  // Recorded: every message arrives in its block, at the last frame.
  t.fake->recordCalls = true;
  t.events.clear();
  t.events.addMidi(1000000000, {0x90, 60, 100});
  t.events.addMidi(511, {0x80, 60, 0});
  t.events.addMidi(600, {0x90, 62, 100});
  t.lv2->run(512);
  ASSERT_EQ(t.fake->receivedMidi.size(), 3u);
  for (const zorbel::MidiMessage& m : t.fake->receivedMidi) EXPECT_EQ(m.offset, 511);
}

TEST(LV2Instance, ActivateResetsBeforeTheNextBlock) {
  Instance t;
  ASSERT_TRUE(t.instantiate());
  t.connectAll(32);
  t.lv2->run(32);
  t.lv2->run(32);
  t.lv2->activate();
  t.lv2->run(32);
  EXPECT_EQ(t.fake->resets.size(), 2u);
}

// activate sizes and clears the client itself (the host's instantiation thread), so that the
// audio thread's first run after it does no set-up: no reset and no allocation there.
TEST(LV2Instance, ActivateSetsUpTheClientSoThatTheFirstRunDoesNot) {
  Instance t({.ios = {{2, 2}}});
  t.features.addMaxBlockLength(128);
  ASSERT_TRUE(t.instantiate());
  t.connectAll(128);
  t.lv2->activate();
  ASSERT_EQ(t.fake->resets.size(), 1u);
  EXPECT_EQ(t.fake->resets[0].maxFrames, 128);
  EXPECT_EQ(t.fake->resets[0].numInputs, 2);
  zbtest::AllocationProbe probe;
  t.lv2->run(128);
  t.lv2->run(64);
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_EQ(t.fake->resets.size(), 1u);

  // Deactivated and activated again: the reset comes with the activation, not with the run.
  t.lv2->activate();
  EXPECT_EQ(t.fake->resets.size(), 2u);
  t.lv2->run(128);
  EXPECT_EQ(t.fake->resets.size(), 2u);
}

TEST(LV2Instance, ControlPortsAreClampedAndAppliedOnlyWhenTheyChange) {
  Instance t;
  ASSERT_TRUE(t.instantiate());
  t.connectAll(16);
  t.lv2->run(16);
  EXPECT_TRUE(t.fake->parameterChanges.empty()) << "ports holding the current values change nothing";

  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Step {
    float port;
    bool applied;
    float value;
  };
  const Step steps[] = {
      {1.7f, true, 1.0f}, {1.7f, false, 0}, {-0.2f, true, 0.0f}, {-0.2f, false, 0},
      {nan, false, 0},    {nan, false, 0},  {0.3f, true, 0.3f},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.port);
    t.fake->parameterChanges.clear();
    t.controls[1] = s.port;
    t.lv2->run(16);
    if (s.applied) {
      ASSERT_EQ(t.fake->parameterChanges.size(), 1u);
      EXPECT_EQ(t.fake->parameterChanges[0].first, 1);
      EXPECT_EQ(t.fake->parameterChanges[0].second, s.value);
      EXPECT_NEAR(t.fake->parameter(1)->getNormalized(), s.value, 1e-6);
    } else {
      EXPECT_TRUE(t.fake->parameterChanges.empty());
    }
  }
  EXPECT_NEAR(t.fake->parameter(0)->getNormalized(), 0.25, 1e-9) << "other parameters untouched";
}

TEST(LV2Instance, PortNumberingFollowsTheLayout) {
  struct Case {
    const char* name;
    zorbel::LegalIO io;
    bool sendsMIDI;
    int ports;
  };
  const Case cases[] = {
      {"mono", {1, 1}, false, 3 + 1 + 1 + 1 + 1},
      {"stereo", {2, 2}, false, 3 + 2 + 2 + 1 + 1},
      {"no outputs: no latency port", {1, 0}, false, 3 + 1 + 1},
      {"MIDI out adds a port", {2, 2}, true, 3 + 2 + 2 + 1 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance t({.ios = {c.io}, .sendsMIDI = c.sendsMIDI});
    ASSERT_TRUE(t.instantiate());
    EXPECT_EQ(t.lv2->numPorts(), c.ports);
    float buffer[4] = {};
    uint32_t afterAudio = uint32_t(3 + c.io.numInputs + c.io.numOutputs);
    if (c.io.numOutputs > 0) {
      t.lv2->connect_port(afterAudio, buffer);
      EXPECT_EQ(t.lv2->latencyPort, buffer);
      t.lv2->connect_port(afterAudio + 1, buffer);
    } else {
      t.lv2->connect_port(afterAudio, buffer);
      EXPECT_EQ(t.lv2->latencyPort, nullptr);
    }
    EXPECT_EQ(static_cast<const void*>(t.lv2->eventsInPort), buffer);
    // Past the last port: ignored, nothing overwritten.
    t.lv2->connect_port(uint32_t(c.ports), nullptr);
    t.lv2->connect_port(0xFFFFFFFFu, nullptr);
    EXPECT_EQ(static_cast<const void*>(t.lv2->eventsInPort), buffer);
  }
}

TEST(LV2Instance, LatencyPortReadsTheLatencyAtTheInstantiationRate) {
  for (double rate : {44100.0, 96000.0}) {
    SCOPED_TRACE(rate);
    Instance t;
    ASSERT_TRUE(t.instantiate(rate));
    t.connectAll(8);
    t.lv2->run(8);
    EXPECT_EQ(t.latency, float(77 + int(rate / 1000.0)));
    t.latency = -1.0f;
    t.lv2->run(8);
    EXPECT_EQ(t.latency, float(77 + int(rate / 1000.0)));
  }
}

TEST(LV2Instance, UnconnectedAudioPortsUseScratchBuffers) {
  Instance t({.ios = {{2, 2}}});
  ASSERT_TRUE(t.instantiate());
  t.connectAll(64);
  t.lv2->connect_port(3 + 0, nullptr);  // input 0
  t.lv2->connect_port(3 + 3, nullptr);  // output 1
  t.lv2->run(64);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(t.outs[0][size_t(i)], 0.0f);  // the unconnected input reads zeros
    ASSERT_EQ(t.outs[1][size_t(i)], -9.0f);  // its host buffer is not written
  }
}

// An input the host disconnects after it carried audio reads zeros again, not the last block it
// carried over and over.
TEST(LV2Instance, AnInputDisconnectedAfterUseReadsZeros) {
  Instance t({.ios = {{2, 2}}});
  ASSERT_TRUE(t.instantiate());
  t.connectAll(64);
  t.lv2->run(64);
  ASSERT_EQ(t.outs[0][0], 0.5f);
  t.lv2->connect_port(3 + 0, nullptr);
  t.lv2->run(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(t.outs[0][size_t(i)], 0.0f) << i;
}

TEST(LV2Instance, MidiEventsBecomeQueuedMessages) {
  Instance t;
  ASSERT_TRUE(t.instantiate());
  t.connectAll(64);
  t.events.addMidi(-5, {0x90, 60, 100});
  t.events.addMidi(10, {0xC0, 7});
  t.events.addMidi(20, {0xF8});
  t.events.addMidi(30, {0x90, 1, 2, 3});  // too long for a short message
  t.events.addMidi(40, {});
  t.events.addMidi(int64_t(1) << 32 | 50, {0x80, 60, 0});  // the low 32 bits are the offset
  t.lv2->run(64);
  auto& got = t.fake->receivedMidi;
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].offset, 0);
  EXPECT_EQ(got[0].statusByte, 0x90);
  EXPECT_EQ(got[0].data2, 100);
  EXPECT_EQ(got[1].offset, 10);
  EXPECT_EQ(got[1].data1, 7);
  EXPECT_EQ(got[1].data2, 0);
  EXPECT_EQ(got[2].statusByte, 0xF8);
  EXPECT_EQ(got[2].data1, 0);
  EXPECT_EQ(got[3].offset, 50);

  // A plug-in that takes no MIDI ignores it.
  Instance deaf({.receivesMIDI = false});
  ASSERT_TRUE(deaf.instantiate());
  deaf.connectAll(64);
  deaf.events.addMidi(0, {0x90, 60, 100});
  deaf.lv2->run(64);
  EXPECT_TRUE(deaf.fake->receivedMidi.empty());
}

TEST(LV2Instance, TimePositionSetsTheTransport) {
  using P = lv2test::SequenceWriter::Property;
  Instance t;
  ASSERT_TRUE(t.instantiate());
  t.connectAll(100);
  t.lv2->run(100);
  ASSERT_EQ(t.fake->calls.size(), 1u);
  EXPECT_EQ(t.fake->calls[0].time.tempo, 120.0);
  EXPECT_TRUE(t.fake->calls[0].time.hostIsPlaying);
  EXPECT_EQ(t.fake->calls[0].time.timeInSamples, 0);

  struct Case {
    const char* name;
    std::vector<P> properties;
    bool blank;
    double tempo;
    int64_t position;
    bool playing;
  };
  const Case cases[] = {
      {"speed 0 stops, Int tempo",
       {{LV2_TIME__speed, LV2_ATOM__Double, lv2test::bytesOf(0.0)},
        {LV2_TIME__beatsPerMinute, LV2_ATOM__Int, lv2test::bytesOf(int32_t(90))}},
       false, 90.0, 100, false},
      {"no position: it advances by the block", {}, false, 90.0, 200, false},
      {"Long frame, Float tempo, Int speed, as a Blank",
       {{LV2_TIME__frame, LV2_ATOM__Long, lv2test::bytesOf(int64_t(48000))},
        {LV2_TIME__beatsPerMinute, LV2_ATOM__Float, lv2test::bytesOf(133.5f)},
        {LV2_TIME__speed, LV2_ATOM__Int, lv2test::bytesOf(int32_t(1))}},
       true, 133.5, 48000, true},
      {"Double frame is truncated, the last of two values wins",
       {{LV2_TIME__frame, LV2_ATOM__Double, lv2test::bytesOf(1000.9)},
        {LV2_TIME__frame, LV2_ATOM__Int, lv2test::bytesOf(int32_t(-7))},
        {LV2_TIME__beatsPerMinute, LV2_ATOM__Long, lv2test::bytesOf(int64_t(60))}},
       false, 60.0, -7, true},
      {"values of other types and other keys change nothing",
       {{LV2_TIME__frame, LV2_ATOM__String, {'1', '2', 0}},
        {LV2_TIME__bar, LV2_ATOM__Long, lv2test::bytesOf(int64_t(3))},
        {LV2_TIME__speed, LV2_ATOM__Float, lv2test::bytesOf(0.0f)}},
       false, 60.0, 93, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.events.clear();
    if (!c.properties.empty()) t.events.addPosition(0, c.properties, c.blank);
    t.fake->calls.clear();
    t.lv2->run(100);
    ASSERT_EQ(t.fake->calls.size(), 1u);
    EXPECT_EQ(t.fake->calls[0].time.tempo, c.tempo);
    EXPECT_EQ(t.fake->calls[0].time.timeInSamples, c.position);
    EXPECT_EQ(t.fake->calls[0].time.hostIsPlaying, c.playing);
  }
}

// A host may announce any 64-bit frame: the position the instance advances from it wraps round
// past the end of the range instead of overflowing, also inside a block cut into chunks.
TEST(LV2Instance, TimePositionsWrapRoundAtTheEndOfTheRange) {
  using P = lv2test::SequenceWriter::Property;
  Instance t;
  ASSERT_TRUE(t.instantiate());
  t.connectAll(1300);
  t.events.addPosition(0, {P{LV2_TIME__frame, LV2_ATOM__Long, lv2test::bytesOf(int64_t(INT64_MAX - 99))}}, false);
  t.lv2->run(1300);
  ASSERT_EQ(t.fake->calls.size(), 3u);
  EXPECT_EQ(t.fake->calls[0].time.timeInSamples, INT64_MAX - 99);
  EXPECT_EQ(t.fake->calls[1].time.timeInSamples, INT64_MIN + 412);
  t.events.clear();
  t.fake->calls.clear();
  t.lv2->run(100);
  ASSERT_EQ(t.fake->calls.size(), 1u);
  EXPECT_EQ(t.fake->calls[0].time.timeInSamples, INT64_MIN + 1200);
}

TEST(LV2Instance, MalformedEventsEndTheWalkWithoutReadingPastTheSequence) {
  Instance t;
  ASSERT_TRUE(t.instantiate());
  t.connectAll(64);
  struct Case {
    const char* name;
    uint32_t claimedSize;  // the body size the last event claims
    size_t delivered;      // MIDI events that get through
  };
  const Case cases[] = {
      {"body past the end of the sequence", 1000, 1},
      {"body size near 2^32", 0xFFFFFFF8u, 1},
      {"exact fit", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.events.clear();
    t.events.addMidi(1, {0x90, 60, 1});
    uint8_t* body = t.events.addEvent(2, t.urids.get(LV2_MIDI__MidiEvent), "\x90\x3d\x02", 3);
    // The sequence ends with this event's padded body; then its size field lies.
    std::memcpy(body - 8, &c.claimedSize, 4);
    t.fake->receivedMidi.clear();
    t.lv2->run(64);
    EXPECT_EQ(t.fake->receivedMidi.size(), c.delivered);
  }

  // A sequence that claims to hold less than one event header, and a truncated object.
  t.events.clear();
  t.events.sequence()->atom.size = 12;
  t.fake->receivedMidi.clear();
  t.lv2->run(64);
  EXPECT_TRUE(t.fake->receivedMidi.empty());
  t.events.clear();
  uint32_t otype = t.urids.get(LV2_TIME__Position);
  uint8_t shortObject[8] = {};
  std::memcpy(shortObject + 4, &otype, 4);
  t.events.addEvent(0, t.urids.get(LV2_ATOM__Object), shortObject, 8);
  t.lv2->run(64);
  EXPECT_EQ(t.fake->calls.back().time.tempo, 120.0);
}

TEST(LV2Instance, MidiOutputFitsTheHostBuffer) {
  Instance t({.ios = {{1, 1}}, .sendsMIDI = true});
  ASSERT_TRUE(t.instantiate());
  t.connectAll(64);
  t.fake->midiToSendPerCall = {{3, 0x90, 60, 100}, {4, 0xF0, 1, 2}, {5, 0xC1, 9, 0}, {6, 0xE0, 0, 64}};
  t.output.prepareOutput();
  t.lv2->run(64);
  LV2_Atom_Sequence* seq = t.output.sequence();
  EXPECT_EQ(seq->atom.type, t.urids.get(LV2_ATOM__Sequence));
  ASSERT_EQ(seq->atom.size, 8u + 3u * 24u) << "the SysEx status is skipped";
  const uint8_t* e = t.output.bytes() + 16;
  int64_t time;
  std::memcpy(&time, e + 24, 8);
  EXPECT_EQ(time, 5);
  const LV2_Atom* atom = reinterpret_cast<const LV2_Atom*>(e + 24 + 8);
  EXPECT_EQ(atom->size, 2u);
  EXPECT_EQ(atom->type, t.urids.get(LV2_MIDI__MidiEvent));
  EXPECT_EQ(e[24 + 16], 0xC1);

  // An event is written while the body header, the events before it, its header and its bytes
  // fit in the room the host left.
  const std::pair<uint32_t, uint32_t> rooms[] = {{8 + 24 + 16 + 2, 2}, {8 + 24 + 16 + 1, 1}, {8, 0}};
  for (auto [room, events] : rooms) {
    SCOPED_TRACE(room);
    t.output.prepareOutput();
    seq->atom.size = room;
    t.lv2->run(64);
    EXPECT_EQ(seq->atom.size, 8u + 24u * events);
  }
  // Less than the body header: an empty atom, nothing written past its header.
  t.output.prepareOutput();
  seq->atom.size = 4;
  seq->body.unit = 0xDEAD;
  t.lv2->run(64);
  EXPECT_EQ(seq->atom.size, 0u);
  EXPECT_EQ(seq->body.unit, 0xDEADu);
}

// What the host's UI functions receive, and on which thread.
struct UIRecorder {
  std::vector<std::string> calls;  // "t2+" touch on, "t2-" touch off, "w2=0.75" write, "r640x480" resize
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> writeFormats;  // port, size, format
  std::vector<std::thread::id> threads;
  LV2UI_Touch touch{this, [](LV2UI_Feature_Handle h, uint32_t i, bool g) {
                      static_cast<UIRecorder*>(h)->add("t" + std::to_string(i) + (g ? "+" : "-"));
                    }};
  LV2UI_Resize resize{this, [](LV2UI_Feature_Handle h, int w, int hh) {
                        static_cast<UIRecorder*>(h)->add("r" + std::to_string(w) + "x" + std::to_string(hh));
                        return 0;
                      }};
  static void write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    auto* self = static_cast<UIRecorder*>(c);
    char value[32];
    std::snprintf(value, sizeof value, "%g", double(*static_cast<const float*>(buffer)));
    self->writeFormats.push_back({port, size, format});
    self->add("w" + std::to_string(port) + "=" + value);
  }
  void add(std::string call) {
    calls.push_back(std::move(call));
    threads.push_back(std::this_thread::get_id());
  }
  LV2_Feature touchFeature{LV2_UI__touch, &touch};
  LV2_Feature resizeFeature{LV2_UI__resize, &resize};
  LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
};

TEST(LV2Instance, HostCommandUsesTheUIWriteFunctionAndTouch) {
  Instance t;
  ASSERT_TRUE(t.instantiate());
  UIRecorder rec;

  // No widget pointer: nothing opens, but the host's callbacks are taken.
  const LV2_Feature* onlyTouch[] = {&rec.touchFeature, nullptr};
  EXPECT_TRUE(t.lv2->instantiateUI(nullptr, "", "", UIRecorder::write, &rec, nullptr, onlyTouch));
  EXPECT_FALSE(t.lv2->requestResize(10, 10)) << "no ui:resize from the host";
  t.lv2->beginParamEdit(2);
  t.lv2->paramAutomate(2, 0.75f);
  t.lv2->endParamEdit(2);
  EXPECT_TRUE(rec.calls.empty()) << "the host hears the calls on its next idle call";
  t.lv2->idleUI();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"t2+", "w2=0.75", "t2-"}));
  ASSERT_EQ(rec.writeFormats.size(), 1u);
  EXPECT_EQ(rec.writeFormats[0], std::make_tuple(2u, 4u, 0u)) << "a plain control-port float";

  const LV2_Feature* withResize[] = {&rec.resizeFeature, nullptr};
  EXPECT_TRUE(t.lv2->instantiateUI(nullptr, "", "", UIRecorder::write, &rec, nullptr, withResize));
  EXPECT_TRUE(t.lv2->requestResize(640, 480));
  t.lv2->beginParamEdit(0);  // touch is gone with the new UI's features
  t.lv2->idleUI();
  EXPECT_EQ(rec.calls.size(), 4u);
  EXPECT_EQ(rec.calls.back(), "r640x480");
  t.lv2->cleanupUI();
  EXPECT_EQ(rec.calls.size(), 4u);

  // A plug-in without an editor: the UI fails and the instance keeps running.
  LV2UI_Widget widget = nullptr;
  EXPECT_FALSE(t.lv2->instantiateUI(nullptr, "", "", UIRecorder::write, &rec, &widget, withResize));
  EXPECT_EQ(widget, nullptr);
  t.lv2->cleanupUI();
  EXPECT_EQ(t.lv2->getPluginFormat(), zorbel::PluginFormat::LV2);
  EXPECT_EQ(int(t.lv2->getDAW()), 0);
  EXPECT_FALSE(t.lv2->notifyResized());
}

// The host heard a drag of parameter 0 whole, on this thread: touch on, writes ending with the
// parameter's value, touch off.
void expectWholeDragHeard(const UIRecorder& rec, StandInClient* fake) {
  ASSERT_GE(rec.calls.size(), 3u);
  EXPECT_EQ(rec.calls.front(), "t0+");
  EXPECT_EQ(rec.calls.back(), "t0-");
  std::string last = rec.calls[rec.calls.size() - 2];
  ASSERT_EQ(last.substr(0, 3), "w0=");
  EXPECT_FLOAT_EQ(std::stof(last.substr(3)), float(fake->parameter(0)->getNormalized()));
  for (std::thread::id id : rec.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// The editor's window makes a gesture and a resize request on its own thread: the host hears
// touch on, the writes, touch off and the resize, in order, all on the thread that calls idle
// (its UI thread), and nothing before that call. The parameter has its new value at once.
TEST(LV2InstanceConcurrency, GesturesFromTheWindowReachTheHostOnTheIdleThread) {
  FakeClientOptions o;
  o.hasEditor = true;
  o.windowActivity = zbtest::WindowActivity::OneGesture;
  o.gestureParameter = 1;
  Instance t(o);
  ASSERT_TRUE(t.instantiate());
  UIRecorder rec;
  int parentWindow = 0;
  LV2_Feature parent{LV2_UI__parent, &parentWindow};
  const LV2_Feature* features[] = {&parent, &rec.touchFeature, &rec.resizeFeature, &rec.idleFeature, nullptr};
  LV2UI_Widget widget = nullptr;
  ASSERT_TRUE(t.lv2->instantiateUI(nullptr, "", "", UIRecorder::write, &rec, &widget, features));
  ASSERT_EQ(rec.calls, std::vector<std::string>{"r807x638"}) << "the editor's size, told while opening";
  zbtest::StandInEditor* editor = t.fake->editor;
  while (!editor->activityDone.load()) std::this_thread::yield();
  EXPECT_EQ(rec.calls.size(), 1u) << "nothing reaches the host from the window's thread";
  EXPECT_DOUBLE_EQ(t.fake->parameter(1)->getNormalized(), 0.75);
  EXPECT_TRUE(editor->resizeAnswer.load());

  std::thread::id hostUI = std::this_thread::get_id();
  t.lv2->idleUI();
  EXPECT_EQ(rec.calls,
            (std::vector<std::string>{"r807x638", "t1+", "w1=0.25", "w1=0.5", "w1=0.75", "t1-", "r600x300"}));
  for (std::thread::id id : rec.threads) EXPECT_EQ(id, hostUI);
  t.lv2->idleUI();
  EXPECT_EQ(rec.calls.size(), 7u) << "each call reaches the host once";
  t.lv2->cleanupUI();
  EXPECT_EQ(rec.calls.size(), 7u);
}

// The host closes the UI during a drag: the window's thread ends first, then the host hears
// what was queued and the end of the touch, the last write holding the parameter's value.
TEST(LV2InstanceConcurrency, CleanupDeliversWhatTheWindowQueued) {
  FakeClientOptions o;
  o.hasEditor = true;
  o.windowActivity = zbtest::WindowActivity::EndlessDrag;
  Instance t(o);
  ASSERT_TRUE(t.instantiate());
  UIRecorder rec;
  const LV2_Feature* features[] = {&rec.touchFeature, &rec.idleFeature, nullptr};
  LV2UI_Widget widget = nullptr;
  ASSERT_TRUE(t.lv2->instantiateUI(nullptr, "", "", UIRecorder::write, &rec, &widget, features));
  zbtest::StandInEditor* editor = t.fake->editor;
  while (editor->gestureValues.load() < 50) std::this_thread::yield();
  t.lv2->cleanupUI();
  EXPECT_FALSE(editor->windowOpen.load());
  expectWholeDragHeard(rec, t.fake);

  // Reopened, the same editor drags again and the host hears it at idle.
  ASSERT_TRUE(t.lv2->instantiateUI(nullptr, "", "", UIRecorder::write, &rec, &widget, features));
  const size_t before = rec.calls.size();
  // The first drag may have gone on well past 50 before its window closed: count from here.
  const int reopened = editor->gestureValues.load();
  while (editor->gestureValues.load() < reopened + 50) std::this_thread::yield();
  t.lv2->idleUI();
  ASSERT_GT(rec.calls.size(), before);
  EXPECT_EQ(rec.calls[before], "t0+");
  t.lv2->cleanupUI();
  EXPECT_EQ(rec.calls.back(), "t0-");
}

// A host that does not pass ui:idleInterface gets the editor all the same (some ask for the idle
// interface after instantiating and call it from a timer). One that never calls idle at all: the
// editor's window drags on without waiting for it, the queued calls stay within the queue's room
// however long the drag, and the host hears the drag, begun, at its last value and ended, when it
// closes the UI; the instance plays on meanwhile.
TEST(LV2InstanceConcurrency, AHostThatNeverCallsIdleHearsTheDragWhenItClosesTheUI) {
  FakeClientOptions o;
  o.hasEditor = true;
  o.windowActivity = zbtest::WindowActivity::EndlessDrag;
  Instance t(o);
  ASSERT_TRUE(t.instantiate());
  t.connectAll(64);
  const LV2UI_Descriptor* ui = zorbel::lv2UIDescriptorAt(0);
  ASSERT_NE(ui, nullptr);
  UIRecorder rec;
  int parentWindow = 0;
  LV2_Feature parent{LV2_UI__parent, &parentWindow};
  LV2_Feature access{LV2_INSTANCE_ACCESS_URI, t.lv2.get()};
  const LV2_Feature* features[] = {&parent, &access, &rec.touchFeature, nullptr};
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle handle = ui->instantiate(ui, "", "", UIRecorder::write, &rec, &widget, features);
  ASSERT_EQ(handle, t.lv2.get()) << "the UI handle is the instance";
  EXPECT_NE(widget, nullptr);
  ASSERT_NE(ui->extension_data(LV2_UI__idleInterface), nullptr);
  zbtest::StandInEditor* editor = t.fake->editor;
  const int many = 20 * zorbel::HostCallQueue::kDefaultCapacity;
  while (editor->gestureValues.load() < many) {
    t.lv2->run(64);
    std::this_thread::yield();
  }
  EXPECT_LE(t.lv2->hostCalls.queued(), zorbel::HostCallQueue::kDefaultCapacity);
  EXPECT_TRUE(rec.calls.empty());
  ui->cleanup(handle);
  EXPECT_LE(rec.calls.size(), size_t(zorbel::HostCallQueue::kDefaultCapacity));
  expectWholeDragHeard(rec, t.fake);
}

// The host changes a control port while it plays and tells the open UI the same values through
// port_event on its UI thread, and calls no idle: both apply the port as host changes of the
// parameter, each under the parameter's own lock; once both stop, the last value told is the
// parameter's.
TEST(LV2InstanceConcurrency, PortEventsBesideRunApplyingTheSamePort) {
  Instance t;
  ASSERT_TRUE(t.instantiate());
  t.connectAll(64);
  t.fake->recordCalls = false;
  UIRecorder rec;
  const LV2_Feature* features[] = {&rec.idleFeature, nullptr};
  ASSERT_TRUE(t.lv2->instantiateUI(nullptr, "", "", UIRecorder::write, &rec, nullptr, features));
  std::atomic<bool> playing{true};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    for (int n = 0; playing.load(); ++n) {
      t.controls[0] = float(n % 10) / 10.0f;
      t.lv2->run(64);
      ++blocks;
    }
  });
  // No idle call tells the UI that blocks run, so every port_event is taken.
  for (int n = 0; n < 2000 || blocks.load() < 200; ++n) {
    float v = float(n % 7) / 7.0f;
    t.lv2->portEventUI(0, sizeof v, 0, &v);
  }
  playing = false;
  audio.join();
  float v = 0.42f;
  t.lv2->portEventUI(0, sizeof v, 0, &v);
  EXPECT_DOUBLE_EQ(t.fake->parameter(0)->getNormalized(), double(v));
  EXPECT_TRUE(rec.calls.empty());
  t.lv2->cleanupUI();
}

// port_event: a plain float on a parameter's port is a host change of that parameter (its
// listeners, the editor's widgets, are told; the host hears nothing back); everything else is
// ignored.
TEST(LV2Instance, PortEventSetsAParameterAsAHostChange) {
  struct Listener : zorbel::IParameterListener {
    void onParameterChanged(zorbel::Parameter*) override { ++changes; }
    void onBeginParameterEdit(zorbel::Parameter*) override {}
    void onEndParameterEdit(zorbel::Parameter*) override {}
    void onBeginParameterHover(zorbel::Parameter*) override {}
    void onEndParameterHover(zorbel::Parameter*) override {}
    int changes = 0;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double unchanged = -1.0;
  struct Case {
    const char* what;
    uint32_t port, size, format;
    float value;
    bool nullBuffer;
    double gain, mode;  // the parameters' normalized values after it, or unchanged
  } cases[] = {
      {"a float on the first parameter's port", 0, 4, 0, 0.25f, false, 0.25, unchanged},
      {"a float on the second parameter's port", 1, 4, 0, 1.0f, false, unchanged, 1.0},
      {"above the range: clamped", 0, 4, 0, 1.7f, false, 1.0, unchanged},
      {"below the range: clamped", 0, 4, 0, -0.2f, false, 0.0, unchanged},
      {"NaN", 0, 4, 0, nan, false, unchanged, unchanged},
      {"8 bytes", 0, 8, 0, 0.25f, false, unchanged, unchanged},
      {"2 bytes", 0, 2, 0, 0.25f, false, unchanged, unchanged},
      {"another format (an atom type's URID)", 0, 4, 7, 0.25f, false, unchanged, unchanged},
      {"no buffer", 0, 4, 0, 0.25f, true, unchanged, unchanged},
      {"the audio input's port", 2, 4, 0, 0.25f, false, unchanged, unchanged},
      {"the latency port", 4, 4, 0, 0.25f, false, unchanged, unchanged},
      {"past the last port", 99, 4, 0, 0.25f, false, unchanged, unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Instance t;
    ASSERT_TRUE(t.instantiate());
    UIRecorder rec;
    const LV2_Feature* features[] = {&rec.touchFeature, &rec.idleFeature, nullptr};
    ASSERT_TRUE(t.lv2->instantiateUI(nullptr, "", "", UIRecorder::write, &rec, nullptr, features));
    Listener gainListener, modeListener;
    zorbel::Parameter* gain = t.fake->parameter(0);
    zorbel::Parameter* mode = t.fake->parameter(1);
    gain->addListener(&gainListener);
    mode->addListener(&modeListener);
    const double gainBefore = gain->getNormalized(), modeBefore = mode->getNormalized();
    uint64_t buffer[2] = {};
    std::memcpy(buffer, &c.value, sizeof c.value);
    t.lv2->portEventUI(c.port, c.size, c.format, c.nullBuffer ? nullptr : buffer);
    EXPECT_DOUBLE_EQ(gain->getNormalized(), c.gain == unchanged ? gainBefore : c.gain);
    EXPECT_DOUBLE_EQ(mode->getNormalized(), c.mode == unchanged ? modeBefore : c.mode);
    EXPECT_EQ(gainListener.changes, c.gain == unchanged ? 0 : 1);
    EXPECT_EQ(modeListener.changes, c.mode == unchanged ? 0 : 1);
    t.lv2->idleUI();
    EXPECT_TRUE(rec.calls.empty()) << "nothing goes back to the host";
    gain->removeListener(&gainListener);
    mode->removeListener(&modeListener);
    t.lv2->cleanupUI();
  }
}

// While blocks run, run applies the host's ports and port_event takes nothing: a value the host
// tells the UI a little late (automation moving on) must not hold the sound at it. Once the
// host's idle calls have seen no block for a while (its transport stopped), port_event applies.
TEST(LV2Instance, PortEventLeavesTheParametersToRunningBlocks) {
  Instance t;
  ASSERT_TRUE(t.instantiate());
  t.connectAll(64);
  UIRecorder rec;
  const LV2_Feature* features[] = {&rec.idleFeature, nullptr};
  ASSERT_TRUE(t.lv2->instantiateUI(nullptr, "", "", UIRecorder::write, &rec, nullptr, features));
  zorbel::Parameter* gain = t.fake->parameter(0);
  auto portEvent = [&](float v) { t.lv2->portEventUI(0, sizeof v, 0, &v); };
  portEvent(0.2f);
  EXPECT_FLOAT_EQ(float(gain->getNormalized()), 0.2f) << "no block has run since the UI opened";

  t.controls[0] = 0.7f;
  t.lv2->run(64);
  t.lv2->idleUI();
  portEvent(0.3f);
  EXPECT_FLOAT_EQ(float(gain->getNormalized()), 0.7f) << "blocks run: the port holds the host's value";
  for (int i = 1; i < zorbel::LV2Client::kIdlesBeforeStopped; ++i) t.lv2->idleUI();
  portEvent(0.3f);
  EXPECT_FLOAT_EQ(float(gain->getNormalized()), 0.7f) << "one idle call short of stopped";
  t.lv2->idleUI();
  portEvent(0.3f);
  EXPECT_FLOAT_EQ(float(gain->getNormalized()), 0.3f) << "stopped: the host's value shows";

  t.controls[0] = 0.9f;
  t.lv2->run(64);
  t.lv2->idleUI();
  portEvent(0.3f);
  EXPECT_FLOAT_EQ(float(gain->getNormalized()), 0.9f) << "playing again";
  t.lv2->cleanupUI();
}

// A host that echoes the editor's values late, or changes the parameter meanwhile, does not pull
// a dragged control back: while the gesture is open in the editor, and until the host has been
// handed its end, port_event leaves that parameter alone (and only that one). With or without
// ui:touch from the host.
TEST(LV2Instance, PortEventLeavesTheEditorsOpenGestureAlone) {
  for (bool hostTouches : {true, false}) {
    SCOPED_TRACE(hostTouches ? "the host takes ui:touch" : "the host gives no ui:touch");
    Instance t;
    ASSERT_TRUE(t.instantiate());
    UIRecorder rec;
    const LV2_Feature* withTouch[] = {&rec.touchFeature, nullptr};
    const LV2_Feature* withoutTouch[] = {nullptr};
    ASSERT_TRUE(t.lv2->instantiateUI(nullptr, "", "", UIRecorder::write, &rec, nullptr,
                                     hostTouches ? withTouch : withoutTouch));
    zorbel::Parameter* gain = t.fake->parameter(0);
    auto portEvent = [&](uint32_t port, float v) { t.lv2->portEventUI(port, sizeof v, 0, &v); };

    gain->beginParamEdit();  // as the editor's window does
    zbtest::StandInEditor::setFromGUI(gain, 0.8);
    portEvent(0, 0.3f);
    EXPECT_FLOAT_EQ(float(gain->getNormalized()), 0.8f) << "the gesture is open in the editor";
    portEvent(1, 1.0f);
    EXPECT_FLOAT_EQ(float(t.fake->parameter(1)->getNormalized()), 1.0f) << "another parameter is not held";
    gain->endParamEdit();
    portEvent(0, 0.3f);
    EXPECT_FLOAT_EQ(float(gain->getNormalized()), 0.8f) << "the host has not heard the gesture end";

    t.lv2->idleUI();
    if (hostTouches)
      EXPECT_EQ(rec.calls, (std::vector<std::string>{"t0+", "w0=0.8", "t0-"}));
    else
      EXPECT_EQ(rec.calls, (std::vector<std::string>{"w0=0.8"}));
    portEvent(0, 0.8f);  // the host's echo
    EXPECT_FLOAT_EQ(float(gain->getNormalized()), 0.8f);
    portEvent(0, 0.3f);
    EXPECT_FLOAT_EQ(float(gain->getNormalized()), 0.3f) << "once the host has the end, its changes apply";

    // Closing the UI mid-gesture ends it in the host: afterwards the host's changes apply.
    gain->beginParamEdit();
    zbtest::StandInEditor::setFromGUI(gain, 0.6);
    t.lv2->idleUI();
    portEvent(0, 0.1f);
    EXPECT_FLOAT_EQ(float(gain->getNormalized()), 0.6f);
    t.lv2->cleanupUI();
    gain->endParamEdit();  // the editor lets go later; nothing of it reaches the host twice
    ASSERT_TRUE(t.lv2->instantiateUI(nullptr, "", "", UIRecorder::write, &rec, nullptr,
                                     hostTouches ? withTouch : withoutTouch));
    t.lv2->idleUI();
    portEvent(0, 0.1f);
    EXPECT_FLOAT_EQ(float(gain->getNormalized()), 0.1f);
    t.lv2->cleanupUI();
  }
}

TEST(LV2Instance, EditorOpensInTheHostsWindowAndReopensAfterCleanup) {
  Instance t({.hasEditor = true});
  ASSERT_TRUE(t.instantiate());
  int parentWindow = 0;
  struct Sizes {
    std::vector<std::pair<int, int>> asked;
  } sizes;
  LV2UI_Resize resize{&sizes, [](LV2UI_Feature_Handle h, int w, int hh) {
                        static_cast<Sizes*>(h)->asked.push_back({w, hh});
                        return 0;
                      }};
  LV2_Feature parent{LV2_UI__parent, &parentWindow};
  LV2_Feature resizeFeature{LV2_UI__resize, &resize};
  const LV2_Feature* withResize[] = {&parent, &resizeFeature, nullptr};
  const LV2_Feature* withoutResize[] = {&parent, nullptr};

  LV2UI_Widget widget = nullptr;
  ASSERT_TRUE(t.lv2->instantiateUI(nullptr, "", "", nullptr, nullptr, &widget, withResize));
  ASSERT_NE(t.fake->editor, nullptr);
  EXPECT_EQ(t.fake->editor->opened, 1);
  EXPECT_EQ(t.fake->editor->lastParent, &parentWindow);
  EXPECT_EQ(t.fake->editor->lastClient, t.fake);
  EXPECT_EQ(widget, reinterpret_cast<void*>(uintptr_t(0x5001)));
  ASSERT_EQ(sizes.asked.size(), 1u);
  EXPECT_EQ(sizes.asked[0], std::make_pair(807, 638)) << "the editor's size is reported to the host";

  t.lv2->cleanupUI();
  EXPECT_EQ(t.fake->editor->closed, 1);
  // An editor that opens no window fails the UI instead of handing the host a null widget.
  t.fake->editor->opensWindow = false;
  widget = reinterpret_cast<void*>(uintptr_t(0xBAD));
  EXPECT_FALSE(t.lv2->instantiateUI(nullptr, "", "", nullptr, nullptr, &widget, withoutResize));
  EXPECT_EQ(t.fake->editor->opened, 2);
  EXPECT_EQ(sizes.asked.size(), 1u) << "no size reported for a UI that failed";
  t.fake->editor->opensWindow = true;
  // Reopened without ui:resize: the same editor, its size not reported, resize requests refused.
  ASSERT_TRUE(t.lv2->instantiateUI(nullptr, "", "", nullptr, nullptr, &widget, withoutResize));
  EXPECT_EQ(t.fake->editorsCreated, 1);
  EXPECT_EQ(t.fake->editor->opened, 3);
  EXPECT_EQ(sizes.asked.size(), 1u);
  EXPECT_FALSE(t.lv2->requestResize(900, 700));
  t.lv2->cleanupUI();
}

TEST(LV2Instance, AWarmRunAllocatesNothing) {
  Instance t({.ios = {{2, 2}}});
  t.features.addMaxBlockLength(256);
  ASSERT_TRUE(t.instantiate());
  t.fake->recordCalls = false;
  t.connectAll(256);
  t.events.addMidi(3, {0x90, 60, 100});
  t.lv2->run(256);
  t.lv2->run(256);
  zbtest::AllocationProbe probe;
  for (int i = 0; i < 20; ++i) {
    t.controls[0] = float(i % 2) * 0.5f;
    t.lv2->run(i % 2 ? 256 : 100);
  }
  EXPECT_EQ(probe.allocations(), 0u);
}

}  // namespace
