// A VST3Client on the stand-in client (or the plug-in's own), initialised by a fake host, with
// helpers for activation and process calls.
#pragma once

#include "formats/vst3/fakehost.h"
#include "support/threadchecks.h"

namespace zbtest {

// The plug is created in start() and torn down in the destructor. host and handler are members, so
// they outlive every call the plug makes to them.
struct Harness {
  HostApplication host;
  ComponentHandler handler;
  StandInClient* probe;
  zorbel::VST3Client* plug;

  explicit Harness(StandInOptions options = probeOptions()) {
    probe = zorbel::createObject<StandInClient>(options);
    start(probe);
  }
  // On the plug-in's own client; there is no probe then.
  struct OwnClient {};
  // probe stays null here, so tests built this way must not use it.
  explicit Harness(OwnClient) : probe(nullptr) { start(zorbel::createClientInstance()); }
  ~Harness() {
    // Terminate runs while the handler is still set; then the handler is cleared and the harness's
    // only reference is dropped.
    plug->terminate();
    plug->setComponentHandler(nullptr);
    plug->release();
  }

  void start(zorbel::Client* client) {
    plug = zorbel::createObject<zorbel::VST3Client>(client);
    // The host is passed through initialize before the component handler is set.
    plug->initialize(&host);
    plug->setComponentHandler(&handler);
  }

  // As hosts start processing: the main buses' arrangement (1 or 2 channels), setupProcessing,
  // setActive(true), setProcessing(true).
  void activate(int32 channels, double rate, int32 maxBlock) {
    // These are speaker bit masks: 1 is the left speaker alone, and 3 is left plus right.
    SpeakerArrangement arrangement = channels == 1 ? 1 : 3;
    // The same arrangement is used for the single input bus and the single output bus.
    EXPECT_EQ(plug->setBusArrangements(&arrangement, 1, &arrangement, 1), kResultOk);
    setup(rate, maxBlock);
    EXPECT_EQ(plug->setActive(true), kResultOk);
    EXPECT_EQ(plug->setProcessing(true), kResultOk);
  }

  // The result is returned so tests can check rejected setups; 32-bit samples are the default.
  tresult setup(double rate, int32 maxBlock, int32 sampleSize = kSample32) {
    ProcessSetup s{};
    s.processMode = kRealtime;
    s.symbolicSampleSize = sampleSize;
    s.maxSamplesPerBlock = maxBlock;
    s.sampleRate = rate;
    return plug->setupProcessing(s);
  }

  struct Block {
    float** in = nullptr;
    int32 inChannels = 0;
    float** out = nullptr;
    int32 outChannels = 0;
    int32 frames = 0;
    IParameterChanges* changes = nullptr;
    IEventList* events = nullptr;
    IEventList* outEvents = nullptr;
    ProcessContext* context = nullptr;
  };

  // One input and one output bus are wrapped around the block's pointers. Only the 32-bit buffer
  // fields are set, matching the kSample32 size declared in the data.
  tresult run(const Block& b) {
    AudioBusBuffers inBus{};
    inBus.numChannels = b.inChannels;
    inBus.channelBuffers32 = b.in;
    AudioBusBuffers outBus{};
    outBus.numChannels = b.outChannels;
    outBus.channelBuffers32 = b.out;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = b.frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = b.changes;
    data.inputEvents = b.events;
    data.outputEvents = b.outEvents;
    data.processContext = b.context;
    return plug->process(data);
  }

  // A stereo block through separate guarded buffers.
  tresult runStereo(int32 frames, IParameterChanges* changes = nullptr, IEventList* events = nullptr,
                    IEventList* outEvents = nullptr) {
    // Each channel sits in a separate guarded buffer, and its canaries are checked after process
    // to catch writes outside the frames given.
    GuardedChannels in(2, frames);
    GuardedChannels out(2, frames);
    tresult r = run({in.data(), 2, out.data(), 2, frames, changes, events, outEvents});
    EXPECT_TRUE(in.canariesIntact());
    EXPECT_TRUE(out.canariesIntact());
    return r;
  }
};

}  // namespace zbtest
