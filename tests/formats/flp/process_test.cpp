// Audio, parameters, MIDI and voices through the FL Studio instance: the two renders and the
// client's reset, the song position, parameter exchange in the host's units, MIDI input, the
// voice slots, and the real-time contracts (no overrun, no allocation when warm, the caller's
// floating-point state, the host's other threads while the audio thread renders).
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "formats/flp/harness.h"
#include "support/allocprobe.h"
#include "support/debuglog.h"
#include "support/fpstate.h"
#include "support/midibursts.h"

namespace zbtest {
namespace {

using namespace zorbel::flp;

// A stereo buffer of frames frames between canaries.
struct GuardedStereo {
  // Thirty-two floats of canary sit on each side of the frames; a render that writes or reads past
  // its frame count changes them and fails canariesIntact.
  static constexpr size_t kGuard = 32;
  // The canary is a plain value that no ramp or gain in these tests produces, so any write into a
  // guard changes it.
  static constexpr float kCanary = 12345.0f;
  std::vector<float> storage;
  int frames;

  // Fills the whole storage with canaries, then copies at most n stereo frames (2n floats) of
  // content into the middle; shorter content leaves canaries in the rest of the interior, and
  // longer content is cut off.
  explicit GuardedStereo(int n, const std::vector<float>& content = {}) : frames(n) {
    storage.assign(size_t(n) * 2 + 2 * kGuard, kCanary);
    for (size_t i = 0; i < content.size() && i < size_t(n) * 2; ++i) storage[kGuard + i] = content[i];
  }
  // Points past the leading guard, so the code under test sees exactly the interleaved 2n-float
  // buffer.
  float* data() { return storage.data() + kGuard; }
  // Copies only the 2n interior floats, dropping both guard regions.
  std::vector<float> samples() const {
    return std::vector<float>(storage.begin() + kGuard, storage.end() - long(kGuard));
  }
  // Checks the leading and trailing guard regions together, index i from each end.
  bool canariesIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (storage[i] != kCanary || storage[storage.size() - 1 - i] != kCanary) return false;
    return true;
  }
};

// Compares bytes rather than values: -0.0 equals 0.0 under ==, and a denormal flushed to zero
// would differ only slightly, so memcmp is what proves a true pass-through.
bool bitwiseEqual(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A bypassed effect copies its input untouched, in place and between buffers. A bypassed generator
// outputs zeros. Neither calls the client, yet both move the song position by the frames rendered.
TEST(FLRender, BypassedEffectReturnsItsInputAndGeneratorSilenceAndBothAdvance) {
  StandInFLPlug plug;
  plug.client()->parameter(0)->setFromHost(0.25);  // gain 0.5 when not bypassed
  plug.dispatch(PlugDispatch::SetEnabled, 0, 0);
  std::vector<float> input = stereoRamp(300);
  // Negative zero and the smallest denormal are the values that arithmetic or flush-to-zero would
  // alter, so bitwise equality shows that no processing touched them.
  input[0] = -0.0f;
  input[1] = std::numeric_limits<float>::denorm_min();
  std::vector<float> inPlace = input;
  plug.effect(inPlace, inPlace);
  EXPECT_TRUE(bitwiseEqual(inPlace, input));
  // The destination starts at 9.0 so that a render that skipped the copy would leave those values
  // behind.
  std::vector<float> source = input, destination(input.size(), 9.0f);
  plug.effect(source, destination);
  EXPECT_TRUE(bitwiseEqual(destination, input));
  EXPECT_TRUE(bitwiseEqual(source, input));
  EXPECT_TRUE(plug.standIn()->calls.empty());
  // Two bypassed renders of 300 frames each: 300 + 300 = 600.
  EXPECT_EQ(plug.instance()->timeInSamples, 600);

  StandInFLPlug synth(synthOptions());
  synth.dispatch(PlugDispatch::SetEnabled, 0, 0);
  std::vector<float> out = synth.generate(300);
  // 300 stereo frames give 600 output floats, all zero.
  EXPECT_EQ(out, std::vector<float>(600, 0.0f));
  EXPECT_TRUE(synth.standIn()->calls.empty());
  EXPECT_EQ(synth.instance()->timeInSamples, 300);

  // Enabled again: processed, at the advanced position.
  plug.dispatch(PlugDispatch::SetEnabled, 0, 1);
  std::vector<float> processed = input;
  plug.effect(processed, processed);
  ASSERT_EQ(plug.standIn()->calls.size(), 1u);
  // The first processed block starts where the bypassed renders left the position, not at zero.
  EXPECT_EQ(plug.standIn()->calls[0].time.timeInSamples, 600);
  // Indices 2 and 3 are the second frame's two channels, scaled by the 0.5 gain set above.
  EXPECT_EQ(processed[2], input[2] * 0.5f);
  EXPECT_EQ(processed[3], input[3] * 0.5f);
}

// The first render without prior set-up resets the client at the defaults of 44100 Hz and 512
// frames and sends one latency report through host dispatcher opcode 30. Later renders repeat
// neither until the rate or block size changes.
TEST(FLRender, TheFirstRenderResetsAndReportsTheLatencyOnce) {
  StandInOptions o;
  o.latencyFrames = 1074;
  StandInFLPlug plug(o);
  std::vector<float> block = stereoRamp(64);
  plug.effect(block, block);
  const auto& resets = plug.standIn()->resets;
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].sampleRate, 44100.0);
  EXPECT_EQ(resets[0].maxFrames, 512);
  EXPECT_EQ(resets[0].numInputs, 2);
  EXPECT_EQ(resets[0].numOutputs, 2);
  plug.effect(block, block);
  // The second render at the same settings must not reset again.
  EXPECT_EQ(resets.size(), 1u);
  std::vector<FLHostCall> latency = plug.host.dispatched(30);
  ASSERT_EQ(latency.size(), 1u);
  // The exact text the fake host records for the dispatcher call, with the latency frames as its
  // last field.
  EXPECT_EQ(latency[0].describe(), "12345678 dispatcher 30 0 1074");

