// The edit controller: the host's parameter list with its texts and conversions, units and
// program list, the host's identity, and the references VST3Client holds on host objects.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "formats/vst3/harness.h"
#include "support/fpstate.h"
#include "vokrin/engine/main.h"

namespace zbtest {
namespace {

std::string narrow(const TChar* text) {
  std::string s;
  for (size_t i = 0; i < 128 && text[i] != 0; ++i) s += char(text[i]);
  return s;
}

std::u16string wide(const char* text) {
  std::u16string s;
  for (; *text != 0; ++text) s += char16_t(uint8_t(*text));
  return s;
}

// The product's own client, as a host creates it.
struct VokrinInstance {
  FUnknown* unknown = zorbel::createVST3Client(nullptr);
  IEditController* controller = nullptr;
  zorbel::VST3Client* plug = nullptr;
  VokrinInstance() {
    void* face = nullptr;
    EXPECT_EQ(unknown->queryInterface(IEditController::iid, &face), kResultOk);
    controller = static_cast<IEditController*>(face);
    plug = static_cast<zorbel::VST3Client*>(controller);
    controller->initialize(nullptr);
  }
  ~VokrinInstance() {
    controller->terminate();
    controller->release();
    unknown->release();
  }
};

TEST(VST3Controller, ProductParameterListWithInfosAndTexts) {
  VokrinInstance v;
  const int numParams = vokrin::kNumParams;
  ASSERT_EQ(v.controller->getParameterCount(), 2147);
  ParameterInfo info{};
  EXPECT_EQ(v.controller->getParameterInfo(-1, info), kResultFalse);
  EXPECT_EQ(v.controller->getParameterInfo(2147, info), kResultFalse);

  ASSERT_EQ(v.controller->getParameterInfo(0, info), kResultOk);
  EXPECT_EQ(info.id, 998u);
  EXPECT_EQ(narrow(info.title), "Bypass");
  EXPECT_EQ(narrow(info.shortTitle), "Byp");
  EXPECT_EQ(info.stepCount, 1);
  EXPECT_EQ(info.flags, 0x10009);

  ASSERT_EQ(v.controller->getParameterInfo(1, info), kResultOk);
  EXPECT_EQ(info.id, 999u);
  EXPECT_EQ(narrow(info.title), "Preset");
  EXPECT_EQ(narrow(info.shortTitle), "Pre");
  EXPECT_EQ(info.stepCount, 11);  // 12 factory presets
  EXPECT_EQ(info.flags, 0x8000);

  zorbel::Client* client = v.plug->client.get();
  for (int index = 2; index < numParams + 2; ++index) {
    SCOPED_TRACE(index);
    zorbel::Parameter* p = client->parameter(index - 2);
    ASSERT_EQ(v.controller->getParameterInfo(index, info), kResultOk);
    EXPECT_EQ(info.id, ParamID(index - 2));
    EXPECT_EQ(narrow(info.title), std::string(p->name()));
    EXPECT_EQ(narrow(info.shortTitle), std::string(p->name()));
    EXPECT_EQ(narrow(info.units), std::string(p->label()));
    EXPECT_EQ(info.stepCount, 0);
    EXPECT_EQ(info.defaultNormalizedValue, p->getNormalizedDefault());
    EXPECT_EQ(info.flags, p->isAutomatable() ? 1 : 0);
    // The host's text is the parameter's own text for that value.
    String128 text = {};
    char own[128];
    p->stringFromNormalizedValue(0.37, own, sizeof(own));
    ASSERT_EQ(v.controller->getParamStringByValue(info.id, 0.37, text), kResultOk);
    EXPECT_EQ(narrow(text), std::string(own));
  }

  ASSERT_EQ(v.controller->getParameterInfo(numParams + 2, info), kResultOk);
  EXPECT_EQ(info.id, 0x6D636D00u);
  EXPECT_EQ(narrow(info.title), "MIDI CC 0|0");
  EXPECT_EQ(info.flags, 0);
  ASSERT_EQ(v.controller->getParameterInfo(2146, info), kResultOk);
  EXPECT_EQ(info.id, 0x6D636D00u + 2079u);
  EXPECT_EQ(narrow(info.title), "MIDI CC 15|129");
  EXPECT_EQ(narrow(info.shortTitle), "");

  String128 text = {};
  ASSERT_EQ(v.controller->getParamStringByValue(999, 1.0, text), kResultOk);
  EXPECT_EQ(narrow(text), std::string(client->presetBank->preset(11)->name()));
  ASSERT_EQ(v.controller->getParamStringByValue(999, 0.0, text), kResultOk);
  EXPECT_EQ(narrow(text), std::string(client->presetBank->preset(0)->name()));
}

TEST(VST3Controller, TextsAndConversionsByKindOfId) {
  Harness h;  // 2 parameters, 3 presets
  const ParamID midi = zorbel::kMidiCCParamBase + 5;
  struct TextCase {
    ParamID id;
    double value;
    tresult result;
    const char* text;
  } texts[] = {
      {midi, 0.25, kResultOk, "0.2500"},  {998, 0.49, kResultOk, "No"},
      {998, 0.5, kResultOk, "Yes"},       {999, 0.5, kResultOk, "Preset B"},
      {999, 1.0, kResultOk, "Preset C"},  {0, 0.25, kResultOk, "0.50"},
      {2, 0.0, kResultFalse, ""},         {0x6D636D00u + 2080u, 0.0, kResultFalse, ""},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.value);
    String128 out = {};
    EXPECT_EQ(h.plug->getParamStringByValue(c.id, c.value, out), c.result);
    if (c.result == kResultOk) {
      EXPECT_EQ(narrow(out), c.text);
    }
  }

