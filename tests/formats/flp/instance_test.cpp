// The FL Studio instance as the host meets it: creation and the information record, the
// dispatcher, the editor, names, the state stream and the host command.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/flp/harness.h"
#include "support/allocprobe.h"

namespace zbtest {
namespace {

using namespace zorbel::flp;

// Copies sizeof(T) bytes from the offset with memcpy, so fields at any offset, aligned or not, can
// be read as raw bytes the way the host reads them.
template <class T>
T readAt(const void* object, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(object) + offset, sizeof(T));
  return value;
}

TEST(FLEntry, NullHostGivesNullAndCreatesNothing) {
  // The probe counts heap allocations made while it lives, so a null host must be refused before
  // anything is allocated.
  AllocationProbe probe;
  EXPECT_EQ(CreatePlugInstance(nullptr, kFLTag), nullptr);
  EXPECT_EQ(probe.allocations(), 0u);
}

TEST(FLEntry, TheObjectAndItsInformationRecordAsTheHostReadsThem) {
  FLPlug plug;
  ASSERT_NE(plug.plug, nullptr);
  // Offset 8 holds the tag given at creation, 16 the information record, 24 the editor handle (0
  // while no editor is shown), and the 32-bit field at 32 starts at zero.
  EXPECT_EQ(readAt<intptr_t>(plug.plug, 8), kFLTag);
  const uint8_t* info = readAt<const uint8_t*>(plug.plug, 16);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(readAt<intptr_t>(plug.plug, 24), 0);
  EXPECT_EQ(readAt<int32_t>(plug.plug, 32), 0);
  // The record is read at packed offsets: an int at 0, name pointers at 4 and 12, ints at 20 and
  // 24.
  EXPECT_EQ(readAt<int32_t>(info, 0), 1);
  EXPECT_STREQ(readAt<const char*>(info, 4), "Vokrin 3");
  EXPECT_STREQ(readAt<const char*>(info, 12), "Vokrin 3");
  EXPECT_EQ(readAt<int32_t>(info, 20), 0x200010);
  EXPECT_EQ(readAt<int32_t>(info, 24), 65);
  // Every 32-bit word from 28 up to 156 must be zero.
  for (size_t offset = 28; offset < 160; offset += 4) EXPECT_EQ(readAt<int32_t>(info, offset), 0) << offset;
  // Creation asked for MIDI input, then turned idle calls off; nothing else.
  std::vector<FLHostCall> calls = plug.host.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The sender in each line is the tag in hex, 12345678 being kFLTag.
  EXPECT_EQ(calls[0].describe(), "12345678 dispatcher 5 0 1");
  EXPECT_EQ(calls[1].describe(), "12345678 dispatcher 13 0 0");
}

TEST(FLEntry, FlagsAndNamesFollowTheClient) {
  auto* client = zorbel::createObject<StandInClient>(synthOptions());
  // An infinite tail is what the endless-tail flag below is expected to follow.
  client->tail = INFINITY;
  FLPlug plug(client);
  ASSERT_NE(plug.plug, nullptr);
  const TFruityPlugInfo& info = *plug.instance()->Info;
  // New voice parameters, generator, no window, note input, endless tail.
  EXPECT_EQ(info.Flags, 0x200000 | 0x1 | 0x400 | 0x10 | 0x800000);
  EXPECT_EQ(info.NumParams, 1);
  const std::string name(client->pluginInfo.pluginName);
  // The name must be longer than 127 characters, so that both fields are cut.
  ASSERT_GT(name.size(), 127u);
  EXPECT_EQ(std::string(info.LongName), name.substr(0, 127));
  EXPECT_EQ(std::string(info.ShortName), name.substr(0, 31));
  EXPECT_EQ(plug.instance()->freeVoiceCount, 100);

  // A client without MIDI or editor and with a finite tail; idle calls go off all the same.
  StandInOptions sends;
  sends.sendsMIDI = true;
  sends.hasGUI = true;
  StandInFLPlug effect(sends);
  EXPECT_EQ(effect.instance()->Info->Flags, 0x200000 | 0x4000);
  EXPECT_EQ(effect.instance()->freeVoiceCount, 0);
  // Only the idle call: this client receives no MIDI, so the dispatcher 5 call seen when the
  // default client is created is absent.
  ASSERT_EQ(effect.host.calls().size(), 1u);
  EXPECT_EQ(effect.host.calls()[0].describe(), "12345678 dispatcher 13 0 0");
}

TEST(FLEntry, AClientWithoutTheStereoLayoutOfItsKindIsRefused) {
  struct Case {
    const char* what;
    bool synth;
    std::vector<zorbel::LegalIO> ios;
  } cases[] = {
      {"effect, mono only", false, {{1, 1}}},
      {"effect, synth layout", false, {{0, 2}}},
      {"synth, effect layout", true, {{2, 2}}},
      {"no layout at all", false, {}},
  };
  // Each case lacks the stereo layout its kind needs, (2, 2) for an effect and (0, 2) for a synth,
  // so creation must give null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInOptions o;
    o.isSynth = c.synth;
    o.ios = c.ios;
    FakeFLHost host;
    EXPECT_EQ(zorbel::createFLPInstance(zorbel::createObject<StandInClient>(o), host.as<TFruityPlugHost>(), kFLTag),
              nullptr);
  }
}

