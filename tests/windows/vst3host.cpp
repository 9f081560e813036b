// vst3host: a minimal VST3 host of our own that loads a built VST3 module the way a host does
// (LoadLibrary on Windows, dlopen on Linux) and drives it only through its exports and the VST3
// interfaces. The same source builds for both systems, so the Windows module can be compared with
// the Linux one call for call.
//
//   vst3host check MODULE
//       Loads the module and checks its exports, factory and class (name, category, class ID in
//       the platform's byte order), creates an instance, sets it up for stereo at 48 kHz,
//       processes the built-in test signal (output finite and not silent), saves its state,
//       restores it into a second instance and reads it back; then chooses programs through
//       setParamNormalized and inside process (on an audio thread of its own): each must reach
//       the host as restartComponent(kParamValuesChanged) on this thread, the one inside process
//       at the host's next call, and getParamNormalized must then give the program's values.
//       Every entry that creates, describes or runs the plug-in is called with an odd caller
//       floating-point state that must come back bit for bit. Exit 0 when all holds.
//   vst3host signal IN.f32
//       Writes the built-in stereo test signal (interleaved 32-bit floats, 48 kHz).
//   vst3host process MODULE IN.f32 OUT.f32
//       The checks of `check`, processing IN.f32 instead; writes the output.
//   vst3host compare A.f32 B.f32 TOLERANCE
//       Exit 0 when both files hold the same number of samples and no two differ by more than
//       TOLERANCE; prints the largest and the RMS difference.
//   vst3host editor MODULE SHOT.png KNOB_X KNOB_Y
//       Windows only, under Wine with an X server: the editor in the windows a host gives it
//       (editorhost.h). GetPluginFactory twice while the first factory is held; the view of
//       "editor" with "HWND" supported, attached to the child window at the size getSize gives;
//       a screenshot of the editor alone, with the pointer away, kept as SHOT.png; a drag with
//       xdotool on the knob at editor point (KNOB_X, KNOB_Y), which must reach the component
//       handler as beginEdit, performEdit and endEdit of one parameter (printed by its title);
//       removed, then a new view attached and removed three times; in the end no window of the
//       editor's class prefix "zorbel_" is left.
//   vst3host view MODULE [SECONDS] [--no-audio] [--scenario NAME] [--cycles N] [--x-server PID]
//       Linux (X11): the plug-in's editor in a window of ours, as a host shows it: see
//       vst3view_posix.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "windows/hostsupport.h"
#include "windows/vst3host.h"
#ifdef _WIN32
#include "windows/editorhost.h"
#endif

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zbhost;

namespace Steinberg {
DEF_CLASS_IID(FUnknown)
DEF_CLASS_IID(IPluginBase)
DEF_CLASS_IID(IPluginFactory)
DEF_CLASS_IID(IPluginFactory2)
DEF_CLASS_IID(IBStream)
#ifdef _WIN32  // the editor mode's; the Linux view mode defines its own
DEF_CLASS_IID(IPlugView)
#endif
namespace Vst {
#ifdef _WIN32
DEF_CLASS_IID(IComponentHandler)
#endif
DEF_CLASS_IID(IParameterChanges)
DEF_CLASS_IID(IParamValueQueue)
DEF_CLASS_IID(IComponent)
DEF_CLASS_IID(IAudioProcessor)
DEF_CLASS_IID(IEditController)
DEF_CLASS_IID(IHostApplication)
}  // namespace Vst
}  // namespace Steinberg