  struct ParseCase {
    ParamID id;
    const char* text;
    tresult result;
    double value;
  } parses[] = {
      {midi, "0.25", kResultOk, 0.25}, {midi, " -1e-1", kResultOk, -0.1}, {midi, "abc", kResultFalse, 0},
      {midi, "", kResultFalse, 0},     {998, "1", kResultFalse, 0},        {999, "1", kResultFalse, 0},
      {0, "1.5", kResultOk, 0.75},     {7, "1", kResultFalse, 0},
  };
  for (const ParseCase& c : parses) {
    SCOPED_TRACE(testing::Message() << c.id << " '" << c.text << "'");
    std::u16string text = wide(c.text);
    ParamValue value = -7.0;
    EXPECT_EQ(h.plug->getParamValueByString(c.id, reinterpret_cast<TChar*>(text.data()), value), c.result);
    if (c.result == kResultOk) {
      EXPECT_NEAR(value, c.value, 1e-9);
    }
  }

  struct ConvertCase {
    ParamID id;
    double normalized, plain;
  } conversions[] = {{midi, 0.3, 0.3}, {998, 0.6, 1.0}, {998, 0.4, 0.0}, {999, 0.5, 1.0}, {999, 1.0, 2.0}, {1, 0.7, 0.7}};
  for (const ConvertCase& c : conversions) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.normalized);
    EXPECT_DOUBLE_EQ(h.plug->normalizedParamToPlain(c.id, c.normalized), c.plain);
  }
  EXPECT_DOUBLE_EQ(h.plug->plainParamToNormalized(999, 1.0), 0.5);
  EXPECT_DOUBLE_EQ(h.plug->plainParamToNormalized(998, 1.0), 1.0);
  EXPECT_EQ(h.plug->plainParamToNormalized(12345, 1.0), 0.0);
  EXPECT_EQ(h.plug->normalizedParamToPlain(12345, 1.0), 0.0);

  // Normalized values by kind of id.
  EXPECT_EQ(h.plug->setParamNormalized(midi, 0.6), kResultOk);
  EXPECT_EQ(h.plug->getParamNormalized(midi), 0.6);
  EXPECT_EQ(h.plug->setParamNormalized(999, 0.5), kResultOk);
  EXPECT_EQ(h.probe->presetBank->currentPreset, 1);
  EXPECT_EQ(h.plug->getParamNormalized(999), 0.5);
  EXPECT_FLOAT_EQ(float(h.plug->getParamNormalized(0)), 0.1f);  // preset B's Gain
  EXPECT_EQ(h.plug->setParamNormalized(12345, 0.5), kResultFalse);
  EXPECT_EQ(h.plug->getParamNormalized(12345), 0.0);
}