  // A new block size or rate resets again, each once.
  plug.dispatch(PlugDispatch::SetBlockSize, 0, 256);
  plug.effect(block, block);
  plug.dispatch(PlugDispatch::SetSampleRate, 0, 48000);
  plug.effect(block, block);
  plug.effect(block, block);
  // Three resets in all: the first render, the block size change and the rate change. The extra
  // render after the rate change adds none.
  ASSERT_EQ(resets.size(), 3u);
  EXPECT_EQ(resets[1].maxFrames, 256);
  EXPECT_EQ(resets[2].sampleRate, 48000.0);
  // The rate reset keeps the block size announced before it.
  EXPECT_EQ(resets[2].maxFrames, 256);
  // One latency report for each reset.
  EXPECT_EQ(plug.host.dispatched(30).size(), 3u);

  // The plug-in's own client: latency 1074 at 44100 Hz, reported once.
  FLPlug vokrin;
  std::vector<float> signal = stereoRamp(512, 0.1f);
  vokrin.effect(signal, signal);
  vokrin.effect(signal, signal);
  latency = vokrin.host.dispatched(30);
  ASSERT_EQ(latency.size(), 1u);
  EXPECT_EQ(latency[0].value, 1074);

  // A synth is reset without inputs.
  StandInFLPlug synth(synthOptions());
  synth.generate(32);
  ASSERT_EQ(synth.standIn()->resets.size(), 1u);
  // A generator has no inputs, so it is reset with zero inputs and two outputs.
  EXPECT_EQ(synth.standIn()->resets[0].numInputs, 0);
  EXPECT_EQ(synth.standIn()->resets[0].numOutputs, 2);
}

// The rate and block size dispatches reset the client on the host's thread (and report the
// latency there): the first renders on the audio thread do no set-up and allocate nothing.
TEST(FLRender, SetUpDispatchesSetUpTheClientSoThatTheFirstRenderDoesNot) {
  StandInFLPlug standIn;
  standIn.dispatch(PlugDispatch::SetSampleRate, 0, 48000);
  standIn.dispatch(PlugDispatch::SetBlockSize, 0, 256);
  const auto& resets = standIn.standIn()->resets;
  // At least one reset must already have happened during the dispatches, before any render.
  ASSERT_FALSE(resets.empty());
  EXPECT_EQ(resets.back().sampleRate, 48000.0);
  EXPECT_EQ(resets.back().maxFrames, 256);
  EXPECT_EQ(resets.back().numInputs, 2);
  EXPECT_EQ(resets.back().numOutputs, 2);
  // Each reset made by a dispatch is followed by its own latency report on the same thread.
  EXPECT_EQ(standIn.host.dispatched(30).size(), resets.size());
  const size_t count = resets.size();
  std::vector<float> block = stereoRamp(256);
  standIn.effect(block, block);
  // The first render finds the client already set up for 48000 Hz and 256 frames, so it does not
  // reset.
  EXPECT_EQ(resets.size(), count);
  // An announcement that changes nothing resets nothing.
  standIn.dispatch(PlugDispatch::SetBlockSize, 0, 256);
  // Announcing the same 256 frames again leaves the reset count as it was.
  EXPECT_EQ(resets.size(), count);

  StandInFLPlug synth(synthOptions());
  synth.dispatch(PlugDispatch::SetBlockSize, 0, 128);
  // A synth's first block size announcement resets it once, with no inputs; the render that
  // follows adds no reset.
  ASSERT_EQ(synth.standIn()->resets.size(), 1u);
  EXPECT_EQ(synth.standIn()->resets[0].numInputs, 0);
  synth.generate(128);
  EXPECT_EQ(synth.standIn()->resets.size(), 1u);

  // The plug-in itself: its pitch engines are set up before the first render.
  FLPlug plug;
  plug.dispatch(PlugDispatch::SetSampleRate, 0, 48000);
  plug.dispatch(PlugDispatch::SetBlockSize, 0, 256);
  std::vector<float> signal = stereoRamp(256, 0.2f);
  // The probe counts allocations from here on, so the dispatches above may allocate but the
  // renders may not.
  AllocationProbe probe;
  plug.effect(signal, signal);
  // A shorter render than announced, in place, must also stay free of allocation.
  plug.plug->Eff_Render(signal.data(), signal.data(), 64);
  EXPECT_EQ(probe.allocations(), 0u);
}

