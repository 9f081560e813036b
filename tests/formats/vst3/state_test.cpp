// The component state: version byte, bypass byte, state chunk; and streams that misbehave.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "formats/vst3/harness.h"
#include "support/fpstate.h"

namespace zbtest {
namespace {

// Bypass on, preset 2, Gain 0.3, Mode on.
std::vector<uint8_t> savedState(Harness& h) {
  // The preset parameter at normalized 1.0 selects preset index 2, which the round trip reads back
  // from the preset bank; bypass, parameter 0 and parameter 1 are set after it, so theirs are the
  // last values written before getState.
  h.plug->setParamNormalized(zorbel::kPresetParamID, 1.0);
  h.plug->setParamNormalized(zorbel::kBypassParamID, 1.0);
  h.plug->setParamNormalized(0, 0.3);
  h.plug->setParamNormalized(1, 1.0);
  MemoryStream stream;
  // A failed getState is recorded here but the bytes are still returned, possibly empty, so the
  // caller's size check is what stops a test.
  EXPECT_EQ(h.plug->component()->getState(&stream), kResultOk);
  return stream.bytes;
}

TEST(VST3State, RoundTripRestoresBypassPresetAndValues) {
  Harness source;
  MemoryStream stream;
  stream.bytes = savedState(source);
  // Two single bytes followed by a chunk of at least 32 bytes; asserted first so the indexed reads
  // below stay inside the vector.
  ASSERT_GE(stream.bytes.size(), 2u + 24u + 8u);
  EXPECT_EQ(stream.bytes[0], 0);  // version
  EXPECT_EQ(stream.bytes[1], 1);  // bypass
  // Bytes 2 and 5 are fixed values at the start of the chunk; the refused-stream test flips byte 2
  // to get a wrong magic.
  EXPECT_EQ(stream.bytes[2], 0x0B);
  EXPECT_EQ(stream.bytes[5], 0x92);

  // The same bytes are read twice: once from a stream that can report its length by seeking, once
  // from one that cannot, where setState must find the end by reading alone.
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "stream with a length" : "stream without tell and seek");
    Harness target;
    stream.rewind();
    stream.canSeek = seekable;
    // Without seeking each read delivers at most 7 bytes, so the chunk arrives over several
    // partial reads that setState has to join.
    stream.readLimit = seekable ? INT32_MAX : 7;  // small pieces too
    EXPECT_EQ(target.plug->component()->setState(&stream), kResultOk);
    EXPECT_EQ(target.plug->getParamNormalized(zorbel::kBypassParamID), 1.0);
    EXPECT_EQ(target.probe->presetBank->currentPreset, 2);
    EXPECT_DOUBLE_EQ(target.plug->getParamNormalized(zorbel::kPresetParamID), 1.0);
    // Compared at float precision, so rounding of 0.3 on its way through the saved state does not
    // fail the check.
    EXPECT_FLOAT_EQ(float(target.plug->getParamNormalized(0)), 0.3f);
    EXPECT_EQ(target.plug->getParamNormalized(1), 1.0);
  }
}

