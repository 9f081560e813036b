#include "zorbel/client/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/allocprobe.h"
#include "support/midibursts.h"
#include "zorbel/client/modeloptions.h"
#include "zorbel/core/alloc.h"

using namespace zorbel;
using zbtest::modelOptions;
using zbtest::StandInClient;

namespace {

// Two zero-filled input and output channels plus the pointer arrays processAudioFromHost takes;
// the vectors are never resized after construction, so the pointers stay valid while the object
// lives.
struct StereoBuffers {
  std::vector<float> in[2], out[2];
  float* inPtr[2];
  float* outPtr[2];
  explicit StereoBuffers(int frames) {
    for (int c = 0; c < 2; ++c) {
      in[c].assign(size_t(frames), 0.0f);
      out[c].assign(size_t(frames), 0.0f);
      inPtr[c] = in[c].data();
      outPtr[c] = out[c].data();
    }
  }
};

}  // namespace

// With default modelOptions the UI MIDI lock is not created; passing true as the second argument
// is what creates it.
TEST(Client, BuildOrderResults) {
  StandInClient client(modelOptions());
  EXPECT_EQ(client.pluginInfo.pluginUniqueID, "TsCl");
  EXPECT_EQ(client.maxInputs, 2);
  EXPECT_EQ(client.maxOutputs, 2);
  EXPECT_EQ(client.maxFramesCached, 512);
  ASSERT_EQ(client.numParameters(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(client.parameter(i)->owner, &client);
  EXPECT_EQ(client.presetBank->numPresets(), 3);
  EXPECT_EQ(client.presetBank->currentPreset, 0);
  EXPECT_FALSE(client.uiMidiLock.isCreated());
  EXPECT_TRUE(StandInClient(modelOptions(512, true)).uiMidiLock.isCreated());
}

// Chunks are at most maxFrames long; doNotSplit hands the whole block over in one call, a
// maxFrames of 0 sets no limit, and a block of zero frames produces no call at all.
TEST(Client, ChunksLongBlocks) {
  struct Case {
    int maxFrames;
    int frames;
    bool doNotSplit;
    std::vector<int> chunks;
  } cases[] = {
      {512, 1300, false, {512, 512, 276}},
      {512, 512, false, {512}},
      {512, 0, false, {}},
      {512, 1300, true, {1300}},
      {0, 1300, false, {1300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxFrames << " " << c.frames << " " << c.doNotSplit);
    StandInClient client(modelOptions(c.maxFrames));
    client.resetFromHost(48000, 2048, 2, 2);
    // At least one frame, so the zero-frame case still has real buffers to point at.
    StereoBuffers b(std::max(c.frames, 1));
    TimeInfo t;
    t.timeInSamples = 1000;
    t.tempo = 90;
    client.processAudioFromHost(b.inPtr, b.outPtr, c.frames, t, c.doNotSplit);
    ASSERT_EQ(client.calls.size(), c.chunks.size());
    int done = 0;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(client.calls[i].frames, c.chunks[i]);
      EXPECT_EQ(client.calls[i].time.timeInSamples, 1000 + done);
      // Chunk pointers must point into the host's own buffers at the chunk's start, so the test
      // requires chunks to be passed without copying.
      EXPECT_EQ(client.calls[i].in0, b.in[0].data() + done);
      EXPECT_EQ(client.calls[i].out0, b.out[0].data() + done);
      done += c.chunks[i];
    }
  }
}

// A host may report any 64-bit position; the chunk positions wrap round past the largest one
// like the host's counter instead of overflowing.
TEST(Client, ChunkPositionsWrapRoundAtTheEndOfTheRange) {
  StandInClient client(modelOptions(512));
  client.resetFromHost(48000, 2048, 2, 2);
  StereoBuffers b(1300);
  TimeInfo t;
  t.timeInSamples = INT64_MAX - 99;
  // The second chunk starts 512 frames later: INT64_MAX - 99 + 512 is INT64_MAX + 413, which wraps
  // to INT64_MIN + 412; the third adds another 512, giving INT64_MIN + 924.
  client.processAudioFromHost(b.inPtr, b.outPtr, 1300, t, false);
  ASSERT_EQ(client.calls.size(), 3u);
  EXPECT_EQ(client.calls[0].time.timeInSamples, INT64_MAX - 99);
  EXPECT_EQ(client.calls[1].time.timeInSamples, INT64_MIN + 412);
  EXPECT_EQ(client.calls[2].time.timeInSamples, INT64_MIN + 924);
}

TEST(Client, ResetFromHostCapsFramesAndEmptiesQueues) {
  struct Case {
    int clientMax, hostMax, expected;
  } cases[] = {{512, 1024, 512}, {512, 256, 256}, {0, 4096, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostMax);
    StandInClient client(modelOptions(c.clientMax));
    client.enqueueMIDIFromHost({5, 0x90, 60, 100});
    client.resetFromHost(44100, c.hostMax, 2, 2);
    EXPECT_EQ(client.lastReset.sampleRate, 44100);
    EXPECT_EQ(client.lastReset.maxFrames, c.expected);
    EXPECT_EQ(client.lastReset.numInputs, 2);
    EXPECT_EQ(client.midiInputQueue.pendingCount(), 0u);
  }
}

TEST(Client, VST3HostCommandCapsFramesPerCall) {
  struct Case {
    int clientMax;
    PluginFormat format;
    int expected;
  } cases[] = {{0, PluginFormat::VST3, 512}, {1024, PluginFormat::VST3, 512}, {256, PluginFormat::VST3, 256},
               {0, PluginFormat::LV2, 0},    {1024, PluginFormat::VST2, 1024}};
  for (const Case& c : cases) {
    StandInClient client(modelOptions(c.clientMax));
    zbtest::RecordingHostCommand host;
    host.format = c.format;
    client.setHostCommand(&host);
    EXPECT_EQ(client.maxFramesCached, c.expected);
  }
}

TEST(Client, HostMidiReachesEachChunkInOrder) {
  StandInClient client(modelOptions());
  client.resetFromHost(48000, 2048, 2, 2);
  // Offset 600 falls in the second 512-frame chunk, so it arrives last with the chunk-relative
  // offset 88; the two messages at offset 3 keep their enqueue order.
  client.enqueueMIDIFromHost({600, 0x90, 1, 0});
  client.enqueueMIDIFromHost({3, 0x90, 2, 0});
  client.enqueueMIDIFromHost({3, 0x90, 3, 0});
  StereoBuffers b(1300);
  client.processAudioFromHost(b.inPtr, b.outPtr, 1300, {}, false);
  ASSERT_EQ(client.receivedMidi.size(), 3u);
  EXPECT_EQ(client.receivedMidi[0].data1, 2);
  EXPECT_EQ(client.receivedMidi[1].data1, 3);
  EXPECT_EQ(client.receivedMidi[2].data1, 1);
  EXPECT_EQ(client.receivedMidi[2].offset, 600 - 512);
}

TEST(Client, OutputMidiMovesAcrossChunks) {
  StandInClient client(modelOptions(512, true));
  client.resetFromHost(48000, 2048, 2, 2);
  // The editor stamps a message 700 frames into the next block: it falls due in the second chunk.
  MidiMessage fromUI[] = {{700, 0xB0, 7, 1}, {0, 0xB0, 7, 2}};
  client.sendMIDIMessagesFromUI(fromUI);
  client.midiToSendPerCall = {{10, 0x80, 60, 0}};

  StereoBuffers b(1300);
  // Flushing before the block moves the UI messages into the output queue so they can fall due in
  // the chunks of this block.
  client.flushMidiFromUI();
  client.processAudioFromHost(b.inPtr, b.outPtr, 1300, {}, false);
  struct Expected {
    uint8_t data2;
    uint8_t status;
    int offset;
  } expected[] = {{2, 0xB0, 0}, {0, 0x80, 10}, {0, 0x80, 10}, {1, 0xB0, 700 - 512}, {0, 0x80, 10}};
  ASSERT_EQ(client.blockOutputMidi.length, std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(client.blockOutputMidi[i].statusByte, expected[i].status);
    EXPECT_EQ(client.blockOutputMidi[i].data2, expected[i].data2);
    EXPECT_EQ(client.blockOutputMidi[i].offset, expected[i].offset);
  }

  // The next host block starts empty and keeps the capacity: a warm block allocates nothing.
  client.sendMIDIMessagesFromUI({});
  client.flushMidiFromUI();
  EXPECT_EQ(client.blockOutputMidi.length, 0u);
  StereoBuffers b2(1300);
  uint64_t before = threadAllocationCount();
  client.processAudioFromHost(b2.inPtr, b2.outPtr, 1300, {}, false);
  EXPECT_EQ(threadAllocationCount(), before);
  EXPECT_EQ(client.blockOutputMidi.length, 3u);
}

// Host MIDI in and the plug-in's own MIDI out take no allocation on the audio thread: not for
// the first message a client ever gets, nor for bursts of up to 512 in a block. A bigger burst
// grows the queues rather than losing a message: all come out, in order.
TEST(Client, MidiFromTheFirstMessageAndInBurstsAllocatesNothing) {
  for (const zbtest::MidiBurst& c : zbtest::kMidiBursts) {
    SCOPED_TRACE(c.name);
    StandInClient client(modelOptions(512, true));
    client.resetFromHost(48000, 512, 2, 2);
    std::vector<MidiMessage> burst;
    // data2 counts groups of 128, so messages can still be told apart when keys repeat.
    for (int i = 0; i < c.messages; ++i) burst.push_back({c.offset(i), 0xB0, c.key(i), uint8_t(i / 128)});
    client.midiToSendPerCall = burst;
    StereoBuffers b(512);
    zbtest::AllocationProbe probe;
    for (const MidiMessage& m : burst) client.enqueueMIDIFromHost(m);
    client.flushMidiFromUI();
    client.processAudioFromHost(b.inPtr, b.outPtr, 512, {}, false);
    // Bursts marked as allocating exceed the preallocated queue size; for them only completeness
    // and order are checked.
    if (!c.allocates) {
      EXPECT_EQ(probe.allocations(), 0u);
    }
    zbtest::expectBurstReceived(client.receivedMidi, c);
    ASSERT_EQ(client.blockOutputMidi.length, burst.size());
    for (size_t i = 0; i < burst.size(); ++i) {
      ASSERT_EQ(client.blockOutputMidi[i].offset, burst[i].offset) << i;
      ASSERT_EQ(client.blockOutputMidi[i].data1, burst[i].data1) << i;
      ASSERT_EQ(client.blockOutputMidi[i].data2, burst[i].data2) << i;
    }
  }
}

TEST(Client, WithoutMidiOutputTheOutputQueueIsUntouched) {
  StandInClient client(modelOptions());
  client.resetFromHost(48000, 512, 2, 2);
  client.midiToSendPerCall = {{10, 0x80, 60, 0}};
  StereoBuffers b(600);
  client.processAudioFromHost(b.inPtr, b.outPtr, 600, {}, false);
  EXPECT_EQ(client.blockOutputMidi.length, 0u);
  EXPECT_EQ(client.midiOutputQueue.runningFrameCount, 0);
}

TEST(Client, HostParameterIndexOutsideTheListIsIgnored) {
  StandInClient client(modelOptions());
  // Normalized 0.5 on parameter 2 reads back as 50; indices -1 and 4 lie outside the four
  // parameters and must leave it unchanged.
  client.setParameterFromHost(2, 0.5f);
  client.setParameterFromHost(-1, 1.0f);
  client.setParameterFromHost(4, 1.0f);
  EXPECT_EQ(asFloatParameter(client.parameter(2))->get(), 50.0);
}

TEST(Client, ResizeNeedsAHostCommand) {
  StandInClient client(modelOptions());
  // With no host command set, both resize calls return false; once one is set the request
  // succeeds, and this recording host reports LV2.
  EXPECT_FALSE(client.requestResize(100, 100));
  EXPECT_FALSE(client.notifyResized());
  zbtest::RecordingHostCommand host;
  client.setHostCommand(&host);
  EXPECT_TRUE(client.requestResize(100, 100));
  EXPECT_EQ(client.getPluginFormat(), PluginFormat::LV2);
}

TEST(Client, EditorIsCreatedOnceAndSharedWithTheAudioThread) {
  int destroyed = 0;
  {
    StandInClient client(modelOptions());
    client.editorsDestroyed = &destroyed;
    EXPECT_EQ(client.tryAcquireGraphicsFromAudio(), nullptr);  // no editor yet
    IGraphics* g = client.ensureGraphics();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(client.ensureGraphics(), g);
    EXPECT_EQ(client.editorsCreated, 1);

    // Acquiring from the audio side does not block: while the editor is held, a second try returns
    // nullptr so the audio thread skips its feed.
    EXPECT_EQ(client.tryAcquireGraphicsFromAudio(), g);
    EXPECT_EQ(client.tryAcquireGraphicsFromAudio(), nullptr);  // taken: skip the feed
    client.releaseGraphicsFromAudio();
    EXPECT_EQ(client.tryAcquireGraphicsFromAudio(), g);
    client.releaseGraphicsFromAudio();
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ClientConcurrency, DestructionWaitsForTheAudioThreadToReleaseTheEditor) {
  int destroyed = 0;
  // createObject and destroyObject from zorbel/core/alloc.h, so destruction can run on this thread
  // while another thread still holds the editor.
  auto* client = createObject<StandInClient>(modelOptions());
  client->editorsDestroyed = &destroyed;
  client->ensureGraphics();
  ASSERT_NE(client->tryAcquireGraphicsFromAudio(), nullptr);
  std::atomic<bool> released{false};
  // The 20 ms sleep makes destroyObject start while the editor is still held; released is set
  // before the release, so it reads true only if destruction waited.
  std::thread audio([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released.store(true);
    client->releaseGraphicsFromAudio();
  });
  destroyObject(client);
  EXPECT_TRUE(released.load());
  EXPECT_EQ(destroyed, 1);
  audio.join();
}