namespace zbhost {

// The module entry a host calls after loading (InitDll on Windows, ModuleEntry on Linux); the
// other entry points must be there too.
bool enterModule(Module& module) {
#ifdef _WIN32
  for (const char* name : {"InitDll", "ExitDll", "bundleEntry", "bundleExit", "GetPluginFactory"}) {
    if (module.symbol(name) == nullptr) fail("export %s is missing", name);
  }
  using Init = bool (*)();
  auto init = reinterpret_cast<Init>(module.symbol("InitDll"));
  auto entry = reinterpret_cast<bool (*)(void*)>(module.symbol("bundleEntry"));
  auto exit = reinterpret_cast<bool (*)()>(module.symbol("bundleExit"));
  // bundleEntry/bundleExit are the macOS names; on Windows they must merely answer true.
  if (entry != nullptr && exit != nullptr && !(entry(nullptr) && exit())) fail("%s", "bundleEntry/bundleExit");
  return init != nullptr && init();
#else
  for (const char* name : {"ModuleEntry", "ModuleExit", "GetPluginFactory"}) {
    if (module.symbol(name) == nullptr) fail("export %s is missing", name);
  }
  auto entry = reinterpret_cast<bool (*)(void*)>(module.symbol("ModuleEntry"));
  return entry != nullptr && entry(module.handle);
#endif
}

bool leaveModule(Module& module) {
#ifdef _WIN32
  auto exit = reinterpret_cast<bool (*)()>(module.symbol("ExitDll"));
#else
  auto exit = reinterpret_cast<bool (*)()>(module.symbol("ModuleExit"));
#endif
  return exit != nullptr && exit();
}

bool sameIID(const TUID a, const FUID& b) { return std::memcmp(a, b.toTUID(), sizeof(TUID)) == 0; }

bool createInstance(IPluginFactory* factory, const TUID cid, HostApplication* host, Instance& out) {
  void* object = nullptr;
  tresult r = guardedCall("createInstance", [&] { return factory->createInstance(cid, IComponent::iid, &object); });
  if (r != kResultOk || object == nullptr) {
    fail("%s", "createInstance gave no IComponent");
    return false;
  }
  out.component = static_cast<IComponent*>(object);
  CHECK(CALL(out.component->initialize(host)) == kResultOk);
  void* p = nullptr;
  CHECK(CALL(out.component->queryInterface(IAudioProcessor::iid, &p)) == kResultOk && p != nullptr);
  out.processor = static_cast<IAudioProcessor*>(p);
  p = nullptr;
  CHECK(CALL(out.component->queryInterface(IEditController::iid, &p)) == kResultOk && p != nullptr);
  out.controller = static_cast<IEditController*>(p);
  return out.processor != nullptr && out.controller != nullptr;
}

void startProcessing(Instance& plug) {
  SpeakerArrangement stereo = SpeakerArr::kStereo;
  CHECK(CALL(plug.processor->setBusArrangements(&stereo, 1, &stereo, 1)) == kResultOk);
  CHECK(CALL(plug.component->activateBus(kAudio, kInput, 0, true)) == kResultOk);
  CHECK(CALL(plug.component->activateBus(kAudio, kOutput, 0, true)) == kResultOk);
  ProcessSetup setup{};
  setup.processMode = kRealtime;
  setup.symbolicSampleSize = kSample32;
  setup.maxSamplesPerBlock = kMaxBlock;
  setup.sampleRate = kSampleRate;
  CHECK(guardedCall("setupProcessing", [&] { return plug.processor->setupProcessing(setup); }) == kResultOk);
  CHECK(CALL(plug.component->setActive(true)) == kResultOk);
  uint32 latency = guardedCall("getLatencySamples", [&] { return plug.processor->getLatencySamples(); });
  std::printf("latency at 48 kHz: %u samples\n", latency);
  CHECK(CALL(plug.processor->setProcessing(true)) == kResultOk);
}

void stopProcessing(Instance& plug) {
  CHECK(CALL(plug.processor->setProcessing(false)) == kResultOk);
  CHECK(CALL(plug.component->setActive(false)) == kResultOk);
}

tresult processBlock(Instance& plug, float** in, float** out, int frames, int64 position, IParameterChanges* changes) {
  AudioBusBuffers inBus{};
  inBus.numChannels = kChannels;
  inBus.channelBuffers32 = in;
  AudioBusBuffers outBus{};
  outBus.numChannels = kChannels;
  outBus.channelBuffers32 = out;
  ProcessContext context{};
  context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
  context.sampleRate = kSampleRate;
  context.projectTimeSamples = position;
  context.tempo = 120.0;
  context.projectTimeMusic = double(position) / kSampleRate * 2.0;
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = frames;
  data.numInputs = 1;
  data.numOutputs = 1;
  data.inputs = &inBus;
  data.outputs = &outBus;
  data.processContext = &context;
  data.inputParameterChanges = changes;
  return plug.processor->process(data);
}

}  // namespace zbhost