TEST(VST3Controller, ClientWithoutMidiOrPresets) {
  StandInOptions options = probeOptions();
  options.receivesMIDI = false;
  options.presets = 0;
  Harness h(options);
  EXPECT_EQ(h.plug->getParameterCount(), 4);
  EXPECT_EQ(h.plug->getBusCount(kEvent, kInput), 0);
  String128 out = {};
  EXPECT_EQ(h.plug->getParamStringByValue(999, 0.7, out), kResultOk);
  EXPECT_EQ(narrow(out), "None");
  EXPECT_EQ(h.plug->getParamNormalized(999), 0.0);
  EXPECT_EQ(h.plug->setParamNormalized(999, 1.0), kResultOk);  // no preset: nothing happens
  EXPECT_EQ(h.plug->getParamStringByValue(zorbel::kMidiCCParamBase, 0.5, out), kResultFalse);
  ParamChanges changes;
  changes.add(zorbel::kMidiCCParamBase + 3, {{0, 1.0}});
  h.runStereo(32, &changes);
  EXPECT_TRUE(h.probe->receivedMidi.empty());
}

TEST(VST3Controller, VSTHostNumbersParametersByIndex) {
  Harness h;
  h.host.name = u"VSTHost";
  h.plug->initialize(&h.host);
  EXPECT_EQ(h.plug->daw, zorbel::DAW::VSTHost);
  EXPECT_STREQ(h.plug->hostName, "vsthost");
  h.setup(48000, 512);
  ParamChanges changes;
  changes.add(0, {{0, 1.0}});  // bypass
  changes.add(1, {{0, 0.9}});  // preset C
  changes.add(3, {{0, 1.0}});  // client parameter 1
  h.runStereo(16, &changes);
  EXPECT_EQ(h.plug->bypassed.load(), 1);
  EXPECT_EQ(h.probe->presetBank->currentPreset, 2);
  EXPECT_EQ(h.probe->parameter(1)->getNormalized(), 1.0);
}

// VSTHost's automation starts from the current value of the parameter its index names, not of
// the client parameter that happens to carry the same number.
TEST(VST3Controller, VSTHostAutomationStartsFromTheIndexedParameter) {
  Harness h;
  h.host.name = u"VSTHost";
  h.plug->initialize(&h.host);
  h.setup(44100, 2048);
  h.plug->setParamNormalized(0, 1.0);  // Gain at its top
  ParamChanges changes;
  changes.add(2, {{600, 1.0}});  // index 2: client parameter 0, staying where it is
  h.runStereo(1200, &changes);
  ASSERT_EQ(h.probe->calls.size(), 3u);
  for (const StandInClient::Call& call : h.probe->calls) EXPECT_EQ(call.gain, 2.0);
}

TEST(VST3Controller, HostNameIsCleanedBeforeIdentification) {
  Harness h;
  h.host.name = u"REAPER\u00e9x";
  h.plug->initialize(&h.host);
  EXPECT_STREQ(h.plug->hostName, "reaper?x");
  EXPECT_EQ(h.plug->daw, zorbel::DAW::Reaper);
  EXPECT_EQ(h.plug->hostCommand->getDAW(), zorbel::DAW::Reaper);
  EXPECT_EQ(h.plug->hostCommand->getPluginFormat(), zorbel::PluginFormat::VST3);
}

TEST(VST3Controller, HostReferencesAreBalanced) {
  HostApplication host;
  ComponentHandler first, second;
  {
    auto* plug = zorbel::createObject<zorbel::VST3Client>(zorbel::createObject<StandInClient>(probeOptions()));
    plug->initialize(&host);
    EXPECT_EQ(host.refs, 2);
    plug->initialize(&host);  // a second initialize swaps the reference
    EXPECT_EQ(host.refs, 2);
    plug->terminate();
    plug->terminate();  // the second finds nothing to release
    EXPECT_EQ(host.refs, 1);

    plug->setComponentHandler(&first);
    plug->setComponentHandler(&first);
    EXPECT_EQ(first.refs, 2);
    plug->setComponentHandler(&second);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 2);
    plug->setComponentHandler(nullptr);
    EXPECT_EQ(second.refs, 1);

    // Whatever the host leaves behind goes with the instance.
    plug->initialize(&host);
    plug->setComponentHandler(&first);
    plug->release();
  }
  EXPECT_EQ(host.refs, 1);
  EXPECT_EQ(first.refs, 1);
}

