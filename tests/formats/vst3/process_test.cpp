// Audio processing through VST3Client: chunking with interpolated automation, parameter flushes,
// bypass, in-place buffers, hosts that break their announcements, 64-bit blocks, resets and
// the real-time contracts (no allocation when warm, the caller's floating-point state).
#include <gtest/gtest.h>

#include <cmath>

#include "formats/vst3/harness.h"
#include "support/allocprobe.h"
#include "support/fpstate.h"

namespace zbtest {
namespace {

TEST(VST3Process, AutomationIsInterpolatedAtTheStartOfEveryChunk) {
  Harness h;
  h.setup(44100, 2048);
  h.plug->setParamNormalized(0, 0.0);
  ParamChanges changes;
  changes.add(0, {{600, 1.0}});
  h.runStereo(1200, &changes);

  ASSERT_EQ(h.probe->calls.size(), 3u);
  const int frames[] = {512, 512, 176};
  // Gain = 2 x normalized; the parameter stores the host value as a float.
  const double expected[] = {1.0 / 601.0, 513.0 / 601.0, 1.0};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(h.probe->calls[i].frames, frames[i]);
    EXPECT_EQ(h.probe->calls[i].time.timeInSamples, int64_t(i) * 512);
    EXPECT_NEAR(h.probe->calls[i].gain, 2.0 * double(float(expected[i])), 1e-7);
  }
  EXPECT_DOUBLE_EQ(h.plug->getParamNormalized(0), 1.0);
}

TEST(VST3Process, AutomationTableIsBoundedAndSkipsUnreadablePoints) {
  Harness h;
  h.setup(44100, 2048);
  h.plug->setParamNormalized(0, 0.0);
  ParamChanges changes;
  changes.add(1, {{0, 1.0}});
  // Offsets far beyond the block and a point that cannot be read: the table of this last queue
  // must not be written past its end (AddressSanitizer watches the heap block).
  ValueQueue& far = changes.add(0, {{7, 0.9}, {100000, 1.0}, {200000, 0.0}});
  far.failingPoint = 0;
  h.runStereo(100, &changes);

  ASSERT_EQ(h.probe->calls.size(), 1u);
  EXPECT_NEAR(h.probe->calls[0].gain, 0.0, 1e-4);  // 0 at sample 0 on the way to 1.0 at 100000
  EXPECT_EQ(h.plug->getParamNormalized(1), 1.0);
  EXPECT_GT(h.plug->getParamNormalized(0), 0.0);
  EXPECT_LT(h.plug->getParamNormalized(0), 0.01);
}

TEST(VST3Process, ZeroSampleBlockAppliesParametersWithoutResetting) {
  Harness h;
  h.setup(48000, 256);
  h.runStereo(256);
  ASSERT_EQ(h.probe->resets.size(), 1u);

  ParamChanges changes;
  changes.add(0, {{0, 0.25}, {0, 0.75}});
  changes.add(zorbel::kBypassParamID, {{0, 1.0}});
  // Flushes usually come without any buffers.
  EXPECT_EQ(h.run({nullptr, 0, nullptr, 0, 0, &changes}), kResultOk);
  EXPECT_EQ(h.probe->resets.size(), 1u);
  EXPECT_EQ(h.probe->calls.size(), 1u);
  EXPECT_FLOAT_EQ(float(h.plug->getParamNormalized(0)), 0.75f);
  EXPECT_EQ(h.plug->getParamNormalized(zorbel::kBypassParamID), 1.0);

  // Processing started again: the clear waits for the next block with samples.
  h.plug->setProcessing(true);
  h.run({nullptr, 0, nullptr, 0, 0, nullptr});
  EXPECT_EQ(h.probe->clears, 0);
  h.runStereo(256);
  EXPECT_EQ(h.probe->clears, 1);
  EXPECT_EQ(h.probe->resets.size(), 1u);
}

// Bypassed from the first block on (nothing to fade from): each output is its input delayed by
// the reported latency (the probe's: 480 frames at 48 kHz).
TEST(VST3Process, BypassDelaysInputsSilencesExtraOutputsAndKeepsTime) {
  struct Case {
    int32 inChannels, outChannels;
  } cases[] = {{2, 2}, {1, 1}, {1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inChannels << " in, " << c.outChannels << " out");
    Harness h;
    h.setup(48000, 1024);
    ParamChanges changes;
    changes.add(zorbel::kBypassParamID, {{0, 1.0}});
    GuardedChannels in(2, 700);
    GuardedChannels out(2, 700);
    for (int i = 0; i < 700; ++i) out[1][i] = 5.0f;
    h.run({in.data(), c.inChannels, out.data(), c.outChannels, 700, &changes});
    EXPECT_TRUE(h.probe->calls.empty());
    const int latency = int(h.plug->getLatencySamples());
    ASSERT_EQ(latency, 480);
    for (int ch = 0; ch < c.outChannels; ++ch) {
      for (int i = 0; i < 700; ++i) {
        float want = ch < c.inChannels && i >= latency ? in[ch][i - latency] : 0.0f;
        ASSERT_EQ(out[ch][i], want) << "channel " << ch << " sample " << i;
      }
    }
    EXPECT_TRUE(out.canariesIntact());
    EXPECT_EQ(h.plug->timeInfo.timeInSamples, 700);
  }
}

// A host that brings more output channels than inputs: the client writes the channels of its
// inputs only, and what the host left in the other output buffers must not come out.
TEST(VST3Process, OutputsBeyondTheInputsAreSilentWhileProcessing) {
  struct Case {
    int32 inChannels, outChannels;
  } cases[] = {{1, 2}, {0, 2}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inChannels << " in, " << c.outChannels << " out");
    Harness h;
    h.setup(48000, 1024);
    GuardedChannels in(2, 700);
    GuardedChannels out(2, 700);
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < 700; ++i) out[ch][i] = 5.0f;
    h.run({in.data(), c.inChannels, out.data(), c.outChannels, 700});
    ASSERT_FALSE(h.probe->calls.empty());
    for (int ch = 0; ch < c.outChannels; ++ch) {
      for (int i = 0; i < 700; ++i) {
        float want = ch < c.inChannels ? in[ch][i] : 0.0f;
        ASSERT_EQ(out[ch][i], want) << "channel " << ch << " sample " << i;
      }
    }
    EXPECT_TRUE(out.canariesIntact());
  }
}

