// The block adapter between every format client and the client: host blocks of any length and
// shape in, fixed chunks out, nothing allocated on the way.
#include "zorbel/client/blockadapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/allocprobe.h"
#include "support/guardedchannels.h"
#include "support/standin.h"

namespace zbtest {
namespace {

using zorbel::BlockAdapter;
using zorbel::ChunkAction;
using zorbel::HostBlock;
using zorbel::HostChannels;
using zorbel::OutputMode;
using zorbel::TimeInfo;

// Output = input x 0.5 on the channels of the reset, at most 512 frames per call.
StandInOptions halving(bool sendsMIDI = false) {
  StandInOptions o;
  o.gainParameter = -1;
  o.gain = 0.5f;
  o.receivesMIDI = true;
  o.sendsMIDI = sendsMIDI;
  return o;
}

// A block of `frames` frames over planar float channels.
HostBlock<float> planar(float* const* in, int inCount, float* const* out, int outCount, int32_t frames,
                        OutputMode mode = OutputMode::Replace) {
  HostBlock<float> block;
  block.inputs = HostChannels<const float>::planarChannels(in, inCount);
  block.outputs = HostChannels<float>::planarChannels(out, outCount);
  block.frames = frames;
  block.mode = mode;
  return block;
}

struct Rig {
  explicit Rig(StandInOptions o = halving(), int32_t chunk = 0, bool delayedBypass = false) : client(o) {
    adapter.setup(&client, chunk, delayedBypass);
  }
  StandInClient client;
  BlockAdapter adapter;
};

TEST(BlockAdapter, HostBlocksOfEveryShape) {
  struct Case {
    const char* what;
    int32_t frames;
    int hostIn, hostOut;            // channels the host brings (the client was reset for 2 and 2)
    bool nullInArray, nullOutArray;  // no channel array at all
    int nullInChannel, nullOutChannel;  // a channel the host leaves null (-1: none)
    bool inPlace;                    // the host's input pointers are its output pointers
  } cases[] = {
      {"empty block", 0, 2, 2, false, false, -1, -1, false},
      {"one frame", 1, 2, 2, false, false, -1, -1, false},
      {"just below a chunk", 511, 2, 2, false, false, -1, -1, false},
      {"one chunk", 512, 2, 2, false, false, -1, -1, false},
      {"just above a chunk", 513, 2, 2, false, false, -1, -1, false},
      {"eight chunks", 4096, 2, 2, false, false, -1, -1, false},
      {"a million frames", 1000000, 2, 2, false, false, -1, -1, false},
      {"in place", 1300, 2, 2, false, false, -1, -1, true},
      {"no input array", 700, 2, 2, true, false, -1, -1, false},
      {"no output array", 700, 2, 2, false, true, -1, -1, false},
      {"null input channel", 700, 2, 2, false, false, 0, -1, false},
      {"null output channel", 700, 2, 2, false, false, -1, 1, false},
      {"fewer inputs than announced", 700, 1, 2, false, false, -1, -1, false},
      {"fewer outputs than announced", 700, 2, 1, false, false, -1, -1, false},
      {"more channels than the client takes", 700, 4, 4, false, false, -1, -1, false},
      {"more channels, in place", 1300, 4, 4, false, false, -1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.adapter.resetClient(48000, 4096, 2, 2);
    const int frames = c.frames;
    GuardedChannels in(c.hostIn, frames), out(c.hostOut, frames);
    for (int ch = 0; ch < c.hostOut; ++ch)
      for (int i = 0; i < frames; ++i) out[ch][i] = 7.0f;  // what the host left there
    GuardedChannels& source = c.inPlace ? out : in;
    if (c.inPlace) {
      for (int ch = 0; ch < c.hostIn; ++ch)
        for (int i = 0; i < frames; ++i) out[ch][i] = float(ch + 1) * 0.001f * float(i % 100);
    }
    std::vector<std::vector<float>> original;
    for (int ch = 0; ch < c.hostIn; ++ch) original.emplace_back(source[ch], source[ch] + frames);
    std::vector<float*> inPointers(source.pointers), outPointers(out.pointers);
    if (c.nullInChannel >= 0) inPointers[size_t(c.nullInChannel)] = nullptr;
    if (c.nullOutChannel >= 0) outPointers[size_t(c.nullOutChannel)] = nullptr;

    HostBlock<float> block = planar(c.nullInArray ? nullptr : inPointers.data(), c.hostIn,
                                    c.nullOutArray ? nullptr : outPointers.data(), c.hostOut, frames);
    TimeInfo time;
    time.timeInSamples = 1000;
    rig.adapter.process(block, time, {});

    EXPECT_TRUE(in.canariesIntact());
    EXPECT_TRUE(out.canariesIntact());
    EXPECT_EQ(time.timeInSamples, 1000 + frames);
    // The client sees chunks of 512 frames from the block's start, with their positions.
    ASSERT_EQ(rig.client.calls.size(), size_t((frames + 511) / 512));
    for (size_t k = 0; k < rig.client.calls.size(); ++k) {
      ASSERT_EQ(rig.client.calls[k].frames, std::min(512, frames - int(k) * 512)) << k;
      ASSERT_EQ(rig.client.calls[k].time.timeInSamples, 1000 + int64_t(k) * 512) << k;
    }
    if (!c.inPlace) {
      for (int ch = 0; ch < c.hostIn; ++ch)
        ASSERT_TRUE(std::equal(original[size_t(ch)].begin(), original[size_t(ch)].end(), in[ch])) << "input " << ch;
    }
    for (int ch = 0; ch < c.hostOut; ++ch) {
      if (c.nullOutArray || ch == c.nullOutChannel) {
        for (int i = 0; i < frames; ++i) ASSERT_EQ(out[ch][i], 7.0f) << "untouched " << ch << " " << i;
        continue;
      }
      bool hasInput = ch < 2 && ch < c.hostIn && !c.nullInArray && ch != c.nullInChannel;
      for (int i = 0; i < frames; ++i) {
        float want = hasInput ? original[size_t(ch)][size_t(i)] * 0.5f : 0.0f;
        ASSERT_EQ(out[ch][i], want) << "output " << ch << " sample " << i;
      }
    }
  }
}

// Double-precision and interleaved hosts, replacing or adding, in place or not: the client still
// sees float chunks, and the host's outputs get them back in its own form.
TEST(BlockAdapter, DoubleInterleavedAndAccumulatingHosts) {
  const int frames = 1300;
  {
    SCOPED_TRACE("double, in place");
    Rig rig;
    rig.adapter.resetClient(44100, 512, 2, 2);
    GuardedChannelsOf<double> io(3, frames);
    std::vector<double> left(io[0], io[0] + frames);
    HostBlock<double> block;
    block.inputs = HostChannels<const double>::planarChannels(io.data(), 2);
    block.outputs = HostChannels<double>::planarChannels(io.data(), 3);
    block.frames = frames;
    TimeInfo time;
    rig.adapter.process(block, time);
    EXPECT_TRUE(io.canariesIntact());
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(io[0][i], double(float(float(left[size_t(i)]) * 0.5f))) << i;
      ASSERT_EQ(io[2][i], 0.0) << "the host's third output is silenced";
    }
  }
  {
    SCOPED_TRACE("interleaved stereo, in place");
    Rig rig;
    rig.adapter.resetClient(44100, 512, 2, 2);
    std::vector<float> frames2(size_t(frames) * 2 + 2, -3.0f);  // one guard frame at the end
    for (int i = 0; i < frames * 2; ++i) frames2[size_t(i)] = float(i % 7);
    HostBlock<float> block;
    block.inputs = HostChannels<const float>::interleavedFrames(frames2.data(), 2);
    block.outputs = HostChannels<float>::interleavedFrames(frames2.data(), 2);
    block.frames = frames;
    TimeInfo time;
    rig.adapter.process(block, time);
    for (int i = 0; i < frames * 2; ++i) ASSERT_EQ(frames2[size_t(i)], float(i % 7) * 0.5f) << i;
    EXPECT_EQ(frames2[size_t(frames) * 2], -3.0f);
    EXPECT_EQ(frames2[size_t(frames) * 2 + 1], -3.0f);
  }
  {
    SCOPED_TRACE("adding, one client output and two host outputs");
    Rig rig;
    rig.adapter.resetClient(44100, 512, 1, 1);
    GuardedChannels in(1, frames), out(2, frames);
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < frames; ++i) out[ch][i] = 1.0f;
    HostBlock<float> block = planar(in.data(), 1, out.data(), 2, frames, OutputMode::Add);
    TimeInfo time;
    rig.adapter.process(block, time);
    EXPECT_TRUE(out.canariesIntact());
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(out[0][i], 1.0f + in[0][i] * 0.5f) << i;
      ASSERT_EQ(out[1][i], 1.0f) << "a channel the client does not write is left as it was";
    }
  }
}