TEST(VST3Controller, InterfacesOnOneObject) {
  VokrinInstance v;
  const FUID* ids[] = {&FUnknown::iid,        &IAudioProcessor::iid, &IComponent::iid, &IPluginBase::iid,
                       &IEditController::iid, &IEditController2::iid, &IUnitInfo::iid,  &IMidiMapping::iid};
  for (const FUID* id : ids) {
    void* face = nullptr;
    EXPECT_EQ(v.unknown->queryInterface(id->toTUID(), &face), kResultOk);
    ASSERT_NE(face, nullptr);
    // Every face leads back to the same object.
    void* again = nullptr;
    EXPECT_EQ(static_cast<FUnknown*>(face)->queryInterface(IEditController::iid, &again), kResultOk);
    EXPECT_EQ(again, static_cast<void*>(v.controller));
    static_cast<FUnknown*>(again)->release();
    static_cast<FUnknown*>(face)->release();
  }
  void* face = reinterpret_cast<void*>(1);
  EXPECT_EQ(v.unknown->queryInterface(IPlugView::iid, &face), kNoInterface);
  EXPECT_EQ(face, nullptr);
}

TEST(VST3Controller, BusesAndArrangements) {
  Harness h;
  BusInfo bus{};
  ASSERT_EQ(h.plug->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
  EXPECT_EQ(narrow(bus.name), "Audio Input");
  EXPECT_EQ(bus.channelCount, 2);
  EXPECT_EQ(bus.flags, BusInfo::kDefaultActive);
  ASSERT_EQ(h.plug->getBusInfo(kEvent, kInput, 0, bus), kResultOk);
  EXPECT_EQ(narrow(bus.name), "MIDI Input");
  EXPECT_EQ(bus.channelCount, 16);
  EXPECT_EQ(h.plug->getBusInfo(kAudio, kInput, 1, bus), kResultFalse);
  EXPECT_EQ(h.plug->getBusInfo(2, kInput, 0, bus), kInvalidArgument);
  EXPECT_EQ(h.plug->getBusCount(kEvent, kOutput), 0);
  EXPECT_EQ(h.plug->activateBus(kAudio, kOutput, 0, false), kResultOk);
  EXPECT_FALSE(h.plug->audioOutputBuses[0].active);

  SpeakerArrangement mono = 1, stereo = 3, surround = 0x3F;
  EXPECT_EQ(h.plug->setBusArrangements(&mono, 1, &mono, 1), kResultOk);
  SpeakerArrangement arr = 0;
  EXPECT_EQ(h.plug->getBusArrangement(kOutput, 0, arr), kResultOk);
  EXPECT_EQ(arr, 1u);
  EXPECT_EQ(h.plug->setBusArrangements(&mono, 1, &stereo, 1), kResultFalse);
  EXPECT_EQ(h.plug->setBusArrangements(&surround, 1, &surround, 1), kResultFalse);
  EXPECT_EQ(h.plug->setBusArrangements(&stereo, 2, &stereo, 1), kResultFalse);
  EXPECT_EQ(h.plug->setBusArrangements(&stereo, -1, &stereo, 1), kInvalidArgument);
  EXPECT_EQ(h.plug->setBusArrangements(&stereo, 1, &stereo, 1), kResultOk);
  EXPECT_EQ(h.plug->getBusArrangement(kInput, 0, arr), kResultOk);
  EXPECT_EQ(arr, 3u);
  EXPECT_EQ(h.plug->getBusArrangement(kInput, 1, arr), kInvalidArgument);
  EXPECT_EQ(h.plug->getBusArrangement(5, 0, arr), kInvalidArgument);
}

TEST(VST3Controller, UnitsProgramsTailAndSmallAnswers) {
  Harness h;
  UnitInfo unit{};
  ASSERT_EQ(h.plug->getUnitInfo(0, unit), kResultOk);
  EXPECT_EQ(unit.id, 0);
  EXPECT_EQ(unit.parentUnitId, -1);
  EXPECT_EQ(narrow(unit.name), "Root Unit");
  EXPECT_EQ(unit.programListId, 999);
  EXPECT_EQ(h.plug->getUnitInfo(1, unit), kResultFalse);
  ProgramListInfo list{};
  ASSERT_EQ(h.plug->getProgramListInfo(0, list), kResultOk);
  EXPECT_EQ(list.id, 999);
  EXPECT_EQ(narrow(list.name), "Factory Presets");
  EXPECT_EQ(list.programCount, 3);
  String128 name = {};
  ASSERT_EQ(h.plug->getProgramName(999, 2, name), kResultOk);
  EXPECT_EQ(narrow(name), "Preset C");
  EXPECT_EQ(h.plug->getProgramName(999, 3, name), kResultFalse);
  EXPECT_EQ(h.plug->getProgramName(998, 0, name), kResultFalse);
  EXPECT_EQ(h.plug->selectUnit(0), kResultOk);
  EXPECT_EQ(h.plug->selectUnit(1), kResultFalse);
  EXPECT_EQ(h.plug->setKnobMode(kLinearMode), kResultOk);
  EXPECT_EQ(h.plug->setKnobMode(kCircularMode), kResultFalse);

  h.probe->tail = 0.0f;
  EXPECT_EQ(h.plug->getTailSamples(), 2u);
  h.probe->tail = 1.0f;
  EXPECT_EQ(h.plug->getTailSamples(), 44100u);
  h.probe->tail = 1e9f;
  EXPECT_EQ(h.plug->getTailSamples(), kInfiniteTail);
}

TEST(VST3Controller, EditorGesturesReachTheComponentHandler) {
  StandInOptions o = probeOptions();
  o.hasGUI = true;
  Harness h(o);
  IPlugView* view = h.plug->createView("editor");
  RunLoopFrame frame;
  view->setFrame(&frame);
  ASSERT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kResultOk);
  zorbel::Parameter* p = h.probe->parameter(1);
  p->beginParamEdit();
  h.plug->setParamNormalized(1, 1.0);  // ignored while the editor edits it
  EXPECT_EQ(p->getNormalized(), 0.0);
  h.probe->hostCommand->paramAutomate(1, 0.5f);
  p->endParamEdit();
  frame.fire();  // the host's run loop hands them over
  EXPECT_EQ(h.handler.edits, (std::vector<std::string>{"b1", "p1=0.500000", "e1"}));
  h.plug->setComponentHandler(nullptr);
  h.probe->hostCommand->beginParamEdit(0);  // no handler: nothing happens
  frame.fire();
  EXPECT_EQ(h.handler.edits.size(), 3u);
  view->removed();
  view->release();
}