TEST(VST3State, RefusedStreamsChangeNoParameter) {
  Harness source;
  std::vector<uint8_t> good = savedState(source);
  struct Case {
    const char* what;
    void (*spoil)(MemoryStream&);
  } cases[] = {
      {"version 1", [](MemoryStream& s) { s.bytes[0] = 1; }},
      {"empty stream", [](MemoryStream& s) { s.bytes.clear(); }},
      {"only the version byte", [](MemoryStream& s) { s.bytes.resize(1); }},
      {"chunk cut short", [](MemoryStream& s) { s.bytes.resize(s.bytes.size() - 3); }},
      {"no chunk", [](MemoryStream& s) { s.bytes.resize(2); }},
      // The stream claims more bytes than it can deliver: no uninitialised byte may be applied.
      {"length larger than the data", [](MemoryStream& s) { s.lengthLie = 64; }},
      {"absurd length", [](MemoryStream& s) { s.lengthLie = int64_t(1) << 40; }},
      {"wrong magic", [](MemoryStream& s) { s.bytes[2] ^= 0xFF; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness target;
    // 0.9 differs from both the saved 0.3 and the default, so any value applied from a refused
    // stream shows up; parameter 1, the preset and bypass keep their defaults of 0.
    target.plug->setParamNormalized(0, 0.9);
    MemoryStream stream;
    stream.bytes = good;
    // Each spoil edits a fresh copy of the good bytes, so the cases stay independent of one
    // another.
    c.spoil(stream);
    EXPECT_EQ(target.plug->component()->setState(&stream), kResultFalse);
    EXPECT_FLOAT_EQ(float(target.plug->getParamNormalized(0)), 0.9f);
    EXPECT_EQ(target.plug->getParamNormalized(1), 0.0);
    EXPECT_EQ(target.probe->presetBank->currentPreset, 0);
    EXPECT_EQ(target.plug->getParamNormalized(zorbel::kBypassParamID), 0.0);
  }
}

TEST(VST3State, EndlessStreamWithoutLengthIsRefused) {
  struct Endless : MemoryStream {
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
      std::memset(buffer, 0, size_t(numBytes));
      if (numBytesRead != nullptr) *numBytesRead = numBytes;
      return kResultOk;
    }
  } stream;
  // With seeking off no length is known, and read never reports an end because every call fills
  // the whole request with zeros, so setState must stop on its own and answer kResultFalse.
  stream.canSeek = false;
  Harness h;
  EXPECT_EQ(h.plug->component()->setState(&stream), kResultFalse);
}

TEST(VST3State, ShortWritesFailAndControllerStateIsNotUsed) {
  Harness h;
  MemoryStream stream;
  // With writeShortfall set the stream takes fewer bytes than asked, and getState has to report
  // that as kResultFalse.
  stream.writeShortfall = 1;
  EXPECT_EQ(h.plug->component()->getState(&stream), kResultFalse);
  MemoryStream other;
  // The controller's getState and setState and setComponentState all answer kNotImplemented, and
  // other staying empty shows none of them wrote to the stream.
  EXPECT_EQ(h.plug->controller()->getState(&other), kNotImplemented);
  EXPECT_EQ(h.plug->controller()->setState(&other), kNotImplemented);
  EXPECT_EQ(h.plug->setComponentState(&other), kNotImplemented);
  EXPECT_TRUE(other.bytes.empty());
}

TEST(VST3State, StateCallsRestoreTheCallersFloatingPointState) {
  Harness h;
  MemoryStream stream;
  {
    // OddCallerFPState puts the caller's floating-point state into an unusual setting for its
    // scope; expectRestored checks that the call handed it back unchanged.
    OddCallerFPState caller;
    h.plug->component()->getState(&stream);
    caller.expectRestored();
  }
  stream.rewind();
  {
    OddCallerFPState caller;
    h.plug->component()->setState(&stream);
    caller.expectRestored();
  }
}

// The host saves the project on its UI thread while automation of the preset parameter switches
// presets on the audio thread: the current preset index is shared between the two.
TEST(VST3StateConcurrency, SavingWhileAutomationSwitchesPresets) {
  Harness h;
  h.setup(48000, 64);
  // Keeps the probe from recording each call across the 300 blocks.
  h.probe->recordCalls = false;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (int block = 0; block < 300; ++block) {
      ParamChanges changes;
      // block % 3 cycles the preset parameter through 0.0, 0.5 and 1.0: block 4 gives 4 % 3 = 1,
      // so 0.5.
      changes.add(zorbel::kPresetParamID, {{0, block % 3 == 0 ? 0.0 : block % 3 == 1 ? 0.5 : 1.0}});
      h.runStereo(64, &changes);
    }
    done = true;
  });
  int saved = 0;
  // At least one save even when the audio thread finishes first (a loaded machine).
  do {
    MemoryStream stream;
    EXPECT_EQ(h.plug->component()->getState(&stream), kResultOk);
    const double preset = h.plug->getParamNormalized(zorbel::kPresetParamID);
    // A read taken between two switches must still give one of the three automated values, never
    // anything in between.
    EXPECT_TRUE(preset == 0.0 || preset == 0.5 || preset == 1.0) << preset;
    ++saved;
  } while (!done.load());
  // Joined before the final check so the audio thread never outlives the harness it uses.
  audio.join();
  EXPECT_GT(saved, 0);
}

}  // namespace
}  // namespace zbtest