// A chunk the hook passes through: outputs copy their inputs at once, the client is not called and the
// host MIDI due in it is dropped (a bypassed plug-in must not pile notes up). The hook sees the
// chunks in order with their first frames.
TEST(BlockAdapter, PassThroughChunksAndTheHookSequence) {
  Rig rig;
  rig.adapter.resetClient(48000, 512, 1, 2);
  GuardedChannels in(1, 1300), out(2, 1300);
  rig.client.enqueueMIDIFromHost({100, 0x90, 60, 1});   // in the first chunk: passed through
  rig.client.enqueueMIDIFromHost({700, 0x90, 61, 1});   // in the second: processed
  std::vector<std::pair<int32_t, int32_t>> seen;
  HostBlock<float> block = planar(in.data(), 1, out.data(), 2, 1300);
  TimeInfo time;
  rig.adapter.process(block, time, [&](int32_t index, int32_t start, int32_t n) {
    seen.push_back({start, n});
    return index == 1 ? ChunkAction::Process : ChunkAction::PassThrough;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{0, 512}, {512, 512}, {1024, 276}}));
  ASSERT_EQ(rig.client.calls.size(), 1u);
  ASSERT_EQ(rig.client.receivedMidi.size(), 1u);
  EXPECT_EQ(rig.client.receivedMidi[0].data1, 61);
  EXPECT_EQ(rig.client.midiInputQueue.pendingCount(), 0u);
  for (int i = 0; i < 1300; ++i) {
    bool passed = i < 512 || i >= 1024;
    ASSERT_EQ(out[0][i], passed ? in[0][i] : in[0][i] * 0.5f) << i;
    ASSERT_EQ(out[1][i], 0.0f) << i;
  }
}