namespace {

class MemoryStream : public HostObject<IBStream> {
 public:
  std::vector<uint8_t> bytes;
  int64 position = 0;

  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
    int64 n = std::max<int64>(0, std::min<int64>(numBytes, int64(bytes.size()) - position));
    if (n > 0) std::memcpy(buffer, bytes.data() + position, size_t(n));
    position += n;
    if (numBytesRead != nullptr) *numBytesRead = int32(n);
    return kResultOk;
  }
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
    if (numBytes < 0) return kInvalidArgument;
    if (size_t(position) + size_t(numBytes) > bytes.size()) bytes.resize(size_t(position) + size_t(numBytes));
    std::memcpy(bytes.data() + position, buffer, size_t(numBytes));
    position += numBytes;
    if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
    return kResultOk;
  }
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override {
    int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : int64(bytes.size());
    if (base + pos < 0) return kResultFalse;
    position = base + pos;
    if (result != nullptr) *result = position;
    return kResultOk;
  }
  tresult PLUGIN_API tell(int64* pos) override {
    *pos = position;
    return kResultOk;
  }
};

// The parameter that selects the current preset.
constexpr ParamID kPresetParamID = 999;

// Runs the signal through the instance in blocks of varying length (the host's block sizes vary
// too), switching the preset halfway.
std::vector<float> processSignal(Instance& plug, const std::vector<float>& input) {
  startProcessing(plug);
  const int frames = int(input.size() / kChannels);
  std::vector<float> output(input.size());
  std::vector<float> in[kChannels], out[kChannels];
  for (int c = 0; c < kChannels; ++c) {
    in[c].resize(kMaxBlock);
    out[c].resize(kMaxBlock);
  }
  static const int kBlockSizes[] = {512, 480, 128, 512, 1, 300, 512, 64};
  int done = 0;
  bool presetSwitched = false;
  for (int b = 0; done < frames; ++b) {
    int n = std::min(kBlockSizes[b % 8], frames - done);
    if (!presetSwitched && done >= frames / 2) {
      // A factory preset with other settings than the defaults, chosen as a host would.
      CHECK(CALL(plug.controller->setParamNormalized(kPresetParamID, 0.5)) == kResultOk);
      presetSwitched = true;
    }
    float* inPointers[kChannels];
    float* outPointers[kChannels];
    for (int c = 0; c < kChannels; ++c) {
      for (int i = 0; i < n; ++i) in[c][size_t(i)] = input[size_t(done + i) * kChannels + size_t(c)];
      inPointers[c] = in[c].data();
      outPointers[c] = out[c].data();
    }
    if (guardedCall("process", [&] { return processBlock(plug, inPointers, outPointers, n, done); }) != kResultOk) {
      fail("%s", "process did not answer kResultOk");
      break;
    }
    for (int c = 0; c < kChannels; ++c) {
      for (int i = 0; i < n; ++i) output[size_t(done + i) * kChannels + size_t(c)] = out[c][size_t(i)];
    }
    done += n;
  }
  stopProcessing(plug);
  return output;
}