// A block size of zero or a negative one is stored as zero frames. Every later render then passes
// its input through unchanged, without calling the client and without touching memory outside its
// buffers, while still advancing the position.
TEST(FLRender, AfterBlockSizeZeroRendersPassThroughWithinTheirBuffers) {
  for (intptr_t announced : {intptr_t(0), intptr_t(-5)}) {
    SCOPED_TRACE(announced);
    StandInFLPlug plug;
    plug.client()->parameter(0)->setFromHost(0.25);
    std::vector<float> warm = stereoRamp(64);
    // The warm-up render makes the first reset and the only client call, so the announcement below
    // gives the second reset.
    plug.effect(warm, warm);
    plug.dispatch(PlugDispatch::SetBlockSize, 0, announced);
    const std::vector<float> input = stereoRamp(700);
    GuardedStereo inPlace(700, input);
    plug.plug->Eff_Render(inPlace.data(), inPlace.data(), 700);
    GuardedStereo source(700, input), destination(700);
    plug.plug->Eff_Render(source.data(), destination.data(), 700);
    EXPECT_TRUE(inPlace.canariesIntact() && source.canariesIntact() && destination.canariesIntact());
    EXPECT_TRUE(bitwiseEqual(inPlace.samples(), input));
    EXPECT_TRUE(bitwiseEqual(destination.samples(), input));
    ASSERT_EQ(plug.standIn()->resets.size(), 2u);
    // The negative announcement is also stored as zero.
    EXPECT_EQ(plug.standIn()->resets[1].maxFrames, 0);
    EXPECT_EQ(plug.standIn()->calls.size(), 1u);  // the warm-up only
    // The position counts the 64 warm-up frames plus the two 700-frame pass-through renders.
    EXPECT_EQ(plug.instance()->timeInSamples, 64 + 1400);

    StandInFLPlug synth(synthOptions());
    synth.dispatch(PlugDispatch::SetBlockSize, 0, announced);
    GuardedStereo generated(700, input);
    int32_t frames = 700;
    synth.plug->Gen_Render(generated.data(), &frames);
    EXPECT_TRUE(generated.canariesIntact());
    // A generator in the same state writes 1400 zeros over the content and stays within its
    // buffer.
    EXPECT_EQ(generated.samples(), std::vector<float>(1400, 0.0f));
  }
}