TEST(FLDispatcher, StoresWhatTheHostAnnounces) {
  FLPlug plug;
  zorbel::FLPCLient& fl = *plug.instance();
  struct BlockSize {
    intptr_t value;
    int64_t stored;
  } sizes[] = {{256, 256}, {0, 0}, {-5, 0}, {65536, 65536}, {1 << 20, 65536}, {intptr_t(0x100000200), 512}};
  for (const BlockSize& s : sizes) {
    SCOPED_TRACE(s.value);
    EXPECT_EQ(plug.dispatch(PlugDispatch::SetBlockSize, 0, s.value), 0);
    // Each case overwrites the size stored by the one before it.
    EXPECT_EQ(fl.hostMaxFrames.load(), s.stored);
  }
  EXPECT_EQ(plug.dispatch(PlugDispatch::SetSampleRate, 0, 96000), 0);
  EXPECT_EQ(fl.hostSampleRate.load(), 96000);
  // SetEnabled 0 marks the instance bypassed and 1 clears it.
  plug.dispatch(PlugDispatch::SetEnabled, 0, 0);
  EXPECT_TRUE(fl.bypassed.load());
  plug.dispatch(PlugDispatch::SetEnabled, 0, 1);
  EXPECT_FALSE(fl.bypassed.load());
  // Any nonzero SetPlaying value counts as playing, 5 here.
  plug.dispatch(PlugDispatch::SetPlaying, 0, 5);
  EXPECT_TRUE(fl.hostIsPlaying.load());
  plug.dispatch(PlugDispatch::SetPlaying, 0, 0);
  EXPECT_FALSE(fl.hostIsPlaying.load());
  // Only the low 32 bits carry the float.
  plug.dispatch(PlugDispatch::SetSamplesPerTick, 0, intptr_t(0x7700000000ll) | std::bit_cast<uint32_t>(441.5f));
  EXPECT_EQ(fl.samplesPerTick.load(), 441.5f);
}

TEST(FLDispatcher, SongPositionFetchesTheMixingTimeInTicks) {
  FLPlug plug;
  plug.host.mixingTime[0] = 96.0;
  plug.host.mixingTime[1] = 7.0;
  EXPECT_EQ(plug.dispatch(PlugDispatch::SongPosChanged), 0);
  // 36 is FakeFLHost::kGetMixingTime; the fake records value 1 when an address was passed.
  std::vector<FLHostCall> asked = plug.host.dispatched(36);
  ASSERT_EQ(asked.size(), 1u);
  // Ticks from the song start: 4 | 1 << 31 as a 32-bit number, widened with its sign.
  EXPECT_EQ(asked[0].index, intptr_t(-2147483644));
  EXPECT_EQ(asked[0].value, 1);
  // The first of the two doubles the host wrote becomes the stored tick position.
  EXPECT_EQ(plug.instance()->mixingTimeInTicks.load(), 96.0);
  EXPECT_TRUE(plug.instance()->positionChanged.load());
}