// Saves A's state after changing a parameter, loads it into a fresh instance B and reads it back.
void checkStateRoundTrip(IPluginFactory* factory, const TUID cid, HostApplication* host, Instance& a) {
  Instance b;
  if (!createInstance(factory, cid, host, b)) return;
  ParameterInfo info{};
  // Indices 0 and 1 are the bypass and preset parameters; 2 is the plug-in's first own parameter.
  CHECK(CALL(a.controller->getParameterCount()) > 2);
  CHECK(CALL(a.controller->getParameterInfo(2, info)) == kResultOk);
  // A value that neither A nor a fresh instance holds, so the round trip has something to carry.
  const ParamValue fresh = CALL(b.controller->getParamNormalized(info.id));
  ParamValue set = fresh;
  for (ParamValue candidate : {0.25, 0.75, 0.5, 1.0, 0.0}) {
    CHECK(CALL(a.controller->setParamNormalized(info.id, candidate)) == kResultOk);
    set = CALL(a.controller->getParamNormalized(info.id));
    if (std::fabs(set - fresh) > 1e-6) break;
  }
  CHECK(std::fabs(set - fresh) > 1e-6);

  MemoryStream saved;
  CHECK(CALL(a.component->getState(&saved)) == kResultOk);
  // Version byte, bypass byte, then the state chunk with its magic.
  static const uint8_t kHead[] = {0, 0, 0x0B, 0x20, 0xBA, 0x92};
  if (saved.bytes.size() <= sizeof(kHead) || std::memcmp(saved.bytes.data(), kHead, sizeof(kHead)) != 0) {
    std::printf("state begins:");
    for (size_t i = 0; i < saved.bytes.size() && i < 8; ++i) std::printf(" %02X", saved.bytes[i]);
    std::printf("\n");
    fail("%s", "the state does not begin with version 0, bypass off and the chunk magic");
  }

  saved.position = 0;
  CHECK(CALL(b.component->setState(&saved)) == kResultOk);
  CHECK(std::fabs(CALL(b.controller->getParamNormalized(info.id)) - set) <= 1e-6);
  MemoryStream again;
  CHECK(CALL(b.component->getState(&again)) == kResultOk);
  CHECK(again.bytes == saved.bytes);
  std::printf("state: %zu bytes, round trip %s\n", saved.bytes.size(),
              again.bytes == saved.bytes ? "equal" : "DIFFERS");

  // A truncated state is refused, and the instance keeps working.
  MemoryStream cut;
  cut.bytes.assign(saved.bytes.begin(), saved.bytes.begin() + 1);
  CHECK(CALL(b.component->setState(&cut)) != kResultOk);
  CHECK(std::fabs(CALL(b.controller->getParamNormalized(info.id)) - set) <= 1e-6);
  b.release();
}

// Records the flags of every restartComponent, and those that came from another thread than the
// one that plays the host's UI thread (the one that made this object).
class RestartRecorder : public HostObject<IComponentHandler> {
 public:
  std::vector<int32> flags;
  int fromOtherThreads = 0;

  tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
  tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return kResultOk; }
  tresult PLUGIN_API endEdit(ParamID) override { return kResultOk; }
  tresult PLUGIN_API restartComponent(int32 flag) override {
    flags.push_back(flag);
    if (std::this_thread::get_id() != uiThread) ++fromOtherThreads;
    return kResultOk;
  }
  int valuesChanged() const { return int(std::count(flags.begin(), flags.end(), int32(kParamValuesChanged))); }

 private:
  std::thread::id uiThread = std::this_thread::get_id();
};

// One parameter's change at the start of a block.
class OneChange : public HostObject<IParamValueQueue> {
 public:
  OneChange(ParamID parameter, ParamValue newValue) : id(parameter), value(newValue) {}
  ParamID PLUGIN_API getParameterId() override { return id; }
  int32 PLUGIN_API getPointCount() override { return 1; }
  tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& pointValue) override {
    if (index != 0) return kResultFalse;
    sampleOffset = 0;
    pointValue = value;
    return kResultOk;
  }
  tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }

 private:
  ParamID id;
  ParamValue value;
};