// The bypass: the input delayed by the client's latency, a linear fade at each switch (10 ms: 10
// frames at 1 kHz), the client standing still once the fade out is over (its MIDI dropped), and
// cleared on the way back, running unheard for twice its latency before it fades in; a switch
// back in the middle of a fade turns the fade round without a clear. Nothing is allocated.
TEST(BlockAdapter, BypassDelaysByTheLatencyAndFadesAtEverySwitch) {
  StandInOptions o = halving();
  o.latencyFrames = 20;
  Rig rig(o, 8, true);
  rig.adapter.resetClient(1000, 8, 1, 2);
  ASSERT_EQ(rig.adapter.bypassDelay(), 20);
  rig.client.calls.reserve(64);
  rig.client.receivedMidi.reserve(8);
  rig.client.enqueueMIDIFromHost({85, 0x90, 60, 1});   // the client stands still: dropped
  rig.client.enqueueMIDIFromHost({100, 0x90, 61, 1});  // the client runs unheard: played
  constexpr int32_t kFrames = 320;
  GuardedChannels in(1, kFrames), out(2, kFrames);
  for (int i = 0; i < kFrames; ++i) in[0][i] = float(i + 1);
  // By 8-frame chunk: bypass 8-11, 23.
  auto action = [](int32_t chunk, int32_t, int32_t) {
    return (chunk >= 8 && chunk <= 11) || chunk == 23 ? ChunkAction::Bypass : ChunkAction::Process;
  };
  HostBlock<float> block = planar(in.data(), 1, out.data(), 2, kFrames);
  TimeInfo time;
  AllocationProbe probe;
  rig.adapter.process(block, time, action);
  EXPECT_EQ(probe.allocations(), 0u);

  // The mix of each frame (1: the delayed input) and what it gives.
  auto mixAt = [](int i) -> float {
    if (i < 64) return 0.0f;
    if (i < 74) return float(i - 63) * 0.1f;  // fading out
    if (i < 136) return 1.0f;                 // bypassed, then running unheard from 96
    if (i < 146) return float(145 - i) * 0.1f;
    if (i < 184) return 0.0f;
    if (i < 192) return float(i - 183) * 0.1f;  // 0.8 at 191, then back
    if (i < 199) return float(199 - i) * 0.1f;
    return 0.0f;
  };
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    const float m = mixAt(i);
    const float delayed = i >= 20 ? in[0][i - 20] : 0.0f;
    EXPECT_NEAR(out[0][i], (1.0f - m) * in[0][i] * 0.5f + m * delayed, 1e-4f);
    EXPECT_NEAR(out[1][i], 0.0f, 1e-6f);
  }
  EXPECT_EQ(rig.client.calls.size(), 38u);  // not chunks 10 and 11
  EXPECT_EQ(rig.client.clears, 1);
  ASSERT_EQ(rig.client.receivedMidi.size(), 1u);
  EXPECT_EQ(rig.client.receivedMidi[0].data1, 61);
  EXPECT_TRUE(out.canariesIntact());
}