TEST(FLDispatcher, AnswersQuestionsAboutParametersAndItself) {
  FLPlug plug;
  struct Case {
    intptr_t id;
    intptr_t index;
    intptr_t answer;
  } cases[] = {
      {PlugDispatch::GetParamInfo, 0, 0},   // "Wet Mix", a float
      {PlugDispatch::GetParamInfo, 20, 0},  // "Reference", a float
      {PlugDispatch::GetParamInfo, 9, 1},   // "Placebo", a bool
      {PlugDispatch::GetParamInfo, 12, 1},  // "PTM", enumerated
      {PlugDispatch::GetParamInfo, 13, 1},  // "Mod Octave", an integer
      {PlugDispatch::GetParamInfo, -1, 0},
      {PlugDispatch::GetParamInfo, 65, 0},
      {PlugDispatch::GetParamInfo, (intptr_t(1) << 32) | 9, 1},  // read as the 32-bit index 9
      {PlugDispatch::GetStateSizeEstimate, 0, 520},
      {PlugDispatch::UseIncreasedMIDIResolution, 0, 1},
      {PlugDispatch::Flush, 0, 0},
      {6, 0, 0},
      {51, 0, 0},
      {52, 0, 0},
      {1000, 0, 0},
      {-1, 0, 0},
  };
  // GetParamInfo answers 1 for bool, enumerated and integer parameters and 0 for floats and for
  // out-of-range indices; unknown IDs answer 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ID " << c.id << " index " << c.index);
    EXPECT_EQ(plug.dispatch(c.id, c.index), c.answer);
  }
}

TEST(FLDispatcher, ProcessModeAnnouncesThePresetsAndMidiOut) {
  FLPlug plug;
  // Clearing drops the calls made at creation, so only the ones from ProcessMode are counted.
  plug.host.clear();
  plug.dispatch(PlugDispatch::ProcessMode);
  std::vector<FLHostCall> calls = plug.host.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].describe(), "12345678 dispatcher 9 0 12");

  StandInOptions o;
  o.sendsMIDI = true;
  StandInFLPlug sender(o);
  sender.host.clear();
  sender.dispatch(PlugDispatch::ProcessMode);
  calls = sender.host.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].describe(), "12345678 dispatcher 9 0 3");
  // Only a client that sends MIDI also gets dispatcher 4, the call enableMIDIOut makes.
  EXPECT_EQ(calls[1].describe(), "12345678 dispatcher 4 0 0");
}

TEST(FLDispatcher, SetPresetAppliesItWithoutChangingTheBanksIndex) {
  StandInFLPlug plug;
  zorbel::Client& client = *plug.client();
  // Parameter 1 is set away from its preset value, so the test sees SetPreset overwrite it.
  client.parameter(1)->setFromHost(1.0);
  EXPECT_EQ(plug.dispatch(PlugDispatch::SetPreset, 2), 0);
  EXPECT_NEAR(client.parameter(0)->getNormalized(), 0.2, 1e-7);
  EXPECT_EQ(client.parameter(1)->getNormalized(), 0.0);
  // Applying a preset leaves the bank's current index at 0.
  EXPECT_EQ(client.presetBank->currentPreset.load(), 0);

  // A preset holding fewer values than there are parameters: the rest take their defaults.
  client.presetBank->preset(1)->normalizedValues.length = 1;
  // With the preset's value list cut to one entry, parameter 1 must fall back to its default of 0.
  client.parameter(1)->setFromHost(1.0);
  plug.dispatch(PlugDispatch::SetPreset, 1);
  EXPECT_NEAR(client.parameter(0)->getNormalized(), 0.1, 1e-7);
  EXPECT_EQ(client.parameter(1)->getNormalized(), 0.0);

  // Indices outside the bank change nothing.
  client.parameter(1)->setFromHost(1.0);
  for (intptr_t index : {3, -1, 1000}) {
    SCOPED_TRACE(index);
    plug.dispatch(PlugDispatch::SetPreset, index);
    EXPECT_NEAR(client.parameter(0)->getNormalized(), 0.1, 1e-7);
    EXPECT_EQ(client.parameter(1)->getNormalized(), 1.0);
  }

  StandInOptions none;
  none.parameters = {};
  none.gainParameter = -1;
  StandInFLPlug empty(none);
  // With no parameters at all, SetPreset still answers 0.
  EXPECT_EQ(empty.dispatch(PlugDispatch::SetPreset, 0), 0);
}