class OneChangeList : public HostObject<IParameterChanges> {
 public:
  explicit OneChangeList(OneChange* only) : queue(only) {}
  int32 PLUGIN_API getParameterCount() override { return 1; }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) override { return index == 0 ? queue : nullptr; }
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override { return nullptr; }

 private:
  OneChange* queue;
};

// A program change moves values the host did not set: the host must hear of it
// (restartComponent with kParamValuesChanged) on its UI thread, whether it chose the program
// through the controller or the change came inside process, and getParamNormalized then gives the
// program's values. A block with the change runs on an audio thread of its own; the host's next
// call from this thread must find the news.
void checkProgramChanges(Instance& plug) {
  RestartRecorder handler;
  CHECK(CALL(plug.controller->setComponentHandler(&handler)) == kResultOk);
  startProcessing(plug);
  std::vector<ParamID> ids;
  const int32 count = CALL(plug.controller->getParameterCount());
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info{};
    CHECK(CALL(plug.controller->getParameterInfo(i, info)) == kResultOk);
    if ((info.flags & ParameterInfo::kIsProgramChange) == 0) ids.push_back(info.id);
  }
  auto values = [&] {
    std::vector<ParamValue> v;
    for (ParamID id : ids) v.push_back(CALL(plug.controller->getParamNormalized(id)));
    return v;
  };
  auto same = [](const std::vector<ParamValue>& a, const std::vector<ParamValue>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (std::fabs(a[i] - b[i]) > 1e-6) return false;
    return a.size() == b.size();
  };
  // Two programs other than the one processSignal chose (0.5).
  const ParamValue programA = 0.25, programB = 0.0;

  CHECK(CALL(plug.controller->setParamNormalized(kPresetParamID, programA)) == kResultOk);
  CHECK(handler.valuesChanged() == 1);
  const std::vector<ParamValue> valuesA = values();
  const ParamValue shownA = CALL(plug.controller->getParamNormalized(kPresetParamID));
  CHECK(CALL(plug.controller->setParamNormalized(kPresetParamID, programB)) == kResultOk);
  CHECK(handler.valuesChanged() == 2);
  CHECK(!same(valuesA, values()));

  float left[64] = {}, right[64] = {}, outLeft[64], outRight[64];
  float* in[kChannels] = {left, right};
  float* out[kChannels] = {outLeft, outRight};
  OneChange change(kPresetParamID, programA);
  OneChangeList changes(&change);
  tresult processed = kResultFalse;
  std::thread audio([&] { processed = guardedCall("process", [&] { return processBlock(plug, in, out, 64, 0, &changes); }); });
  audio.join();
  CHECK(processed == kResultOk);
  CHECK(handler.valuesChanged() == 2);  // not from inside process
  const std::vector<ParamValue> after = values();
  CHECK(handler.valuesChanged() == 3);
  CHECK(same(after, valuesA));
  CHECK(CALL(plug.controller->getParamNormalized(kPresetParamID)) == shownA);
  CHECK(handler.fromOtherThreads == 0);
  std::printf("program changes through setParamNormalized and process: restartComponent(kParamValuesChanged) %d "
              "times, %d of them from another thread than the host's UI thread\n",
              handler.valuesChanged(), handler.fromOtherThreads);
  stopProcessing(plug);
  CHECK(CALL(plug.controller->setComponentHandler(nullptr)) == kResultOk);
}

// The class ID in the platform's byte order: COM order on Windows (the first three fields
// little-endian), each 32-bit word big-endian elsewhere.
#ifdef _WIN32
const uint8_t kClassID[16] = {0x92, 0xBA, 0x20, 0x0B, 0xE0, 0x0C, 0x45, 0xB1,
                              0x6E, 0x76, 0x72, 0x4F, 0x38, 0x30, 0x7A, 0x4B};
