// The VST2 instance as a host first meets it: the AEffect record, the dispatcher's admission of
// opcodes, texts with their limits, programs, chunks, pins, capabilities and the channel
// configuration, with the plug-in's own client behind it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/vst2/harness.h"

namespace zbtest {
namespace {

using namespace zorbel::vst2;

// Every host buffer is filled with this byte first, so any byte that differs afterwards was
// written by the plug-in.
constexpr char kGuard = char(0x5A);

// A host buffer of `size` bytes followed by guard bytes; text() is what the plug-in wrote.
struct TextBuffer {
  // 64 guard bytes past `size` catch writes beyond the host's field. `usable` records the nominal
  // field size.
  explicit TextBuffer(size_t size = 256) : bytes(size + 64, kGuard), usable(size) {}
  char* data() { return bytes.data(); }
  // The text stops at the first NUL, or at the end of the storage when there is none, so an
  // unterminated write still gives a bounded string.
  std::string text() const { return std::string(bytes.data(), strnlen(bytes.data(), bytes.size())); }
  // Nothing after the text's NUL was written.
  bool untouchedAfterText() const {
    size_t end = strnlen(bytes.data(), bytes.size());
    // When no NUL was written, `end` equals the storage size and the check fails. Otherwise every
    // byte after the NUL must still be a guard byte.
    return end < bytes.size() && untouchedFrom(end + 1);
  }
  // The text ends within a host field of `size` bytes, and nothing beyond the field was written.
  bool fitsField(size_t size) const { return strnlen(bytes.data(), bytes.size()) < size && untouchedFrom(size); }
  bool untouchedFrom(size_t start) const {
    for (size_t i = start; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
  bool untouched() const {
    for (char c : bytes) {
      if (c != kGuard) return false;
    }
    return true;
  }
  std::vector<char> bytes;
  size_t usable;
};

// effGetChunk stores a pointer to bytes held by the plug-in and returns their count. They are
// copied here so later comparisons do not depend on that buffer.
std::vector<uint8_t> stateOf(Plug& plug) {
  void* data = nullptr;
  intptr_t length = plug.dispatch(effGetChunk, 0, 0, &data);
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + length);
}

TEST(VST2Entry, AEffectDescribesThePlugIn) {
  // Without a host callback, the entry point makes no instance.
  EXPECT_EQ(VSTPluginMain(nullptr), nullptr);
  Plug plug;
  ASSERT_NE(plug.effect, nullptr);
  const AEffect& e = *plug.effect;
  EXPECT_EQ(e.magic, 0x56737450);
  EXPECT_EQ(e.numPrograms, 12);
  EXPECT_EQ(e.numParams, 65);
  EXPECT_EQ(e.numInputs, 2);
  EXPECT_EQ(e.numOutputs, 2);
  EXPECT_EQ(e.flags, 0x1031);
  EXPECT_EQ(e.version, 3000);
  EXPECT_EQ(e.uniqueID, 0x4B7A3038);  // "Kz08"
  EXPECT_EQ(e.initialDelay, 1074);    // latency at 44100 Hz
  EXPECT_EQ(e.ioRatio, 1.0f);
  EXPECT_EQ(e.object, plug.instance());
  EXPECT_EQ(e.user, nullptr);
  EXPECT_EQ(e.resvd1, 0);
  EXPECT_EQ(e.resvd2, 0);
  EXPECT_EQ(e.realQualities, 0);
  EXPECT_EQ(e.offQualities, 0);
  for (char c : e.future) EXPECT_EQ(c, 0);
  EXPECT_NE(e.dispatcher, nullptr);
  EXPECT_NE(e.process, nullptr);
  EXPECT_NE(e.setParameter, nullptr);
  EXPECT_NE(e.getParameter, nullptr);
  EXPECT_NE(e.processReplacing, nullptr);
  EXPECT_NE(e.processDoubleReplacing, nullptr);

  // The plug-in receives MIDI: it asks for it once, while it is being made.
  std::vector<HostCall> calls = plug.host.calls();
  // Construction makes exactly one host call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].opcode, audioMasterWantMidi);
  EXPECT_EQ(calls[0].index, 0);
  EXPECT_EQ(calls[0].value, 1);
}

// Each opcode in the list returns 0, and afterwards the buffer's first byte, the saved state, the
// message queue and the host call log are all unchanged. The list includes negative values and
// both int32 extremes.
TEST(VST2Dispatcher, RefusedOpcodesChangeNothingAndNeverReachTheInstance) {
  Plug plug;
  const std::vector<uint8_t> before = stateOf(plug);
  const size_t queued = plug.instance()->messages.size();
  plug.host.clear();
  // A record whose instance pointer is null: a refused opcode must not follow it.
  AEffect detached = *plug.effect;
  detached.object = nullptr;
  for (int32_t opcode : {0, 9, 19, 52, 71, 64, 63, 1000, -1, -64, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(opcode);
    char buffer[256] = {};
    // A 0 from the detached record shows the opcode is refused before `object` is read.
    EXPECT_EQ(detached.dispatcher(&detached, opcode, 0, 1, buffer, 1.0f), 0);
    EXPECT_EQ(plug.dispatch(opcode, 0, 1, buffer, 1.0f), 0);
    EXPECT_EQ(buffer[0], 0);
  }
  EXPECT_EQ(stateOf(plug), before);
  EXPECT_EQ(plug.instance()->messages.size(), queued);
  EXPECT_TRUE(plug.host.calls().empty());
}

// Answers that do not depend on the state. Every case is sent with index 0 and value 1, and
// effGetProgram is asked of a fresh plug.
TEST(VST2Dispatcher, FixedAnswers) {
  Plug plug;
  struct Case {
    int32_t opcode;
    intptr_t result;
  } cases[] = {
      {effIdentify, 0x4E764566}, {effGetVstVersion, 2400},    {effGetPlugCategory, kPlugCategEffect},
      {effGetNumProgramCategories, 1}, {effSetBypass, 0}, {effGetProgram, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    EXPECT_EQ(plug.dispatch(c.opcode, 0, 1), c.result);
  }
}

// The parameter rows take their expected text from the client itself. `result` is 1 for the
// effect, vendor and product names and 0 for parameter texts and the program name. An out-of-range
// index writes an empty text.
TEST(VST2Dispatcher, NamesAreCutToTheirLimitsAndWriteNothingBeyond) {
  Plug plug;
  zorbel::Client* client = plug.client();
  struct Case {
    const char* what;
    int32_t opcode;
    int32_t index;
    std::string expected;
    intptr_t result;
    size_t field;  // the host's buffer, NUL included
  } cases[] = {
      {"parameter name", effGetParamName, 0, std::string(client->parameter(0)->name()), 0, 33},
      {"parameter label", effGetParamLabel, 1, std::string(client->parameter(1)->label()), 0, 9},
      {"name of a parameter that does not exist", effGetParamName, 65, "", 0, 33},
      {"label of a negative index", effGetParamLabel, -1, "", 0, 9},
      {"display of a parameter that does not exist", effGetParamDisplay, 1000, "", 0, 9},
      {"effect name", effGetEffectName, 0, "Vokrin 3", 1, 33},
      {"vendor", effGetVendorString, 0, "Orvane Verari", 1, 65},
      {"product", effGetProductString, 0, "Orvane Verari Vokrin 3", 1, 64},
      {"current program", effGetProgramName, 0, "Default", 0, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextBuffer buffer;
    // Even a refused index writes a NUL, which fitsField then checks lies within the field.
    EXPECT_EQ(plug.dispatch(c.opcode, c.index, 0, buffer.data()), c.result);
    EXPECT_EQ(buffer.text(), c.expected);
    EXPECT_TRUE(buffer.fitsField(c.field));
    // Without a buffer nothing is written and nothing breaks.
    EXPECT_EQ(plug.dispatch(c.opcode, c.index, 0, nullptr), 0);
  }

  // Every parameter's display fits the host's 8-byte field, NUL included.
  for (int32_t i = 0; i < 65; ++i) {
    SCOPED_TRACE(i);
    TextBuffer buffer;
    // The dispatch's result is not checked here: only the length of the display and the bytes
    // beyond the field are.
    plug.dispatch(effGetParamDisplay, i, 0, buffer.data());
    EXPECT_TRUE(buffer.fitsField(8));
  }
}

// A 32-character name comes back whole, but a 33-character name is cut to 31. Labels of 8 and 9
// characters come back as 8 and 7 characters.
TEST(VST2Dispatcher, NamesAtTheLimitAndOneBeyond) {
  StandInOptions o;
  o.parameters = {
      {StandInParameter::Linear, std::string_view("abcdefghijklmnopqrstuvwxyz012345"), "unit"},   // 32
      {StandInParameter::Linear, std::string_view("abcdefghijklmnopqrstuvwxyz0123456"), "units"},  // 33
      {StandInParameter::Linear, "x", "12345678"},                                                 // label of 8
      {StandInParameter::Linear, "y", "123456789"},                                                // label of 9
  };
  StandInPlug plug(o);
  struct Case {
    int32_t opcode;
    int32_t index;
    const char* expected;
  } cases[] = {
      {effGetParamName, 0, "abcdefghijklmnopqrstuvwxyz012345"},
      {effGetParamName, 1, "abcdefghijklmnopqrstuvwxyz01234"},
      {effGetParamLabel, 2, "12345678"},
      {effGetParamLabel, 3, "1234567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TextBuffer buffer;
    plug.dispatch(c.opcode, c.index, 0, buffer.data());
    EXPECT_EQ(buffer.text(), c.expected);
    EXPECT_TRUE(buffer.untouchedAfterText());
  }
}

// The product text is 40 V, a space and 22 P, making 63 characters, the most a 64-byte field holds
// with its NUL. The effect name alone is cut to 31 characters.
TEST(VST2Dispatcher, ProductStringOfLongNamesEndsWithinItsField) {
  StandInPlug plug;
  plug.client()->pluginInfo.vendorName = "VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV";  // 40
  plug.client()->pluginInfo.pluginName = "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP";  // 40
  TextBuffer buffer;
  EXPECT_EQ(plug.dispatch(effGetProductString, 0, 0, buffer.data()), 1);
  EXPECT_EQ(buffer.text(), std::string(40, 'V') + " " + std::string(22, 'P'));
  EXPECT_EQ(buffer.text().size(), 63u);
  EXPECT_TRUE(buffer.fitsField(64));
  TextBuffer effectName;
  EXPECT_EQ(plug.dispatch(effGetEffectName, 0, 0, effectName.data()), 1);
  EXPECT_EQ(effectName.text(), std::string(31, 'P'));
}

// Every case shares the StandInClient's ID, version, 3 programs and 2 parameters. Only the flags,
// the category and the answer for sending events change.
TEST(VST2Dispatcher, DescriptionFollowsThePlugIn) {
  struct Case {
    const char* what;
    bool hasGUI, isSynth, sendsMIDI;
    int32_t flags;
    intptr_t category;
    intptr_t sendsEvents;
  } cases[] = {
      {"plain effect", false, false, false, 0x1030, kPlugCategEffect, 0},
      {"synthesizer with an editor", true, true, false, 0x1131, kPlugCategSynth, 0},
      {"MIDI out", false, false, true, 0x1030, kPlugCategEffect, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInOptions o;
    o.hasGUI = c.hasGUI;
    o.sendsMIDI = c.sendsMIDI;
    auto* client = zorbel::createObject<StandInClient>(o);
    // This is set before the Plug wraps the client, since the checks below read the record the
    // Plug builds.
    client->pluginInfo.isSynth = c.isSynth;
    Plug plug(client);
    EXPECT_EQ(plug.effect->flags, c.flags);
    EXPECT_EQ(plug.effect->uniqueID, int32_t(0x5374496E));  // "StIn"
    EXPECT_EQ(plug.effect->version, 1230);
    EXPECT_EQ(plug.effect->numPrograms, 3);
    EXPECT_EQ(plug.effect->numParams, 2);
    EXPECT_EQ(plug.dispatch(effGetPlugCategory), c.category);
    // All three send texts answer 1 exactly when the client sends MIDI.
    for (const char* text : {"sendVstEvents", "sendVstMidiEvent", "sendVstMidiEvents"}) {
      std::string t = text;
      EXPECT_EQ(plug.dispatch(effCanDo, 0, 0, t.data()), c.sendsEvents) << text;
    }
    // Receives no MIDI: it does not ask the host for any, and says so.
    std::string receive = "receiveVstMidiEvent";
    EXPECT_EQ(plug.dispatch(effCanDo, 0, 0, receive.data()), 0);
    EXPECT_EQ(plug.host.count(audioMasterWantMidi), 0u);
  }
}

// An out-of-range index returns 0 and writes nothing at all, not even a NUL, unlike the name
// opcodes above. Program 0 is "Default", and each other program has a non-empty name of at most 24
// characters.
TEST(VST2Dispatcher, ProgramNamesByIndex) {
  Plug plug;
  TextBuffer buffer;
  EXPECT_EQ(plug.dispatch(effGetProgramNameIndexed, 12, 0, buffer.data()), 0);
  EXPECT_TRUE(buffer.untouched());
  EXPECT_EQ(plug.dispatch(effGetProgramNameIndexed, -1, 0, buffer.data()), 0);
  EXPECT_TRUE(buffer.untouched());
  EXPECT_EQ(plug.dispatch(effGetProgramNameIndexed, 0, 0, buffer.data()), 1);
  EXPECT_EQ(buffer.text(), "Default");
  EXPECT_TRUE(buffer.untouchedAfterText());
  for (int32_t i = 1; i < 12; ++i) {
    SCOPED_TRACE(i);
    TextBuffer name;
    EXPECT_EQ(plug.dispatch(effGetProgramNameIndexed, i, 0, name.data()), 1);
    EXPECT_FALSE(name.text().empty());
    EXPECT_LE(name.text().size(), 24u);
  }
}

TEST(VST2Dispatcher, LeavingAProgramKeepsItsEdits) {
  Plug plug;
  zorbel::Parameter* p = plug.client()->parameter(0);
  p->setFromHost(0.25);
  // The edit is made in program 0 and must still be there on returning to it.
  const double edited = p->getNormalized();
  EXPECT_EQ(plug.dispatch(effSetProgram, 0, 3), 0);
  EXPECT_EQ(plug.dispatch(effGetProgram), 3);
  // Out of range: nothing happens.
  for (intptr_t value : {intptr_t(12), intptr_t(-1), intptr_t(1) << 40}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(plug.dispatch(effSetProgram, 0, value), 0);
    EXPECT_EQ(plug.dispatch(effGetProgram), 3);
  }
  plug.dispatch(effSetProgram, 0, 0);
  EXPECT_EQ(plug.dispatch(effGetProgram), 0);
  // The value is compared after a round trip through float, the precision it comes back with after
  // the program switch.
  EXPECT_DOUBLE_EQ(p->getNormalized(), double(float(edited)));
}

// A null name returns 0. A name is read only up to 24 characters, so a block without a NUL is
// never read past that.
TEST(VST2Dispatcher, ProgramNameIsReadWithinItsLimit) {
  Plug plug;
  EXPECT_EQ(plug.dispatch(effSetProgramName, 0, 0, nullptr), 0);
  // 30 characters without a NUL in a block of exactly that size: only 24 may be read.
  std::vector<char> unterminated(30, 'x');
  unterminated[0] = 'N';
  EXPECT_EQ(plug.dispatch(effSetProgramName, 0, 0, unterminated.data()), 0);
  TextBuffer buffer;
  plug.dispatch(effGetProgramName, 0, 0, buffer.data());
  EXPECT_EQ(buffer.text(), "N" + std::string(23, 'x'));

  char shortName[] = "Lead";
  plug.dispatch(effSetProgramName, 0, 0, shortName);
  TextBuffer again;
  EXPECT_EQ(plug.dispatch(effGetProgramNameIndexed, 0, 0, again.data()), 1);
  EXPECT_EQ(again.text(), "Lead");
}

// A text that is applied returns 1. Non-finite texts, an overflowing exponent, a null text and an
// index outside 0...64 each return 0 and leave the value as it was.
TEST(VST2Dispatcher, TextToParameter) {
  Plug plug;
  zorbel::Parameter* p = plug.client()->parameter(7);
  char quarter[] = "0.25";
  EXPECT_EQ(plug.dispatch(effString2Parameter, 7, 0, quarter), 1);
  EXPECT_FLOAT_EQ(float(p->getNormalized()), 0.25f);
  for (const char* refused : {"nan", "inf", "-inf", "NAN", "infinity", "1e999"}) {
    SCOPED_TRACE(refused);
    std::string text = refused;
    EXPECT_EQ(plug.dispatch(effString2Parameter, 7, 0, text.data()), 0);
    EXPECT_FLOAT_EQ(float(p->getNormalized()), 0.25f);
  }
  EXPECT_EQ(plug.dispatch(effString2Parameter, 7, 0, nullptr), 0);
  EXPECT_EQ(plug.dispatch(effString2Parameter, 65, 0, quarter), 0);
  EXPECT_EQ(plug.dispatch(effString2Parameter, -1, 0, quarter), 0);
  // Out of [0, 1] is clamped by the parameter, and reported as applied.
  char two[] = "2";
  EXPECT_EQ(plug.dispatch(effString2Parameter, 7, 0, two), 1);
  EXPECT_EQ(p->getNormalized(), 1.0);
  // Read the same way by every C runtime.
  char hex[] = "0x0.4p0";
  EXPECT_EQ(plug.dispatch(effString2Parameter, 7, 0, hex), 1);
  // "0x0.4p0" is a hex float equal to 0.25.
  EXPECT_EQ(p->getNormalized(), 0.25);
}

// A set at an invalid index is ignored, and a get at one returns 0. effCanBeAutomated answers 1
// only for an existing index.
TEST(VST2Dispatcher, ParametersFromTheHost) {
  Plug plug;
  plug.effect->setParameter(plug.effect, 7, 0.5f);
  EXPECT_FLOAT_EQ(plug.effect->getParameter(plug.effect, 7), 0.5f);
  for (int32_t index : {-1, 65, INT32_MIN}) {
    SCOPED_TRACE(index);
    plug.effect->setParameter(plug.effect, index, 0.1f);
    EXPECT_EQ(plug.effect->getParameter(plug.effect, index), 0.0f);
  }
  EXPECT_EQ(plug.dispatch(effCanBeAutomated, 7), 1);
  EXPECT_EQ(plug.dispatch(effCanBeAutomated, 65), 0);
  EXPECT_EQ(plug.dispatch(effCanBeAutomated, -1), 0);
}

// Pin 0 is flagged stereo and pin 1 is not. Each label is the direction and the index. An
// out-of-range pin returns 0 and leaves the zeroed struct as it was, and a null struct returns 0.
TEST(VST2Dispatcher, Pins) {
  Plug plug;
  struct Case {
    int32_t opcode;
    int32_t index;
    intptr_t result;
    int32_t flags;
    const char* label;
  } cases[] = {
      {effGetInputProperties, 0, 1, kVstPinIsActive | kVstPinIsStereo, "Input 0"},
      {effGetInputProperties, 1, 1, kVstPinIsActive, "Input 1"},
      {effGetInputProperties, 2, 0, 0, ""},
      {effGetInputProperties, -1, 0, 0, ""},
      {effGetOutputProperties, 0, 1, kVstPinIsActive | kVstPinIsStereo, "Output 0"},
      {effGetOutputProperties, 1, 1, kVstPinIsActive, "Output 1"},
      {effGetOutputProperties, 2, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.opcode) + " " + std::to_string(c.index));
    VstPinProperties pin{};
    EXPECT_EQ(plug.dispatch(c.opcode, c.index, 0, &pin), c.result);
    EXPECT_EQ(pin.flags, c.flags);
    EXPECT_STREQ(pin.label, c.label);
    EXPECT_EQ(plug.dispatch(c.opcode, c.index, 0, nullptr), 0);
  }
}

// Texts must match exactly: "receiveVstMidiEventX" is not accepted because it starts with a known
// text. The empty text, an unknown text and a null pointer give 0.
TEST(VST2Dispatcher, CanDo) {
  Plug plug;
  struct Case {
    const char* text;
    intptr_t result;
  } cases[] = {
      {"receiveVstTimeInfo", 1},  {"receiveVstEvents", 1},     {"receiveVstMidiEvent", 1},
      {"receiveVstMidiEvents", 1}, {"sendVstEvents", 0},       {"sendVstMidiEvent", 0},
      {"sendVstMidiEvents", 0},   {"receiveVstMidiEventX", 0}, {"", 0},
      {"bypass", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_EQ(plug.dispatch(effCanDo, 0, 0, text.data()), c.result);
  }
  EXPECT_EQ(plug.dispatch(effCanDo, 0, 0, nullptr), 0);
}

TEST(VST2Dispatcher, ChunkRoundTrip) {
  Plug a;
  a.client()->parameter(3)->setFromHost(0.75);
  a.dispatch(effSetProgram, 0, 2);
  a.client()->parameter(5)->setFromHost(0.125);

  void* first = nullptr;
  void* second = nullptr;
  // 284 bytes are a 24-byte header plus 65 four-byte values.
  EXPECT_EQ(a.dispatch(effGetChunk, 0, 0, &first), 284);  // 24-byte header, 65 values
  EXPECT_EQ(a.dispatch(effGetChunk, 1, 0, &second), 284);  // the index (bank, program) is ignored
  ASSERT_NE(second, nullptr);
  // With no place to store the pointer, nothing is returned.
  EXPECT_EQ(a.dispatch(effGetChunk, 0, 0, nullptr), 0);
  std::vector<uint8_t> saved(static_cast<uint8_t*>(second), static_cast<uint8_t*>(second) + 284);

  Plug b;
  // Loading the chunk restores program 2 and every value, so the plug's own chunk then matches
  // byte for byte.
  EXPECT_EQ(b.dispatch(effSetChunk, 0, intptr_t(saved.size()), saved.data()), 1);
  EXPECT_EQ(b.dispatch(effGetProgram), 2);
  EXPECT_EQ(stateOf(b), saved);

  // Refused chunks change nothing.
  std::vector<uint8_t> bad = saved;
  // Flipping the first byte breaks the chunk's magic.
  bad[0] ^= 0xFF;
  struct Case {
    const char* what;
    void* data;
    intptr_t size;
  } refused[] = {
      {"negative size", saved.data(), -1},
      {"most negative size", saved.data(), INTPTR_MIN},
      {"no data", nullptr, 284},
      {"wrong magic", bad.data(), 284},
      {"cut short", saved.data(), 100},
  };
  Plug c;
  const std::vector<uint8_t> fresh = stateOf(c);
  for (const Case& r : refused) {
    SCOPED_TRACE(r.what);
    // Each refused chunk returns 0 and leaves the fresh plug's state as it was.
    EXPECT_EQ(c.dispatch(effSetChunk, 0, r.size, r.data), 0);
    EXPECT_EQ(stateOf(c), fresh);
  }
}

TEST(VST2Dispatcher, ChoosesTheLegalConfigurationForTheHostsChannels) {
  Plug plug;
  struct Case {
    int32_t inputs, outputs;
    int32_t usedInputs, usedOutputs;
  } cases[] = {{2, 2, 2, 2}, {1, 1, 1, 1}, {1, 2, 1, 1}, {0, 2, 2, 2}, {2, 1, 2, 2}, {6, 6, 2, 2}, {0, 0, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inputs) + " in, " + std::to_string(c.outputs) + " out");
    // The host's counts are stored as given. The used counts are the legal layout chosen for them:
    // 1 in and 2 out gives 1 and 1, while 0 in and 2 out, 6 and 6, or 0 and 0 give 2 and 2.
    plug.instance()->chooseIOConfiguration(c.inputs, c.outputs);
    EXPECT_EQ(plug.instance()->hostInputs, c.inputs);
    EXPECT_EQ(plug.instance()->hostOutputs, c.outputs);
    EXPECT_EQ(plug.instance()->usedInputs, c.usedInputs);
    EXPECT_EQ(plug.instance()->usedOutputs, c.usedOutputs);
  }

  // Through the dispatcher: both arrangements needed, and a reset is queued.
  VstSpeakerArrangement in{0, 1};
  VstSpeakerArrangement out{0, 2};
  const size_t queued = plug.instance()->messages.size();
  EXPECT_EQ(plug.dispatch(effSetSpeakerArrangement, 0, 0, &out), 1);
  EXPECT_EQ(plug.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), nullptr), 1);
  EXPECT_EQ(plug.instance()->messages.size(), queued);
  EXPECT_EQ(plug.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out), 0);
  EXPECT_EQ(plug.instance()->messages.size(), queued + 1);
  EXPECT_EQ(plug.instance()->usedInputs, 1);
  EXPECT_EQ(plug.instance()->usedOutputs, 1);
}

TEST(VST2Dispatcher, SetUpChangesOnlyQueueResets) {
  Plug plug;
  zorbel::VST2Client* v = plug.instance();
  const size_t queued = v->messages.size();
  // A negative block size returns 1, leaves maxFrames at 128 and queues nothing. A valid size and
  // a new rate each queue one message and return 0.
  EXPECT_EQ(plug.dispatch(effSetBlockSize, 0, -1), 1);
  EXPECT_EQ(v->messages.size(), queued);
  EXPECT_EQ(v->maxFrames, 128);
  EXPECT_EQ(plug.dispatch(effSetBlockSize, 0, 256), 0);
  EXPECT_EQ(v->maxFrames, 256);
  EXPECT_EQ(plug.dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f), 0);
  EXPECT_EQ(v->sampleRate, 96000.0f);
  EXPECT_EQ(v->messages.size(), queued + 2);
  // Resume refreshes the latency for the rate now set and applies the queued set-up (no block
  // runs while suspended); suspend queues a reset.
  EXPECT_EQ(plug.dispatch(effMainsChanged, 0, 1), 0);
  // 2148 frames at 96000 Hz, compared with the 1074 the record showed at 44100 Hz.
  EXPECT_EQ(plug.effect->initialDelay, 2148);
  EXPECT_EQ(v->messages.size(), 0u);
  // Resuming applies the queued block size, so blocks are now cut to 256 frames.
  EXPECT_EQ(v->blocks.chunkLength(), 256);
  EXPECT_EQ(plug.dispatch(effMainsChanged, 0, 0), 0);
  EXPECT_EQ(v->messages.size(), 1u);
}

TEST(VST2Dispatcher, WithoutAnEditorNothingOpens) {
  // This build links no editor: the plug-in says it has one, but none can be made.
  Plug plug;
  // A recognisable pointer value that is never dereferenced here, so any write to `rect` shows.
  ERect* rect = reinterpret_cast<ERect*>(uintptr_t(0x1234));
  EXPECT_EQ(plug.dispatch(effEditGetRect, 0, 0, &rect), 0);
  EXPECT_EQ(rect, reinterpret_cast<ERect*>(uintptr_t(0x1234)));
  EXPECT_EQ(plug.dispatch(effEditGetRect, 0, 0, nullptr), 0);
  int parent = 0;
  EXPECT_EQ(plug.dispatch(effEditOpen, 0, 0, &parent), 0);
  // Close answers 1 even though nothing was opened. Open and idle answer 0, and no graphics object
  // is made.
  EXPECT_EQ(plug.dispatch(effEditClose), 1);
  EXPECT_EQ(plug.dispatch(effEditIdle), 0);
  EXPECT_EQ(plug.client()->graphics, nullptr);
}

}  // namespace
}  // namespace zbtest