StandInOptions withEditor() {
  StandInOptions o;
  o.hasGUI = true;
  return o;
}

TEST(FLEditor, ShowAndHideKeepTheHandleAtOffset24) {
  StandInFLPlug plug(withEditor());
  // Hiding before any show calls no editor, and there is none yet.
  EXPECT_EQ(plug.dispatch(PlugDispatch::ShowEditor, 0, 0), 0);
  EXPECT_EQ(readAt<intptr_t>(plug.plug, 24), 0);
  EXPECT_EQ(plug.standIn()->editorsCreated, 0);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(plug.dispatch(PlugDispatch::ShowEditor, 0, 0x4321), 0);
    StandInEditor* editor = plug.standIn()->editor;
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(readAt<intptr_t>(plug.plug, 24), 0x5000 + round);
    EXPECT_EQ(editor->lastParent, reinterpret_cast<void*>(0x4321));
    EXPECT_EQ(editor->lastClient, plug.client());
    EXPECT_EQ(editor->backend, zorbel::GraphicsBackend::Automatic);
    EXPECT_EQ(plug.dispatch(PlugDispatch::ShowEditor, 0, 0), 0);
    EXPECT_EQ(readAt<intptr_t>(plug.plug, 24), 0);
    EXPECT_EQ(editor->closed, round);
  }
  // One editor object is made and reused across all three rounds.
  EXPECT_EQ(plug.standIn()->editorsCreated, 1);
}

TEST(FLEditor, WindowMinMaxGivesTheEditorsSmallestAndLargestSizes) {
  StandInFLPlug plug(withEditor());
  // The -9 sentinels show which slots were written.
  int32_t rect[6] = {-9, -9, -9, -9, -9, -9};
  int32_t snap[4] = {-9, -9, -9, -9};
  // The index carries the size record's address and the value carries the snap record's.
  EXPECT_EQ(
      plug.dispatch(PlugDispatch::WindowMinMax, reinterpret_cast<intptr_t>(rect), reinterpret_cast<intptr_t>(snap)), 0);
  // The stand-in snaps to multiples of 100 x 50.
  EXPECT_EQ(std::vector<int32_t>(rect, rect + 6), (std::vector<int32_t>{100, 50, 32800, 32750, -9, -9}));
  // Only the first four slots of the size record and the first two of the snap record are written.
  EXPECT_EQ(std::vector<int32_t>(snap, snap + 4), (std::vector<int32_t>{1, 1, -9, -9}));
  // Asking for sizes made the editor once, without any show.
  EXPECT_EQ(plug.standIn()->editorsCreated, 1);

  // A missing record: nothing is written at all.
  int32_t other[4] = {-9, -9, -9, -9};
  // A null pointer for either record writes nothing into the other.
  EXPECT_EQ(plug.dispatch(PlugDispatch::WindowMinMax, 0, reinterpret_cast<intptr_t>(other)), 0);
  EXPECT_EQ(plug.dispatch(PlugDispatch::WindowMinMax, reinterpret_cast<intptr_t>(other), 0), 0);
  EXPECT_EQ(std::vector<int32_t>(other, other + 4), (std::vector<int32_t>{-9, -9, -9, -9}));
}

TEST(FLEditor, WithoutAnEditorNothingOpensAndNothingIsSized) {
  StandInOptions missing = withEditor();
  missing.editorExists = false;
  StandInFLPlug noEditor(missing);
  FLPlug vokrin;  // built without its editor
  StandInFLPlug noGUI;
  for (FLPlug* plug : {static_cast<FLPlug*>(&noEditor), &vokrin, static_cast<FLPlug*>(&noGUI)}) {
    int32_t rect[4] = {-9, -9, -9, -9};
    int32_t snap[2] = {-9, -9};
    EXPECT_EQ(plug->dispatch(PlugDispatch::ShowEditor, 0, 0x4321), 0);
    EXPECT_EQ(readAt<intptr_t>(plug->plug, 24), 0);
    EXPECT_EQ(
        plug->dispatch(PlugDispatch::WindowMinMax, reinterpret_cast<intptr_t>(rect), reinterpret_cast<intptr_t>(snap)),
        0);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{-9, -9, -9, -9}));
    EXPECT_EQ(std::vector<int32_t>(snap, snap + 2), (std::vector<int32_t>{-9, -9}));
    EXPECT_EQ(plug->dispatch(PlugDispatch::ShowEditor, 0, 0), 0);
  }
  EXPECT_EQ(noGUI.standIn()->editorsCreated, 0);
}