// A render longer than the announced block size reaches the client in consecutive pieces. Each
// piece starts at the position where the one before it ended, and together they cover every frame,
// so the gain is applied to all samples.
TEST(FLRender, RendersLongerThanAnnouncedGoInPiecesOfTheAnnouncedSize) {
  struct Case {
    intptr_t announced;
    int frames;
    int longestCall;
  } cases[] = {{256, 4096, 256}, {100, 1001, 100}, {1 << 20, 5000, 512}, {512, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    StandInFLPlug plug;
    plug.client()->parameter(0)->setFromHost(0.25);
    plug.dispatch(PlugDispatch::SetBlockSize, 0, c.announced);
    const std::vector<float> input = stereoRamp(c.frames);
    GuardedStereo buffer(c.frames, input);
    plug.plug->Eff_Render(buffer.data(), buffer.data(), c.frames);
    EXPECT_TRUE(buffer.canariesIntact());
    std::vector<float> out = buffer.samples();
    size_t wrong = 0;
    // Counts mismatching samples instead of expecting each one, which keeps a failure to one line.
    for (size_t i = 0; i < out.size(); ++i) wrong += out[i] != input[i] * 0.5f ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
    int longest = 0, total = 0;
    for (const StandInClient::Call& call : plug.standIn()->calls) {
      longest = std::max(longest, call.frames);
      // Each piece's start position must equal the frames handed over before it, so no gap or
      // overlap occurs.
      EXPECT_EQ(call.time.timeInSamples, total);
      total += call.frames;
    }
    EXPECT_EQ(longest, c.longestCall);
    EXPECT_EQ(total, c.frames);
  }
}

// The song position in host ticks is converted to samples through the samples-per-tick value.
// Tempo and the playing flag reach the client's time info, and renders advance the position from
// there.
TEST(FLRender, SongPositionTempoAndTransportReachTheClient) {
  StandInFLPlug plug;
  // The samples-per-tick value travels as the bits of a float, not as an integer.
  plug.dispatch(PlugDispatch::SetSamplesPerTick, 0, std::bit_cast<uint32_t>(32.0f));
  plug.host.mixingTime[0] = 96.0;
  plug.dispatch(PlugDispatch::SongPosChanged);
  plug.dispatch(PlugDispatch::SetPlaying, 0, 1);
  plug.plug->ProcessEvent(EventID::Tempo, std::bit_cast<int32_t>(140.0f), 0);
  // A MaxPoly event is accepted and answers 0.
  EXPECT_EQ(plug.plug->ProcessEvent(EventID::MaxPoly, 5, 0), 0);
  std::vector<float> block = stereoRamp(100);
  plug.effect(block, block);
  plug.effect(block, block);
  const auto& calls = plug.standIn()->calls;
  ASSERT_EQ(calls.size(), 2u);
  // 96 ticks at 32 samples per tick: 96 × 32 = 3072.
  EXPECT_EQ(calls[0].time.timeInSamples, 3072);
  // The first block of 100 frames moves the position on to 3172.
  EXPECT_EQ(calls[1].time.timeInSamples, 3172);
  EXPECT_EQ(calls[0].time.tempo, 140.0);
  EXPECT_TRUE(calls[0].time.hostIsPlaying);

  // Positions that are no number keep the running count; huge ones are clamped.
  struct Case {
    double ticks;
    int64_t position;
  } cases[] = {{NAN, 3272},
               {INFINITY, 3372},
               {1e300, std::numeric_limits<int64_t>::max() - 1023},
               {-1e300, std::numeric_limits<int64_t>::min()},
               {-2.0, -64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    plug.host.mixingTime[0] = c.ticks;
    plug.dispatch(PlugDispatch::SongPosChanged);
    plug.effect(block, block);
    EXPECT_EQ(calls.back().time.timeInSamples, c.position);
  }
}

// Six parameters, one of each kind the exchange tests need: a linear range, a bool, an integer
// range, an enum whose five labels set its range, a gain, and an integer whose range holds a
// single value.
StandInOptions exchangeOptions() {
  StandInOptions o;
  o.parameters = {
      {StandInParameter::Linear, "Level", "", 0.0, 880.0, 440.0},
      {StandInParameter::Bool, "Switch"},
      {StandInParameter::Integer, "Steps", "", 0.0, 10.0, 3.0},
      {StandInParameter::Enum, "Choice", "", 0.0, 0.0, 3.0, {"zero", "one", "two", "three", "four"}},
      {StandInParameter::Gain, "Gain", "", 2.0, 6.0, 0.0},
      {StandInParameter::Integer, "Fixed", "", 4.0, 4.0, 4.0},
  };
  o.gainParameter = -1;
  return o;
}

TEST(FLProcessParam, GetValueAnswersInTheHostsUnits) {
  StandInFLPlug plug(exchangeOptions());
  // A linear parameter's value is answered as the bits of a float in its own units, 440 here.
  EXPECT_EQ(plug.param(0, 0, ParamFlag::GetValue), std::bit_cast<int32_t>(440.0f));
  EXPECT_EQ(plug.param(1, 0, ParamFlag::GetValue), 0);
  EXPECT_EQ(plug.param(2, 0, ParamFlag::GetValue), 3);
  // The enum answers its default index 3, although its given minimum and maximum are both zero.
  EXPECT_EQ(plug.param(3, 0, ParamFlag::GetValue), 3);
  // The single-value integer answers that value, 4.
  EXPECT_EQ(plug.param(5, 0, ParamFlag::GetValue), 4);
  // The plug-in's own "Reference" stands at 440 Hz.
  FLPlug vokrin;
  EXPECT_EQ(vokrin.param(20, 0, ParamFlag::GetValue), std::bit_cast<int32_t>(440.0f));
}

TEST(FLProcessParam, UpdateValueTakesPlainFloatsAndIntegers) {
  StandInFLPlug plug(exchangeOptions());
  zorbel::Client& c = *plug.client();
  // A linear update takes the float bits in plain units: 660 on 0..880 is 660 / 880 = 0.75
  // normalized, and the answer echoes the float.
  EXPECT_EQ(plug.floatParam(0, 660.0f, ParamFlag::UpdateValue), std::bit_cast<int32_t>(660.0f));
  EXPECT_DOUBLE_EQ(c.parameter(0)->getNormalized(), 0.75);
  EXPECT_EQ(plug.param(1, 5, ParamFlag::UpdateValue), 5);
  // Any nonzero integer, here 5, sets a bool fully on.
  EXPECT_EQ(c.parameter(1)->getNormalized(), 1.0);
  EXPECT_EQ(plug.param(2, 7, ParamFlag::UpdateValue), 7);
  EXPECT_EQ(plug.param(2, 0, ParamFlag::GetValue), 7);
  // The answer echoes the value given, while the stored value is clamped to the range maximum of
  // 10.
  EXPECT_EQ(plug.param(2, 40, ParamFlag::UpdateValue), 40);  // answered as given, stored clamped
  EXPECT_EQ(plug.param(2, 0, ParamFlag::GetValue), 10);
  // With both flags set, the update happens and the answer is the value.
  EXPECT_EQ(plug.param(3, 1, ParamFlag::UpdateValue | ParamFlag::GetValue), 1);
  EXPECT_EQ(plug.param(3, 0, ParamFlag::GetValue), 1);
  // One value only: nothing to divide by, and the value stays.
  EXPECT_EQ(plug.param(5, 9, ParamFlag::UpdateValue), 9);
  EXPECT_EQ(plug.param(5, 0, ParamFlag::GetValue), 4);
  // A range of one value has no width to divide by, so the normalized value is 0 and the stored
  // value stays at 4.
  EXPECT_EQ(c.parameter(5)->getNormalized(), 0.0);
  // A float that is no number changes nothing.
  EXPECT_EQ(plug.floatParam(0, NAN, ParamFlag::UpdateValue), std::bit_cast<int32_t>(NAN));
  EXPECT_DOUBLE_EQ(c.parameter(0)->getNormalized(), 0.75);
  // Neither flag: the value as the host would have it, nothing changed.
  EXPECT_EQ(plug.param(2, 6, 0), 6);
  EXPECT_EQ(plug.param(2, 0, ParamFlag::GetValue), 10);

  // 6 is one past the last parameter; these indices, including negative and extreme ones, only
  // echo the value in either mode.
  for (int32_t index : {6, -1, 65, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(plug.param(index, 1234, ParamFlag::UpdateValue), 1234);
    EXPECT_EQ(plug.param(index, 1234, ParamFlag::GetValue), 1234);
  }
  // None of the out-of-range calls changed any real parameter.
  EXPECT_DOUBLE_EQ(c.parameter(0)->getNormalized(), 0.75);
  EXPECT_EQ(c.parameter(1)->getNormalized(), 1.0);
}

// A controller value with the MIDI flag is scaled by host version: hosts below 0x14000000,
// compared unsigned, take 65536 as full scale, and newer hosts take 1 << 30. The result is clamped
// to the parameter's range before it is stored and answered.
TEST(FLProcessParam, ControllerValuesScaleByHostVersionAndStayInRange) {
  struct Case {
    const char* what;
    int32_t hostVersion;
    int32_t value;
    int32_t boolAnswer;
    int32_t integerAnswer;   // parameter 0 .. 10
    double levelNormalized;  // linear 0 .. 880
  } cases[] = {
      {"old host, half", 0x13FFFFFF, 32768, 1, 5, 0.5},
      {"old host, a quarter", 0x13000000, 16384, 0, 3, 0.25},
      {"old host, full", 0x01000000, 65536, 1, 10, 1.0},
      {"new host, half", 0x14000000, 1 << 29, 1, 5, 0.5},
      {"new host, full", 0x14000000, 1 << 30, 1, 10, 1.0},
      {"new host, twice the range", 0x14000000, std::numeric_limits<int32_t>::max(), 1, 10, 1.0},
      {"new host, negative", 0x14000000, -(1 << 29), 0, 0, 0.0},
      {"version above 2^31, compared unsigned", int32_t(0x80000000u), 1 << 29, 1, 5, 0.5},
      {"old host sending the new range", 0x13000000, 1 << 29, 1, 10, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInFLPlug plug(exchangeOptions());
    plug.host.setHostVersion(c.hostVersion);
    const int32_t flags = ParamFlag::UpdateValue | ParamFlag::FromMIDI;
    EXPECT_EQ(plug.param(1, c.value, flags), c.boolAnswer);
    EXPECT_EQ(plug.param(1, 0, ParamFlag::GetValue), c.boolAnswer);
    EXPECT_EQ(plug.param(2, c.value, flags), c.integerAnswer);
    EXPECT_EQ(plug.param(2, 0, ParamFlag::GetValue), c.integerAnswer);
    // For the linear parameter the answer is the raw controller value; only the stored normalized
    // value is scaled.
    EXPECT_EQ(plug.param(0, c.value, flags), c.value);
    EXPECT_NEAR(plug.client()->parameter(0)->getNormalized(), c.levelNormalized, 1e-6);
    // A gain whose mapping does not clamp: still a number in range.
    plug.param(4, c.value, flags);
    const double gain = plug.client()->parameter(4)->getNormalized();
    EXPECT_TRUE(gain >= 0.0 && gain <= 1.0) << gain;
    // The gain's plain value must be finite or minus infinity, never NaN or plus infinity.
    EXPECT_TRUE(std::isfinite(zorbel::asFloatParameter(plug.client()->parameter(4))->get()) ||
                zorbel::asFloatParameter(plug.client()->parameter(4))->get() == -INFINITY);
    // Translated only: without the update flag nothing changes.
    EXPECT_EQ(plug.param(2, 0, ParamFlag::FromMIDI), 0);
  }
}

// MIDIIn queues a message without changing it and ignores a null pointer. Queued messages reach
// the client only at the next render, at offset 0, and each is delivered once.
TEST(FLMidiIn, AMessageIsPlayedAtTheStartOfTheNextBlock) {
  StandInOptions o;
  o.receivesMIDI = true;
  StandInFLPlug plug(o);
  std::vector<float> block = stereoRamp(64);
  plug.effect(block, block);
  // Packed from the low byte up as status, data1 and data2: 0x90, 0x3C = 60, 0x7F = 127, as
  // checked below.
  int32_t message = 0x007F3C90;
  plug.plug->MIDIIn(&message);
  EXPECT_EQ(message, 0x007F3C90);
  plug.plug->MIDIIn(nullptr);
  // Nothing reaches the client before a render.
  EXPECT_TRUE(plug.standIn()->receivedMidi.empty());
  plug.effect(block, block);
  const auto& received = plug.standIn()->receivedMidi;
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].offset, 0);
  EXPECT_EQ(received[0].statusByte, 0x90);
  EXPECT_EQ(received[0].data1, 60);
  EXPECT_EQ(received[0].data2, 127);
  plug.effect(block, block);
  // A third render delivers nothing new, so the queue was emptied.
  EXPECT_EQ(received.size(), 1u);
}

// MIDIIn (which the host may call on its audio thread) and the render that hands its messages
// to the client allocate nothing, from the first message an instance ever gets to bursts of 512
// for one block (MIDIIn's messages carry no offset: all fall due at the block's start); a bigger
// burst arrives whole.
TEST(FLMidiIn, TheFirstMessageAndBurstsAllocateNothing) {
  // Each burst from the support table sends its messages before a single render; only bursts
  // flagged as allocating are exempt from the probe.
  for (const MidiBurst& c : kMidiBursts) {
    SCOPED_TRACE(c.name);
    StandInOptions o;
    o.receivesMIDI = true;
    StandInFLPlug plug(o);
    // Rate and block size are set up front so that the render itself does no set-up.
    plug.dispatch(PlugDispatch::SetSampleRate, 0, 48000);
    plug.dispatch(PlugDispatch::SetBlockSize, 0, 512);
    std::vector<float> block = stereoRamp(512);
    AllocationProbe probe;
    for (int i = 0; i < c.messages; ++i) {
      // Note-on with velocity 0x64 in the top byte and the burst's key in the second byte.
      int32_t message = 0x00640090 | int32_t(c.key(i)) << 8;
      plug.plug->MIDIIn(&message);
    }
    plug.effect(block, block);
    if (!c.allocates) EXPECT_EQ(probe.allocations(), 0u);
    expectBurstReceived(plug.standIn()->receivedMidi, c);
  }
}

// A synth's voice record as the host hands it over.
TVoiceParams voice(float cents, float volume) {
  // Zero-initialized so that every field the host record carries, other than pitch and volume, is
  // zero.
  TVoiceParams p{};
  p.InitLevels.Pitch = cents;
  p.InitLevels.Vol = volume;
  // The final levels repeat the initial ones, so neither set can change the note chosen.
  p.FinalLevels = p.InitLevels;
  return p;
}

// The notes the stand-in synth received during one render.
std::vector<std::string> notesOfNextRender(StandInFLPlug& synth) {
  // Clears earlier notes first, so only messages from this 16-frame render are returned, each as
  // "offset:status data1 data2" with the status in hex.
  synth.standIn()->receivedMidi.clear();
  synth.generate(16);
  std::vector<std::string> notes;
  for (const zorbel::MidiMessage& m : synth.standIn()->receivedMidi) {
    char text[32];
    std::snprintf(text, sizeof(text), "%d:%02X %d %d", int(m.offset), unsigned(m.statusByte), int(m.data1),
                  int(m.data2));
    notes.push_back(text);
  }
  return notes;
}

// TriggerVoice turns the pitch in cents into the nearest MIDI note, cents / 100 rounded half up.
// Pitches that fall outside 0..127 or are not finite are refused with handle 0. Volume maps to a
// velocity of 1..127, and accepted voices get handles from 100 downwards.
TEST(FLVoices, TriggerVoicePlaysTheNearestNoteAtTheVolumesVelocity) {
  StandInFLPlug synth(synthOptions());
  synth.generate(16);
  struct Case {
    float cents;
    float volume;
    intptr_t handle;
    const char* note;  // null: nothing sent
  } cases[] = {
      {6050.0f, 1.0f, 100, "0:90 61 127"},
      {6049.0f, 0.0f, 99, "0:90 60 1"},
      {12750.0f, 1.0f, 0, nullptr},
      {12749.0f, 0.5f, 98, "0:90 127 64"},
      {-50.0f, 1.0f, 0, nullptr},
      {-49.0f, 1.0f, 97, "0:90 0 127"},
      {NAN, 1.0f, 0, nullptr},
      {INFINITY, 1.0f, 0, nullptr},
      {1e30f, 1.0f, 0, nullptr},
      {6000.0f, NAN, 96, "0:90 60 1"},
      {6000.0f, 1e30f, 95, "0:90 60 127"},
      {6000.0f, -3.0f, 94, "0:90 60 1"},
  };
  // Kept alive for the whole test because each voice slot stores the pointer to its record, as the
  // check on first.params shows.
  TVoiceParams params[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.cents << " cents, volume " << c.volume);
    params[i] = voice(c.cents, c.volume);
    EXPECT_EQ(synth.plug->TriggerVoice(&params[i], 0x700 + intptr_t(i)), c.handle);
    std::vector<std::string> notes = notesOfNextRender(synth);
    if (c.note == nullptr) {
      EXPECT_TRUE(notes.empty());
    } else {
      EXPECT_EQ(notes, std::vector<std::string>{c.note});
    }
  }
  EXPECT_EQ(synth.instance()->voiceSerial, 7);
  // Handle 100 is slot index 99, so handles map to slot handle − 1.
  const zorbel::VoiceSlot& first = synth.instance()->voices[99];
  EXPECT_EQ(first.state, 1);
  EXPECT_EQ(first.params, &params[0]);
  // The tag is the second argument TriggerVoice was given, 0x700 for the first case.
  EXPECT_EQ(first.tag, 0x700);
  EXPECT_EQ(first.serial, 1);
  EXPECT_EQ(first.note, 61);
}

// Releasing or killing a voice sends one note-off, however often it repeats. Repeated or invalid
// handles never return a slot to the free list twice, so all 100 slots can be handed out exactly
// once more.
TEST(FLVoices, AVoiceEndsOnceHoweverOftenItIsReleasedOrKilled) {
  StandInFLPlug synth(synthOptions());
  synth.generate(16);
  TVoiceParams params = voice(6000.0f, 1.0f);
  const intptr_t handle = synth.plug->TriggerVoice(&params, 1);
  ASSERT_EQ(handle, 100);
  notesOfNextRender(synth);
  synth.plug->Voice_Release(handle);
  synth.plug->Voice_Kill(handle);
  // Release then kill of one voice yields a single note-off at velocity 0.
  EXPECT_EQ(notesOfNextRender(synth), std::vector<std::string>{"0:80 60 0"});

  // Two hundred releases of one handle: the free list keeps its 100 entries, each slot once.
  const intptr_t again = synth.plug->TriggerVoice(&params, 2);
  for (int i = 0; i < 200; ++i) synth.plug->Voice_Release(again);
  // Zero, negative, one past the last slot and huge handles are all ignored.
  for (intptr_t wild : {intptr_t(0), intptr_t(-1), intptr_t(101), intptr_t(1) << 40, intptr_t(INTPTR_MIN)}) {
    synth.plug->Voice_Release(wild);
    synth.plug->Voice_Kill(wild);
    EXPECT_EQ(synth.plug->Voice_ProcessEvent(wild, 1, 2, 3), 0);
  }
  // After 200 releases of one handle and the invalid calls, the free list holds 100 entries, with
  // no duplicates added.
  EXPECT_EQ(synth.instance()->freeVoiceCount, 100);
  std::vector<bool> seen(101, false);
  for (int i = 0; i < 100; ++i) {
    const intptr_t h = synth.plug->TriggerVoice(&params, i);
    ASSERT_TRUE(h >= 1 && h <= 100) << h;
    // Every handle from the 100 triggers is distinct, so no slot appeared twice on the free list.
    EXPECT_FALSE(seen[size_t(h)]) << h;
    seen[size_t(h)] = true;
  }
  // With all 100 slots in use, the 101st trigger is refused.
  EXPECT_EQ(synth.plug->TriggerVoice(&params, 100), 0);
  EXPECT_EQ(synth.instance()->voiceSerial, 103);
}

// An effect refuses voices and leaves every voice and output-voice call without effect:
// Voice_Render leaves the buffer as it was, and the idle and tick calls send no MIDI to the host.
TEST(FLVoices, AnEffectHasNoVoicesAndTheOtherVoiceCallsDoNothing) {
  FLPlug effect;
  TVoiceParams params = voice(6000.0f, 1.0f);
  EXPECT_EQ(effect.plug->TriggerVoice(&params, 1), 0);
  EXPECT_EQ(effect.instance()->voiceSerial, 1);
  effect.plug->Voice_Release(1);
  effect.plug->Voice_Kill(100);
  // An effect has no free voice slots at all.
  EXPECT_EQ(effect.instance()->freeVoiceCount, 0);
  int32_t frames = 16;
  std::vector<float> out(32, 5.0f);
  EXPECT_EQ(effect.plug->Voice_Render(1, out.data(), &frames), 0);
  EXPECT_EQ(out, std::vector<float>(32, 5.0f));
  EXPECT_EQ(effect.plug->OutputVoice_ProcessEvent(1, 2, 3, 4), 0);
  effect.plug->OutputVoice_Kill(1);
  effect.plug->Idle_Public();
  effect.plug->NewTick();
  effect.plug->MIDITick();
  effect.plug->MsgIn(0);
  // Slot 9 is where the fake host records outgoing MIDI, as the next test reads it.
  EXPECT_TRUE(effect.host.inSlot(9).empty());

  DebugLogCapture log;
  EXPECT_EQ(effect.plug->Voice_ProcessEvent(5, 42, 0, 0), 0);
  EXPECT_EQ(effect.plug->Voice_ProcessEvent(0, 43, 0, 0), 0);
  // Only the call on handle 5 writes a debug line; the call on handle 0 writes nothing.
  EXPECT_EQ(log.finish(), std::string("TODO Voice_ProcessEvent 42\n") + DebugLogCapture::kLineEnd);
}

TEST(FLRender, AClientThatSendsMidiHasItPassedToTheHostPacked) {
  StandInOptions o;
  o.sendsMIDI = true;
  StandInFLPlug plug(o);
  // The expected output shows how data is packed for the host: low byte status, then data1, then
  // data2. Program change (0xC2) and channel pressure (0xD1) drop data2, and the 0xF8 clock
  // message produces no host call.
  plug.standIn()->midiToSendPerCall = {
      {3, 0x91, 60, 100}, {4, 0xC2, 7, 99}, {5, 0xF8, 1, 2}, {6, 0xE0, 0x00, 0x40}, {7, 0xD1, 80, 99},
  };
  std::vector<float> block = stereoRamp(32);
  plug.effect(block, block);
  std::vector<std::string> sent;
  for (const FLHostCall& c : plug.host.inSlot(9)) sent.push_back(c.describe());
  EXPECT_EQ(sent, (std::vector<std::string>{"12345678 midi 643c91", "12345678 midi 7c2", "12345678 midi 4000e0",
                                            "12345678 midi 50d1"}));
}

// Eight renders of 700 frames against an announced 256, with one MIDI note queued, bring the
// plug-in to its warm state. After that, further renders, including a shorter in-place one, must
// not allocate.
TEST(FLRender, AWarmRenderDoesNotAllocate) {
  FLPlug plug;
  plug.dispatch(PlugDispatch::SetSampleRate, 0, 48000);
  plug.dispatch(PlugDispatch::SetBlockSize, 0, 256);
  std::vector<float> block = stereoRamp(700, 0.2f);
  std::vector<float> out(block.size());
  int32_t note = 0x00643C90;
  plug.plug->MIDIIn(&note);
  for (int i = 0; i < 8; ++i) plug.effect(block, out);
  AllocationProbe probe;
  for (int i = 0; i < 8; ++i) plug.effect(block, out);
  plug.plug->Eff_Render(block.data(), block.data(), 300);
  EXPECT_EQ(probe.allocations(), 0u);
}

// Each entry point is called with an unusual caller floating-point state set up, which must be
// back exactly as it was when the entry returns.
TEST(FLEntries, GuardedEntriesRestoreTheCallersFloatingPointState) {
  StandInOptions o = synthOptions();
  StandInFLPlug synth(o);
  FLPlug plug;
  std::vector<float> block = stereoRamp(64);
  MemoryStream saved;
  char name[256];
  std::vector<std::pair<const char*, std::function<void()>>> entries = {
      {"CreatePlugInstance",
       [&] {
         FakeFLHost host;
         TFruityPlug* p = CreatePlugInstance(host.as<TFruityPlugHost>(), 1);
         ASSERT_NE(p, nullptr);
         p->DestroyObject();
       }},
      {"Dispatcher", [&] { plug.dispatch(PlugDispatch::GetParamInfo, 3); }},
      {"SaveRestoreState (save)", [&] { plug.plug->SaveRestoreState(saved.as<IStream>(), 1); }},
      {"SaveRestoreState (load)", [&] { plug.plug->SaveRestoreState(saved.as<IStream>(), 0); }},
      {"GetName", [&] { plug.plug->GetName(1, 20, 0, name); }},
      {"ProcessParam", [&] { plug.param(20, std::bit_cast<int32_t>(445.0f), ParamFlag::UpdateValue); }},
      {"Eff_Render", [&] { plug.effect(block, block); }},
      {"Gen_Render", [&] { synth.generate(64); }},
      {"ProcessEvent", [&] { plug.plug->ProcessEvent(EventID::Tempo, std::bit_cast<int32_t>(99.0f), 0); }},
      {"TriggerVoice",
       [&] {
         TVoiceParams p = voice(6000.0f, 0.5f);
         // Releases the voice straight away so that repeated runs keep free slots.
         synth.plug->Voice_Release(synth.plug->TriggerVoice(&p, 1));
       }},
  };
  // A fresh caller state for each entry, so one entry that fails to restore cannot hide another.
  for (auto& [what, call] : entries) {
    SCOPED_TRACE(what);
    OddCallerFPState caller;
    call();
    caller.expectRestored();
  }
}

// One thread renders 3000 blocks while this thread keeps sending MIDI, tempo, transport, enable,
// position, block size and parameter changes to the same instance. Afterwards a final render must
// leave no MIDI pending.
TEST(FLRenderConcurrency, TheHostsOtherThreadsWhileTheAudioThreadRenders) {
  StandInOptions o;
  o.receivesMIDI = true;
  StandInFLPlug plug(o);
  // Turning off call recording means the 3000 renders keep no call records.
  plug.standIn()->recordCalls = false;
  plug.dispatch(PlugDispatch::SetBlockSize, 0, 128);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> block = stereoRamp(128);
    for (int i = 0; i < 3000; ++i) plug.effect(block, block);
    done.store(true);
  });
  int sent = 0;
  // At least one pass even when the audio thread finishes first on a busy machine.
  do {
    // Velocity 0x40, with a key cycling from 0x3C through 64 values in the second byte.
    int32_t message = 0x00403C90 + ((sent % 64) << 8);
    plug.plug->MIDIIn(&message);
    plug.plug->ProcessEvent(EventID::Tempo, std::bit_cast<int32_t>(100.0f + float(sent % 50)), 0);
    plug.dispatch(PlugDispatch::SetPlaying, 0, sent % 2);
    // Every seventh pass bypasses, so renders switch between processed and bypassed blocks.
    plug.dispatch(PlugDispatch::SetEnabled, 0, sent % 7 != 0);
    plug.dispatch(PlugDispatch::SetSamplesPerTick, 0, std::bit_cast<uint32_t>(float(sent % 100)));
    plug.dispatch(PlugDispatch::SongPosChanged);
    // A new block size resets the client here, on this thread, while the audio thread renders.
    plug.dispatch(PlugDispatch::SetBlockSize, 0, sent % 2 == 0 ? 128 : 96);
    plug.param(0, sent % 1000, ParamFlag::UpdateValue | ParamFlag::FromMIDI);
    ++sent;
  } while (!done.load());
  audio.join();
  // Every message was handed over once the last render took them.
  std::vector<float> block = stereoRamp(128);
  plug.effect(block, block);
  // The last render drained every queued message, including any sent after the audio thread's
  // final block.
  EXPECT_TRUE(plug.instance()->pendingMIDI.empty());
  EXPECT_GT(sent, 0);
}

}  // namespace
}  // namespace zbtest