// A program change moves values the host did not set, so the host must read them all again
// (restartComponent with kParamValuesChanged), and hear it on its UI thread: at once when it chose
// the program through the controller; after a change inside process (made on an audio thread of
// the test's own), from the run loop of an open editor or at the host's next call into the
// controller, whichever comes first. Choosing the program that is current changes nothing.
TEST(VST3ControllerConcurrency, ProgramChangesTellTheHostOnItsThread) {
  enum class Way { Controller, ProcessThenControllerCall, ProcessThenRunLoop };
  struct Case {
    const char* what;
    Way way;
  } cases[] = {
      {"setParamNormalized", Way::Controller},
      {"process, then the host's next controller call", Way::ProcessThenControllerCall},
      {"process, then the run loop of the open editor", Way::ProcessThenRunLoop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInOptions options = probeOptions();
    options.hasGUI = c.way == Way::ProcessThenRunLoop;
    Harness h(options);
    h.setup(44100, 512);
    const std::thread::id ui = std::this_thread::get_id();
    RunLoopFrame frame;
    frame.takesEventHandlers = true;
    IPlugView* view = nullptr;
    if (options.hasGUI) {
      view = h.plug->createView("editor");
      view->setFrame(&frame);
      ASSERT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kResultOk);
    }
    h.handler.restarts.clear();  // the latency news of setupProcessing
    h.handler.restartThreads.clear();

    // Chooses a program as the case's host does, up to the point where the host must have heard.
    auto choose = [&](double program) {
      if (c.way == Way::Controller) {
        EXPECT_EQ(h.plug->setParamNormalized(999, program), kResultOk);
        return;
      }
      ParamChanges changes;
      changes.add(999, {{0, program}});
      std::thread audio([&] { h.runStereo(64, &changes); });
      audio.join();
      EXPECT_TRUE(h.handler.restarts.empty()) << "told from the audio thread";
      if (c.way == Way::ProcessThenRunLoop)
        frame.fire();
      else
        h.plug->getParameterCount();
    };

    choose(1.0);  // "Preset C": Gain 0.2
    EXPECT_EQ(h.handler.restarts, std::vector<int32>{kParamValuesChanged});
    EXPECT_EQ(h.handler.restartThreads, std::vector<std::thread::id>{ui});
    EXPECT_EQ(h.plug->getParamNormalized(999), 1.0);
    EXPECT_FLOAT_EQ(float(h.plug->getParamNormalized(0)), 0.2f);
    EXPECT_EQ(h.handler.restarts.size(), 1u) << "told twice";

    h.handler.restarts.clear();
    choose(0.9);  // "Preset C" again
    frame.fire();
    h.plug->getParamNormalized(0);
    EXPECT_TRUE(h.handler.restarts.empty());

    if (view != nullptr) {
      view->removed();
      view->release();
    }
  }
}