TEST(VST3Process, InPlaceBuffersGiveTheSameResultAsSeparateOnes) {
  Harness separate;
  Harness inPlace;
  for (Harness* h : {&separate, &inPlace}) {
    h->setup(48000, 1024);
    h->plug->setParamNormalized(0, 0.2);
  }
  GuardedChannels in(2, 1000);
  GuardedChannels out(2, 1000);
  GuardedChannels shared(2, 1000);
  ParamChanges changes;
  changes.add(0, {{0, 0.2}, {999, 0.9}});
  separate.run({in.data(), 2, out.data(), 2, 1000, &changes});
  inPlace.run({shared.data(), 2, shared.data(), 2, 1000, &changes});
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[c][i], shared[c][i]) << c << " " << i;
  }
}

TEST(VST3Process, HostsThatBreakTheirAnnouncementsNeverOverrunABuffer) {
  struct Case {
    const char* what;
    int32 announced;  // -1: no setupProcessing at all
    int32 frames;
    int32 inChannels, outChannels;
    bool nullChannelArrays;
  } cases[] = {
      {"process before setupProcessing", -1, 300, 2, 2, false},
      {"longer block than announced", 64, 1000, 2, 2, false},
      {"longer than announced, below the chunk size", 100, 300, 2, 2, false},
      {"more channels than the client allows", 512, 512, 6, 6, false},
      {"inputs missing, outputs present", 512, 256, 0, 2, false},
      {"channel arrays missing", 512, 256, 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    if (c.announced >= 0) h.setup(48000, c.announced);
    GuardedChannels in(std::max(c.inChannels, 1), c.frames);
    GuardedChannels out(std::max(c.outChannels, 1), c.frames);
    ParamChanges changes;
    changes.add(0, {{c.frames - 1, 0.3}});
    Harness::Block b{c.nullChannelArrays ? nullptr : in.data(), c.inChannels,
                     c.nullChannelArrays ? nullptr : out.data(), c.outChannels, c.frames, &changes};
    EXPECT_EQ(h.run(b), kResultOk);
    EXPECT_EQ(h.run(b), kResultOk);
    EXPECT_TRUE(in.canariesIntact());
    EXPECT_TRUE(out.canariesIntact());
    // The client is sized for every chunk it receives (it checks frames itself).
    EXPECT_GE(h.probe->lastReset.maxFrames, std::min(c.frames, 512));
    EXPECT_LE(h.probe->lastReset.numInputs, 2);
    EXPECT_LE(h.probe->lastReset.numOutputs, 2);
  }
}

// A host that sends longer blocks than it announced: the scratch buffers grow, but the client,
// which sees chunks of at most 512 frames, keeps its state unless its chunks grow too (a reset
// there would cut the voice off in the middle of playback).
TEST(VST3Process, LongerBlocksResetTheClientOnlyWhenItsChunksGrow) {
  struct Case {
    int32 announced, frames;
    int resets;
  } cases[] = {{512, 1024, 1}, {600, 2000, 1}, {256, 300, 2}, {64, 1000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.announced << " announced, " << c.frames << " sent");
    Harness h;
    h.setup(48000, c.announced);
    h.runStereo(c.announced);
    ASSERT_EQ(h.probe->resets.size(), 1u);
    h.runStereo(c.frames);
    h.runStereo(c.frames);
    EXPECT_EQ(h.probe->resets.size(), size_t(c.resets));
    EXPECT_GE(h.probe->lastReset.maxFrames, std::min(c.frames, 512));
  }
}

// Activation sizes and clears the client on the host's thread, for the rate and block size of
// setupProcessing and the buses' channels; the setProcessing(true) that follows asks for no
// second reset, so the first blocks on the audio thread do no set-up and allocate nothing. A later
// stop and start of processing clears the client at the next block, without setting it up.
TEST(VST3Process, ActivationSetsUpTheClientSoThatTheFirstBlockDoesNot) {
  Harness h;
  h.setup(48000, 256);
  EXPECT_TRUE(h.probe->resets.empty());
  EXPECT_EQ(h.plug->setActive(true), kResultOk);
  ASSERT_EQ(h.probe->resets.size(), 1u);
  EXPECT_EQ(h.probe->lastReset.sampleRate, 48000.0);
  EXPECT_EQ(h.probe->lastReset.maxFrames, 256);
  EXPECT_EQ(h.probe->lastReset.numInputs, 2);
  EXPECT_EQ(h.probe->lastReset.numOutputs, 2);
  h.plug->setProcessing(true);
  GuardedChannels in(2, 256), out(2, 256);
  AllocationProbe probe;
  h.run({in.data(), 2, out.data(), 2, 256});
  h.run({in.data(), 2, out.data(), 2, 64});
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_EQ(h.probe->resets.size(), 1u);

  EXPECT_EQ(h.probe->clears, 0);

  h.plug->setProcessing(false);
  h.plug->setProcessing(true);
  h.run({in.data(), 2, out.data(), 2, 256});
  EXPECT_EQ(h.probe->resets.size(), 1u);
  EXPECT_EQ(h.probe->clears, 1);
  EXPECT_EQ(h.plug->setActive(false), kResultOk);
  EXPECT_EQ(h.probe->resets.size(), 1u);
}

// Once the host has activated the plug-in, no call order the format allows sets the client up on
// the audio thread or allocates there: processing stopped and started again (the client is
// cleared, not set up), buffers with other channels than the activated arrangement (processed as
// the client was set up), and the first block that carries automation, of every parameter.
TEST(VST3Process, AfterActivationTheAudioThreadSetsNothingUp) {
  struct Case {
    const char* what;
    int32 arrangement;              // channels activated
    bool restart;                   // setProcessing(false), setProcessing(true) before the block
    int32 inChannels, outChannels;  // of the block
    bool automation;                // the block automates every parameter, bypass and preset
    int clears;
  } cases[] = {
      {"processing stopped and started again", 2, true, 2, 2, false, 1},
      {"mono buffers, stereo arrangement", 2, false, 1, 1, false, 0},
      {"mono input, stereo output, stereo arrangement", 2, false, 1, 2, false, 0},
      {"stereo buffers, mono arrangement", 1, false, 2, 2, false, 0},
      {"the first automated block", 2, false, 2, 2, true, 0},
      {"the first automated block after a restart", 2, true, 2, 2, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.activate(c.arrangement, 48000, 256);
    GuardedChannels in(2, 256), out(2, 256);
    h.run({in.data(), c.arrangement, out.data(), c.arrangement, 256});
    ASSERT_EQ(h.probe->resets.size(), 1u);

    if (c.restart) {
      h.plug->setProcessing(false);
      h.plug->setProcessing(true);
    }
    ParamChanges changes;
    if (c.automation) {
      for (int32 p = 0; p < h.plug->numParams; ++p) changes.add(ParamID(p), {{0, 0.25}, {255, 0.75}});
      changes.add(zorbel::kBypassParamID, {{0, 0.0}});
      changes.add(zorbel::kPresetParamID, {{0, 0.5}});
    }
    AllocationProbe probe;
    h.run({in.data(), c.inChannels, out.data(), c.outChannels, 256, c.automation ? &changes : nullptr});
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(h.probe->resets.size(), 1u);
    EXPECT_EQ(h.probe->clears, c.clears);
    EXPECT_EQ(h.probe->lastReset.numInputs, c.arrangement);
    EXPECT_TRUE(in.canariesIntact());
    EXPECT_TRUE(out.canariesIntact());
  }
}

// Buffers with fewer channels than the activated arrangement: the client runs as it was set up,
// inputs the host leaves out repeat its last one, outputs it leaves out are not written, and the
// host's outputs beyond the client's are silent.
TEST(VST3Process, ChannelsOtherThanTheArrangementRunAsTheClientWasSetUp) {
  StandInOptions o = probeOptions();
  o.gainParameter = -1;
  o.gain = 0.5f;
  struct Case {
    int32 arrangement, inChannels, outChannels;
  } cases[] = {{2, 1, 1}, {2, 1, 2}, {2, 2, 1}, {1, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.arrangement << " activated, " << c.inChannels << " in, " << c.outChannels
                                    << " out");
    Harness h(o);
    h.activate(c.arrangement, 48000, 256);
    GuardedChannels in(2, 256), out(2, 256);
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < 256; ++i) out[ch][i] = 5.0f;
    h.run({in.data(), c.inChannels, out.data(), c.outChannels, 256});
    ASSERT_EQ(h.probe->calls.size(), 1u);
    for (int ch = 0; ch < 2; ++ch) {
      for (int i = 0; i < 256; ++i) {
        float want = 5.0f;  // not the host's
        if (ch < c.outChannels) want = ch < c.arrangement ? in[std::min(ch, c.inChannels - 1)][i] * 0.5f : 0.0f;
        ASSERT_EQ(out[ch][i], want) << "channel " << ch << " sample " << i;
      }
    }
    EXPECT_TRUE(out.canariesIntact());
  }
}

TEST(VST3Process, SixtyFourBitBlockAfterRefusedSetupIsSilent) {
  Harness h;
  EXPECT_EQ(h.setup(48000, 256, kSample64), kResultFalse);
  EXPECT_EQ(h.plug->canProcessSampleSize(kSample64), kResultFalse);
  std::vector<double> left(256, 0.5), right(256, 0.5);
  double* channels[] = {left.data(), right.data()};
  AudioBusBuffers inBus{};
  inBus.numChannels = 2;
  inBus.channelBuffers64 = channels;
  AudioBusBuffers outBus{};
  outBus.numChannels = 2;
  outBus.channelBuffers64 = channels;
  ProcessData data{};
  data.symbolicSampleSize = kSample64;
  data.numSamples = 256;
  data.numInputs = 1;
  data.numOutputs = 1;
  data.inputs = &inBus;
  data.outputs = &outBus;
  EXPECT_EQ(h.plug->process(data), kResultOk);
  EXPECT_TRUE(h.probe->calls.empty());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(left[size_t(i)] + right[size_t(i)], 0.0) << i;
}

TEST(VST3Process, ResetsFollowTheHostsAnnouncements) {
  Harness h;
  // No setProcessing at all: the first block still resets.
  EXPECT_TRUE(h.handler.restarts.empty());
  h.setup(44100, 512);
  EXPECT_EQ(h.handler.restarts, std::vector<int32>{kLatencyChanged});
  h.runStereo(128);
  EXPECT_EQ(h.probe->resets.size(), 1u);
  EXPECT_EQ(h.probe->lastReset.sampleRate, 44100.0);
  EXPECT_EQ(h.probe->lastReset.maxFrames, 512);

  h.setup(44100, 512);  // same values: neither a restart nor a reset
  h.runStereo(128);
  EXPECT_EQ(h.handler.restarts.size(), 1u);
  EXPECT_EQ(h.probe->resets.size(), 1u);

  h.setup(96000, 512);
  EXPECT_EQ(h.handler.restarts, (std::vector<int32>{kLatencyChanged, kLatencyChanged}));
  EXPECT_EQ(h.plug->getLatencySamples(), 960u);
  h.runStereo(128);
  EXPECT_EQ(h.probe->resets.size(), 2u);
  EXPECT_EQ(h.probe->lastReset.sampleRate, 96000.0);

  // Processing started again clears the client; mono buffers run as it was set up.
  h.plug->setProcessing(true);
  h.runStereo(128);
  EXPECT_EQ(h.probe->resets.size(), 2u);
  EXPECT_EQ(h.probe->clears, 1);

  GuardedChannels in(1, 128), out(1, 128);
  h.run({in.data(), 1, out.data(), 1, 128});  // mono now
  EXPECT_EQ(h.probe->resets.size(), 2u);
  EXPECT_EQ(h.probe->lastReset.numInputs, 2);
}

TEST(VST3Process, TransportComesFromTheContext) {
  Harness h;
  h.setup(48000, 512);
  ProcessContext context{};
  context.state = ProcessContext::kPlaying;
  context.tempo = 90.0;
  context.projectTimeSamples = 4800;
  GuardedChannels in(2, 512), out(2, 512);
  h.run({in.data(), 2, out.data(), 2, 512, nullptr, nullptr, nullptr, &context});
  EXPECT_EQ(h.plug->timeInfo.tempo, 120.0);  // tempo not marked valid
  EXPECT_TRUE(h.plug->timeInfo.hostIsPlaying);
  EXPECT_EQ(h.probe->calls.back().time.timeInSamples, 4800);
  context.state = ProcessContext::kTempoValid;
  h.run({in.data(), 2, out.data(), 2, 512, nullptr, nullptr, nullptr, &context});
  EXPECT_EQ(h.plug->timeInfo.tempo, 90.0);
  EXPECT_FALSE(h.plug->timeInfo.hostIsPlaying);
}

// The host's position may be anywhere in the 64-bit range: the chunks' positions wrap round past
// its end instead of overflowing.
TEST(VST3Process, TransportPositionsWrapRoundAtTheEndOfTheRange) {
  Harness h;
  h.setup(48000, 2048);
  ProcessContext context{};
  context.projectTimeSamples = INT64_MAX - 99;
  GuardedChannels in(2, 1200), out(2, 1200);
  h.run({in.data(), 2, out.data(), 2, 1200, nullptr, nullptr, nullptr, &context});
  ASSERT_EQ(h.probe->calls.size(), 3u);
  EXPECT_EQ(h.probe->calls[0].time.timeInSamples, INT64_MAX - 99);
  EXPECT_EQ(h.probe->calls[1].time.timeInSamples, INT64_MIN + 412);
  EXPECT_EQ(h.probe->calls[2].time.timeInSamples, INT64_MIN + 924);
  EXPECT_EQ(h.plug->timeInfo.timeInSamples, INT64_MIN + 1100);
}

TEST(VST3Process, WarmProcessDoesNotAllocate) {
  Harness h;
  h.setup(48000, 1024);
  GuardedChannels in(2, 1024), out(2, 1024);
  ParamChanges changes;
  changes.add(0, {{0, 0.1}, {1000, 0.6}});
  changes.add(zorbel::kMidiCCParamBase + 7, {{10, 0.5}});
  changes.add(zorbel::kBypassParamID, {{0, 0.0}});
  EventList events;
  Event e{};
  e.type = Event::kNoteOnEvent;
  e.noteOn.pitch = 60;
  e.noteOn.velocity = 0.5f;
  events.events.assign(4, e);
  h.probe->recordCalls = false;
  Harness::Block b{in.data(), 2, out.data(), 2, 1024, &changes, &events};
  h.run(b);
  h.run(b);
  AllocationProbe probe;
  for (int i = 0; i < 10; ++i) h.run(b);
  EXPECT_EQ(probe.allocations(), 0u);
}

TEST(VST3Process, GuardedEntriesRestoreTheCallersFloatingPointState) {
  Harness h;
  {
    OddCallerFPState caller;
    h.setup(48000, 512);
    caller.expectRestored();
  }
  {
    OddCallerFPState caller;
    GuardedChannels in(2, 512), out(2, 512);
    h.run({in.data(), 2, out.data(), 2, 512});
    caller.expectRestored();
  }
  {
    OddCallerFPState caller;
    h.plug->getLatencySamples();
    caller.expectRestored();
  }
  {
    OddCallerFPState caller;
    FUnknown* made = zorbel::createVST3Client(nullptr);
    caller.expectRestored();
    made->release();
  }
}

}  // namespace
}  // namespace zbtest