// GetName into a 256-byte field followed by guard bytes.
struct NameField {
  // The 64 bytes past the 256-byte field catch any write that runs over.
  static constexpr size_t kGuard = 64;
  char bytes[256 + kGuard];
  // Every byte starts as 0x5A, so any write shows.
  NameField() { std::memset(bytes, 0x5A, sizeof(bytes)); }
  // True when nothing at all was written.
  bool untouched() const {
    for (char c : bytes)
      if (c != 0x5A) return false;
    return true;
  }
  // True when nothing was written past the 256-byte field.
  bool guardIntact() const {
    for (size_t i = 256; i < sizeof(bytes); ++i)
      if (bytes[i] != 0x5A) return false;
    return true;
  }
  // Text up to the first NUL within 256 bytes; an unterminated field gives all 256.
  std::string text() const { return std::string(bytes, strnlen(bytes, 256)); }
};

TEST(FLGetName, ParameterNamesValuesAndPresetNames) {
  FLPlug plug;
  struct Case {
    int32_t section;
    int32_t index;
    const char* text;  // null: the field stays untouched
  } cases[] = {
      {0, 0, "Wet Mix"}, {0, 64, "Tune Keyboard"}, {1, 20, "440Hz"}, {1, 9, "no"},     {1, 12, "Freq-shift"},
      {6, 0, nullptr},   {0, -1, nullptr},         {0, 65, nullptr}, {1, 65, nullptr}, {6, 12, nullptr},
      {6, -1, nullptr},  {2, 60, nullptr},         {3, 0, nullptr},  {99, 0, nullptr}, {-1, 0, nullptr},
  };
  // Section 0 gives parameter names, 1 value texts and 6 preset names; out-of-range indices and
  // other sections must leave the field untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "section " << c.section << " index " << c.index);
    NameField field;
    plug.plug->GetName(c.section, c.index, 0, field.bytes);
    // Preset 0's name comes from the bank, so it is compared with the bank's own name and must not
    // be empty.
    if (c.section == 6 && c.index == 0) {
      EXPECT_EQ(field.text(), std::string(plug.client()->presetBank->preset(0)->name()));
      EXPECT_FALSE(field.text().empty());
    } else if (c.text != nullptr) {
      EXPECT_EQ(field.text(), c.text);
    } else {
      EXPECT_TRUE(field.untouched());
    }
    // The guard must hold in every case, written or not.
    EXPECT_TRUE(field.guardIntact());
  }
  // A null buffer must be ignored.
  plug.plug->GetName(0, 0, 0, nullptr);
}

TEST(FLGetName, TextsAreCutToTheFieldAndTheLabelOnlyFitsWhole) {
  // A float shown with two decimals: 10^246 takes 247 digits, so 250 characters; 10^245, 249.
  StandInOptions o;
  o.parameters = {
      {StandInParameter::Linear, "Huge", "abcd", 0.0, 1e247, 1e246},
      {StandInParameter::Linear, "Large", "abcd", 0.0, 1e247, 1e245},
      {StandInParameter::Linear, std::string_view(), "abcd", 0.0, 1.0, 0.5},
  };
  const std::string longName(300, 'n');
  // The third parameter's name, 300 characters, is set after the list is built.
  o.parameters[2].name = longName;
  o.gainParameter = -1;
  StandInFLPlug plug(o);

  NameField huge;
  plug.plug->GetName(1, 0, 0, huge.bytes);
  EXPECT_EQ(huge.text().size(), 250u);
  // The label is left out whole rather than cut: 250 + 4 would pass 253.
  EXPECT_EQ(huge.text().substr(247), ".00");  // no label: 250 + 4 would pass 253

  NameField large;
  plug.plug->GetName(1, 1, 0, large.bytes);
  // 249 digits and point plus the 4-character label is 253, which still fits.
  EXPECT_EQ(large.text().size(), 253u);
  EXPECT_EQ(large.text().substr(246), ".00abcd");

  NameField name;
  plug.plug->GetName(0, 2, 0, name.bytes);
  // A name is cut to 255 characters.
  EXPECT_EQ(name.text(), std::string(255, 'n'));
  EXPECT_TRUE(huge.guardIntact() && large.guardIntact() && name.guardIntact());
}