#else
const uint8_t kClassID[16] = {0x0B, 0x20, 0xBA, 0x92, 0x0C, 0xE0, 0xB1, 0x45,
                              0x6E, 0x76, 0x72, 0x4F, 0x38, 0x30, 0x7A, 0x4B};
#endif

int run(const char* modulePath, const std::vector<float>& input, const char* outPath) {
  Module module;
  if (!module.load(modulePath)) return 1;
  CHECK(enterModule(module));
  using GetFactory = IPluginFactory* (*)();
  auto getFactory = reinterpret_cast<GetFactory>(module.symbol("GetPluginFactory"));
  if (getFactory == nullptr) return 1;
  IPluginFactory* factory = guardedCall("GetPluginFactory", [&] { return getFactory(); });
  if (factory == nullptr) {
    fail("%s", "GetPluginFactory gave no factory");
    return 1;
  }

  PFactoryInfo factoryInfo{};
  CHECK(guardedCall("getFactoryInfo", [&] { return factory->getFactoryInfo(&factoryInfo); }) == kResultOk);
  CHECK(CALL(factory->countClasses()) == 1);
  PClassInfo classInfo{};
  CHECK(guardedCall("getClassInfo", [&] { return factory->getClassInfo(0, &classInfo); }) == kResultOk);
  std::printf("factory: vendor \"%s\", class \"%s\" (%s)\n", factoryInfo.vendor, classInfo.name, classInfo.category);
  CHECK(std::strcmp(classInfo.category, kVstAudioEffectClass) == 0);
  CHECK(std::strncmp(classInfo.name, "Vokrin", 6) == 0);
  std::printf("class ID:");
  for (char byte : classInfo.cid) std::printf(" %02X", unsigned(uint8_t(byte)));
  std::printf("\n");
  CHECK(std::memcmp(classInfo.cid, kClassID, 16) == 0);
  void* p = nullptr;
  if (factory->queryInterface(IPluginFactory2::iid, &p) == kResultOk && p != nullptr) {
    auto* factory2 = static_cast<IPluginFactory2*>(p);
    PClassInfo2 info2{};
    CHECK(CALL(factory2->getClassInfo2(0, &info2)) == kResultOk);
    std::printf("sub-categories \"%s\"\n", info2.subCategories);
    CHECK(std::strstr(info2.subCategories, "Pitch Shift") != nullptr);
    CALL(factory2->release());
  } else {
    fail("%s", "the factory offers no IPluginFactory2");
  }
  // An unknown class is refused without an object.
  TUID unknown = {};
  void* none = reinterpret_cast<void*>(1);
  CHECK(CALL(factory->createInstance(unknown, IComponent::iid, &none)) != kResultOk && none == nullptr);

  HostApplication host;
  Instance plug;
  if (createInstance(factory, classInfo.cid, &host, plug)) {
    std::vector<float> output = processSignal(plug, input);
    checkOutput(output);
    if (outPath != nullptr && !writeFloats(outPath, output)) fail("cannot write %s", outPath);
    checkStateRoundTrip(factory, classInfo.cid, &host, plug);
    checkProgramChanges(plug);
  }
  plug.release();
  CALL(factory->release());
  CHECK(leaveModule(module));
  module.unload();
  return report();
}

#ifdef _WIN32
// ---------------------------------------------------------------------------------------------
// The editor

// Records what the edit controller tells the host about parameter gestures, in order.
class RecordingComponentHandler : public HostObject<IComponentHandler> {
 public:
  struct Edit {
    char kind;  // 'b' beginEdit, 'p' performEdit, 'e' endEdit
    ParamID id;
    ParamValue value;
  };
  std::vector<Edit> edits;

