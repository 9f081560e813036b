// The effect object: parameters by identifier, the master bypass, texts within the host's
// limits, the state chunk, initialisation, the render and the host command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/aax/harness.h"
#include "support/allocprobe.h"
#include "support/guardedchannels.h"
#include "support/midibursts.h"

namespace zbtest {
namespace {

using Params = AAX_IACFEffectParameters_V3;

// A stand-in with one parameter of each kind: float "Gain", bool "Mode", integer "Steps"
// (-3 to 4) and enum "Shape" (three values).
StandInOptions everyKind() {
  // The default options already hold the first parameters, so the two pushed here come after them;
  // the case table below finds Steps at identifier "2" and Shape at "3".
  StandInOptions options;
  // The bounds -3 and 4 take in eight whole values, which is why identifier "2" reports 8 steps
  // further down.
  options.parameters.push_back({StandInParameter::Integer, "Steps", "", -3, 4, 0});
  // Three names spread over the normalized range, so "Sine", "Square" and "Saw" sit at 0, 0.5 and
  // 1.0: a value of 1.0 shows "Saw" and "Square" reads back as 0.5.
  options.parameters.push_back({StandInParameter::Enum, "Shape", "", 0, 0, 1, {"Sine", "Square", "Saw"}});
  return options;
}

TEST(AAXParameters, IdentifiersAndIndices) {
  Effect effect;
  int32_t count = 0;
  ASSERT_EQ(effect.params->GetNumberOfParameters(&count), AAX_SUCCESS);
  // Index 0 is the master bypass and client parameter n sits at index n + 1 with the identifier n
  // in decimal, so 65 client parameters give 66 in all and identifiers "0" to "64".
  EXPECT_EQ(count, 66);
  HostText id(effect.host);
  EXPECT_EQ(effect.params->GetMasterBypassParameter(id.string), AAX_SUCCESS);
  EXPECT_EQ(id.text(), "MasterBypassID");

  // One past the end (66) and below the start (-1) both answer -20010; a fresh HostText per case
  // shows that nothing at all is written then.
  struct FromIndex {
    int32_t index;
    AAX_Result result;
    const char* id;
  } fromIndex[] = {{0, 0, "MasterBypassID"}, {1, 0, "0"},     {13, 0, "12"}, {65, 0, "64"},
                   {66, -20010, ""},         {-1, -20010, ""}};
  for (const FromIndex& c : fromIndex) {
    SCOPED_TRACE(c.index);
    HostText text(effect.host);
    EXPECT_EQ(effect.params->GetParameterIDFromIndex(c.index, text.string), c.result);
    EXPECT_EQ(text.text(), c.id);
  }

  // Leading blanks, leading zeros and a plus sign are taken ("064" gives index 65, "+0" gives 1);
  // trailing characters are refused ("12a", "12 "), as is any case other than the exact bypass
  // identifier.
  struct ToIndex {
    const char* id;
    AAX_Result result;
    // A number that fits in 32 bits but names no parameter still has a value written (-1, 65, the
    // lowest 32-bit value), while one that overflows 32 bits writes nothing, hence 999.
    int32_t index;  // what is written; 999 for nothing
  } toIndex[] = {
      {"MasterBypassID", 0, 0},
      {"12", 0, 13},
      {" 12", 0, 13},
      {"064", 0, 65},
      {"+0", 0, 1},
      {"12a", -20001, 999},
      {"-1", -20001, -1},
      {"65", -20001, 65},
      {"", -20001, 999},
      {" ", -20001, 999},
      {"99999999999", -20001, 999},
      {"2147483648", -20001, 999},
      {"-2147483648", -20001, -2147483647 - 1},
      {"masterbypassid", -20001, 999},
      {"12 ", -20001, 999},
  };
  for (const ToIndex& c : toIndex) {
    SCOPED_TRACE(c.id);
    int32_t index = 999;
    EXPECT_EQ(effect.params->GetParameterIndex(c.id, &index), c.result);
    EXPECT_EQ(index, c.index);
    // Every other operation refuses what the index refuses.
    double value = 0.0;
    // Compared as success or not, since the value lookup may refuse with a code of its own.
    EXPECT_EQ(effect.params->GetParameterNormalizedValue(c.id, &value) == AAX_SUCCESS, c.result == 0);
  }
  int32_t index = 0;
  // A null identifier answers like an unknown one, while a null output pointer gets -20004, the
  // code used throughout these tests for null arguments.
  EXPECT_EQ(effect.params->GetParameterIndex(nullptr, &index), -20001);
  EXPECT_EQ(effect.params->GetParameterIndex("3", nullptr), -20004);
  // GoogleTest streams the message only when the check fails, so front() is never evaluated on an
  // empty vector.
  EXPECT_TRUE(effect.host.problems.empty()) << effect.host.problems.front();
}

// The bypass is on from a normalized value of 0.5 upwards and reads back as exactly 0.0 or 1.0.
TEST(AAXParameters, MasterBypass) {
  Effect effect;
  EXPECT_EQ(effect.text(&Params::GetParameterName, "MasterBypassID"), "Master Bypass");
  HostText text(effect.host);
  EXPECT_EQ(effect.params->GetParameterValueString("MasterBypassID", text.string, 32), AAX_SUCCESS);
  EXPECT_EQ(text.text(), "off");
  EXPECT_EQ(effect.params->SetParameterNormalizedValue("MasterBypassID", 0.5), AAX_SUCCESS);
  EXPECT_TRUE(effect.object->bypassed.load());
  EXPECT_EQ(effect.params->GetParameterValueString("MasterBypassID", text.string, 32), AAX_SUCCESS);
  EXPECT_EQ(text.text(), "on");
  double value = 0.0;
  EXPECT_EQ(effect.params->GetParameterNormalizedValue("MasterBypassID", &value), AAX_SUCCESS);
  EXPECT_EQ(value, 1.0);
  // The stored value is 1.0 after the set above, so a step of -0.6 leaves 0.4, below the 0.5
  // threshold: off.
  EXPECT_EQ(effect.params->SetParameterNormalizedRelative("MasterBypassID", -0.6), AAX_SUCCESS);
  EXPECT_FALSE(effect.object->bypassed.load());
  EXPECT_EQ(effect.params->UpdateParameterNormalizedValue("MasterBypassID", 0.9, 0), AAX_SUCCESS);
  EXPECT_TRUE(effect.object->bypassed.load());

  struct FromText {
    const char* text;
    double value;
  } fromText[] = {{"on", 1.0}, {"On", 0.0}, {"off", 0.0}, {"on ", 0.0}, {"", 0.0}};
  for (const FromText& c : fromText) {
    SCOPED_TRACE(c.text);
    double v = -1.0;
    // A capacity of 8 holds each of these texts whole, so nothing here is cut short.
    EXPECT_EQ(effect.params->GetParameterValueFromString("MasterBypassID", &v, effect.host.makeString(8, c.text)),
              AAX_SUCCESS);
    EXPECT_EQ(v, c.value);
  }
  HostText shown(effect.host);
  // The same 0.5 threshold decides the shown text: 0.5 shows "on", 0.49 shows "off".
  EXPECT_EQ(effect.params->GetParameterStringFromValue("MasterBypassID", 0.5, shown.string, 32), AAX_SUCCESS);
  EXPECT_EQ(shown.text(), "on");
  EXPECT_EQ(effect.params->GetParameterStringFromValue("MasterBypassID", 0.49, shown.string, 32), AAX_SUCCESS);
  EXPECT_EQ(shown.text(), "off");

  AAX_CBoolean automatable = 7;
  // The bypass has no automatable flag here: the query refuses with the unknown-parameter code,
  // whereas type and default (off) still answer.
  EXPECT_EQ(effect.params->GetParameterIsAutomatable("MasterBypassID", &automatable), -20001);
  int32_t type = 7;
  EXPECT_EQ(effect.params->GetParameterType("MasterBypassID", &type), AAX_SUCCESS);
  EXPECT_EQ(type, 0);
  double defaultValue = 1.0;
  EXPECT_EQ(effect.params->GetParameterDefaultNormalizedValue("MasterBypassID", &defaultValue), AAX_SUCCESS);
  EXPECT_EQ(defaultValue, 0.0);
}

// The float gain reports 2048 steps and type 1; the bypass, bool, integer and enum all report type
// 0 and orientation 0.
TEST(AAXParameters, StepsTypesAndValues) {
  StandInEffect effect(everyKind());
  struct Case {
    const char* id;
    int32_t steps;
    int32_t type;
  } cases[] = {{"MasterBypassID", 2, 0}, {"0", 2048, 1}, {"1", 2, 0}, {"2", 8, 0}, {"3", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    int32_t steps = 0, type = -1, orientation = -1;
    EXPECT_EQ(effect.params->GetParameterNumberOfSteps(c.id, &steps), AAX_SUCCESS);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(effect.params->GetParameterType(c.id, &type), AAX_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(effect.params->GetParameterOrientation(c.id, &orientation), AAX_SUCCESS);
    EXPECT_EQ(orientation, 0);
  }

  // Values through the host: set, relative (clamped), text both ways.
  zorbel::Parameter* gain = effect.client()->parameter(0);
  // 0.25 is stored as is; adding 0.9 gives 1.15, clamped to 1.0; then -0.5 from 1.0 gives 0.5.
  EXPECT_EQ(effect.params->SetParameterNormalizedValue("0", 0.25), AAX_SUCCESS);
  EXPECT_DOUBLE_EQ(gain->getNormalized(), 0.25);
  EXPECT_EQ(effect.params->SetParameterNormalizedRelative("0", 0.9), AAX_SUCCESS);
  EXPECT_DOUBLE_EQ(gain->getNormalized(), 1.0);
  EXPECT_EQ(effect.params->UpdateParameterNormalizedRelative("0", -0.5), AAX_SUCCESS);
  EXPECT_DOUBLE_EQ(gain->getNormalized(), 0.5);
  double value = 0.0;
  EXPECT_EQ(effect.params->GetParameterNormalizedValue("0", &value), AAX_SUCCESS);
  EXPECT_DOUBLE_EQ(value, 0.5);
  EXPECT_EQ(effect.params->GetParameterDefaultNormalizedValue("0", &value), AAX_SUCCESS);
  EXPECT_DOUBLE_EQ(value, gain->getNormalizedDefault());

  HostText shown(effect.host);
  EXPECT_EQ(effect.params->GetParameterStringFromValue("3", 1.0, shown.string, 32), AAX_SUCCESS);
  EXPECT_EQ(shown.text(), "Saw");
  EXPECT_EQ(effect.params->GetParameterValueFromString("3", &value, effect.host.makeString(8, "Square")), AAX_SUCCESS);
  EXPECT_DOUBLE_EQ(value, 0.5);
  // A name the enum does not have is refused with -20002, and a null string object with -20004.
  EXPECT_EQ(effect.params->GetParameterValueFromString("3", &value, effect.host.makeString(8, "Triangle")), -20002);
  EXPECT_EQ(effect.params->GetParameterValueFromString("3", &value, nullptr), -20004);

  // Unused operations answer as they should.
  EXPECT_EQ(effect.params->SetParameterDefaultNormalizedValue("0", 0.5), -20009);
  // Preset to a non-null address so the test can see GetParameter clear it when refusing.
  void* parameter = &value;
  EXPECT_EQ(effect.params->GetParameter("0", &parameter), -20001);
  EXPECT_EQ(parameter, nullptr);
  // Preset to 5 so the check can see the refused value-info query write 0.
  int32_t info = 5;
  EXPECT_EQ(effect.params->GetParameterValueInfo("0", 0, &info), -20009);
  EXPECT_EQ(info, 0);
  uint32_t written = 5;
  // Custom data succeeds but writes no bytes, as the written count preset to 5 and read back as 0
  // shows.
  EXPECT_EQ(effect.params->GetCustomData(0, 4, &info, &written), AAX_SUCCESS);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(effect.params->GetCurveData(0, nullptr, 0, nullptr), -20009);
  EXPECT_EQ(effect.params->RenderAudio_Hybrid(nullptr), -20009);
  EXPECT_EQ(effect.params->GetCurveDataMeterIds(0, nullptr, nullptr), -20009);
  EXPECT_EQ(effect.params->GetCurveDataDisplayRange(0, nullptr, nullptr, nullptr, nullptr), -20009);
  // Each of these no-argument operations is called through a pointer to member and must succeed
  // doing nothing.
  for (auto call : {&Params::TimerWakeup, &Params::DoMIDITransfers, &Params::GenerateCoefficients})
    EXPECT_EQ((effect.params->*call)(), AAX_SUCCESS);
}

// Texts reach the host only through Set, never longer than the object or the caller allows.
TEST(AAXParameters, TextsStayWithinTheHostsLimits) {
  // The host records a problem for any text past an object's MaxLength, so the final
  // empty-problems check proves each Set below kept within the limit.
  StandInEffect effect(everyKind());
  HostText short3(effect.host, 3);
  EXPECT_EQ(effect.params->GetParameterName("0", short3.string), AAX_SUCCESS);
  // A capacity of 3 cuts "Gain" to "Gai" rather than failing.
  EXPECT_EQ(short3.text(), "Gai");
  struct Case {
    int32_t length;
    const char* name;
  } lengths[] = {{-1, ""}, {0, ""}, {2, "Ga"}, {4, "Gain"}, {100, "Gain"}};
  for (const Case& c : lengths) {
    SCOPED_TRACE(c.length);
    HostText name(effect.host);
    EXPECT_EQ(effect.params->GetParameterNameOfLength("0", name.string, c.length), AAX_SUCCESS);
    EXPECT_EQ(name.text(), c.name);
  }
  // 0.5 is the middle of the three enum values, so the value text is "Square".
  ASSERT_EQ(effect.params->SetParameterNormalizedValue("3", 0.5), AAX_SUCCESS);
  struct Value {
    int32_t maxLength;
    const char* text;
  } values[] = {{-5, ""}, {0, ""}, {1, ""}, {4, "Squ"}, {32, "Square"}};
  for (const Value& c : values) {
    SCOPED_TRACE(c.maxLength);
    HostText value(effect.host, 64);
    // Filled first, so an empty result proves the plug-in overwrote the text instead of leaving it
    // alone.
    value.string->Set("previous");
    EXPECT_EQ(effect.params->GetParameterValueString("3", value.string, c.maxLength), AAX_SUCCESS);
    EXPECT_EQ(value.text(), c.text);
  }
  HostText tiny(effect.host, 2);
  EXPECT_EQ(effect.params->GetParameterValueString("MasterBypassID", tiny.string, 32), AAX_SUCCESS);
  // The object's own capacity of 2 wins over the caller's 32, so "off" becomes "of".
  EXPECT_EQ(tiny.text(), "of");
  EXPECT_EQ(effect.params->GetParameterName("0", nullptr), -20004);
  // With these options only "0" to "3" and the bypass exist, so "9" is unknown.
  EXPECT_EQ(effect.params->GetParameterName("9", tiny.string), -20001);
  EXPECT_TRUE(effect.host.problems.empty()) << effect.host.problems.front();
}

// A chunk record the host allocates: header, then room for the data, then guard bytes.
struct ChunkRecord {
  // The whole record is filled with the guard byte 0xA5 and the header is then zeroed, so any
  // write past header plus data shows in guardIntact.
  explicit ChunkRecord(size_t dataSize) : bytes(kChunkDataOffset + dataSize + 64, 0xA5) {
    std::memset(bytes.data(), 0, kChunkDataOffset);
  }
  AAX_SPlugInChunk* record() { return reinterpret_cast<AAX_SPlugInChunk*>(bytes.data()); }
  bool guardIntact(size_t dataSize) const {
    for (size_t i = kChunkDataOffset + dataSize; i < bytes.size(); ++i) {
      if (bytes[i] != 0xA5) return false;
    }
    return true;
  }
  std::vector<uint8_t> bytes;
};

TEST(AAXChunks, IdentifiersSizesAndRoundTrip) {
  Effect effect;
  const AAX_CTypeID zorb = 0x5A6F7262;
  int32_t count = 0;
  EXPECT_EQ(effect.params->GetNumberOfChunks(&count), AAX_SUCCESS);
  EXPECT_EQ(count, 1);
  AAX_CTypeID id = 7;
  EXPECT_EQ(effect.params->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
  EXPECT_EQ(id, zorb);
  // Index 1 is past the only chunk; the identifier is zeroed as well as refused.
  EXPECT_EQ(effect.params->GetChunkIDFromIndex(1, &id), -20006);
  EXPECT_EQ(id, 0u);
  uint32_t size = 7;
  // An unknown identifier answers -20007 and zeroes the size.
  EXPECT_EQ(effect.params->GetChunkSize(0x41424344, &size), -20007);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(effect.params->GetChunkSize(zorb, &size), AAX_SUCCESS);
  // One chunk of 284 bytes: 24 plus 4 for each of the 65 client parameters.
  EXPECT_EQ(size, 24u + 4u * 65u);

  ChunkRecord saved(size);
  ASSERT_EQ(effect.params->GetChunk(zorb, saved.record()), AAX_SUCCESS);
  EXPECT_EQ(saved.record()->fSize, int32_t(size));
  EXPECT_TRUE(saved.guardIntact(size));
  // The data begins with a fixed four-byte tag; clearing its first byte below makes the chunk
  // unreadable.
  EXPECT_EQ(std::memcmp(zorbel::aax::chunkData(saved.record()), "\x0B\x20\xBA\x92", 4), 0);
  EXPECT_EQ(effect.params->GetChunk(0x41424344, saved.record()), -20007);

  AAX_CBoolean equal = 0;
  // The saved chunk matches the live state until parameter "7" moves, and matches again once
  // SetChunk restores it.
  EXPECT_EQ(effect.params->CompareActiveChunk(saved.record(), &equal), AAX_SUCCESS);
  EXPECT_EQ(equal, 1);
  ASSERT_EQ(effect.params->SetParameterNormalizedValue("7", 0.375), AAX_SUCCESS);
  EXPECT_EQ(effect.params->CompareActiveChunk(saved.record(), &equal), AAX_SUCCESS);
  EXPECT_EQ(equal, 0);
  EXPECT_EQ(effect.params->SetChunk(zorb, saved.record()), AAX_SUCCESS);
  EXPECT_EQ(effect.params->CompareActiveChunk(saved.record(), &equal), AAX_SUCCESS);
  EXPECT_EQ(equal, 1);

  // Refused chunks change nothing: another identifier, a negative size, bytes that are no state.
  ASSERT_EQ(effect.params->SetParameterNormalizedValue("7", 0.375), AAX_SUCCESS);
  // Kept so the refused SetChunk calls below can be shown to leave the edited value alone.
  const double edited = effect.client()->parameter(7)->getNormalized();
  EXPECT_EQ(effect.params->SetChunk(0x41424344, saved.record()), -20007);
  // A negative size is refused, and comparing against that record reports a difference instead of
  // failing.
  saved.record()->fSize = -1;
  EXPECT_EQ(effect.params->SetChunk(zorb, saved.record()), -20007);
  EXPECT_EQ(effect.params->CompareActiveChunk(saved.record(), &equal), AAX_SUCCESS);
  EXPECT_EQ(equal, 0);
  saved.record()->fSize = int32_t(size);
  zorbel::aax::chunkData(saved.record())[0] = 0;
  EXPECT_EQ(effect.params->SetChunk(zorb, saved.record()), -20007);
  EXPECT_EQ(effect.client()->parameter(7)->getNormalized(), edited);
  EXPECT_EQ(effect.params->SetChunk(zorb, nullptr), -20004);
  EXPECT_EQ(effect.params->CompareActiveChunk(nullptr, &equal), -20004);
}

// Host sets and client-side host sets are both counted, while the bypass, which is no client
// parameter, is not: two changes here.
TEST(AAXChunks, ChangesAreCountedWithTheTopBitClear) {
  StandInEffect effect;
  int32_t changes = -1;
  ASSERT_EQ(effect.params->GetNumberOfChanges(&changes), AAX_SUCCESS);
  EXPECT_EQ(changes, 0);
  effect.params->SetParameterNormalizedValue("0", 0.3);
  effect.client()->parameter(1)->setFromHost(1.0);
  effect.params->SetParameterNormalizedValue("MasterBypassID", 1.0);  // not a parameter
  EXPECT_EQ(effect.params->GetNumberOfChanges(&changes), AAX_SUCCESS);
  EXPECT_EQ(changes, 2);
  // -1 has every bit set; with the top bit cleared the answer is 0x7FFFFFFF, never negative.
  effect.object->changeCount.store(-1);
  EXPECT_EQ(effect.params->GetNumberOfChanges(&changes), AAX_SUCCESS);
  EXPECT_EQ(changes, 0x7FFFFFFF);
}

// Initialising registers each of the 65 client parameters exactly once, never the bypass, and
// tells the controller the latency once.
TEST(AAXEffect, InitialiseRegistersAndUninitialiseReleases) {
  Effect effect;
  effect.initialize();
  zbaax::Host& host = effect.host;
  EXPECT_EQ(host.count("Automation1.RegisterParameter("), 65u);
  EXPECT_EQ(host.count("Automation1.RegisterParameter(\"0\")"), 1u);
  EXPECT_EQ(host.count("Automation1.RegisterParameter(\"64\")"), 1u);
  EXPECT_EQ(host.count("RegisterParameter(\"MasterBypassID\")"), 0u);
  EXPECT_EQ(host.count("Controller1.SetSignalLatency(1074)"), 1u);
  // The client was reset for the controller's rate and layout then and there.
  EXPECT_FALSE(effect.object->resetPending.load());
  EXPECT_EQ(effect.object->lastSampleRate, 48000.0f);
  EXPECT_EQ(effect.object->lastOutputs, 2);
  // Held: the controller, automation and both transport interfaces.
  EXPECT_EQ(host.referencesOf(effect.controller), 1);
  // One host object answers both transport interfaces, so it carries two references.
  EXPECT_EQ(host.referencesOf(host.first(zbaax::Kind::Transport)), 2);

  // Uninitialising unregisters all 65 and gives back every reference taken above.
  ASSERT_EQ(effect.params->Uninitialize(), AAX_SUCCESS);
  EXPECT_EQ(host.count("Automation1.UnregisterParameter("), 65u);
  EXPECT_EQ(host.heldReferences(), "");
  EXPECT_TRUE(host.problems.empty()) << host.problems.front();
}

// A stand-in render of a stereo signal, frames long, through the process procedure.
void renderStereo(Effect& effect, int32_t frames, int32_t inputs = 2, int32_t outputs = 2) {
  // At least one channel is allocated so the buffers exist even for zero channels; the count
  // passed to render is still the one asked for.
  GuardedChannels in(std::max(inputs, 1), frames), out(std::max(outputs, 1), frames);
  effect.render(in.data(), inputs, out.data(), outputs, frames);
  EXPECT_TRUE(in.canariesIntact());
  EXPECT_TRUE(out.canariesIntact());
}

TEST(AAXRender, ResetsAtInitialiseThenOnLayoutAndRateChanges) {
  StandInEffect effect;
  effect.initialize();
  zbaax::Host& host = effect.host;
  StandInClient* client = effect.standIn();
  ASSERT_EQ(client->resets.size(), 1u);
  EXPECT_EQ(client->resets[0].sampleRate, 48000.0);
  EXPECT_EQ(client->resets[0].maxFrames, 512);  // the stand-in's own limit below 1024
  EXPECT_EQ(client->resets[0].numInputs, 2);
  EXPECT_EQ(client->resets[0].numOutputs, 2);
  EXPECT_EQ(host.count("SetSignalLatency"), 1u);  // initialise, with the first rate
  // Two renders with the layout and rate unchanged must not reset again.
  renderStereo(effect, 256);
  renderStereo(effect, 256);
  EXPECT_EQ(client->resets.size(), 1u);

  // A layout or rate that changed without a set-up call: the render resets.
  host.inputStemFormat = host.outputStemFormat = zorbel::aax::AAX_eStemFormat_Mono;
  // Mono stem formats differ from the stereo set-up, so this render resets; the latency is not
  // sent again because the rate did not change.
  renderStereo(effect, 256, 1, 1);
  ASSERT_EQ(client->resets.size(), 2u);
  EXPECT_EQ(client->resets[1].numInputs, 1);
  EXPECT_EQ(host.count("SetSignalLatency"), 1u);  // same rate

  host.sampleRate = 44100.0f;
  // A new rate both resets and sends the latency a second time.
  renderStereo(effect, 256, 1, 1);
  ASSERT_EQ(client->resets.size(), 3u);
  EXPECT_EQ(client->resets[2].sampleRate, 44100.0);
  EXPECT_EQ(host.count("SetSignalLatency"), 2u);

  // The host's reset of field data resets too, right there.
  effect.params->ResetFieldData(5, nullptr, 0);
  // The reset happens inside ResetFieldData itself, so the render that follows does none.
  EXPECT_EQ(client->resets.size(), 4u);
  renderStereo(effect, 256, 1, 1);
  EXPECT_EQ(client->resets.size(), 4u);

  // Initialised again (a new controller): reset and told the latency, with the layout unchanged.
  effect.controller = host.makeController(effect.params);
  // A second Initialize with a new controller resets and reports the latency even though the
  // layout is the same.
  ASSERT_EQ(effect.params->Initialize(effect.controller), AAX_SUCCESS);
  EXPECT_EQ(client->resets.size(), 5u);
  EXPECT_EQ(host.count("SetSignalLatency"), 3u);

  // A controller that cannot answer: no reset, outputs untouched.
  host.controllerResult = -1;
  // Outputs preset to 7.0: with the controller refusing the render questions, nothing is
  // processed, reset or written.
  std::vector<float> in(64, 0.5f), out(64, 7.0f);
  float* inputs[] = {in.data()};
  float* outputs[] = {out.data()};
  effect.render(inputs, 1, outputs, 1, 64);
  EXPECT_EQ(client->resets.size(), 5u);
  EXPECT_EQ(out[0], 7.0f);
}

// Initialisation sizes and clears the client on the host's thread, for the controller's rate and
// stem formats; the reset of field data that follows (with nothing rendered in between) asks for
// no second one. The first renders on the audio thread then do no set-up and allocate nothing.
// A reset of field data after renders clears the client again, there too.
TEST(AAXRender, InitialisationSetsUpTheClientSoThatTheFirstRenderDoesNot) {
  StandInEffect standIn;
  standIn.initialize();
  StandInClient* client = standIn.standIn();
  ASSERT_EQ(client->resets.size(), 1u);
  EXPECT_EQ(client->resets[0].sampleRate, 48000.0);
  EXPECT_EQ(client->resets[0].numInputs, 2);
  EXPECT_EQ(client->resets[0].numOutputs, 2);
  renderStereo(standIn, 256);
  renderStereo(standIn, 64);
  EXPECT_EQ(client->resets.size(), 1u);
  // Field data reset after renders clears the client again, immediately.
  EXPECT_EQ(standIn.params->ResetFieldData(5, nullptr, 0), AAX_SUCCESS);
  EXPECT_EQ(client->resets.size(), 2u);
  renderStereo(standIn, 256);
  EXPECT_EQ(client->resets.size(), 2u);

  // The plug-in itself: its pitch engines are set up before the first render.
  Effect effect;
  effect.initialize();
  GuardedChannels in(2, 1024), out(2, 1024);
  // The probe counts allocations from here on; restart() below begins a new count.
  AllocationProbe probe;
  effect.render(in.data(), 2, out.data(), 2, 1024);
  effect.render(in.data(), 2, out.data(), 2, 64);
  EXPECT_EQ(probe.allocations(), 0u);
  // Field 7 with the context's object block, as the host would send it, must not make the next
  // render allocate.
  EXPECT_EQ(effect.params->ResetFieldData(7, effect.context.objectBlock, 8), AAX_SUCCESS);
  probe.restart();
  effect.render(in.data(), 2, out.data(), 2, 1024);
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_TRUE(out.canariesIntact());
}

TEST(AAXRender, BypassedMonoToStereoCopiesAndSilences) {
  StandInOptions options;
  options.ios = {{1, 1}, {1, 2}, {2, 2}};
  options.gain = 0.5f;
  // The gain then applies without a parameter, so processed output is the input times 0.5.
  options.gainParameter = -1;
  StandInEffect effect(options);
  effect.initialize();
  effect.host.inputStemFormat = zorbel::aax::AAX_eStemFormat_Mono;
  effect.host.outputStemFormat = zorbel::aax::AAX_eStemFormat_Stereo;
  ASSERT_EQ(effect.params->SetParameterNormalizedValue("MasterBypassID", 1.0), AAX_SUCCESS);
  GuardedChannels in(1, 300), out(2, 300);
  effect.render(in.data(), 1, out.data(), 2, 300);
  for (int i = 0; i < 300; ++i) {
    // Bypassed: the mono input is copied to the first output and the second is silenced, without
    // calling the client or asking about transport.
    EXPECT_EQ(out[0][i], in[0][i]) << i;
    EXPECT_EQ(out[1][i], 0.0f) << i;
  }
  EXPECT_TRUE(effect.standIn()->calls.empty());
  EXPECT_EQ(effect.host.transportQuestions, 0);
  EXPECT_TRUE(out.canariesIntact());

  // Processed again once the 10 ms fade (480 frames) is over.
  ASSERT_EQ(effect.params->SetParameterNormalizedValue("MasterBypassID", 0.0), AAX_SUCCESS);
  // At 48000 Hz the 10 ms fade is 480 frames; two renders of 300 make 600, so the last frame of
  // the second is fully processed.
  effect.render(in.data(), 1, out.data(), 2, 300);
  effect.render(in.data(), 1, out.data(), 2, 300);
  EXPECT_EQ(out[0][299], in[0][299] * 0.5f);
  EXPECT_FALSE(effect.standIn()->calls.empty());
}

TEST(AAXRender, MIDIPacketsAndTransportReachTheClient) {
  StandInOptions options;
  options.receivesMIDI = true;
  // With no piece size the block of 1000 frames goes in one call, so each packet's timestamp is
  // its offset.
  options.maxFrames = 0;  // one piece of up to 1024 frames: offsets are the timestamps
  StandInEffect effect(options);
  effect.initialize();
  auto packet = [](uint32_t at, uint8_t status, uint8_t d1, uint8_t d2) {
    AAX_CMidiPacket p{};
    p.mTimestamp = at;
    p.mLength = 3;
    p.mData[0] = status;
    p.mData[1] = d1;
    p.mData[2] = d2;
    return p;
  };
  AAX_IMIDINode* node = effect.host.makeMIDINode(
      {packet(0, 0x90, 60, 100), packet(100, 0x80, 60, 0), packet(700, 0xB0, 7, 90), packet(5000, 0x90, 64, 1)});
  effect.context.setNodes(node, nullptr);
  effect.host.tempo = 97.0;
  effect.host.playing = true;
  effect.host.position = 48000;
  renderStereo(effect, 1000);
  StandInClient* client = effect.standIn();
  ASSERT_EQ(client->receivedMidi.size(), 4u);
  const int32_t offsets[] = {0, 100, 700, 999};  // a stamp past the block comes at its end
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(client->receivedMidi[i].offset, offsets[i]) << i;
  EXPECT_EQ(client->receivedMidi[2].statusByte, 0xB0);
  EXPECT_EQ(client->receivedMidi[2].data1, 7);
  EXPECT_EQ(client->receivedMidi[2].data2, 90);
  ASSERT_FALSE(client->calls.empty());
  // The host's tempo, play state and position reach the client's first call unchanged.
  EXPECT_EQ(client->calls[0].time.tempo, 97.0);
  EXPECT_TRUE(client->calls[0].time.hostIsPlaying);
  EXPECT_EQ(client->calls[0].time.timeInSamples, 48000);

  // A null stream, a node with no packets and a client without MIDI read nothing.
  effect.host.setPackets(node, {});
  renderStereo(effect, 64);
  // After the packets are cleared the node holds none, so nothing more arrives.
  EXPECT_EQ(client->receivedMidi.size(), 4u);
}

// The render allocates nothing for the host's MIDI packets, from the first an instance ever gets
// to bursts of 512 in a block; a bigger burst arrives whole.
TEST(AAXRender, MIDIFromTheFirstPacketAndInBurstsAllocatesNothing) {
  // A new effect for each case, so the burst is the first MIDI the instance ever gets.
  for (const MidiBurst& c : kMidiBursts) {
    SCOPED_TRACE(c.name);
    StandInOptions options;
    options.receivesMIDI = true;
    StandInEffect effect(options);
    effect.initialize();
    std::vector<AAX_CMidiPacket> packets;
    for (int i = 0; i < c.messages; ++i) {
      AAX_CMidiPacket p{};
      p.mTimestamp = uint32_t(c.offset(i));
      p.mLength = 3;
      p.mData[0] = 0x90;
      p.mData[1] = c.key(i);
      p.mData[2] = 100;
      packets.push_back(p);
    }
    effect.context.setNodes(effect.host.makeMIDINode(packets), nullptr);
    GuardedChannels in(2, 512), out(2, 512);
    AllocationProbe probe;
    effect.render(in.data(), 2, out.data(), 2, 512);
    // Only bursts not flagged as allocating must stay free of allocations; every burst must still
    // arrive whole.
    if (!c.allocates) EXPECT_EQ(probe.allocations(), 0u);
    expectBurstReceived(effect.standIn()->receivedMidi, c);
  }
}

TEST(AAXRender, OutputMIDIBecomesPackets) {
  StandInOptions options;
  options.sendsMIDI = true;
  options.maxFrames = 0;
  StandInEffect effect(options);
  effect.initialize();
  StandInClient* client = effect.standIn();
  // Each message has an offset, a status and two data bytes; 60 and 100 show as 3C and 64 in the
  // recorded call.
  client->midiToSendPerCall = {{5, 0x91, 60, 100}, {6, 0xC2, 9, 0}, {7, 0xF8, 0, 0}, {8, 0xE0, 1, 2}};
  AAX_IMIDINode* output = effect.host.makeMIDINode();
  effect.context.setNodes(nullptr, output);
  // Counting from this index ignores the calls made during initialisation.
  const size_t before = effect.host.calls.size();
  renderStereo(effect, 128);
  EXPECT_EQ(effect.host.count("MIDINode1.PostMIDIPacket(5, 3, 91 3C 64)", before), 1u);
  EXPECT_EQ(effect.host.count("MIDINode1.PostMIDIPacket(6, 2, C2 09 00)", before), 1u);
  // A program change posts two bytes, the others three; the clock message 0xF8 is not posted at
  // all.
  EXPECT_EQ(effect.host.count("MIDINode1.PostMIDIPacket(8, 3, E0 01 02)", before), 1u);
  EXPECT_EQ(effect.host.count("PostMIDIPacket", before), 3u);  // the clock message is dropped
}

TEST(AAXRender, FieldSevenAndTheProcessProcedure) {
  StandInEffect effect;
  effect.initialize();
  void* block[2] = {nullptr, &block};
  // Field 7's block receives the effect object's address in its first eight bytes; the second
  // pointer must stay as it was.
  EXPECT_EQ(effect.params->ResetFieldData(7, block, 8), AAX_SUCCESS);
  EXPECT_EQ(block[0], static_cast<void*>(effect.object));
  EXPECT_EQ(block[1], static_cast<void*>(&block));
  void* small[1] = {nullptr};
  // Four bytes cannot hold the address, so nothing is written, and a null block is accepted too.
  EXPECT_EQ(effect.params->ResetFieldData(7, small, 4), AAX_SUCCESS);  // too small for an address
  EXPECT_EQ(small[0], nullptr);
  EXPECT_EQ(effect.params->ResetFieldData(7, nullptr, 8), AAX_SUCCESS);

  // Contexts without an object are skipped; so are a null context and a null array.
  zbaax::RenderContext empty;
  // A null context, one with no object and the real one: only the last renders, so the client is
  // called once.
  void* const contexts[3] = {nullptr, empty.fields, effect.context.fields};
  std::vector<float> in(64, 0.25f), out(64, 0.0f);
  float* inputs[] = {in.data(), in.data()};
  float* outputs[] = {out.data(), out.data()};
  effect.context.setChannels(inputs, 2, outputs, 2);
  effect.context.frameCount = 64;
  zorbel::AAXClient::processProc(contexts, contexts + 3);
  EXPECT_EQ(effect.standIn()->calls.size(), 1u);
  // A null array and an empty range render nothing, as the unchanged count further down shows.
  zorbel::AAXClient::processProc(nullptr, nullptr);
  zorbel::AAXClient::processProc(contexts, contexts);

  // Null host fields: no channels read as silence, no frame count renders nothing.
  effect.context.fields[0] = nullptr;
  effect.context.fields[1] = nullptr;
  // Null channel fields still render (as silence), so the client is called a second time.
  effect.context.render(&zorbel::AAXClient::processProc, 64);
  EXPECT_EQ(effect.standIn()->calls.size(), 2u);
  // Without the frame count field the procedure renders nothing and the count stays at 2.
  effect.context.fields[2] = nullptr;
  zorbel::AAXClient::processProc(contexts + 2, contexts + 3);
  EXPECT_EQ(effect.standIn()->calls.size(), 2u);
}

// The plug-in itself, fed long and wide renders: sub-blocks within the scratch, extra outputs
// silenced, nothing written outside the host's buffers, nothing allocated once warm.
TEST(AAXRender, LongAndWideRendersOfThePlugIn) {
  Effect effect;
  effect.initialize();
  // 3000 frames go through in sub-blocks that fit the scratch space.
  renderStereo(effect, 3000);
  effect.host.inputStemFormat = effect.host.outputStemFormat = zorbel::aax::AAX_eStemFormat_5_0;
  GuardedChannels in(5, 2500), out(5, 2500);
  for (int c = 0; c < 5; ++c) std::fill(out[c], out[c] + 2500, 9.0f);
  // Outputs preset to 9.0 so the check can see channels 2 to 4 silenced, only the first two being
  // processed.
  effect.render(in.data(), 5, out.data(), 5, 2500);
  for (int c = 2; c < 5; ++c) {
    for (int i = 0; i < 2500; ++i) ASSERT_EQ(out[c][i], 0.0f) << c << " " << i;
  }
  EXPECT_TRUE(in.canariesIntact());
  EXPECT_TRUE(out.canariesIntact());

  effect.host.inputStemFormat = effect.host.outputStemFormat = zorbel::aax::AAX_eStemFormat_Stereo;
  // Back to stereo: this render resets for the layout, and the next ones warm up before the probe
  // starts.
  renderStereo(effect, 1500);  // the reset for the layout
  renderStereo(effect, 1500);
  GuardedChannels warmIn(2, 1500), warmOut(2, 1500);
  effect.render(warmIn.data(), 2, warmOut.data(), 2, 1500);
  AllocationProbe probe;
  for (int i = 0; i < 4; ++i) effect.render(warmIn.data(), 2, warmOut.data(), 2, 1500);
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_TRUE(warmOut.canariesIntact());
  EXPECT_TRUE(effect.host.problems.empty()) << effect.host.problems.front();
}

TEST(AAXHostCommand, GesturesResizeAndIdentity) {
  StandInEffect effect;
  zorbel::IHostCommand* command = effect.client()->hostCommand;
  ASSERT_NE(command, nullptr);
  // The DAW and format codes are compared as the numbers the command returns.
  EXPECT_EQ(command->getDAW(), zorbel::DAW(2));
  EXPECT_EQ(command->getPluginFormat(), zorbel::PluginFormat(2));
  EXPECT_FALSE(command->notifyResized());
  // Before Initialize there is no automation delegate, so the gesture records no host call.
  command->beginParamEdit(1);  // no automation delegate yet: nothing
  EXPECT_TRUE(effect.host.calls.empty());

  effect.initialize();
  const size_t before = effect.host.calls.size();
  auto* mode = zorbel::asBoolParameter(effect.client()->parameter(1));
  mode->beginParamEdit();
  mode->setFromGUIBool(true);
  mode->endParamEdit();
  ASSERT_EQ(effect.host.calls.size(), before + 3);
  // A gesture on the bool parameter at identifier "1" becomes touch, set value (1) and release, in
  // that order.
  EXPECT_EQ(effect.host.calls[before], "Automation1.PostTouchRequest(\"1\")");
  EXPECT_EQ(effect.host.calls[before + 1], "Automation1.PostSetValueRequest(\"1\", 1)");
  EXPECT_EQ(effect.host.calls[before + 2], "Automation1.PostReleaseRequest(\"1\")");

  // Without a view container the request fails.
  EXPECT_FALSE(command->requestResize(500, 300));  // no view container
  zorbel::aax::AAX_VViewContainer container(effect.host.makeViewContainer(nullptr));
  effect.object->clientInterface()->setViewContainer(&container);
  EXPECT_TRUE(command->requestResize(500, 300));
  // The host records the two requested numbers in the reverse order of requestResize's arguments.
  EXPECT_EQ(effect.host.calls.back(), "ViewContainer1.SetViewSize(300, 500)");
  effect.host.viewSizeResult = -1;
  // A failing SetViewSize makes the request fail, and so does a container set back to null.
  EXPECT_FALSE(command->requestResize(510, 310));
  effect.object->clientInterface()->setViewContainer(nullptr);
  EXPECT_FALSE(command->requestResize(500, 300));
}

}  // namespace
}  // namespace zbtest