// The instance's state as FL Studio would store it.
std::vector<uint8_t> savedState(FLPlug& plug) {
  MemoryStream stream;
  // Flag 1 saves and 0 restores; a save must be exactly one Write.
  plug.plug->SaveRestoreState(stream.as<IStream>(), 1);
  EXPECT_EQ(stream.writes, 1);
  return stream.bytes;
}

TEST(FLState, SavedStreamIsTheMagicTheLengthAndTheChunk) {
  FLPlug plug;
  plug.floatParam(20, 446.0f, ParamFlag::UpdateValue);
  std::vector<uint8_t> saved = savedState(plug);
  // 292 bytes: 4 of magic, 4 of length and the 284-byte chunk.
  ASSERT_EQ(saved.size(), 292u);
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "ZFL0");
  // The length is read as a native uint32 and must equal the chunk's size.
  EXPECT_EQ(readAt<uint32_t>(saved.data(), 4), 284u);
  zorbel::Vec<uint8_t> chunk;
  plug.client()->presetBank->writeStateChunk(chunk);
  ASSERT_EQ(chunk.length, 284u);
  EXPECT_EQ(std::memcmp(saved.data() + 8, chunk.data, 284), 0);

  // Into a second instance and out again: the same bytes.
  FLPlug other;
  MemoryStream stream(saved);
  other.plug->SaveRestoreState(stream.as<IStream>(), 0);
  // GetValue returns the float's bits, so the restored 446 shows as its bit pattern.
  EXPECT_EQ(other.param(20, 0, ParamFlag::GetValue), std::bit_cast<int32_t>(446.0f));
  EXPECT_EQ(savedState(other), saved);
  // Saving twice reuses the buffer and gives the same stream.
  EXPECT_EQ(savedState(other), saved);
  // The restore used only the stream's working slots.
  EXPECT_TRUE(stream.badSlots.empty());
  // A null stream must be ignored whether saving or restoring.
  other.plug->SaveRestoreState(nullptr, 1);
  other.plug->SaveRestoreState(nullptr, 0);
}

TEST(FLState, ARefusedStreamChangesNothing) {
  FLPlug source;
  source.floatParam(20, 446.0f, ParamFlag::UpdateValue);
  source.dispatch(PlugDispatch::ProcessMode);
  const std::vector<uint8_t> good = savedState(source);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool failReads;
    bool shortReads;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> badMagic = good;
  // The fourth byte of the magic is changed.
  badMagic[3] = '1';
  cases.push_back({"bad magic", badMagic, false, false});
  // The stream is one byte shorter than its length field claims.
  cases.push_back({"short stream", std::vector<uint8_t>(good.begin(), good.end() - 1), false, false});
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8), false, false});
  cases.push_back({"seven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 7), false, false});
  cases.push_back({"failing read", good, true, false});
  cases.push_back({"short reads", good, false, true});
  std::vector<uint8_t> huge = good;
  // Bytes 4 to 7 hold the length, with the high byte last.
  huge[4] = 0, huge[5] = 0, huge[6] = 0, huge[7] = 0x80;  // 2^31
  cases.push_back({"length 2^31", huge, false, false});
  std::vector<uint8_t> allOnes = good;
  allOnes[4] = allOnes[5] = allOnes[6] = allOnes[7] = 0xFF;
  cases.push_back({"length 2^32 - 1", allOnes, false, false});
  std::vector<uint8_t> empty(good.begin(), good.begin() + 8);
  // A header whose length is 0: a chunk with no bytes.
  empty[4] = empty[5] = empty[6] = empty[7] = 0;
  cases.push_back({"empty chunk", empty, false, false});
  std::vector<uint8_t> invalid = good;
  invalid[8] ^= 0xFF;  // the chunk's own magic
  cases.push_back({"invalid chunk", invalid, false, false});

  FLPlug target;
  // The target's own state is the baseline that every refused restore must leave byte for byte.
  const std::vector<uint8_t> before = savedState(target);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStream stream(c.bytes);
    stream.failReads = c.failReads;
    stream.shortReads = c.shortReads;
    AllocationProbe probe;
    target.plug->SaveRestoreState(stream.as<IStream>(), 0);
    // A corrupt length is refused before anything is allocated for it.
    if (std::string(c.what).rfind("length", 0) == 0) {
      EXPECT_EQ(probe.allocations(), 0u);
    }
    EXPECT_EQ(savedState(target), before);
  }
}