// Every parameter of the product, through the host's text calls: for a few values each, the text
// shown for it, typed back (with its unit or without), gives a value whose text is the same;
// no text is a negative zero, nor the value the editor shows once the host has set it; a text
// without a number is refused.
TEST(VST3Controller, ProductTextsReadBackToTheValuesTheyShow) {
  VokrinInstance v;
  auto isMinusZero = [](const std::string& text) {
    return text.size() > 1 && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos;
  };
  auto typed = [&v](ParamID id, const std::string& text, ParamValue* value) {
    std::u16string wideText = wide(text.c_str());
    return v.controller->getParamValueByString(id, reinterpret_cast<TChar*>(wideText.data()), *value);
  };
  zorbel::Client* client = v.plug->client.get();
  for (ParamID id = 0; id < ParamID(vokrin::kNumParams); ++id) {
    zorbel::Parameter* p = client->parameter(int(id));
    SCOPED_TRACE(testing::Message() << id << " " << p->name());
    const std::string unit(p->label());
    // The default also as the factory programs hold it, in 32 bits: Output Gain's lies a hair
    // below 0 dB.
    const double defaultValue = p->getNormalizedDefault();
    for (double shown : {0.0, 0.1, 0.37, 0.5, 0.75, 1.0, defaultValue, double(float(defaultValue))}) {
      SCOPED_TRACE(shown);
      String128 out = {};
      ASSERT_EQ(v.controller->getParamStringByValue(id, shown, out), kResultOk);
      const std::string text = narrow(out);
      EXPECT_FALSE(isMinusZero(text)) << text;
      for (const std::string& entry : {text, unit.empty() ? text : text + " " + unit}) {
        SCOPED_TRACE(entry);
        ParamValue value = -1.0;
        ASSERT_EQ(typed(id, entry, &value), kResultOk);
        ASSERT_EQ(v.controller->getParamStringByValue(id, value, out), kResultOk);
        EXPECT_EQ(narrow(out), text);
      }
      // What the editor's readouts show once the host has set the value.
      v.controller->setParamNormalized(id, shown);
      char display[64];
      p->toDisplayN(display, sizeof display);
      EXPECT_FALSE(isMinusZero(display)) << display;
    }
    for (const char* refused : {"loud", "", "dB", "-"}) {
      SCOPED_TRACE(refused);
      ParamValue value = -1.0;
      EXPECT_EQ(typed(id, refused, &value), kResultFalse);
    }
  }
  // Silence, as the gains show it, typed back: no level at all.
  for (const char* silence : {"-inf", "-inf dB"}) {
    SCOPED_TRACE(silence);
    ParamValue value = -1.0;
    ASSERT_EQ(typed(vokrin::kOutputGain, silence, &value), kResultOk);
    EXPECT_EQ(value, 0.0);
    ASSERT_EQ(typed(vokrin::kSub1OctMix, silence, &value), kResultOk);
    EXPECT_EQ(value, 0.0);
  }
}

TEST(VST3Controller, ParameterCallsRestoreTheCallersFloatingPointState) {
  Harness h;
  OddCallerFPState caller;
  h.plug->setParamNormalized(999, 1.0);
  String128 out = {};
  h.plug->getParamStringByValue(0, 0.3, out);
  caller.expectRestored();
}

}  // namespace
}  // namespace zbtest