  tresult PLUGIN_API beginEdit(ParamID id) override { return record('b', id, 0.0); }
  tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override { return record('p', id, value); }
  tresult PLUGIN_API endEdit(ParamID id) override { return record('e', id, 0.0); }
  tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }

 private:
  tresult record(char kind, ParamID id, ParamValue value) {
    edits.push_back(Edit{kind, id, value});
    return kResultOk;
  }
};

std::string titleOf(IEditController* controller, ParamID id) {
  const int32 count = CALL(controller->getParameterCount());
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info{};
    if (CALL(controller->getParameterInfo(i, info)) != kResultOk || info.id != id) continue;
    std::string title;
    for (int c = 0; c < 128 && info.title[c] != 0; ++c) title += char(info.title[c]);
    return title;
  }
  return "?";
}

// Creates the editor view and attaches it to the host's child window; null (with a failure)
// when the plug-in refuses. size gets the view's size.
IPlugView* openView(Instance& plug, zbhost::EditorHost& windows, ViewRect* size) {
  IPlugView* view = CALL(plug.controller->createView(ViewType::kEditor));
  if (view == nullptr) {
    fail("%s", "createView(\"editor\") gave no view");
    return nullptr;
  }
  CHECK(CALL(view->isPlatformTypeSupported(kPlatformTypeHWND)) == kResultTrue);
  CHECK(CALL(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID)) == kResultFalse);
  *size = ViewRect{};
  CHECK(CALL(view->getSize(size)) == kResultOk);
  const int width = size->right - size->left;
  const int height = size->bottom - size->top;
  if (width <= 0 || height <= 0) {
    fail("%s", "getSize gave an empty editor");
    CALL(view->release());
    return nullptr;
  }
  SetWindowPos(windows.editorParent(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  if (CALL(view->attached(windows.editorParent(), kPlatformTypeHWND)) != kResultOk) {
    fail("%s", "attached to the HWND failed");
    CALL(view->release());
    return nullptr;
  }
  return view;
}

void closeView(IPlugView* view) {
  CHECK(CALL(view->removed()) == kResultOk);
  CALL(view->release());
}

// The editor's own windows inside the host's parent window.
std::vector<HWND> editorWindows() { return zbhost::windowsOfClassPrefix(L"zorbel_"); }

int runEditor(const char* modulePath, const char* shotPath, int knobX, int knobY) {
  Module module;
  if (!module.load(modulePath)) return 1;
  CHECK(enterModule(module));
  using GetFactory = IPluginFactory* (*)();
  auto getFactory = reinterpret_cast<GetFactory>(module.symbol("GetPluginFactory"));
  if (getFactory == nullptr) return 1;
  IPluginFactory* factory = guardedCall("GetPluginFactory", [&] { return getFactory(); });
  if (factory == nullptr) {
    fail("%s", "GetPluginFactory gave no factory");
    return report();
  }
  // A second call while the first factory is held: the same object, one more reference.
  IPluginFactory* again = guardedCall("GetPluginFactory", [&] { return getFactory(); });
  CHECK(again == factory);
  std::printf("GetPluginFactory twice: %s\n", again == factory ? "the same factory" : "TWO FACTORIES");
  if (again != nullptr) CALL(again->release());
  PClassInfo classInfo{};
  CHECK(guardedCall("getClassInfo", [&] { return factory->getClassInfo(0, &classInfo); }) == kResultOk);

  HostApplication host;
  RecordingComponentHandler handler;
  Instance plug;
  zbhost::EditorHost windows;
  const bool created = createInstance(factory, classInfo.cid, &host, plug);
  const bool windowsOpen = created && windows.open(1000, 700, 0, 0, 100, 100);
  if (created && !windowsOpen) fail("%s", "the host's windows cannot be made (is there an X server?)");
  if (windowsOpen) {
    CHECK(CALL(plug.controller->setComponentHandler(&handler)) == kResultOk);
    ViewRect size{};
    if (IPlugView* view = openView(plug, windows, &size)) {
      const int width = size.right - size.left;
      const int height = size.bottom - size.top;
      std::printf("editor: %d x %d\n", width, height);
      const SIZE parentSize = zbhost::EditorHost::clientSize(windows.editorParent());
      CHECK(parentSize.cx == width && parentSize.cy == height);
      const std::vector<HWND> open = editorWindows();
      CHECK(open.size() == 1);
      if (open.size() == 1) {
        CHECK(GetParent(open[0]) == windows.editorParent());
        const SIZE editorSize = zbhost::EditorHost::clientSize(open[0]);
        CHECK(editorSize.cx == width && editorSize.cy == height);
      }

      // A picture of the editor alone once it has drawn, then a drag down on the knob (the value
      // falls).
      CHECK(windows.screenshotOfEditor(width, height, shotPath));
      std::printf("screenshot of the editor: %s\n", shotPath);
      CHECK(windows.dragInEditor(knobX, knobY, 60));
      int begins = 0, performs = 0, ends = 0;
      ParamID id = handler.edits.empty() ? 0 : handler.edits.front().id;
      bool oneParameter = true;
      for (const auto& edit : handler.edits) {
        begins += edit.kind == 'b';
        performs += edit.kind == 'p';
        ends += edit.kind == 'e';
        oneParameter = oneParameter && edit.id == id;
      }
      std::printf("drag on the knob: %d beginEdit, %d performEdit, %d endEdit of parameter %u \"%s\"\n", begins,
                  performs, ends, unsigned(id), handler.edits.empty() ? "" : titleOf(plug.controller, id).c_str());
      CHECK(begins == 1 && performs >= 1 && ends == 1 && oneParameter);
      CHECK(!handler.edits.empty() && handler.edits.front().kind == 'b' && handler.edits.back().kind == 'e');
      if (performs >= 1) {
        const ParamValue last = handler.edits[handler.edits.size() - 2].value;
        CHECK(std::fabs(CALL(plug.controller->getParamNormalized(id)) - last) <= 1e-6);
      }
      closeView(view);
      CHECK(editorWindows().empty());
    }
    // A new view each time, as hosts open and close the editor.
    for (int round = 0; round < 3; ++round) {
      ViewRect again{};
      IPlugView* view = openView(plug, windows, &again);
      if (view == nullptr) break;
      zbhost::pumpMessages(200);
      CHECK(editorWindows().size() == 1);
      closeView(view);
    }
    CHECK(editorWindows().empty());
    std::printf("views opened and closed: 4, editor windows left: %zu\n", editorWindows().size());
    CHECK(CALL(plug.controller->setComponentHandler(nullptr)) == kResultOk);
  }
  windows.close();
  plug.release();
  CALL(factory->release());
  CHECK(leaveModule(module));
  module.unload();
  return report();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "check" && argc == 3) return run(argv[2], testSignal(), nullptr);
  if (mode == "signal" && argc == 3) return writeFloats(argv[2], testSignal()) ? 0 : 1;
  if (mode == "process" && argc == 5) {
    std::vector<float> input;
    if (!readFloats(argv[3], input) || input.empty() || input.size() % kChannels != 0) {
      std::printf("cannot read a stereo signal from %s\n", argv[3]);
      return 1;
    }
    return run(argv[2], input, argv[4]);
  }
  if (mode == "compare" && argc == 5) return compareFloatFiles(argv[2], argv[3], std::atof(argv[4]));
#ifdef _WIN32
  if (mode == "editor" && argc == 6) return runEditor(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
#endif
  if (mode == "view" && argc >= 3) return runView(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  std::printf(
      "usage: vst3host check MODULE | signal IN.f32 | process MODULE IN.f32 OUT.f32 |"
      " compare A.f32 B.f32 TOLERANCE | editor MODULE SHOT.png KNOB_X KNOB_Y (Windows) |"
      " view MODULE [SECONDS] [OPTIONS] (Linux)\n");
  return 64;
}