TEST(FLHostCommand, TalksToTheHostsSlotsWithTheInstancesTag) {
  FLPlug plug;
  // The client holds the same host command the instance made.
  zorbel::FLHostCommand& command = *plug.instance()->hostCommand;
  EXPECT_EQ(plug.client()->hostCommand, &command);
  plug.host.clear();
  command.beginParamEdit(3);
  command.paramAutomate(3, 0.25f);
  command.endParamEdit(3);
  // A resize request is refused while the resize notice is accepted.
  EXPECT_FALSE(command.requestResize(400, 300));
  EXPECT_TRUE(command.notifyResized());
  EXPECT_EQ(command.getDAW(), zorbel::DAW::FLStudio);
  // The command also answers with fixed enumerants for the host and the format: 7 and 5 as ints.
  EXPECT_EQ(int(command.getDAW()), 7);
  EXPECT_EQ(int(command.getPluginFormat()), 5);
  command.setNumPresets(4);
  command.wantsMIDIInput();
  command.reportLatency(1074);
  command.disableIdleNotifications();
  command.enableMIDIOut();
  command.sendMIDIMessage(0x80407F90u);  // zero-extended, however high the top byte
  std::vector<std::string> lines;
  for (const FLHostCall& c : plug.host.calls()) lines.push_back(c.describe());
  // Each command maps to at most one host call in order: begin and end edit send nothing,
  // paramAutomate sends the parameter slot with 0.25f's bits, and only one dispatcher call (ID 2)
  // comes from the two resize calls.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "12345678 parameter 3 3e800000",
                       "12345678 dispatcher 2 0 0",
                       "12345678 dispatcher 9 0 4",
                       "12345678 dispatcher 5 0 1",
                       "12345678 dispatcher 30 0 1074",
                       "12345678 dispatcher 13 0 0",
                       "12345678 dispatcher 4 0 0",
                       "12345678 midi 80407f90",
                   }));

  // Both start at 1.0, so a written zero shows.
  double first = 1.0, second = 1.0;
  plug.host.mixingTime[0] = 1.5;
  plug.host.mixingTime[1] = 2.5;
  command.getMixingTimeInTicks(&first, &second);
  EXPECT_EQ(first, 1.5);
  EXPECT_EQ(second, 2.5);
  // A host that writes nothing leaves the zeroed pair.
  plug.host.answerMixingTime = false;
  // The pair is zeroed before the host is asked, so an unanswered call leaves zeros.
  command.getMixingTimeInTicks(&first, &second);
  EXPECT_EQ(first, 0.0);
  EXPECT_EQ(second, 0.0);
}

TEST(FLEntry, DestroyObjectEndsTheEditorWithTheClient) {
  int destroyed = 0;
  auto* client = zorbel::createObject<StandInClient>(withEditor());
  client->editorsDestroyed = &destroyed;
  FLPlug plug(client);
  plug.dispatch(PlugDispatch::ShowEditor, 0, 0x4321);
  plug.dispatch(PlugDispatch::ShowEditor, 0, 0);
  plug.destroy();
  // After a show, a hide and DestroyObject, exactly one editor has been destroyed.
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace zbtest