// The client's output messages come back relative to the block, not to the chunk they fell due
// in; a block without frames still clears the last block's messages.
TEST(BlockAdapter, OutputMidiIsBlockRelative) {
  Rig rig(halving(true));
  rig.adapter.resetClient(48000, 2048, 2, 2);
  rig.client.midiToSendPerCall = {{10, 0x90, 60, 100}};
  GuardedChannels in(2, 1200), out(2, 1200);
  HostBlock<float> block = planar(in.data(), 2, out.data(), 2, 1200);
  TimeInfo time;
  rig.adapter.process(block, time);
  ASSERT_EQ(rig.client.blockOutputMidi.length, 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(rig.client.blockOutputMidi[k].offset, int32_t(k) * 512 + 10);
  block.frames = 0;
  rig.adapter.process(block, time);
  EXPECT_EQ(rig.client.blockOutputMidi.length, 0u);
}

// Chunks follow the reset: never longer than the client's own limit nor than the frames it was
// reset for; a block needing longer chunks asks for a reset; before any reset blocks are silent.
TEST(BlockAdapter, ChunkLengthAndTheResetRule) {
  struct Case {
    const char* what;
    int clientLimit;      // the client's maxFramesInProcess
    int32_t setupChunk;   // what the format asks for at setup (0: the client's limit)
    int32_t resetFrames;  // frames of the reset (-1: none)
    int32_t capacity, chunk;
    int32_t block;
    bool needsReset;
  } cases[] = {
      {"the client's limit", 512, 0, 4096, 512, 512, 100000, false},
      {"an announced block of 2^30", 512, 0, 1 << 30, 512, 512, 1 << 30, false},
      {"reset shorter than the limit", 512, 0, 256, 512, 256, 256, false},
      {"a block whose chunks would grow", 512, 0, 256, 512, 256, 300, true},
      {"a fixed scratch of the format's", 512, 1024, 1024, 512, 512, 1024, false},
      {"a client without limit", 0, 0, 1 << 30, BlockAdapter::kDefaultChunkFrames, 512, 4096, false},
      {"a client without limit, the format's chunk", 0, 1024, 1024, 1024, 1024, 4096, false},
      {"never reset", 512, 0, -1, 512, 0, 64, true},
      {"reset with no frames", 512, 0, 0, 512, 0, 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInOptions o = halving();
    o.maxFrames = c.clientLimit;
    Rig rig(o, c.setupChunk);
    AllocationProbe probe;
    if (c.resetFrames >= 0) rig.adapter.resetClient(48000, c.resetFrames, 2, 2);
    EXPECT_EQ(probe.allocations(), 0u) << "announcing a block size allocates nothing";
    EXPECT_EQ(rig.adapter.chunkCapacity(), c.capacity);
    EXPECT_EQ(rig.adapter.chunkLength(), c.chunk);
    EXPECT_EQ(rig.adapter.clientNeedsReset(c.block), c.needsReset);
    if (c.chunk == 0) {
      GuardedChannels in(2, 64), out(2, 64);
      HostBlock<float> block = planar(in.data(), 2, out.data(), 2, 64);
      TimeInfo time;
      rig.adapter.process(block, time);
      EXPECT_TRUE(rig.client.calls.empty());
      for (int i = 0; i < 64; ++i) ASSERT_EQ(out[1][i], 0.0f) << i;
      EXPECT_EQ(time.timeInSamples, 64);
    }
  }
}

// Warm blocks, and a block longer than any before, allocate nothing.
TEST(BlockAdapter, NoBlockAllocates) {
  Rig rig;
  rig.client.recordCalls = false;
  rig.adapter.resetClient(48000, 512, 2, 2);
  GuardedChannels small(2, 512), large(2, 1000000);
  auto run = [&](GuardedChannels& buffers, int frames) {
    HostBlock<float> block = planar(buffers.data(), 2, buffers.data(), 2, frames);
    TimeInfo time;
    rig.adapter.process(block, time);
  };
  run(small, 512);
  AllocationProbe probe;
  for (int i = 0; i < 10; ++i) run(small, 512 - i);
  run(large, 1000000);
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_TRUE(large.canariesIntact());
}

}  // namespace
}  // namespace zbtest
